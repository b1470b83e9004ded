// The two plug-in points of a NetHost's datagram payloads: compression (static Huffman
// codes, one per direction) and encryption (the session key exchange of the handshake
// and the packet cipher). A host without a compressor sends plain payloads and drops
// compressed ones; a host without a cipher offers no key, answers an offered key with a
// zero key block and drops encrypted payloads. The host does not own either object.
#pragma once

#include "kernel/Types.h"
#include "net/NetProtocol.h"

namespace zel {

class INetPayloadCompressor {
public:
    virtual ~INetPayloadCompressor() = default;
    // Builds the decoding code from the first table and the encoding code from the
    // second (256 counts each); false when it cannot.
    virtual bool Build(const u32 receiveFrequencies[256], const u32 sendFrequencies[256]) = 0;
    virtual void Clear() = 0;
    virtual bool CanEncode() const = 0;
    virtual bool CanDecode() const = 0;
    // Codes length bytes into out (capacity bytes) from its first bit; bitCount is the
    // number of bits written. False when the code does not fit.
    virtual bool Encode(const u8* data, u32 length, u8* out, u32 capacity, u32& bitCount) = 0;
    // Decodes bitCount bits of in (least significant bit of each byte first) into out;
    // false when nothing can be decoded or the result would pass capacity.
    virtual bool Decode(const u8* in, u32 bitCount, u8* out, u32 capacity, u32& outLength) = 0;
};

class INetPayloadCipher {
public:
    virtual ~INetPayloadCipher() = default;
    // A new host key pair: the public word, the 32-byte modulus and the two 16-byte
    // primes (smaller first), each number least significant byte first.
    virtual bool GenerateKeyPair(u32& publicWord, u8 modulus[NET_KEY_MODULUS_SIZE], u8 primeP[NET_KEY_PRIME_SIZE],
                                 u8 primeQ[NET_KEY_PRIME_SIZE]) = 0;
    // Draws eight random words (w0 least significant) that the holder of the private key
    // will recover, and encrypts them with the public key into a key block.
    virtual bool MakeKeyBlock(u32 publicWord, const u8 modulus[NET_KEY_MODULUS_SIZE],
                              u32 words[NET_PACKET_KEY_WORDS], u8 block[NET_KEY_BLOCK_SIZE]) = 0;
    // Decrypts a key block with the private key rebuilt from the two primes.
    virtual bool OpenKeyBlock(const u8 primeP[NET_KEY_PRIME_SIZE], const u8 primeQ[NET_KEY_PRIME_SIZE],
                              const u8 block[NET_KEY_BLOCK_SIZE], u32 words[NET_PACKET_KEY_WORDS]) = 0;
    // Encrypts length bytes of input into output (capacity bytes; the input may lie in
    // the output buffer). False when it does not fit or cannot be done.
    virtual bool Encrypt(const u8* input, u32 length, u8* output, u32 capacity, u32& encryptedLength,
                         const u32 key[NET_PACKET_KEY_WORDS]) = 0;
    // Decrypts in place and copies the payload to output (which may be the buffer); false
    // when the payload does not check out or would pass capacity.
    virtual bool Decrypt(u8* buffer, u32 length, u8* output, u32 capacity, u32& payloadLength,
                         const u32 key[NET_PACKET_KEY_WORDS]) = 0;
};

// Largest growth of a payload by encryption (the envelope's 6 bytes and up to 7 of
// padding).
constexpr u32 NET_CIPHER_OVERHEAD = 13;

} // namespace zel
