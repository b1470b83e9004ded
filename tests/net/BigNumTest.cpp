/*
 * Checks fixed-width integer arithmetic, and the public-key pair built on it, with GMP as an
 * independent reference. Seeded generators supply operands, which are converted word by word into
 * GMP integers; both sides compute and the results are compared exactly. The arithmetic tests come
 * first, since key generation, encryption and decryption rest on the same operations. One
 * generated pair is shared by the key pair tests, while public-only pairs play the client that
 * receives just the modulus and exponent. Refusals are tested as well, including what they leave
 * in the output.
 */
#include <gmp.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "net/BigNum.h"
#include "net/NetKeyPair.h"

using namespace zel;

namespace {

// A GMP integer that frees itself.
struct Mpz {
    mpz_t v;
    Mpz() { mpz_init(v); }
    ~Mpz() { mpz_clear(v); }
    // A memberwise copy would share GMP's limb memory, and both destructors would free it.
    Mpz(const Mpz&) = delete;
    Mpz& operator=(const Mpz&) = delete;
};

// Words are least significant first (order -1), in native byte order and with all 32 bits used.
// The array {0, 1} therefore becomes 2^32. High zero words do no harm, as GMP drops them.
void ToMpz(Mpz& out, const u32* w, u32 n)
{
    mpz_import(out.v, n, -1, sizeof(u32), 0, 0, w);
}

template <u32 N>
void ToMpz(Mpz& out, const BigNum<N>& a)
{
    ToMpz(out, a.w, N);
}

// The value of z cut to N words (z must fit).
template <u32 N>
BigNum<N> FromMpz(const mpz_t z)
{
    BigNum<N> r;
    EXPECT_LE(mpz_sizeinbase(z, 2), 32 * N);
    size_t count = 0;
    // The export writes only the words the value needs, and none for zero, so the array must start
    // cleared for the high words to read as zero. A failed EXPECT does not return, so the extra
    // room also takes a value somewhat wider than N words.
    u32 words[2 * N + 1] = {};
    mpz_export(words, &count, -1, sizeof(u32), 0, 0, z);
    for (u32 i = 0; i < N; ++i)
        r.w[i] = words[i];
    return r;
}

template <u32 N>
std::string Hex(const BigNum<N>& a)
{
    Mpz z;
    ToMpz(z, a);
    char* text = mpz_get_str(nullptr, 16, z.v);
    std::string s(text);
    void (*freeFunc)(void*, size_t);
    // Given a null buffer, mpz_get_str allocates through GMP's own allocator. The text must go
    // back through the matching free function, which also wants the size including the terminator.
    mp_get_memory_functions(nullptr, nullptr, &freeFunc);
    freeFunc(text, s.size() + 1);
    return s;
}

// Operands that reach the corner cases of long division and carries: words are often
// 0, 1, all ones or a lone high bit, and the number of significant words varies.
class Operands {
public:
    // A fixed seed gives the same operand sequence on each run, so a failure can be repeated.
    // Adding or removing a draw shifts all the later ones.
    explicit Operands(u64 seed) : m_rng(seed) {}

    // Half of the draws are one of four edge values, the other half are plain random words.
    u32 Word()
    {
        switch (m_rng() % 8) {
        case 0: return 0;
        case 1: return 0xFFFFFFFFu;
        case 2: return 0x80000000u;
        case 3: return 1;
        default: return static_cast<u32>(m_rng());
        }
    }
    // Fills between 1 and N low words and leaves the rest at zero. The value can still be zero,
    // since Word may return 0 for each of them; use NonZero for divisors.
    template <u32 N>
    BigNum<N> Next()
    {
        BigNum<N> r;
        const u32 used = 1 + static_cast<u32>(m_rng() % N);
        for (u32 i = 0; i < used; ++i)
            r.w[i] = Word();
        return r;
    }
    // A zero draw is replaced by a small value from 1 to 1000.
    template <u32 N>
    BigNum<N> NonZero()
    {
        BigNum<N> r = Next<N>();
        if (IsZero(r))
            r.w[0] = 1 + static_cast<u32>(m_rng() % 1000);
        return r;
    }
    // Uniform random words over the full width, without the edge value bias of Next.
    template <u32 N>
    BigNum<N> Full()
    {
        BigNum<N> r;
        for (u32 i = 0; i < N; ++i)
            r.w[i] = static_cast<u32>(m_rng());
        return r;
    }
    u64 Raw() { return m_rng(); }

private:
    std::mt19937_64 m_rng;
};

} // namespace

TEST(BigNumTest, AddSubShiftDecrementCarryAtTheWidth)
{
    BigNum128 allOnes{{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}};
    BigNum128 one{{1, 0, 0, 0}};
    BigNum128 r;
    // 2^128 - 1 plus 1 wraps to zero and the carry comes back as the return value. The subtraction
    // below goes the other way with a borrow, and uses r as both input and output.
    EXPECT_EQ(Add(r, allOnes, one), 1u);
    EXPECT_TRUE(IsZero(r));
    EXPECT_EQ(Sub(r, r, one), 1u);
    EXPECT_EQ(r, allOnes);

    BigNum128 zero;
    EXPECT_EQ(bignum::Decrement(zero.w, 4), 1u);
    EXPECT_EQ(zero, allOnes);
    // The value is 2^64, so the borrow has to run through two zero words before word 2 can absorb
    // it. Nothing leaves the top, hence the result 0.
    BigNum128 carryChain{{0, 0, 1, 0}};
    EXPECT_EQ(bignum::Decrement(carryChain.w, 4), 0u);
    EXPECT_EQ(carryChain, (BigNum128{{0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0}}));

    BigNum128 s{{0x80000000u, 0, 0, 0x80000001u}};
    // Bit 31 of word 0 moves into word 1, and the top bit of word 3 falls out as the returned 1.
    // That bit is gone, so the right shift below gives 1 in word 3 and not 0x80000001.
    EXPECT_EQ(bignum::ShiftLeft1(s.w, 4), 1u);
    EXPECT_EQ(s, (BigNum128{{0, 1, 0, 2}}));
    EXPECT_EQ(bignum::ShiftRight1(s.w, 4), 0u);
    EXPECT_EQ(s, (BigNum128{{0x80000000u, 0, 0, 1}}));
    // Three full words below a top word of 1 give 3 * 32 + 1 = 97. A word count of zero has length
    // 0.
    EXPECT_EQ(bignum::BitLength(s.w, 4), 97u);
    EXPECT_EQ(bignum::BitLength(zero.w, 0), 0u);

    EXPECT_TRUE(one < allOnes);
    EXPECT_FALSE(allOnes < one);
    EXPECT_FALSE(one < one);
}

TEST(BigNumTest, ProductsAndRemaindersAgreeWithGmp)
{
    Operands gen(0x5EED0001);
    Mpz a, b, expected, got;
    for (int i = 0; i < 2000; ++i) {
        const BigNum128 x = gen.Next<4>(), y = gen.Next<4>();
        const BigNum256 p = Mul(x, y);
        ToMpz(a, x);
        ToMpz(b, y);
        mpz_mul(expected.v, a.v, b.v);
        ToMpz(got, p);
        ASSERT_EQ(mpz_cmp(expected.v, got.v), 0) << Hex(x) << " * " << Hex(y);

        const BigNum256 u = gen.Next<8>(), v = gen.Next<8>();
        const BigNum512 q = Mul(u, v);
        ToMpz(a, u);
        ToMpz(b, v);
        mpz_mul(expected.v, a.v, b.v);
        ToMpz(got, q);
        ASSERT_EQ(mpz_cmp(expected.v, got.v), 0) << Hex(u) << " * " << Hex(v);
    }

    for (int i = 0; i < 3000; ++i) {
        // Wide numbers by narrower and equal widths, with divisors of every length.
        const BigNum512 wide = (i % 3 == 0) ? Mul(gen.Full<8>(), gen.Full<8>()) : gen.Next<16>();
        const BigNum256 m256 = gen.NonZero<8>();
        const BigNum128 m128 = gen.NonZero<4>();
        BigNum256 r256;
        BigNum128 r128;
        // The same dividend is reduced to both remainder widths, so divisor lengths from one word
        // up to eight are met.
        ASSERT_TRUE(Mod(r256, wide, m256));
        ASSERT_TRUE(Mod(r128, wide, m128));
        ToMpz(a, wide);
        ToMpz(b, m256);
        mpz_mod(expected.v, a.v, b.v);
        ToMpz(got, r256);
        ASSERT_EQ(mpz_cmp(expected.v, got.v), 0) << Hex(wide) << " mod " << Hex(m256);
        ToMpz(b, m128);
        mpz_mod(expected.v, a.v, b.v);
        ToMpz(got, r128);
        ASSERT_EQ(mpz_cmp(expected.v, got.v), 0) << Hex(wide) << " mod " << Hex(m128);

        // Quotient too.
        u32 quotient[16];
        // A null remainder pointer asks for the quotient alone. The GMP value a still holds the
        // dividend, but b was overwritten by the narrow divisor and must be loaded again.
        ASSERT_TRUE(bignum::DivMod(quotient, nullptr, wide.w, 16, m256.w, 8));
        ToMpz(b, m256);
        mpz_fdiv_q(expected.v, a.v, b.v);
        ToMpz(got, quotient, 16);
        ASSERT_EQ(mpz_cmp(expected.v, got.v), 0) << Hex(wide) << " div " << Hex(m256);
    }
}

TEST(BigNumTest, DivisionCornerCases)
{
    // Quotient digits whose first estimate is too large and needs the add-back step,
    // and a multiply-subtract result that must not be read as signed.
    struct Case {
        // Words are least significant first. In the second case a is 2^95 + 3 and m is 2^93 + 1:
        // the top words suggest 4, but 4 * m is 2^95 + 4, so the quotient is 3 and the remainder
        // 2^93. The fifth case has a divisor larger than the dividend, giving quotient 0 and
        // remainder 5.
        u32 a[4];
        u32 m[4];
    } cases[] = {
        {{0, 0xFFFFFFFEu, 0x80000000u, 0}, {0xFFFFFFFFu, 0x80000000u, 0, 0}},
        {{3, 0, 0x80000000u, 0}, {1, 0, 0x20000000u, 0}},
        {{0, 0, 0x8000u, 0x7FFFu}, {1, 0, 0x8000u, 0}},
        {{0, 0, 0, 0x80000000u}, {0xFFFFFFFFu, 0xFFFFFFFFu, 0x7FFFFFFFu, 0}},
        {{5, 0, 0, 0}, {7, 0, 0, 0}},
        {{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, {1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        u32 q[4], r[4];
        // All four divisor words are passed although the top one is zero in each case, so DivMod
        // has to find the significant length itself.
        ASSERT_TRUE(bignum::DivMod(q, r, c.a, 4, c.m, 4));
        Mpz a, m, eq, er;
        ToMpz(a, c.a, 4);
        ToMpz(m, c.m, 4);
        mpz_fdiv_qr(eq.v, er.v, a.v, m.v);
        Mpz gq, gr;
        ToMpz(gq, q, 4);
        ToMpz(gr, r, 4);
        EXPECT_EQ(mpz_cmp(eq.v, gq.v), 0);
        EXPECT_EQ(mpz_cmp(er.v, gr.v), 0);
    }
    // Division by zero is refused and writes nothing.
    u32 a[2] = {1, 2}, zero[2] = {0, 0}, r[2] = {7, 7};
    // The sevens are markers: a refused division must not touch the remainder.
    EXPECT_FALSE(bignum::DivMod(nullptr, r, a, 2, zero, 2));
    EXPECT_EQ(r[0], 7u);
    BigNum256 m;
    // The modulus is zero here, which ModPow has to refuse as well.
    EXPECT_FALSE(ModPow(m, m, m, m));
}

TEST(BigNumTest, ModularPowersAgreeWithGmp)
{
    Operands gen(0x5EED0002);
    Mpz b, e, m, expected, got;
    for (int i = 0; i < 600; ++i) {
        // Odd moduli go through Montgomery multiplication, even ones through division.
        BigNum128 m128 = gen.NonZero<4>();
        // Three rounds in four force an odd modulus; the fourth keeps whatever parity was drawn.
        if (i % 4 != 0)
            m128.w[0] |= 1;
        const BigNum128 b128 = gen.Next<4>(), e128 = gen.Next<4>();
        BigNum128 r128;
        ASSERT_TRUE(ModPow(r128, b128, e128, m128));
        ToMpz(b, b128);
        ToMpz(e, e128);
        ToMpz(m, m128);
        mpz_powm(expected.v, b.v, e.v, m.v);
        ToMpz(got, r128);
        ASSERT_EQ(mpz_cmp(expected.v, got.v), 0) << Hex(b128) << "^" << Hex(e128) << " mod " << Hex(m128);
    }
    for (int i = 0; i < 300; ++i) {
        BigNum256 m256 = (i % 2) ? gen.Full<8>() : gen.NonZero<8>();
        if (i % 5 != 0)
            m256.w[0] |= 1;
        // A full random draw may in theory be zero, and every fifth round does not set the low
        // bit, so a zero modulus is ruled out here.
        if (IsZero(m256))
            m256.w[0] = 3;
        // The base is not reduced first and may exceed the modulus, so ModPow must cope with that.
        const BigNum256 b256 = gen.Full<8>(), e256 = gen.Next<8>();
        BigNum256 r256;
        ASSERT_TRUE(ModPow(r256, b256, e256, m256));
        ToMpz(b, b256);
        ToMpz(e, e256);
        ToMpz(m, m256);
        mpz_powm(expected.v, b.v, e.v, m.v);
        ToMpz(got, r256);
        ASSERT_EQ(mpz_cmp(expected.v, got.v), 0) << Hex(b256) << "^" << Hex(e256) << " mod " << Hex(m256);

        // The precomputed form used by the key pair gives the same values.
        if (m256.w[0] & 1) {
            // Montgomery reduction needs a modulus with no factor in common with the word base
            // 2^32, so only odd ones get here. Comparing with r256 is enough, as that value has
            // just been checked against GMP.
            BigNumModulus<8> mod;
            ASSERT_TRUE(mod.Init(m256));
            BigNum256 viaContext;
            mod.Pow(viaContext, b256, e256);
            ASSERT_EQ(viaContext, r256);
        }
    }
}

TEST(BigNumTest, GcdAndInverseAgreeWithGmp)
{
    Operands gen(0x5EED0003);
    Mpz a, m, expected, got;
    int inverses = 0;
    for (int i = 0; i < 2000; ++i) {
        const BigNum256 x = gen.Next<8>();
        // Odd rounds take a fully random y, which shares no factor with x more often than the
        // edge-heavy draws do, so enough inverses exist for the count at the end.
        BigNum256 y = (i % 2) ? gen.Full<8>() : gen.Next<8>();
        const BigNum256 g = Gcd(x, y);
        ToMpz(a, x);
        ToMpz(m, y);
        mpz_gcd(expected.v, a.v, m.v);
        ToMpz(got, g);
        ASSERT_EQ(mpz_cmp(expected.v, got.v), 0) << "gcd(" << Hex(x) << ", " << Hex(y) << ")";

        if (IsZero(y) || (y.w[0] == 1 && bignum::BitLength(y.w, 8) == 1))
            continue; // GMP's answer for modulus 1 is a convention; zero has none
        BigNum256 inv;
        const bool ok = ModInverse(inv, x, y);
        // An inverse exists exactly when the greatest common divisor is 1, so both sides must also
        // agree on refusing. The GMP values a and m still hold x and y from above.
        const bool gmpOk = mpz_invert(expected.v, a.v, m.v) != 0;
        ASSERT_EQ(ok, gmpOk) << Hex(x) << " mod " << Hex(y);
        if (ok) {
            ++inverses;
            ToMpz(got, inv);
            ASSERT_EQ(mpz_cmp(expected.v, got.v), 0) << Hex(x) << "^-1 mod " << Hex(y);
        } else {
            // A refusal must not leave a partly computed value behind.
            EXPECT_TRUE(IsZero(inv));
        }
    }
    EXPECT_GT(inverses, 300); // the loop really compared inverses, not only refusals
}

// --- Key pair ---------------------------------------------------------------------

class NetKeyPairTest : public ::testing::Test {
protected:
    // The pair is generated once for the suite, since the search for two large primes is the slow
    // part. Tests share it and must only read it.
    static void SetUpTestSuite()
    {
        s_pair = new NetKeyPair;
        ASSERT_TRUE(s_pair->Generate());
    }
    static void TearDownTestSuite()
    {
        delete s_pair;
        s_pair = nullptr;
    }
    static NetKeyPair* s_pair;
};

NetKeyPair* NetKeyPairTest::s_pair = nullptr;

TEST_F(NetKeyPairTest, GeneratedPairIsSound)
{
    const NetKeyPair& pair = *s_pair;
    ASSERT_TRUE(pair.HasPrivate());
    BigNum128 p, q;
    pair.GetPrimes(p, q);
    // The pair keeps its primes in ascending order.
    EXPECT_TRUE(p < q);
    // Bit 127 set in both primes: the modulus has 255 or 256 bits.
    EXPECT_NE(p.w[3] & 0x80000000u, 0u);
    EXPECT_NE(q.w[3] & 0x80000000u, 0u);
    // The smallest possible product is 2^127 * 2^127 = 2^254, which has 255 bits; two factors
    // below 2^128 stay below 2^256.
    const u32 bits = bignum::BitLength(pair.GetModulus().w, 8);
    EXPECT_TRUE(bits == 255 || bits == 256) << bits;

    Mpz mp, mq, n, phi, e, d, t;
    ToMpz(mp, p);
    ToMpz(mq, q);
    // GMP returns 0 for a composite and 1 or 2 for a probable or proven prime.
    EXPECT_GT(mpz_probab_prime_p(mp.v, 30), 0);
    EXPECT_GT(mpz_probab_prime_p(mq.v, 30), 0);
    mpz_mul(n.v, mp.v, mq.v);
    ToMpz(t, pair.GetModulus());
    EXPECT_EQ(mpz_cmp(n.v, t.v), 0);

    // e is the first odd value from 65537 prime to phi, and d its inverse.
    mpz_sub_ui(mp.v, mp.v, 1);
    mpz_sub_ui(mq.v, mq.v, 1);
    // Both factors have been lowered by one by now, so this is (p - 1)(q - 1). The modulus had to
    // be compared before that.
    mpz_mul(phi.v, mp.v, mq.v);
    u32 expectedE = 65537;
    // 65537 is itself prime, so it is taken unless it divides phi; in that case 65539 is tried
    // next, and so on.
    for (;; expectedE += 2) {
        mpz_gcd_ui(t.v, phi.v, expectedE);
        if (mpz_cmp_ui(t.v, 1) == 0)
            break;
    }
    EXPECT_EQ(pair.GetPublicWord(), expectedE);
    mpz_set_ui(e.v, expectedE);
    ToMpz(d, pair.GetPrivateExponent());
    // The defining property of the private exponent: d * e leaves remainder 1 when divided by phi.
    mpz_mul(t.v, d.v, e.v);
    mpz_mod(t.v, t.v, phi.v);
    EXPECT_EQ(mpz_cmp_ui(t.v, 1), 0);
}

TEST_F(NetKeyPairTest, EncryptThenDecryptGivesBackValuesBelowTheModulus)
{
    const NetKeyPair& pair = *s_pair;
    NetKeyPair client;
    u8 modulusBytes[NET_KEY_MODULUS_BYTES];
    pair.GetModulusBytes(modulusBytes);
    // The client gets only the exponent word and the modulus bytes, as it would from a server.
    client.SetPublic(pair.GetPublicWord(), modulusBytes);
    EXPECT_EQ(client.GetModulus(), pair.GetModulus());
    EXPECT_FALSE(client.HasPrivate());

    Operands gen(0x5EED0004);
    Mpz x, e, n, expected, got;
    ToMpz(n, pair.GetModulus());
    mpz_set_ui(e.v, pair.GetPublicWord());
    for (int i = 0; i < 200; ++i) {
        BigNum256 value = gen.Full<8>();
        if (i < 3)
            value = BigNum256{{static_cast<u32>(i), 0, 0, 0, 0, 0, 0, 0}}; // 0, 1, 2
        // Encryption works modulo n, so a larger value would come back as its remainder and not as
        // itself.
        Mod(value, value, pair.GetModulus());
        BigNum256 encrypted, decrypted;
        ASSERT_TRUE(client.Encrypt(value, encrypted));
        ToMpz(x, value);
        // The encrypted form is compared with GMP too. A round trip alone would miss errors in
        // Encrypt and Decrypt that cancel out.
        mpz_powm(expected.v, x.v, e.v, n.v);
        ToMpz(got, encrypted);
        ASSERT_EQ(mpz_cmp(expected.v, got.v), 0);
        ASSERT_TRUE(pair.Decrypt(encrypted, decrypted));
        ASSERT_EQ(decrypted, value) << Hex(value);
    }
    // The largest value below the modulus too.
    BigNum256 top = pair.GetModulus();
    // This gives n - 1, which is -1 modulo n. The exponent is odd, so the encrypted value is again
    // n - 1.
    bignum::Decrement(top.w, 8);
    BigNum256 encrypted, decrypted;
    ASSERT_TRUE(client.Encrypt(top, encrypted));
    ASSERT_TRUE(pair.Decrypt(encrypted, decrypted));
    EXPECT_EQ(decrypted, top);
}

TEST_F(NetKeyPairTest, PublicOnlyPairCannotDecrypt)
{
    NetKeyPair client;
    u8 modulusBytes[NET_KEY_MODULUS_BYTES];
    s_pair->GetModulusBytes(modulusBytes);
    client.SetPublic(s_pair->GetPublicWord(), modulusBytes);
    BigNum256 in{{1, 2, 3, 4, 5, 6, 7, 8}};
    // Marker words, to show that refused calls leave the output alone.
    BigNum256 out{{9, 9, 9, 9, 9, 9, 9, 9}};
    const BigNum256 before = out;
    EXPECT_FALSE(client.Decrypt(in, out));
    EXPECT_EQ(out, before);

    // A pair that was never given a modulus refuses both operations.
    NetKeyPair empty;
    EXPECT_FALSE(empty.Encrypt(in, out));
    EXPECT_FALSE(empty.DrawKeyBlock(out));
    EXPECT_EQ(out, before);
}

TEST_F(NetKeyPairTest, KeyBlockIsBelowTheModulusAndSurvivesTheExchange)
{
    NetKeyPair client;
    u8 modulusBytes[NET_KEY_MODULUS_BYTES];
    s_pair->GetModulusBytes(modulusBytes);
    client.SetPublic(s_pair->GetPublicWord(), modulusBytes);
    for (int i = 0; i < 100; ++i) {
        BigNum256 block, wire, received;
        ASSERT_TRUE(client.DrawKeyBlock(block));
        // A block at or above the modulus would arrive reduced, and the two ends would then hold
        // different blocks.
        ASSERT_TRUE(block < client.GetModulus());
        ASSERT_TRUE(client.Encrypt(block, wire));
        ASSERT_TRUE(s_pair->Decrypt(wire, received));
        ASSERT_EQ(received, block);
    }

    // Moduli just above a power of two and tiny ones (a foreign server's) are honoured
    // too; the draw still ends quickly.
    const BigNum256 moduli[] = {
        {{1, 0, 0, 0, 0, 0, 0, 0x40000000u}},
        {{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}},
        {{65537, 0, 0, 0, 0, 0, 0, 0}},
        {{3, 0, 0, 0, 0, 0, 0, 0}},
        {{1, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const BigNum256& m : moduli) {
        u8 bytes[NET_KEY_MODULUS_BYTES];
        // Builds the byte form with the least significant byte first. Byte 5, for example, comes
        // from word 1 shifted right by 8.
        for (u32 i = 0; i < 32; ++i)
            bytes[i] = static_cast<u8>(m.w[i / 4] >> (8 * (i % 4)));
        NetKeyPair foreign;
        foreign.SetPublic(65537, bytes);
        bool sawHighHalf = false;
        for (int i = 0; i < 200; ++i) {
            BigNum256 block;
            ASSERT_TRUE(foreign.DrawKeyBlock(block));
            // For the modulus 1 this leaves zero as the only possible block.
            ASSERT_TRUE(block < m);
            BigNum256 half = m;
            bignum::ShiftRight1(half.w, 8);
            // Half is rounded down. With evenly spread draws, 200 in a row below it are
            // practically impossible, so one flag is enough to show that the upper half is
            // reached.
            sawHighHalf |= !(block < half);
        }
        // Of the listed moduli, 3 and 1 are too short for this check; 65537 with its 17 bits is
        // the smallest one held to it.
        if (bignum::BitLength(m.w, 8) > 8) {
            EXPECT_TRUE(sawHighHalf) << "draws are not spread over the whole range";
        }
    }
}

TEST(NetKeyPairPrimeTest, TrialPrimesAndPrimeTest)
{
    const u16* primes = NetKeyPair::GetTrialPrimes();
    // The table starts at 3, so evenness is not something it can detect.
    EXPECT_EQ(primes[0], 3);
    EXPECT_EQ(primes[NET_KEY_TRIAL_PRIME_COUNT - 1], 1621);
    for (u32 i = 0; i < NET_KEY_TRIAL_PRIME_COUNT; ++i) {
        Mpz z;
        mpz_set_ui(z.v, primes[i]);
        // The result 2 means proven prime, which GMP can give for numbers this small; 1 would only
        // mean probable.
        ASSERT_EQ(mpz_probab_prime_p(z.v, 25), 2) << primes[i];
        // Strictly rising order also rules out duplicates.
        if (i > 0) {
            ASSERT_LT(primes[i - 1], primes[i]);
        }
    }

    // Primes and composites with bit 127 set, chosen with GMP.
    Operands gen(0x5EED0005);
    Mpz z, f1, f2;
    for (int i = 0; i < 20; ++i) {
        BigNum128 start = gen.Full<4>();
        start.w[3] |= 0x80000000u;
        ToMpz(z, start);
        mpz_nextprime(z.v, z.v);
        // The next prime may lie past 2^128 when the start is close to the top. Such a value does
        // not fit BigNum128, so the round is skipped.
        if (mpz_sizeinbase(z.v, 2) > 128)
            continue;
        const BigNum128 prime = FromMpz<4>(z.v);
        EXPECT_TRUE(NetKeyPair::PassesTrialDivision(prime));
        EXPECT_TRUE(NetKeyPair::IsProbablePrime(prime)) << Hex(prime);

        // Product of two 64-bit primes: passes trial division, fails Miller-Rabin.
        mpz_set_ui(f1.v, gen.Raw() | 0x8000000000000000ull);
        mpz_nextprime(f1.v, f1.v);
        mpz_set_ui(f2.v, gen.Raw() | 0x8000000000000000ull);
        mpz_nextprime(f2.v, f2.v);
        mpz_mul(z.v, f1.v, f2.v);
        // A factor may have stepped past 2^64, which can push the product beyond 128 bits.
        if (mpz_sizeinbase(z.v, 2) > 128)
            continue;
        const BigNum128 composite = FromMpz<4>(z.v);
        EXPECT_TRUE(NetKeyPair::PassesTrialDivision(composite));
        EXPECT_FALSE(NetKeyPair::IsProbablePrime(composite)) << Hex(composite);
    }

    // A Carmichael number fools Fermat's test but not Miller-Rabin; 1621 * a large prime
    // is caught by trial division.
    mpz_set_str(z.v, "340561", 10); // 13 * 17 * 23 * 67
    // For this number n - 1 = 340560 is a multiple of 12, 16, 22 and 66, each prime factor less
    // one. Every base without a common factor therefore passes Fermat's test.
    EXPECT_FALSE(NetKeyPair::IsProbablePrime(FromMpz<4>(z.v)));
    mpz_set_str(z.v, "100000000000000000039", 10);
    mpz_mul_ui(z.v, z.v, 1621);
    const BigNum128 divisible = FromMpz<4>(z.v);
    EXPECT_FALSE(NetKeyPair::PassesTrialDivision(divisible));
    EXPECT_FALSE(NetKeyPair::IsProbablePrime(divisible));
    mpz_set_str(z.v, "170141183460469231731687303715884105727", 10); // 2^127 - 1
    // Here n - 1 is twice an odd number, so the strong test has no squaring steps to work with.
    // The value also has bit 127 clear, unlike the primes of a generated pair.
    EXPECT_TRUE(NetKeyPair::IsProbablePrime(FromMpz<4>(z.v)));
}

TEST(NetKeyPairPrimeTest, FromPrimesIsOrderFreeAndRefusesBadPrimes)
{
    Mpz z;
    // The search starts at 2^127 for a and at 2^127 + 2^126 for b, so both have bit 127 set and a
    // is the smaller.
    mpz_set_str(z.v, "80000000000000000000000000000000", 16);
    mpz_nextprime(z.v, z.v);
    const BigNum128 a = FromMpz<4>(z.v);
    mpz_set_str(z.v, "c0000000000000000000000000000000", 16);
    mpz_nextprime(z.v, z.v);
    const BigNum128 b = FromMpz<4>(z.v);

    NetKeyPair ab, ba;
    ASSERT_TRUE(ab.FromPrimes(a, b));
    ASSERT_TRUE(ba.FromPrimes(b, a));
    BigNum128 p, q;
    // This pair was given b first, yet it must hand the primes back in ascending order.
    ba.GetPrimes(p, q);
    EXPECT_EQ(p, a);
    EXPECT_EQ(q, b);
    EXPECT_EQ(ab.GetModulus(), ba.GetModulus());
    EXPECT_EQ(ab.GetPrivateExponent(), ba.GetPrivateExponent());

    // The server rebuilds its pair from the stored primes for each connection: the
    // rebuilt pair decrypts what the first one's public half encrypted.
    BigNum256 value{{0x01234567u, 0x89ABCDEFu, 2, 3, 4, 5, 6, 7}}, wire, back;
    ASSERT_TRUE(ab.Encrypt(value, wire));
    NetKeyPair rebuilt;
    ASSERT_TRUE(rebuilt.FromPrimes(p, q));
    ASSERT_TRUE(rebuilt.Decrypt(wire, back));
    EXPECT_EQ(back, value);

    NetKeyPair bad;
    // With two equal primes, (p - 1)(q - 1) is no longer the phi of their product, so the
    // exponents would not match.
    EXPECT_FALSE(bad.FromPrimes(a, a));
    EXPECT_FALSE(bad.HasPrivate());
    EXPECT_FALSE(bad.FromPrimes(BigNum128{{1, 0, 0, 0}}, b));
    BigNum128 even = b;
    // Clearing the low bit makes an even number that keeps its size, so only its being composite
    // can get it refused.
    even.w[0] &= ~1u;
    EXPECT_FALSE(bad.FromPrimes(a, even));
    EXPECT_FALSE(bad.HasPrivate());
    // After all the refusals the object must still be empty, with neither a modulus nor a private
    // part left from an attempt.
    EXPECT_TRUE(IsZero(bad.GetModulus()));
}
