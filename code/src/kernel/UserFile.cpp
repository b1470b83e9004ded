/*
 * Removes, replaces and reads single files, logging errors under the caller's name. WriteReplacing
 * fills a temporary file next to the target and renames it over the target, so a failed write
 * leaves the old contents in place. ReadWhole accepts regular files up to a size limit and tells
 * by its result why nothing was read. Names pass through DiskPath before they reach the system.
 */
#include "kernel/UserFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FilePath.h"
#include "kernel/FileStream.h"
#include "kernel/Log.h"

namespace zel::userfile {

namespace {

std::string DiskPath(const char* path)
{
    return filepath::ResolveCase(filepath::ToDisk(path));
}

} // namespace

// True means that nothing is left at the name, also when nothing was there before. lstat and
// unlink act on a symbolic link itself, so its target stays.
bool Remove(const char* caller, const char* path)
{
    if (!path || !*path)
        return false;
    const std::string disk = DiskPath(path);
    struct stat st;
    if (::lstat(disk.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR; // nothing there (its folder is no folder)
    if (S_ISDIR(st.st_mode)) {
        ZEL_LOG_ERROR("%s: '%s' is a folder, not removed", caller, path);
        return false;
    }
    // ENOENT here means that the file went away after the lstat, which is the wanted outcome.
    if (::unlink(disk.c_str()) != 0 && errno != ENOENT) {
        ZEL_LOG_ERROR("%s: cannot remove '%s'", caller, path);
        return false;
    }
    return true;
}

bool WriteReplacing(const char* caller, const char* path, const std::function<bool(FileHandle&)>& write,
                    unsigned flags)
{
    if (!caller)
        caller = "userfile::WriteReplacing";
    if (!path || !*path) {
        ZEL_LOG_ERROR("%s: no file name to write", caller);
        return false;
    }
    const std::string disk = DiskPath(path);
    // Being in the target's folder keeps the rename within one file system, where it replaces the
    // target in a single step.
    const std::string temporary = disk + TEMPORARY_SUFFIX;
    // A stale temporary file, or a link or pipe planted at its name, goes first.
    if (!Remove(caller, temporary.c_str()))
        return false;
    bool ok = false;
    {
        DiskFile* file = DiskFile::Create(temporary.c_str(), FILE_OPEN_CREATE_NEW);
        if (!file)
            return false;
        FileHandle out(file, temporary.c_str());
        if (file->HasError()) {
            ZEL_LOG_ERROR("%s: cannot create '%s'", caller, temporary.c_str());
            return false;
        }
        // Made private before anything is written; the name is the new file's own (O_EXCL).
        if ((flags & PRIVATE_FILE) && ::chmod(temporary.c_str(), 0600) != 0) {
            ZEL_LOG_ERROR("%s: cannot make '%s' private", caller, temporary.c_str());
            out.Close();
            ::unlink(temporary.c_str());
            return false;
        }
        // The rename needs all three: a callback that returned true, a handle without error and a
        // flush that worked.
        ok = write(out) && !out.HasError() && file->Flush();
    }
    if (ok && std::rename(temporary.c_str(), disk.c_str()) != 0) {
        ZEL_LOG_ERROR("%s: cannot replace '%s'", caller, path);
        ok = false;
    }
    // Also reached after a failed rename, so the temporary file does not stay behind.
    if (!ok) {
        ::unlink(temporary.c_str());
        ZEL_LOG_ERROR("%s: writing '%s' failed; the previous file stays", caller, path);
    }
    return ok;
}

bool WriteReplacing(const char* caller, const char* path, const void* data, size_t size, unsigned flags)
{
    return WriteReplacing(caller, path, [&](FileHandle& out) {
        const u8* bytes = static_cast<const u8*>(data);
        size_t done = 0;
        while (done < size) {
            // Keeps each count within a u32: 5 GiB go out as five writes of 1 GiB. A size of 0
            // skips the loop and leaves an empty file.
            const u32 chunk = u32(std::min<size_t>(size - done, 1u << 30));
            if (out.Write(bytes + done, chunk) != chunk)
                return false;
            done += chunk;
        }
        return true;
    }, flags);
}

// out is emptied first and holds data only when the result is Ok. A null or empty path counts as
// Missing.
ReadResult ReadWhole(const char* caller, const char* path, std::string& out, size_t maxBytes)
{
    out.clear();
    if (!path || !*path)
        return ReadResult::Missing;
    const std::string disk = DiskPath(path);
    int fd;
    do {
        // O_NONBLOCK keeps the open from waiting on a pipe that has no writer. The type is then
        // checked on the open descriptor, so the file tested is the one that is read, even if the
        // name changes hands.
        fd = ::open(disk.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return ReadResult::Missing;
        ZEL_LOG_ERROR("%s: cannot open '%s'", caller, path);
        return errno == ENXIO ? ReadResult::Refused : ReadResult::Failed;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ZEL_LOG_ERROR("%s: '%s' is not a regular file, refused", caller, path);
        ::close(fd);
        return ReadResult::Refused;
    }
    if (u64(st.st_size) > maxBytes) {
        ZEL_LOG_ERROR("%s: '%s' holds %llu bytes, more than %zu", caller, path,
                      static_cast<unsigned long long>(st.st_size), maxBytes);
        ::close(fd);
        return ReadResult::TooLarge;
    }
    // The size seen by fstat bounds the read, so a file that grows meanwhile cannot push out past
    // maxBytes.
    out.resize(size_t(st.st_size));
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::read(fd, &out[done], out.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    ::close(fd);
    // A file that shrank meanwhile reads as what it holds now.
    out.resize(done);
    return ReadResult::Ok;
}

// lstat does not follow links, so a symbolic link to a regular file gives false.
bool IsRegularFile(const char* path)
{
    struct stat st;
    return path && *path && ::lstat(DiskPath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace zel::userfile
