// build.cpp -- `mkinstaller build`: scan the tree, check every rule the installer relies on, then stream the
// stub, the compressed archive and the payload length into a temporary file that is renamed into place.

#include "build.h"

#include "descriptor.h"
#include "failure.h"
#include "gzip_writer.h"
#include "names.h"
#include "pak_format.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Name written into the archive header at the start of the payload.
const char kArchiveName[] = "install.pak";
// Stored name of the descriptor at the top of the tree. Stored names start with ".\\".
const char kDescriptor[] = ".\\install.dat";
// 64 KiB buffer size, used both for copying the stub and for reading package files.
const size_t kChunk = 1 << 16;

// One file of the package.
struct Item {
    std::string stored;    // stored name, ".\dir\file"
    std::string shown;     // the path as given, for messages
    std::string path;      // the file to read; empty for a generated descriptor
    std::string content;   // a generated descriptor's bytes
    // For a scanned file, its length when the tree was scanned; CopyItem refuses the file if it no
    // longer has exactly this many bytes. For a descriptor, the length of content.
    uint64_t size = 0;
};

void Warn(const std::string &message) { fprintf(stderr, "mkinstaller: warning: %s\n", message.c_str()); }

// Returns the whole file at path; throws a Failure naming what when it cannot be read.
std::string ReadSmallFile(const std::string &path, const std::string &what)
{
    // Only the descriptor and the information file are read this way, entirely into memory. An
    // open failure reports errno; a read failure is found through ferror after the loop.
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        throw Refusal(what + " " + path + " cannot be read: " + strerror(errno));
    std::string data;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        data.append(buf, n);
    bool bad = ferror(f);
    fclose(f);
    if (bad)
        throw Refusal(what + " " + path + " cannot be read");
    return data;
}

// Walks the application tree and collects its files.
class TreeScanner {
public:
    // fs::is_directory with an error code returns false on any error, so a missing path is also
    // reported as "not a folder". The canonical root is the prefix against which symbolic link
    // targets and the output path are compared.
    TreeScanner(const std::string &dir) : dir_(dir)
    {
        std::error_code ec;
        if (!fs::is_directory(dir, ec))
            throw Refusal(dir + ": not a folder");
        root_ = fs::canonical(dir, ec);
        if (ec)
            throw Refusal(dir + ": " + ec.message());
    }

    // Returns every file below the tree in no particular order; throws Failure on the first path that
    // cannot be packaged.
    std::vector<Item> Scan()
    {
        std::vector<Item> items;
        // The walk starts from the folder as given, not the canonical root, so messages show paths
        // the way the user typed them; rel starts empty.
        Walk(fs::path(dir_), fs::path(), items);
        return items;
    }

    const fs::path &root() const { return root_; }

private:
    // Adds the files below folder (rel from the root) to items; returns how many it added.
    size_t Walk(const fs::path &folder, const fs::path &rel, std::vector<Item> &items)
    {
        std::vector<fs::path> children;
        std::error_code ec;
        // The loop stops at the first iteration error, which is then thrown below.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            children.push_back(it->path());
        if (ec)
            throw Refusal(folder.string() + ": " + ec.message());
        // Sorting makes the walk, its warnings and the first refusal the same on every run. The
        // package order itself is set later by stored name.
        std::sort(children.begin(), children.end());

        size_t added = 0;
        for (const fs::path &child : children) {
            std::string name = child.filename().string();
            fs::path childRel = rel / name;
            std::string shown = child.string();
            // The name is checked before the entry's type, so a bad name is refused whether it
            // belongs to a file or a folder.
            std::string rule = WindowsNameProblem(name);
            if (!rule.empty())
                throw Refusal(shown + ": Windows cannot hold this name: it has " + rule);
            if (HasNonAscii(name))
                Warn(shown + ": the name is not ASCII; Windows reads it in its ANSI code page");

            // symlink_status does not follow links, so a link is seen as a link rather than as its
            // target.
            fs::file_status st = fs::symlink_status(child, ec);
            if (ec)
                throw Refusal(shown + ": " + ec.message());
            bool regular = fs::is_regular_file(st);
            if (fs::is_symlink(st)) {
                // A link is stored as a copy of its file when that file lies inside the tree; links to
                // folders or to anything outside are refused.
                fs::path target = fs::canonical(child, ec);
                if (ec)
                    throw Refusal(shown + ": a symbolic link whose target does not exist");
                // The prefix ends in "/" so a sibling is not taken as inside. With root
                // "/src/app", the target "/src/app2/x" does not start with "/src/app/" and is
                // refused. A link to the root itself is refused as well.
                std::string t = target.string(), r = root_.string() + "/";
                if (t.compare(0, r.size(), r) != 0)
                    throw Refusal(shown + ": a symbolic link that points outside " + dir_ + " (to " + t +
                                  "); only links to files inside the tree are stored");
                if (!fs::is_regular_file(target, ec))
                    throw Refusal(shown + ": a symbolic link to a folder or special file; only links to files "
                                          "inside the tree are stored");
                // The item keeps the link's own path. fopen and fs::file_size follow the link, so
                // the target's bytes and size are what get packaged.
                regular = true;
            }
            if (regular) {
                Item item;
                std::vector<std::string> parts;
                // Iterating the relative path yields one component per level below the root, which
                // StoredName joins into the stored form.
                for (const fs::path &p : childRel)
                    parts.push_back(p.string());
                item.stored = StoredName(parts);
                item.shown = shown;
                item.path = shown;
                item.size = fs::file_size(child, ec);
                if (ec)
                    throw Refusal(shown + ": " + ec.message());
                items.push_back(item);
                added++;
            } else if (fs::is_directory(st)) {
                size_t below = Walk(child, childRel, items);
                // below counts files in the whole subtree, so a folder holding only empty folders
                // is warned about too. If a/b is empty, both a/b and a get a warning.
                if (below == 0)
                    Warn(shown + ": an empty folder; the package holds files only, so it is not created");
                added += below;
            } else {
                throw Refusal(shown + ": not a regular file or folder (device, pipe or socket)");
            }
        }
        return added;
    }

    std::string dir_;
    fs::path root_;
};

// Returns the descriptor item: DIR/install.dat as it stands, or one composed from the flags.
Item MakeDescriptorItem(const BuildOptions &o, std::vector<Item> &items)
{
    // A descriptor found in the tree is taken out of items; the caller appends the returned item,
    // so the descriptor appears exactly once.
    auto found = std::find_if(items.begin(), items.end(), [](const Item &i) { return i.stored == kDescriptor; });
    if (found != items.end()) {
        if (o.haveFields)
            throw UsageError(found->shown + " is the descriptor; --title, --exe, --group, --publisher and "
                             "--info-file apply only to a tree without install.dat");
        Item item = *found;
        items.erase(found);
        // The bytes are kept in memory and path is cleared below, so CopyItem writes exactly the
        // bytes that were checked instead of reading the file again.
        item.content = ReadSmallFile(item.path, "the descriptor");
        item.size = item.content.size();
        std::vector<std::string> problems = DescriptorProblems(item.content);
        if (!problems.empty()) {
            std::string message;
            for (const std::string &p : problems)
                message += (message.empty() ? "" : "\nmkinstaller: ") + item.shown + ": " + p;
            throw Refusal(message);
        }
        item.path.clear();
        return item;
    }

    if (o.title.empty() || o.exe.empty() || o.group.empty())
        throw UsageError(o.dir + " has no install.dat: give --title, --exe and --group (and optionally "
                         "--publisher and --info-file) to compose one");
    DescriptorFields fields{o.title, o.exe, o.group, o.publisher, {}};
    // Each flag's name is paired with its value so a refusal names the flag. The information lines
    // are checked separately below.
    const std::pair<const char *, const std::string *> flags[] = {
        {"--title", &o.title}, {"--exe", &o.exe}, {"--group", &o.group}, {"--publisher", &o.publisher}};
    for (const auto &f : flags) {
        if (f.second->size() > kDescriptorFieldMax)
            throw Refusal(std::string(f.first) + " is " + std::to_string(f.second->size()) +
                          " characters long; the longest a descriptor line holds is " +
                          std::to_string(kDescriptorFieldMax));
        if (f.second->find_first_of("\r\n") != std::string::npos)
            throw Refusal(std::string(f.first) + " holds a line break; it must be one line");
    }
    if (!o.infoFile.empty()) {
        std::string text = ReadSmallFile(o.infoFile, "the information file");
        fields.info = SplitLines(text);
        for (size_t i = 0; i < fields.info.size(); i++)
            if (fields.info[i].size() > kDescriptorFieldMax)
                throw Refusal(o.infoFile + ": line " + std::to_string(i + 1) + " is " +
                              std::to_string(fields.info[i].size()) + " characters long; the longest is " +
                              std::to_string(kDescriptorFieldMax));
        size_t size = AssembledInfoSize(fields.info);
        if (size > kDescriptorInfoMax)
            throw Refusal(o.infoFile + ": the information text is " + std::to_string(size) +
                          " bytes as shown (each line, CR LF and an empty line); the most is " +
                          std::to_string(kDescriptorInfoMax));
    }
    Item item;
    item.stored = kDescriptor;
    item.shown = "the composed install.dat";
    item.content = ComposeDescriptor(fields);
    item.size = item.content.size();
    // The composed text must pass the same checks as a descriptor read from disk; the first
    // problem found is thrown.
    for (const std::string &p : DescriptorProblems(item.content))
        throw Refusal("the descriptor composed from the flags: " + p);
    return item;
}

// Throws a Failure for the first rule of the package format the sorted items break.
void CheckItems(const std::vector<Item> &items)
{
    std::set<std::string> names;
    // Running uncompressed archive size: the archive header, plus one entry header and the data
    // for each item. It is checked after every item so the refusal names the file at which the
    // limit is passed.
    uint64_t length = PAK_ARCHIVE_HEADER_SIZE;
    for (size_t i = 0; i < items.size(); i++) {
        const Item &it = items[i];
        if (it.stored.size() > PAK_MAX_NAME)
            throw Refusal(it.shown + ": its stored name " + it.stored + " is " + std::to_string(it.stored.size()) +
                          " characters long; the longest is " + std::to_string(PAK_MAX_NAME));
        // Items are sorted by stored name, so equal stored names sit next to each other; a
        // comparison with the previous item finds every duplicate.
        if (i > 0 && items[i - 1].stored == it.stored)
            throw Refusal(items[i - 1].shown + " and " + it.shown +
                          " differ only by case; Windows holds only one of them");
        // Any install.dat other than the top-level descriptor is refused, wherever it lies in the
        // tree.
        if (it.stored != kDescriptor && BaseName(it.stored) == "install.dat")
            throw Refusal(it.shown + ": only the descriptor at the top of the tree may be named install.dat "
                                     "(start-up reads the first entry of that name)");
        if (it.size > PAK_MAX_LENGTH)
            throw Refusal(it.shown + ": " + std::to_string(it.size) +
                          " bytes; a package file holds less than 2 GiB");
        length += PAK_ENTRY_HEADER_SIZE + it.size;
        if (length > PAK_MAX_LENGTH)
            throw Refusal(it.shown + ": the package reaches 2 GiB here; the archive must stay below 2 GiB");
        names.insert(it.stored);
    }
    // A file and a folder of one name (in any case) cannot both exist on Windows.
    for (const Item &it : items)
        for (size_t slash = it.stored.find('\\', 2); slash != std::string::npos; slash = it.stored.find('\\', slash + 1))
            if (names.count(it.stored.substr(0, slash)))
                throw Refusal(it.shown + ": its folder " + it.stored.substr(0, slash) +
                              " is also a file in the tree (names are compared in lower case)");
}

// Shows how far the build has come when stderr is a terminal and the tree is large; silent otherwise.
class Progress {
public:
    Progress(size_t files, uint64_t bytes) : files_(files), bytes_(bytes)
    {
        // 16u << 20 is 16 MiB of total file data; smaller trees and output that is not a terminal
        // show nothing.
        enabled_ = isatty(STDERR_FILENO) && bytes >= (16u << 20);
    }
    ~Progress()
    {
        // Ends the line that "\r" kept rewriting, and only if something was printed on it.
        if (shown_)
            fputc('\n', stderr);
    }
    void Update(size_t files, uint64_t bytes, bool force = false)
    {
        if (!enabled_)
            return;
        time_t now = time(NULL);
        // time() counts whole seconds, so the line is redrawn at most once a second; force is used
        // for the final count.
        if (!force && now == last_)
            return;
        last_ = now;
        shown_ = true;
        // Each update returns to the start of the line and overwrites it; byte counts are shown in
        // whole MiB, rounded down.
        fprintf(stderr, "\rmkinstaller: %zu/%zu files, %llu/%llu MB", files, files_,
                (unsigned long long)(bytes >> 20), (unsigned long long)(bytes_ >> 20));
        fflush(stderr);
    }

private:
    size_t files_;
    uint64_t bytes_;
    bool enabled_ = false, shown_ = false;
    time_t last_ = 0;
};

// A temporary file beside the target, renamed onto it by Commit and removed if it was not committed.
class TempOutput {
public:
    explicit TempOutput(const std::string &target) : target_(target)
    {
        // The file sits beside the target so the final rename stays on one filesystem. mkstemp
        // needs a writable, NUL-terminated buffer ending in XXXXXX and replaces that part in
        // place.
        std::string pattern = target + ".tmp-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        int fd = mkstemp(name.data());
        if (fd < 0)
            throw Refusal(target + ": cannot create the output: " + strerror(errno));
        temp_ = name.data();
        file_ = fdopen(fd, "wb");
        if (!file_) {
            // A constructor that throws gets no destructor call, so the descriptor is closed and
            // the file removed here.
            close(fd);
            unlink(temp_.c_str());
            throw Refusal(target + ": cannot create the output: " + strerror(errno));
        }
    }
    ~TempOutput()
    {
        if (file_)
            fclose(file_);
        // Any exception thrown before Commit leaves no partial output behind.
        if (!committed_)
            unlink(temp_.c_str());
    }
    FILE *file() { return file_; }
    // Flushes what was written and returns the temporary file's path, for a tool that replaces the file there.
    const std::string &Flushed()
    {
        if (fflush(file_) != 0)
            throw Refusal(target_ + ": cannot write the output: " + strerror(errno));
        return temp_;
    }

    // Flushes the file to disk, gives it the usual permissions and renames it onto the target; throws Failure
    // (leaving no file behind) when any step fails.
    void Commit()
    {
        // umask can be read only by setting it, so it is set to 0 and restored at once. mkstemp
        // creates the file with mode 0600, and chmod gives it the mode a normally created file
        // would get.
        mode_t mask = umask(0);
        umask(mask);
        bool ok = fflush(file_) == 0 && fsync(fileno(file_)) == 0 && chmod(temp_.c_str(), 0666 & ~mask) == 0;
        // fclose runs even when an earlier step failed, and file_ is cleared so the destructor
        // does not close the file a second time. committed_ stays false on any failure, so the
        // destructor removes the temporary file.
        ok = (fclose(file_) == 0) && ok;
        file_ = NULL;
        if (!ok || rename(temp_.c_str(), target_.c_str()) != 0)
            throw Refusal(target_ + ": cannot write the output: " + strerror(errno));
        committed_ = true;
    }

private:
    std::string target_, temp_;
    FILE *file_ = NULL;
    bool committed_ = false;
};

// Copies the stub into out; throws Failure when it is missing, unreadable or not a Windows executable.
void CopyStub(const std::string &stub, FILE *out, const std::string &outName)
{
    // Copies the stub in kChunk pieces. It is refused when it cannot be opened, is empty, or its
    // first piece does not start with "MZ".
    FILE *f = fopen(stub.c_str(), "rb");
    if (!f)
        throw Refusal("the stub " + stub + " cannot be read: " + strerror(errno) +
                      " (build it with `make build` or name one with --stub)");
    std::vector<char> buf(kChunk);
    size_t n, total = 0;
    bool bad = false;
    while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) {
        // Only the first piece is inspected; n < 2 means the whole stub is shorter than two bytes.
        if (total == 0 && (n < 2 || buf[0] != 'M' || buf[1] != 'Z')) {
            bad = true;
            break;
        }
        if (fwrite(buf.data(), 1, n, out) != n) {
            fclose(f);
            throw Refusal(outName + ": cannot write: " + strerror(errno));
        }
        total += n;
    }
    fclose(f);
    if (bad || total == 0)
        throw Refusal("the stub " + stub + " is not a Windows executable (it does not start with \"MZ\")");
}

// Streams one file's bytes into the compressor; throws Failure when it cannot be read or changed size.
void CopyItem(const Item &item, PayloadWriter &gz, std::vector<unsigned char> &buf, Progress &progress,
              size_t files, uint64_t &done)
{
    // A descriptor item has no path, so its in-memory bytes are compressed directly.
    if (item.path.empty()) {
        gz.WriteData(item.content.data(), item.content.size());
        done += item.size;
        return;
    }
    FILE *f = fopen(item.path.c_str(), "rb");
    if (!f)
        throw Refusal(item.shown + ": cannot be read: " + strerror(errno));
    uint64_t got = 0;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) {
        got += n;
        // If the file grew since the scan, copying stops before the extra bytes are written. For
        // example, with size 100 and a file now 150 bytes long, the first read gives got = 150,
        // nothing from that read is written, and the size check below refuses the file. A file
        // that shrank fails the same check.
        if (got > item.size)
            break;
        gz.WriteData(buf.data(), n);
        done += n;
        progress.Update(files, done);
    }
    bool bad = ferror(f);
    fclose(f);
    if (bad)
        throw Refusal(item.shown + ": cannot be read");
    if (got != item.size)
        throw Refusal(item.shown + ": it changed size while the package was being built");
}

// Returns how many threads compress members: one per processor, at most 8.
int CompressThreads()
{
    unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency returns 0 when the count is unknown; that becomes 1, and anything above
    // 8 becomes 8.
    return n < 1 ? 1 : n > 8 ? 8 : (int)n;
}

// Returns the folder that holds the running builder.
std::string BuilderFolder()
{
    std::error_code ec;
    // If /proc/self/exe cannot be read, the current directory is used instead.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : self.parent_path().string();
}

}  // namespace

// Every check runs before the output is created: option values, the output's location, the scan,
// the descriptor, the package rules and the stub layout. Only then are the stub, the compressed
// archive and the 4-byte trailer written, the file optionally signed, and the result committed.
void RunBuild(const BuildOptions &o)
{
    if (o.arch != "i686" && o.arch != "x86_64")
        throw UsageError("--arch must be i686 or x86_64, not \"" + o.arch + "\"");
    if (o.level < 0 || o.level > 9)
        throw UsageError("-l takes a level from 0 to 9");
    // Without --stub, the default is install-<arch>.exe in the builder's own folder.
    std::string stub = o.stub.empty() ? BuilderFolder() + "/install-" + o.arch + ".exe" : o.stub;

    TreeScanner scanner(o.dir);
    {
        std::error_code ec;
        // weakly_canonical accepts an output that does not exist yet. The "/"-terminated prefix
        // test is the same one used for link targets; if the path cannot be resolved, this check
        // is skipped.
        std::string out = fs::weakly_canonical(fs::absolute(o.output), ec).string();
        std::string r = scanner.root().string() + "/";
        if (!ec && out.compare(0, r.size(), r) == 0)
            throw Refusal(o.output + ": the output lies inside " + o.dir + ", so the next build would pack it");
    }
    std::vector<Item> items = scanner.Scan();
    items.push_back(MakeDescriptorItem(o, items));
    // Sorting by stored name fixes the archive order and puts duplicate names side by side for
    // CheckItems.
    std::sort(items.begin(), items.end(), [](const Item &a, const Item &b) { return a.stored < b.stored; });
    CheckItems(items);

    // This search always succeeds because the descriptor was appended above. Its second line names
    // the executable and its first line becomes the signing description.
    std::string descriptor = std::find_if(items.begin(), items.end(), [](const Item &i) {
                                 return i.stored == kDescriptor;
                             })->content;
    std::vector<std::string> lines = SplitLines(descriptor);
    std::string exe = lines.size() > 1 ? lines[1] : "";
    std::replace(exe.begin(), exe.end(), '/', '\\');
    // The executable name is converted to stored form for comparison: "bin/App.exe" becomes
    // ".\\bin\\app.exe". A missing executable only gives a warning.
    std::string exeStored = LowerAscii(exe.compare(0, 2, ".\\") == 0 ? exe : ".\\" + exe);
    if (std::none_of(items.begin(), items.end(), [&](const Item &i) { return i.stored == exeStored; }))
        Warn("the executable \"" + exe + "\" named by the descriptor is not in " + o.dir);

    uint64_t total = 0;
    for (const Item &it : items)
        total += it.size;

    // The stub is checked before TempOutput exists, so a bad stub creates no file at all.
    CheckStubLayout(stub, !o.sign.cert.empty());
    TempOutput out(o.output);
    CopyStub(stub, out.file(), o.output);
    uint64_t compressed;
    {
        std::unique_ptr<PayloadWriter> writer;
        if (o.singleMember)
            writer.reset(new GzipWriter(out.file(), o.level, o.output.c_str()));
        else
            writer.reset(new IndexedWriter(out.file(), o.level, o.output.c_str(), CompressThreads()));
        PayloadWriter &gz = *writer;
        unsigned char header[PAK_ARCHIVE_HEADER_SIZE];
        pak_make_archive_header(header, kArchiveName, (int32_t)items.size());
        gz.WriteHeader(header, sizeof header);
        std::vector<unsigned char> buf(kChunk);
        Progress progress(items.size(), total);
        uint64_t done = 0;
        for (size_t i = 0; i < items.size(); i++) {
            const Item &it = items[i];
            unsigned char eh[PAK_ENTRY_HEADER_SIZE];
            // bytesIn counts uncompressed bytes fed so far, so the offset is where this file's
            // data begins in the uncompressed archive, right after its entry header. CheckItems
            // kept the total below PAK_MAX_LENGTH, so the value fits in int32_t.
            int32_t offset = (int32_t)(gz.bytesIn() + PAK_ENTRY_HEADER_SIZE);
            pak_make_entry_header(eh, it.stored.c_str(), (int32_t)it.size, offset);
            gz.WriteHeader(eh, sizeof eh);
            CopyItem(it, gz, buf, progress, i + 1, done);
        }
        // A forced last update shows the final counts even when a redraw happened in the same
        // second.
        progress.Update(items.size(), done, true);
        // The compressed length is taken here. The writer's life ends with this block, before the
        // trailer is written to the same FILE.
        compressed = gz.Finish();
    }
    if (compressed > PAK_MAX_LENGTH)
        throw Refusal(o.output + ": the compressed payload is 2 GiB or more; the installer reads it with a "
                      "signed 32-bit length");
    unsigned char trailer[PAK_TRAILER_SIZE];
    // The trailer after the payload holds its compressed length; the check above keeps that length
    // within a signed 32-bit value.
    pak_put_u32(trailer, (uint32_t)compressed);
    if (fwrite(trailer, 1, sizeof trailer, out.file()) != sizeof trailer)
        throw Refusal(o.output + ": cannot write: " + strerror(errno));
    if (!o.sign.cert.empty()) {
        SignOptions sign = o.sign;
        sign.description = lines.empty() ? "" : lines[0];
        // Signing changes the flushed temporary file in place, so the target only ever appears in
        // its signed form.
        SignInPlace(out.Flushed(), o.output, (long long)compressed, sign);
    }
    // The rename happens last: any exception above leaves an existing target untouched and removes
    // the temporary file.
    out.Commit();
}
