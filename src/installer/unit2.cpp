// unit2.cpp -- the splash window (see unit2.h).

#include "unit2.h"

#include "unit1.h"

TForm2 *Form2 = nullptr;

TForm2::TForm2(TComponent *owner) : TForm(owner)
{
    BorderStyle = bsDialog;
    BorderIcons = 0;
    Position = poScreenCenter;
    SetCaption("Pelvanor");
    SetClientSize(336, 77);
    SetVisible(true);

    Label1 = new TLabel(this);
    Label1->SetBounds(8, 8, 0, 0);
    Label1->SetCaption("Preparing Installer...");

    CancelInstall = new TButton(this);
    CancelInstall->SetBounds(248, 48, 81, 25);
    CancelInstall->SetCaption("Cancel");
    CancelInstall->TabOrder = 0;
    CancelInstall->OnClick = VCL_NOTIFY(TForm2, CancelInstallClick);

    Timer1 = new TTimer(this);
    Timer1->SetOnTimer(VCL_NOTIFY(TForm2, Timer1Timer));

    Loaded();
}

void TForm2::CancelInstallClick(TObject *)
{
    EndProgram(0);
}

void TForm2::Timer1Timer(TObject *)
{
    // A message box shown by the backdrop's start-up runs a message loop while the timer still runs; the
    // hand-over happens once all the same.
    if (handedOver_)
        return;
    handedOver_ = true;
    Hide();
    Form1->Show();
    Timer1->SetInterval(0);
}
