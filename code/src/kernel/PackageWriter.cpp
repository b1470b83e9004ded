/*
 * Gathers named files in memory and turns them into one pak image. AddFile normalises the name,
 * deflates the contents if that helps, copies both into shared blocks and records the file, with a
 * hash index over the names to catch duplicates. Build sorts the records and lays out names,
 * entries and data; BuildRaw packs, masks and joins them, and Save writes the image to disk. File
 * records point into the blocks, and index slots hold positions in the file list, so these three
 * containers must change together.
 */
#include "kernel/PackageWriter.h"

#include "ByteOrder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <zlib.h>

#include "kernel/Compression.h"
#include "kernel/FileServer.h"
#include "kernel/Log.h"

namespace zel {

namespace {

void PutU32(std::vector<u8>& out, u32 v)
{
    u8 bytes[4];
    WriteU32LE(bytes, v);
    out.insert(out.end(), bytes, bytes + 4);
}

// Blocks of the writer's names and stored bytes; a larger file gets a block of its own.
constexpr size_t WRITER_BLOCK_BYTES = size_t(64) << 10;

// The output is first sized for the worst case, then cut to the length deflate reports. On failure
// it keeps the oversized buffer, so its contents count only when the result is true.
bool Pack(const u8* data, u32 size, std::vector<u8>& out)
{
    u32 length = DeflateBound(size);
    out.resize(length);
    if (DeflateBuffer(out.data(), &length, data, size) != Z_OK)
        return false;
    out.resize(length);
    return true;
}

} // namespace

// Null data is accepted only with size 0. The file list changes only after room for the contents
// was found, so a false result leaves the files added earlier as they were.
bool PackageWriter::AddFile(const char* name, const void* data, u32 size, bool compress, u64 lastWriteTime)
{
    if (!name || !*name || FileServer::IsUnsafeName(name) || std::strlen(name) > MAX_PATH_LEN || (!data && size))
        return false;
    FixedPath normalized(name);
    normalized.NormalizePath();
    if (normalized.IsEmpty())
        return false;

    File file;
    file.size = size;
    file.lastWriteTime = lastWriteTime;
    const u8* bytes = static_cast<const u8*>(data);
    std::vector<u8> packed;
    // The packed form is kept only if strictly smaller: 100 bytes that deflate to 104 are stored
    // raw, and so is a file whose packing fails.
    if (compress && size && Pack(bytes, size, packed) && packed.size() < size) {
        bytes = packed.data();
        file.packed = true;
    }
    file.storedSize = file.packed ? u32(packed.size()) : size;

    const char* text = normalized.CStr();
    const u32 length = normalized.Length();
    const u32 hash = u32(std::hash<std::string_view>()(std::string_view(text, length)));
    // Growing before the lookup keeps the index at most half full, so a probe finds an empty slot
    // and ends. With 64 slots the 33rd file triggers it, as 2 * 33 = 66. It also gives the first
    // file a table to search.
    if (2 * (m_files.size() + 1) > m_slots.size())
        GrowIndex();
    const u32 slot = FindSlot(text, length, hash);
    const u32 at = u32(m_slots[slot]);
    // A new name goes with its terminator right behind the stored bytes; a repeated name needs
    // room for the contents only.
    u8* room = Take(file.storedSize + (at != 0 ? 0 : size_t(length) + 1));
    if (!room)
        return false;
    if (file.storedSize)
        std::memcpy(room, bytes, file.storedSize);
    file.stored = room;
    if (at != 0) {
        // The same name again: the new contents replace the old under the old name.
        File& old = m_files[at - 1];
        // The new record has no name yet, so it takes over the old pointer before overwriting the
        // record. The position in the list stays the same, so the index slot needs no change.
        file.name = old.name;
        file.nameLength = old.nameLength;
        old = file;
        return true;
    }
    char* stored = reinterpret_cast<char*>(room + file.storedSize);
    std::memcpy(stored, text, length + 1);
    file.name = stored;
    file.nameLength = length;
    m_files.push_back(file);
    // The upper half holds the hash, the lower half the file's position plus one, which leaves 0
    // to mark an empty slot.
    m_slots[slot] = u64(hash) << 32 | u32(m_files.size());
    return true;
}

// Cuts room off the current block by moving a pointer, without alignment. With 10000 bytes left, a
// request for 20000 starts a new 64 KiB block and abandons the rest; one for 40000 gets its own
// block and the 10000 stay usable.
u8* PackageWriter::Take(size_t bytes)
{
    if (bytes <= m_freeBytes && m_free) {
        u8* at = m_free;
        m_free += bytes;
        m_freeBytes -= bytes;
        return at;
    }
    // A large file gets a block of its own and leaves the current block's room as it is.
    const bool own = bytes >= WRITER_BLOCK_BYTES / 2;
    const size_t blockBytes = own ? bytes : WRITER_BLOCK_BYTES;
    u8* block = new (std::nothrow) u8[blockBytes];
    if (!block)
        return nullptr;
    m_blocks.emplace_back(block);
    if (own)
        return block;
    m_free = block + bytes;
    m_freeBytes = blockBytes - bytes;
    return block;
}

// Linear probing from the hash's home slot, giving either the name's slot or the empty one where
// it belongs. The mask needs a power-of-two table size.
u32 PackageWriter::FindSlot(const char* name, u32 length, u32 hash) const
{
    const size_t mask = m_slots.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const u64 slot = m_slots[at];
        const u32 file = u32(slot);
        if (file == 0)
            return u32(at);
        if (u32(slot >> 32) == hash) {
            const File& other = m_files[file - 1];
            if (other.nameLength == length && std::memcmp(other.name, name, length) == 0)
                return u32(at);
        }
    }
}

// Starts at 64 slots and doubles, which keeps the size a power of two. Entries are re-placed by
// their stored hash; they are known to differ, so no names are compared.
void PackageWriter::GrowIndex()
{
    std::vector<u64> slots(m_slots.empty() ? 64 : 2 * m_slots.size(), 0);
    const size_t mask = slots.size() - 1;
    for (const u64 slot : m_slots) {
        if (u32(slot) == 0)
            continue;
        size_t at = (slot >> 32) & mask;
        while (slots[at] != 0)
            at = (at + 1) & mask;
        slots[at] = slot;
    }
    m_slots.swap(slots);
}

void PackageWriter::Clear()
{
    m_files.clear();
    m_slots.clear();
    m_blocks.clear();
    // Without this reset Take would go on handing out room in a block that was just dropped.
    m_free = nullptr;
    m_freeBytes = 0;
}

bool PackageWriter::Build(std::vector<u8>& out) const
{
    std::vector<const File*> files;
    for (const File& f : m_files)
        files.push_back(&f);
    // Sorting pointers makes the image independent of the order of adding and leaves the list
    // itself, which the index refers to, untouched.
    std::sort(files.begin(), files.end(),
              [](const File* a, const File* b) { return std::strcmp(a->name, b->name) < 0; });

    std::vector<u8> names;
    std::vector<PakEntry> entries;
    std::vector<u8> data;
    for (const File* f : files) {
        // Entry offsets have 32 bits and count from the start of the data section.
        if (data.size() + f->storedSize > 0xFFFFFFFFull)
            return false;
        PakEntry e;
        e.size = f->size;
        e.packedSize = f->storedSize;
        e.offset = u32(data.size());
        e.nameOffset = u32(names.size());
        e.nameLength = f->nameLength;
        e.packed = f->packed ? PAK_PACKED : 0;
        e.timeHigh = u32(f->lastWriteTime >> 32);
        e.timeLow = u32(f->lastWriteTime);
        entries.push_back(e);
        names.insert(names.end(), f->name, f->name + f->nameLength + 1);
        data.insert(data.end(), f->stored, f->stored + f->storedSize);
    }
    return BuildRaw(names, entries, data, out);
}

bool PackageWriter::BuildRaw(const std::vector<u8>& nameRegister, const std::vector<PakEntry>& entries,
                             const std::vector<u8>& data, std::vector<u8>& out)
{
    out.clear();
    std::vector<u8> scrambled = nameRegister;
    for (u32 i = 0; i < entries.size(); ++i) {
        const PakEntry& e = entries[i];
        // The sum is taken in 64 bits so that it cannot wrap past the check; an entry whose name
        // lies outside the register is left unscrambled. The entry's position feeds the
        // scrambling, so the order of entries matters.
        if (u64(e.nameOffset) + e.nameLength <= scrambled.size())
            PackageFormat::ScrambleName(reinterpret_cast<char*>(scrambled.data()) + e.nameOffset, e.nameLength, i);
    }
    std::vector<u8> packedNames;
    if (!Pack(scrambled.data(), u32(scrambled.size()), packedNames))
        return false;

    std::vector<u8> table(entries.size() * PAK_ENTRY_SIZE);
    for (size_t i = 0; i < entries.size(); ++i)
        PackageFormat::WriteEntry(entries[i], table.data() + i * PAK_ENTRY_SIZE);
    std::vector<u8> packedTable;
    if (!Pack(table.data(), u32(table.size()), packedTable))
        return false;

    PakHeader header;
    header.magic = PAK_MAGIC;
    header.version = PAK_VERSION;
    header.entryCount = u32(entries.size());
    header.registerSize = u32(nameRegister.size());
    header.registerPackedSize = u32(packedNames.size());
    const u32 checkWord = PackageFormat::MakeCheckWord(header.entryCount * 0x9E37u ^ header.registerSize);
    // Both masks are derived from the header, so its fields must be filled in before this point.
    PackageFormat::ApplyMask(packedNames.data(), u32(packedNames.size()), PackageFormat::RegisterMask(header, checkWord));
    PackageFormat::ApplyMask(packedTable.data(), u32(packedTable.size()),
                             PackageFormat::TableMask(header, checkWord, u32(packedTable.size())));

    PutU32(out, header.magic);
    PutU32(out, header.version);
    PutU32(out, header.entryCount);
    PutU32(out, header.registerSize);
    PutU32(out, header.registerPackedSize);
    PutU32(out, checkWord);
    out.insert(out.end(), packedNames.begin(), packedNames.end());
    PutU32(out, u32(table.size()));
    PutU32(out, u32(packedTable.size()));
    out.insert(out.end(), packedTable.begin(), packedTable.end());
    out.insert(out.end(), data.begin(), data.end());
    // The headers and tables count too: data that passed Build's check can still push the image
    // over the limit.
    return out.size() <= 0xFFFFFFFFull;
}

bool PackageWriter::Save(const char* path) const
{
    std::vector<u8> image;
    if (!Build(image)) {
        ZEL_LOG_ERROR("PackageWriter::Save: '%s' does not fit the pak format", path ? path : "");
        return false;
    }
    DiskFile* file = DiskFile::Create(path, FILE_OPEN_WRITE);
    if (!file)
        return false;
    // A short write counts as failure, and the file is released either way.
    const bool ok = !file->HasError() && file->Write(image.data(), u32(image.size())) == image.size();
    file->Release();
    if (!ok)
        ZEL_LOG_ERROR("PackageWriter::Save: cannot write '%s'", path ? path : "");
    return ok;
}

} // namespace zel
