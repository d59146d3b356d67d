// bench_pak.cpp -- throughput of the package reader against a plain gzread of the same stream.
//
//   bench_pak gen DIR MB       writes an application tree of about MB megabytes (text and noisy binary)
//   bench_pak many DIR COUNT   writes a tree of COUNT small text files (0 to 499 bytes) in folders of 100
//   bench_pak read FILE RUNS   reads the installer FILE RUNS times both ways and prints the medians

#include "pak.h"
#include "pak_image.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Returns the seconds since some fixed point.
double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Writes bytes to path; exits on failure.
void Write(const std::string &path, const std::string &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        perror(path.c_str());
        exit(1);
    }
    fclose(f);
}

// Writes a tree of about mb megabytes: half text from a small vocabulary (compresses well), half binary noise
// (compresses a little), in files from 1 KB to 8 MB across nested folders.
int Generate(const std::string &dir, int mb)
{
    static const char *const kWords[] = {"install", "package", "window", "folder", "shortcut", "registry",
                                         "version", "program", "the", "a", "of", "and", "to", "file", "data",
                                         "setup", "user", "start", "menu", "options"};
    uint32_t seed = 12345;
    auto next = [&seed]() { return seed = seed * 1103515245u + 12345u; };
    std::filesystem::create_directories(dir);
    uint64_t target = (uint64_t)mb << 20, done = 0;
    int n = 0;
    while (done < target) {
        size_t size = (size_t)1024 << (next() >> 16) % 14;   // 1 KB .. 8 MB
        if (size > target - done)
            size = (size_t)(target - done);
        std::string data;
        data.reserve(size);
        bool text = n % 2 == 0;
        while (data.size() < size) {
            if (text) {
                data += kWords[(next() >> 16) % 20];
                data += (next() >> 16) % 12 == 0 ? "\r\n" : " ";
            } else {
                // Bytes from 192 values (about 7.6 bits each) with a short run of one byte now and then, as
                // in executables: deflate gains little.
                uint32_t r = next();
                size_t run = (r & 63) == 0 ? 4 + (r >> 8) % 28 : 1;
                data.append(run, (char)((r >> 16) % 192));
            }
        }
        data.resize(size);
        std::string folder = dir + "/d" + std::to_string(n % 7) + (n % 3 ? "/sub" + std::to_string(n % 5) : "");
        std::filesystem::create_directories(folder);
        Write(folder + "/f" + std::to_string(n) + (text ? ".txt" : ".bin"), data);
        done += size;
        n++;
    }
    printf("%d files, %llu bytes\n", n, (unsigned long long)done);
    return 0;
}

// Writes count small text files, 100 to a folder: a tree where opening the members, not inflating them, is the
// work.
int GenerateMany(const std::string &dir, int count)
{
    for (int i = 0; i < count; i++) {
        std::string folder = dir + "/d" + std::to_string(i / 100);
        std::filesystem::create_directories(folder);
        Write(folder + "/file" + std::to_string(i) + ".txt", std::string((size_t)(i % 500), 'x'));
    }
    printf("%d files\n", count);
    return 0;
}

// Returns a descriptor of the installer at path positioned on its payload, and the payload's length.
int OpenPayload(const char *path, uint32_t *length)
{
    FILE *f = fopen(path, "rb");
    PakImageLayout layout;
    const char *msg = "";
    if (!f || pak_image_layout(f, &layout, &msg) != 0) {
        fprintf(stderr, "%s: %s\n", path, f ? msg : "cannot open");
        exit(1);
    }
    fclose(f);
    int fd = open(path, O_RDONLY);
    lseek(fd, layout.payloadOffset, SEEK_SET);
    *length = layout.payloadLength;
    return fd;
}

// pak_open, then every member read in stored order through one buffer of 256 KB (as an installation does),
// with threads read-ahead threads (-1: the reader's default). Returns the decompressed bytes the directory
// covers; *layout gets the package's layout.
int64_t ReadWithPak(const char *path, int threads, int *layout)
{
    uint32_t p;
    _PAKFILE *a = pak_dopen(OpenPayload(path, &p), "install.pak");
    const char *msg = "";
    if (pak_error(a, &msg) != PAK_OK) {
        fprintf(stderr, "%s: %s\n", path, msg);
        exit(1);
    }
    if (threads >= 0)
        pak_set_readahead(a, threads);
    *layout = a->layout;
    const int chunk = 256 * 1024;
    std::vector<char> buf(chunk);
    for (_PAKENTRY *e = a->first; e; e = e->next) {
        _PAKENTRY *h = pak_fopen(a, e->name, "rb");
        for (int32_t left = h->size; left > 0; left -= chunk) {
            int n = left < chunk ? left : chunk;
            if (pak_fread(a, h, buf.data(), n) != n) {
                fprintf(stderr, "%s: short read\n", e->name);
                exit(1);
            }
        }
        pak_fclose(h);
    }
    int64_t length = a->length;
    pak_close(a);
    return length;
}

// One pass of gzread over the same stream. Returns the bytes read.
int64_t ReadWithGzread(const char *path)
{
    uint32_t p;
    gzFile g = gzdopen(OpenPayload(path, &p), "rb");
    gzbuffer(g, 64 * 1024);
    std::vector<char> buf(64 * 1024);
    int64_t total = 0;
    int n;
    while ((n = gzread(g, buf.data(), (unsigned)buf.size())) > 0)
        total += n;
    gzclose(g);
    return total;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int Read(const char *path, int runs)
{
    // The plain layouts are read on the caller's thread alone; the indexed one with 0, 1 and 2 workers.
    int layout = 0;
    ReadWithPak(path, -1, &layout);
    std::vector<int> counts = layout == PAK_LAYOUT_INDEXED ? std::vector<int>{0, 1, 2} : std::vector<int>{0};
    std::vector<std::vector<double>> pak(counts.size());
    std::vector<double> gz;
    int64_t bytes = 0;
    for (int i = 0; i < runs; i++) {
        for (size_t c = 0; c < counts.size(); c++) {
            double t = Now();
            bytes = ReadWithPak(path, counts[c], &layout);
            pak[c].push_back(Now() - t);
        }
        double t = Now();
        ReadWithGzread(path);
        gz.push_back(Now() - t);
    }
    double mb = (double)bytes / (1 << 20);
    double tg = Median(gz);
    printf("archive %.1f MB, %s layout, %d runs, medians:\n", mb,
           layout == PAK_LAYOUT_INDEXED ? "indexed" : "plain", runs);
    for (size_t c = 0; c < counts.size(); c++) {
        double tp = Median(pak[c]);
        printf("  pak_open + every member in stored order, %d read-ahead threads: %6.3f s  %7.1f MB/s  "
               "(%.2f x gzread)\n", counts[c], tp, mb / tp, tp / tg);
    }
    printf("  plain gzread of the stream:                                   %6.3f s  %7.1f MB/s\n", tg, mb / tg);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::string(argv[1]) == "gen")
        return Generate(argv[2], atoi(argv[3]));
    if (argc == 4 && std::string(argv[1]) == "many")
        return GenerateMany(argv[2], atoi(argv[3]));
    if (argc == 4 && std::string(argv[1]) == "read")
        return Read(argv[2], atoi(argv[3]));
    fprintf(stderr, "usage: bench_pak gen DIR MB | bench_pak many DIR COUNT | bench_pak read FILE RUNS\n");
    return 2;
}
