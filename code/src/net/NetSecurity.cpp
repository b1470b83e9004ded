/*
 * Adapts the transport's byte arrays and key words to the big-number key pair and the packet
 * cipher. GenerateKeyPair produces the key material as plain bytes. MakeKeyBlock uses the public
 * half to draw and seal a block whose first words become the packet key, and OpenKeyBlock rebuilds
 * the pair from its two primes to recover those words. The words are then the key argument of
 * Encrypt and Decrypt. No key pair outlives the call that builds it, so callers hold the key
 * material in between.
 */
#include "net/NetSecurity.h"

#include "net/BigNum.h"
#include "net/NetCipher.h"
#include "net/NetKeyPair.h"
#include "net/NetWire.h"

namespace zel {

static_assert(NET_CIPHER_OVERHEAD == NET_CIPHER_MAX_OVERHEAD, "the host's room for the envelope");
static_assert(NET_PACKET_KEY_WORDS == NET_CIPHER_KEY_WORDS, "a packet key is one cipher key");
static_assert(NET_KEY_MODULUS_SIZE == NET_KEY_MODULUS_BYTES && NET_KEY_BLOCK_SIZE == 4 * BigNum256::WORDS &&
                  NET_KEY_PRIME_SIZE == 4 * BigNum128::WORDS,
              "wire sizes of the key fields");

namespace {

// A number as the wire's bytes: little-endian words, least significant word first.
template <u32 N>
void ToBytes(const BigNum<N>& value, u8* out)
{
    for (u32 i = 0; i < N; ++i)
        NetWriteU32LE(out + 4 * i, value.w[i]);
}

template <u32 N>
BigNum<N> FromBytes(const u8* in)
{
    BigNum<N> value;
    for (u32 i = 0; i < N; ++i)
        value.w[i] = NetReadU32LE(in + 4 * i);
    return value;
}

} // namespace

bool NetSecurity::GenerateKeyPair(u32& publicWord, u8 modulus[NET_KEY_MODULUS_SIZE], u8 primeP[NET_KEY_PRIME_SIZE],
                                  u8 primeQ[NET_KEY_PRIME_SIZE])
{
    NetKeyPair pair;
    // On failure the four outputs are left untouched, as they are written only after this test.
    if (!pair.Generate())
        return false;
    BigNum128 p;
    BigNum128 q;
    pair.GetPrimes(p, q);
    publicWord = pair.GetPublicWord();
    pair.GetModulusBytes(modulus);
    ToBytes(p, primeP);
    ToBytes(q, primeQ);
    return true;
}

bool NetSecurity::MakeKeyBlock(u32 publicWord, const u8 modulus[NET_KEY_MODULUS_SIZE],
                               u32 words[NET_PACKET_KEY_WORDS], u8 block[NET_KEY_BLOCK_SIZE])
{
    NetKeyPair pair;
    pair.SetPublic(publicWord, modulus);
    BigNum256 plain;
    BigNum256 sealed;
    // The plain block has to be drawn before it can be sealed. If either step fails, neither words
    // nor block is written.
    if (!pair.DrawKeyBlock(plain) || !pair.Encrypt(plain, sealed))
        return false;
    for (u32 i = 0; i < NET_PACKET_KEY_WORDS; ++i)
        words[i] = plain.w[i];
    ToBytes(sealed, block);
    return true;
}

bool NetSecurity::OpenKeyBlock(const u8 primeP[NET_KEY_PRIME_SIZE], const u8 primeQ[NET_KEY_PRIME_SIZE],
                               const u8 block[NET_KEY_BLOCK_SIZE], u32 words[NET_PACKET_KEY_WORDS])
{
    NetKeyPair pair;
    BigNum256 plain;
    // The two primes are enough to rebuild the private side, so the modulus is not passed in. The
    // || skips Decrypt when the pair cannot be built, and words stays unwritten on failure.
    if (!pair.FromPrimes(FromBytes<4>(primeP), FromBytes<4>(primeQ)) ||
        !pair.Decrypt(FromBytes<8>(block), plain))
        return false;
    for (u32 i = 0; i < NET_PACKET_KEY_WORDS; ++i)
        words[i] = plain.w[i];
    return true;
}

bool NetSecurity::Encrypt(const u8* input, u32 length, u8* output, u32 capacity, u32& encryptedLength,
                          const u32 key[NET_PACKET_KEY_WORDS])
{
    return NetCipher::Encrypt(input, length, output, capacity, encryptedLength, key);
}

bool NetSecurity::Decrypt(u8* buffer, u32 length, u8* output, u32 capacity, u32& payloadLength,
                          const u32 key[NET_PACKET_KEY_WORDS])
{
    return NetCipher::Decrypt(buffer, length, output, capacity, payloadLength, key);
}

} // namespace zel
