// fake_runs.h -- what the recording stand-in for the runs saw, and what it plays back.
#ifndef TESTS_WIN_FAKE_RUNS_H
#define TESTS_WIN_FAKE_RUNS_H

#include "runs.h"

struct FakeRuns {
    // what the last call received
    int installCalls = 0, uninstallCalls = 0;
    Str installPath, exeName, groupName, displayName, publisher, imagePath;
    _PAKFILE *archive = nullptr;
    // what the run does with its RunUi (skipped when null / negative), and its result
    const char *currentFile = nullptr;
    int progressMax = -1, progress = -1;
    const char *retryQuestion = nullptr;
    int retryAnswer = -1;
    int status = EXIT_OK;
    int shown = 1;
    const char *message = "done";

    void Reset();
};

extern FakeRuns g_fakeRuns;

#endif
