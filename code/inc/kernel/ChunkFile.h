// Chunk files: the engine's container for raw data (models, zones, camera paths). A
// 44-byte header with a container name, the chunks' bytes one after another, and a table
// that gives each chunk's type, size and offset:
//
//   0   15  magic "VelnoxChunkFile" (no terminator)
//   15  16  container name, at most 15 characters, zero-filled
//   31  1   reserved, 0
//   32  4   version 1
//   36  4   chunk count
//   40  4   chunk table offset (44 + total size of all chunks)
//   44      the chunks' bytes; then the table, 16 bytes per chunk:
//           {u32 type; u32 size; u32 offset from the start of the file; u32 reserved 0}
//
// ChunkFileReader checks an image already in memory (it does not own it), including
// every table entry against the image size; ChunkFileWriter builds one and saves it
// through the file server. What a chunk holds belongs to the container's owner.
#pragma once

#include <vector>

#include "kernel/FileServer.h"

namespace zel {

constexpr char CHUNK_FILE_MAGIC[] = "VelnoxChunkFile";
constexpr u32 CHUNK_FILE_MAGIC_SIZE = 15;
constexpr u32 CHUNK_FILE_NAME_SIZE = 16;
constexpr u32 CHUNK_FILE_HEADER_SIZE = 44;
constexpr u32 CHUNK_FILE_ENTRY_SIZE = 16;
constexpr u32 CHUNK_FILE_VERSION = 1;
constexpr u32 CHUNK_TYPE_CAMERA_PATH = 3;
constexpr const char* CHUNK_CONTAINER_CAMERAS = "CAMERAS";

enum ChunkFileResult : i32 {
    CHUNK_FILE_OK = 0,
    CHUNK_FILE_CANNOT_OPEN = 1, // the output file cannot be opened
    CHUNK_FILE_NOT_CHUNK = 2,   // wrong magic, or the image is too short for its table
    CHUNK_FILE_NO_CHUNK = 3,    // no chunk with that index
};

struct ChunkFileHeader {
    char containerName[CHUNK_FILE_NAME_SIZE] = {}; // always terminated
    u32 version = 0;
    u32 chunkCount = 0;
    u32 tableOffset = 0;
};

struct ChunkTableEntry {
    u32 type = 0;
    u32 size = 0;
    u32 offset = 0;
    u32 reserved = 0;
};

class ChunkFileReader {
public:
    // fileName (may be null) is kept for messages. CHUNK_FILE_NOT_CHUNK for a null image,
    // a wrong magic, an image shorter than its table, a chunk outside the image, or two
    // entries that share bytes (a chunk listed twice, or overlapping chunks; these two
    // with an ERROR line naming the file). Empty chunks may share any offset. So every
    // byte of a valid image lies in one chunk at most, and what a loader builds from its
    // chunks is bounded by the file's size.
    ChunkFileResult Open(const char* fileName, const void* image, u32 imageSize);
    bool IsValid() const { return m_valid != nullptr; }

    const ChunkFileHeader& GetHeader() const { return m_header; }
    u32 GetChunkCount() const { return m_header.chunkCount; }
    // Entry i of the table; i must be below the chunk count of a valid image.
    ChunkTableEntry GetEntry(u32 index) const;
    // The chunk's first byte inside the image (null on a bad index or an invalid image).
    const u8* GetChunkData(u32 index) const;
    // The first chunk of the type at or after start, or -1.
    i32 FindChunk(u32 type, u32 start = 0) const;
    const char* GetFileName() const { return m_fileName.CStr(); }

private:
    const u8* m_image = nullptr;
    const u8* m_table = nullptr;
    const u8* m_valid = nullptr;
    FixedPath m_fileName;
    ChunkFileHeader m_header;
};

class ChunkFileWriter {
public:
    // The container name is cut to 15 characters.
    explicit ChunkFileWriter(const char* containerName);
    ~ChunkFileWriter() { Clear(); }
    ChunkFileWriter(const ChunkFileWriter&) = delete;
    ChunkFileWriter& operator=(const ChunkFileWriter&) = delete;

    // Index of a new, empty chunk of the type.
    u32 AddChunk(u32 type);
    // Appends a copy of the bytes to the chunk; CHUNK_FILE_NO_CHUNK for a bad index.
    ChunkFileResult AddData(u32 chunkIndex, const void* bytes, u32 size);
    // 44 + all blocks + 16 per chunk, in 64 bits.
    u64 GetTotalSize() const;
    u32 GetChunkCount() const { return u32(m_chunks.size()); }
    // Writes the file through the file server (trusted: the program's own path); the
    // writer is empty afterwards. CHUNK_FILE_CANNOT_OPEN (chunks kept) when the file
    // cannot be opened or the write falls short.
    ChunkFileResult Save(const char* fileName, FileAccess access = FILE_ACCESS_TRUSTED);
    // Serialises into a buffer of GetTotalSize bytes, then clears the writer.
    void Serialize(u8* buffer);
    void Clear();

private:
    // Serialize without clearing.
    void Layout(u8* buffer) const;

    struct Chunk {
        u32 type = 0;
        std::vector<std::vector<u8>> blocks;
    };
    std::vector<Chunk> m_chunks;
    u64 m_totalSize = 0;
    char m_containerName[CHUNK_FILE_NAME_SIZE] = {};
};

} // namespace zel
