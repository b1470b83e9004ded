// NetCipher: the packet cipher between two Connected peers that share a packet key.
// The host encrypts a datagram's payload after compression (header bit 0x80) and the
// receiver decrypts it before decompression.
//
// The block cipher is GOST 28147-89 (64-bit blocks as two little-endian u32 halves N1
// and N2, a key of eight u32 words). Around it each payload is put in an envelope:
//
//     offset 0      u32 little-endian checksum of bytes 4 to the end
//     offset 4      random byte 0..254
//     offset 5      bits 0-2 pad length p, bits 3-4 zero, bits 5-7 random
//     offset 6      p random bytes (0..254)
//     offset 6 + p  the payload
//
// with p chosen so that the envelope is a whole number of blocks. Block 0 is encrypted
// first; then each block from the last down to block 1 is XORed with the encrypted block
// after it (the last block with encrypted block 0) and encrypted. The random bytes come
// from the operating system's generator, so equal payloads never encrypt alike.
#pragma once

#include "kernel/Types.h"

namespace zel {

constexpr u32 NET_CIPHER_BLOCK_BYTES = 8;
constexpr u32 NET_CIPHER_KEY_WORDS = 8;
constexpr u32 NET_CIPHER_HEADER_BYTES = 6;   // checksum, random byte, pad byte
constexpr u32 NET_CIPHER_MAX_PAD = 7;
constexpr u32 NET_CIPHER_MAX_OVERHEAD = NET_CIPHER_HEADER_BYTES + NET_CIPHER_MAX_PAD;

class NetCipher {
public:
    // Length of the envelope for a payload of length bytes (at least 8).
    static u32 GetEncryptedLength(u32 length);

    // Builds the envelope of length payload bytes in output and encrypts it. The input
    // may lie anywhere inside the output buffer (the payload is moved first). False,
    // with nothing useful in output, when the envelope would not fit outputCapacity or
    // the operating system's generator fails.
    static bool Encrypt(const u8* input, u32 length, u8* output, u32 outputCapacity,
                        u32& encryptedLength, const u32* key);
    // Decrypts length bytes in place in buffer, checks the checksum and copies the
    // payload to output (which may be buffer itself). False when the length is not a
    // positive multiple of 8, the pad length runs past the end, the checksum differs or
    // the payload would not fit outputCapacity.
    static bool Decrypt(u8* buffer, u32 length, u8* output, u32 outputCapacity, u32& payloadLength,
                        const u32* key);

    // One block with the basic transformation: 32 rounds, key words 0-7 three times
    // then 7-0 (decryption the reverse).
    static void EncryptBlock(u8* block, const u32* key);
    static void DecryptBlock(u8* block, const u32* key);

    // The envelope's own 32-bit checksum.
    static u32 Checksum(const u8* bytes, u32 count);
};

} // namespace zel
