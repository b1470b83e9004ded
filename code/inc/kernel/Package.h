// Pak archives: one read-only file that holds many game files under their normalised
// relative names (lower case, '\' separators), each stored as is or as one zlib stream.
// The file server opens every ".pak" named in the data-source list or found in a data
// directory as a Package and asks the packages, in the order they were opened, for any
// name that no loose file provides.
//
// Layout (little-endian u32 fields):
//   0   magic "KAPV", version 2, entry count, name register unpacked size,
//       name register packed size R                  (the 20-byte PakHeader)
//   20  check word
//   24  name register, zlib stream of R bytes (first word masked)
//   24+R  file table unpacked size, packed size T
//   32+R  file table, zlib stream of T bytes (first word masked): one 32-byte PakEntry
//         per entry, sorted by name in byte order
//   32+R+T  entry data; entry offsets count from here
// Names in the register are scrambled; PackageFormat holds the check, the masks and the
// scrambling, shared with PackageWriter.
//
// Every size, offset and name is checked against the register, the table and the file
// size on open: an archive that fails a check is refused whole with an ERROR line.
//
// Open also builds a hash index of the names: groups of eight records (a 16-bit tag of
// the name's hash and the entry), each group followed in the same block by the names of
// its records, the blocks a quarter larger than the names need. A look-up finds its
// block from the hash alone and fetches it whole, so it costs one round of cache misses
// in one place whatever the archive's size, and it picks the record by the tags without
// a branch per record; the entries keep the sorted order the format gives them (their
// name offsets point into the new layout).
#pragma once

#include "kernel/FixedString.h"

namespace zel {

constexpr u32 PAK_MAGIC = 0x5650414Bu; // "KAPV" read as a little-endian u32
constexpr u32 PAK_VERSION = 2;
constexpr u32 PAK_HEADER_SIZE = 20;
constexpr u32 PAK_ENTRY_SIZE = 32;
constexpr u32 PAK_PACKED = 1; // PakEntry::packed: the stored bytes are one zlib stream

struct PakHeader {
    u32 magic = 0;
    u32 version = 0;
    u32 entryCount = 0;
    u32 registerSize = 0;       // name register, unpacked
    u32 registerPackedSize = 0; // R
};

struct PakEntry {
    u32 size = 0;       // unpacked
    u32 packedSize = 0; // bytes stored in the archive
    u32 offset = 0;     // from the data start
    u32 nameOffset = 0; // into the name register
    u32 nameLength = 0; // characters, without the terminator
    u32 packed = 0;     // PAK_PACKED, or stored as is
    u32 timeHigh = 0;   // last-write file time
    u32 timeLow = 0;

    u64 GetLastWriteTime() const { return (u64(timeHigh) << 32) | timeLow; }
};

// The archive's own protections, the same in the reader and the writer.
namespace PackageFormat {
// Whether a check word passes.
bool CheckWordPasses(u32 word);
// A passing check word; seed picks one of many.
u32 MakeCheckWord(u32 seed);
// The masks of the first words of the packed name register and file table.
u32 RegisterMask(const PakHeader& header, u32 checkWord);
u32 TableMask(const PakHeader& header, u32 checkWord, u32 tablePackedSize);
// XORs the first (up to) four bytes of a packed stream with the mask, little-endian.
void ApplyMask(u8* stream, u32 size, u32 mask);
// Scrambles or unscrambles (the same operation) one entry's name in place.
void ScrambleName(char* name, u32 length, u32 entryIndex);
// Reads or writes one entry record of 32 bytes.
void ReadEntry(const u8* bytes, PakEntry& out);
void WriteEntry(const PakEntry& entry, u8* out);
} // namespace PackageFormat

class Package {
public:
    Package() = default;
    ~Package() { Close(); }
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    // Reads and checks the header, the check word, the name register and the file table.
    // Memory tag "FileServer/Temp".
    bool Open(const char* path);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    // The entry of a normalised name (exact bytes), or -1.
    i32 FindEntry(const char* normalizedName) const;
    // The whole entry in a new global-heap block that the caller owns (memory tag
    // "FileServer/Temp"); null (size 0, time 0, owns false) when not found or on failure.
    void* ExtractFile(const char* normalizedName, u32* size, u64* lastWriteTime, bool* ownsData);
    // The entry's unpacked bytes into a buffer of at least its size.
    bool ExtractFileInto(i32 index, void* buffer);
    // The first entry at or after start whose name matches the mask (zel::WildcardMatch),
    // or the entry count.
    u32 FindMatching(u32 start, const char* mask) const;

    u32 GetEntryCount() const { return m_header.entryCount; }
    const PakEntry& GetEntry(u32 index) const { return m_entries[index]; }
    const char* GetEntryName(u32 index) const { return m_names + m_entries[index].nameOffset; }
    // The path as opened.
    const char* GetPath() const { return m_path.CStr(); }
    u32 GetFileSize() const { return m_fileSize; }
    u32 GetDataStart() const { return m_dataStart; }

private:
    bool Refuse(const char* what);
    bool ReadExact(u64 offset, void* buffer, u32 size) const;
    bool ReadStream(u64 offset, u32 packedSize, u32 mask, void* dest, u32 size, const char* what);
    bool ValidateEntries();
    void UnscrambleNames();
    bool BuildIndex();

    FixedPath m_path;
    int m_fd = -1;
    u32 m_fileSize = 0;
    u32 m_dataStart = 0;
    PakHeader m_header;
    char* m_names = nullptr;
    PakEntry* m_entries = nullptr;
    char* m_block = nullptr; // the allocation that holds the index and the names
    u32 m_groupCount = 0;    // of the index; 0 when empty
    u32 m_blockBytes = 0;    // a group's records and its share of the names
    u32 m_longestName = 0;   // characters
};

} // namespace zel
