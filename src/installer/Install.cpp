// Install.cpp -- process entry: "/?" and "/S" as the first word of the command line choose the usage message
// and the unattended run (silent.h); otherwise the image's directory becomes the working directory, the command
// line is kept, and the trailer of "install.exe" decides whether there is anything to do; then the four windows
// run.

#include <windows.h>

#include "cmdline.h"
#include "pak_image.h"
#include "silent.h"
#include "unit1.h"
#include "vcl.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    const char *args = SkipProgramName(GetCommandLineA());
    SilentCommand silent;
    CommandKind kind = ParseCommand(args, &silent);
    if (kind == COMMAND_USAGE)
        return ShowUsage();
    if (kind != COMMAND_WINDOWS)
        return SilentMain(instance, kind, silent);

    Str why;
    if (EnterImageDirectory(instance, &why) != EXIT_OK) {
        FailStartup(why.c_str());
        return EXIT_DAMAGED;
    }
    CommandLinePath = args;

    PakImageLayout layout;
    if (ReadInstallerImage(&layout, &why) != EXIT_OK) {
        FailStartup(why.c_str());
        return EXIT_DAMAGED;
    }

    // An uninstaller copy started without its installation directory has nothing to do.
    if (CommandLinePath.empty() && layout.payloadLength == 0)
        return EXIT_OK;

    TApplication app;
    app.Initialize();
    CreateInstallerForms(app);
    app.Run();
    if (app.ErrorText()) {
        app.ShowException(app.ErrorText());
        return EXIT_DAMAGED;
    }
    return ProgramExitCode;
}
