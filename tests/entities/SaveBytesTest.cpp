// SaveBytes: the fields it gathers reach the file as exactly the bytes the SaveGame
// primitives write one by one, in a few writes, across its block's end and around long
// runs; a file that stops taking bytes fails it for good.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "game/entities/SaveGame.h"
#include "kernel/FileServer.h"
#include "kernel/FileStream.h"
#include "kernel/MathMatrix.h"
#include "kernel/SaveBytes.h"

namespace zel::ai::test {
namespace {

// A stream that keeps what is written to it and counts the writes; it takes at most
// limit bytes in all, and refuses a write that would pass them.
class SaveBytesSink final : public IFile {
public:
    explicit SaveBytesSink(size_t limit = size_t(-1)) : m_limit(limit) {}
    u32 GetSize() const override { return u32(bytes.size()); }
    u64 GetLastWriteTime() const override { return 0; }
    bool IsEof() override { return true; }
    bool Flush() override { return true; }
    u32 Read(void*, u32) override { return 0; }
    u32 Peek(void*, u32) override { return 0; }
    u32 Write(const void* buffer, u32 count) override
    {
        ++writes;
        if (bytes.size() + count > m_limit) {
            m_error = FILE_ERROR_WRITE;
            return 0;
        }
        bytes.append(static_cast<const char*>(buffer), count);
        return count;
    }
    u32 Tell() override { return u32(bytes.size()); }
    u32 SetPosition(u32) override { return Tell(); }
    i32 Seek(i64, i32) override { return -1; }

    std::string bytes;
    u32 writes = 0;

protected:
    void Recycle() override { delete this; }

private:
    size_t m_limit;
};

// What a run of fields writes: the same fields through SaveBytes and through the
// primitives, each into its own sink.
struct SaveBytesRun {
    const char* what;
    std::function<void(SaveBytes&)> gathered;
    std::function<bool(FileHandle&)> fieldByField;
};

std::string SaveBytesText(size_t n)
{
    std::string text(n, ' ');
    for (size_t i = 0; i < n; ++i)
        text[i] = char('a' + i % 26);
    return text;
}

TEST(SaveBytes, GathersTheBytesThePrimitivesWrite)
{
    Matrix4 turned = Quaternion(0.0f, 0.6f, 0.0f, 0.8f).ToMatrix();
    turned.SetTranslation(Vec3(1.5f, -2.0f, 3.25f));
    const std::string shortText = "Truck", longText = SaveBytesText(700), blockText = SaveBytesText(512);
    const std::vector<SaveBytesRun> runs = {
        {"mixed small fields",
         [&](SaveBytes& b) {
             b.U8(7);
             b.U32(0xA1B2C3D4u);
             b.I32(-5);
             b.Float(-0.375f);
             b.Text(shortText.data(), u32(shortText.size()));
             b.Text("", 0);
             b.Transform(turned);
         },
         [&](FileHandle& out) {
             const u8 seven = 7;
             return out.Write(&seven, 1) == 1 && SaveGame::WriteU32(0xA1B2C3D4u, out) &&
                    SaveGame::WriteU32(u32(-5), out) && SaveGame::WriteFloat(-0.375f, out) &&
                    SaveGame::WriteString(shortText.c_str(), out) && SaveGame::WriteString("", out) &&
                    out.WriteTransform(turned);
         }},
        {"fields past the end of the block",
         [&](SaveBytes& b) {
             for (u32 i = 0; i < 1000; ++i) {
                 b.U32(i * 2654435761u);
                 b.U8(u8(i));
             }
         },
         [&](FileHandle& out) {
             for (u32 i = 0; i < 1000; ++i) {
                 const u8 low = u8(i);
                 if (!SaveGame::WriteU32(i * 2654435761u, out) || out.Write(&low, 1) != 1)
                     return false;
             }
             return true;
         }},
        {"a long run between small fields",
         [&](SaveBytes& b) {
             b.U32(1);
             b.Text(longText.data(), u32(longText.size()));
             b.U32(2);
         },
         [&](FileHandle& out) {
             return SaveGame::WriteU32(1, out) && SaveGame::WriteString(longText.c_str(), out) &&
                    SaveGame::WriteU32(2, out);
         }},
        {"runs of half a block after a nearly full block",
         [&](SaveBytes& b) {
             for (u32 i = 0; i < 255; ++i)
                 b.U32(i);
             b.Bytes(blockText.data(), u32(blockText.size()));
             b.Bytes(blockText.data(), u32(blockText.size()));
             b.U8(9);
         },
         [&](FileHandle& out) {
             for (u32 i = 0; i < 255; ++i)
                 if (!SaveGame::WriteU32(i, out))
                     return false;
             const u8 nine = 9;
             return out.Write(blockText.data(), u32(blockText.size())) == blockText.size() &&
                    out.Write(blockText.data(), u32(blockText.size())) == blockText.size() && out.Write(&nine, 1) == 1;
         }},
    };
    for (const SaveBytesRun& run : runs) {
        SaveBytesSink* gatheredSink = new SaveBytesSink;
        SaveBytesSink* plainSink = new SaveBytesSink;
        FileHandle gatheredFile(gatheredSink, "gathered.bin");
        FileHandle plainFile(plainSink, "plain.bin");
        SaveBytes bytes(gatheredFile);
        run.gathered(bytes);
        EXPECT_TRUE(bytes.Flush()) << run.what;
        EXPECT_TRUE(run.fieldByField(plainFile)) << run.what;
        EXPECT_EQ(gatheredSink->bytes, plainSink->bytes) << run.what;
        // A block of about a kilobyte a write, a long run in one.
        EXPECT_LE(gatheredSink->writes, gatheredSink->bytes.size() / 512 + 2) << run.what;
        EXPECT_LT(gatheredSink->writes, plainSink->writes) << run.what;
    }
}

TEST(SaveBytes, AFileThatStopsTakingBytesFailsItForGood)
{
    const std::string longText = SaveBytesText(600);
    const struct {
        const char* what;
        size_t limit;
    } cases[] = {{"the first block is refused", 0}, {"a later block is refused", 1700}, {"the long run is refused", 1030}};
    for (const auto& c : cases) {
        SaveBytesSink* sink = new SaveBytesSink(c.limit);
        FileHandle file(sink, "short.bin");
        SaveBytes bytes(file);
        for (u32 i = 0; i < 256; ++i)
            bytes.U32(i);
        bytes.U8(1); // past the first block
        bytes.Text(longText.data(), u32(longText.size()));
        for (u32 i = 0; i < 400; ++i)
            bytes.U32(i);
        EXPECT_FALSE(bytes.Flush()) << c.what;
        // Nothing after the refused write reaches the file, and the answer stays.
        const size_t kept = sink->bytes.size();
        bytes.U32(5);
        EXPECT_FALSE(bytes.Flush()) << c.what;
        EXPECT_EQ(sink->bytes.size(), kept) << c.what;
        EXPECT_LE(kept, c.limit) << c.what;
    }
}

} // namespace
} // namespace zel::ai::test
