// sign.cpp -- signing with osslsigncode (see sign.h). osslsigncode runs by fork/exec with an argument vector,
// never through a shell.

#include "sign.h"

#include "failure.h"
#include "pak_image.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

const char kDefaultSignPassEnv[] = "MKINSTALLER_SIGN_PASSWORD";

namespace {

// A private folder (mode 0700) below $TMPDIR or /tmp for the password file and osslsigncode's output; removed
// with its files when the object goes.
class PrivateDir {
public:
    PrivateDir()
    {
        const char *tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/mkinstaller-sign-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        if (!mkdtemp(name.data()))
            throw Refusal("cannot create a private temporary folder in " + std::string(tmp ? tmp : "/tmp") +
                          ": " + strerror(errno));
        path_ = name.data();
    }
    ~PrivateDir()
    {
        for (const std::string &f : files_)
            unlink(f.c_str());
        rmdir(path_.c_str());
    }
    PrivateDir(const PrivateDir &) = delete;
    PrivateDir &operator=(const PrivateDir &) = delete;

    // Returns the path of a file named name in the folder, which is deleted with the folder.
    std::string File(const char *name)
    {
        files_.push_back(path_ + "/" + name);
        return files_.back();
    }

private:
    std::string path_;
    std::vector<std::string> files_;
};

// Writes text into the new file path with mode 0600; throws Failure when it cannot.
void WriteSecret(const std::string &path, const char *text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw Refusal("cannot create a private temporary file: " + std::string(strerror(errno)));
    size_t n = strlen(text);
    bool ok = write(fd, text, n) == (ssize_t)n;
    ok = close(fd) == 0 && ok;
    if (!ok)
        throw Refusal("cannot write a private temporary file: " + std::string(strerror(errno)));
}

// Returns the content of path, without trailing line ends; "" when it cannot be read.
std::string ReadText(const std::string &path)
{
    std::string s;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            s.append(buf, n);
        fclose(f);
    }
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// Runs argv[0] from PATH with argv, its standard output and error into the file log, without passVar in its
// environment. Returns its exit status (127 when it cannot be started; the reason is then in the log).
int Run(const std::vector<std::string> &args, const std::string &log, const std::string &passVar)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0)
        throw Refusal("cannot create a private temporary file: " + std::string(strerror(errno)));
    fflush(NULL);
    pid_t pid = fork();
    if (pid < 0) {
        close(out);
        throw Refusal("cannot start " + args[0] + ": " + strerror(errno));
    }
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        if (in >= 0)
            dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        unsetenv(passVar.c_str());
        execvp(argv[0], argv.data());
        dprintf(2, "%s cannot be started: %s (it comes with the Debian package %s)\n", argv[0], strerror(errno),
                argv[0]);
        _exit(127);
    }
    close(out);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Returns the layout of the installer at path, or throws Failure naming it as shown and what is wrong with it.
PakImageLayout LayoutOf(const std::string &path, const std::string &shown)
{
    std::unique_ptr<FILE, int (*)(FILE *)> f(fopen(path.c_str(), "rb"), fclose);
    if (!f)
        throw Refusal(shown + ": cannot read the signed output: " + strerror(errno));
    PakImageLayout layout;
    const char *msg = "";
    if (pak_image_layout(f.get(), &layout, &msg) != 0)
        throw Refusal(shown + ": as osslsigncode signed it: " + msg);
    return layout;
}

}  // namespace

void SignInPlace(const std::string &path, const std::string &shown, long long payloadLength,
                 const SignOptions &o)
{
    std::string passVar = o.passEnv.empty() ? kDefaultSignPassEnv : o.passEnv;
    const char *password = getenv(passVar.c_str());
    if (!o.passEnv.empty() && !password)
        throw Refusal("--sign-pass-env names " + o.passEnv + ", which is not set in the environment");

    PrivateDir dir;
    std::vector<std::string> args = {"osslsigncode", "sign", "-certs", o.cert, "-key", o.key, "-h", "sha256"};
    if (password) {
        std::string passFile = dir.File("password");
        WriteSecret(passFile, password);
        args.insert(args.end(), {"-readpass", passFile});
    }
    if (!o.description.empty())
        args.insert(args.end(), {"-n", o.description});
    std::string signedPath = path + ".signed";
    args.insert(args.end(), {"-in", path, "-out", signedPath});
    unlink(signedPath.c_str());
    std::string log = dir.File("osslsigncode.log");
    int status = Run(args, log, passVar);
    if (status != 0) {
        unlink(signedPath.c_str());
        throw Refusal("signing " + shown + " with osslsigncode failed (exit status " + std::to_string(status) +
                      "):\n" + ReadText(log));
    }
    try {
        PakImageLayout layout = LayoutOf(signedPath, shown);
        if (!layout.securityEntry || (long long)layout.payloadLength != payloadLength)
            throw Refusal(shown + ": osslsigncode wrote a signed file whose payload cannot be found");
        int fd = open(signedPath.c_str(), O_RDONLY);
        bool ok = fd >= 0 && fsync(fd) == 0;
        if (fd >= 0)
            close(fd);
        if (!ok || rename(signedPath.c_str(), path.c_str()) != 0)
            throw Refusal(shown + ": cannot write the signed output: " + strerror(errno));
    } catch (...) {
        unlink(signedPath.c_str());
        throw;
    }
}

void CheckStubLayout(const std::string &path, bool signing)
{
    std::unique_ptr<FILE, int (*)(FILE *)> f(fopen(path.c_str(), "rb"), fclose);
    if (!f)
        return;  // the copy reports it
    int64_t imageEnd = 0;
    int sig = pak_pe_info(f.get(), &imageEnd);
    if (sig == 1)
        throw Refusal("the stub " + path + " is signed; a payload behind its certificate table makes every "
                      "installer read as damaged. Use the unsigned stub and sign the installer (--sign-cert)");
    struct stat st;
    if (sig != 0 || imageEnd == 0 || fstat(fileno(f.get()), &st) != 0 || st.st_size == imageEnd)
        return;
    std::string why = "the stub " + path + " has " + std::to_string((long long)st.st_size - imageEnd) +
                      " bytes behind its sections (debug symbols?); once the installer is signed, its payload "
                      "is looked for right behind the sections";
    if (signing)
        throw Refusal(why);
    fprintf(stderr, "mkinstaller: warning: %s\n", why.c_str());
}
