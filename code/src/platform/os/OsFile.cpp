#include "platform/os/OsFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zel::os {

bool OsFile::OpenWrite(const char* path)
{
    Close();
    if (!path || !*path)
        return false;
    // A new file each time: whatever sits at the name (a link, a pipe, another name of
    // some other file) is removed, never written through.
    if (::unlink(path) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM)
        return false;
    int fd;
    do {
        fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    m_fd = fd;
    return true;
}

bool OsFile::Write(const void* data, size_t size)
{
    if (m_fd < 0)
        return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(m_fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false; // the system accepts nothing more; do not spin
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void OsFile::Close()
{
    if (m_fd >= 0) {
        ::close(m_fd); // not retried on EINTR: the descriptor is released either way
        m_fd = -1;
    }
}

} // namespace zel::os
