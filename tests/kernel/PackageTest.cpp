/*
 * Checks the package archive from both ends: PackageWriter builds an image, and Package opens it,
 * looks names up and extracts contents. Images travel as byte vectors, so a test can cut them or
 * change single fields before WriteBytes puts them on disk for Package::Open. Well-formed images
 * come from AddFile, which normalises names; PackageWriter::BuildRaw takes register, table and
 * data as given, and so can carry layouts that Open must refuse. Later tests change the file
 * behind an open Package, or put a FIFO in its place.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "kernel/FileServer.h"
#include "kernel/FileTestUtil.h"
#include "kernel/Package.h"
#include "kernel/PackageWriter.h"
#include "kernel/ReadBuffers.h"
#include "support/TestUtil.h"

using namespace zel;
using zel::test::LogCapture;
using zel::test::TempDir;

namespace {

void WriteBytes(const std::string& path, const std::vector<u8>& bytes)
{
    test::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

// Reads a little-endian value: bytes 78 56 34 12 give 0x12345678. There is no bounds check, so at
// + 3 must lie inside the vector. Each byte is widened before its shift, because a u8 is promoted
// to a signed int, where a shift by 24 could reach the sign bit.
u32 GetU32(const std::vector<u8>& b, size_t at)
{
    return u32(b[at]) | (u32(b[at + 1]) << 8) | (u32(b[at + 2]) << 16) | (u32(b[at + 3]) << 24);
}

void PutU32(std::vector<u8>& b, size_t at, u32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = u8(v >> (8 * i));
}

std::string Extract(Package& pak, const char* name)
{
    u32 size = 0;
    u64 time = 0;
    bool owns = false;
    void* data = pak.ExtractFile(name, &size, &time, &owns);
    if (!data)
        return "<none>";
    // This has to be EXPECT: the ASSERT macros return without a value and do not compile in a
    // function that returns a string.
    EXPECT_TRUE(owns);
    std::string out(static_cast<char*>(data), size);
    ::operator delete(data);
    return out;
}

// Three entries: a deflated text, random bytes that do not shrink (kept stored although
// packing was asked for), and a text stored on purpose.
struct ThreeEntries {
    std::string text;
    std::string noise;
    std::string readme = "read me first";
    ThreeEntries()
    {
        for (int i = 0; i < 500; ++i)
            text += "function f" + std::to_string(i % 7) + "() return 1 end\n";
        std::mt19937 rng(7);
        for (int i = 0; i < 3000; ++i)
            noise.push_back(char(rng()));
    }
    // The names are given in mixed case, with both kinds of slash and not in sorted order, so the
    // result also shows the writer's normalising and sorting. The 64-bit time has eight different
    // bytes, which would reveal a lost or swapped half.
    std::vector<u8> Build() const
    {
        PackageWriter w;
        EXPECT_TRUE(w.AddFile("Scripts/Main.lua", text.data(), u32(text.size()), true, 0x0123456789ABCDEFull));
        EXPECT_TRUE(w.AddFile("data\\raw.bin", noise.data(), u32(noise.size()), true));
        EXPECT_TRUE(w.AddFile("README.txt", readme.data(), u32(readme.size()), false));
        std::vector<u8> image;
        EXPECT_TRUE(w.Build(image));
        return image;
    }
};

} // namespace

TEST(Package, WrittenArchiveListsAndExtractsByteExact)
{
    TempDir dir;
    ThreeEntries files;
    WriteBytes(dir.File("three.pak"), files.Build());

    Package pak;
    ASSERT_TRUE(pak.Open(dir.File("three.pak").c_str()));
    ASSERT_EQ(pak.GetEntryCount(), 3u);
    EXPECT_STREQ(pak.GetEntryName(0), "data\\raw.bin");
    EXPECT_STREQ(pak.GetEntryName(1), "readme.txt");
    EXPECT_STREQ(pak.GetEntryName(2), "scripts\\main.lua");
    // The noise was added with packing asked for, yet its entry is stored: the field tells what
    // was done, not what was asked.
    EXPECT_EQ(pak.GetEntry(0).packed, 0u);
    EXPECT_EQ(pak.GetEntry(1).packed, 0u);
    EXPECT_EQ(pak.GetEntry(2).packed, PAK_PACKED);
    EXPECT_LT(pak.GetEntry(2).packedSize, files.text.size());

    EXPECT_EQ(Extract(pak, "scripts\\main.lua"), files.text);
    EXPECT_EQ(Extract(pak, "data\\raw.bin"), files.noise);
    EXPECT_EQ(Extract(pak, "readme.txt"), files.readme);
    EXPECT_EQ(Extract(pak, "README.txt"), "<none>"); // look-ups take normalised names
    u64 time = 0;
    u32 size = 0;
    ::operator delete(pak.ExtractFile("scripts\\main.lua", &size, &time, nullptr));
    EXPECT_EQ(time, 0x0123456789ABCDEFull);

    // ExtractFileInto gets no buffer size, so the caller must provide the full unpacked size
    // beforehand. An index outside the table gives false: 3 is one past the last entry, and -1 is
    // what FindEntry returns for a missing name, so the two calls can be chained.
    std::string into(files.text.size(), '\0');
    EXPECT_TRUE(pak.ExtractFileInto(pak.FindEntry("scripts\\main.lua"), into.data()));
    EXPECT_EQ(into, files.text);
    EXPECT_FALSE(pak.ExtractFileInto(3, into.data()));
    EXPECT_FALSE(pak.ExtractFileInto(-1, into.data()));

    // The search includes the index it starts from and returns the entry count when nothing is
    // left. "*.txt" fits only entry 1, so a start at 2 gives 3; "*\*" fits entries 0 and 2, so a
    // start at 1 steps over readme.txt to 2.
    EXPECT_EQ(pak.FindMatching(0, "*.txt"), 1u);
    EXPECT_EQ(pak.FindMatching(2, "*.txt"), 3u);
    EXPECT_EQ(pak.FindMatching(0, "*\\*"), 0u);
    EXPECT_EQ(pak.FindMatching(1, "*\\*"), 2u);
}

TEST(Package, EmptyArchiveOpensAndFindsNothing)
{
    TempDir dir;
    PackageWriter w;
    ASSERT_TRUE(w.Save(dir.File("empty.pak").c_str()));
    Package pak;
    ASSERT_TRUE(pak.Open(dir.File("empty.pak").c_str()));
    EXPECT_EQ(pak.GetEntryCount(), 0u);
    EXPECT_EQ(pak.FindEntry("anything"), -1);
    // With no entries the count is 0, so 0 here means no match and not the first entry; a caller
    // has to compare the result with GetEntryCount.
    EXPECT_EQ(pak.FindMatching(0, "*"), 0u);
}

TEST(Package, WriterRefusesUnsafeNames)
{
    PackageWriter w;
    EXPECT_FALSE(w.AddFile("../x.txt", "x", 1, false));
    EXPECT_FALSE(w.AddFile("/etc/passwd", "x", 1, false));
    EXPECT_FALSE(w.AddFile("", "x", 1, false));
    EXPECT_TRUE(w.AddFile("A.txt", "1", 1, false));
    EXPECT_TRUE(w.AddFile("a.TXT", "2", 1, false)); // the same normalised name: replaced
    EXPECT_EQ(w.GetFileCount(), 1u);
    TempDir dir;
    ASSERT_TRUE(w.Save(dir.File("one.pak").c_str()));
    Package pak;
    ASSERT_TRUE(pak.Open(dir.File("one.pak").c_str()));
    EXPECT_EQ(Extract(pak, "a.txt"), "2");
}

// The writer keeps what it is given while it grows: files larger than its storage blocks
// between small ones, empty files, and contents replaced by longer, shorter and packed
// ones all come back byte-exact, each under its first name.
TEST(Package, WriterKeepsEveryFileWhileItGrowsAndReplaces)
{
    std::mt19937 rng(11);
    auto bytes = [&](size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i)
            out.push_back(char('a' + rng() % 4));
        return out;
    };
    std::vector<std::pair<std::string, std::string>> files;
    for (u32 i = 0; i < 400; ++i) {
        // The first rule that fits sets the size: i = 7, 57 and so on to 357 give eight files of
        // just over 200000 bytes, multiples of 13 give empty files, and the rest have 10 to 308
        // bytes, such as 11 for i = 1.
        const size_t size = i % 50 == 7 ? 200000 + i : i % 13 == 0 ? 0 : 10 + i % 300;
        files.emplace_back("dir" + std::to_string(i % 5) + "/file_" + std::to_string(i) + ".bin", bytes(size));
    }
    PackageWriter w;
    for (u32 i = 0; i < files.size(); ++i)
        ASSERT_TRUE(w.AddFile(files[i].first.c_str(), files[i].second.data(), u32(files[i].second.size()), i % 3 == 0));
    // Replacements: longer, shorter, empty and large, named in another case.
    const u32 replaced[] = {3, 57, 100, 250};
    // These files had 13, 200057, 110 and 260 bytes before. The packing request changes too: file
    // 57 was first added with it and is now added without, and file 100 the other way round.
    const size_t sizes[] = {5000, 1, 0, 300000};
    for (u32 k = 0; k < 4; ++k) {
        std::string& text = files[replaced[k]].second;
        text = bytes(sizes[k]);
        std::string name = files[replaced[k]].first;
        for (char& c : name)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        ASSERT_TRUE(w.AddFile(name.c_str(), text.data(), u32(text.size()), k % 2 == 0));
    }
    ASSERT_EQ(w.GetFileCount(), files.size());
    TempDir dir;
    ASSERT_TRUE(w.Save(dir.File("grown.pak").c_str()));
    Package pak;
    ASSERT_TRUE(pak.Open(dir.File("grown.pak").c_str()));
    for (const auto& [name, text] : files) {
        std::string normalized = name;
        // The folder is "dir" and one digit, since i % 5 is below 10, so the slash stands at index
        // 4. Look-ups need the normalised backslash there.
        normalized[4] = '\\';
        EXPECT_EQ(Extract(pak, normalized.c_str()), text) << name;
        EXPECT_GE(pak.FindEntry(normalized.c_str()), 0) << name;
    }
}

// Many entries, so the name index wraps and probes past occupied slots: every name is
// found at its own index, and names that differ by one byte, a prefix or an extension
// are not found. With names of mixed lengths (a few of them longer than a group's share
// of the register), some names lie outside their group's place and are found as well.
TEST(Package, EveryNameOfALargeArchiveIsFoundAndNearMissesAreNot)
{
    for (const bool mixed : {false, true}) {
        SCOPED_TRACE(mixed ? "mixed lengths" : "similar lengths");
        TempDir dir;
        PackageWriter w;
        constexpr u32 COUNT = 5000;
        for (u32 i = 0; i < COUNT; ++i) {
            std::string name = "levels/zone" + std::to_string(i % 37) + "/asset_" + std::to_string(i) + ".dds";
            // Index 7 is just after "levels/". Even multiples of 23 get 90 letters and odd ones
            // 230: i = 23 inserts 230 times 'x'. Neither 5 nor 42 is a multiple of 23, so the
            // names looked up after the loop are the same in both rounds.
            if (mixed && i % 23 == 0)
                name.insert(7, std::string(i % 2 ? 230 : 90, 'a' + char(i % 26)));
            ASSERT_TRUE(w.AddFile(name.c_str(), name.data(), u32(name.size()), false));
        }
        // A name added again after the index has grown replaces its entry.
        ASSERT_TRUE(w.AddFile("LEVELS\\zone5\\asset_42.dds", "replaced", 8, false));
        ASSERT_EQ(w.GetFileCount(), COUNT);
        ASSERT_TRUE(w.Save(dir.File("large.pak").c_str()));
        Package pak;
        ASSERT_TRUE(pak.Open(dir.File("large.pak").c_str()));
        ASSERT_EQ(pak.GetEntryCount(), COUNT);
        for (u32 i = 0; i < COUNT; ++i) {
            const std::string name = pak.GetEntryName(i);
            ASSERT_EQ(pak.FindEntry(name.c_str()), i32(i)) << name;
            EXPECT_EQ(pak.FindEntry((name + "x").c_str()), -1) << name;
            EXPECT_EQ(pak.FindEntry(name.substr(0, name.size() - 1).c_str()), -1) << name;
            std::string other = name;
            // Index 7 holds a lower-case letter in both rounds, 'z' or an inserted one: 'z', 0x7A,
            // becomes 'Z', 0x5A. Stored names are normalised to lower case, so the exact
            // comparison must fail.
            other[7] ^= 0x20; // the case of one letter
            EXPECT_EQ(pak.FindEntry(other.c_str()), -1) << name;
        }
        EXPECT_EQ(Extract(pak, "levels\\zone5\\asset_42.dds"), "replaced");
        // The contents are the name as it was given, with forward slashes. Since 42 % 37 is 5,
        // both files lie in zone5, and replacing one must leave the other alone.
        EXPECT_EQ(Extract(pak, "levels\\zone5\\asset_5.dds"), "levels/zone5/asset_5.dds");
        EXPECT_EQ(pak.FindEntry(""), -1);
        EXPECT_EQ(pak.FindEntry(nullptr), -1);
    }
}

// Names longer than an index block can place (the writer refuses them, other tools may
// not): the index keeps them elsewhere and finds them all the same, and neither a prefix
// nor a longer question than any name is found.
TEST(Package, NamesTooLongForTheIndexBlocksAreFound)
{
    // The names must ascend, as Open refuses an unsorted table: the runs of 'a' and 'c' stand on
    // either side of "b.txt".
    const std::vector<std::string> names = {std::string(70000, 'a'), "b.txt", std::string(300, 'c') + ".dds"};
    std::vector<u8> nameRegister;
    std::vector<PakEntry> entries;
    std::vector<u8> data;
    for (const std::string& name : names) {
        PakEntry e;
        e.size = e.packedSize = 1;
        // Both offsets are taken before the vectors grow, so they point to where this entry's
        // bytes will start. The name length leaves out the closing zero, which must still follow
        // in the register.
        e.offset = u32(data.size());
        e.nameOffset = u32(nameRegister.size());
        e.nameLength = u32(name.size());
        entries.push_back(e);
        nameRegister.insert(nameRegister.end(), name.begin(), name.end());
        nameRegister.push_back(0);
        data.push_back(u8(name[0]));
    }
    std::vector<u8> image;
    ASSERT_TRUE(PackageWriter::BuildRaw(nameRegister, entries, data, image));
    TempDir dir;
    WriteBytes(dir.File("long.pak"), image);
    Package pak;
    ASSERT_TRUE(pak.Open(dir.File("long.pak").c_str()));
    for (u32 i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].size());
        EXPECT_EQ(pak.GetEntryName(i), names[i]);
        EXPECT_EQ(pak.FindEntry(names[i].c_str()), i32(i));
        EXPECT_EQ(pak.FindEntry(names[i].substr(0, names[i].size() - 1).c_str()), -1);
        EXPECT_EQ(pak.FindEntry((names[i] + "x").c_str()), -1);
    }
    EXPECT_EQ(Extract(pak, names[2].c_str()), "c");
}

namespace {

// One hostile archive: how to spoil a good image, and the log line that must say why
// (at ERROR, or at FATAL for a register or table that does not inflate).
struct HostileCase {
    const char* what;
    // Functions that take the vector by value change their own copy, so the image shared by the
    // cases stays good; those that build an archive from scratch ignore it.
    std::function<std::vector<u8>(const std::vector<u8>& good)> spoil;
    const char* logged;
};

std::vector<u8> Raw(std::vector<u8> names, std::vector<PakEntry> entries, std::vector<u8> data)
{
    std::vector<u8> out;
    EXPECT_TRUE(PackageWriter::BuildRaw(names, entries, data, out));
    return out;
}

PakEntry Entry(u32 size, u32 offset, u32 nameOffset, u32 nameLength, u32 packedSize = 0)
{
    PakEntry e;
    e.size = size;
    e.packedSize = packedSize ? packedSize : size;
    e.offset = offset;
    e.nameOffset = nameOffset;
    e.nameLength = nameLength;
    return e;
}

// The size is passed because the text holds zeros: counting up to the first one would turn
// "a\0txt\0" into a single byte.
std::vector<u8> Names(const char* text, size_t size)
{
    return std::vector<u8>(text, text + size);
}

} // namespace

TEST(Package, HostileArchivesAreRefusedWholeWithALogLine)
{
    TempDir dir;
    const std::vector<u8> good = ThreeEntries().Build();
    // Offsets the cases use: version at 4, entry count at 8, the register's packed size at 16, the
    // check word at 20, the register from 24. After the register come 8 bytes, the first four
    // holding the table's unpacked size, and then the packed table at 32 + registerPacked.
    const u32 registerPacked = GetU32(good, 16);

    // The order of the checks in Open matters: a count of 100000000 also disagrees with the
    // table's size, but must be stopped at the register. For "a.txt" with a length of 6 the
    // closing zero would be byte 6 of a six-byte register. One packed byte that claims 0x7FFFFFFF
    // bytes is far beyond deflate's limit of about 1032 to 1.
    const HostileCase cases[] = {
        {"truncated in the header", [](const std::vector<u8>& g) { return std::vector<u8>(g.begin(), g.begin() + 10); },
         "refused: shorter than its header"},
        {"truncated in the check word",
         [](const std::vector<u8>& g) { return std::vector<u8>(g.begin(), g.begin() + 22); },
         "refused: shorter than its header"},
        {"truncated in the name register",
         [&](const std::vector<u8>& g) { return std::vector<u8>(g.begin(), g.begin() + 24 + registerPacked / 2); },
         "refused: name register runs past the end of the file"},
        {"truncated in the file table",
         [&](const std::vector<u8>& g) { return std::vector<u8>(g.begin(), g.begin() + 32 + registerPacked + 5); },
         "refused: file table runs past the end of the file"},
        {"truncated in the data", [](const std::vector<u8>& g) { return std::vector<u8>(g.begin(), g.end() - 1); },
         "refused: an entry's data lies outside the file"},
        {"wrong magic",
         [](std::vector<u8> g) {
             g[0] = 'X';
             return g;
         },
         "refused: wrong magic"},
        {"wrong version",
         [](std::vector<u8> g) {
             PutU32(g, 4, 3);
             return g;
         },
         "refused: wrong version"},
        {"wrong check word",
         [](std::vector<u8> g) {
             PutU32(g, 20, GetU32(g, 20) ^ 0x80000000u);
             return g;
         },
         "refused: wrong check word"},
        {"file table size does not match the entry count",
         [&](std::vector<u8> g) {
             PutU32(g, 24 + registerPacked, 4 * PAK_ENTRY_SIZE);
             return g;
         },
         "refused: file table size does not match the entry count"},
        {"entry count without a table",
         [](std::vector<u8> g) {
             PutU32(g, 8, 100000000u);
             return g;
         },
         "refused: name register too small for its entries"},
        {"name register that does not unpack",
         [](std::vector<u8> g) {
             for (int i = 26; i < 34; ++i)
                 g[i] ^= 0x5A;
             return g;
         },
         "Failed to read name register for pak"},
        {"file table that does not unpack",
         [&](std::vector<u8> g) {
             for (size_t i = 32 + registerPacked + 2; i < 32 + registerPacked + 10; ++i)
                 g[i] ^= 0x5A;
             return g;
         },
         "Failed to read file table for pak"},
        {"name offset outside the register",
         [](const std::vector<u8>&) { return Raw(Names("a.txt\0", 6), {Entry(1, 0, 60, 5)}, {'x'}); },
         "refused: an entry name lies outside the name register"},
        {"name length running past the register",
         [](const std::vector<u8>&) { return Raw(Names("a.txt\0", 6), {Entry(1, 0, 0, 6)}, {'x'}); },
         "refused: an entry name lies outside the name register"},
        {"name with an inner zero",
         [](const std::vector<u8>&) { return Raw(Names("a\0txt\0", 6), {Entry(1, 0, 0, 5)}, {'x'}); },
         "refused: an entry name is not terminated"},
        {"data outside the file",
         [](const std::vector<u8>&) { return Raw(Names("a.txt\0", 6), {Entry(10, 0, 0, 5)}, {'x'}); },
         "refused: an entry's data lies outside the file"},
        {"data offset outside the file",
         [](const std::vector<u8>&) { return Raw(Names("a.txt\0", 6), {Entry(1, 0xFFFFFFF0u, 0, 5)}, {'x'}); },
         "refused: an entry's data lies outside the file"},
        {"packed size beyond any deflate ratio",
         [](const std::vector<u8>&) {
             PakEntry e = Entry(0x7FFFFFFFu, 0, 0, 5, 1);
             e.packed = PAK_PACKED;
             return Raw(Names("a.txt\0", 6), {e}, {'x'});
         },
         "refused: an entry's size does not fit its packed size"},
        {"entries out of order",
         [](const std::vector<u8>&) {
             return Raw(Names("b.txt\0a.txt\0", 12), {Entry(1, 0, 0, 5), Entry(1, 1, 6, 5)}, {'x', 'y'});
         },
         "refused: entries are not sorted by name"},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.File("hostile.pak");
        WriteBytes(path, c.spoil(good));
        LogCapture log;
        Package pak;
        EXPECT_FALSE(pak.Open(path.c_str()));
        EXPECT_FALSE(pak.IsOpen());
        EXPECT_EQ(pak.FindEntry("a.txt"), -1);
        // With position 0, rfind tests whether the text begins with these words, so the two
        // failures to inflate are expected at FATAL and the rest at ERROR.
        const u32 level = std::string(c.logged).rfind("Failed to read", 0) == 0 ? LOG_FATAL : LOG_ERROR;
        bool named = false;
        for (const auto& line : log.Lines()) {
            named |= line.level == level && line.text.find("hostile.pak") != std::string::npos &&
                     line.text.find(c.logged) != std::string::npos;
        }
        EXPECT_TRUE(named) << "expected a line naming hostile.pak at level " << level << " with: " << c.logged;
    }

    // The good image itself still opens, so each case fails for its own reason.
    WriteBytes(dir.File("good.pak"), good);
    Package pak;
    EXPECT_TRUE(pak.Open(dir.File("good.pak").c_str()));
}

TEST(Package, ShortReadOfEntryDataFailsThatExtractionOnly)
{
    TempDir dir;
    ThreeEntries files;
    const std::string path = dir.File("three.pak");
    WriteBytes(path, files.Build());
    Package pak;
    ASSERT_TRUE(pak.Open(path.c_str()));
    // The archive shrinks on disk after it was opened.
    const std::vector<u8> all = files.Build();
    // Only 10 bytes of entry data remain, fewer than the 13 of the readme alone. Open saw a
    // complete archive, so its check of the entries' ranges cannot catch this; the extraction has
    // to.
    ASSERT_EQ(::truncate(path.c_str(), off_t(pak.GetDataStart() + 10)), 0);
    LogCapture log;
    EXPECT_EQ(Extract(pak, "readme.txt"), "<none>");
    EXPECT_EQ(Extract(pak, "scripts\\main.lua"), "<none>");
    EXPECT_TRUE(log.Contains(LOG_ERROR, "short read"));
    WriteBytes(path, all);
    EXPECT_EQ(Extract(pak, "readme.txt"), files.readme); // the archive stays usable
}

TEST(Package, CorruptEntryStreamFailsThatExtractionOnly)
{
    TempDir dir;
    ThreeEntries files;
    std::vector<u8> image = files.Build();
    const std::string path = dir.File("three.pak");
    WriteBytes(path, image);
    Package pak;
    ASSERT_TRUE(pak.Open(path.c_str()));
    const PakEntry& e = pak.GetEntry(u32(pak.FindEntry("scripts\\main.lua")));
    // Inverts bytes 4 to 19 of the entry's packed stream; its offset counts from the data start,
    // not from the start of the file. The change comes after Open, so the extraction must read the
    // bytes and find them broken.
    for (u32 i = 4; i < 20; ++i)
        image[pak.GetDataStart() + e.offset + i] ^= 0xFF;
    WriteBytes(path, image);
    LogCapture log;
    EXPECT_EQ(Extract(pak, "scripts\\main.lua"), "<none>");
    EXPECT_EQ(Extract(pak, "readme.txt"), files.readme);
}

TEST(Package, AFifoNamedLikeAnArchiveIsRefusedWithoutWaiting)
{
    TempDir dir;
    const std::string path = dir.File("mod.pak");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    LogCapture log;
    // Starts as true, so the check at the end also fails if Open never returned.
    bool opened = true;
    EXPECT_TRUE(test::FinishesWithin(
        std::chrono::seconds(30),
        [&] {
            Package pak;
            opened = pak.Open(path.c_str());
        },
        [&] {
            // Opening a FIFO for reading normally blocks until a writer comes; this opens the
            // write end and would release such a reader. O_NONBLOCK keeps the call itself from
            // waiting: with no reader it fails with ENXIO, hence the test of fd.
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }));
    EXPECT_FALSE(opened);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "refused: not a file"));
}
