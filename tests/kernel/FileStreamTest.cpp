/*
 * Checks the stream layer from the bottom up: the shared read buffers, disk and memory streams
 * behind IFile, the zlib wrappers, and FileHandle on top. Streams report trouble through an error
 * code, not through a missing object, so most stream tests look at HasError or GetError after
 * Create. Writing streams sit in inner scopes, so they are released before the same path is opened
 * again. The buffer pool is reached through static calls and outlives a single test, so the pool
 * tests give back each block they take.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <vector>
#include <zlib.h>

#include "kernel/Compression.h"
#include "kernel/FileServer.h"
#include "kernel/FileStream.h"
#include "kernel/MathMatrix.h"
#include "kernel/ReadBuffers.h"
#include "kernel/FileTestUtil.h"
#include "support/TestUtil.h"

using namespace zel;
using zel::test::TempDir;

namespace {

// Holds the stream's reference and releases it.
struct StreamRef {
    IFile* file;
    // Takes over the reference that Create returned without adding one. A copy would release it
    // twice, so objects of this type are built in place.
    explicit StreamRef(IFile* f) : file(f) {}
    ~StreamRef()
    {
        // Null is accepted here only; operator-> does not check for it.
        if (file)
            file->Release();
    }
    IFile* operator->() const { return file; }
};

} // namespace

// Relies on no temporary buffer being in use at the start: the first four requests must empty the
// pool, so that the fifth falls back to the heap.
TEST(ReadBuffers, FourTemporaryBuffersThenTheHeap)
{
    FileServer::Get(); // creates the temporary buffers
    void* blocks[5];
    for (void*& b : blocks)
        b = ReadBuffers::Acquire(100 * 1024);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(ReadBuffers::IsPooledBuffer(blocks[i])) << i;
    ASSERT_NE(blocks[4], nullptr);
    EXPECT_FALSE(ReadBuffers::IsPooledBuffer(blocks[4]));
    // A released temporary buffer is handed out again.
    ReadBuffers::Release(blocks[2]);
    // With the other three still held, blocks[2] is the only free temporary buffer. Ten bytes get
    // it as readily as 100 KB, so the request size need not match.
    void* again = ReadBuffers::Acquire(10);
    EXPECT_EQ(again, blocks[2]);
    ReadBuffers::Release(again);
    // Index 2 is left out because that block already went back through again. Release takes the
    // heap block too, so callers need not track where a block came from.
    for (int i : {0, 1, 3, 4})
        ReadBuffers::Release(blocks[i]);
}

TEST(ReadBuffers, UltimateBufferServesLargeReadsBelowItsSize)
{
    FileServer::Get();
    ReadBuffers::CreateUltimateBuffer();
    void* big = ReadBuffers::Acquire(600 * 1024);
    EXPECT_TRUE(ReadBuffers::IsPooledBuffer(big));
    // The temporary buffers are free at this point, yet the second request goes to the heap: 600
    // KB is served by the ultimate buffer or not at all from the pool.
    void* second = ReadBuffers::Acquire(600 * 1024); // the ultimate buffer is taken
    EXPECT_FALSE(ReadBuffers::IsPooledBuffer(second));
    ReadBuffers::Release(second);
    ReadBuffers::Release(big);

    // The limit is exclusive: the ultimate buffer is free again here, but a request of exactly its
    // size still goes to the heap.
    void* exact = ReadBuffers::Acquire(READ_BUFFER_ULTIMATE_SIZE);
    EXPECT_FALSE(ReadBuffers::IsPooledBuffer(exact));
    ReadBuffers::Release(exact);
    ReadBuffers::FreeUltimateBuffer();
    EXPECT_FALSE(ReadBuffers::HasUltimateBuffer());
}

TEST(DiskFile, WriteThenReadBack)
{
    TempDir dir;
    const std::string path = dir.File("a.bin");
    {
        StreamRef out(DiskFile::Create(path.c_str(), FILE_OPEN_WRITE));
        ASSERT_FALSE(out->HasError());
        EXPECT_EQ(out->Write("0123456789", 10), 10u);
        EXPECT_EQ(out->GetSize(), 10u);
        // Even a zero-byte read on a write-only stream records the error, so the open mode counts
        // before the length does.
        EXPECT_EQ(out->Read(nullptr, 0), 0u);
        EXPECT_EQ(out->GetError(), FILE_ERROR_READ); // not open for reading
    }
    {
        StreamRef append(DiskFile::Create(path.c_str(), FILE_OPEN_APPEND));
        ASSERT_FALSE(append->HasError());
        // Append mode starts at the end of the existing data, so the two new bytes land at offsets
        // 10 and 11 and the file grows to 12.
        EXPECT_EQ(append->Tell(), 10u);
        EXPECT_EQ(append->Write("ab", 2), 2u);
    }
    StreamRef in(DiskFile::Create(path.c_str(), FILE_OPEN_READ));
    ASSERT_FALSE(in->HasError());
    EXPECT_EQ(in->GetSize(), 12u);
    // The bound is 134774 days of 86400 seconds, at ten million ticks a second.
    EXPECT_GT(in->GetLastWriteTime(), 116444736000000000ull); // after 1970 in 1601-based ticks

    char buffer[16] = {};
    EXPECT_EQ(in->Peek(buffer, 4), 4u);
    EXPECT_EQ(in->Tell(), 0u);
    // Peek left the position at 0, so this read still sees the whole file; asking for 16 bytes
    // yields the 12 there are.
    EXPECT_EQ(in->Read(buffer, 16), 12u);
    EXPECT_EQ(std::string(buffer, 12), "0123456789ab");
    EXPECT_TRUE(in->IsEof());
    EXPECT_EQ(in->Write("x", 1), 0u);
    EXPECT_EQ(in->GetError(), FILE_ERROR_WRITE);
}

TEST(DiskFile, OpenFailuresAndDirectories)
{
    TempDir dir;
    StreamRef missing(DiskFile::Create(dir.File("none.txt").c_str(), FILE_OPEN_READ));
    EXPECT_EQ(missing->GetError(), FILE_ERROR_OPEN);
    // POSIX lets a directory be opened for reading, so the stream has to turn it down itself.
    StreamRef folder(DiskFile::Create(dir.Path().c_str(), FILE_OPEN_READ));
    EXPECT_EQ(folder->GetError(), FILE_ERROR_OPEN);
    StreamRef badMode(DiskFile::Create(dir.File("x.txt").c_str(), FileOpenMode(7)));
    EXPECT_EQ(badMode->GetError(), FILE_ERROR_OPEN);
}

TEST(DiskFile, WriteModeCreatesFoldersBelowTheFirstComponent)
{
    TempDir dir;
    // Declared after dir, so the previous working directory is restored before dir is destroyed.
    test::WorkingDir cwd(dir.Path());
    ASSERT_TRUE(cwd.Ok());
    // Only "a" exists beforehand. The stream may add "b" below it, whereas the later path starts
    // with a missing "x" and must fail without creating anything.
    std::filesystem::create_directory(dir.File("a"));
    StreamRef made(DiskFile::Create("a\\b\\c.txt", FILE_OPEN_WRITE));
    EXPECT_FALSE(made->HasError());
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.File("a/b/c.txt")));

    StreamRef refused(DiskFile::Create("x\\y\\c.txt", FILE_OPEN_WRITE));
    EXPECT_EQ(refused->GetError(), FILE_ERROR_OPEN);
    EXPECT_FALSE(std::filesystem::exists(dir.File("x")));
}

// The process may write files of 40 bytes at most: the write stops there and says so.
// (A device such as /dev/full is no regular file: the stream refuses it when it opens.)
TEST(DiskFile, FailedWriteReportsTheBytesActuallyWritten)
{
    TempDir dir;
    EXPECT_TRUE(StreamRef(DiskFile::Create("/dev/full", FILE_OPEN_WRITE))->HasError());
    StreamRef file(DiskFile::Create(dir.File("small.bin").c_str(), FILE_OPEN_WRITE));
    ASSERT_FALSE(file->HasError());
    struct rlimit old = {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Only the soft limit is lowered; an unprivileged process could not raise a lowered hard limit
    // again.
    struct rlimit small = old;
    small.rlim_cur = 40;
    // By default SIGXFSZ ends the process. Ignored, it lets the write stop at 40 bytes and then
    // fail with an ordinary error.
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    char bytes[100] = {};
    // The results are kept in locals and checked after the limit is lifted, so that test output
    // going to a file is not cut off as well.
    const u32 written = file->Write(bytes, sizeof bytes);
    const FileError error = FileError(file->GetError());
    ::setrlimit(RLIMIT_FSIZE, &old);
    // Follows the limit's restoration: the other way round, an oversized write in between could
    // kill the process.
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(written, 40u);
    EXPECT_EQ(error, FILE_ERROR_WRITE);
}

// Seeks on a 10-byte stream from position 4; both stream kinds behave alike.
struct SeekCase {
    i64 offset;
    i32 origin;
    // 0 when the seek is accepted, even if it was clamped; -1 when the origin is unknown.
    i32 result;
    u32 position;
};

// Google Test allows only letters, digits and underscores in a case name, and names must be
// unique, so a minus sign is spelled out: offset -3 from the end becomes "EndMinus3".
std::string SeekCaseName(const SeekCase& c)
{
    const char* origin = c.origin == FILE_SEEK_BEGIN     ? "Begin"
                         : c.origin == FILE_SEEK_CURRENT ? "Current"
                         : c.origin == FILE_SEEK_END     ? "End"
                                                         : "BadOrigin";
    return std::string(origin) + (c.offset < 0 ? "Minus" + std::to_string(-c.offset) : std::to_string(c.offset));
}

// Google Test prints the case with this, in CTest's list too.
void PrintTo(const SeekCase& c, std::ostream* out)
{
    *out << SeekCaseName(c) << " from 4 gives " << c.result << " at " << c.position;
}

class StreamSeek : public ::testing::TestWithParam<SeekCase> {};

TEST_P(StreamSeek, DiskAndMemoryAgree)
{
    const SeekCase c = GetParam();
    TempDir dir;
    const std::string path = dir.File("ten.bin");
    test::WriteFile(path, "0123456789");
    StreamRef disk(DiskFile::Create(path.c_str(), FILE_OPEN_READ));
    StreamRef memory(MemoryFile::Create("0123456789", 10, 0, false));
    for (IFile* f : {disk.file, memory.file}) {
        // Starting at 4 makes the three origins give different results and leaves room to
        // overshoot both ends.
        ASSERT_EQ(f->SetPosition(4), 4u);
        EXPECT_EQ(f->Seek(c.offset, c.origin), c.result);
        EXPECT_EQ(f->Tell(), c.position);
        EXPECT_EQ(f->IsEof(), c.position == 10u);
    }
}

// Targets outside the stream are clamped: 4 + 100 ends at 10, and 4 - 100 at 0. The unknown origin
// 9 is refused and leaves the position at 4.
INSTANTIATE_TEST_SUITE_P(Cases, StreamSeek,
                         ::testing::Values(SeekCase{2, FILE_SEEK_BEGIN, 0, 2}, SeekCase{50, FILE_SEEK_BEGIN, 0, 10},
                                           SeekCase{3, FILE_SEEK_CURRENT, 0, 7},
                                           SeekCase{100, FILE_SEEK_CURRENT, 0, 10},
                                           SeekCase{-100, FILE_SEEK_CURRENT, 0, 0},
                                           SeekCase{-3, FILE_SEEK_END, 0, 7}, SeekCase{5, FILE_SEEK_END, 0, 10},
                                           SeekCase{-30, FILE_SEEK_END, 0, 0}, SeekCase{1, 9, -1, 4}),
                         [](const ::testing::TestParamInfo<SeekCase>& info) { return SeekCaseName(info.param); });

TEST(MemoryFile, ReadsClampAndWritesFail)
{
    StreamRef f(MemoryFile::Create("0123456789", 10, 77, false));
    EXPECT_EQ(f->GetLastWriteTime(), 77u);
    u32 words[4] = {};
    // The result counts elements, not bytes: 10 / 4 gives 2, with two bytes left over.
    EXPECT_EQ(f->ReadElements(words, 4, 4), 2u); // 10 bytes hold two whole 4-byte elements
    EXPECT_EQ(f->SetPosition(100), 10u);
    char c;
    EXPECT_EQ(f->Read(&c, 1), 0u);
    EXPECT_EQ(f->Write("x", 1), 0u);
    EXPECT_TRUE(f->HasError());
    EXPECT_EQ(f->GetError(), FILE_ERROR_WRITE);
}

TEST(Compression, RoundTripAndBrokenStreams)
{
    std::string text;
    // The text repeats after 37 lines, so it is sure to shrink when packed.
    for (int i = 0; i < 2000; ++i)
        text += "line " + std::to_string(i % 37) + "\n";
    std::vector<u8> packed(DeflateBound(u32(text.size())));
    // The size argument works both ways: capacity going in, bytes produced coming out. That is why
    // outSize is set again before each later call.
    u32 packedSize = u32(packed.size());
    ASSERT_EQ(DeflateBuffer(packed.data(), &packedSize, text.data(), u32(text.size())), Z_OK);
    EXPECT_LT(packedSize, text.size());

    std::string out(text.size(), '\0');
    u32 outSize = u32(out.size());
    ASSERT_EQ(InflateBuffer(out.data(), &outSize, packed.data(), packedSize), Z_OK);
    EXPECT_EQ(outSize, text.size());
    EXPECT_EQ(out, text);

    outSize = u32(out.size());
    // Truncated input and a full output buffer give different codes, so a caller can tell damaged
    // data from a buffer that is too small.
    EXPECT_EQ(InflateBuffer(out.data(), &outSize, packed.data(), packedSize / 2), Z_DATA_ERROR); // cut short
    outSize = 10;
    EXPECT_EQ(InflateBuffer(out.data(), &outSize, packed.data(), packedSize), Z_BUF_ERROR); // no room
    u32 tiny = 4;
    // Reuses packed as the output, which is fine only because nothing reads the compressed data
    // after this.
    EXPECT_EQ(DeflateBuffer(packed.data(), &tiny, text.data(), u32(text.size())), Z_BUF_ERROR);
    std::vector<u8> garbage(64, 0xA5);
    outSize = u32(out.size());
    EXPECT_FALSE(Uncompress(out.data(), &outSize, garbage.data(), u32(garbage.size())));
}

TEST(FileHandle, TransformRoundTripIs28Bytes)
{
    TempDir dir;
    const std::string path = dir.File("t.bin");
    // A pure rotation plus translation: 28 bytes are seven 4-byte floats, room for a quaternion
    // and a position but not for a general 16-float matrix.
    Matrix4 m = Quaternion::FromAxisAngle(Vec3(0.0f, 1.0f, 0.0f), 0.5f).ToMatrix();
    m.SetTranslation(Vec3(1.0f, -2.0f, 3.5f));
    {
        FileHandle out(DiskFile::Create(path.c_str(), FILE_OPEN_WRITE), "t.bin");
        EXPECT_TRUE(out.WriteTransform(m));
        EXPECT_EQ(out.GetSize(), 28u);
    }
    FileHandle in(DiskFile::Create(path.c_str(), FILE_OPEN_READ), "t.bin");
    const Matrix4 back = in.ReadTransform();
    for (u32 i = 0; i < 16; ++i)
        EXPECT_NEAR(back[i], m[i], 1e-5f) << i;
    // Failure shows up as the identity, so the returned matrix alone does not reveal that the
    // stream had run out.
    EXPECT_EQ(in.ReadTransform(), Matrix4::Identity()); // nothing left to read
    // A handle without a stream answers with failure values, and the null destination is not
    // touched.
    FileHandle closed;
    EXPECT_FALSE(closed.WriteTransform(m));
    EXPECT_EQ(closed.Read(nullptr, 4), 0u);
    EXPECT_EQ(closed.Seek(0, FILE_SEEK_BEGIN), -1);
}
