// Fuzz target: a valid pak archive built from the input (names, sizes, contents, which
// entries are deflated), then at most one field spoiled: an entry record's field, a
// byte of the name register or of the entry data, the order of two entries, or the
// data cut short. The writer applies the masks, the check word and the name scrambling
// after the spoiling, so the reader inflates the register and the table and the checks
// that follow (entry bounds, names, order, the name index, entry extraction) see the
// spoiled field. Promises: an unspoiled archive opens and gives back every entry byte
// for byte; a spoiled one that opens finds each entry by its own name and extracts
// either nothing or exactly the entry's size. A broken promise traps.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "FileFuzzSupport.h"
#include "kernel/Compression.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/Package.h"
#include "kernel/PackageWriter.h"

using namespace zel;

namespace {

constexpr char NAME_CHARS[] = "abcdefghijklmnopqrstuvwxyz0123456789._\\-";

struct Source {
    std::string content;
    std::string stored;
    bool packed = false;
};

void Trap(bool broken)
{
    if (broken)
        __builtin_trap();
}

u32* Field(PakEntry& e, u32 which)
{
    u32* fields[] = {&e.size, &e.packedSize, &e.offset, &e.nameOffset, &e.nameLength, &e.packed, &e.timeHigh, &e.timeLow};
    return fields[which % 8];
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    static bool ready = (Kernel::Get(), FileServer::Get(), true);
    (void)ready;
    zel::fuzz::Reached();
    fuzz::ByteReader in(data, size);

    // The files, by name (sorted, each name once), as the writer would store them.
    std::map<std::string, Source> files;
    const u32 count = 1 + in.U8() % 12;
    for (u32 i = 0; i < count; ++i) {
        const u32 length = 1 + in.U8() % 24;
        std::string name;
        for (u32 c = 0; c < length; ++c)
            name.push_back(NAME_CHARS[in.U8() % (sizeof NAME_CHARS - 1)]);
        Source source;
        const u32 bytes = in.U16() % 2048;
        const u8 flags = in.U8();
        source.content = in.Bytes(bytes);
        while (source.content.size() < bytes) // the rest repeats, so that it deflates well
            source.content.push_back(char(flags >> 1));
        source.packed = flags & 1;
        if (source.packed) {
            u32 packedLength = DeflateBound(u32(source.content.size()));
            source.stored.resize(packedLength);
            if (DeflateBuffer(source.stored.data(), &packedLength, source.content.data(), u32(source.content.size())) != 0)
                return 0;
            source.stored.resize(packedLength);
        } else {
            source.stored = source.content;
        }
        files[name] = std::move(source);
    }

    std::vector<u8> names;
    std::vector<PakEntry> entries;
    std::vector<u8> stored;
    std::vector<const std::pair<const std::string, Source>*> order;
    for (const auto& file : files) {
        PakEntry e;
        e.size = u32(file.second.content.size());
        e.packedSize = u32(file.second.stored.size());
        e.offset = u32(stored.size());
        e.nameOffset = u32(names.size());
        e.nameLength = u32(file.first.size());
        e.packed = file.second.packed ? PAK_PACKED : 0;
        e.timeHigh = u32(entries.size());
        e.timeLow = 0x01D00000u;
        entries.push_back(e);
        names.insert(names.end(), file.first.begin(), file.first.end());
        names.push_back(0);
        stored.insert(stored.end(), file.second.stored.begin(), file.second.stored.end());
        order.push_back(&file);
    }

    // At most one spoiled field.
    const u8 kind = in.U8() % 14;
    const u32 target = in.U8() % entries.size();
    const u32 value = in.U32();
    switch (kind) {
    case 0:
        break;
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
        *Field(entries[target], kind - 1) = value;
        break;
    case 9: // a small step of one field, where most off-by-one faults live
        *Field(entries[target], value >> 8) += u32(i32(int8_t(value)));
        break;
    case 10:
        names[value % names.size()] ^= u8(target | 1);
        break;
    case 11:
        if (!stored.empty())
            stored[value % stored.size()] ^= u8((value >> 8) | 1);
        break;
    case 12:
        std::swap(entries[target], entries[value % entries.size()]);
        break;
    default:
        stored.resize(stored.size() - (stored.empty() ? 0 : value % (stored.size() + 1)));
        break;
    }
    const bool spoiled = kind != 0;

    std::vector<u8> image;
    Trap(!PackageWriter::BuildRaw(names, entries, stored, image));
    const int fd = memfd_create("pak_build", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (write(fd, image.data(), image.size()) != ssize_t(image.size())) {
        close(fd);
        return 0;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);

    Package pak;
    const bool opened = pak.Open(path);
    Trap(!spoiled && !opened);
    if (opened) {
        const u32 entryCount = pak.GetEntryCount();
        Trap(!spoiled && entryCount != order.size());
        for (u32 i = 0; i < entryCount; ++i) {
            const char* name = pak.GetEntryName(i);
            const PakEntry& e = pak.GetEntry(i);
            Trap(pak.FindEntry(name) != i32(i) || std::strlen(name) != e.nameLength);
            u32 length = 0;
            u64 time = 0;
            bool owns = false;
            void* bytes = pak.ExtractFile(name, &length, &time, &owns);
            Trap(!spoiled && !bytes);
            if (bytes) {
                Trap(length != e.size || !owns);
                if (!spoiled) {
                    const std::string& expected = order[i]->second.content;
                    Trap(order[i]->first != name || length != expected.size() ||
                         std::memcmp(bytes, expected.data(), length) != 0 || time != e.GetLastWriteTime());
                }
                ::operator delete(bytes);
            }
        }
        Trap(pak.FindMatching(0, "*") != (entryCount ? 0u : entryCount));
        Trap(pak.FindEntry("no such entry") != -1);
    }
    close(fd);
    return 0;
}
