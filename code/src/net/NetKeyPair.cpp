/*
 * Makes and uses RSA key pairs with a 256-bit modulus built from two 128-bit primes. Generate
 * draws the primes, FromPrimes derives the exponents and the CRT coefficient from them, and a
 * round trip on a fixed block tests the pair. SetPublic loads only an exponent and a modulus,
 * after which Encrypt can work but Decrypt refuses. Each way of loading a key starts with Clear,
 * so nothing of an earlier key is mixed in.
 */
#include "net/NetKeyPair.h"

#include <array>

#include "net/SecureRandom.h"

namespace zel {

namespace {

// The first NET_KEY_TRIAL_PRIME_COUNT odd primes, found by trial division at compile time.
constexpr std::array<u16, NET_KEY_TRIAL_PRIME_COUNT> MakeTrialPrimes()
{
    std::array<u16, NET_KEY_TRIAL_PRIME_COUNT> primes{};
    u32 count = 0;
    for (u32 candidate = 3; count < NET_KEY_TRIAL_PRIME_COUNT; candidate += 2) {
        bool prime = true;
        // Divisors up to the square root are enough: 25 is still tried against 5, as 5 * 5 <= 25,
        // and is rejected there.
        for (u32 i = 0; i < count && u32(primes[i]) * primes[i] <= candidate; ++i) {
            if (candidate % primes[i] == 0) {
                prime = false;
                break;
            }
        }
        if (prime)
            primes[count++] = static_cast<u16>(candidate);
    }
    return primes;
}

constexpr std::array<u16, NET_KEY_TRIAL_PRIME_COUNT> TRIAL_PRIMES = MakeTrialPrimes();
static_assert(TRIAL_PRIMES[NET_KEY_TRIAL_PRIME_COUNT - 1] == 1621);

// Fixed block for the self-test of a new pair; below 2^254, so below every modulus.
constexpr BigNum256 SELF_TEST_BLOCK = {{0x4E455431u, 0x5B2C9A17u, 0x0D3F6E88u, 0x71A4C5B2u,
                                        0x2F98E0D6u, 0x6C15B37Au, 0x13579BDFu, 0x2468ACE0u}};

constexpr u32 FIRST_PUBLIC_EXPONENT = 65535; // the search adds 2 before its first test
constexpr u32 SMALL_PHI_EXPONENT = 3;
// Candidates drawn for one prime before giving up; about 45 are needed on average.
constexpr u32 PRIME_DRAW_LIMIT = 100000;

template <u32 N>
bool RandomValue(BigNum<N>& out)
{
    u8 bytes[4 * N];
    if (!SecureRandom::Fill(bytes, sizeof(bytes)))
        return false;
    for (u32 i = 0; i < N; ++i)
        out.w[i] = u32(bytes[4 * i]) | u32(bytes[4 * i + 1]) << 8 | u32(bytes[4 * i + 2]) << 16 |
                   u32(bytes[4 * i + 3]) << 24;
    return true;
}

template <u32 N, u32 W>
BigNum<W> Widen(const BigNum<N>& a)
{
    static_assert(W >= N);
    BigNum<W> r;
    for (u32 i = 0; i < N; ++i)
        r.w[i] = a.w[i];
    return r;
}

} // namespace

const u16* NetKeyPair::GetTrialPrimes()
{
    return TRIAL_PRIMES.data();
}

void NetKeyPair::Clear()
{
    m_publicExponent = {};
    m_modulus = {};
    m_modulusConstants = {};
    m_hasModulus = false;
    m_hasPrivate = false;
    m_privateExponent = {};
    m_phi = {};
    m_p = {};
    m_pConstants = {};
    m_q = {};
    m_qConstants = {};
    m_crtCoefficient = {};
}

bool NetKeyPair::PassesTrialDivision(const BigNum128& n)
{
    for (u16 prime : TRIAL_PRIMES) {
        if (bignum::ModWord(n.w, 4, prime) == 0)
            return false;
    }
    return true;
}

// Miller-Rabin with random bases, after the cheap trial division has removed most candidates. A
// failed random source has its own result, so that DrawPrime stops at once instead of taking it
// for a composite and drawing on.
NetKeyPair::PrimeResult NetKeyPair::TestPrime(const BigNum128& n)
{
    if (!PassesTrialDivision(n))
        return PrimeResult::Composite;
    BigNumModulus<4> mod;
    if (!mod.Init(n))
        return PrimeResult::Composite;

    // n - 1 = r * 2^s with r odd.
    BigNum128 nMinus1 = n;
    bignum::Decrement(nMinus1.w, 4);
    BigNum128 r = nMinus1;
    u32 s = 0;
    // For n = 13, n - 1 = 12 is halved twice, giving r = 3 and s = 2.
    while (!IsZero(r) && (r.w[0] & 1) == 0) {
        bignum::ShiftRight1(r.w, 4);
        ++s;
    }
    BigNum128 one;
    one.w[0] = 1;

    for (u32 round = 0; round < NET_KEY_PRIME_TEST_ROUNDS; ++round) {
        BigNum128 a;
        if (!RandomValue(a))
            return PrimeResult::NoRandom;
        Mod(a, a, nMinus1);
        BigNum128 x;
        mod.Pow(x, a, r);
        if (x == one || x == nMinus1)
            continue;
        bool passed = false;
        for (u32 i = 1; i < s; ++i) {
            if (x == nMinus1) {
                passed = true;
                break;
            }
            const BigNum256 square = Mul(x, x);
            Mod(x, square, n);
            // The square is 1 although x was neither 1 nor n - 1. A prime has no such square root
            // of 1.
            if (x == one)
                return PrimeResult::Composite;
        }
        // The loop tests x before squaring it, so the last square is still to be checked here.
        if (!passed && !(x == nMinus1))
            return PrimeResult::Composite;
    }
    return PrimeResult::Prime;
}

bool NetKeyPair::IsProbablePrime(const BigNum128& n)
{
    return TestPrime(n) == PrimeResult::Prime;
}

bool NetKeyPair::DrawPrime(BigNum128& out)
{
    for (u32 draw = 0; draw < PRIME_DRAW_LIMIT; ++draw) {
        if (!RandomValue(out))
            return false;
        // With the top bit set each prime is at least 2^127, so the modulus is at least 2^254 and
        // lies above the self-test block. The low bit makes the candidate odd.
        out.w[3] |= 0x80000000u;
        out.w[0] |= 1u;
        const PrimeResult result = TestPrime(out);
        if (result == PrimeResult::Prime)
            return true;
        if (result == PrimeResult::NoRandom)
            return false;
    }
    return false;
}

bool NetKeyPair::FromPrimes(const BigNum128& a, const BigNum128& b)
{
    Clear();
    // The primes may come in either order. The smaller is kept as p, because Decrypt needs m1 < p
    // < q.
    const bool aFirst = a < b;
    const BigNum128& p = aFirst ? a : b;
    const BigNum128& q = aFirst ? b : a;
    BigNum128 three;
    three.w[0] = 3;
    if (p < three || p == q || !m_pConstants.Init(p) || !m_qConstants.Init(q)) {
        Clear();
        return false;
    }
    m_p = p;
    m_q = q;

    BigNum128 pMinus1 = p, qMinus1 = q;
    bignum::Decrement(pMinus1.w, 4);
    bignum::Decrement(qMinus1.w, 4);
    m_phi = Mul(pMinus1, qMinus1);

    // e: the first odd value after 65535 (or after 3 for a tiny phi) prime to phi.
    BigNum256 e;
    BigNum256 limit;
    limit.w[0] = FIRST_PUBLIC_EXPONENT;
    e.w[0] = m_phi < limit ? SMALL_PHI_EXPONENT : FIRST_PUBLIC_EXPONENT;
    BigNum256 one;
    one.w[0] = 1;
    do {
        // The exponent stays within one word, so the search gives up before the word would wrap.
        // With the usual large phi the first value tested is 65537.
        if (e.w[0] > 0xFFFFFFFFu - 2) {
            Clear();
            return false;
        }
        e.w[0] += 2;
    } while (!(Gcd(m_phi, e) == one));
    m_publicExponent = e;

    // The private exponent is the inverse of e modulo phi, and the CRT coefficient is the inverse
    // of p modulo q.
    if (!ModInverse(m_privateExponent, e, m_phi) || !ModInverse(m_crtCoefficient, p, q)) {
        Clear();
        return false;
    }
    m_modulus = Mul(p, q);
    m_hasModulus = m_modulusConstants.Init(m_modulus);
    m_hasPrivate = true;
    return true;
}

void NetKeyPair::GetPrimes(BigNum128& p, BigNum128& q) const
{
    p = m_p;
    q = m_q;
}

// Reads 32 modulus bytes, lowest byte first, the order GetModulusBytes writes. The private flag
// stays false after Clear.
void NetKeyPair::SetPublic(u32 publicWord, const u8* modulusBytes)
{
    Clear();
    m_publicExponent.w[0] = publicWord;
    for (u32 i = 0; i < 8; ++i)
        m_modulus.w[i] = u32(modulusBytes[4 * i]) | u32(modulusBytes[4 * i + 1]) << 8 |
                         u32(modulusBytes[4 * i + 2]) << 16 | u32(modulusBytes[4 * i + 3]) << 24;
    m_hasModulus = m_modulusConstants.Init(m_modulus);
}

void NetKeyPair::GetModulusBytes(u8* out) const
{
    for (u32 i = 0; i < 8; ++i) {
        out[4 * i] = static_cast<u8>(m_modulus.w[i]);
        out[4 * i + 1] = static_cast<u8>(m_modulus.w[i] >> 8);
        out[4 * i + 2] = static_cast<u8>(m_modulus.w[i] >> 16);
        out[4 * i + 3] = static_cast<u8>(m_modulus.w[i] >> 24);
    }
}

bool NetKeyPair::Encrypt(const BigNum256& in, BigNum256& out) const
{
    if (m_hasModulus) {
        m_modulusConstants.Pow(out, in, m_publicExponent);
        return true;
    }
    // An even modulus can only come from a foreign peer; the result is still exact.
    return !IsZero(m_modulus) && ModPow(out, in, m_publicExponent, m_modulus);
}

bool NetKeyPair::Decrypt(const BigNum256& in, BigNum256& out) const
{
    if (!m_hasPrivate)
        return false;
    BigNum128 pMinus1 = m_p, qMinus1 = m_q;
    bignum::Decrement(pMinus1.w, 4);
    bignum::Decrement(qMinus1.w, 4);
    BigNum128 dp, dq, cp, cq, m1, m2;
    // Modulo a prime p, exponents can be reduced modulo p - 1. Decrypt therefore does two powers
    // with 128-bit numbers instead of one with 256-bit numbers.
    Mod(dp, m_privateExponent, pMinus1);
    Mod(dq, m_privateExponent, qMinus1);
    Mod(cp, in, m_p);
    Mod(cq, in, m_q);
    m_pConstants.Pow(m1, cp, dp);
    m_qConstants.Pow(m2, cq, dq);

    // Garner: h = (m2 - m1) * p^-1 mod q; result = m1 + h * p. m1 < p < q.
    BigNum128 diff;
    if (m1 < m2 || m1 == m2) {
        Sub(diff, m2, m1);
    } else {
        // The numbers are unsigned, so a negative difference is brought into range by adding q: m1
        // = 5, m2 = 3, q = 11 gives 2, then 11 - 2 = 9.
        Sub(diff, m1, m2);
        Sub(diff, m_q, diff);
    }
    BigNum128 h;
    Mod(h, Mul(diff, m_crtCoefficient), m_q);
    // h is at most q - 1 and m1 is below p, so h * p + m1 stays below p * q and the addition
    // cannot overflow.
    BigNum256 result = Mul(h, m_p);
    Add(result, result, Widen<4, 8>(m1));
    out = result;
    return true;
}

bool NetKeyPair::DrawKeyBlock(BigNum256& out) const
{
    const u32 bits = bignum::BitLength(m_modulus.w, 8);
    if (bits == 0)
        return false;
    // Draws are cut to the modulus's bit length, so each is below it with probability
    // above one half; every value below the modulus stays equally likely.
    for (u32 draw = 0; draw < NET_KEY_BLOCK_DRAW_LIMIT; ++draw) {
        BigNum256 value;
        if (!RandomValue(value))
            return false;
        // Words wholly above the bit length become zero and the word it ends in is masked. For 254
        // bits word 7 keeps 254 - 224 = 30 bits. The shift is always 1 to 31, as a fully used word
        // takes neither branch.
        for (u32 i = 0; i < 8; ++i) {
            if (32 * i >= bits)
                value.w[i] = 0;
            else if (32 * (i + 1) > bits)
                value.w[i] &= (1u << (bits - 32 * i)) - 1;
        }
        if (value < m_modulus) {
            out = value;
            return true;
        }
    }
    return false;
}

bool NetKeyPair::Generate()
{
    Clear();
    BigNum128 p, q;
    if (!DrawPrime(p) || !DrawPrime(q) || !FromPrimes(p, q)) {
        Clear();
        return false;
    }
    // The round trip uses the public exponent one way and the CRT values the other, so it
    // exercises both halves of the key.
    BigNum256 encrypted, decrypted;
    if (!Encrypt(SELF_TEST_BLOCK, encrypted) || !Decrypt(encrypted, decrypted) ||
        !(decrypted == SELF_TEST_BLOCK))
        return false;
    return true;
}

} // namespace zel
