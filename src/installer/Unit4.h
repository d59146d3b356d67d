// Unit4.h -- TForm4, the completion dialog: the run's message and an Ok button that ends the program.
#ifndef INSTALLER_UNIT4_H
#define INSTALLER_UNIT4_H

#include "vcl.h"

class TForm4 : public TForm {
public:
    explicit TForm4(TComponent *owner);
    TButton *Button1;
    TLabel *Label1;

    // After a successful installation opens the new Start-menu folder in Explorer (started by its full path
    // in the Windows directory; nothing is started when the "Programs" folder cannot be read); then closes the
    // backdrop, which ends the program.
    void Button1Click(TObject *sender);
};

extern TForm4 *Form4;

#endif
