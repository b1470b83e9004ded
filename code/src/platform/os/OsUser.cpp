/*
 * Answers questions about the user from the environment first or the password database, and does
 * the folder and lock-file work on plain system calls. The folder getters only build paths and
 * create nothing; CreateFolders makes them, and IsWritableFolder runs it before its probe.
 * FileLock ties an flock to one descriptor: m_fd is set only once the lock is won, so a
 * non-negative value means the lock is held.
 */
#include "platform/os/OsUser.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace zel::os {

std::string GetExecutablePath()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0)
        return std::string();
    // readlink writes no terminator, which is why one byte of the buffer was held back.
    buf[n] = 0;
    return buf;
}

std::string GetHomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/tmp";
}

std::string GetDocumentsFolder()
{
    if (const char* docs = std::getenv("XDG_DOCUMENTS_DIR"); docs && *docs == '/')
        return docs;
    return GetHomeFolder() + "/Documents";
}

std::string GetLocalDataFolder()
{
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        return data;
    return GetHomeFolder() + "/.local/share";
}

std::string GetRuntimeFolder()
{
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run == '/')
        return run;
    return std::string();
}

std::string GetUserName()
{
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_name)
        return pw->pw_name;
    if (const char* user = std::getenv("USER"); user && *user)
        return user;
    return "user";
}

bool CreateFolders(const std::string& path)
{
    if (path.empty())
        return false;
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 skips a leading slash: "/a/b" gives "/a", then the whole path
        // once find returns npos.
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (!partial.empty() && mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    // EEXIST is also what mkdir reports for a plain file of that name, so the last word is whether
    // the path is a folder.
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsWritableFolder(const std::string& path)
{
    if (!CreateFolders(path))
        return false;
    // access() answers for the real user and ignores read-only mounts' subtleties less
    // well than trying: a probe file is made and removed.
    const std::string probe = path + "/.write-probe";
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    close(fd);
    unlink(probe.c_str());
    return true;
}

std::string MakePrivateTempFolder(const std::string& prefix)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (tmp && *tmp == '/') ? tmp : "/tmp";
    pattern += "/" + prefix + "-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable, terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    // mkdtemp makes the folder with mode 0700 under a name nobody could have prepared.
    if (!mkdtemp(name.data()))
        return std::string();
    return name.data();
}

bool FileExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

FileLock::~FileLock()
{
    Release();
}

bool FileLock::Acquire(const std::string& path)
{
    Release();
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // LOCK_NB makes a held lock an immediate failure instead of a wait.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

bool FileLock::WriteNote(const std::string& text)
{
    // Emptied first, so a shorter note leaves no tail of the previous one.
    if (m_fd < 0 || ftruncate(m_fd, 0) != 0)
        return false;
    return pwrite(m_fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

std::string FileLock::ReadNote(const std::string& path)
{
    // The lock is advisory: reading needs no lock and does not disturb the holder.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::string();
    char buffer[256];
    const ssize_t n = pread(fd, buffer, sizeof(buffer) - 1, 0);
    close(fd);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

void FileLock::Release()
{
    if (m_fd >= 0) {
        flock(m_fd, LOCK_UN);
        close(m_fd);
        m_fd = -1;
    }
}

} // namespace zel::os
