// PackageWriter: builds pak archives (kernel/Package.h) from files in memory, for tools,
// tests and packing the game's data.
//
//     PackageWriter w;
//     w.AddFile("Scripts/Main.lua", text, size, true);   // the name is normalised
//     w.Save("data.pak");
#pragma once

#include <memory>
#include <vector>

#include "kernel/Package.h"

namespace zel {

class PackageWriter {
public:
    // Adds or replaces an entry; compress packs it with zlib when that makes it smaller.
    // False for an empty or unsafe name (absolute, or a ".." component). The cost of one
    // add does not grow with the entries already added.
    bool AddFile(const char* name, const void* data, u32 size, bool compress, u64 lastWriteTime = 0);
    u32 GetFileCount() const { return u32(m_files.size()); }
    void Clear();

    // The archive image; false when it would not fit the format's 32-bit fields.
    bool Build(std::vector<u8>& out) const;
    // Build, then write the file (a disk path). ERROR line on failure.
    bool Save(const char* path) const;

    // Assembles an archive image from raw parts, exactly as given (no validation):
    // the register holds the unscrambled names; entries must be sorted by name by the
    // caller. Masks, the check word and name scrambling are applied here. Tests use it to
    // build hostile archives.
    static bool BuildRaw(const std::vector<u8>& nameRegister, const std::vector<PakEntry>& entries,
                         const std::vector<u8>& data, std::vector<u8>& out);

private:
    struct File {
        const char* name = nullptr; // normalised, terminated, in m_blocks
        const u8* stored = nullptr; // in m_blocks
        u32 nameLength = 0;
        u32 storedSize = 0;
        u32 size = 0; // unpacked
        bool packed = false;
        u64 lastWriteTime = 0;
    };
    // Slot of the index for a name: the file's, or the free one where it would go.
    u32 FindSlot(const char* name, u32 length, u32 hash) const;
    void GrowIndex();
    // Room for bytes that stay where they are until Clear.
    u8* Take(size_t bytes);

    std::vector<File> m_files;
    // Open addressing with linear probing over a power-of-two table, at most half full:
    // per slot the name's hash and the file's position + 1 (0: free).
    std::vector<u64> m_slots;
    // The names and stored bytes one after another in blocks that never move, so an add
    // makes no heap block of its own and writes where the last one ended. Contents that
    // a later add of the same name replaced stay unused until Clear.
    std::vector<std::unique_ptr<u8[]>> m_blocks;
    u8* m_free = nullptr;
    size_t m_freeBytes = 0;
};

} // namespace zel
