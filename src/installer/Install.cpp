// Install.cpp -- process entry: the image's directory becomes the working directory, the command line is kept,
// and the trailer of "install.exe" decides whether there is anything to do; then the four windows run.

#include <windows.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "cmdline.h"
#include "pak_image.h"
#include "unit1.h"
#include "vcl.h"
#include "scoped_win.h"

namespace {

// Returns the full path of the running image in *out; false when it cannot be read whole.
bool ImagePath(HINSTANCE instance, Str *out)
{
    for (DWORD size = MAX_PATH + 1; size <= 32768; size *= 2) {
        char *buf = (char *)malloc(size);
        if (!buf)
            return false;
        DWORD n = GetModuleFileNameA(instance, buf, size);
        bool whole = n > 0 && n < size;
        if (whole)
            *out = Str(buf, n);
        free(buf);
        if (whole)
            return true;
        if (n == 0)
            return false;
    }
    return false;
}

// Makes the image's directory the working directory. Returns false after telling the user why it cannot.
bool EnterImageDirectory(HINSTANCE instance)
{
    Str path;
    if (!ImagePath(instance, &path)) {
        FailStartup("The installer cannot find out where its own file lies.");
        return false;
    }
    size_t cut = path.size();
    while (cut > 0 && path[cut - 1] != '\\')
        cut--;
    path.truncate(cut);  // the backslash stays
    if (path.size() >= MAX_PATH) {
        FailStartup(Str::format("The installer's folder path is too long (%u characters; Windows allows %d "
                                "here): %s. Move the installer to a folder with a shorter path.",
                                (unsigned)path.size(), MAX_PATH - 1, path.c_str()).c_str());
        return false;
    }
    if (!SetCurrentDirectoryA(path.c_str())) {
        FailStartup(Str::format("The installer cannot use its folder %s (error %lu).", path.c_str(),
                                (unsigned long)GetLastError()).c_str());
        return false;
    }
    return true;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    if (!EnterImageDirectory(instance))
        return EXIT_DAMAGED;
    CommandLinePath = SkipProgramName(GetCommandLineA());

    ScopedFile image(fopen("install.exe", "rb"));
    if (!image.get()) {
        FailStartup(Str::format("The installer cannot open its own file \"install.exe\" in its folder: %s. "
                                "The installer must be named install.exe.", strerror(errno)).c_str());
        return EXIT_DAMAGED;
    }
    PakImageLayout layout;
    const char *why = "";
    if (pak_image_layout(image.get(), &layout, &why) != 0) {
        FailStartup(Str::format("The installer file \"install.exe\" is damaged: %s.", why).c_str());
        return EXIT_DAMAGED;
    }
    image.Close();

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
