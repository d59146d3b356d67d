// bench_install.cpp -- an installation in process, timed step by step (a Windows program, run under Wine).
//
//   bench_install INSTALLER DEST [THREADS]
//
// Does what the installer does for an installation without its windows: copies the payload of INSTALLER into
// "install.pak" in the working directory, opens it, reads the descriptor, and runs the installation into DEST
// (THREADS read-ahead threads; the reader's default when absent). Prints the seconds each step took. DEST "-"
// reads every member in stored order instead, writing nothing: the reader's share of the time; DEST "+FOLDER"
// writes every member below FOLDER with nothing but the Win32 file calls: the file system's share. With the
// environment variable BENCH_LOG set, prints when the run logged each step.

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "descriptor.h"
#include "pak.h"
#include "pak_image.h"
#include "runs.h"

namespace {

double Now()
{
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return (double)c.QuadPart / (double)f.QuadPart;
}

class NullUi : public RunUi {
public:
    void ShowCurrentFile(const char *) override {}
    void SetProgressMax(int) override {}
    void SetProgress(int) override {}
    bool AskRetry(const char *message) override
    {
        fprintf(stderr, "%s\n", message);
        return false;
    }
    // With BENCH_LOG set, prints the time of each line the run logs beside the line, except for the installed
    // files (only the first and the last of them).
    void Log(const char *line) override
    {
        if (!getenv("BENCH_LOG"))
            return;
        double t = Now();
        if (strstr(line, "\\.\\")) {
            if (!files_++)
                printf("  %.3f first file %s\n", t - start_, line);
            last_ = t;
            return;
        }
        if (files_ && last_ > 0) {
            printf("  %.3f last of %d files\n", last_ - start_, files_);
            last_ = -1;
        }
        printf("  %.3f %s\n", t - start_, line);
    }
    double start_ = Now();

private:
    int files_ = 0;
    double last_ = 0;
};

class MemberLines : public DescriptorSource {
public:
    MemberLines(_PAKFILE *a, _PAKENTRY *h) : a_(a), h_(h) {}
    bool AtEnd() override { return pak_feof(a_, h_) != 0; }
    int ReadLine(char *buffer, int capacity) override { return pak_fgets(a_, h_, buffer, capacity); }

private:
    _PAKFILE *a_;
    _PAKENTRY *h_;
};

// Copies the payload of the installer at path into "install.pak". Returns false when it cannot.
bool CopyPayload(const char *path)
{
    FILE *in = fopen(path, "rb");
    PakImageLayout layout;
    if (!in || pak_image_layout(in, &layout, nullptr) != 0 || _fseeki64(in, layout.payloadOffset, SEEK_SET) != 0)
        return false;
    FILE *out = fopen("install.pak", "wb");
    static char buf[1 << 16];
    bool ok = out != nullptr;
    for (int64_t left = layout.payloadLength; ok && left > 0;) {
        size_t n = left > (int64_t)sizeof buf ? sizeof buf : (size_t)left;
        ok = fread(buf, 1, n, in) == n && fwrite(buf, 1, n, out) == n;
        left -= (int64_t)n;
    }
    fclose(in);
    if (out && fclose(out) != 0)
        ok = false;
    return ok;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: bench_install INSTALLER DEST [THREADS]\n");
        return 2;
    }
    double t0 = Now();
    if (!CopyPayload(argv[1])) {
        fprintf(stderr, "%s: cannot copy the payload\n", argv[1]);
        return 1;
    }
    double t1 = Now();
    _PAKFILE *a = pak_open("install.pak");
    const char *msg = "";
    if (pak_error(a, &msg) != PAK_OK) {
        fprintf(stderr, "install.pak: %s\n", msg);
        return 1;
    }
    if (argc > 3)
        pak_set_readahead(a, atoi(argv[3]));
    double t2 = Now();
    _PAKENTRY *h = pak_fopen(a, "install.dat", "rb");
    PackageDescriptor d;
    Str error;
    MemberLines lines(a, h);
    if (!h || !ReadDescriptor(lines, &d, &error)) {
        fprintf(stderr, "install.dat: %s\n", error.c_str());
        return 1;
    }
    pak_fclose(h);
    double t3 = Now();
    Str display = d.TitleCaption();
    InstallRequest req = {argv[2], a, d.ExeName.c_str(), d.GroupName.c_str(), display.c_str(), d.Publisher.c_str(),
                          argv[1]};
    NullUi ui;
    ui.start_ = Now();
    RunResult r;
    r.status = 0;
    if (strcmp(argv[2], "-") == 0) {
        static char buf[256 * 1024];
        for (_PAKENTRY *e = a->first; e; e = e->next) {
            _PAKENTRY *m = pak_fopen(a, e->name, "rb");
            for (int32_t left = e->size; left > 0; left -= (int32_t)sizeof buf) {
                int n = left < (int32_t)sizeof buf ? left : (int)sizeof buf;
                if (pak_fread(a, m, buf, n) != n)
                    r.status = 1;
            }
            pak_fclose(m);
        }
    } else if (argv[2][0] == '+') {
        // Every member written below the folder after the '+' with the plain Win32 calls, nothing else: the
        // reader's and the file system's share of the time.
        static char buf[256 * 1024];
        Str root(argv[2] + 1);
        CreateDirectoryA(root.c_str(), nullptr);
        for (_PAKENTRY *e = a->first; e; e = e->next) {
            Str path = root + "\\" + (e->name + 2);
            for (const char *p = path.c_str(); *p; p++)
                if (*p == '\\')
                    CreateDirectoryA(Str(path.c_str(), (size_t)(p - path.c_str())).c_str(), nullptr);
            HANDLE out = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            _PAKENTRY *m = pak_fopen(a, e->name, "rb");
            for (int32_t left = e->size; left > 0; left -= (int32_t)sizeof buf) {
                int n = left < (int32_t)sizeof buf ? left : (int)sizeof buf;
                DWORD written = 0;
                if (pak_fread(a, m, buf, n) != n || !WriteFile(out, buf, (DWORD)n, &written, nullptr))
                    r.status = 1;
            }
            pak_fclose(m);
            CloseHandle(out);
        }
    } else {
        r = InstallRun(req, ui);
    }
    double t4 = Now();
    pak_close(a);
    DeleteFileA("install.pak");
    double t5 = Now();
    printf("status %d: copy %.3f s, open %.3f s, descriptor %.3f s, run %.3f s, close %.3f s, "
           "total %.3f s\n",
           r.status, t1 - t0, t2 - t1, t3 - t2, t4 - t3, t5 - t4, t5 - t0);
    return r.status;
}
