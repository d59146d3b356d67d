// Unit3.h -- TForm3, the install dialog: destination with Browse, Install (Uninstall in uninstall mode),
// Cancel, a progress bar and the current-file label.
#ifndef INSTALLER_UNIT3_H
#define INSTALLER_UNIT3_H

#include "vcl.h"

class TForm3 : public TForm {
public:
    explicit TForm3(TComponent *owner);
    TEdit *InstallPath;
    TButton *Button1;
    TButton *Button2;
    TLabel *Label1;
    TProgressBar *ProgressBar1;
    TButton *Button3;
    TOpenDialog *OpenDialog1;
    TLabel *CurrentFile;

    // Disables the three buttons, runs the installation (or, in uninstall mode, the uninstallation) and shows
    // the completion dialog with the run's message when the run has one. The run's status becomes the
    // program's exit code.
    void Button1Click(TObject *sender);
    // Cancel: closes the backdrop, which ends the program.
    void Button2Click(TObject *sender);
    // Browse: lets the user pick the destination; a cancelled dialog leaves InstallPath as it is.
    void Button3Click(TObject *sender);
    // The close button: closes the backdrop, which ends the program.
    void FormClose(TObject *sender, TCloseAction &action);
};

extern TForm3 *Form3;

#endif
