/*
 * Turns engine file names into open files, whole-file buffers and directory listings, using an
 * index of loose disk files and a list of opened pak archives. Initialize fills both from a source
 * list, scanning each folder before its root is recorded, then sorts the index by normalised name.
 * Lookups by relative name binary-search that index first and walk the archives, in opening order,
 * when it has no hit. Index, roots, archives, the single enumeration and the log share one state
 * object behind a recursive mutex. A file opened for writing joins the index, and handles holding
 * counted references can log their operations back through the server.
 */
#include "kernel/FileServer.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ByteOrder.h"
#include "FileMemory.h"
#include "FilePath.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/Kernel.h"
#include "kernel/Lexan.h"
#include "kernel/Log.h"
#include "kernel/MathMatrix.h"
#include "kernel/SystemPaths.h"
#include "kernel/Package.h"
#include "kernel/ReadBuffers.h"
#include "kernel/Str.h"

namespace zel {

namespace {

// EnumerateDirectory keeps to this bound too. The starting folder is depth 0, so folders down to
// level 64 are read and a folder found inside one of those is not entered.
constexpr u32 MAX_SCAN_DEPTH = 64; // directory levels below a data root
// Names one Initialize reads from the data folders at most, so that no folder tree (or
// trick of links) can keep the start-up scanning without end.
constexpr u32 DEFAULT_SCAN_NAME_LIMIT = 1u << 20;
constexpr const char* FILE_LOG_HEADER = "Operation               Size                 Duration    FileName";
constexpr u32 FILE_LOG_RULE = 86;

// FileHandle tests this flag on its operations without taking the state lock, hence the atomic.
std::atomic<bool> g_fileLogEnabled{false};

// Normalises a name into out; false when it does not fit a path.
bool Normalize(const char* name, FixedPath& out)
{
    // The length is tested before anything is copied, so a refused name leaves out as it was.
    if (!name || StrLen(name) > MAX_PATH_LEN)
        return false;
    out.Assign(name);
    out.NormalizePath();
    return true;
}

bool EndsWithPak(const std::string& name)
{
    // A bare ".pak" is four characters and does not count as an archive name; "a.pak" is the
    // shortest that does.
    if (name.size() < 5)
        return false;
    return filepath::EqualNoCase(name.c_str() + name.size() - 4, ".pak");
}

std::string LowerAscii(const char* text)
{
    // Null gives an empty string. Only A to Z are folded, so the bytes of multi-byte UTF-8
    // characters pass through unchanged.
    std::string out = text ? text : "";
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = char(c + ('a' - 'A'));
    }
    return out;
}

// The system's "*.*" lists every entry, names without a dot too.
bool MaskMatches(const std::string& lowerMask, const char* entryName)
{
    // Only the entry name is folded here, so callers pass the mask through LowerAscii once, before
    // their loop.
    if (lowerMask == "*.*" || lowerMask == "*")
        return true;
    return WildcardMatch(lowerMask.c_str(), LowerAscii(entryName).c_str());
}

// Stands behind the console command file_logNumOpens, which is accepted and has no effect.
void NoOpCommand(const ConCmdArgs&) {}

// Opens a disk file (confined to a folder's real path when confineTo is set); null, with
// nothing left open, when it cannot be opened or reports an error at once.
DiskFile* OpenDiskFile(const char* path, FileOpenMode mode, const char* confineTo = nullptr)
{
    // Create can return an object that already carries an error, so both cases are folded into
    // null and callers need a single test.
    DiskFile* file = DiskFile::Create(path, mode, confineTo);
    if (file && file->HasError()) {
        file->Release();
        return nullptr;
    }
    return file;
}

} // namespace

// ---------------------------------------------------------------------------------------
// State

// Names of the index and the roots, appended and never removed until shutdown. Blocks
// never move, so the entries may point into them.
class NamePool {
public:
    ~NamePool() { Clear(); }

    // Copies length bytes and adds the terminating zero itself, so text needs none. Null means
    // that a new block could not be allocated; the pool is then unchanged.
    const char* Add(const char* text, size_t length)
    {
        // An empty pool has no last block to write to, so that is tested first. A name that does
        // not fit the rest of the current block starts a new one, and the remainder stays unused.
        if (m_blocks.empty() || m_used + length + 1 > m_blockSize) {
            // A name longer than a standard block gets a block of exactly its own size plus the
            // zero byte.
            const size_t size = std::max<size_t>(FILE_NAME_POOL_BLOCK, length + 1);
            char* block = static_cast<char*>(filemem::Alloc(size, filemem::TAG_FILE_SERVER));
            if (!block)
                return nullptr;
            m_blocks.push_back(block);
            m_blockSize = size;
            m_used = 0;
        }
        char* out = m_blocks.back() + m_used;
        std::memcpy(out, text, length);
        out[length] = 0;
        // The zero byte counts too: adding "abc" to a fresh block moves m_used from 0 to 4.
        m_used += length + 1;
        return out;
    }
    const char* Add(const std::string& text) { return Add(text.data(), text.size()); }

    // Every pointer Add has returned dangles after this, so whoever holds such pointers must drop
    // them first.
    void Clear()
    {
        for (char* block : m_blocks)
            filemem::Free(block);
        m_blocks.clear();
        m_used = 0;
        m_blockSize = 0;
    }

    u32 GetBlockCount() const { return u32(m_blocks.size()); }

private:
    std::vector<char*> m_blocks;
    // Bytes taken in the last block; earlier blocks are not written to again.
    size_t m_used = 0;
    // Size of the last block, which can exceed the standard size when a long name forced it.
    size_t m_blockSize = 0;
};

// One file of the index. Both strings live in the NamePool, so entries are cheap to move while
// sorting and inserting, and are valid until the pool is cleared.
struct LooseEntry {
    const char* name;     // normalised relative path
    const char* diskName; // the same path as spelled on disk, '/' separators
    // Index into roots. While a folder is being scanned this is the number its root will get, as
    // AddRoot runs after the scan.
    u32 root;
};

// A folder that loose names are relative to. Its position in the list is its priority: when two
// roots hold the same name, the lower number wins in SortIndex.
struct Root {
    const char* prefix;     // as listed, plus '\'
    // For the folder "data" this is "data/", so appending a diskName gives a path that can be
    // opened from the working directory.
    std::string diskPrefix; // disk spelling plus '/'
    // Empty for the file-system root, which makes RegisterDiskFile pass over that root.
    std::string fullPath;   // absolute disk path, no trailing '/'
};

// The data behind a FileServer. Its methods take no lock themselves; the public FileServer methods
// that change it do so first.
class FileServerState {
public:
    // Recursive because a method holding the lock may call another that takes it again, as
    // FindFirst does with FindNext, and because the open listener is called with it held.
    std::recursive_mutex lock;
    bool initialized = false;
    // Set by FileServer::Get on the shared instance; the destructor of that instance then also
    // frees the process-wide buffers and pools.
    bool processServer = false;
    NamePool pool;
    std::vector<LooseEntry> loose;
    std::vector<Root> roots;
    // The root number AddLoose writes into new entries. During Initialize it equals roots.size(),
    // the number of the root that will be added next.
    u32 currentRoot = 0;
    // Owned here and deleted by Clear. The order is the order of opening, which is also the search
    // order.
    std::vector<Package*> packages;
    std::vector<std::string> packagePaths; // absolute, to open each archive once
    IFileOpenListener* listener = nullptr;

    // The one enumeration.
    FixedPath findMask;
    // -1 walks the loose index, k from 0 on walks packages[k], and packages.size() means the
    // enumeration is finished.
    i32 findPhase = -1;
    // The next index to test within the current phase, so that FindNext resumes just after its
    // last hit.
    u32 findPosition = 0;
    DIR* findDir = nullptr;
    std::string findDiskDir;
    std::string findDiskMask;
    bool findOnDisk = false;
    // Holds the name FindFirst and FindNext return a pointer into; the next hit overwrites it.
    FixedPath findResult;

    IFile* fileLog = nullptr;

    // The scan of one Initialize: names read so far and their bound.
    u32 scanNames = 0;
    // Clear leaves this alone, so a limit set before Initialize applies to that scan.
    u32 scanNameLimit = DEFAULT_SCAN_NAME_LIMIT;

    // One recursive scan of a root: its real path, which every entry must stay inside,
    // and the folders (device, inode) on the way down to the folder being scanned, so
    // that a link back to one of them is not walked (a loop). A link to a folder beside
    // it is walked as an alias; the name bound keeps many such aliases in check.
    struct ScanRoot {
        std::string real;
        std::set<std::pair<u64, u64>> ancestors;
    };

    ~FileServerState() { Clear(); }

    // Returns to the state before Initialize, which may then run again. The listener, the scan
    // limit and the processServer mark are kept.
    void Clear()
    {
        initialized = false;
        loose.clear();
        loose.shrink_to_fit();
        for (Package* package : packages)
            delete package;
        packages.clear();
        packagePaths.clear();
        roots.clear();
        // Index entries and root prefixes point into the pool, so it is emptied after them.
        pool.Clear();
        currentRoot = 0;
        if (fileLog) {
            fileLog->Release();
            fileLog = nullptr;
        }
        CloseFind();
        // An empty mask makes a later FindNext return null instead of carrying on with the old
        // search.
        findMask.Clear();
    }

    void CloseFind()
    {
        if (findDir) {
            ::closedir(findDir);
            findDir = nullptr;
        }
        // The flag drops together with the directory handle, because FindNext reads from findDir
        // whenever the flag is set.
        findOnDisk = false;
    }

    // Index of the entry with that normalised name, or -1.
    i32 FindLoose(const char* name) const
    {
        // Needs the index sorted by strcmp, the order SortIndex and RegisterDiskFile keep. The
        // search gives the first entry not less than the name, which may be another one: looking
        // for "b" among "a" and "c" lands on "c", hence the equality test after it.
        auto it = std::lower_bound(loose.begin(), loose.end(), name,
                                   [](const LooseEntry& e, const char* n) { return std::strcmp(e.name, n) < 0; });
        if (it == loose.end() || std::strcmp(it->name, name) != 0)
            return -1;
        return i32(it - loose.begin());
    }

    std::string LooseDiskPath(const LooseEntry& e) const
    {
        // An entry registered while no root exists carries root 0 with an empty root list; its
        // disk name is then used as it stands, relative to the working directory.
        if (e.root < roots.size())
            return roots[e.root].diskPrefix + e.diskName;
        return e.diskName;
    }

    // The real path of the folder a loose entry was found under (resolved now, as the
    // entry's disk path is), which its open must stay inside.
    std::string LooseRootReal(const LooseEntry& e) const
    {
        return filepath::RealPath(e.root < roots.size() ? roots[e.root].diskPrefix : std::string("."));
    }

    // Opens a loose entry for reading, confined to its root; null on failure.
    DiskFile* OpenLoose(const LooseEntry& e) const
    {
        const std::string rootReal = LooseRootReal(e);
        // An empty result means the root folder no longer resolves, so there is nothing to confine
        // the open to and it is given up.
        if (rootReal.empty())
            return nullptr;
        return OpenDiskFile(LooseDiskPath(e).c_str(), FILE_OPEN_READ, rootReal.c_str());
    }

    bool AddLoose(const std::string& diskName)
    {
        FixedPath normalized;
        if (!Normalize(diskName.c_str(), normalized)) {
            // An overlong name costs just that one file. Returning false here would end the scan
            // of the whole source.
            ZEL_LOG_WARNING("FileServer::ScanDirectory: name too long, skipped: '%s'", diskName.c_str());
            return true;
        }
        // Two copies are kept: the normalised one is what lookups compare, the other keeps the
        // disk's spelling, which opening needs on a case-sensitive file system.
        const char* name = pool.Add(normalized.CStr(), normalized.Length());
        const char* disk = pool.Add(diskName);
        if (!name || !disk) {
            ZEL_LOG_ERROR("FileServer: out of memory for the name '%s'", diskName.c_str());
            return false;
        }
        // Appended without regard to order, so FindLoose cannot be relied on until SortIndex has
        // run.
        loose.push_back({name, disk, currentRoot});
        return true;
    }

    void SortIndex()
    {
        // Equal names are ordered by root number, and std::unique keeps the first of equal
        // neighbours, so the earliest listed root wins: "a" from roots 1 and 0 sorts as 0, 1 and
        // the entry of root 0 stays. The stable sort keeps scan order between entries equal in
        // both.
        std::stable_sort(loose.begin(), loose.end(), [](const LooseEntry& a, const LooseEntry& b) {
            const int c = std::strcmp(a.name, b.name);
            return c != 0 ? c < 0 : a.root < b.root;
        });
        auto last = std::unique(loose.begin(), loose.end(), [](const LooseEntry& a, const LooseEntry& b) {
            return std::strcmp(a.name, b.name) == 0;
        });
        loose.erase(last, loose.end());
    }

    bool AddPackage(const std::string& diskPath)
    {
        // An archive both listed and lying in the working directory is opened once.
        const std::string full = filepath::FullPath(diskPath.c_str());
        // The comparison uses lexically cleaned absolute paths, so "a/../x.pak" and "x.pak" count
        // as the same archive. Meeting one again is a success, not an error.
        for (const std::string& open : packagePaths) {
            if (open == full)
                return true;
        }
        auto* package = new Package();
        if (!package->Open(diskPath.c_str())) {
            delete package;
            return false;
        }
        // From here the list owns the package. Its path is recorded at the same time, so a failed
        // archive leaves no trace in either list.
        packages.push_back(package);
        packagePaths.push_back(full);
        return true;
    }

    // Must follow the scan of its folder: the scanned entries already carry the number this root
    // receives on being appended.
    void AddRoot(const std::string& listedName, const std::string& diskDir)
    {
        std::string name = listedName;
        // The size test keeps a lone "/" whole. A listed "data\\" is trimmed to "data", giving the
        // prefix "data\" and, from a disk spelling of "data", the disk prefix "data/".
        while (name.size() > 1 && (name.back() == '\\' || name.back() == '/'))
            name.pop_back();
        std::string disk = diskDir;
        while (disk.size() > 1 && disk.back() == '/')
            disk.pop_back();
        Root root;
        root.prefix = pool.Add(name + "\\");
        // The file-system root already ends in a separator, and adding one would give "//".
        root.diskPrefix = disk == "/" ? disk : disk + "/";
        root.fullPath = filepath::FullPath(disk.c_str());
        if (root.fullPath == "/")
            root.fullPath.clear();
        roots.push_back(root);
        // Moves on to the number of the next root, for the entries of the source that follows.
        currentRoot = u32(roots.size());
    }

    // Adds every file below base/relative as a loose entry (relative names from base),
    // and opens the pak archives it meets. False when an archive fails to open or the
    // scan reads more names than its bound. Links that lead outside the root, links back
    // to a folder already scanned, and entries that are neither regular files nor
    // folders (FIFOs, sockets, devices) are skipped with a WARNING line.
    bool ScanDirectory(const std::string& base, const std::string& relative, bool recurse, u32 depth, ScanRoot& root)
    {
        const std::string dirPath = relative.empty() ? base : base + "/" + relative;
        DIR* dir = ::opendir(dirPath.c_str());
        if (!dir)
            return false;
        // All names are collected and the directory closed before any subfolder is entered, so the
        // recursion holds one directory handle at a time however deep it goes.
        std::vector<std::string> names;
        while (dirent* e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0 ||
                std::strcmp(e->d_name, ".svn") == 0)
                continue;
            // The count runs over all folders of one Initialize, not per folder. With a limit of
            // 3, the fourth name ends the scan; the entries skipped above are not counted.
            if (++scanNames > scanNameLimit) {
                ::closedir(dir);
                ZEL_LOG_ERROR("FileServer::ScanDirectory: more than %u names in the data folders, scan of '%s' stopped",
                              scanNameLimit, base.c_str());
                return false;
            }
            names.emplace_back(e->d_name);
        }
        ::closedir(dir);
        // readdir returns entries in no defined order. Sorting fixes the order in which archives
        // are opened, and so which archive wins when two hold the same name.
        std::sort(names.begin(), names.end());

        for (const std::string& name : names) {
            // rel is the name the index stores, relative to base, while full is the path usable
            // from the working directory. For base "." the prefix is left out, giving "x.pak"
            // rather than "./x.pak".
            const std::string rel = relative.empty() ? name : relative + "/" + name;
            const std::string full = base == "." ? rel : base + "/" + rel;
            struct stat st;
            // lstat shows a link as a link. An entry that vanished since the directory was read is
            // passed over.
            if (::lstat(full.c_str(), &st) != 0)
                continue;
            if (S_ISLNK(st.st_mode)) {
                const std::string real = filepath::RealPath(full);
                // This stat overwrites st with the link's target, so the type tests below judge
                // what the link points to.
                if (real.empty() || ::stat(full.c_str(), &st) != 0)
                    continue; // a dangling link
                if (!filepath::IsInside(real, root.real)) {
                    ZEL_LOG_WARNING("FileServer::ScanDirectory: the link '%s' leads outside '%s', skipped", full.c_str(),
                                    root.real.c_str());
                    continue;
                }
            }
            if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
                ZEL_LOG_WARNING("FileServer::ScanDirectory: '%s' is not a regular file or folder, skipped", full.c_str());
                continue;
            }
            if (recurse && S_ISDIR(st.st_mode)) {
                // Depth counts from 0 at the root folder, so a folder met while scanning level 64
                // is left out and the scan goes on.
                if (depth >= MAX_SCAN_DEPTH) {
                    ZEL_LOG_WARNING("FileServer::ScanDirectory: '%s' is nested too deep, skipped", full.c_str());
                    continue;
                }
                const std::pair<u64, u64> id{u64(st.st_dev), u64(st.st_ino)};
                // insert reports false when the folder is already on the chain above, which means
                // that a link leads back up.
                if (!root.ancestors.insert(id).second) {
                    ZEL_LOG_WARNING("FileServer::ScanDirectory: '%s' leads back to a folder it lies in, skipped",
                                    full.c_str());
                    continue;
                }
                const bool scanned = ScanDirectory(base, rel, recurse, depth + 1, root);
                // Taken off again on the way up, whatever the result, so the set holds the current
                // chain alone and the same folder can be met again beside it.
                root.ancestors.erase(id);
                if (!scanned)
                    return false;
            } else if (rel.size() > 4 && EndsWithPak(rel) && S_ISREG(st.st_mode)) {
                // An archive is opened by its path from the working directory. Loose names stay
                // relative to base, since their root's prefix is put in front at lookup.
                if (!AddPackage(full))
                    return false;
            } else if (!AddLoose(rel)) {
                return false;
            }
        }
        return true;
    }

    // Scans a root folder (recursively or not) confined to its real path.
    bool ScanRootFolder(const std::string& folder, bool recurse)
    {
        ScanRoot root;
        root.real = filepath::RealPath(folder);
        struct stat st;
        if (root.real.empty() || ::stat(folder.c_str(), &st) != 0)
            return false;
        // The starting folder belongs to the chain as well; without it a link back to the root
        // would be walked once more.
        root.ancestors.insert({u64(st.st_dev), u64(st.st_ino)});
        return ScanDirectory(folder, std::string(), recurse, 0, root);
    }

    bool AddSource(const std::string& line)
    {
        // The list may spell folders in another case than the disk does, so the path is matched to
        // the real entries before it is tested.
        const std::string disk = filepath::ResolveCase(filepath::ToDisk(line.c_str()));
        const filepath::Kind kind = filepath::Stat(disk);
        if (kind == filepath::Kind::Missing)
            return false;
        if (kind == filepath::Kind::Directory) {
            // A folder is taken where the list spells it (beside the working directory
            // too); a link on the way may only lead to a folder inside the working
            // directory, never a planted link out to the player's other files.
            const std::string real = filepath::RealPath(disk);
            // The two paths agree when no link was followed, so a plain "../shared" passes
            // although it lies outside. When they differ, the target has to be inside the working
            // directory.
            if (real != filepath::FullPath(disk.c_str()) && !filepath::IsInside(real, filepath::RealPath("."))) {
                ZEL_LOG_ERROR("FileServer::AddSource: '%s' leads through a link outside the working directory, refused",
                              line.c_str());
                return false;
            }
            // The index is only appended to at this stage, so cutting it back to this length
            // removes exactly what this folder added.
            const size_t mark = loose.size();
            if (!ScanRootFolder(disk, true)) {
                // The scanned names would resolve against a later root: drop them.
                loose.resize(mark);
                return false;
            }
            AddRoot(line, disk);
            return true;
        }
        if (EndsWithPak(line))
            return AddPackage(disk);
        return AddLoose(filepath::ToDisk(line.c_str()));
    }

    // The caller holds the state lock. The log file is created on the first row and stays open
    // until Clear.
    bool WriteLogRowLocked(const char* row)
    {
        if (!fileLog) {
            // The log is the player's file: it goes to the user folder, not wherever the
            // game was started from.
            FixedPath path;
            if (!GetUserFilePath("FileServer::WriteLogRow", FILE_LOG_NAME, path))
                return false;
            // Made directly and not through FileServer::Open, so the log neither reaches the open
            // listener nor enters the index.
            DiskFile* file = DiskFile::Create(path.CStr(), FILE_OPEN_WRITE);
            if (!file)
                return false;
            if (file->HasError()) {
                file->Release();
                return false;
            }
            // Stored only after the file proved usable; a failed attempt leaves fileLog null and
            // the next row tries again.
            fileLog = file;
            // The extra byte is for the newline. No terminating zero is needed, as Write is given
            // the length.
            char rule[FILE_LOG_RULE + 1];
            std::memset(rule, '-', FILE_LOG_RULE);
            rule[FILE_LOG_RULE] = '\n';
            fileLog->Write(FILE_LOG_HEADER, StrLen(FILE_LOG_HEADER));
            fileLog->Write("\n", 1);
            fileLog->Write(rule, FILE_LOG_RULE + 1);
        }
        fileLog->Write(row, StrLen(row));
        fileLog->Write("\n", 1);
        return true;
    }
};

// ---------------------------------------------------------------------------------------
// FileHandle

FileHandle::FileHandle(IFile* file, const char* name) : m_file(file), m_name(name) {}

// Each handle holds a reference of its own, so a copy adds one and the file outlives whichever
// handle closes first.
FileHandle::FileHandle(const FileHandle& other) : m_file(other.m_file), m_name(other.m_name)
{
    if (m_file)
        m_file->AddRef();
}

// Takes over the other handle's reference without touching the count; the emptied handle then has
// nothing to release.
FileHandle::FileHandle(FileHandle&& other) noexcept : m_file(other.m_file), m_name(other.m_name)
{
    other.m_file = nullptr;
}

FileHandle& FileHandle::operator=(const FileHandle& other)
{
    if (this != &other) {
        // The new reference is taken before the old one is dropped. For two handles sharing one
        // file the count goes from 2 to 3 and back to 2.
        if (other.m_file)
            other.m_file->AddRef();
        Close();
        m_file = other.m_file;
        m_name = other.m_name;
    }
    return *this;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept
{
    // Without this test, moving a handle onto itself would release its file and leave the handle
    // empty.
    if (this != &other) {
        Close();
        m_file = other.m_file;
        m_name = other.m_name;
        other.m_file = nullptr;
    }
    return *this;
}

void FileHandle::Close()
{
    if (m_file) {
        m_file->Release();
        // Clearing the pointer makes a second Close do nothing.
        m_file = nullptr;
    }
}

namespace {

// The attribute lets the compiler check the arguments against the format. GCC accepts it on a
// declaration and not on a definition, hence the separate line.
void LogRow(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogRow(const char* format, ...)
{
    char row[FILE_PRINTF_SIZE];
    va_list args;
    va_start(args, format);
    // A row longer than the buffer is cut, and still ends in a zero byte.
    std::vsnprintf(row, sizeof row, format, args);
    va_end(args);
    FileServer::Get()->WriteLogRow(row);
}

} // namespace

// A handle without a file reads 0 bytes. The other operations likewise answer with a failure value
// instead of touching a null file.
u32 FileHandle::Read(void* buffer, u32 count)
{
    if (!m_file)
        return 0;
    const u32 n = m_file->Read(buffer, count);
    // The row carries the bytes really read, not those asked for; 2048 bytes show as 2.00 Kb. No
    // time is measured, so the duration column is written as zero.
    if (FileServer::IsFileLogEnabled())
        LogRow("READ_BYTES     %9d (%9.2f Kb)    %10.6f    %s", int(n), n / 1024.0, 0.0, m_name.CStr());
    return n;
}

u32 FileHandle::Write(const void* buffer, u32 count)
{
    if (!m_file)
        return 0;
    const u32 n = m_file->Write(buffer, count);
    if (FileServer::IsFileLogEnabled())
        LogRow("WRITE_BYTES    %9d (%9.2f Kb)    %10.6f    %s", int(n), n / 1024.0, 0.0, m_name.CStr());
    return n;
}

u32 FileHandle::Tell()
{
    if (!m_file)
        return 0;
    const u32 position = m_file->Tell();
    if (FileServer::IsFileLogEnabled())
        LogRow("GET_POSITION                               %10.6f    %s", 0.0, m_name.CStr());
    return position;
}

u32 FileHandle::ReadElements(void* buffer, u32 count)
{
    if (!m_file)
        return 0;
    // With an element size of 1, the number of elements is also the number of bytes, which is what
    // the log row reports.
    const u32 n = m_file->ReadElements(buffer, 1, count);
    if (FileServer::IsFileLogEnabled())
        LogRow("F_READ         %9d (%9.2f Kb)    %10.6f    %s", int(n), n / 1024.0, 0.0, m_name.CStr());
    return n;
}

i32 FileHandle::Seek(i64 offset, i32 origin)
{
    // Position 0 would be a plausible answer, so a missing file is reported as -1.
    if (!m_file)
        return -1;
    const i32 result = m_file->Seek(offset, origin);
    if (FileServer::IsFileLogEnabled())
        LogRow("F_SEEK                                     %10.6f    %s", 0.0, m_name.CStr());
    return result;
}

bool FileHandle::WriteText(const char* text)
{
    if (!m_file)
        return false;
    // Null text on an open file is a success that writes nothing, whereas a handle without a file
    // fails whatever the text.
    if (!text)
        return true;
    const u32 length = StrLen(text);
    // Going through Write gives the text a log row. The terminating zero is not written, and a
    // partial write counts as failure.
    return Write(text, length) == length;
}

bool FileHandle::Printf(const char* format, ...)
{
    if (!m_file)
        return false;
    char text[FILE_PRINTF_SIZE];
    va_list args;
    va_start(args, format);
    // Text beyond the buffer is cut, and the result then speaks for the shortened text. A null
    // format is treated as an empty one.
    std::vsnprintf(text, sizeof text, format ? format : "", args);
    va_end(args);
    return WriteText(text);
}

// Stores 28 bytes: the translation x, y, z at 0 to 11 and the rotation quaternion x, y, z, w at 12
// to 27. ReadTransform depends on this order.
bool FileHandle::WriteTransform(const Matrix4& transform)
{
    if (!m_file)
        return false;
    const Vec3 t = transform.GetTranslation();
    const Quaternion q = transform.ToQuaternion();
    const float values[7] = {t.x, t.y, t.z, q.x, q.y, q.z, q.w};
    u8 bytes[28];
    for (u32 i = 0; i < 7; ++i) {
        u32 bits;
        // The bits of the float are copied into an integer, as a pointer cast would break the
        // aliasing rules, and then written low byte first so the data is the same on every
        // machine.
        std::memcpy(&bits, &values[i], 4);
        WriteU32LE(bytes + i * 4, bits);
    }
    return Write(bytes, sizeof bytes) == sizeof bytes;
}

Matrix4 FileHandle::ReadTransform()
{
    u8 bytes[28];
    // A short read yields the identity, which the caller cannot tell from a stored identity; the
    // bytes that were read stay consumed.
    if (Read(bytes, sizeof bytes) != sizeof bytes)
        return Matrix4::Identity();
    float values[7];
    for (u32 i = 0; i < 7; ++i) {
        const u32 bits = ReadU32LE(bytes + i * 4);
        std::memcpy(&values[i], &bits, 4);
    }
    // The quaternion gives the rotation matrix first and the translation is put into it
    // afterwards, as building the matrix would otherwise replace it.
    Matrix4 m = Quaternion(values[3], values[4], values[5], values[6]).ToMatrix();
    m.SetTranslation(Vec3(values[0], values[1], values[2]));
    return m;
}

// ---------------------------------------------------------------------------------------
// FileServer

namespace {

// Refuses an unsafe data name with an ERROR line.
bool CheckName(const char* operation, const char* name, FileAccess access)
{
    // The name must not be null; callers test that first. The length limit holds for every kind of
    // access and matches the one in Normalize, so after this check a Normalize of the same name
    // cannot fail.
    if (StrLen(name) > MAX_PATH_LEN) {
        ZEL_LOG_ERROR("%s: name longer than %u characters refused", operation, MAX_PATH_LEN);
        return false;
    }
    // Absolute names and ".." are refused for data access only; other access may name any place on
    // the disk.
    if (access == FILE_ACCESS_DATA && FileServer::IsUnsafeName(name)) {
        ZEL_LOG_ERROR("%s: refused the name '%s' (absolute or leaving the data folders)", operation, name);
        return false;
    }
    return true;
}

// The data-source list: one source per line (the lexer reads control characters and
// bytes from 0x80 on as blanks); leading and trailing blanks go; empty lines are skipped.
std::vector<std::string> SplitSourceLines(const char* text, u32 size, const char* listName)
{
    std::vector<std::string> lines;
    Lexan lexan;
    // A buffer the lexer will not open gives an empty list, which Initialize treats as no listed
    // sources.
    if (!lexan.OpenBuffer(text, size, listName, 0))
        return lines;
    std::string line;
    while (lexan.ReadLine(line)) {
        // A line of blanks finds no first character and is dropped. For "  data  " first is 2 and
        // the last non-blank is 5, so 5 - 2 + 1 = 4 characters are kept.
        const size_t first = line.find_first_not_of(' ');
        if (first != std::string::npos)
            lines.push_back(line.substr(first, line.find_last_not_of(' ') - first + 1));
    }
    return lines;
}

// Hands a read buffer (with its terminating zero byte already written) to the caller of
// ReadFile.
void HandOutBuffer(u8* buffer, u32 bufferSize, u64 time, void** data, u32* size, u64* lastWriteTime)
{
    *data = buffer;
    // Size and time are optional outputs, while data must be given, which ReadFile checks. The
    // size leaves out the zero byte.
    if (size)
        *size = bufferSize;
    if (lastWriteTime)
        *lastWriteTime = time;
}

} // namespace

FileServer* FileServer::Get()
{
    // Fetched before the static server is built, so the kernel comes first on the first call.
    Kernel::Get();
    static FileServer s_server;
    // A static's initialiser runs once even when threads race here, so the mark is set a single
    // time.
    static bool s_marked = [] {
        s_server.m_state->processServer = true;
        return true;
    }();
    (void)s_marked;
    return &s_server;
}

FileServer::FileServer()
{
    filemem::TagScope scope(filemem::TAG_FILE_SERVER);
    m_state = new FileServerState();
    ReadBuffers::CreateTempBuffers();
}

FileServer::~FileServer()
{
    // Read now because the state is gone by the time the flag is needed.
    const bool processServer = m_state->processServer;
    // Closes the log and the archives while the pools still exist; freeing the pools comes last.
    Shutdown();
    delete m_state;
    m_state = nullptr;
    if (processServer) {
        ReadBuffers::FreeTempBuffers();
        FilePools::FreeAll();
    }
}

// Rebuilds the whole name space from the list file. A source that cannot be added is logged and
// passed over, so one missing folder does not stop the start-up.
bool FileServer::Initialize(const char* listFile)
{
    std::lock_guard<std::recursive_mutex> guard(m_state->lock);
    filemem::TagScope scope(filemem::TAG_FILE_SERVER);
    // Allows a repeated call: everything from the previous run is dropped before the new list is
    // read, even if that list then turns out to be unreadable.
    m_state->Clear();
    m_state->scanNames = 0;
    FilePools::Seed();
    // The command outlives a restart of the server, so it is looked up first and registered once.
    if (!ConCmdSystem::FindCommand("file_logNumOpens"))
        ConCmdSystem::RegisterCommand("file_logNumOpens", &NoOpCommand);

    if (!listFile || !*listFile)
        return false;
    DiskFile* list = OpenDiskFile(listFile, FILE_OPEN_READ);
    if (!list)
        return false;
    std::vector<u8> text(list->GetSize());
    const u32 read = text.empty() ? 0 : list->Read(text.data(), u32(text.size()));
    // The list is fully in memory by now, so its file is closed before the scans begin.
    list->Release();
    if (read == 0)
        return false;

    bool found = false;
    for (const std::string& line : SplitSourceLines(reinterpret_cast<const char*>(text.data()), read, listFile)) {
        if (!m_state->AddSource(line)) {
            ZEL_LOG_ERROR("File pack or directory '%s' from datasource file is absent", line.c_str());
            continue;
        }
        // The working directory is added below in any case, so a list holding just "." does not
        // count as having found a source.
        if (line != ".")
            found = true;
    }

    // The working directory is always part of the name space, behind every listed source.
    const size_t mark = m_state->loose.size();
    if (!m_state->ScanRootFolder(".", false))
        m_state->loose.resize(mark);
    // Added even if its scan failed, so the last root is always the working directory after a
    // completed Initialize; RegisterDiskFile relies on that for relative paths.
    m_state->AddRoot(".", ".");

    // All sources must be in before this runs, since it also decides between equal names from
    // different roots.
    m_state->SortIndex();
    m_state->initialized = true;
    return found;
}

void FileServer::Shutdown()
{
    std::lock_guard<std::recursive_mutex> guard(m_state->lock);
    m_state->Clear();
}

bool FileServer::IsInitialized() const
{
    return m_state->initialized;
}

// Returns an empty handle on any failure. Reading a relative name goes through the index and the
// archives; the other cases go to the disk.
FileHandle FileServer::Open(const char* name, FileOpenMode mode, FileAccess access)
{
    // A unique_lock and not a lock_guard, because the lock is given up before the registration at
    // the end.
    std::unique_lock<std::recursive_mutex> lock(m_state->lock);
    // Called before the checks, so the listener also hears of names that are then refused, null
    // included. It runs with the state lock held.
    if (m_state->listener)
        m_state->listener->OnFileOpen(name, mode);
    if (!name || !*name || !CheckName("FileServer::Open", name, access))
        return FileHandle();

    // Data names are found in the index; an absolute name, or a data name opened for
    // writing, is a disk path (relative to the working directory, in the spelling the
    // disk already has for its folders) that joins the index once open.
    const bool absolute = IsAbsolutePath(name);
    FixedPath normalized;
    if (!absolute) {
        // The result can be ignored, as CheckName has already held the name to the length limit.
        Normalize(name, normalized);
        if (mode == FILE_OPEN_READ) {
            const i32 hit = m_state->FindLoose(normalized.CStr());
            if (hit >= 0) {
                // A loose hit settles the matter: if its file cannot be opened, the archives are
                // not tried.
                DiskFile* file = m_state->OpenLoose(m_state->loose[u32(hit)]);
                return file ? FileHandle(file, name) : FileHandle();
            }
            filemem::TagScope scope(filemem::TAG_TEMP);
            for (Package* package : m_state->packages) {
                if (package->FindEntry(normalized.CStr()) < 0)
                    continue;
                u32 size = 0;
                u64 time = 0;
                bool owns = false;
                // The first archive that lists the name decides. A failed extraction ends the
                // search instead of falling through to the next archive.
                void* data = package->ExtractFile(normalized.CStr(), &size, &time, &owns);
                if (!data)
                    return FileHandle();
                MemoryFile* file = MemoryFile::Create(data, size, time, owns);
                return file ? FileHandle(file, name) : FileHandle();
            }
            // The disk itself is not searched for a relative name, so a file created by other
            // means stays unknown until RegisterDiskFile or the next Initialize.
            return FileHandle();
        }
    }
    const std::string disk = filepath::ResolveCase(filepath::ToDisk(name));
    // A data name is written inside the working directory, never through a link out.
    const std::string workingReal = access == FILE_ACCESS_DATA ? filepath::RealPath(".") : std::string();
    // An empty path further down means that no confinement is wanted, so for data access a working
    // directory that does not resolve has to end the call here.
    if (access == FILE_ACCESS_DATA && workingReal.empty())
        return FileHandle();
    DiskFile* file = OpenDiskFile(disk.c_str(), mode, workingReal.empty() ? nullptr : workingReal.c_str());
    if (!file)
        return FileHandle();
    // Writing over a file that is already indexed needs no second entry.
    if (!absolute && m_state->FindLoose(normalized.CStr()) >= 0)
        return FileHandle(file, name);
    // RegisterDiskFile takes the lock itself, after its lookups on the disk; releasing it here
    // lets those run without blocking other threads.
    lock.unlock();
    if (!RegisterDiskFile(disk.c_str())) {
        file->Release();
        return FileHandle();
    }
    return FileHandle(file, name);
}

// Reads a whole file into a buffer from ReadBuffers that goes to the caller, with a zero byte
// behind the contents. A 10-byte file gets 11 bytes, buffer[10] is 0 and the reported size is 10.
bool FileServer::ReadFile(const char* name, void** data, u32* size, u64* lastWriteTime, FileAccess access)
{
    std::lock_guard<std::recursive_mutex> guard(m_state->lock);
    // The outputs are reset before any test, so a failed call leaves null and zeros rather than
    // old values.
    if (data)
        *data = nullptr;
    if (size)
        *size = 0;
    if (lastWriteTime)
        *lastWriteTime = 0;

    FixedPath normalized;
    const bool fits = Normalize(name, normalized);
    if (m_state->listener && name)
        m_state->listener->OnFileOpen(normalized.CStr(), FILE_OPEN_READ);
    if (!name || !*name || !data || !fits || !CheckName("FileServer::ReadFile", name, access))
        return false;

    filemem::TagScope scope(filemem::TAG_READ_FILE);
    IFile* file = nullptr;
    if (IsAbsolutePath(name)) {
        // No confinement is given here: absolute names get this far only when the access is not
        // data access, as CheckName refuses them otherwise.
        file = DiskFile::Create(filepath::ResolveCase(filepath::ToDisk(name)).c_str(), FILE_OPEN_READ);
    } else {
        const i32 hit = m_state->FindLoose(normalized.CStr());
        if (hit >= 0) {
            file = m_state->OpenLoose(m_state->loose[u32(hit)]);
        } else {
            for (Package* package : m_state->packages) {
                const i32 entry = package->FindEntry(normalized.CStr());
                if (entry < 0)
                    continue;
                const PakEntry& e = package->GetEntry(u32(entry));
                // With this size, adding 1 for the zero byte would wrap around to 0 in 32 bits and
                // the buffer would be far too small.
                if (e.size == 0xFFFFFFFFu)
                    return false;
                u8* buffer = static_cast<u8*>(ReadBuffers::Acquire(e.size + 1));
                if (!buffer)
                    return false;
                if (!package->ExtractFileInto(entry, buffer)) {
                    // The buffer is still ours until HandOutBuffer, so a failed extraction has to
                    // give it back.
                    ReadBuffers::Release(buffer);
                    return false;
                }
                buffer[e.size] = 0;
                HandOutBuffer(buffer, e.size, e.GetLastWriteTime(), data, size, lastWriteTime);
                return true;
            }
            return false;
        }
    }
    if (!file)
        return false;
    if (file->HasError() || file->GetSize() == 0xFFFFFFFFu) {
        file->Release();
        return false;
    }
    const u32 fileSize = file->GetSize();
    u8* buffer = static_cast<u8*>(ReadBuffers::Acquire(fileSize + 1));
    // Anything short of the full size counts as failure, so the caller gets the complete file or
    // nothing.
    if (!buffer || file->Read(buffer, fileSize) != fileSize) {
        ReadBuffers::Release(buffer);
        file->Release();
        return false;
    }
    buffer[fileSize] = 0;
    // The write time is asked from the file, so this comes before its Release.
    HandOutBuffer(buffer, fileSize, file->GetLastWriteTime(), data, size, lastWriteTime);
    file->Release();
    return true;
}

bool FileServer::FileExists(const char* name, FileAccess access)
{
    if (!name || !*name)
        return false;
    std::lock_guard<std::recursive_mutex> guard(m_state->lock);
    if (!CheckName("FileServer::FileExists", name, access))
        return false;
    // An absolute name is answered by the disk, and a folder or other entry counts as existing
    // too.
    if (IsAbsolutePath(name))
        return filepath::Stat(filepath::ResolveCase(filepath::ToDisk(name))) != filepath::Kind::Missing;
    FixedPath normalized;
    Normalize(name, normalized);
    // A relative name is answered from memory: a file deleted by another program still counts
    // until the index is updated.
    if (m_state->FindLoose(normalized.CStr()) >= 0)
        return true;
    for (Package* package : m_state->packages) {
        if (package->FindEntry(normalized.CStr()) >= 0)
            return true;
    }
    return false;
}

// Adds an existing disk file to the sorted index. True also covers a file outside every root and a
// name already indexed; false means a missing path, an overlong name or no memory.
bool FileServer::RegisterDiskFile(const char* path)
{
    FixedPath normalized;
    if (!path || !*path || !Normalize(path, normalized))
        return false;
    const std::string disk = filepath::ResolveCase(filepath::ToDisk(path));
    if (filepath::Stat(disk) == filepath::Kind::Missing)
        return false;

    std::lock_guard<std::recursive_mutex> guard(m_state->lock);
    filemem::TagScope scope(filemem::TAG_FILE_SERVER);
    u32 root;
    std::string diskName;
    if (IsAbsolutePath(path)) {
        const std::string full = filepath::FullPath(disk.c_str());
        // One past the last root stands for "none found" and is tested after the loop.
        root = u32(m_state->roots.size());
        for (u32 i = 0; i < m_state->roots.size(); ++i) {
            const std::string& prefix = m_state->roots[i].fullPath;
            // The character after the prefix must be a separator with something behind it. With
            // the prefix "/game/data", "/game/database/x" has 'b' at index 10 and is passed over,
            // while "/game/data/a.txt" leaves "a.txt".
            if (prefix.empty() || full.size() <= prefix.size() + 1 || full[prefix.size()] != '/')
                continue;
            if (filepath::EqualNoCase(full.substr(0, prefix.size()).c_str(), prefix.c_str())) {
                root = i;
                diskName = full.substr(prefix.size() + 1);
                // The first match wins. The working directory is the last root, so a file inside a
                // listed folder is indexed relative to that folder.
                break;
            }
        }
        if (root == m_state->roots.size())
            return true; // outside every root: not indexed
        // Until here normalized held the absolute path; the index needs the part below the root.
        if (!Normalize(diskName.c_str(), normalized))
            return false;
    } else {
        // The last root is the working directory, to which relative paths refer. With no roots
        // yet, 0 makes LooseDiskPath use the name as it stands.
        root = m_state->roots.empty() ? 0 : u32(m_state->roots.size() - 1);
        diskName = disk;
    }
    if (m_state->FindLoose(normalized.CStr()) >= 0)
        return true;
    const char* name = m_state->pool.Add(normalized.CStr(), normalized.Length());
    const char* spelled = m_state->pool.Add(diskName);
    if (!name || !spelled)
        return false;
    m_state->currentRoot = root;
    const LooseEntry entry{name, spelled, root};
    // Inserting at the sorted position keeps the binary search valid without another sort.
    auto at = std::lower_bound(m_state->loose.begin(), m_state->loose.end(), entry,
                               [](const LooseEntry& a, const LooseEntry& b) { return std::strcmp(a.name, b.name) < 0; });
    m_state->loose.insert(at, entry);
    return true;
}

// Touches the index alone and leaves the disk as it is. remove_if keeps the order of the rest, so
// the index stays sorted; the strings stay in the pool until Clear.
void FileServer::RemoveFromIndex(const char* path)
{
    FixedPath normalized;
    if (!path || !Normalize(path, normalized))
        return;
    std::lock_guard<std::recursive_mutex> guard(m_state->lock);
    auto& loose = m_state->loose;
    loose.erase(std::remove_if(loose.begin(), loose.end(),
                               [&](const LooseEntry& e) { return std::strcmp(e.name, normalized.CStr()) == 0; }),
                loose.end());
}

bool FileServer::DeleteFile(const char* path, FileAccess access)
{
    if (!path || !*path || !CheckName("FileServer::DeleteFile", path, access))
        return false;
    // The path is taken from the working directory and not looked up in the index, so a name known
    // only from an archive does not lead to a deletion.
    const std::string disk = filepath::ResolveCase(filepath::ToDisk(path));
    if (filepath::Stat(disk) != filepath::Kind::File)
        return false;
    // The folder part is what gets checked, because unlink removes the last component itself, even
    // when that is a link.
    if (access == FILE_ACCESS_DATA && !filepath::ParentInside(disk, filepath::RealPath("."))) {
        ZEL_LOG_ERROR("FileServer::DeleteFile: '%s' leads outside the working directory, refused", path);
        return false;
    }
    // A read-only file is made writable first; a link is removed as it is, and what it
    // points to keeps its mode.
    struct stat st;
    if (::lstat(disk.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        ::chmod(disk.c_str(), st.st_mode | S_IWUSR);
    if (::unlink(disk.c_str()) != 0)
        return false;
    // Done after unlink has succeeded, so a failed deletion leaves the file reachable by name.
    RemoveFromIndex(path);
    return true;
}

bool FileServer::CreateDirectories(const char* path)
{
    if (!path || !*path)
        return false;
    // P0 = path, P(k+1) = the directory part of Pk; create P(n-1) ... P0, where Pn is the
    // last non-empty parent (the first component, or the file-system root).
    std::vector<std::string> chain;
    std::string current = filepath::ToDisk(path);
    while (!current.empty()) {
        chain.push_back(current);
        // The root has no shorter parent to move on to, so it ends the walk itself.
        if (current == "/")
            break;
        current = filepath::Directory(current);
    }
    if (chain.size() < 2)
        return true;
    // The test also decrements, so the body starts one below the last element. "/x/y" gives the
    // chain "/x/y", "/x", "/": i starts at 2, the body runs for 1 and 0, and "/x" is made before
    // "/x/y".
    for (size_t i = chain.size() - 1; i-- > 0;) {
        if (::mkdir(chain[i].c_str(), 0777) != 0) {
            // An existing folder is fine, but a file of that name is a failure. errno is tested
            // first because the Stat call may change it.
            if (errno == EEXIST && filepath::Stat(chain[i]) == filepath::Kind::Directory)
                continue;
            return false;
        }
    }
    return true;
}

// Starts the server's single enumeration and ends any earlier one. The returned text is
// overwritten by the next hit, so a caller that keeps it must copy it.
const char* FileServer::FindFirst(const char* mask, FileAccess access)
{
    std::lock_guard<std::recursive_mutex> guard(m_state->lock);
    m_state->CloseFind();
    m_state->findMask.Clear();
    m_state->findPhase = -1;
    m_state->findPosition = 0;
    if (!mask || !*mask || !CheckName("FileServer::FindFirst", mask, access))
        return nullptr;
    if (IsAbsolutePath(mask)) {
        const std::string disk = filepath::ToDisk(mask);
        const size_t at = disk.find_last_of('/');
        m_state->findDiskDir = filepath::ResolveCase(at == 0 ? std::string("/") : disk.substr(0, at));
        m_state->findDiskMask = LowerAscii(disk.c_str() + at + 1);
        m_state->findDir = ::opendir(m_state->findDiskDir.c_str());
        if (!m_state->findDir)
            return nullptr;
        m_state->findOnDisk = true;
        m_state->findMask.Assign(mask);
        return FindNext();
    }
    Normalize(mask, m_state->findMask);
    return FindNext();
}

// Continues where the last hit left off: in the open disk directory for an absolute mask,
// otherwise through the loose index and then each archive in turn. A name both loose and packed is
// reported for each place.
const char* FileServer::FindNext()
{
    std::lock_guard<std::recursive_mutex> guard(m_state->lock);
    FileServerState& s = *m_state;
    if (s.findOnDisk) {
        while (dirent* e = ::readdir(s.findDir)) {
            const std::string full = s.findDiskDir + "/" + e->d_name;
            if (filepath::Stat(full) == filepath::Kind::Directory)
                continue;
            if (!MaskMatches(s.findDiskMask, e->d_name))
                continue;
            // A disk search returns the bare entry name, in the directory's own order, whereas a
            // search of the index returns whole relative names.
            s.findResult.Assign(e->d_name);
            return s.findResult.CStr();
        }
        s.CloseFind();
        return nullptr;
    }
    if (s.findMask.IsEmpty())
        return nullptr;
    const char* mask = s.findMask.CStr();
    if (s.findPhase == -1) {
        while (s.findPosition < s.loose.size()) {
            // The position moves on before the test, so after a hit the next call starts with the
            // following entry.
            const LooseEntry& e = s.loose[s.findPosition++];
            if (WildcardMatch(mask, e.name)) {
                s.findResult.Assign(e.name);
                return s.findResult.CStr();
            }
        }
        s.findPhase = 0;
        s.findPosition = 0;
    }
    while (s.findPhase >= 0 && u32(s.findPhase) < s.packages.size()) {
        const Package* package = s.packages[u32(s.findPhase)];
        const u32 index = package->FindMatching(s.findPosition, mask);
        // An index equal to the entry count means that this archive has no further match. After a
        // hit at 4 the next search starts at 5.
        if (index < package->GetEntryCount()) {
            s.findPosition = index + 1;
            s.findResult.Assign(package->GetEntryName(index));
            return s.findResult.CStr();
        }
        ++s.findPhase;
        s.findPosition = 0;
    }
    return nullptr;
}

// Finds the path a name stands for. True does not prove that the file exists: an unknown name gets
// the path it would have under the first root.
bool FileServer::GetFullPath(const char* name, FixedPath& out)
{
    out.Clear();
    if (!name || !*name)
        return false;
    std::lock_guard<std::recursive_mutex> guard(m_state->lock);
    if (IsAbsolutePath(name)) {
        out.Assign(name);
        return true;
    }
    FixedPath normalized;
    if (!Normalize(name, normalized))
        return false;
    // This is the answer for a file inside an archive, which has no disk path of its own.
    out = normalized;
    const i32 hit = m_state->FindLoose(normalized.CStr());
    if (hit >= 0) {
        const std::string disk = m_state->LooseDiskPath(m_state->loose[u32(hit)]);
        // An entry whose file has vanished falls through to the path under the first root.
        if (filepath::Stat(disk) != filepath::Kind::Missing) {
            out.Assign(filepath::FullPath(disk.c_str()).c_str());
            return true;
        }
    } else {
        for (Package* package : m_state->packages) {
            if (package->FindEntry(normalized.CStr()) >= 0)
                return true;
        }
    }
    if (m_state->roots.empty())
        return false;
    const std::string disk = m_state->roots[0].diskPrefix + filepath::ToDisk(normalized.CStr());
    out.Assign(filepath::FullPath(disk.c_str()).c_str());
    return true;
}

// Looks up a bare file name in the index and accepts it only if the file lies directly in the
// given folder.
bool FileServer::FindFileInFolder(const char* name, const char* folder, FixedPath& out)
{
    out.Clear();
    if (!name || !*name || IsUnsafeName(name) || std::strpbrk(name, "/\\") || !folder || !*folder)
        return false;
    const std::string folderReal = filepath::RealPath(filepath::ToDisk(folder));
    if (folderReal.empty())
        return false;
    std::lock_guard<std::recursive_mutex> guard(m_state->lock);
    FixedPath normalized;
    if (!Normalize(name, normalized))
        return false;
    const i32 hit = m_state->FindLoose(normalized.CStr());
    if (hit < 0)
        return false;
    const std::string disk = m_state->LooseDiskPath(m_state->loose[u32(hit)]);
    // The last component must not be a link, whatever it points to.
    if (filepath::IsLink(disk) || filepath::Stat(disk) != filepath::Kind::File)
        return false;
    const std::string real = filepath::RealPath(disk);
    // Both sides are canonical, so a plain comparison is enough. It asks for the same folder: a
    // file in a subfolder does not match.
    if (real.empty() || filepath::Directory(real) != folderReal)
        return false;
    out.Assign(real.c_str());
    return true;
}

bool FileServer::HasChanged(i32)
{
    return false;
}

void FileServer::StopWatching(i32) {}

void FileServer::SetOpenListener(IFileOpenListener* listener)
{
    std::lock_guard<std::recursive_mutex> guard(m_state->lock);
    // Stored without taking ownership, and Clear leaves it set, so the listener must outlive its
    // use here or be replaced by null.
    m_state->listener = listener;
}

IFileOpenListener* FileServer::GetOpenListener() const
{
    return m_state->listener;
}

void FileServer::SetFileLogEnabled(bool enabled)
{
    g_fileLogEnabled.store(enabled, std::memory_order_relaxed);
}

bool FileServer::IsFileLogEnabled()
{
    return g_fileLogEnabled.load(std::memory_order_relaxed);
}

// Does not look at the enabled flag, which the handles test before they format a row. A log that
// cannot be opened drops the row without a message.
void FileServer::WriteLogRow(const char* row)
{
    if (!row)
        return;
    std::lock_guard<std::recursive_mutex> guard(m_state->lock);
    m_state->WriteLogRowLocked(row);
}

bool FileServer::IsAbsolutePath(const char* name)
{
    return filepath::IsAbsolute(name);
}

bool FileServer::IsUnsafeName(const char* name)
{
    // Only a whole component equal to ".." counts, so a name like "a..b" passes.
    return filepath::IsAbsolute(name) || filepath::HasParentComponent(name);
}

void FileServer::SetScanNameLimit(u32 limit)
{
    std::lock_guard<std::recursive_mutex> guard(m_state->lock);
    // Takes effect in the next scan; Initialize sets the running count back to 0 but keeps this
    // limit.
    m_state->scanNameLimit = limit;
}

u32 FileServer::GetLooseFileCount() const
{
    std::lock_guard<std::recursive_mutex> guard(m_state->lock);
    return u32(m_state->loose.size());
}

u32 FileServer::GetRootCount() const
{
    std::lock_guard<std::recursive_mutex> guard(m_state->lock);
    // Includes the working directory that Initialize appends, so a list with one folder gives 2.
    return u32(m_state->roots.size());
}

u32 FileServer::GetPackageCount() const
{
    std::lock_guard<std::recursive_mutex> guard(m_state->lock);
    return u32(m_state->packages.size());
}

// ---------------------------------------------------------------------------------------
// EnumerateDirectory

namespace {

// The folders (device, inode) on the way down: a link back to one of them is not walked.
using VisitedFolders = std::set<std::pair<u64, u64>>;

// Visits one folder in sorted order and calls itself for its subfolders. The mask applies to
// folder names too, so with "*.txt" a folder called "sub" is neither reported nor entered.
void Enumerate(IDirectoryVisitor* visitor, const std::string& directory, const std::string& lowerMask, u32 depth,
               VisitedFolders& visited)
{
    // Only the calls to the system get the converted path; the visitor receives paths with the
    // directory as the caller spelled it.
    DIR* dir = ::opendir(filepath::ToDisk(directory.c_str()).c_str());
    if (!dir)
        return;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        if (MaskMatches(lowerMask, e->d_name))
            names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string full = directory + "/" + name;
        struct stat st;
        // stat follows links, so a link to a folder is treated as a folder and a dangling link is
        // left out.
        if (::stat(filepath::ToDisk(full.c_str()).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            const std::pair<u64, u64> id{u64(st.st_dev), u64(st.st_ino)};
            // The visitor is asked first, so a folder that is too deep or already on the chain is
            // still reported, just not entered. Its answer decides whether the rest is tested at
            // all.
            if (visitor->OnDirectory(full.c_str()) && depth < MAX_SCAN_DEPTH && visited.insert(id).second) {
                Enumerate(visitor, full, lowerMask, depth + 1, visited);
                visited.erase(id);
            }
        } else {
            // Everything that is not a folder arrives here, devices and sockets included.
            visitor->OnFile(full.c_str(), u64(st.st_size));
        }
    }
}

} // namespace

void EnumerateDirectory(IDirectoryVisitor* visitor, const char* directory, const char* mask)
{
    if (!visitor || !directory)
        return;
    std::string dir = directory;
    // Trailing separators go, so that joining with "/" gives "data/x" and not "data//x"; a lone
    // "/" stays.
    while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\'))
        dir.pop_back();
    VisitedFolders visited;
    struct stat st;
    // The starting folder joins the chain, so a link inside it that leads back here is not walked.
    if (::stat(filepath::ToDisk(dir.c_str()).c_str(), &st) == 0)
        visited.insert({u64(st.st_dev), u64(st.st_ino)});
    // A null or empty mask stands for all names.
    Enumerate(visitor, dir, LowerAscii(mask && *mask ? mask : "*"), 0, visited);
}

} // namespace zel
