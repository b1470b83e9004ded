// File streams: every open file is an IFile, a reference-counted stream with one set of
// operations. DiskFile is a file on disk, MemoryFile a read-only block of memory (for
// example an entry extracted from a pak archive). The file server creates them and
// hands them out inside FileHandle values (kernel/FileServer.h); code that holds an
// IFile* directly calls AddRef/Release itself.
//
// Errors never stop the program: an operation records an error code in the stream and
// returns 0, -1 or false. Streams are not locked; one thread uses a stream at a time.
//
// Times are 64-bit file times: 100-nanosecond ticks since 1601-01-01 UTC, the unit that
// pak archives store.
#pragma once

#include <atomic>

#include "kernel/Types.h"

namespace zel {

enum FileOpenMode : i32 {
    FILE_OPEN_READ = 0,   // the file must exist
    FILE_OPEN_WRITE = 1,  // created or truncated
    FILE_OPEN_APPEND = 2, // opened or created, positioned at its end
    FILE_OPEN_CREATE_NEW = 3, // created; a name that exists already (a link too) is refused
};

// The stream error codes.
enum FileError : i32 {
    FILE_ERROR_NONE = 0,
    FILE_ERROR_OPEN = 2,     // the file cannot be opened
    FILE_ERROR_READ = 4,     // a read failed, or the stream is not open for reading
    FILE_ERROR_WRITE = 5,    // a write failed, or the stream is not open for writing
    FILE_ERROR_POSITION = 6, // positioning failed, or the stream has no file
};

enum FileSeekOrigin : i32 {
    FILE_SEEK_BEGIN = 0,
    FILE_SEEK_CURRENT = 1,
    FILE_SEEK_END = 2,
};

class IFile {
public:
    IFile() = default;
    IFile(const IFile&) = delete;
    IFile& operator=(const IFile&) = delete;

    void AddRef() { m_refCount.fetch_add(1, std::memory_order_relaxed); }
    // At zero the stream closes and goes back to its class's pool.
    void Release();
    i32 GetRefCount() const { return m_refCount.load(std::memory_order_relaxed); }

    virtual u32 GetSize() const = 0;
    virtual u64 GetLastWriteTime() const = 0;
    // True when the position is at or past the end (or there is no file).
    virtual bool IsEof() = 0;
    // Pushes buffered writes to the disk.
    virtual bool Flush() = 0;
    // Bytes read; advances the position.
    virtual u32 Read(void* buffer, u32 count) = 0;
    // Bytes read; the position does not move.
    virtual u32 Peek(void* buffer, u32 count) = 0;
    // Bytes written.
    virtual u32 Write(const void* buffer, u32 count) = 0;
    bool HasError() const { return m_error != FILE_ERROR_NONE; }
    i32 GetError() const { return m_error; }
    virtual u32 Tell() = 0;
    // Moves to the position, clamped at the end; returns the new position.
    virtual u32 SetPosition(u32 position) = 0;
    // Whole elements read: Read(elementSize * count) / elementSize; 0 when the total is 0.
    u32 ReadElements(void* buffer, u32 elementSize, u32 count);
    // 0 on success, -1 on failure (see FileSeekOrigin).
    virtual i32 Seek(i64 offset, i32 origin) = 0;
    u32 GetPosition() { return Tell(); }

protected:
    virtual ~IFile() = default;
    // Runs the destructor and returns the memory to the class's pool.
    virtual void Recycle() = 0;

    std::atomic<i32> m_refCount{1};
    i32 m_error = FILE_ERROR_NONE;
};

class DiskFile final : public IFile {
public:
    // Always returns a stream with reference count 1 (null only when memory runs out);
    // a failed open shows as HasError() with FILE_ERROR_OPEN. A write mode creates the
    // missing directories of a relative name below its first component.
    //
    // Only a regular file is accepted, opened without blocking (a FIFO or a device is
    // refused, never waited on); a write does not follow a link in the last component.
    // confineTo, the real path of a folder, is how the file server opens names that come
    // from data: the file's real path must lie inside that folder, and a write creates
    // no folder outside. A refusal logs an ERROR line.
    static DiskFile* Create(const char* name, FileOpenMode mode, const char* confineTo = nullptr);

    u32 GetSize() const override { return m_size; }
    u64 GetLastWriteTime() const override;
    bool IsEof() override;
    bool Flush() override;
    u32 Read(void* buffer, u32 count) override;
    u32 Peek(void* buffer, u32 count) override;
    // Retries partial writes; returns the bytes actually written.
    u32 Write(const void* buffer, u32 count) override;
    u32 Tell() override;
    u32 SetPosition(u32 position) override;
    i32 Seek(i64 offset, i32 origin) override;

    FileOpenMode GetMode() const { return m_mode; }
    bool IsOpen() const { return m_fd >= 0; }

private:
    friend class FilePools;
    DiskFile() = default;
    ~DiskFile() override;
    void Recycle() override;
    bool Open(const char* name, FileOpenMode mode, const char* confineTo);
    void RefreshSize();

    int m_fd = -1;
    FileOpenMode m_mode = FILE_OPEN_READ;
    u32 m_size = 0;
};

class MemoryFile final : public IFile {
public:
    // A read-only stream over data with the cursor at the start. When ownsData is true
    // the stream frees the data at the end; owned data must come from the engine's
    // global heap (kernel/Memory.h).
    static MemoryFile* Create(const void* data, u32 size, u64 lastWriteTime, bool ownsData);

    u32 GetSize() const override { return m_size; }
    u64 GetLastWriteTime() const override { return m_lastWriteTime; }
    bool IsEof() override;
    bool Flush() override { return true; }
    u32 Read(void* buffer, u32 count) override;
    u32 Peek(void* buffer, u32 count) override;
    // Always FILE_ERROR_WRITE and 0.
    u32 Write(const void* buffer, u32 count) override;
    u32 Tell() override;
    u32 SetPosition(u32 position) override;
    i32 Seek(i64 offset, i32 origin) override;

    const u8* GetData() const { return m_data; }

private:
    friend class FilePools;
    MemoryFile() = default;
    ~MemoryFile() override;
    void Recycle() override;

    bool m_ownsData = false;
    const u8* m_data = nullptr;
    const u8* m_cursor = nullptr;
    u64 m_lastWriteTime = 0;
    u32 m_size = 0;
};

// The per-class pools the streams are recycled through (blocks of 4096 bytes).
class FilePools {
public:
    // Seeds each pool with one block when it is empty.
    static void Seed();
    // Frees every block; only at process exit, when no stream is alive.
    static void FreeAll();

private:
    friend class DiskFile;
    friend class MemoryFile;
    static DiskFile* NewDiskFile();
    static MemoryFile* NewMemoryFile();
    static void RecycleDiskFile(DiskFile* file);
    static void RecycleMemoryFile(MemoryFile* file);
};

} // namespace zel
