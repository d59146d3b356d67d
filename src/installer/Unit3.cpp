// Unit3.cpp -- the install dialog (see Unit3.h). The runs themselves live in runs.cpp.

#include "Unit3.h"

#include "Unit4.h"
#include "runs.h"
#include "unit1.h"

// Created elsewhere; the dialog's handlers reach the other windows through the matching pointers
// Form1 and Form4.
TForm3 *Form3 = nullptr;

namespace {

// The install dialog as the runs see it: the current-file label, the progress bar, and a Retry/Cancel box.
class DialogRunUi : public RunUi {
public:
    explicit DialogRunUi(TForm3 *form) : form_(form) {}
    void ShowCurrentFile(const char *text) override
    {
        form_->CurrentFile->SetCaption(text);
        // The run goes on inside the click handler, so no paint message would be handled until it
        // ends; repainting here makes each new file name show at once.
        form_->Repaint();
    }
    void SetProgressMax(int max) override { form_->ProgressBar1->SetMax(max); }
    void SetProgress(int position) override { form_->ProgressBar1->SetPosition(position); }
    bool AskRetry(const char *message) override
    {
        // The box takes the dialog's own caption. Only Retry returns true; Cancel ends the run as
        // failed.
        Str caption = form_->Caption();
        return Hooks.messageBox(form_->Handle(), message, caption.c_str(), MB_RETRYCANCEL | MB_ICONERROR) ==
               IDRETRY;
    }

private:
    TForm3 *form_;
};

}  // namespace

TForm3::TForm3(TComponent *owner) : TForm(owner)
{
    BorderStyle = bsSingle;
    BorderIcons = biSystemMenu;
    FormStyle = fsStayOnTop;
    Position = poScreenCenter;
    SetCaption("Install");
    SetClientSize(439, 85);
    OnClose = VCL_CLOSE(TForm3, FormClose);

    InstallPath = new TEdit(this);
    InstallPath->SetBounds(8, 16, 329, 21);
    InstallPath->TabOrder = 0;

    Button1 = new TButton(this);
    Button1->SetBounds(344, 32, 89, 25);
    Button1->SetCaption("Install");
    Button1->SetEnabled(false);
    Button1->TabOrder = 1;
    Button1->OnClick = VCL_NOTIFY(TForm3, Button1Click);

    Button2 = new TButton(this);
    Button2->SetBounds(344, 56, 89, 25);
    Button2->SetCaption("Cancel");
    Button2->TabOrder = 2;
    Button2->OnClick = VCL_NOTIFY(TForm3, Button2Click);

    Label1 = new TLabel(this);
    Label1->SetBounds(8, 0, 0, 0);
    Label1->SetCaption("Destination path:");

    ProgressBar1 = new TProgressBar(this);
    ProgressBar1->SetBounds(8, 56, 329, 17);
    ProgressBar1->SetMin(0);
    ProgressBar1->SetMax(100);
    ProgressBar1->TabOrder = 3;

    Button3 = new TButton(this);
    Button3->SetBounds(344, 8, 89, 25);
    Button3->SetCaption("Browse");
    Button3->TabOrder = 4;
    Button3->OnClick = VCL_NOTIFY(TForm3, Button3Click);

    OpenDialog1 = new TOpenDialog(this);
    OpenDialog1->FileName = "lumeko";
    OpenDialog1->Options = ofOverwritePrompt | ofHideReadOnly | ofEnableSizing;

    CurrentFile = new TLabel(this);
    CurrentFile->SetBounds(8, 40, 0, 0);
    CurrentFile->SetCaption("File:");

    Loaded();
}

void TForm3::Button1Click(TObject *)
{
    // The run holds the message loop until it ends, but the Retry/Cancel box dispatches messages
    // while it is open; with the buttons disabled, a click there cannot start a second run, close
    // the backdrop or change the path mid-run.
    Button1->SetEnabled(false);
    Button2->SetEnabled(false);
    Button3->SetEnabled(false);

    DialogRunUi ui(this);
    Str installPath = InstallPath->Text();
    RunResult result;
    if (UninstallMode) {
        result = UninstallRun(installPath.c_str(), ui);
    } else {
        Str displayName = Form1->AppName1->Caption();
        // The display name is the caption without its last two characters.
        displayName.drop_back(2);
        result = InstallRun(PackageInstallRequest(installPath.c_str(), displayName.c_str()), ui);
    }
    ProgramExitCode = result.status;
    // Runs with nothing to show leave the dialog as it is, with its buttons still disabled.
    if (result.shown) {
        Form4->Show();
        Form4->Label1->SetCaption(result.message.c_str());
    }
}

void TForm3::Button2Click(TObject *)
{
    Form1->Close();
}

void TForm3::Button3Click(TObject *)
{
    if (OpenDialog1->Execute())
        InstallPath->SetText(OpenDialog1->FileName.c_str());
}

void TForm3::FormClose(TObject *, TCloseAction &)
{
    Form1->Close();
}
