// fake_runs.cpp -- a recording stand-in for the installation and uninstallation runs, so that the window
// tests see exactly what the install dialog hands over and how it shows what a run reports.
#include "fake_runs.h"

FakeRuns g_fakeRuns;

void FakeRuns::Reset()
{
    *this = FakeRuns();
}

static RunResult Play(RunUi &ui)
{
    FakeRuns &f = g_fakeRuns;
    if (f.currentFile)
        ui.ShowCurrentFile(f.currentFile);
    if (f.progressMax >= 0)
        ui.SetProgressMax(f.progressMax);
    if (f.progress >= 0)
        ui.SetProgress(f.progress);
    if (f.retryQuestion)
        f.retryAnswer = ui.AskRetry(f.retryQuestion) ? 1 : 0;
    RunResult r;
    r.status = f.status;
    r.shown = f.shown;
    r.message = f.message;
    return r;
}

RunResult InstallRun(const InstallRequest &request, RunUi &ui)
{
    FakeRuns &f = g_fakeRuns;
    f.installCalls++;
    f.installPath = request.installPath;
    f.archive = request.archive;
    f.exeName = request.exeName;
    f.groupName = request.groupName;
    f.displayName = request.displayName;
    f.publisher = request.publisher;
    f.imagePath = request.imagePath;
    return Play(ui);
}

RunResult UninstallRun(const char *uninstallPath, RunUi &ui)
{
    FakeRuns &f = g_fakeRuns;
    f.uninstallCalls++;
    f.installPath = uninstallPath;
    return Play(ui);
}
