// The file server joins the game's data roots (directories and pak archives named in a
// data-source list, "DataSources.txt") into one name space of relative paths, and is the
// only way the rest of the engine opens, reads, lists, creates and deletes files.
//
// A relative name is looked up first among the loose files of the directory roots (the
// root listed first wins; the working directory comes last) and then in the pak
// archives (the archive opened first wins). Look-ups ignore case and treat '\' and '/'
// alike; a loose file keeps its real on-disk spelling, which is what gets opened.
//
//     FileHandle f = FileServer::Get()->Open("scripts/main.lua", FILE_OPEN_READ);
//     if (f.IsOpen()) { ... f.Read(buffer, size); }
//
//     void* data; u32 size;
//     if (FileServer::Get()->ReadFile("levels/a/scene.xml", &data, &size)) {
//         ...                       // data[size] is a zero byte
//         ReadBuffers::Release(data);
//     }
//
// Names that come from data files, scripts, save games or peers are FILE_ACCESS_DATA (the
// default): an absolute name or one with a ".." component is refused with an ERROR line.
// Symbolic links cannot lead a data name out either: the scan skips links that leave the
// root they lie in (and links back to a folder they lie in), every open of a loose
// file accepts only a regular file whose real path is inside its root, opened without
// blocking (a FIFO is refused, not waited on), and a data name written or deleted stays
// inside the working directory.
// Only the program's own paths (user folders, developer commands, tools) pass
// FILE_ACCESS_TRUSTED, which lets an absolute path go straight to the disk.
//
// Every operation on the indices, the find state and the file log takes the server's
// lock, so any thread may call it. Stream operations on a FileHandle are not locked.
#pragma once

#include "kernel/FileStream.h"
#include "kernel/FixedString.h"

namespace zel {

struct Matrix4;

constexpr u32 FILE_NAME_POOL_BLOCK = 393216; // bytes per block of the name pool
constexpr u32 FILE_PRINTF_SIZE = 1024;       // FileHandle::Printf and file-log rows
constexpr const char* FILE_LOG_NAME = "FileLog.log";
constexpr const char* DATA_SOURCES_NAME = "DataSources.txt";

// Where a name comes from, and so how far it is trusted.
enum FileAccess : u32 {
    FILE_ACCESS_DATA = 0,    // relative names only, no ".." component
    FILE_ACCESS_TRUSTED = 1, // absolute paths reach the disk
};

// Told about every open; the application prints them to the console on request.
class IFileOpenListener {
public:
    virtual void OnFileOpen(const char* name, FileOpenMode mode) = 0;
    virtual ~IFileOpenListener() = default;
};

// Receives the entries of zel::EnumerateDirectory.
class IDirectoryVisitor {
public:
    virtual void OnFile(const char* fullPath, u64 fileSize) = 0;
    // True to walk into the directory.
    virtual bool OnDirectory(const char* fullPath) = 0;
    virtual ~IDirectoryVisitor() = default;
};

// A recursive disk walk that does not use the indices: lists directory + '/' + mask
// (wildcards '*' and '?', ignoring case), skipping "." and "..". Takes no lock.
void EnumerateDirectory(IDirectoryVisitor* visitor, const char* directory, const char* mask);

// A value that holds one reference to an open stream, and the name it was opened by.
// Every operation returns 0 or false on a handle without a stream.
class FileHandle {
public:
    FileHandle() = default;
    // Takes over the caller's reference to file.
    FileHandle(IFile* file, const char* name);
    FileHandle(const FileHandle& other);
    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(const FileHandle& other);
    FileHandle& operator=(FileHandle&& other) noexcept;
    ~FileHandle() { Close(); }

    void Close();
    bool IsOpen() const { return m_file != nullptr; }
    IFile* GetFile() const { return m_file; }
    // The name as passed to FileServer::Open.
    const char* GetName() const { return m_name.CStr(); }

    u32 Read(void* buffer, u32 count);
    // Bytes actually written.
    u32 Write(const void* buffer, u32 count);
    u32 Tell();
    // Bytes read (the stream's ReadElements with element size 1).
    u32 ReadElements(void* buffer, u32 count);
    // 0 on success, -1 on failure; origin is a FileSeekOrigin.
    i32 Seek(i64 offset, i32 origin);
    // Writes the text without its terminator; true when every byte was written. A null
    // text writes nothing and succeeds.
    bool WriteText(const char* text);
    // Formats into 1024 bytes (always terminated), then WriteText.
    bool Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // 28 bytes: the translation as three floats, then the rotation as a quaternion
    // {x, y, z, w}, little-endian.
    bool WriteTransform(const Matrix4& transform);
    // The inverse of WriteTransform; the identity when the read falls short.
    Matrix4 ReadTransform();

    u32 GetSize() const { return m_file ? m_file->GetSize() : 0; }
    u64 GetLastWriteTime() const { return m_file ? m_file->GetLastWriteTime() : 0; }
    bool IsEof() const { return m_file ? m_file->IsEof() : true; }
    bool HasError() const { return m_file ? m_file->HasError() : true; }

private:
    IFile* m_file = nullptr;
    FixedPath m_name;
};

class FileServerState;

class FileServer {
public:
    // The process's file server, built on first use.
    static FileServer* Get();

    FileServer();
    ~FileServer();
    FileServer(const FileServer&) = delete;
    FileServer& operator=(const FileServer&) = delete;

    // Reads the data-source list (a disk path, relative to the working directory or
    // absolute) and builds the indices. False when the list cannot be read or names no
    // usable source besides "."; the caller ends the program.
    bool Initialize(const char* listFile);
    // Empties the indices and closes the archives and the file log. Safe to call twice.
    void Shutdown();
    bool IsInitialized() const;

    // An empty handle on any failure. Relative names in read mode come from the loose
    // files, then the archives; in a write mode they are created relative to the working
    // directory and registered in the index.
    FileHandle Open(const char* name, FileOpenMode mode, FileAccess access = FILE_ACCESS_DATA);
    // The whole file in a buffer from ReadBuffers (with one zero byte after the data);
    // give it back with ReadBuffers::Release. size and lastWriteTime may be null.
    bool ReadFile(const char* name, void** data, u32* size = nullptr, u64* lastWriteTime = nullptr,
                  FileAccess access = FILE_ACCESS_DATA);
    // Absolute names (trusted): whether the disk has the path. Relative names: whether the
    // loose-file index or any archive has it.
    bool FileExists(const char* name, FileAccess access = FILE_ACCESS_DATA);
    // Adds a file that now exists on disk to the loose-file index. An absolute path is
    // indexed under the first root that contains it, or not at all.
    bool RegisterDiskFile(const char* path);
    // Removes every loose entry of that name.
    void RemoveFromIndex(const char* path);
    // Deletes the disk file (relative to the working directory, not through the roots)
    // and removes its name from the index, so relative reads no longer find it in any
    // directory root. False for an empty name, a missing path or a directory.
    bool DeleteFile(const char* path, FileAccess access = FILE_ACCESS_DATA);
    // Creates every missing directory of the path, except its first component. Disk only,
    // no lock; the program's own paths only.
    static bool CreateDirectories(const char* path);

    // One enumeration at a time: every loose name, then every archive name, that matches
    // the mask ('*' also crosses separators). A trusted absolute mask lists that disk
    // directory's files (bare names). The text stays valid until the next call.
    const char* FindFirst(const char* mask, FileAccess access = FILE_ACCESS_DATA);
    const char* FindNext();

    // The absolute disk path a name resolves to: an absolute name as it is; a loose file's
    // path in its disk spelling; an archive entry's normalised name; else the name under
    // the first root. False only when there is no root at all (or no name).
    bool GetFullPath(const char* name, FixedPath& out);

    // Whether a file name (no folder part) resolves, as every look-up finds it, to the
    // regular file of that name lying in the folder itself (a disk path): not to a listed
    // folder's or an archive's file, nor to a symbolic link, wherever the look-up reached
    // it from (the working directory, or a listed folder that is the same folder). out is
    // then its real path. The game's own files are so told from data that gives the same
    // name (GameConfig's "config.cfg").
    bool FindFileInFolder(const char* name, const char* folder, FixedPath& out);

    // Directory watches: none is ever created, so watch -1 is the only one in use.
    bool HasChanged(i32 watch);
    void StopWatching(i32 watch);

    void SetOpenListener(IFileOpenListener* listener);
    IFileOpenListener* GetOpenListener() const;

    // The process-wide switch of "FileLog.log" (command line -f, command "fileDebug").
    static void SetFileLogEnabled(bool enabled);
    static bool IsFileLogEnabled();
    // Adds one row to the file log (opened in the working directory on first use).
    void WriteLogRow(const char* row);

    // True for an absolute path: "/x", "\\x", or a drive letter, ':' and a separator.
    static bool IsAbsolutePath(const char* name);
    // True when a name from data must be refused: absolute, or a ".." component.
    static bool IsUnsafeName(const char* name);

    // The most names one Initialize reads from the data folders (1,048,576 unless set);
    // past it the scan of that source stops with an ERROR line and the source is dropped.
    void SetScanNameLimit(u32 limit);

    // Introspection for tests and the developer tools.
    u32 GetLooseFileCount() const;
    u32 GetRootCount() const;
    u32 GetPackageCount() const;

private:
    FileServerState* m_state;
};

} // namespace zel
