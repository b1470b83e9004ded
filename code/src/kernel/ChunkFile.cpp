/*
 * Reads and writes a container file: a header, the bytes of the chunks, and a table giving each
 * chunk's type, size and offset. Open checks the whole table once, and the reader's other methods
 * then rely on those checks to hand out pointers into the caller's image. The writer copies data
 * into memory chunk by chunk until Layout puts it all into one buffer. Serialize and Save both go
 * through Layout and then drop the chunks, though Save keeps them when it fails.
 */
#include "kernel/ChunkFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ByteOrder.h"
#include "FileMemory.h"
#include "kernel/Log.h"

namespace zel {

// ---------------------------------------------------------------------------------------
// ChunkFileReader

ChunkFileResult ChunkFileReader::Open(const char* fileName, const void* image, u32 imageSize)
{
    m_fileName.Assign(fileName ? fileName : "");
    // The image is borrowed, not copied: it must stay in memory for as long as the chunk data is
    // in use.
    m_image = static_cast<const u8*>(image);
    m_table = nullptr;
    // Stays null until all checks have passed, so GetChunkData and FindChunk find nothing after a
    // failed Open. GetEntry asks only for m_table, because the checks below read entries through
    // it.
    m_valid = nullptr;
    m_header = ChunkFileHeader();
    if (!m_image || imageSize < CHUNK_FILE_HEADER_SIZE ||
        std::memcmp(m_image, CHUNK_FILE_MAGIC, CHUNK_FILE_MAGIC_SIZE) != 0)
        return CHUNK_FILE_NOT_CHUNK;

    std::memcpy(m_header.containerName, m_image + CHUNK_FILE_MAGIC_SIZE, CHUNK_FILE_NAME_SIZE - 1);
    m_header.containerName[CHUNK_FILE_NAME_SIZE - 1] = 0;
    m_header.version = ReadU32LE(m_image + 32);
    m_header.chunkCount = ReadU32LE(m_image + 36);
    m_header.tableOffset = ReadU32LE(m_image + 40);
    // Summed in 64 bits, as a table offset near 0xFFFFFFFF would wrap to a small 32-bit sum and
    // pass.
    if (u64(m_header.tableOffset) + u64(CHUNK_FILE_ENTRY_SIZE) * m_header.chunkCount > imageSize)
        return CHUNK_FILE_NOT_CHUNK;

    m_table = m_image + m_header.tableOffset;
    for (u32 i = 0; i < m_header.chunkCount; ++i) {
        const ChunkTableEntry e = GetEntry(i);
        // Offset 0xFFFFFFF0 with size 0x20 would come to 0x10 in 32 bits; in 64 bits it is
        // refused.
        if (u64(e.offset) + e.size > imageSize) {
            ZEL_LOG_ERROR("ChunkFileReader::Open: chunk %u of '%s' lies outside the file", i, m_fileName.CStr());
            m_table = nullptr;
            return CHUNK_FILE_NOT_CHUNK;
        }
    }
    // Every byte belongs to one chunk at most: a table that lists a chunk twice, or chunks
    // that share bytes, would make a loader build the same data once per entry.
    // Empty chunks hold no bytes and may sit anywhere.
    std::vector<std::pair<u32, u32>> spans; // offset, size of each non-empty chunk
    spans.reserve(m_header.chunkCount);
    for (u32 i = 0; i < m_header.chunkCount; ++i) {
        const ChunkTableEntry e = GetEntry(i);
        if (e.size != 0)
            spans.emplace_back(e.offset, e.size);
    }
    // Sorted by offset, any overlap shows between neighbours. Spans (44, 10) and (50, 4) fail
    // because 54 > 50, while (44, 6) and (50, 4) only touch and pass.
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i) {
        if (u64(spans[i - 1].first) + spans[i - 1].second > spans[i].first) {
            ZEL_LOG_ERROR("ChunkFileReader::Open: the chunk table of '%s' lists the bytes at offset %u in two "
                          "entries (a repeated or overlapping chunk)",
                          m_fileName.CStr(), spans[i].first);
            m_table = nullptr;
            return CHUNK_FILE_NOT_CHUNK;
        }
    }
    m_valid = m_image;
    return CHUNK_FILE_OK;
}

ChunkTableEntry ChunkFileReader::GetEntry(u32 index) const
{
    ChunkTableEntry e;
    if (!m_table || index >= m_header.chunkCount)
        return e;
    const u8* p = m_table + u64(index) * CHUNK_FILE_ENTRY_SIZE;
    e.type = ReadU32LE(p);
    e.size = ReadU32LE(p + 4);
    e.offset = ReadU32LE(p + 8);
    e.reserved = ReadU32LE(p + 12);
    return e;
}

// An empty chunk yields a pointer too, perhaps one just past the image, so look at the entry's
// size before reading.
const u8* ChunkFileReader::GetChunkData(u32 index) const
{
    if (!m_valid || index >= m_header.chunkCount)
        return nullptr;
    return m_valid + GetEntry(index).offset;
}

// The search includes start itself: to walk all chunks of a type, pass the last result plus one
// until -1 comes back.
i32 ChunkFileReader::FindChunk(u32 type, u32 start) const
{
    if (!m_valid)
        return -1;
    for (u32 i = start; i < m_header.chunkCount; ++i) {
        if (GetEntry(i).type == type)
            return i32(i);
    }
    return -1;
}

// ---------------------------------------------------------------------------------------
// ChunkFileWriter

ChunkFileWriter::ChunkFileWriter(const char* containerName)
{
    for (u32 i = 0; containerName && containerName[i] && i + 1 < CHUNK_FILE_NAME_SIZE; ++i)
        m_containerName[i] = containerName[i];
}

u32 ChunkFileWriter::AddChunk(u32 type)
{
    m_chunks.emplace_back();
    m_chunks.back().type = type;
    return u32(m_chunks.size() - 1);
}

// Blocks added to one chunk are joined in call order. Null bytes add an empty block and succeed;
// m_totalSize must count exactly the bytes stored, since Layout places the table by it.
ChunkFileResult ChunkFileWriter::AddData(u32 chunkIndex, const void* bytes, u32 size)
{
    if (chunkIndex >= m_chunks.size())
        return CHUNK_FILE_NO_CHUNK;
    const u8* p = static_cast<const u8*>(bytes);
    m_chunks[chunkIndex].blocks.emplace_back(p, p + (p ? size : 0));
    m_totalSize += p ? size : 0;
    return CHUNK_FILE_OK;
}

u64 ChunkFileWriter::GetTotalSize() const
{
    return CHUNK_FILE_HEADER_SIZE + m_totalSize + u64(CHUNK_FILE_ENTRY_SIZE) * m_chunks.size();
}

// The buffer must hold GetTotalSize() bytes, a figure to ask for before this call, as Clear resets
// it.
void ChunkFileWriter::Serialize(u8* buffer)
{
    Layout(buffer);
    Clear();
}

// With chunks of 10 and 6 bytes and a header of H bytes, the data starts at H and H + 10 and the
// table at H + 16.
void ChunkFileWriter::Layout(u8* buffer) const
{
    std::memcpy(buffer, CHUNK_FILE_MAGIC, CHUNK_FILE_MAGIC_SIZE);
    // Zeroed first, so that nothing the buffer held before ends up behind a short name.
    std::memset(buffer + CHUNK_FILE_MAGIC_SIZE, 0, CHUNK_FILE_NAME_SIZE + 1);
    std::memcpy(buffer + CHUNK_FILE_MAGIC_SIZE, m_containerName, std::strlen(m_containerName));
    WriteU32LE(buffer + 32, CHUNK_FILE_VERSION);
    WriteU32LE(buffer + 36, u32(m_chunks.size()));
    const u32 tableOffset = u32(CHUNK_FILE_HEADER_SIZE + m_totalSize);
    WriteU32LE(buffer + 40, tableOffset);

    u32 offset = CHUNK_FILE_HEADER_SIZE;
    u8* entry = buffer + tableOffset;
    for (const Chunk& chunk : m_chunks) {
        const u32 first = offset;
        for (const std::vector<u8>& block : chunk.blocks) {
            if (!block.empty())
                std::memcpy(buffer + offset, block.data(), block.size());
            offset += u32(block.size());
        }
        WriteU32LE(entry, chunk.type);
        WriteU32LE(entry + 4, offset - first);
        WriteU32LE(entry + 8, first);
        WriteU32LE(entry + 12, 0);
        entry += CHUNK_FILE_ENTRY_SIZE;
    }
}

// Every failure returns CHUNK_FILE_CANNOT_OPEN, even a short write; the log tells the later ones
// apart.
ChunkFileResult ChunkFileWriter::Save(const char* fileName, FileAccess access)
{
    FileHandle file = FileServer::Get()->Open(fileName, FILE_OPEN_WRITE, access);
    if (!file.IsOpen())
        return CHUNK_FILE_CANNOT_OPEN;
    const u64 total = GetTotalSize();
    // Offsets in the header and the table are 32 bits wide, so a larger file could not be
    // described.
    if (total > 0xFFFFFFFFu) {
        ZEL_LOG_ERROR("ChunkFileWriter::Save: '%s' would exceed 4 GiB", fileName);
        return CHUNK_FILE_CANNOT_OPEN;
    }
    u8* buffer = static_cast<u8*>(filemem::AllocUntagged(size_t(total)));
    if (!buffer) {
        ZEL_LOG_ERROR("ChunkFileWriter::Save: out of memory for '%s'", fileName);
        return CHUNK_FILE_CANNOT_OPEN;
    }
    Layout(buffer);
    const u32 written = file.Write(buffer, u32(total));
    filemem::Free(buffer);
    if (written != total) {
        // The chunks stay, so the caller may try again.
        ZEL_LOG_ERROR("ChunkFileWriter::Save: short write of '%s'", fileName);
        return CHUNK_FILE_CANNOT_OPEN;
    }
    Clear();
    return CHUNK_FILE_OK;
}

void ChunkFileWriter::Clear()
{
    m_chunks.clear();
    m_totalSize = 0;
}

} // namespace zel
