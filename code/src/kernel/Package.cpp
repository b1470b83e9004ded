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

u64 Load64(const char* p)
{
    u64 v;
    std::memcpy(&v, p, 8);
    return v;
}

u64 Load32(const char* p)
{
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}

// The two halves of the 128-bit product folded together.
u64 MulFold(u64 a, u64 b)
{
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return u64(product) ^ u64(product >> 64);
}

// A 64-bit hash of a name, sixteen bytes a step. The last step reads its bytes with two
// overlapping loads rather than byte by byte, so no load waits on a run of byte stores.
// Its low half picks the group of the index, its top 16 bits are the tag that rules out
// most other names without reading them.
u64 HashName(const char* name, size_t length)
{
    constexpr u64 K0 = 0xA0761D6478BD642Full;
    constexpr u64 K1 = 0xE7037ED1A0B428DBull;
    constexpr u64 K2 = 0x8EBC6AF09C88C6E3ull;
    u64 seed = K0 ^ length;
    size_t left = length;
    while (left > 16) {
        seed = MulFold(Load64(name) ^ K1, Load64(name + 8) ^ seed);
        name += 16;
        left -= 16;
    }
    u64 a = 0;
    u64 b = 0;
    if (left >= 8) {
        a = Load64(name);
        b = Load64(name + left - 8);
    } else if (left >= 4) {
        a = Load32(name);
        b = Load32(name + left - 4);
    } else if (left > 0) {
        a = (u64(u8(name[0])) << 16) | (u64(u8(name[left / 2])) << 8) | u8(name[left - 1]);
    }
    return MulFold(MulFold(a ^ K1, b ^ seed) ^ K2, length ^ K1);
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

namespace {

// Records per group of the index.
constexpr u32 GROUP_RECORDS = 8;
constexpr u32 CACHE_LINE = 64;
// Lines of a block fetched ahead by a look-up.
constexpr u32 PREFETCH_LINES_MAX = 8;
// PakIndexGroup::nameAt of a name outside its block: the entry's name offset says where.
constexpr u16 NAME_ELSEWHERE = 0xFFFF;
// The largest block whose every byte a 16-bit name position reaches.
constexpr u32 BLOCK_BYTES_MAX = 0xFFC0;

// The head of a block: one cache line. A record is free when its tag is 0 (a name's tag
// never is); the names of the records follow in the block in record order.
struct PakIndexGroup {
    u16 tag[GROUP_RECORDS];
    u16 nameAt[GROUP_RECORDS]; // from the block's start, or NAME_ELSEWHERE
    u32 index[GROUP_RECORDS];  // the entry
};
static_assert(sizeof(PakIndexGroup) == CACHE_LINE);

u16 TagOf(u64 hash)
{
    const u16 tag = u16(hash >> 48);
    return u16(tag + (tag == 0));
}

u32 HomeGroup(u64 hash, u32 groupCount)
{
    return u32((u64(u32(hash)) * groupCount) >> 32);
}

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
    m_block = static_cast<char*>(filemem::Alloc(u64(m_header.registerSize) + 1, filemem::TAG_TEMP));
    if (!m_block)
        return Refuse("out of memory");
    m_names = m_block;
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

// The index is a table of groups of eight records, each group the head of a block of a
// fixed size that also holds the names of its records; names that do not fit go to an
// overflow area after the blocks. A name's record lies in its home group, or when that
// is full in the next group with a free record (wrapping), so a look-up that meets a
// group with a free record has seen every group its name could be in. The block's
// place follows from the hash alone: a look-up fetches its records and their names in
// one round of cache misses, not a read of a slot and then a read of the name.
bool Package::BuildIndex()
{
    const u32 count = m_header.entryCount;
    if (count == 0)
        return true;
    // Two thirds full on average; always at least one free record, which ends every probe.
    const u64 groups = (u64(count) + count / 2 + 1 + GROUP_RECORDS - 1) / GROUP_RECORDS;
    u64 namesSize = 0;
    u32 longest = 0;
    for (u32 i = 0; i < count; ++i) {
        namesSize += u64(m_entries[i].nameLength) + 1;
        longest = std::max(longest, m_entries[i].nameLength);
    }
    // A quarter more than a group's names take on average, in whole cache lines: few
    // names go to the overflow area.
    const u64 share = (namesSize * 5 / 4 / groups + CACHE_LINE - 1) / CACHE_LINE * CACHE_LINE;
    const u64 block = std::min<u64>(CACHE_LINE + std::max<u64>(share, CACHE_LINE), BLOCK_BYTES_MAX);
    // The names' area ends with zeros as long as the longest name, so that a look-up may
    // compare as many bytes as its question has from any name.
    const u64 size = groups * block + namesSize + longest + 1;
    if (groups > 0xFFFFFFFFu || size > 0xFFFFFFFFu)
        return Refuse("too many entries");
    char* raw = static_cast<char*>(filemem::Alloc(size + CACHE_LINE, filemem::TAG_TEMP));
    if (!raw)
        return Refuse("out of memory");
    char* base = reinterpret_cast<char*>((uintptr_t(raw) + CACHE_LINE - 1) & ~uintptr_t(CACHE_LINE - 1));
    AdviseHugePages(base, size);
    for (u64 g = 0; g < groups; ++g)
        *reinterpret_cast<PakIndexGroup*>(base + g * block) = PakIndexGroup{};
    for (u32 i = 0; i < count; ++i) {
        const PakEntry& e = m_entries[i];
        const u64 hash = HashName(m_names + e.nameOffset, e.nameLength);
        u32 g = HomeGroup(hash, u32(groups));
        for (;;) {
            PakIndexGroup& group = *reinterpret_cast<PakIndexGroup*>(base + u64(g) * block);
            u32 k = 0;
            while (k < GROUP_RECORDS && group.tag[k] != 0)
                ++k;
            if (k < GROUP_RECORDS) {
                group.tag[k] = TagOf(hash);
                group.index[k] = i;
                break;
            }
            g = g + 1 == groups ? 0 : g + 1;
        }
    }
    // Each name into its group's block while there is room, else into the overflow area.
    u64 overflow = groups * block;
    for (u64 g = 0; g < groups; ++g) {
        char* at = base + g * block;
        PakIndexGroup& group = *reinterpret_cast<PakIndexGroup*>(at);
        u64 used = CACHE_LINE;
        for (u32 k = 0; k < GROUP_RECORDS && group.tag[k] != 0; ++k) {
            PakEntry& e = m_entries[group.index[k]];
            const u32 bytes = e.nameLength + 1;
            const char* name = m_names + e.nameOffset;
            if (used + bytes <= block) {
                group.nameAt[k] = u16(used);
                e.nameOffset = u32(g * block + used);
                used += bytes;
            } else {
                group.nameAt[k] = NAME_ELSEWHERE;
                e.nameOffset = u32(overflow);
                overflow += bytes;
            }
            std::memcpy(base + e.nameOffset, name, bytes);
        }
        std::memset(at + used, 0, block - used);
    }
    std::memset(base + overflow, 0, size - overflow);
    filemem::Free(m_block);
    m_block = raw;
    m_names = base;
    m_groupCount = u32(groups);
    m_blockBytes = u32(block);
    m_longestName = longest;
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
    filemem::Free(m_block);
    m_block = nullptr;
    m_names = nullptr;
    filemem::Free(m_entries);
    m_entries = nullptr;
    m_groupCount = 0;
    m_blockBytes = 0;
    m_longestName = 0;
    m_header = PakHeader();
    m_fileSize = 0;
    m_dataStart = 0;
}

i32 Package::FindEntry(const char* normalizedName) const
{
    if (!normalizedName || m_groupCount == 0)
        return -1;
    const size_t length = std::strlen(normalizedName);
    if (length > m_longestName)
        return -1;
    const u64 hash = HashName(normalizedName, length);
    const u16 tag = TagOf(hash);
    u32 g = HomeGroup(hash, m_groupCount);
    // The whole block at once: the records and the names they point to.
    const char* block = m_names + size_t(g) * m_blockBytes;
    const u32 lines = std::min(m_blockBytes / CACHE_LINE, PREFETCH_LINES_MAX);
    for (u32 line = 0; line < lines; ++line)
        __builtin_prefetch(block + line * CACHE_LINE);
    for (;;) {
        const PakIndexGroup& group = *reinterpret_cast<const PakIndexGroup*>(block);
        // Both masks without a branch per record.
        u32 matches = 0;
        u32 free = 0;
        for (u32 k = 0; k < GROUP_RECORDS; ++k) {
            matches |= u32(group.tag[k] == tag) << k;
            free |= u32(group.tag[k] == 0) << k;
        }
        for (; matches; matches &= matches - 1) {
            const u32 k = u32(__builtin_ctz(matches));
            const char* name = group.nameAt[k] == NAME_ELSEWHERE ? m_names + m_entries[group.index[k]].nameOffset
                                                                 : block + group.nameAt[k];
            // With the terminators: a longer or shorter name differs within these bytes,
            // and the zeros after the last name keep the comparison inside the index.
            if (std::memcmp(name, normalizedName, length + 1) == 0)
                return i32(group.index[k]);
        }
        if (free)
            return -1;
        g = g + 1 == m_groupCount ? 0 : g + 1;
        block = m_names + size_t(g) * m_blockBytes;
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
