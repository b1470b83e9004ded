/*
 * Computes MD5 digests, either over data that arrives in pieces or in one call through Digest. An
 * MD5Context carries the running state, the message length in bits and the bytes of an unfinished
 * block between calls. The order is Init, any number of Update or HashFile calls, then Final,
 * which leaves the result in the context's digest. Update passes each full 64-byte block to
 * Transform, which mixes it into the state.
 */
#include "net/MD5.h"

#include <cstring>
#include <memory>

#include "kernel/FileServer.h"

namespace zel {

namespace {

// Left-rotation amounts, one row for each round; a round's steps use its four in turn.
constexpr u32 S11 = 7, S12 = 12, S13 = 17, S14 = 22;
constexpr u32 S21 = 5, S22 = 9, S23 = 14, S24 = 20;
constexpr u32 S31 = 4, S32 = 11, S33 = 16, S34 = 23;
constexpr u32 S41 = 6, S42 = 10, S43 = 15, S44 = 21;

// Chooses bit by bit: y where x is 1, z where x is 0. The next function does the same with z
// choosing between x and y.
inline u32 F(u32 x, u32 y, u32 z) { return (x & y) | (~x & z); }
inline u32 G(u32 x, u32 y, u32 z) { return (x & z) | (y & ~z); }
inline u32 H(u32 x, u32 y, u32 z) { return x ^ y ^ z; }
inline u32 I(u32 x, u32 y, u32 z) { return y ^ (x | ~z); }
// n must lie between 1 and 31, as a shift by 32 is undefined; the amounts above run from 4 to 23.
inline u32 Rotate(u32 x, u32 n) { return (x << n) | (x >> (32 - n)); }

// Only the first variable changes, and the additions wrap modulo 2^32 as the algorithm requires.
// Arguments are expanded more than once, so they must have no side effects.
#define MD5_STEP(f, a, b, c, d, x, s, ac)                                                                     \
    do {                                                                                                      \
        (a) += f((b), (c), (d)) + (x) + static_cast<u32>(ac);                                                 \
        (a) = Rotate((a), (s));                                                                               \
        (a) += (b);                                                                                           \
    } while (0)

void Transform(u32 state[4], const u8 block[MD5_BLOCK_SIZE])
{
    u32 x[16];
    // Words are put together lowest byte first whatever the machine's byte order: bytes 01 02 03
    // 04 give 0x04030201.
    for (u32 i = 0; i < 16; ++i)
        x[i] = static_cast<u32>(block[i * 4]) | (static_cast<u32>(block[i * 4 + 1]) << 8) |
               (static_cast<u32>(block[i * 4 + 2]) << 16) | (static_cast<u32>(block[i * 4 + 3]) << 24);
    u32 a = state[0], b = state[1], c = state[2], d = state[3];

    // Instead of moving values between the four variables, successive lines shift their roles,
    // which come back to the start after four steps. Each step reads the result of the one before,
    // so the order is fixed. This round takes the words in sequence.
    MD5_STEP(F, a, b, c, d, x[0], S11, 0xd76aa478);
    MD5_STEP(F, d, a, b, c, x[1], S12, 0xe8c7b756);
    MD5_STEP(F, c, d, a, b, x[2], S13, 0x242070db);
    MD5_STEP(F, b, c, d, a, x[3], S14, 0xc1bdceee);
    MD5_STEP(F, a, b, c, d, x[4], S11, 0xf57c0faf);
    MD5_STEP(F, d, a, b, c, x[5], S12, 0x4787c62a);
    MD5_STEP(F, c, d, a, b, x[6], S13, 0xa8304613);
    MD5_STEP(F, b, c, d, a, x[7], S14, 0xfd469501);
    MD5_STEP(F, a, b, c, d, x[8], S11, 0x698098d8);
    MD5_STEP(F, d, a, b, c, x[9], S12, 0x8b44f7af);
    MD5_STEP(F, c, d, a, b, x[10], S13, 0xffff5bb1);
    MD5_STEP(F, b, c, d, a, x[11], S14, 0x895cd7be);
    MD5_STEP(F, a, b, c, d, x[12], S11, 0x6b901122);
    MD5_STEP(F, d, a, b, c, x[13], S12, 0xfd987193);
    MD5_STEP(F, c, d, a, b, x[14], S13, 0xa679438e);
    MD5_STEP(F, b, c, d, a, x[15], S14, 0x49b40821);

    // Second round: the word index starts at 1 and advances by 5 modulo 16, giving 1, 6, 11, 0.
    MD5_STEP(G, a, b, c, d, x[1], S21, 0xf61e2562);
    MD5_STEP(G, d, a, b, c, x[6], S22, 0xc040b340);
    MD5_STEP(G, c, d, a, b, x[11], S23, 0x265e5a51);
    MD5_STEP(G, b, c, d, a, x[0], S24, 0xe9b6c7aa);
    MD5_STEP(G, a, b, c, d, x[5], S21, 0xd62f105d);
    MD5_STEP(G, d, a, b, c, x[10], S22, 0x02441453);
    MD5_STEP(G, c, d, a, b, x[15], S23, 0xd8a1e681);
    MD5_STEP(G, b, c, d, a, x[4], S24, 0xe7d3fbc8);
    MD5_STEP(G, a, b, c, d, x[9], S21, 0x21e1cde6);
    MD5_STEP(G, d, a, b, c, x[14], S22, 0xc33707d6);
    MD5_STEP(G, c, d, a, b, x[3], S23, 0xf4d50d87);
    MD5_STEP(G, b, c, d, a, x[8], S24, 0x455a14ed);
    MD5_STEP(G, a, b, c, d, x[13], S21, 0xa9e3e905);
    MD5_STEP(G, d, a, b, c, x[2], S22, 0xfcefa3f8);
    MD5_STEP(G, c, d, a, b, x[7], S23, 0x676f02d9);
    MD5_STEP(G, b, c, d, a, x[12], S24, 0x8d2a4c8a);

    // Third round: the index starts at 5 and advances by 3 modulo 16.
    MD5_STEP(H, a, b, c, d, x[5], S31, 0xfffa3942);
    MD5_STEP(H, d, a, b, c, x[8], S32, 0x8771f681);
    MD5_STEP(H, c, d, a, b, x[11], S33, 0x6d9d6122);
    MD5_STEP(H, b, c, d, a, x[14], S34, 0xfde5380c);
    MD5_STEP(H, a, b, c, d, x[1], S31, 0xa4beea44);
    MD5_STEP(H, d, a, b, c, x[4], S32, 0x4bdecfa9);
    MD5_STEP(H, c, d, a, b, x[7], S33, 0xf6bb4b60);
    MD5_STEP(H, b, c, d, a, x[10], S34, 0xbebfbc70);
    MD5_STEP(H, a, b, c, d, x[13], S31, 0x289b7ec6);
    MD5_STEP(H, d, a, b, c, x[0], S32, 0xeaa127fa);
    MD5_STEP(H, c, d, a, b, x[3], S33, 0xd4ef3085);
    MD5_STEP(H, b, c, d, a, x[6], S34, 0x04881d05);
    MD5_STEP(H, a, b, c, d, x[9], S31, 0xd9d4d039);
    MD5_STEP(H, d, a, b, c, x[12], S32, 0xe6db99e5);
    MD5_STEP(H, c, d, a, b, x[15], S33, 0x1fa27cf8);
    MD5_STEP(H, b, c, d, a, x[2], S34, 0xc4ac5665);

    // Fourth round: the index starts at 0 and advances by 7 modulo 16.
    MD5_STEP(I, a, b, c, d, x[0], S41, 0xf4292244);
    MD5_STEP(I, d, a, b, c, x[7], S42, 0x432aff97);
    MD5_STEP(I, c, d, a, b, x[14], S43, 0xab9423a7);
    MD5_STEP(I, b, c, d, a, x[5], S44, 0xfc93a039);
    MD5_STEP(I, a, b, c, d, x[12], S41, 0x655b59c3);
    MD5_STEP(I, d, a, b, c, x[3], S42, 0x8f0ccc92);
    MD5_STEP(I, c, d, a, b, x[10], S43, 0xffeff47d);
    MD5_STEP(I, b, c, d, a, x[1], S44, 0x85845dd1);
    MD5_STEP(I, a, b, c, d, x[8], S41, 0x6fa87e4f);
    MD5_STEP(I, d, a, b, c, x[15], S42, 0xfe2ce6e0);
    MD5_STEP(I, c, d, a, b, x[6], S43, 0xa3014314);
    MD5_STEP(I, b, c, d, a, x[13], S44, 0x4e0811a1);
    MD5_STEP(I, a, b, c, d, x[4], S41, 0xf7537e82);
    MD5_STEP(I, d, a, b, c, x[11], S42, 0xbd3af235);
    MD5_STEP(I, c, d, a, b, x[2], S43, 0x2ad7d2bb);
    MD5_STEP(I, b, c, d, a, x[9], S44, 0xeb86d391);

    // The block's result is added to the state it started from, which chains each block to those
    // before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

#undef MD5_STEP

} // namespace

// The buffer needs no clearing, because a count of 0 marks all of it as unused. A context that
// went through Final must come here again before new data, since Final zeroes its state.
void MD5::Init(MD5Context& context)
{
    context.state[0] = 0x67452301u;
    context.state[1] = 0xefcdab89u;
    context.state[2] = 0x98badcfeu;
    context.state[3] = 0x10325476u;
    context.count[0] = 0;
    context.count[1] = 0;
}

void MD5::Update(MD5Context& context, const void* bytes, u32 length)
{
    if (bytes == nullptr || length == 0)
        return;
    const u8* input = static_cast<const u8*>(bytes);
    // The count is in bits, so its value in bytes modulo 64 is the number of bytes waiting in the
    // buffer.
    u32 index = (context.count[0] >> 3) & 0x3F;
    const u32 bitsLow = length << 3;
    context.count[0] += bitsLow;
    // A sum smaller than what was added means the low word wrapped, so one is carried.
    if (context.count[0] < bitsLow)
        ++context.count[1];
    // These are the top three bits that length << 3 pushed out of the low word.
    context.count[1] += length >> 29;

    const u32 partLength = MD5_BLOCK_SIZE - index;
    u32 i = 0;
    // With 10 bytes waiting and 130 new ones, 54 complete the buffer, one block is taken straight
    // from the input, and the loop stops at i = 118.
    if (length >= partLength) {
        std::memcpy(context.buffer + index, input, partLength);
        Transform(context.state, context.buffer);
        for (i = partLength; i + MD5_BLOCK_SIZE - 1 < length; i += MD5_BLOCK_SIZE)
            Transform(context.state, input + i);
        index = 0;
    }
    // Keeps the tail for the next call, 12 bytes in that example. If no block was completed, i is
    // 0 and the input goes behind the bytes already waiting.
    std::memcpy(context.buffer + index, input + i, length - i);
}

void MD5::Final(MD5Context& context)
{
    u8 bits[8];
    // The length is saved before padding, because the Update calls below also add to the count.
    for (u32 i = 0; i < 4; ++i) {
        bits[i] = static_cast<u8>(context.count[0] >> (8 * i));
        bits[4 + i] = static_cast<u8>(context.count[1] >> (8 * i));
    }
    static const u8 padding[MD5_BLOCK_SIZE] = {0x80};
    const u32 index = (context.count[0] >> 3) & 0x3F;
    // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes, and always adds at least
    // one byte: index 3 gives 53, while index 56 gives 64 and runs into another block.
    const u32 padLength = index < 56 ? 56 - index : 120 - index;
    Update(context, padding, padLength);
    // These 8 bytes fill the block exactly, so this call runs the last Transform and the state is
    // final.
    Update(context, bits, 8);
    for (u32 i = 0; i < 4; ++i) {
        context.digest[i * 4] = static_cast<u8>(context.state[i]);
        context.digest[i * 4 + 1] = static_cast<u8>(context.state[i] >> 8);
        context.digest[i * 4 + 2] = static_cast<u8>(context.state[i] >> 16);
        context.digest[i * 4 + 3] = static_cast<u8>(context.state[i] >> 24);
    }
    // Clears the working data and leaves only the digest in the context.
    std::memset(context.state, 0, sizeof(context.state));
    std::memset(context.count, 0, sizeof(context.count));
    std::memset(context.buffer, 0, sizeof(context.buffer));
}

// Adds the file's bytes to a running hash; the caller does Init and Final, so several files or
// other data can share one digest. A missing name or a file that does not open returns false with
// the context unchanged.
bool MD5::HashFile(MD5Context& context, const char* name)
{
    if (name == nullptr || name[0] == '\0')
        return false;
    // Data access: a relative name inside the data roots, never an absolute path or one
    // that climbs out with "..".
    FileHandle file = FileServer::Get()->Open(name, FILE_OPEN_READ, FILE_ACCESS_DATA);
    if (!file.IsOpen())
        return false;
    // Reading piece by piece keeps memory use the same for any file size. The digest does not
    // depend on where the pieces are cut.
    std::unique_ptr<u8[]> piece(new u8[MD5_FILE_PIECE]);
    for (;;) {
        const u32 got = file.Read(piece.get(), MD5_FILE_PIECE);
        if (got == 0)
            break;
        Update(context, piece.get(), got);
        if (got < MD5_FILE_PIECE && file.HasError())
            break;
    }
    file.Close();
    return true;
}

// The output must have room for MD5_DIGEST_SIZE bytes. Null or empty input gives the digest of an
// empty message, since Update then adds nothing.
void MD5::Digest(const void* bytes, u32 length, u8 digest[MD5_DIGEST_SIZE])
{
    MD5Context context;
    Init(context);
    Update(context, bytes, length);
    Final(context);
    std::memcpy(digest, context.digest, MD5_DIGEST_SIZE);
}

} // namespace zel
