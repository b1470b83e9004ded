#include "kernel/PackageWriter.h"

#include "ByteOrder.h"

#include <algorithm>
#include <cstring>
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
    if (compress && size && Pack(bytes, size, file.stored) && file.stored.size() < size) {
        file.packed = true;
    } else {
        file.stored.assign(bytes, bytes + size);
        file.packed = false;
    }

    const char* text = normalized.CStr();
    const u32 length = u32(std::strlen(text));
    const u32 hash = u32(std::hash<std::string_view>()(std::string_view(text, length)));
    if (2 * (m_files.size() + 1) > m_slots.size())
        GrowIndex();
    const u32 slot = FindSlot(text, length, hash);
    if (const u32 at = u32(m_slots[slot]); at != 0) {
        // The same name again: the new contents replace the old under the old name.
        File& old = m_files[at - 1];
        file.name = std::move(old.name);
        old = std::move(file);
        return true;
    }
    file.name.assign(text, length);
    m_files.push_back(std::move(file));
    m_slots[slot] = u64(hash) << 32 | u32(m_files.size());
    return true;
}

u32 PackageWriter::FindSlot(const char* name, u32 length, u32 hash) const
{
    const size_t mask = m_slots.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const u64 slot = m_slots[at];
        const u32 file = u32(slot);
        if (file == 0)
            return u32(at);
        const std::string& other = m_files[file - 1].name;
        if (u32(slot >> 32) == hash && other.size() == length && std::memcmp(other.data(), name, length) == 0)
            return u32(at);
    }
}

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
}

bool PackageWriter::Build(std::vector<u8>& out) const
{
    std::vector<const File*> files;
    for (const File& f : m_files)
        files.push_back(&f);
    std::sort(files.begin(), files.end(),
              [](const File* a, const File* b) { return std::strcmp(a->name.c_str(), b->name.c_str()) < 0; });

    std::vector<u8> names;
    std::vector<PakEntry> entries;
    std::vector<u8> data;
    for (const File* f : files) {
        if (data.size() + f->stored.size() > 0xFFFFFFFFull)
            return false;
        PakEntry e;
        e.size = f->size;
        e.packedSize = u32(f->stored.size());
        e.offset = u32(data.size());
        e.nameOffset = u32(names.size());
        e.nameLength = u32(f->name.size());
        e.packed = f->packed ? PAK_PACKED : 0;
        e.timeHigh = u32(f->lastWriteTime >> 32);
        e.timeLow = u32(f->lastWriteTime);
        entries.push_back(e);
        names.insert(names.end(), f->name.begin(), f->name.end());
        names.push_back(0);
        data.insert(data.end(), f->stored.begin(), f->stored.end());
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
    const bool ok = !file->HasError() && file->Write(image.data(), u32(image.size())) == image.size();
    file->Release();
    if (!ok)
        ZEL_LOG_ERROR("PackageWriter::Save: cannot write '%s'", path ? path : "");
    return ok;
}

} // namespace zel
