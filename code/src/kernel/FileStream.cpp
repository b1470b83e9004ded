/*
 * Serves file contents through two kinds of reference-counted streams, one over a POSIX descriptor
 * and one over a block of memory, both built by placement new in slots from fixed-size pools. A
 * static Create takes a slot and fills it in; the last Release calls Recycle, which runs the
 * destructor and gives the slot back. Failures are reported through return values plus a sticky
 * m_error, which only some calls reset. Sizes and positions are 32-bit, so larger values from the
 * system are clamped. The pools are guarded by a mutex, while the streams take no lock around
 * their position or error state.
 */
#include "kernel/FileStream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "FileMemory.h"
#include "FilePath.h"
#include "kernel/FileServer.h"
#include "kernel/Log.h"

namespace zel {

// ---------------------------------------------------------------------------------------
// Pools: blocks of 4096 bytes, each starting with {next block; next free byte}, handing
// out objects one after another; released objects go on a free list linked through
// their first word.

namespace {

constexpr u32 POOL_BLOCK_SIZE = 4096;

// m_live counts slots taken and not yet given back, and it is what lets FreeAll decide whether the
// blocks may go. An object must fit in one block behind its header, because Take does not check
// the size again after adding a block.
class ObjectPool {
public:
    // Rounds the size up to the strictest standard alignment, so that slots laid end to end stay
    // aligned: with an alignment of 16, an object of 40 bytes takes 48. Rounding also guarantees
    // room for the free list's link in the first word.
    explicit ObjectPool(size_t objectSize)
        : m_objectSize((objectSize + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1))
    {
    }

    void* Take()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Reuse comes first, so a new block is needed only when no released slot is waiting. The
        // next link must be read before the slot is handed out, since the new object will
        // overwrite it.
        if (m_free) {
            void* p = m_free;
            m_free = *static_cast<void**>(p);
            ++m_live;
            return p;
        }
        // Only the newest block is carved up. With slots of 48 bytes and nextFree at 4064, 4064 +
        // 48 exceeds 4096, so the last 32 bytes stay unused and a new block goes to the front.
        if (!m_blocks || m_blocks->nextFree + m_objectSize > POOL_BLOCK_SIZE) {
            if (!AddBlock())
                return nullptr;
        }
        u8* p = reinterpret_cast<u8*>(m_blocks) + m_blocks->nextFree;
        m_blocks->nextFree += u32(m_objectSize);
        ++m_live;
        return p;
    }

    void Give(void* p)
    {
        // The link overwrites the first word of the slot, so the object must already be destroyed
        // when it arrives here.
        std::lock_guard<std::mutex> guard(m_lock);
        *static_cast<void**>(p) = m_free;
        m_free = p;
        --m_live;
    }

    void Seed()
    {
        // Allocates the first block ahead of use. A failure is not reported, because Take tries
        // again when it finds no block.
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_blocks)
            AddBlock();
    }

    // Only when no object is alive: otherwise the blocks stay (a stream held past exit).
    void FreeAll()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_live != 0)
            return;
        while (m_blocks) {
            Block* next = m_blocks->next;
            filemem::Free(m_blocks);
            m_blocks = next;
        }
        // The free list points into the blocks just released, so it must be emptied with them; the
        // pool can then start afresh at the next Take.
        m_free = nullptr;
    }

private:
    struct Block {
        Block* next;
        u32 nextFree;
    };
    // The header size rounded up, so the first slot in a block is aligned like the ones after it.
    static constexpr u32 FIRST_OFFSET = u32((sizeof(Block) + alignof(std::max_align_t) - 1) &
                                            ~(alignof(std::max_align_t) - 1));

    bool AddBlock()
    {
        auto* block = static_cast<Block*>(filemem::Alloc(POOL_BLOCK_SIZE, filemem::TAG_FILE_SERVER));
        if (!block)
            return false;
        block->next = m_blocks;
        block->nextFree = FIRST_OFFSET;
        m_blocks = block;
        return true;
    }

    std::mutex m_lock;
    size_t m_objectSize;
    Block* m_blocks = nullptr;
    void* m_free = nullptr;
    i64 m_live = 0;
};

ObjectPool& DiskPool()
{
    // Built on the first call, which C++ makes safe between threads, so the pool does not depend
    // on the initialization order of other globals.
    static ObjectPool pool(sizeof(DiskFile));
    return pool;
}

ObjectPool& MemoryPool()
{
    static ObjectPool pool(sizeof(MemoryFile));
    return pool;
}

// 100-nanosecond ticks since 1601-01-01 UTC.
u64 ToFileTime(const struct timespec& t)
{
    constexpr u64 EPOCH_DIFFERENCE = 11644473600ull; // seconds from 1601 to 1970
    // Times before 1970 give 0. The Unix epoch itself, tv_sec 0, gives 116444736000000000.
    if (t.tv_sec < 0)
        return 0;
    return (u64(t.tv_sec) + EPOCH_DIFFERENCE) * 10000000ull + u64(t.tv_nsec) / 100;
}

u32 ClampSize(off_t size)
{
    // The largest 32-bit value stands for anything bigger: a size of 5000000000 becomes
    // 4294967295, where a plain cast would give 705032704.
    return size < 0 ? 0 : size > off_t(0xFFFFFFFFu) ? 0xFFFFFFFFu : u32(size);
}

// Reads until count bytes or the end of the file, retrying interrupted calls: at the file
// position, which advances, when offset is negative; otherwise at offset, leaving the
// position alone. False on a read error.
bool ReadFully(int fd, u8* out, u32 count, off_t offset, u32& done)
{
    done = 0;
    while (done < count) {
        // A single call may return fewer bytes than asked, so the loop goes on from out + done.
        // pread gets offset + done for the same reason, as it does not move the file position.
        const ssize_t n = offset < 0 ? ::read(fd, out + done, count - done)
                                     : ::pread(fd, out + done, count - done, offset + done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            break;
        done += u32(n);
    }
    return true;
}

} // namespace

void FilePools::Seed()
{
    DiskPool().Seed();
    MemoryPool().Seed();
}

void FilePools::FreeAll()
{
    DiskPool().FreeAll();
    MemoryPool().FreeAll();
}

DiskFile* FilePools::NewDiskFile()
{
    void* p = DiskPool().Take();
    return p ? new (p) DiskFile() : nullptr;
}

MemoryFile* FilePools::NewMemoryFile()
{
    void* p = MemoryPool().Take();
    return p ? new (p) MemoryFile() : nullptr;
}

void FilePools::RecycleDiskFile(DiskFile* file)
{
    DiskPool().Give(file);
}

void FilePools::RecycleMemoryFile(MemoryFile* file)
{
    MemoryPool().Give(file);
}

// ---------------------------------------------------------------------------------------
// IFile

void IFile::Release()
{
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    // The acquire-release order makes writes by other owners visible before the object is
    // destroyed.
    if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        Recycle();
}

u32 IFile::ReadElements(void* buffer, u32 elementSize, u32 count)
{
    // Multiplied in 64 bits so that an overflow shows: 65536 elements of 65536 bytes would wrap to
    // 0 in 32 bits, but here exceed the limit and read nothing. The zero test also protects the
    // division below.
    const u64 total = u64(elementSize) * count;
    if (total == 0 || total > 0xFFFFFFFFu)
        return 0;
    // Counts whole elements only. If 10 bytes arrive for elements of 4, the result is 2, yet the
    // position has moved by 10.
    return Read(buffer, u32(total)) / elementSize;
}

// ---------------------------------------------------------------------------------------
// DiskFile

DiskFile* DiskFile::Create(const char* name, FileOpenMode mode, const char* confineTo)
{
    // Null means only that no slot was available. When opening fails the caller still gets an
    // object, with FILE_ERROR_OPEN set, and has to check the error and release it.
    DiskFile* file = FilePools::NewDiskFile();
    if (!file)
        return nullptr;
    file->m_mode = mode;
    if (!file->Open(name, mode, confineTo))
        file->m_error = FILE_ERROR_OPEN;
    return file;
}

DiskFile::~DiskFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void DiskFile::Recycle()
{
    // The memory belongs to the pool, so the destructor is called directly instead of delete. It
    // must run before the slot is given back, and nothing may touch this object afterwards.
    this->~DiskFile();
    FilePools::RecycleDiskFile(this);
}

// Works from name to descriptor: choose flags, check the parent directory, open, then examine what
// was really opened before truncating or keeping it. Checks on the descriptor hold even if the
// name changes meanwhile.
bool DiskFile::Open(const char* name, FileOpenMode mode, const char* confineTo)
{
    if (!name || !*name)
        return false;
    int flags;
    switch (mode) {
    case FILE_OPEN_READ:
        flags = O_RDONLY;
        break;
    case FILE_OPEN_WRITE:
        flags = O_WRONLY | O_CREAT; // truncated below, once it is known to be this file alone
        break;
    case FILE_OPEN_APPEND:
        flags = O_WRONLY | O_CREAT;
        break;
    case FILE_OPEN_CREATE_NEW:
        flags = O_WRONLY | O_CREAT | O_EXCL;
        break;
    default:
        return false;
    }
    // Never blocks on a FIFO or a device planted at the name (the descriptor must be a
    // regular file below), and a write never goes through a link in the last component.
    flags |= O_CLOEXEC | O_NONBLOCK;
    if (mode != FILE_OPEN_READ)
        flags |= O_NOFOLLOW;
    const std::string path = filepath::ToDisk(name);
    // Checked before anything is created or truncated.
    if (confineTo && mode != FILE_OPEN_READ && !filepath::ParentInside(path, confineTo)) {
        ZEL_LOG_ERROR("DiskFile::Open: '%s' leads outside '%s', refused", name, confineTo);
        return false;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);

    if (fd < 0 && errno == ENOENT && mode != FILE_OPEN_READ) {
        // Create the directory part, else its parents below the first component.
        const std::string dir = filepath::Directory(path);
        if (!dir.empty()) {
            // EEXIST is fine, as another process may have made the directory since the failed
            // open. Other errors, such as a missing grandparent, go to the function that creates
            // the whole chain.
            if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
                FileServer::CreateDirectories(dir.c_str());
            do {
                fd = ::open(path.c_str(), flags, 0666);
            } while (fd < 0 && errno == EINTR);
        }
    }
    if (fd < 0) {
        // Only failures caused by the protective flags are logged: O_NOFOLLOW gives ELOOP on a
        // link, O_NONBLOCK gives ENXIO on a FIFO without a reader, O_EXCL gives EEXIST. Others,
        // such as a missing file, just return false.
        if (errno == ELOOP && mode != FILE_OPEN_READ)
            ZEL_LOG_ERROR("DiskFile::Open: '%s' is a symbolic link, refused", name);
        else if (errno == ENXIO || errno == EWOULDBLOCK)
            ZEL_LOG_ERROR("DiskFile::Open: '%s' is not a regular file, refused", name);
        else if (errno == EEXIST && mode == FILE_OPEN_CREATE_NEW)
            ZEL_LOG_ERROR("DiskFile::Open: '%s' exists already, refused", name);
        return false;
    }

    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        ZEL_LOG_ERROR("DiskFile::Open: '%s' is not a regular file, refused", name);
        ::close(fd);
        return false;
    }
    // For reading this is the only confinement check, since the test before opening covers the
    // writing modes alone.
    if (confineTo) {
        // The descriptor's own path: a link anywhere on the way is already resolved.
        if (!filepath::IsInside(filepath::OpenedPath(fd), confineTo)) {
            ZEL_LOG_ERROR("DiskFile::Open: '%s' leads outside '%s', refused", name, confineTo);
            ::close(fd);
            return false;
        }
    }
    if (mode == FILE_OPEN_WRITE) {
        // A second name of another file (a hard link planted at the name) is replaced by
        // a new file of its own; that other file is never emptied.
        if (st.st_nlink > 1) {
            ::close(fd);
            if (::unlink(path.c_str()) != 0)
                return false;
            do {
                // O_EXCL makes the open fail if something has taken the name again since the
                // unlink, instead of writing into it.
                fd = ::open(path.c_str(), flags | O_EXCL, 0666);
            } while (fd < 0 && errno == EINTR);
            if (fd < 0 || ::fstat(fd, &st) != 0) {
                if (fd >= 0)
                    ::close(fd);
                return false;
            }
        } else if (::ftruncate(fd, 0) != 0) {
            ::close(fd);
            return false;
        }
        // st was filled before the truncation and would still carry the old size into m_size.
        st.st_size = 0;
    }
    // The descriptor passes to the object here; the failure exits above close it themselves.
    m_fd = fd;
    m_size = ClampSize(st.st_size);
    // Append is only a starting position, as O_APPEND is not set: a later seek moves where writes
    // land. SetPosition needs m_fd and m_size, so it comes after both.
    if (mode == FILE_OPEN_READ)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    else if (mode == FILE_OPEN_APPEND)
        SetPosition(m_size);
    return true;
}

// Keeps the previous size if fstat fails.
void DiskFile::RefreshSize()
{
    struct stat st;
    if (m_fd >= 0 && ::fstat(m_fd, &st) == 0)
        m_size = ClampSize(st.st_size);
}

u64 DiskFile::GetLastWriteTime() const
{
    struct stat st;
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return 0;
    return ToFileTime(st.st_mtim);
}

bool DiskFile::IsEof()
{
    if (m_fd < 0)
        return true;
    // m_size dates from Open or the last Write, so growth caused by another process is not noticed
    // here.
    return Tell() >= m_size;
}

bool DiskFile::Flush()
{
    if (m_fd < 0)
        return false;
    if (m_mode == FILE_OPEN_READ)
        return true;
    return ::fdatasync(m_fd) == 0;
}

u32 DiskFile::Read(void* buffer, u32 count)
{
    // A null buffer is accepted when count is 0. Streams opened for writing cannot be read, and
    // the reverse holds in Write.
    if (m_fd < 0 || m_mode != FILE_OPEN_READ || (!buffer && count)) {
        m_error = FILE_ERROR_READ;
        return 0;
    }
    m_error = FILE_ERROR_NONE;
    u32 done = 0;
    if (!ReadFully(m_fd, static_cast<u8*>(buffer), count, -1, done)) {
        m_error = FILE_ERROR_READ;
        return 0;
    }
    return done;
}

u32 DiskFile::Peek(void* buffer, u32 count)
{
    if (m_fd < 0 || m_mode != FILE_OPEN_READ || (!buffer && count)) {
        m_error = FILE_ERROR_READ;
        return 0;
    }
    m_error = FILE_ERROR_NONE;
    // Moving by 0 from the current position only asks where it is; the read then uses that offset
    // and leaves the position alone.
    const off_t position = ::lseek(m_fd, 0, SEEK_CUR);
    if (position < 0) {
        m_error = FILE_ERROR_READ;
        return 0;
    }
    u32 done = 0;
    if (!ReadFully(m_fd, static_cast<u8*>(buffer), count, position, done)) {
        m_error = FILE_ERROR_READ;
        return 0;
    }
    return done;
}

u32 DiskFile::Write(const void* buffer, u32 count)
{
    if (m_fd < 0 || m_mode == FILE_OPEN_READ || (!buffer && count)) {
        m_error = FILE_ERROR_WRITE;
        return 0;
    }
    const u8* in = static_cast<const u8*>(buffer);
    u32 done = 0;
    // Short writes are continued. On an error the bytes already written are still returned, so a
    // result below count together with m_error marks a partial write.
    while (done < count) {
        const ssize_t n = ::write(m_fd, in + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_error = FILE_ERROR_WRITE;
            break;
        }
        if (n == 0) {
            m_error = FILE_ERROR_WRITE;
            break;
        }
        done += u32(n);
    }
    // SetPosition and Seek clamp to m_size, so without this they could not reach the data just
    // written.
    RefreshSize();
    return done;
}

u32 DiskFile::Tell()
{
    if (m_fd < 0)
        return 0;
    const off_t position = ::lseek(m_fd, 0, SEEK_CUR);
    if (position < 0) {
        m_error = FILE_ERROR_POSITION;
        return 0;
    }
    return ClampSize(position);
}

u32 DiskFile::SetPosition(u32 position)
{
    m_error = FILE_ERROR_NONE;
    if (m_fd < 0) {
        m_error = FILE_ERROR_POSITION;
        return 0;
    }
    // Positions past the end stop at the end: with a size of 100, asking for 250 goes to 100 and
    // returns 100. A result of 0 may be a real position or a failure, which m_error tells apart.
    const off_t target = position >= m_size ? off_t(m_size) : off_t(position);
    const off_t result = ::lseek(m_fd, target, SEEK_SET);
    if (result < 0) {
        m_error = FILE_ERROR_POSITION;
        return 0;
    }
    return ClampSize(result);
}

i32 DiskFile::Seek(i64 offset, i32 origin)
{
    if (m_fd < 0) {
        m_error = FILE_ERROR_POSITION;
        return -1;
    }
    const i64 size = m_size;
    i64 target;
    switch (origin) {
    case FILE_SEEK_BEGIN:
        // A negative offset is not raised to 0 here, unlike in the other two origins, so it fails
        // at the check below. With a size of 100, -1 from the beginning returns -1, while -150
        // from the end goes to 0.
        target = offset > size ? size : offset;
        break;
    case FILE_SEEK_CURRENT: {
        const off_t current = ::lseek(m_fd, 0, SEEK_CUR);
        if (current < 0) {
            m_error = FILE_ERROR_POSITION;
            return -1;
        }
        target = i64(current) + offset;
        if (target > size)
            target = size;
        if (target < 0)
            target = 0;
        break;
    }
    case FILE_SEEK_END:
        target = offset > 0 ? size : size + offset;
        if (target < 0)
            target = 0;
        break;
    default:
        return -1;
    }
    if (target < 0 || ::lseek(m_fd, off_t(target), SEEK_SET) < 0) {
        m_error = FILE_ERROR_POSITION;
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// MemoryFile

MemoryFile* MemoryFile::Create(const void* data, u32 size, u64 lastWriteTime, bool ownsData)
{
    MemoryFile* file = FilePools::NewMemoryFile();
    if (!file) {
        // Ownership passes to this function at the call, even when no stream can be made, so the
        // caller must not free the data after a null result.
        if (ownsData)
            filemem::Free(const_cast<void*>(data));
        return nullptr;
    }
    file->m_ownsData = ownsData;
    file->m_data = static_cast<const u8*>(data);
    file->m_cursor = file->m_data;
    file->m_lastWriteTime = lastWriteTime;
    // Null data always gets size 0, so the stream reports its end at once.
    file->m_size = data ? size : 0;
    return file;
}

MemoryFile::~MemoryFile()
{
    if (m_ownsData)
        filemem::Free(const_cast<u8*>(m_data));
    m_data = nullptr;
    m_cursor = nullptr;
}

void MemoryFile::Recycle()
{
    this->~MemoryFile();
    FilePools::RecycleMemoryFile(this);
}

bool MemoryFile::IsEof()
{
    return !m_data || m_cursor >= m_data + m_size;
}

u32 MemoryFile::Read(void* buffer, u32 count)
{
    // Peek does the checks and the copy; reading only adds the move of the cursor.
    const u32 n = Peek(buffer, count);
    if (m_data)
        m_cursor += n;
    return n;
}

u32 MemoryFile::Peek(void* buffer, u32 count)
{
    if (!m_data || (!buffer && count)) {
        m_error = FILE_ERROR_READ;
        return 0;
    }
    // Cannot wrap below zero, because SetPosition, Seek and Read keep the cursor between the start
    // and the end of the data.
    const u32 left = m_size - u32(m_cursor - m_data);
    const u32 n = count < left ? count : left;
    if (n)
        std::memcpy(buffer, m_cursor, n);
    return n;
}

u32 MemoryFile::Write(const void*, u32)
{
    m_error = FILE_ERROR_WRITE;
    return 0;
}

u32 MemoryFile::Tell()
{
    return m_data ? u32(m_cursor - m_data) : 0;
}

u32 MemoryFile::SetPosition(u32 position)
{
    if (!m_data) {
        m_error = FILE_ERROR_POSITION;
        return 0;
    }
    m_cursor = m_data + (position < m_size ? position : m_size);
    return u32(m_cursor - m_data);
}

i32 MemoryFile::Seek(i64 offset, i32 origin)
{
    if (!m_data) {
        m_error = FILE_ERROR_POSITION;
        return -1;
    }
    const i64 size = m_size;
    i64 target;
    switch (origin) {
    case FILE_SEEK_BEGIN:
        target = offset;
        break;
    case FILE_SEEK_CURRENT:
        target = i64(m_cursor - m_data) + offset;
        break;
    case FILE_SEEK_END:
        target = offset > 0 ? size : size + offset;
        break;
    default:
        return -1;
    }
    // Clamped for every origin, so a negative offset from the beginning goes to 0 here, where
    // DiskFile reports a failure.
    if (target < 0)
        target = 0;
    if (target > size)
        target = size;
    m_cursor = m_data + target;
    return 0;
}

} // namespace zel
