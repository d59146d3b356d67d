// main.cpp -- mkinstaller's command line: build, list, extract, verify.

#include "build.h"
#include "failure.h"
#include "installer_version.h"
#include "package.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Printed to stderr with exit code 2 when no command is given, and to stdout with code 0 for help.
const char kUsage[] =
    "usage: mkinstaller build DIR -o FILE [--arch i686|x86_64] [--stub FILE] [-l LEVEL] [--single-member]\n"
    "                   [--title TEXT --exe NAME --group NAME [--publisher TEXT] [--info-file FILE]]\n"
    "                   [--sign-cert FILE --sign-key FILE [--sign-pass-env VAR]]\n"
    "       mkinstaller list FILE             one line per entry in stored order: SIZE<TAB>NAME\n"
    "       mkinstaller extract FILE -C DIR   entries below DIR (backslashes become folders)\n"
    "       mkinstaller verify FILE           exit 0 when sound; otherwise say what is wrong, exit 1\n"
    "\n"
    "FILE for list, extract and verify is an installer or a package file (gzip or uncompressed archive).\n"
    "build takes DIR/install.dat as the descriptor when present, else composes it from --title, --exe,\n"
    "--group, --publisher and --info-file. --arch defaults to i686, --stub to install-ARCH.exe beside\n"
    "mkinstaller, -l to 6. The payload is written as indexed gzip members, which the installer reads without\n"
    "a pass over the whole package and inflates on every processor; --single-member writes one plain member.\n"
    "Exit codes: 0 success, 1 refused or failed, 2 usage error.\n"
    "--sign-cert and --sign-key sign the installer (Authenticode, with osslsigncode); the key's password, if\n"
    "any, is read from the environment variable VAR (default MKINSTALLER_SIGN_PASSWORD), never from the\n"
    "command line. mkinstaller --version prints the version.\n";

// Walks the arguments behind the command word, accepting "--flag VALUE" and "--flag=VALUE".
class Args {
public:
    // Skips the program name and the command word; main has already made sure argc is at least 2.
    Args(int argc, char **argv) : args_(argv + 2, argv + argc) {}
    bool Done() const { return i_ >= args_.size(); }
    // Valid only while Done() is false.
    const std::string &Peek() const { return args_[i_]; }
    // Returns true and takes the flag's value into *value when the next argument is flag.
    bool Flag(const char *flag, std::string *value)
    {
        const std::string &a = args_[i_];
        size_t n = strlen(flag);
        // The spaced form "--arch x86_64" takes two arguments and is a usage error when the flag
        // is last.
        if (a == flag) {
            if (i_ + 1 >= args_.size())
                throw UsageError(std::string(flag) + " needs a value");
            *value = args_[i_ + 1];
            i_ += 2;
            return true;
        }
        // The "=" form works only for flags that begin with "--": "--arch=x86_64" gives "x86_64",
        // but "-l=5" does not match and is later refused as an unknown option.
        if (a.compare(0, n, flag) == 0 && a.size() > n && a[n] == '=' && flag[1] == '-') {
            *value = a.substr(n + 1);
            i_++;
            return true;
        }
        return false;
    }
    // Takes a positional argument (or, with option, a switch already recognised); throws a usage error for an
    // unknown option.
    std::string Positional(bool option = false)
    {
        const std::string &a = args_[i_];
        // A lone "-" is taken as a positional argument because it is only one character long.
        if (!option && a.size() > 1 && a[0] == '-')
            throw UsageError("unknown option " + a);
        i_++;
        return a;
    }

private:
    std::vector<std::string> args_;
    size_t i_ = 0;
};

// Returns the single positional argument FILE of list/verify; throws a usage error otherwise.
std::string OneFile(Args &args, const char *command)
{
    // Exactly one argument is accepted; "verify a b" is refused on "b".
    if (args.Done())
        throw UsageError(std::string(command) + " needs FILE");
    std::string file = args.Positional();
    if (!args.Done())
        throw UsageError(std::string("unexpected argument ") + args.Peek());
    return file;
}

// Parses the arguments of `build`; throws a usage error for a missing or unknown one.
BuildOptions ParseBuild(Args &args)
{
    // Flags can come in any order and may repeat, and the last value given wins, because Flag
    // overwrites the field each time.
    BuildOptions o;
    std::string level;
    while (!args.Done()) {
        std::string *fields[] = {&o.title, &o.exe, &o.group, &o.publisher, &o.infoFile};
        const char *fieldFlags[] = {"--title", "--exe", "--group", "--publisher", "--info-file"};
        bool field = false;
        // The loop stops at the first descriptor flag that matches.
        for (int i = 0; i < 5 && !field; i++)
            field = args.Flag(fieldFlags[i], fields[i]);
        if (field) {
            // haveFields records that any descriptor flag was given, even one with an empty value.
            o.haveFields = true;
            continue;
        }
        if (args.Flag("-o", &o.output) || args.Flag("--output", &o.output) || args.Flag("--arch", &o.arch) ||
            args.Flag("--stub", &o.stub))
            continue;
        if (args.Flag("--sign-cert", &o.sign.cert) || args.Flag("--sign-key", &o.sign.key) ||
            args.Flag("--sign-pass-env", &o.sign.passEnv))
            continue;
        if (args.Flag("-l", &level) || args.Flag("--level", &level)) {
            // Only a single digit is accepted, so "10" and "" are both refused; "-l 9" sets level
            // 9.
            if (level.size() != 1 || level[0] < '0' || level[0] > '9')
                throw UsageError("-l takes a level from 0 to 9, not \"" + level + "\"");
            o.level = level[0] - '0';
            continue;
        }
        // --single-member takes no value, so it is matched exactly and then consumed with
        // Positional(true), which skips the unknown-option check.
        if (args.Peek() == "--single-member") {
            o.singleMember = true;
            args.Positional(true);
            continue;
        }
        // A second positional argument is refused, so only one DIR is taken.
        if (!o.dir.empty())
            throw UsageError("unexpected argument " + args.Peek());
        o.dir = args.Positional();
    }
    if (o.dir.empty())
        throw UsageError("build needs DIR");
    if (o.output.empty())
        throw UsageError("build needs -o FILE");
    // Certificate and key must be given together, and --sign-pass-env only with them; --sign-cert
    // alone exits with code 2.
    if (o.sign.cert.empty() != o.sign.key.empty() || (!o.sign.passEnv.empty() && o.sign.cert.empty()))
        throw UsageError("signing needs both --sign-cert and --sign-key (--sign-pass-env only with them)");
    return o;
}

int Run(int argc, char **argv)
{
    std::string command = argv[1];
    Args args(argc, argv);
    if (command == "build") {
        RunBuild(ParseBuild(args));
        return kExitOk;
    }
    if (command == "list") {
        RunList(OneFile(args, "list"));
        return kExitOk;
    }
    // verify returns its own code (0, or 1 for problems) instead of throwing for what it finds.
    if (command == "verify")
        return RunVerify(OneFile(args, "verify"));
    if (command == "extract") {
        std::string file, dir;
        while (!args.Done()) {
            // -C may come before or after FILE.
            if (args.Flag("-C", &dir))
                continue;
            if (!file.empty())
                throw UsageError("unexpected argument " + args.Peek());
            file = args.Positional();
        }
        if (file.empty() || dir.empty())
            throw UsageError("extract needs FILE and -C DIR");
        RunExtract(file, dir);
        return kExitOk;
    }
    throw UsageError("unknown command \"" + command + "\"");
}

}  // namespace

int main(int argc, char **argv)
{
    // Help and version are handled before Run, so they never pass through the Failure path.
    if (argc < 2) {
        fputs(kUsage, stderr);
        return kExitUsage;
    }
    if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "help") == 0) {
        fputs(kUsage, stdout);
        return kExitOk;
    }
    if (strcmp(argv[1], "--version") == 0) {
        printf("mkinstaller %s\n", INSTALLER_VERSION);
        return kExitOk;
    }
    // A Failure supplies its own exit code, and any other std::exception exits with 1; the help
    // hint is printed only for usage errors.
    try {
        return Run(argc, argv);
    } catch (const Failure &f) {
        fprintf(stderr, "mkinstaller: %s\n", f.what());
        if (f.code == kExitUsage)
            fputs("(mkinstaller --help shows the usage)\n", stderr);
        return f.code;
    } catch (const std::exception &e) {
        fprintf(stderr, "mkinstaller: %s\n", e.what());
        return kExitRefused;
    }
}
