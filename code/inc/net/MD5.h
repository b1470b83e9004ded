// MD5 (RFC 1321): the digests of the connection handshake (challenge and password) and
// the game's comparison of data files between copies.
//
//     MD5Context ctx;
//     MD5::Init(ctx);
//     MD5::Update(ctx, bytes, length);
//     MD5::Final(ctx);                 // ctx.digest holds the 16 bytes
#pragma once

#include "kernel/Types.h"

namespace zel {

constexpr u32 MD5_DIGEST_SIZE = 16;
constexpr u32 MD5_BLOCK_SIZE = 64;
constexpr u32 MD5_FILE_PIECE = 65536; // bytes read per step of HashFile

struct MD5Context {
    u32 state[4] = {};
    u32 count[2] = {}; // message length in bits, low word first
    u8 buffer[MD5_BLOCK_SIZE] = {};
    u8 digest[MD5_DIGEST_SIZE] = {};
};

class MD5 {
public:
    // The four initial words of the chaining state and a zero count.
    static void Init(MD5Context& context);
    static void Update(MD5Context& context, const void* bytes, u32 length);
    // Padding and length; the digest is stored and state, count and buffer are zeroed.
    static void Final(MD5Context& context);
    // Adds a file's bytes to the digest (neither starts nor finishes it). The name is
    // resolved by the file server under its rules for names from data: a relative name
    // without ".." components. False when the file cannot be opened.
    static bool HashFile(MD5Context& context, const char* name);
    // Init, Update and Final of one buffer.
    static void Digest(const void* bytes, u32 length, u8 digest[MD5_DIGEST_SIZE]);
};

} // namespace zel
