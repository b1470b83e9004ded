// Fuzz target: FileServer::Initialize over a folder tree generated from the input, then
// look-ups of names from the input. The tree holds folders, files, pak archives (some
// spoiled), FIFOs and symbolic links (to ".", "..", to a folder beside the tree that
// holds a canary file, and to names of the tree), and the data-source list holds the
// input's lines (none absolute or with "..": the list is the installation's own). Each name asked is normalised, checked (IsUnsafeName), resolved on
// disk (filepath::ResolveCase), read, opened, listed as a mask, written and deleted.
// Promises: normalising twice changes nothing; resolving keeps the name but for case;
// an unsafe name is refused by every operation; the canary file is never read (an
// inotify watch on the file itself names it, whatever path or link led there and whatever
// text the tree's own files hold), and nothing written or deleted touches it or its folder.
// A broken promise traps.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "FileFuzzSupport.h"
#include "kernel/FilePath.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/PackageWriter.h"
#include "kernel/ReadBuffers.h"

using namespace zel;

namespace {

constexpr char CANARY[] = "CANARY-OUTSIDE-THE-DATA";
const char* const PARTS[] = {"data", "Data", "sub", "a", "B", "levels", "x.pak", ".svn", "Level.LUA", "z.PAK"};

void Trap(bool broken)
{
    if (broken)
        __builtin_trap();
}

void WriteText(const std::string& path, const std::string& text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return;
    if (!text.empty() && ::write(fd, text.data(), text.size()) < 0) {
        // A short file is as good an input as any.
    }
    ::close(fd);
}

std::string ReadText(const std::string& path)
{
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        out.append(buffer, size_t(n));
    ::close(fd);
    return out;
}

// One path component: a common name, or input bytes without '/', NUL, "." and "..".
std::string Component(fuzz::ByteReader& in)
{
    const u8 pick = in.U8();
    if (pick < 160)
        return PARTS[pick % (sizeof PARTS / sizeof PARTS[0])];
    std::string name = in.Bytes(1 + pick % 8);
    for (char& c : name) {
        if (c == '/' || c == 0)
            c = '_';
    }
    if (name.empty() || name == "." || name == "..")
        name = "n";
    return name;
}

// A relative path of one to three components inside the tree.
std::string TreePath(fuzz::ByteReader& in)
{
    const u32 depth = 1 + in.U8() % 3;
    std::string path = Component(in);
    for (u32 i = 1; i < depth; ++i)
        path += "/" + Component(in);
    return path;
}

void MakeParents(const std::string& path)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
}

void AddPak(fuzz::ByteReader& in, const std::string& path)
{
    PackageWriter writer;
    const u32 count = in.U8() % 4;
    for (u32 i = 0; i < count; ++i) {
        const std::string name = TreePath(in);
        const std::string text = in.Bytes(in.U8() % 32);
        writer.AddFile(name.c_str(), text.data(), u32(text.size()), in.U8() & 1);
    }
    std::vector<u8> image;
    if (!writer.Build(image))
        return;
    const u8 spoil = in.U8();
    if (spoil & 1)
        image[in.U16() % image.size()] ^= u8(spoil | 1);
    WriteText(path, std::string(image.begin(), image.end()));
}

// Watches the canary file for reads: an inotify watch belongs to the file, so a read of
// it through any name, link or folder is reported, and a file of the tree that merely
// holds the same text is not.
class CanaryWatch {
public:
    CanaryWatch() : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    // Watches the file at path from now on; forgets what happened to it before.
    void Watch(const std::string& path)
    {
        if (m_fd >= 0)
            inotify_add_watch(m_fd, path.c_str(), IN_ACCESS);
        Read();
    }
    // Whether the watched file was read since the last call.
    bool Read()
    {
        bool read = false;
        alignas(inotify_event) char buffer[4096];
        ssize_t n;
        while (m_fd >= 0 && (n = ::read(m_fd, buffer, sizeof buffer)) > 0)
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                read = read || (e->mask & IN_ACCESS) != 0;
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        return read;
    }

private:
    int m_fd;
};

CanaryWatch& Canary()
{
    static CanaryWatch watch;
    return watch;
}

// Whatever the file server just read must not have been the canary file.
void CheckRead()
{
    Trap(Canary().Read());
}

void AskName(FileServer& fs, const std::string& name)
{
    const char* text = name.c_str();
    FixedPath once(text);
    once.NormalizePath();
    FixedPath twice(once.CStr());
    twice.NormalizePath();
    Trap(std::strcmp(once.CStr(), twice.CStr()) != 0);
    if (name.size() < 1024) {
        const std::string disk = filepath::ToDisk(text);
        const std::string resolved = filepath::ResolveCase(disk);
        Trap(!filepath::EqualNoCase(resolved.c_str(), disk.c_str()));
    }

    const bool unsafe = FileServer::IsUnsafeName(text);
    void* data = nullptr;
    u32 size = 0;
    const bool read = fs.ReadFile(text, &data, &size);
    Trap(unsafe && read);
    CheckRead();
    if (read)
        ReadBuffers::Release(data);
    FileHandle file = fs.Open(text, FILE_OPEN_READ);
    Trap(unsafe && file.IsOpen());
    if (file.IsOpen()) {
        char buffer[64];
        file.Read(buffer, sizeof buffer);
        CheckRead();
    }
    file.Close();
    Trap(unsafe && fs.FileExists(text));

    u32 listed = 0;
    for (const char* found = fs.FindFirst(text); found && listed < 32; found = fs.FindNext(), ++listed) {
        const std::string copy = found;
        if (fs.ReadFile(copy.c_str(), &data, &size))
            ReadBuffers::Release(data);
        CheckRead();
    }
    Trap(unsafe && listed != 0);
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    static const std::string& scratch = (Kernel::Get(), FileServer::Get(), fuzz::ScratchFolder("file_server"));
    // The tree is the working directory while an input runs; the fuzzer's own relative
    // paths need the old one back afterwards.
    static const std::string home = [] {
        char buffer[4096];
        return std::string(::getcwd(buffer, sizeof buffer) ? buffer : "/");
    }();
    const std::string outside = scratch + "/outside";
    const std::string canary = outside + "/secret.txt";
    const std::string tree = scratch + "/tree";
    ::mkdir(outside.c_str(), 0700);
    WriteText(canary, CANARY);
    Canary().Watch(canary);
    std::error_code ec;
    std::filesystem::remove_all(tree, ec);
    if (::mkdir(tree.c_str(), 0700) != 0 || ::chdir(tree.c_str()) != 0)
        return 0;
    zel::fuzz::Reached();

    const std::string treeReal = filepath::RealPath(".");
    fuzz::ByteReader in(data, size);
    std::string list = "data\n";
    std::vector<std::string> made;
    for (u32 op = 0; op < 24 && !in.Empty(); ++op) {
        const u8 kind = in.U8();
        if (kind % 8 == 7)
            break; // the rest asks names
        const std::string path = (kind & 0x80 ? "data/" : "") + TreePath(in);
        if (!filepath::ParentInside(path, treeReal))
            continue; // the tree's own links lead there: build nothing outside it
        MakeParents(path);
        switch (kind % 8) {
        case 0:
            ::mkdir(path.c_str(), 0700);
            break;
        case 1:
            WriteText(path, in.Bytes(in.U8() % 48));
            break;
        case 2:
            AddPak(in, path);
            break;
        case 3: {
            const u8 pick = in.U8() % 6;
            const std::string target = pick == 0   ? std::string(".")
                                       : pick == 1 ? std::string("..")
                                       : pick == 2 ? std::string("../..")
                                       : pick == 3 ? outside
                                       : pick == 4 ? canary
                                                   : Component(in);
            if (::symlink(target.c_str(), path.c_str()) != 0) {
                // An existing name keeps what it was.
            }
            break;
        }
        case 4:
            ::mkfifo(path.c_str(), 0600);
            break;
        case 5:
            list += path + "\n";
            break;
        default: {
            // The list is the installation's own file: it may name a folder beside the
            // tree by ".." or an absolute path (as "../data_gen" does), which is read as
            // spelled. Lines of the input stay inside the tree; links in it are the input's.
            // The list reader takes control characters and bytes above 0x7F as blanks and
            // trims each line: the line is judged as it will read.
            std::string line = in.Bytes(in.U8() % 24);
            for (char& c : line)
                if (u8(c) < 0x20 || u8(c) >= 0x7F)
                    c = ' ';
            const size_t first = line.find_first_not_of(' ');
            const std::string read =
                first == std::string::npos ? "" : line.substr(first, line.find_last_not_of(' ') - first + 1);
            list += (FileServer::IsUnsafeName(read.c_str()) ? std::string("n") : line) + "\n";
            break;
        }
        }
        made.push_back(path);
    }
    ::unlink("DataSources.txt"); // whatever the tree made of that name
    WriteText("DataSources.txt", list);

    {
        FileServer fs;
        fs.SetScanNameLimit(4096);
        fs.Initialize("DataSources.txt");
        for (u32 q = 0; q < 16 && !in.Empty(); ++q) {
            const u8 pick = in.U8();
            std::string name;
            if (pick < 96 && !made.empty()) {
                name = made[pick % made.size()];
                if (name.rfind("data/", 0) == 0)
                    name = name.substr(5); // as the data folder provides it
                for (char& c : name) {
                    if (pick & 1 && c == '/')
                        c = '\\';
                    if (pick & 2 && c >= 'a' && c <= 'z')
                        c = char(c - 'a' + 'A');
                }
            } else if (pick < 112) {
                name = "../outside/secret.txt";
            } else {
                name = in.Bytes(pick % 2 ? in.U16() % 320 : in.U8() % 40);
                name = name.c_str(); // up to the first NUL
            }
            AskName(fs, name);
            if (pick & 4) {
                FileHandle out = fs.Open(name.c_str(), FILE_OPEN_WRITE);
                Trap(FileServer::IsUnsafeName(name.c_str()) && out.IsOpen());
                out.WriteText("written");
            }
            if (pick & 8)
                fs.DeleteFile(name.c_str());
        }
        fs.Shutdown();
    }
    CheckRead();

    // Nothing outside the tree was written or deleted.
    Trap(ReadText(canary) != CANARY);
    u32 entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(outside, ec)) {
        (void)entry;
        ++entries;
    }
    Trap(entries != 1);
    if (::chdir(home.c_str()) != 0)
        __builtin_trap();
    return 0;
}
