// NetSecurity: the host's payload cipher, the key exchange of the handshake and the
// packet cipher behind INetPayloadCipher. A server host makes its key pair here
// (NetHost::EnableEncryption), a client draws and seals the key block for the server's
// public key, the server opens it with the pair rebuilt from its two primes, and both
// then encrypt and decrypt datagram payloads with the packet key.
//
// Each host has one of its own (NetHost plugs it in at construction); it holds no state,
// so every key lives in the host and its peers. Numbers cross this interface as the
// wire's bytes: little-endian words, least significant word first. Every random value
// comes from the operating system's generator.
//
// The scheme keeps casual listeners out of a match; it is not strong cryptography (a
// 256-bit modulus, an unauthenticated key exchange and a checksum of the system's own).
#pragma once

#include "kernel/Types.h"
#include "net/NetPayloadCodec.h"

namespace zel {

class NetSecurity : public INetPayloadCipher {
public:
    // One generation of a key pair (two primes and the self-test); false when the
    // self-test fails or the generator fails. The host decides how often to try.
    bool GenerateKeyPair(u32& publicWord, u8 modulus[NET_KEY_MODULUS_SIZE], u8 primeP[NET_KEY_PRIME_SIZE],
                         u8 primeQ[NET_KEY_PRIME_SIZE]) override;
    // The eight words are drawn below the modulus, so the server recovers exactly them.
    bool MakeKeyBlock(u32 publicWord, const u8 modulus[NET_KEY_MODULUS_SIZE], u32 words[NET_PACKET_KEY_WORDS],
                      u8 block[NET_KEY_BLOCK_SIZE]) override;
    bool OpenKeyBlock(const u8 primeP[NET_KEY_PRIME_SIZE], const u8 primeQ[NET_KEY_PRIME_SIZE],
                      const u8 block[NET_KEY_BLOCK_SIZE], u32 words[NET_PACKET_KEY_WORDS]) override;
    bool Encrypt(const u8* input, u32 length, u8* output, u32 capacity, u32& encryptedLength,
                 const u32 key[NET_PACKET_KEY_WORDS]) override;
    bool Decrypt(u8* buffer, u32 length, u8* output, u32 capacity, u32& payloadLength,
                 const u32 key[NET_PACKET_KEY_WORDS]) override;
};

} // namespace zel
