// unit2.h -- TForm2, the splash window "Preparing Installer...": the application's main form. Its timer hands
// over to the backdrop after one second.
#ifndef INSTALLER_UNIT2_H
#define INSTALLER_UNIT2_H

#include "vcl.h"

class TForm2 : public TForm {
public:
    explicit TForm2(TComponent *owner);
    TLabel *Label1;
    TButton *CancelInstall;
    TTimer *Timer1;

    // Ends the process at once with exit code 0: nothing has been unpacked yet.
    void CancelInstallClick(TObject *sender);
    // Hides the splash window, shows the backdrop (whose OnShow does the start-up work) and stops the timer.
    void Timer1Timer(TObject *sender);

private:
    bool handedOver_ = false;
};

extern TForm2 *Form2;

#endif
