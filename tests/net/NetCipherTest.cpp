/*
 * Checks the packet cipher on single blocks, on whole envelopes and on damaged or random input. An
 * envelope is a four-byte checksum, a noise byte, a byte with the padding count, the padding and
 * the payload, encrypted in chained eight-byte blocks. OpenEnvelope and SealEnvelope redo the
 * chaining with the block functions alone, so one checks Encrypt and the other Decrypt, and a
 * chaining mistake shared by that pair would still show. Other tests run Encrypt and Decrypt
 * against each other, handing the length set by the first to the second.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "net/NetCipher.h"

using namespace zel;

namespace {

const u32 KEY[NET_CIPHER_KEY_WORDS] = {0x01234567u, 0x89ABCDEFu, 0xFEDCBA98u, 0x76543210u,
                                       0x0F1E2D3Cu, 0x4B5A6978u, 0x8796A5B4u, 0xC3D2E1F0u};

u32 Load32(const u8* p)
{
    // The casts come before the shifts because a u8 is promoted to a signed int, where a top byte
    // of 128 or more overflows at << 24.
    return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}

// Undoes the chaining and the blocks independently of NetCipher::Decrypt, leaving the
// envelope in the clear.
std::vector<u8> OpenEnvelope(std::vector<u8> bytes, const u32* key)
{
    const size_t n = bytes.size() / 8;
    // Each block was mixed with the encrypted form of the following one, and the last with that of
    // block 0. Going upwards keeps the needed neighbour encrypted: with three blocks the order is
    // 1 (using 2), 2 (using 0), then 0, which stands on its own. A single block skips the loop.
    for (size_t i = 1; i < n; ++i) {
        NetCipher::DecryptBlock(&bytes[8 * i], key);
        const size_t next = i == n - 1 ? 0 : i + 1;
        for (int k = 0; k < 8; ++k)
            bytes[8 * i + k] ^= bytes[8 * next + k];
    }
    NetCipher::DecryptBlock(&bytes[0], key);
    return bytes;
}

// Builds and encrypts an envelope with fixed noise, independently of NetCipher::Encrypt.
std::vector<u8> SealEnvelope(const std::vector<u8>& payload, u8 randomByte, u8 highBits, u8 padByte,
                             const u32* key)
{
    // Makes 6 + pad + payload a multiple of 8: for 31 bytes (28 & 7) is 4, so pad is 3 and the
    // total 40. Lengths below 3 wrap around as u32, which the mask absorbs: 0 gives 5, so pad is 2
    // and the total 8.
    const u32 pad = 7 - ((static_cast<u32>(payload.size()) - 3) & 7);
    std::vector<u8> env(6 + pad);
    env[4] = randomByte;
    // The low three bits hold the padding count, bits 3 and 4 stay zero and the top three are
    // noise: 5 and 3 give 0xA3.
    env[5] = static_cast<u8>(highBits << 5 | pad);
    for (u32 i = 0; i < pad; ++i)
        env[6 + i] = static_cast<u8>(padByte + i);
    env.insert(env.end(), payload.begin(), payload.end());
    // The sum covers everything after its own four bytes, so it is taken once the payload is in
    // place and before anything is encrypted.
    const u32 sum = NetCipher::Checksum(env.data() + 4, static_cast<u32>(env.size() - 4));
    for (int k = 0; k < 4; ++k)
        env[k] = static_cast<u8>(sum >> (8 * k));
    const size_t n = env.size() / 8;
    NetCipher::EncryptBlock(&env[0], key);
    // Runs opposite to OpenEnvelope: the last block needs block 0 already encrypted, and each
    // lower one needs the block above it.
    for (size_t i = n - 1; i >= 1; --i) {
        const size_t next = i == n - 1 ? 0 : i + 1;
        for (int k = 0; k < 8; ++k)
            env[8 * i + k] ^= env[8 * next + k];
        NetCipher::EncryptBlock(&env[8 * i], key);
    }
    return env;
}

std::vector<u8> Encrypt(const std::vector<u8>& payload)
{
    // Header and padding add at most 6 + 7 = 13 bytes, as for a payload of 3, and the room must be
    // there before the real length is known.
    std::vector<u8> out(payload.size() + NET_CIPHER_MAX_OVERHEAD);
    u32 length = 0;
    EXPECT_TRUE(NetCipher::Encrypt(payload.data(), static_cast<u32>(payload.size()), out.data(),
                                   static_cast<u32>(out.size()), length, KEY));
    out.resize(length);
    return out;
}

} // namespace

TEST(NetCipherTest, BlockCipherKnownAnswer)
{
    // Key ffeeddcc...fcfdfeff as eight big-endian words, plaintext fedcba9876543210 as
    // N1 = 0x76543210, N2 = 0xfedcba98; ciphertext 4ee901e5c2d8ca3d.
    const u32 key[8] = {0xFFEEDDCCu, 0xBBAA9988u, 0x77665544u, 0x33221100u,
                        0xF0F1F2F3u, 0xF4F5F6F7u, 0xF8F9FAFBu, 0xFCFDFEFFu};
    u8 block[8] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
    const u8 plain[8] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
    // The ciphertext number with its bytes from lowest to highest, the same order as the plaintext
    // above.
    const u8 expected[8] = {0x3D, 0xCA, 0xD8, 0xC2, 0xE5, 0x01, 0xE9, 0x4E};
    NetCipher::EncryptBlock(block, key);
    EXPECT_EQ(0, std::memcmp(block, expected, 8));
    NetCipher::DecryptBlock(block, key);
    EXPECT_EQ(0, std::memcmp(block, plain, 8));

    std::mt19937 rng(7);
    for (int i = 0; i < 200; ++i) {
        u8 b[8], copy[8];
        for (u8& v : b)
            v = static_cast<u8>(rng());
        std::memcpy(copy, b, 8);
        NetCipher::EncryptBlock(b, KEY);
        EXPECT_NE(0, std::memcmp(b, copy, 8));
        NetCipher::DecryptBlock(b, KEY);
        ASSERT_EQ(0, std::memcmp(b, copy, 8));
    }
}

TEST(NetCipherTest, EnvelopeLayoutAndSizes)
{
    struct Case {
        u32 length;
        u32 pad;
        u32 encrypted;
    } cases[] = {{0, 2, 8}, {1, 1, 8}, {2, 0, 8}, {3, 7, 16}, {10, 0, 16}, {11, 7, 24}, {1400, 2, 1408}};
    std::mt19937 rng(11);
    for (const Case& c : cases) {
        std::vector<u8> payload(c.length);
        for (u8& v : payload)
            v = static_cast<u8>(rng());
        EXPECT_EQ(NetCipher::GetEncryptedLength(c.length), c.encrypted) << c.length;
        const std::vector<u8> sealed = Encrypt(payload);
        ASSERT_EQ(sealed.size(), c.encrypted) << c.length;

        const std::vector<u8> env = OpenEnvelope(sealed, KEY);
        EXPECT_EQ(env[5] & 7u, c.pad) << c.length;
        EXPECT_EQ(env[5] & 0x18u, 0u) << "bits 3-4 are zero";
        EXPECT_LT(env[4], 255);
        for (u32 i = 0; i < c.pad; ++i)
            EXPECT_LT(env[6 + i], 255);
        EXPECT_EQ(Load32(env.data()), NetCipher::Checksum(env.data() + 4, static_cast<u32>(env.size() - 4)));
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), env.begin() + 6 + c.pad)) << c.length;

        // The extra byte keeps the output from being empty for the zero-length payload.
        std::vector<u8> buffer = sealed, out(c.length + 1);
        u32 length = 12345;
        ASSERT_TRUE(NetCipher::Decrypt(buffer.data(), static_cast<u32>(buffer.size()), out.data(),
                                       static_cast<u32>(out.size()), length, KEY));
        ASSERT_EQ(length, c.length);
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), out.begin()));
    }
}

TEST(NetCipherTest, InPlaceLikeTheHostBuffer)
{
    // The host gathers the payload into its buffer and encrypts it there; the receiver
    // decrypts in place and takes the payload from the same buffer.
    std::vector<u8> buffer(8000);
    const char text[] = "payload sent through one buffer";
    // sizeof counts the terminator, so the decrypted bytes can be compared as a string.
    const u32 length = sizeof(text);
    std::memcpy(buffer.data(), text, length);
    u32 encrypted = 0;
    ASSERT_TRUE(NetCipher::Encrypt(buffer.data(), length, buffer.data(), 8000, encrypted, KEY));
    EXPECT_EQ(encrypted, NetCipher::GetEncryptedLength(length));
    u32 decrypted = 0;
    ASSERT_TRUE(NetCipher::Decrypt(buffer.data(), encrypted, buffer.data(), 8000, decrypted, KEY));
    ASSERT_EQ(decrypted, length);
    EXPECT_STREQ(reinterpret_cast<const char*>(buffer.data()), text);

    // Input in the middle of the output buffer, overlapping the envelope's header.
    std::memcpy(buffer.data() + 3, text, length);
    // The 32 bytes get two of padding, so they move from offset 3 to offset 8, while the header
    // and padding cover offsets 3 to 7, where the payload began. The payload has to be moved
    // before those are written.
    ASSERT_TRUE(NetCipher::Encrypt(buffer.data() + 3, length, buffer.data(), 8000, encrypted, KEY));
    ASSERT_TRUE(NetCipher::Decrypt(buffer.data(), encrypted, buffer.data(), 8000, decrypted, KEY));
    EXPECT_STREQ(reinterpret_cast<const char*>(buffer.data()), text);

    // An envelope that would not fit the output is refused, not written past its end.
    u8 small[16];
    u8 payload[11] = {};
    // 11 bytes need an envelope of 24 and do not fit, while 10 fill the 16 exactly.
    EXPECT_FALSE(NetCipher::Encrypt(payload, sizeof(payload), small, sizeof(small), encrypted, KEY));
    EXPECT_TRUE(NetCipher::Encrypt(payload, 10, small, sizeof(small), encrypted, KEY));
}

TEST(NetCipherTest, SamePayloadEncryptsDifferently)
{
    const std::vector<u8> payload(20, 0x42);
    const std::vector<u8> a = Encrypt(payload), b = Encrypt(payload);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_NE(a, b);
    // Also for the single-block envelope, whose only noise is the random byte and bits.
    const std::vector<u8> two(2, 0x42);
    int distinct = 0;
    std::vector<u8> first = Encrypt(two);
    for (int i = 0; i < 8; ++i)
        distinct += Encrypt(two) != first;
    // Two bytes need no padding, so the noise is one of 255 byte values and three bits, 2040
    // combinations. A chance repeat is possible, so up to two of the eight may match.
    EXPECT_GE(distinct, 6);
}

TEST(NetCipherTest, BadLengthsFailAtOnce)
{
    // An envelope is one or more whole blocks, and each of these lengths breaks that. The 99 shows
    // that the output length is left alone too.
    for (u32 length : {0u, 4u, 7u, 12u, 15u}) {
        std::vector<u8> buffer(16, 0xA5), before = buffer;
        u8 out[16];
        u32 payload = 99;
        EXPECT_FALSE(NetCipher::Decrypt(buffer.data(), length, out, sizeof(out), payload, KEY)) << length;
        EXPECT_EQ(buffer, before) << "nothing was decrypted for length " << length;
        EXPECT_EQ(payload, 99u);
    }
}

TEST(NetCipherTest, ChecksumCatchesChangedBits)
{
    // An envelope with fixed noise, sealed by the test itself: Decrypt accepts it, and
    // every single flipped bit of the 40 encrypted bytes makes it fail.
    std::vector<u8> payload(31);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<u8>(i * 37 + 5);
    const std::vector<u8> sealed = SealEnvelope(payload, 200, 5, 17, KEY);
    ASSERT_EQ(sealed.size(), 40u);

    std::vector<u8> buffer = sealed, out(64);
    u32 length = 0;
    ASSERT_TRUE(NetCipher::Decrypt(buffer.data(), 40, out.data(), 64, length, KEY));
    ASSERT_EQ(length, payload.size());
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), out.begin()));

    for (u32 bit = 0; bit < 8 * 40; ++bit) {
        // Decrypt may have changed the buffer, so each flip starts from the sealed bytes again.
        buffer = sealed;
        buffer[bit / 8] ^= static_cast<u8>(1u << (bit % 8));
        EXPECT_FALSE(NetCipher::Decrypt(buffer.data(), 40, out.data(), 64, length, KEY)) << "bit " << bit;
    }

    // A wrong key fails as well.
    u32 otherKey[8];
    std::memcpy(otherKey, KEY, sizeof(otherKey));
    otherKey[7] ^= 1;
    buffer = sealed;
    EXPECT_FALSE(NetCipher::Decrypt(buffer.data(), 40, out.data(), 64, length, otherKey));
}

TEST(NetCipherTest, ChecksumValues)
{
    EXPECT_EQ(NetCipher::Checksum(nullptr, 0), 0u);
    // Order matters: the state feeds each byte into the next.
    const u8 ab[2] = {1, 2}, ba[2] = {2, 1};
    EXPECT_NE(NetCipher::Checksum(ab, 2), NetCipher::Checksum(ba, 2));
}

TEST(NetCipherTest, ArbitraryBytesNeverCrash)
{
    std::mt19937 rng(0xC1F3);
    std::vector<u8> buffer(256), out(256);
    int accepted = 0;
    for (int i = 0; i < 3000; ++i) {
        // Gives 0 to 256, so both an empty input and the full buffer can occur.
        const u32 length = rng() % 257;
        for (u32 k = 0; k < length; ++k)
            buffer[k] = static_cast<u8>(rng());
        u32 payload = 0;
        // A short output buffer exercises the capacity check too.
        const u32 capacity = (i % 3 == 0) ? 4 : 256;
        if (NetCipher::Decrypt(buffer.data(), length, out.data(), capacity, payload, KEY)) {
            ++accepted;
            EXPECT_LE(payload, capacity);
        }
    }
    // Random bytes can match their checksum by chance, so a few acceptances are tolerated: fewer
    // than 30 of 3000, or one percent.
    EXPECT_LT(accepted, 30);
}
