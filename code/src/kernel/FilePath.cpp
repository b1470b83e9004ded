/*
 * Converts and inspects disk paths and decides whether a path lies inside a root folder. FullPath
 * and ResolveCase first pass their input through ToDisk, so they deal with one kind of separator.
 * ParentInside combines Directory, Stat, RealPath and IsInside to judge a file that need not exist
 * yet. Nothing is kept between calls, so an answer from the file system holds only for the moment
 * it was asked.
 */
#include "FilePath.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zel::filepath {

namespace {

// Folds ASCII letters only, whatever the locale; other bytes must match exactly.
char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
}

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

} // namespace

std::string ToDisk(const char* name)
{
    std::string out = name ? name : "";
    for (char& c : out) {
        if (c == '\\')
            c = '/';
    }
    return out;
}

std::string Directory(const std::string& path)
{
    const size_t at = path.find_last_of("/\\");
    if (at == std::string::npos)
        return std::string();
    // The root keeps its slash: "/x" gives "/", while "/" itself has no parent and gives an empty
    // string.
    if (at == 0)
        return path.size() > 1 ? std::string(1, '/') : std::string();
    return path.substr(0, at);
}

bool IsAbsolute(const char* name)
{
    if (!name || !*name)
        return false;
    if (IsSeparator(name[0]))
        return true;
    const char c = Lower(name[0]);
    // Evaluated left to right, so a short string is not read past its zero. "C:/x" passes, "C:x"
    // does not.
    return c >= 'a' && c <= 'z' && name[1] == ':' && IsSeparator(name[2]);
}

// Tests whole components, the last one included: "a/.." and "a\..\b" match, "a..b" does not.
bool HasParentComponent(const char* name)
{
    if (!name)
        return false;
    const char* start = name;
    for (const char* p = name;; ++p) {
        if (*p == 0 || IsSeparator(*p)) {
            // Trailing blanks are dropped by the name normaliser, so ".. " counts too.
            const char* end = p;
            while (end > start && end[-1] == ' ')
                --end;
            if (end - start == 2 && start[0] == '.' && start[1] == '.')
                return true;
            if (*p == 0)
                return false;
            start = p + 1;
        }
    }
}

// Works on the text alone, without following links: "/a/./b//../c" becomes "/a/c". A ".." at the
// root is ignored.
std::string FullPath(const char* name)
{
    std::string path = ToDisk(name);
    if (path.empty() || path[0] != '/') {
        char cwd[4096];
        std::string base = ::getcwd(cwd, sizeof cwd) ? cwd : ".";
        path = base + "/" + path;
    }
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos)
            j = path.size();
        std::string part = path.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (const std::string& part : parts)
        out += "/" + part;
    return out.empty() ? std::string("/") : out;
}

bool EqualNoCase(const char* a, const char* b)
{
    while (*a && *b) {
        if (Lower(*a) != Lower(*b))
            return false;
        ++a;
        ++b;
    }
    return *a == *b;
}

// Corrects one component at a time, with out holding the prefix found so far. An exact name wins;
// otherwise the first entry equal without case is taken. After a component with no match, the rest
// is appended as given: if only /data/Maps exists, "/data/maps/New/x" becomes "/data/Maps/New/x".
std::string ResolveCase(const std::string& input)
{
    const std::string path = ToDisk(input.c_str());
    std::string out;
    size_t i = 0;
    if (!path.empty() && path[0] == '/') {
        out.assign(1, '/'); // GCC 12 takes a literal's assignment here for an overlapping copy
        i = 1;
    }
    bool resolving = true;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos)
            j = path.size();
        std::string part = path.substr(i, j - i);
        const bool last = j >= path.size();
        if (!part.empty() && resolving && part != "." && part != "..") {
            const std::string candidate = out + part;
            struct stat st;
            // lstat lets a link with a missing target count as present.
            if (::lstat(candidate.c_str(), &st) != 0) {
                resolving = false;
                const std::string dirPath = out.empty() ? std::string(".") : out;
                if (DIR* dir = ::opendir(dirPath.c_str())) {
                    while (dirent* e = ::readdir(dir)) {
                        if (EqualNoCase(e->d_name, part.c_str())) {
                            part = e->d_name;
                            resolving = true;
                            break;
                        }
                    }
                    ::closedir(dir);
                }
            }
        }
        out += part;
        if (!last)
            out += '/';
        i = j + 1;
    }
    return out;
}

// Follows links, so one with a missing target is Missing. The size is left untouched in that case.
Kind Stat(const std::string& path, unsigned long long* size)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return Kind::Missing;
    if (size)
        *size = static_cast<unsigned long long>(st.st_size);
    if (S_ISDIR(st.st_mode))
        return Kind::Directory;
    if (S_ISREG(st.st_mode))
        return Kind::File;
    return Kind::Other;
}

bool IsLink(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string RealPath(const std::string& path)
{
    // Fails unless the whole path exists. Given a null buffer, realpath allocates the result,
    // hence the free below.
    char* real = ::realpath(path.empty() ? "." : path.c_str(), nullptr);
    if (!real)
        return std::string();
    std::string out = real;
    std::free(real);
    return out;
}

// Compares text only, so both arguments must already be resolved by RealPath. The character after
// the root must be a slash: "/data" holds "/data/x" but not "/database".
bool IsInside(const std::string& real, const std::string& rootReal)
{
    if (real.empty() || rootReal.empty())
        return false;
    // This root already ends in the slash that the test below looks for after it.
    if (rootReal == "/")
        return real[0] == '/';
    return real.compare(0, rootReal.size(), rootReal) == 0 &&
           (real.size() == rootReal.size() || real[rootReal.size()] == '/');
}

std::string OpenedPath(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return std::string();
    return std::string(target, size_t(n));
}

// Climbs to the nearest existing folder and resolves that, links included: for "/root/new/sub/f"
// with only /root present, /root is tested. Each step shortens the path until "." or "/" ends the
// climb.
bool ParentInside(const std::string& path, const std::string& rootReal)
{
    std::string dir = Directory(path);
    if (dir.empty())
        dir.assign(1, '.');
    while (Stat(dir) == Kind::Missing) {
        if (dir == "." || dir == "/")
            return false;
        dir = Directory(dir);
        if (dir.empty())
            dir.assign(1, '.');
    }
    return IsInside(RealPath(dir), rootReal);
}

} // namespace zel::filepath
