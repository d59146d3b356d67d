// runs.cpp -- placeholder until the installation and uninstallation runs land: both runs fail, claiming nothing.
#include "runs.h"

RunResult InstallRun(const InstallRequest &, RunUi &)
{
    RunResult r;
    r.status = EXIT_RUN_FAILED;
    r.shown = 1;
    r.message = "Installation failed: this build has no installation run.";
    return r;
}

RunResult UninstallRun(const char *, RunUi &)
{
    RunResult r;
    r.status = EXIT_RUN_FAILED;
    r.shown = 0;
    return r;
}
