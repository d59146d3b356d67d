// Unit4.cpp -- the completion dialog (see Unit4.h).

#include "Unit4.h"

#include "shell_paths.h"
#include "unit1.h"

TForm4 *Form4 = nullptr;

TForm4::TForm4(TComponent *owner) : TForm(owner)
{
    BorderStyle = bsSingle;
    BorderIcons = biSystemMenu;
    FormStyle = fsStayOnTop;
    Position = poScreenCenter;
    SetCaption("Completed");
    SetClientSize(362, 157);

    Button1 = new TButton(this);
    Button1->SetBounds(8, 128, 345, 25);
    Button1->SetCaption("Ok");
    Button1->TabOrder = 0;
    Button1->OnClick = VCL_NOTIFY(TForm4, Button1Click);

    Label1 = new TLabel(this);
    Label1->SetBounds(8, 8, 0, 0);
    Label1->SetCaption("");

    Loaded();
}

void TForm4::Button1Click(TObject *)
{
    // Only after an installation that succeeded; after an uninstallation or a failed run, Ok just
    // ends the program.
    if (!UninstallMode && ProgramExitCode == EXIT_OK) {
        Str programs;
        char windows[MAX_PATH + 1];
        // GetWindowsDirectoryA returns 0 on failure and the size it needs when the buffer is too
        // small, so both cases start nothing.
        UINT n = GetWindowsDirectoryA(windows, sizeof windows);
        if (ReadProgramsFolder(&programs) && n > 0 && n < sizeof windows) {
            Str command = ExplorerCommand(windows, programs.c_str(), Descriptor.GroupName.c_str());
            Hooks.winExec(command.c_str(), SW_SHOWNORMAL);
        }
    }
    Form1->Close();
}
