// failure.h -- the builder's one error model: a Failure carries the message and the process exit code.
#ifndef MKINSTALLER_FAILURE_H
#define MKINSTALLER_FAILURE_H

#include <stdexcept>
#include <string>

enum ExitCode { kExitOk = 0, kExitRefused = 1, kExitUsage = 2 };

// Thrown to stop a command: code kExitRefused when the input breaks a rule or a file operation fails,
// kExitUsage when the command line is wrong. The message names the file and the reason.
struct Failure : std::runtime_error {
    Failure(int exitCode, const std::string &message) : std::runtime_error(message), code(exitCode) {}
    int code;
};

// Returns a Failure with exit code 1 (a refusal).
inline Failure Refusal(const std::string &message) { return Failure(kExitRefused, message); }

// Returns a Failure with exit code 2 (a usage error).
inline Failure UsageError(const std::string &message) { return Failure(kExitUsage, message); }

#endif
