/*
 * Tests for chunk files: bytes are collected by a ChunkFileWriter, turned into one image, and
 * handed to a ChunkFileReader that must either accept it or refuse it. The image is a 44-byte
 * header, then the chunk bytes back to back, then a table with 16 bytes per chunk. Tests of bad
 * input take a good image, patch header or table words at fixed offsets, and open it again. Images
 * come from a real save into a temporary folder or straight from Serialize into memory, and
 * LogCapture shows what the reader reported.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/ChunkFile.h"
#include "kernel/FileServer.h"
#include "support/TestUtil.h"

using namespace zel;
using zel::test::LogCapture;
using zel::test::TempDir;

namespace {

// Reads a little-endian word, so bytes 2C 00 00 00 give 44. The u8 cast comes first because char
// may be signed, and a byte of 0x80 or more would otherwise spread ones into the higher bits.
// There is no range check: at + 3 must lie inside the string.
u32 GetU32(const std::string& b, size_t at)
{
    return u32(u8(b[at])) | (u32(u8(b[at + 1])) << 8) | (u32(u8(b[at + 2])) << 16) | (u32(u8(b[at + 3])) << 24);
}

void PutU32(std::string& b, size_t at, u32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(u8(v >> (8 * i)));
}

// A successful save empties the writer, so a test has to check its sizes before calling this.
// EXPECT is used because the ASSERT macros of gtest only work in functions that return void.
std::string Save(ChunkFileWriter& writer, const TempDir& dir)
{
    const std::string path = dir.File("out.chunks");
    EXPECT_EQ(writer.Save(path.c_str()), CHUNK_FILE_OK);
    EXPECT_EQ(writer.GetChunkCount(), 0u); // empty after a save
    return test::ReadFile(path);
}

} // namespace

TEST(ChunkFile, EmptyWriterSavesA44ByteFileThatReadsBack)
{
    TempDir dir;
    ChunkFileWriter writer(CHUNK_CONTAINER_CAMERAS);
    EXPECT_EQ(writer.GetTotalSize(), 44u);
    const std::string image = Save(writer, dir);
    ASSERT_EQ(image.size(), 44u);
    EXPECT_EQ(image.substr(0, 15), "VelnoxChunkFile");
    // The explicit length of 8 makes the terminating zero part of the comparison.
    EXPECT_EQ(image.substr(15, 8), std::string("CAMERAS\0", 8));
    EXPECT_EQ(GetU32(image, 32), 1u);
    EXPECT_EQ(GetU32(image, 36), 0u);
    // With no chunks the table starts right after the header, which is also the end of the file.
    EXPECT_EQ(GetU32(image, 40), 44u);

    ChunkFileReader reader;
    EXPECT_EQ(reader.Open("out.chunks", image.data(), u32(image.size())), CHUNK_FILE_OK);
    EXPECT_STREQ(reader.GetHeader().containerName, "CAMERAS");
    EXPECT_EQ(reader.GetChunkCount(), 0u);
}

TEST(ChunkFile, ChunkOffsetsFollowTheBlocks)
{
    TempDir dir;
    ChunkFileWriter writer(CHUNK_CONTAINER_CAMERAS);
    const u32 first = writer.AddChunk(CHUNK_TYPE_CAMERA_PATH);
    EXPECT_EQ(writer.AddData(first, "abc", 3), CHUNK_FILE_OK);
    // Data added to the same chunk is appended, so this chunk ends up with 3 + 5 = 8 bytes.
    EXPECT_EQ(writer.AddData(first, "defgh", 5), CHUNK_FILE_OK);
    const u32 empty = writer.AddChunk(CHUNK_TYPE_CAMERA_PATH);
    const u32 third = writer.AddChunk(CHUNK_TYPE_CAMERA_PATH);
    EXPECT_EQ(writer.AddData(third, "XY", 2), CHUNK_FILE_OK);
    EXPECT_EQ(writer.AddData(3, "zz", 2), CHUNK_FILE_NO_CHUNK); // index equal to the count
    // Header, 3 + 5 + 2 data bytes and three table entries; the refused call above added nothing.
    EXPECT_EQ(writer.GetTotalSize(), 44u + 10u + 3u * 16u);

    const std::string image = Save(writer, dir);
    ChunkFileReader reader;
    ASSERT_EQ(reader.Open(nullptr, image.data(), u32(image.size())), CHUNK_FILE_OK);
    EXPECT_EQ(reader.GetHeader().tableOffset, 54u);
    ASSERT_EQ(reader.GetChunkCount(), 3u);

    struct Expected {
        u32 index, size, offset;
        const char* bytes;
    };
    // The empty chunk takes no space, so it and the third chunk both start at 44 + 8 = 52.
    for (const Expected& e : {Expected{first, 8, 44, "abcdefgh"}, Expected{empty, 0, 52, ""},
                              Expected{third, 2, 52, "XY"}}) {
        const ChunkTableEntry entry = reader.GetEntry(e.index);
        EXPECT_EQ(entry.type, CHUNK_TYPE_CAMERA_PATH);
        EXPECT_EQ(entry.size, e.size) << e.index;
        EXPECT_EQ(entry.offset, e.offset) << e.index;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader.GetChunkData(e.index)), e.size), e.bytes);
    }
    // The second argument counts matches from zero, so 1 asks for the second chunk of this type.
    EXPECT_EQ(reader.FindChunk(CHUNK_TYPE_CAMERA_PATH, 1), 1);
    EXPECT_EQ(reader.FindChunk(99), -1);
}

TEST(ChunkFile, ReaderChecksTheImage)
{
    TempDir dir;
    ChunkFileWriter writer(CHUNK_CONTAINER_CAMERAS);
    writer.AddData(writer.AddChunk(CHUNK_TYPE_CAMERA_PATH), "abc", 3);
    writer.AddData(writer.AddChunk(CHUNK_TYPE_CAMERA_PATH), "defgh", 5);
    const std::string image = Save(writer, dir);
    // The table offset plus the table size is the smallest valid length, here 52 + 2 * 16 = 84.
    const u32 exact = GetU32(image, 40) + 16 * GetU32(image, 36);
    ASSERT_EQ(exact, image.size());

    ChunkFileReader reader;
    EXPECT_EQ(reader.Open("x", image.data(), exact), CHUNK_FILE_OK);
    // One byte less cuts into the last table entry. The failed open also drops the image that the
    // same reader had accepted just before.
    EXPECT_EQ(reader.Open("x", image.data(), exact - 1), CHUNK_FILE_NOT_CHUNK);
    EXPECT_FALSE(reader.IsValid());
    EXPECT_EQ(reader.GetChunkData(0), nullptr);
    EXPECT_EQ(reader.Open("x", nullptr, 100), CHUNK_FILE_NOT_CHUNK);
    EXPECT_EQ(reader.Open("x", image.data(), 20), CHUNK_FILE_NOT_CHUNK);

    std::string badMagic = image;
    badMagic[0] = 'v';
    EXPECT_EQ(reader.Open("x", badMagic.data(), u32(badMagic.size())), CHUNK_FILE_NOT_CHUNK);

    // A table offset or count so large that only 64-bit arithmetic sees the overflow.
    std::string huge = image;
    // 0x10000000 entries of 16 bytes make 2^32 bytes, which is 0 when kept in a u32.
    PutU32(huge, 36, 0x10000000u);
    PutU32(huge, 40, 0xFFFFFFF0u);
    EXPECT_EQ(reader.Open("x", huge.data(), u32(huge.size())), CHUNK_FILE_NOT_CHUNK);

    // An entry whose bytes lie outside the image.
    for (u32 offset : {u32(image.size()) - 2, 0xFFFFFFFEu}) {
        std::string outside = image;
        // Skips one 16-byte entry, then the type and size words, to reach the offset of chunk 1.
        PutU32(outside, GetU32(image, 40) + 16 + 8, offset);
        LogCapture log;
        EXPECT_EQ(reader.Open("cams.bin", outside.data(), u32(outside.size())), CHUNK_FILE_NOT_CHUNK);
        EXPECT_TRUE(log.Contains(LOG_ERROR, "chunk 1 of 'cams.bin'"));
    }
}

TEST(ChunkFile, SaveThatCannotOpenKeepsTheChunks)
{
    TempDir dir;
    ChunkFileWriter writer(CHUNK_CONTAINER_CAMERAS);
    writer.AddData(writer.AddChunk(CHUNK_TYPE_CAMERA_PATH), "abc", 3);
    const std::string inFolder = dir.Path(); // a folder is not a file
    EXPECT_EQ(writer.Save(inFolder.c_str()), CHUNK_FILE_CANNOT_OPEN);
    // Unlike a successful save, a failed one leaves the chunks in place, so the caller can try
    // another path.
    EXPECT_EQ(writer.GetChunkCount(), 1u);
    EXPECT_EQ(writer.GetTotalSize(), 44u + 3u + 16u);
}

TEST(ChunkFile, WriterKeepsEachChunkTypeAndItsContainerName)
{
    ChunkFileWriter writer("A_LONG_CONTAINER_NAME");
    writer.AddData(writer.AddChunk(7), "abc", 3);
    writer.AddChunk(0xFFFFFFFFu);
    // Serialize is given no length, so the buffer must already hold GetTotalSize bytes.
    std::string image(size_t(writer.GetTotalSize()), '\0');
    writer.Serialize(reinterpret_cast<u8*>(image.data()));
    ChunkFileReader reader;
    ASSERT_EQ(reader.Open("t", image.data(), u32(image.size())), CHUNK_FILE_OK);
    EXPECT_STREQ(reader.GetHeader().containerName, "A_LONG_CONTAINE"); // cut to 15
    EXPECT_EQ(reader.GetEntry(0).type, 7u);
    EXPECT_EQ(reader.GetEntry(1).type, 0xFFFFFFFFu);
    // The type has the same bits as -1, yet the result is the index 1 and not the "not found"
    // value.
    EXPECT_EQ(reader.FindChunk(0xFFFFFFFFu), 1);
}

// A table that lists one chunk many times, or chunks that share bytes, would make every
// loader build the same data once per entry (one 786 KB mesh listed 2,500 times became
// 3.3 GB): the reader refuses such a table with one ERROR naming the file.
TEST(ChunkFile, RepeatedOrOverlappingEntriesAreRefused)
{
    // Three chunks of 4, 4 and 2 bytes at 44, 48 and 52; the table at 54.
    ChunkFileWriter writer(CHUNK_CONTAINER_CAMERAS);
    writer.AddData(writer.AddChunk(1), "aaaa", 4);
    writer.AddData(writer.AddChunk(2), "bbbb", 4);
    writer.AddData(writer.AddChunk(3), "cc", 2);
    std::string base(size_t(writer.GetTotalSize()), '\0');
    writer.Serialize(reinterpret_cast<u8*>(base.data()));
    const u32 table = GetU32(base, 40);
    ASSERT_EQ(table, 54u);
    // Rewrites only the size and offset of entry i; its type stays as written.
    auto entry = [table](std::string& b, u32 i, u32 size, u32 offset) {
        PutU32(b, table + 16 * i + 4, size);
        PutU32(b, table + 16 * i + 8, offset);
    };
    struct Case {
        const char* what;
        u32 sizes[3];
        u32 offsets[3];
        bool ok;
    };
    // Ranges exclude their end: 44 + 5 = 49 runs into a chunk at 48, while 48 + 6 = 54 just
    // touches the next one. Empty chunks cover no bytes and so collide with nothing, and entries
    // need not be sorted by offset.
    const Case cases[] = {
        {"as written", {4, 4, 2}, {44, 48, 52}, true},
        {"listed in another order", {2, 4, 4}, {52, 44, 48}, true},
        {"a chunk listed twice", {4, 4, 4}, {44, 48, 44}, false},
        {"one chunk listed three times", {4, 4, 4}, {48, 48, 48}, false},
        {"overlapping by one byte", {5, 4, 2}, {44, 48, 52}, false},
        {"one inside another", {8, 2, 2}, {44, 46, 52}, false},
        {"empty chunks share an offset", {0, 0, 2}, {48, 48, 52}, true},
        {"an empty chunk inside another", {8, 0, 2}, {44, 46, 52}, true},
        {"touching ends", {4, 6, 0}, {44, 48, 54}, true},
    };
    for (const Case& c : cases) {
        std::string image = base;
        for (u32 i = 0; i < 3; ++i)
            entry(image, i, c.sizes[i], c.offsets[i]);
        LogCapture log(LOG_ERROR);
        ChunkFileReader reader;
        EXPECT_EQ(reader.Open("levels/hostile.cam", image.data(), u32(image.size())) == CHUNK_FILE_OK, c.ok)
            << c.what;
        EXPECT_EQ(reader.IsValid(), c.ok) << c.what;
        if (c.ok) {
            EXPECT_TRUE(log.Lines().empty()) << c.what;
        } else {
            // One error per file, even when all three entries collide.
            ASSERT_EQ(log.Lines().size(), 1u) << c.what;
            EXPECT_TRUE(log.Contains(LOG_ERROR, "'levels/hostile.cam'")) << c.what;
            EXPECT_TRUE(log.Contains(LOG_ERROR, "repeated or overlapping chunk")) << c.what;
            EXPECT_EQ(reader.GetChunkData(0), nullptr) << c.what;
        }
    }
}

TEST(ChunkFile, AHugeTableOfOneChunkIsRefusedInTimeLinearInItsSize)
{
    // 100,000 entries of the same 4 bytes: refused, not copied.
    const u32 count = 100000;
    // Built by hand: header, 4 data bytes, then the table at 48, about 1.6 MB in all.
    std::string image(44 + 4 + size_t(16) * count, '\0');
    std::memcpy(image.data(), "VelnoxChunkFile", 15);
    PutU32(image, 32, 1);
    PutU32(image, 36, count);
    PutU32(image, 40, 48);
    for (u32 i = 0; i < count; ++i) {
        PutU32(image, 48 + 16 * i + 4, 4);
        PutU32(image, 48 + 16 * i + 8, 44);
    }
    LogCapture log(LOG_ERROR);
    ChunkFileReader reader;
    // No clock is read here. Comparing every pair of entries would take about 5 billion steps, so
    // a slow check shows up as a long test run.
    EXPECT_EQ(reader.Open("big.mdl", image.data(), u32(image.size())), CHUNK_FILE_NOT_CHUNK);
    EXPECT_EQ(log.Lines().size(), 1u);
}
