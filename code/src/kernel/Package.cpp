#include "kernel/Package.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "ByteOrder.h"
#include "FileMemory.h"
#include "FilePath.h"
#include "kernel/Compression.h"
#include "kernel/Log.h"
#include "kernel/ReadBuffers.h"
#include "kernel/Str.h"

namespace zel {

namespace {

// Deflate never expands data by more than about 1032 to 1; a claimed unpacked size
// beyond this bound cannot come from that many packed bytes.
constexpr u64 MAX_INFLATE_RATIO = 1040;
constexpr u64 INFLATE_SLACK = 1024;

constexpr u32 CHECK_MULTIPLIER = 0x9E3779B1u;
constexpr u32 CHECK_SHIFT = 20;
constexpr u32 CHECK_VALUE = 0x5A7u; // the 12-bit value a passing word turns into

u32 Mix(u32 h)
{
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

bool Plausible(u64 unpacked, u64 packed)
{
    return unpacked <= packed * MAX_INFLATE_RATIO + INFLATE_SLACK;
}

constexpr u32 EMPTY_SLOT = 0xFFFFFFFFu;

// A 64-bit hash of a name, eight bytes at a time. Its low half picks the slot, its high
// half is the tag that rules out most other names without reading them.
u64 HashName(const char* name, size_t length)
{
    constexpr u64 K = 0xBF58476D1CE4E5B9ull;
    u64 h = 0x9E3779B97F4A7C15ull ^ length;
    while (length >= 8) {
        u64 word;
        std::memcpy(&word, name, 8);
        h = (h ^ word) * K;
        h ^= h >> 31;
        name += 8;
        length -= 8;
    }
    if (length) {
        u64 word = 0;
        std::memcpy(&word, name, length);
        h = (h ^ word) * K;
        h ^= h >> 31;
    }
    h ^= h >> 29;
    h *= 0x94D049BB133111EBull;
    h ^= h >> 32;
    return h;
}

// The index and the names of a large archive are read at random: ask for huge pages, so
// that a look-up does not add a page-table walk to each of its cache misses. Only the
// whole 2 MiB pages inside the block are advised; a refusal changes nothing.
void AdviseHugePages(void* block, u64 size)
{
    constexpr uintptr_t HUGE_PAGE = uintptr_t(2) << 20;
    const uintptr_t first = (uintptr_t(block) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const uintptr_t end = (uintptr_t(block) + size) & ~(HUGE_PAGE - 1);
    if (block && end > first)
        ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

u32 FirstSlot(u64 hash, u32 slotCount)
{
    return u32((u64(u32(hash)) * slotCount) >> 32);
}

} // namespace

// ---------------------------------------------------------------------------------------
// PackageFormat

namespace PackageFormat {

bool CheckWordPasses(u32 word)
{
    return ((word * CHECK_MULTIPLIER) >> CHECK_SHIFT) == CHECK_VALUE;
}

u32 MakeCheckWord(u32 seed)
{
    // The multiplicative inverse of the odd multiplier modulo 2^32 (Newton's iteration).
    u32 inverse = CHECK_MULTIPLIER;
    for (int i = 0; i < 5; ++i)
        inverse *= 2u - CHECK_MULTIPLIER * inverse;
    const u32 product = (CHECK_VALUE << CHECK_SHIFT) | (seed & ((1u << CHECK_SHIFT) - 1));
    return product * inverse;
}

u32 RegisterMask(const PakHeader& header, u32 checkWord)
{
    return Mix(header.entryCount * 0x27D4EB2Fu ^ header.registerSize * 0x165667B1u ^
               header.registerPackedSize * 0xD3A2646Cu ^ checkWord ^ 0x6B43A9B5u);
}

u32 TableMask(const PakHeader& header, u32 checkWord, u32 tablePackedSize)
{
    return Mix(header.entryCount * 0x9E3779B1u ^ header.registerPackedSize * 0x85EBCA77u ^
               tablePackedSize * 0xC2B2AE3Du ^ checkWord ^ 0x1B873593u);
}

void ApplyMask(u8* stream, u32 size, u32 mask)
{
    for (u32 i = 0; i < size && i < 4; ++i)
        stream[i] ^= u8(mask >> (8 * i));
}

void ScrambleName(char* name, u32 length, u32 entryIndex)
{
    for (u32 i = 0; i < length; ++i)
        name[i] = char(u8(name[i]) ^ u8(entryIndex * 0x9Du + length * 0x3Bu + i * 0x11u + 0xA5u));
}

void ReadEntry(const u8* bytes, PakEntry& out)
{
    out.size = ReadU32LE(bytes);
    out.packedSize = ReadU32LE(bytes + 4);
    out.offset = ReadU32LE(bytes + 8);
    out.nameOffset = ReadU32LE(bytes + 12);
    out.nameLength = ReadU32LE(bytes + 16);
    out.packed = ReadU32LE(bytes + 20);
    out.timeHigh = ReadU32LE(bytes + 24);
    out.timeLow = ReadU32LE(bytes + 28);
}

void WriteEntry(const PakEntry& entry, u8* out)
{
    WriteU32LE(out, entry.size);
    WriteU32LE(out + 4, entry.packedSize);
    WriteU32LE(out + 8, entry.offset);
    WriteU32LE(out + 12, entry.nameOffset);
    WriteU32LE(out + 16, entry.nameLength);
    WriteU32LE(out + 20, entry.packed);
    WriteU32LE(out + 24, entry.timeHigh);
    WriteU32LE(out + 28, entry.timeLow);
}

} // namespace PackageFormat

// ---------------------------------------------------------------------------------------
// Package

struct PakIndexSlot {
    u32 tag;   // high half of the name's hash
    u32 index; // the entry, EMPTY_SLOT when the slot is free
    u32 name;  // where the entry's name begins in the name register
};

namespace {

// Slots per group of the index; each group has a bucket of the name register.
constexpr u32 SLOT_GROUP = 8;
constexpr u32 CACHE_LINE = 64;
// Lines of a bucket fetched ahead by a look-up.
constexpr u32 PREFETCH_LINES_MAX = 8;

} // namespace

bool Package::Refuse(const char* what)
{
    ZEL_LOG_ERROR("Package::Open: pak '%s' refused: %s", m_path.CStr(), what);
    Close();
    return false;
}

bool Package::ReadExact(u64 offset, void* buffer, u32 size) const
{
    if (m_fd < 0 || offset + size > m_fileSize)
        return false;
    u8* out = static_cast<u8*>(buffer);
    u32 done = 0;
    while (done < size) {
        const ssize_t n = ::pread(m_fd, out + done, size - done, off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        done += u32(n);
    }
    return true;
}

// Reads packedSize bytes at offset, removes the mask and inflates them into exactly
// size bytes of dest.
bool Package::ReadStream(u64 offset, u32 packedSize, u32 mask, void* dest, u32 size, const char* what)
{
    u8* packed = static_cast<u8*>(filemem::Alloc(packedSize, filemem::TAG_TEMP));
    if (!packed)
        return Refuse("out of memory");
    if (!ReadExact(offset, packed, packedSize)) {
        filemem::Free(packed);
        return Refuse("short read");
    }
    PackageFormat::ApplyMask(packed, packedSize, mask);
    u32 length = size;
    const bool ok = Uncompress(dest, &length, packed, packedSize) && length == size;
    filemem::Free(packed);
    if (!ok) {
        ZEL_LOG_FATAL("Failed to read %s for pak '%s'", what, m_path.CStr());
        Close();
        return false;
    }
    return true;
}

bool Package::Open(const char* path)
{
    Close();
    if (!path || !*path)
        return false;
    m_path.Assign(path);
    filemem::TagScope scope(filemem::TAG_TEMP);

    const std::string disk = filepath::ToDisk(path);
    do {
        m_fd = ::open(disk.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); // a FIFO is refused, not waited on
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0) {
        ZEL_LOG_ERROR("Package::Open: cannot open pak '%s'", m_path.CStr());
        return false;
    }
    struct stat st;
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))
        return Refuse("not a file");
    if (u64(st.st_size) > 0xFFFFFFFFu)
        return Refuse("larger than 4 GiB");
    m_fileSize = u32(st.st_size);

    u8 head[PAK_HEADER_SIZE + 4];
    if (!ReadExact(0, head, sizeof head))
        return Refuse("shorter than its header");
    m_header.magic = ReadU32LE(head);
    m_header.version = ReadU32LE(head + 4);
    m_header.entryCount = ReadU32LE(head + 8);
    m_header.registerSize = ReadU32LE(head + 12);
    m_header.registerPackedSize = ReadU32LE(head + 16);
    const u32 checkWord = ReadU32LE(head + 20);
    if (m_header.magic != PAK_MAGIC)
        return Refuse("wrong magic");
    if (m_header.version != PAK_VERSION)
        return Refuse("wrong version");
    if (!PackageFormat::CheckWordPasses(checkWord))
        return Refuse("wrong check word");

    // Every size against the file before anything is allocated.
    const u64 registerPacked = m_header.registerPackedSize;
    const u64 tableHead = 24 + registerPacked;
    if (tableHead + 8 > m_fileSize)
        return Refuse("name register runs past the end of the file");
    if (!Plausible(m_header.registerSize, registerPacked))
        return Refuse("name register size does not fit its packed size");
    if (u64(m_header.entryCount) * 2 > m_header.registerSize)
        return Refuse("name register too small for its entries");

    u8 tableSizes[8];
    if (!ReadExact(tableHead, tableSizes, sizeof tableSizes))
        return Refuse("short read");
    const u32 tableSize = ReadU32LE(tableSizes);
    const u32 tablePacked = ReadU32LE(tableSizes + 4);
    if (u64(tableSize) != u64(m_header.entryCount) * PAK_ENTRY_SIZE)
        return Refuse("file table size does not match the entry count");
    if (tableHead + 8 + tablePacked > m_fileSize)
        return Refuse("file table runs past the end of the file");
    if (!Plausible(tableSize, tablePacked))
        return Refuse("file table size does not fit its packed size");
    m_dataStart = u32(tableHead + 8 + tablePacked);

    // The name register, with one guard byte so that every name is terminated.
    m_names = static_cast<char*>(filemem::Alloc(u64(m_header.registerSize) + 1, filemem::TAG_TEMP));
    if (!m_names)
        return Refuse("out of memory");
    AdviseHugePages(m_names, m_header.registerSize);
    m_names[m_header.registerSize] = 0;
    if (m_header.registerSize &&
        !ReadStream(24, m_header.registerPackedSize, PackageFormat::RegisterMask(m_header, checkWord), m_names,
                    m_header.registerSize, "name register"))
        return false;

    u8* table = nullptr;
    if (tableSize) {
        m_entries = static_cast<PakEntry*>(filemem::Alloc(sizeof(PakEntry) * u64(m_header.entryCount), filemem::TAG_TEMP));
        if (!m_entries)
            return Refuse("out of memory");
        table = static_cast<u8*>(filemem::Alloc(tableSize, filemem::TAG_TEMP));
        if (!table)
            return Refuse("out of memory");
        if (!ReadStream(tableHead + 8, tablePacked, PackageFormat::TableMask(m_header, checkWord, tablePacked), table,
                        tableSize, "file table")) {
            filemem::Free(table);
            return false;
        }
        for (u32 i = 0; i < m_header.entryCount; ++i)
            PackageFormat::ReadEntry(table + u64(i) * PAK_ENTRY_SIZE, m_entries[i]);
        filemem::Free(table);
    }
    if (!ValidateEntries())
        return false;
    UnscrambleNames();
    // Names are checked again once readable: terminated, without inner zeros, sorted
    // (so no name appears twice).
    for (u32 i = 0; i < m_header.entryCount; ++i) {
        const PakEntry& e = m_entries[i];
        if (StrLen(m_names + e.nameOffset) != e.nameLength || m_names[e.nameOffset + e.nameLength] != 0)
            return Refuse("an entry name is not terminated");
        if (i > 0 && std::strcmp(GetEntryName(i - 1), GetEntryName(i)) >= 0)
            return Refuse("entries are not sorted by name");
    }
    return BuildIndex();
}

// The index is an open-addressing table of slots in groups of eight. The name register
// is rebuilt as one bucket of a fixed size per group, holding the names of the group's
// slots, and an overflow area after the buckets for the names that do not fit. A
// look-up computes where its group's slots and its group's bucket lie from the hash
// alone and fetches both at once: a name in its bucket costs one round of cache misses,
// not a read of the slot (or of a table of starts) and then a read of the name.
bool Package::BuildIndex()
{
    const u32 count = m_header.entryCount;
    if (count == 0)
        return true;
    // Two thirds full at most; always at least one free slot, which ends every probe.
    u64 slots = u64(count) + count / 2 + 1;
    slots = (slots + SLOT_GROUP - 1) / SLOT_GROUP * SLOT_GROUP;
    const u64 groups = slots / SLOT_GROUP;
    u64 namesSize = 0;
    for (u32 i = 0; i < count; ++i)
        namesSize += u64(m_entries[i].nameLength) + 1;
    // A quarter more than a group's names take on average, in whole cache lines: about
    // one name in twenty goes to the overflow area.
    const u64 bucket = std::max<u64>(CACHE_LINE, (namesSize * 5 / 4 / groups + CACHE_LINE - 1) / CACHE_LINE * CACHE_LINE);
    if (slots > 0xFFFFFFFFu || groups * bucket + namesSize > 0xFFFFFFFFu)
        return Refuse("too many entries");
    m_slots = static_cast<PakIndexSlot*>(filemem::Alloc(slots * sizeof(PakIndexSlot), filemem::TAG_TEMP));
    if (!m_slots)
        return Refuse("out of memory");
    AdviseHugePages(m_slots, slots * sizeof(PakIndexSlot));
    m_slotCount = u32(slots);
    m_bucketBytes = u32(bucket);
    for (u32 i = 0; i < m_slotCount; ++i)
        m_slots[i].index = EMPTY_SLOT;
    for (u32 i = 0; i < count; ++i) {
        const PakEntry& e = m_entries[i];
        const u64 hash = HashName(m_names + e.nameOffset, e.nameLength);
        u32 at = FirstSlot(hash, m_slotCount);
        while (m_slots[at].index != EMPTY_SLOT)
            at = at + 1 == m_slotCount ? 0 : at + 1;
        m_slots[at] = PakIndexSlot{u32(hash >> 32), i, 0};
    }
    // Where each name goes: its group's bucket while there is room, else the overflow.
    u64 overflow = groups * bucket;
    for (u32 at = 0; at < m_slotCount; at += SLOT_GROUP) {
        u64 used = u64(at / SLOT_GROUP) * bucket;
        const u64 end = used + bucket;
        for (u32 k = at; k < at + SLOT_GROUP; ++k) {
            PakIndexSlot& slot = m_slots[k];
            if (slot.index == EMPTY_SLOT)
                continue;
            const u32 bytes = m_entries[slot.index].nameLength + 1;
            u64& to = used + bytes <= end ? used : overflow;
            slot.name = u32(to);
            to += bytes;
        }
    }
    char* names = static_cast<char*>(filemem::Alloc(overflow + 1, filemem::TAG_TEMP));
    if (!names)
        return Refuse("out of memory");
    AdviseHugePages(names, overflow);
    for (u32 at = 0; at < m_slotCount; ++at) {
        const PakIndexSlot& slot = m_slots[at];
        if (slot.index == EMPTY_SLOT)
            continue;
        PakEntry& e = m_entries[slot.index];
        std::memcpy(names + slot.name, m_names + e.nameOffset, e.nameLength + 1);
        e.nameOffset = slot.name;
    }
    names[overflow] = 0;
    filemem::Free(m_names);
    m_names = names;
    return true;
}

bool Package::ValidateEntries()
{
    const u64 dataSize = u64(m_fileSize) - m_dataStart;
    for (u32 i = 0; i < m_header.entryCount; ++i) {
        const PakEntry& e = m_entries[i];
        if (e.nameLength == 0 || u64(e.nameOffset) + e.nameLength >= m_header.registerSize)
            return Refuse("an entry name lies outside the name register");
        const u64 stored = e.packed == PAK_PACKED ? e.packedSize : e.size;
        if (u64(e.offset) + stored > dataSize)
            return Refuse("an entry's data lies outside the file");
        if (e.packed == PAK_PACKED && !Plausible(e.size, e.packedSize))
            return Refuse("an entry's size does not fit its packed size");
    }
    return true;
}

void Package::UnscrambleNames()
{
    for (u32 i = 0; i < m_header.entryCount; ++i)
        PackageFormat::ScrambleName(m_names + m_entries[i].nameOffset, m_entries[i].nameLength, i);
}

void Package::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    filemem::Free(m_names);
    m_names = nullptr;
    filemem::Free(m_entries);
    m_entries = nullptr;
    filemem::Free(m_slots);
    m_slots = nullptr;
    m_slotCount = 0;
    m_bucketBytes = 0;
    m_header = PakHeader();
    m_fileSize = 0;
    m_dataStart = 0;
}

i32 Package::FindEntry(const char* normalizedName) const
{
    if (!normalizedName || !m_slots)
        return -1;
    const u64 hash = HashName(normalizedName, std::strlen(normalizedName));
    const u32 tag = u32(hash >> 32);
    u32 at = FirstSlot(hash, m_slotCount);
    const u32 group = at / SLOT_GROUP;
    // The group's slots and its bucket of names, fetched together.
    __builtin_prefetch(m_slots + at);
    __builtin_prefetch(m_slots + group * SLOT_GROUP + SLOT_GROUP - 1);
    const char* bucket = m_names + size_t(group) * m_bucketBytes;
    const u32 lines = std::min(m_bucketBytes / CACHE_LINE, PREFETCH_LINES_MAX);
    for (u32 line = 0; line < lines; ++line)
        __builtin_prefetch(bucket + line * CACHE_LINE);
    for (;;) {
        const PakIndexSlot& slot = m_slots[at];
        if (slot.index == EMPTY_SLOT)
            return -1;
        if (slot.tag == tag && std::strcmp(m_names + slot.name, normalizedName) == 0)
            return i32(slot.index);
        if (++at == m_slotCount)
            at = 0;
    }
}

bool Package::ExtractFileInto(i32 index, void* buffer)
{
    if (!m_entries || index < 0 || u32(index) >= m_header.entryCount || !buffer)
        return false;
    const PakEntry& e = m_entries[index];
    const u64 at = u64(m_dataStart) + e.offset;
    if (e.packed != PAK_PACKED) {
        if (ReadExact(at, buffer, e.size))
            return true;
        ZEL_LOG_ERROR("Package::ExtractFileInto: short read of '%s' in pak '%s'", GetEntryName(u32(index)),
                      m_path.CStr());
        return false;
    }
    void* packed = nullptr;
    {
        filemem::TagScope scope(filemem::TAG_TEMP);
        packed = ReadBuffers::Acquire(e.packedSize);
    }
    if (!packed)
        return false;
    if (!ReadExact(at, packed, e.packedSize)) {
        ReadBuffers::Release(packed);
        ZEL_LOG_ERROR("Package::ExtractFileInto: short read of '%s' in pak '%s'", GetEntryName(u32(index)),
                      m_path.CStr());
        return false;
    }
    u32 length = e.size;
    const int status = InflateBuffer(buffer, &length, packed, e.packedSize);
    ReadBuffers::Release(packed);
    if (status != Z_OK || length != e.size) {
        ZEL_LOG_ERROR("Package::ExtractFileInto: '%s' in pak '%s' does not unpack", GetEntryName(u32(index)),
                      m_path.CStr());
        return false;
    }
    return true;
}

void* Package::ExtractFile(const char* normalizedName, u32* size, u64* lastWriteTime, bool* ownsData)
{
    if (size)
        *size = 0;
    if (lastWriteTime)
        *lastWriteTime = 0;
    if (ownsData)
        *ownsData = false;
    const i32 index = FindEntry(normalizedName);
    if (index < 0)
        return nullptr;
    const PakEntry& e = m_entries[index];
    void* data = filemem::Alloc(e.size, filemem::TAG_TEMP);
    if (!data)
        return nullptr;
    if (!ExtractFileInto(index, data)) {
        filemem::Free(data);
        return nullptr;
    }
    if (size)
        *size = e.size;
    if (lastWriteTime)
        *lastWriteTime = e.GetLastWriteTime();
    if (ownsData)
        *ownsData = true;
    return data;
}

u32 Package::FindMatching(u32 start, const char* mask) const
{
    for (u32 i = start; m_entries && i < m_header.entryCount; ++i) {
        if (WildcardMatch(mask, GetEntryName(i)))
            return i;
    }
    return m_header.entryCount;
}

} // namespace zel
