// NetKeyPair: the public-key pair of the connection handshake. A server host makes one
// when encryption is switched on and offers its public word and 256-bit modulus in
// `VerifyConnect`; the client draws a 256-bit key block below that modulus, encrypts it
// with the public half and sends it in `ConfirmConnect`; the server decrypts it with the
// private half. Both ends then derive the same packet key for NetCipher.
//
// The modulus is the product of two random 128-bit primes with bit 127 set, so it has
// 255 or 256 bits and fits the wire's 32 bytes; the public exponent is the first odd
// value above 65535 (normally 65537) that is prime to phi; decryption works modulo each
// prime and recombines by the Chinese remainder theorem. Every random value comes from
// the operating system's generator.
//
//     NetKeyPair server;                 // the host retries NET_KEY_GENERATE_ATTEMPTS times
//     server.Generate();
//     NetKeyPair client;
//     client.SetPublic(word, modulusBytes);
//     client.DrawKeyBlock(block);
//     client.Encrypt(block, wire);
//     server.Decrypt(wire, block);
#pragma once

#include "kernel/Types.h"
#include "net/BigNum.h"

namespace zel {

constexpr u32 NET_KEY_MODULUS_BYTES = 32;
// Odd primes 3 ... 1621 tried as divisors before the probabilistic test.
constexpr u32 NET_KEY_TRIAL_PRIME_COUNT = 256;
constexpr u32 NET_KEY_PRIME_TEST_ROUNDS = 10;
// Generations a host tries before it gives up on encryption (each ends in the self-test).
constexpr u32 NET_KEY_GENERATE_ATTEMPTS = 3;
// Draws of a key block before DrawKeyBlock gives up; each draw succeeds with
// probability above one half, so the limit only stops a broken generator.
constexpr u32 NET_KEY_BLOCK_DRAW_LIMIT = 64;

class NetKeyPair {
public:
    NetKeyPair() { Clear(); }

    // All fields zero; no private half.
    void Clear();
    // Draws two primes, builds the pair and checks that decryption undoes encryption on
    // a fixed block. False when the check fails (the pair is left as built) or the
    // operating system's generator fails (the pair is cleared).
    bool Generate();
    // Builds the whole pair from two primes, the smaller becoming p. False (the pair
    // cleared) when the values cannot make a pair: a prime below 3 or even, equal primes,
    // or no usable public exponent.
    bool FromPrimes(const BigNum128& a, const BigNum128& b);
    // The smaller prime, then the larger.
    void GetPrimes(BigNum128& p, BigNum128& q) const;
    // Public half only, from the wire: the exponent word and the 32-byte modulus (least
    // significant byte first). A pair made this way can only encrypt.
    void SetPublic(u32 publicWord, const u8* modulusBytes);

    // out = in^e mod n. False (out untouched) when there is no modulus.
    bool Encrypt(const BigNum256& in, BigNum256& out) const;
    // out = in^d mod n by the Chinese remainder theorem. False (out untouched) without a
    // private half.
    bool Decrypt(const BigNum256& in, BigNum256& out) const;
    // A random 256-bit value below the modulus, so that the holder of the private half
    // recovers exactly this value. False when there is no modulus or the operating
    // system's generator fails.
    bool DrawKeyBlock(BigNum256& out) const;

    bool HasPrivate() const { return m_hasPrivate; }
    // Low word of the public exponent: the only word that is ever non-zero.
    u32 GetPublicWord() const { return m_publicExponent.w[0]; }
    const BigNum256& GetModulus() const { return m_modulus; }
    const BigNum256& GetPrivateExponent() const { return m_privateExponent; }
    // The modulus as the wire's 32 bytes, least significant byte first.
    void GetModulusBytes(u8* out) const;

    // Trial division by the odd primes 3 ... 1621, then NET_KEY_PRIME_TEST_ROUNDS
    // Miller-Rabin rounds with random witnesses. Meant for odd candidates above 1621.
    static bool IsProbablePrime(const BigNum128& n);
    // False when n is divisible by one of the trial primes.
    static bool PassesTrialDivision(const BigNum128& n);
    // The NET_KEY_TRIAL_PRIME_COUNT trial primes in ascending order.
    static const u16* GetTrialPrimes();

private:
    enum class PrimeResult { Composite, Prime, NoRandom };
    static PrimeResult TestPrime(const BigNum128& n);
    static bool DrawPrime(BigNum128& out);

    BigNum256 m_publicExponent;
    BigNum256 m_modulus;
    BigNumModulus<8> m_modulusConstants;
    bool m_hasModulus = false; // the modulus constants are valid (odd modulus)
    bool m_hasPrivate = false;
    BigNum256 m_privateExponent;
    BigNum256 m_phi;
    BigNum128 m_p;
    BigNumModulus<4> m_pConstants;
    BigNum128 m_q;
    BigNumModulus<4> m_qConstants;
    BigNum128 m_crtCoefficient; // p^-1 mod q
};

} // namespace zel
