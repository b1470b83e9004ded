// MD5: the RFC 1321 test suite, piecewise updates, and files through the file server.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdio>
#include <cstring>
#include <string>

#include "kernel/FileServer.h"
#include "net/MD5.h"
#include "support/TestUtil.h"

namespace zel {
namespace {

// Gives 32 lowercase digits, two per byte with a leading zero where needed, which is the form the
// reference digests are written in.
std::string Hex(const u8* digest)
{
    std::string out;
    // Two digits and the terminator that snprintf adds.
    char two[3];
    for (u32 i = 0; i < MD5_DIGEST_SIZE; ++i) {
        std::snprintf(two, sizeof(two), "%02x", digest[i]);
        out += two;
    }
    return out;
}

struct Md5Case {
    const char* name;
    const char* text;
    const char* digest;
};

// Test names and values in CTest's output read as text, not as raw bytes.
void PrintTo(const Md5Case& c, std::ostream* os)
{
    *os << c.name;
}

class MD5SuiteTest : public ::testing::TestWithParam<Md5Case> {};

TEST_P(MD5SuiteTest, MatchesTheReference)
{
    const Md5Case& c = GetParam();
    u8 digest[MD5_DIGEST_SIZE];
    MD5::Digest(c.text, static_cast<u32>(std::strlen(c.text)), digest);
    EXPECT_EQ(Hex(digest), c.digest);

    // The same text fed in uneven pieces.
    MD5Context ctx;
    MD5::Init(ctx);
    const u32 length = static_cast<u32>(std::strlen(c.text));
    // The pieces grow as 1, 3, 7, 15, 31 bytes and so on, and min cuts the last one to what is
    // left. For the 80 digits they start at 0, 1, 4, 11, 26 and 57, so the final 23 bytes cross
    // the 64-byte block boundary. An empty text gets no Update at all.
    for (u32 at = 0, piece = 1; at < length; at += piece, piece = piece * 2 + 1)
        MD5::Update(ctx, c.text + at, std::min(piece, length - at));
    MD5::Final(ctx);
    EXPECT_EQ(Hex(ctx.digest), c.digest);
    // Final leaves only the digest.
    EXPECT_EQ(ctx.state[0] | ctx.state[1] | ctx.state[2] | ctx.state[3] | ctx.count[0] | ctx.count[1], 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rfc1321, MD5SuiteTest,
    ::testing::Values(
        Md5Case{"empty", "", "d41d8cd98f00b204e9800998ecf8427e"}, Md5Case{"a", "a", "0cc175b9c0f1b6a831c399e269772661"},
        Md5Case{"abc", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        Md5Case{"messageDigest", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        Md5Case{"alphabet", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        Md5Case{"alphanumeric", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                "d174ab98d277d9f5a5611c2c9f419d9f"},
        Md5Case{"eightyDigits", "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
                "57edf4a22be3c955ac49da2e2107b67a"}),
    [](const ::testing::TestParamInfo<Md5Case>& info) { return std::string(info.param.name); });

TEST(MD5, HashFileReadsOnlyNamesFromTheDataRoots)
{
    test::TempDir dir;
    // Larger than one 64 KB piece.
    std::string contents(150000, '\0');
    for (size_t i = 0; i < contents.size(); ++i)
        contents[i] = static_cast<char>(i * 13 + 5);
    test::WriteFile(dir.File("data/level.bin"), contents);
    // This file exists one level above the data folder, so its refusals below come from the name
    // lying outside the root and not from a missing file.
    test::WriteFile(dir.File("secret.txt"), "outside the data folder");
    // The list names the data folder as the root, so the file is asked for as level.bin, without
    // its folder.
    test::WriteFile(dir.File("DataSources.txt"), dir.File("data") + "\n");
    FileServer* fs = FileServer::Get();
    ASSERT_TRUE(fs->Initialize(dir.File("DataSources.txt").c_str()));

    u8 expected[MD5_DIGEST_SIZE];
    MD5::Digest(contents.data(), static_cast<u32>(contents.size()), expected);
    MD5Context ctx;
    MD5::Init(ctx);
    // HashFile feeds the context as Update does, so Init and Final stay with the caller.
    ASSERT_TRUE(MD5::HashFile(ctx, "level.bin"));
    MD5::Final(ctx);
    EXPECT_EQ(Hex(ctx.digest), Hex(expected));

    test::LogCapture log;
    // The context was finished by Final, so it is started again; count[0] begins at zero, and the
    // four refused names must leave it there.
    MD5::Init(ctx);
    EXPECT_FALSE(MD5::HashFile(ctx, dir.File("secret.txt").c_str())); // absolute
    EXPECT_FALSE(MD5::HashFile(ctx, "../secret.txt"));
    EXPECT_FALSE(MD5::HashFile(ctx, "missing.bin"));
    EXPECT_FALSE(MD5::HashFile(ctx, nullptr));
    EXPECT_EQ(ctx.count[0], 0u); // nothing was added
    fs->Shutdown();
}

} // namespace
} // namespace zel
