#include "net/NetCipher.h"

#include <array>
#include <cstring>

#include "net/SecureRandom.h"

namespace zel {

namespace {

// The eight 4-bit substitution rows, row 0 for the least significant nibble. These are
// the rows of the GOST R 34.12-2015 parameter set.
constexpr u8 SUBSTITUTION_ROWS[8][16] = {
    {12, 4, 6, 2, 10, 5, 11, 9, 14, 8, 13, 7, 0, 3, 15, 1},
    {6, 8, 2, 3, 9, 10, 5, 12, 1, 14, 4, 7, 11, 13, 0, 15},
    {11, 3, 5, 8, 2, 15, 10, 13, 14, 1, 7, 4, 12, 9, 6, 0},
    {12, 8, 2, 1, 13, 4, 15, 6, 7, 0, 10, 5, 3, 14, 9, 11},
    {7, 15, 5, 10, 8, 1, 6, 13, 0, 9, 3, 14, 11, 4, 2, 12},
    {5, 13, 15, 6, 9, 2, 12, 10, 11, 7, 8, 1, 4, 3, 14, 0},
    {8, 14, 2, 5, 6, 9, 1, 12, 15, 4, 11, 0, 13, 10, 3, 7},
    {1, 7, 14, 13, 0, 5, 8, 3, 4, 15, 10, 6, 9, 12, 11, 2},
};

using ByteTable = std::array<std::array<u8, 256>, 4>;

// One table per byte of the word, each combining the two rows of that byte's nibbles.
constexpr ByteTable MakeByteTables()
{
    ByteTable t{};
    for (u32 b = 0; b < 4; ++b)
        for (u32 v = 0; v < 256; ++v)
            t[b][v] = static_cast<u8>(SUBSTITUTION_ROWS[2 * b + 1][v >> 4] << 4 | SUBSTITUTION_ROWS[2 * b][v & 15]);
    return t;
}

constexpr ByteTable BYTE_TABLES = MakeByteTables();

// Checksum: a 16-bit running state; each byte is XORed with the state's high byte,
// added to the sum and fed back into the state.
constexpr u16 CHECKSUM_SEED = 55665;
constexpr u16 CHECKSUM_ADD = 22719;
constexpr u16 CHECKSUM_MUL = 52845;

inline u32 Round(u32 x)
{
    const u32 s = u32(BYTE_TABLES[3][x >> 24]) << 24 | u32(BYTE_TABLES[2][(x >> 16) & 255]) << 16 |
                  u32(BYTE_TABLES[1][(x >> 8) & 255]) << 8 | BYTE_TABLES[0][x & 255];
    return s << 11 | s >> 21;
}

inline u32 Load32(const u8* p)
{
    return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}

inline void Store32(u8* p, u32 v)
{
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
    p[2] = static_cast<u8>(v >> 16);
    p[3] = static_cast<u8>(v >> 24);
}

// Rounds in pairs: each pair mixes N1 into N2 and N2 back into N1, so the halves never
// need swapping; the output is (N2, N1).
void Transform(u8* block, const u32* key, const u8 (&order)[32])
{
    u32 n1 = Load32(block);
    u32 n2 = Load32(block + 4);
    for (u32 i = 0; i < 32; i += 2) {
        n2 ^= Round(n1 + key[order[i]]);
        n1 ^= Round(n2 + key[order[i + 1]]);
    }
    Store32(block, n2);
    Store32(block + 4, n1);
}

constexpr u8 ENCRYPT_ORDER[32] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7,
                                  0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 0};
constexpr u8 DECRYPT_ORDER[32] = {0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 0,
                                  7, 6, 5, 4, 3, 2, 1, 0, 7, 6, 5, 4, 3, 2, 1, 0};

void XorBlock(u8* block, const u8* with)
{
    for (u32 i = 0; i < NET_CIPHER_BLOCK_BYTES; ++i)
        block[i] ^= with[i];
}

u32 PadLength(u32 length)
{
    return 7 - ((length - 3) & 7);
}

} // namespace

u32 NetCipher::GetEncryptedLength(u32 length)
{
    return length + NET_CIPHER_HEADER_BYTES + PadLength(length);
}

void NetCipher::EncryptBlock(u8* block, const u32* key)
{
    Transform(block, key, ENCRYPT_ORDER);
}

void NetCipher::DecryptBlock(u8* block, const u32* key)
{
    Transform(block, key, DECRYPT_ORDER);
}

u32 NetCipher::Checksum(const u8* bytes, u32 count)
{
    u16 state = CHECKSUM_SEED;
    u32 sum = 0;
    for (u32 i = 0; i < count; ++i) {
        const u32 c = bytes[i] ^ (state >> 8);
        sum += c;
        state = static_cast<u16>(CHECKSUM_ADD - (c + state) * CHECKSUM_MUL);
    }
    return sum;
}

bool NetCipher::Encrypt(const u8* input, u32 length, u8* output, u32 outputCapacity, u32& encryptedLength,
                        const u32* key)
{
    const u32 pad = PadLength(length);
    const u64 total = u64(length) + NET_CIPHER_HEADER_BYTES + pad;
    if (total > outputCapacity)
        return false;

    // Random byte, random high bits of the pad byte and the padding, drawn at once.
    u8 noise[2 + NET_CIPHER_MAX_PAD];
    if (!SecureRandom::Fill(noise, 2 + pad))
        return false;

    // The payload first: the input may overlap the envelope's header.
    if (length > 0)
        std::memmove(output + NET_CIPHER_HEADER_BYTES + pad, input, length);
    output[4] = static_cast<u8>(noise[0] % 255);
    output[5] = static_cast<u8>((noise[1] & 0xE0) | pad);
    for (u32 i = 0; i < pad; ++i)
        output[NET_CIPHER_HEADER_BYTES + i] = static_cast<u8>(noise[2 + i] % 255);
    Store32(output, Checksum(output + 4, static_cast<u32>(total) - 4));

    const u32 blocks = static_cast<u32>(total / NET_CIPHER_BLOCK_BYTES);
    EncryptBlock(output, key);
    // From the end towards the start, each block chained to the encrypted one after it.
    for (u32 i = blocks - 1; i >= 1; --i) {
        const u32 next = i == blocks - 1 ? 0 : i + 1;
        u8* block = output + i * NET_CIPHER_BLOCK_BYTES;
        XorBlock(block, output + next * NET_CIPHER_BLOCK_BYTES);
        EncryptBlock(block, key);
    }
    encryptedLength = static_cast<u32>(total);
    return true;
}

bool NetCipher::Decrypt(u8* buffer, u32 length, u8* output, u32 outputCapacity, u32& payloadLength, const u32* key)
{
    if (length < NET_CIPHER_BLOCK_BYTES || length % NET_CIPHER_BLOCK_BYTES != 0)
        return false;
    const u32 blocks = length / NET_CIPHER_BLOCK_BYTES;
    // Upwards: the block after each one is still encrypted when it is needed.
    for (u32 i = 1; i < blocks; ++i) {
        const u32 next = i == blocks - 1 ? 0 : i + 1;
        u8* block = buffer + i * NET_CIPHER_BLOCK_BYTES;
        DecryptBlock(block, key);
        XorBlock(block, buffer + next * NET_CIPHER_BLOCK_BYTES);
    }
    DecryptBlock(buffer, key);

    const u32 pad = buffer[5] & 7u;
    if (length < NET_CIPHER_HEADER_BYTES + pad)
        return false;
    const u32 payload = length - NET_CIPHER_HEADER_BYTES - pad;
    if (Checksum(buffer + 4, length - 4) != Load32(buffer))
        return false;
    if (payload > outputCapacity)
        return false;
    if (payload > 0)
        std::memmove(output, buffer + NET_CIPHER_HEADER_BYTES + pad, payload);
    payloadLength = payload;
    return true;
}

} // namespace zel
