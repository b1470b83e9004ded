/*
 * Unsigned arithmetic on numbers held as arrays of 32-bit words, least significant word first,
 * with the lengths passed by the caller. DivMod is the centre: Gcd, ModInverse and the
 * even-modulus path of ModPow reduce every intermediate value through it. An odd modulus takes the
 * faster Montgomery path, where MontgomerySetup prepares constants for MontgomeryPow, which works
 * through MontgomeryMul. Nothing is shared between calls; working values sit in fixed stack
 * arrays, so BIGNUM_MAX_WORDS bounds the sizes.
 */
#include "net/BigNum.h"

#include <cstring>

namespace zel::bignum {

namespace {

// Significant words (leading zero words dropped).
u32 Significant(const u32* a, u32 n)
{
    // The result is the index of the highest non-zero word plus one: {5, 0, 0} gives 1, and a zero
    // value gives 0.
    while (n > 0 && a[n - 1] == 0)
        --n;
    return n;
}

void Copy(u32* r, const u32* a, u32 n)
{
    if (r != a)
        std::memmove(r, a, n * sizeof(u32));
}

void Zero(u32* r, u32 n)
{
    std::memset(r, 0, n * sizeof(u32));
}

u32 LeadingZeros(u32 x)
{
    // __builtin_clz is undefined for 0, so that case is answered separately.
    return x == 0 ? 32u : static_cast<u32>(__builtin_clz(x));
}

} // namespace

int Compare(const u32* a, const u32* b, u32 n)
{
    // The highest differing word decides, so the scan runs from the top down.
    for (u32 i = n; i-- > 0;) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

bool IsZero(const u32* a, u32 n)
{
    return Significant(a, n) == 0;
}

u32 BitLength(const u32* a, u32 n)
{
    const u32 s = Significant(a, n);
    // For {0, 1}, which is 2^32, s is 2 and the top word has 31 leading zeros: 64 - 31 = 33 bits.
    return s == 0 ? 0 : 32 * s - LeadingZeros(a[s - 1]);
}

u32 Add(u32* r, const u32* a, const u32* b, u32 n)
{
    u64 carry = 0;
    for (u32 i = 0; i < n; ++i) {
        // Two full words plus a carry stay below 2^33, so the carry is 0 or 1. Each word is read
        // before r[i] is written, so r may be a or b.
        const u64 t = u64(a[i]) + b[i] + carry;
        r[i] = static_cast<u32>(t);
        carry = t >> 32;
    }
    return static_cast<u32>(carry);
}

u32 Sub(u32* r, const u32* a, const u32* b, u32 n)
{
    u32 borrow = 0;
    for (u32 i = 0; i < n; ++i) {
        // A negative difference wraps in 64 bits and sets the top bit, which becomes the borrow: 0
        // - 1 stores 0xFFFFFFFF and borrows 1.
        const u64 t = u64(a[i]) - b[i] - borrow;
        r[i] = static_cast<u32>(t);
        borrow = static_cast<u32>(t >> 63);
    }
    return borrow;
}

u32 Decrement(u32* a, u32 n)
{
    for (u32 i = 0; i < n; ++i) {
        // The test sees the value before the decrement. A zero word wraps to 0xFFFFFFFF and passes
        // the borrow on; 1 is returned only when every word was zero.
        if (a[i]-- != 0)
            return 0;
    }
    return 1;
}

u32 ShiftLeft1(u32* a, u32 n)
{
    u32 carry = 0;
    for (u32 i = 0; i < n; ++i) {
        const u32 out = a[i] >> 31;
        a[i] = (a[i] << 1) | carry;
        carry = out;
    }
    return carry;
}

u32 ShiftRight1(u32* a, u32 n)
{
    u32 carry = 0;
    // Runs from the top word down, because the bit that leaves a word enters the top of the word
    // below it.
    for (u32 i = n; i-- > 0;) {
        const u32 out = a[i] & 1;
        a[i] = (a[i] >> 1) | (carry << 31);
        carry = out;
    }
    return carry;
}

void Mul(u32* r, const u32* a, u32 na, const u32* b, u32 nb)
{
    // The product is summed up in r, which is cleared first, so r must not overlap a or b.
    Zero(r, na + nb);
    for (u32 i = 0; i < na; ++i) {
        u64 carry = 0;
        const u64 ai = a[i];
        for (u32 j = 0; j < nb; ++j) {
            // The largest possible sum, (2^32 - 1)^2 + 2(2^32 - 1), is exactly 2^64 - 1, so this
            // cannot overflow.
            const u64 t = ai * b[j] + r[i + j] + carry;
            r[i + j] = static_cast<u32>(t);
            carry = t >> 32;
        }
        // Earlier rows have not reached this word, so the carry is stored rather than added.
        r[i + nb] = static_cast<u32>(carry);
    }
}

u32 ModWord(const u32* a, u32 n, u32 m)
{
    // The running remainder stays below m, so shifting it up by one word fits 64 bits. For {0, 1}
    // and m = 10 it goes 1, then 4294967296 % 10 = 6. m must not be 0.
    u64 rest = 0;
    for (u32 i = n; i-- > 0;)
        rest = ((rest << 32) | a[i]) % m;
    return static_cast<u32>(rest);
}

// Gives na quotient words and nm remainder words; either output may be null. Both are built in
// local arrays and copied out last, so they may overlap the inputs. On failure the outputs are
// left as they were.
bool DivMod(u32* quotient, u32* remainder, const u32* a, u32 na, const u32* m, u32 nm)
{
    if (na > BIGNUM_MAX_DIVIDEND_WORDS || nm > BIGNUM_MAX_WORDS)
        return false;
    const u32 n = Significant(m, nm);
    if (n == 0)
        return false;
    const u32 la = Significant(a, na);

    u32 q[BIGNUM_MAX_DIVIDEND_WORDS] = {};
    u32 rest[BIGNUM_MAX_WORDS] = {};

    // Fewer significant words than the divisor means a smaller value: the quotient stays 0 and the
    // dividend is the remainder. Past this branch la is at least 1.
    if (la < n) {
        Copy(rest, a, la);
    } else if (n == 1) {
        // Single-word divisor: schoolbook division by a machine word.
        u64 r = 0;
        for (u32 i = la; i-- > 0;) {
            // r is below m[0], so each partial quotient fits one word.
            const u64 cur = (r << 32) | a[i];
            q[i] = static_cast<u32>(cur / m[0]);
            r = cur % m[0];
        }
        rest[0] = static_cast<u32>(r);
    } else {
        // Knuth's algorithm D on normalised operands: the divisor's top word has its
        // high bit set, so each estimated quotient word is at most 2 too large.
        const u32 s = LeadingZeros(m[n - 1]);
        u32 vn[BIGNUM_MAX_WORDS];
        u32 un[BIGNUM_MAX_DIVIDEND_WORDS + 1];
        // A shift by 32 is undefined, hence the separate case for s = 0 here and below.
        for (u32 i = n - 1; i > 0; --i)
            vn[i] = s ? (m[i] << s) | (m[i - 1] >> (32 - s)) : m[i];
        vn[0] = m[0] << s;
        // The dividend gets one extra word for the bits shifted out of its top.
        un[la] = s ? a[la - 1] >> (32 - s) : 0;
        for (u32 i = la - 1; i > 0; --i)
            un[i] = s ? (a[i] << s) | (a[i - 1] >> (32 - s)) : a[i];
        un[0] = a[0] << s;

        const u64 base = u64(1) << 32;
        for (u32 j = la - n + 1; j-- > 0;) {
            const u64 top = (u64(un[j + n]) << 32) | un[j + n - 1];
            u64 qhat = top / vn[n - 1];
            u64 rhat = top % vn[n - 1];
            // The second divisor word refines the estimate. Testing qhat >= base first keeps the
            // product within 64 bits; once rhat reaches base the inequality can no longer hold,
            // and shifting rhat would overflow.
            while (qhat >= base || qhat * vn[n - 2] > ((rhat << 32) | un[j + n - 2])) {
                --qhat;
                rhat += vn[n - 1];
                if (rhat >= base)
                    break;
            }
            // un[j .. j+n] -= qhat * vn
            i64 borrow = 0;
            for (u32 i = 0; i < n; ++i) {
                const u64 p = qhat * vn[i];
                const i64 t = i64(un[i + j]) - borrow - i64(p & 0xFFFFFFFFu);
                un[i + j] = static_cast<u32>(t);
                // The next borrow is the product's high half, plus one if the low half went below
                // zero, since t >> 32 is then -1.
                borrow = i64(p >> 32) - (t >> 32);
            }
            const i64 t = i64(un[j + n]) - borrow;
            un[j + n] = static_cast<u32>(t);
            if (t < 0) {
                // Estimate was one too large: add the divisor back.
                --qhat;
                u64 carry = 0;
                for (u32 i = 0; i < n; ++i) {
                    const u64 sum = u64(un[i + j]) + vn[i] + carry;
                    un[i + j] = static_cast<u32>(sum);
                    carry = sum >> 32;
                }
                // The carry cancels the borrow left by the subtraction, so the wrap of this word
                // is intended.
                un[j + n] += static_cast<u32>(carry);
            }
            q[j] = static_cast<u32>(qhat);
        }
        // The remainder is still scaled by 2^s and is shifted back down.
        for (u32 i = 0; i < n; ++i)
            rest[i] = s ? (un[i] >> s) | (un[i + 1] << (32 - s)) : un[i];
    }

    if (quotient)
        Copy(quotient, q, na);
    if (remainder)
        Copy(remainder, rest, nm);
    return true;
}

void Gcd(u32* r, const u32* a, const u32* b, u32 n)
{
    if (n > BIGNUM_MAX_WORDS)
        return;
    u32 x[BIGNUM_MAX_WORDS];
    u32 y[BIGNUM_MAX_WORDS];
    u32 t[BIGNUM_MAX_WORDS];
    Copy(x, a, n);
    Copy(y, b, n);
    // Euclid's algorithm: (x, y) becomes (y, x mod y) until y is 0. From 12 and 18 it goes (18,
    // 12), (12, 6), (6, 0), giving 6.
    while (!IsZero(y, n)) {
        DivMod(nullptr, t, x, n, y, n);
        Copy(x, y, n);
        Copy(y, t, n);
    }
    Copy(r, x, n);
}

bool ModInverse(u32* r, const u32* a, const u32* m, u32 n)
{
    if (n > BIGNUM_MAX_WORDS || IsZero(m, n)) {
        Zero(r, n);
        return false;
    }
    // Invariant: r0 = t0 * a and r1 = t1 * a (mod m), with t0 and t1 kept below m.
    u32 r0[BIGNUM_MAX_WORDS], r1[BIGNUM_MAX_WORDS], r2[BIGNUM_MAX_WORDS];
    u32 t0[BIGNUM_MAX_WORDS] = {}, t1[BIGNUM_MAX_WORDS] = {}, t2[BIGNUM_MAX_WORDS];
    u32 q[BIGNUM_MAX_WORDS], qt[BIGNUM_MAX_WORDS], wide[2 * BIGNUM_MAX_WORDS];
    Copy(r0, m, n);
    DivMod(nullptr, r1, a, n, m, n);
    t1[0] = 1;
    DivMod(nullptr, t1, t1, n, m, n); // 1 mod m (0 when m = 1)
    // Extended Euclid that tracks only the factor of a. For a = 3, m = 7: q = 2 gives r2 = 1 and
    // t2 = 5, then r1 reaches 0 with r0 = 1 and t0 = 5; indeed 3 * 5 = 15 = 1 mod 7.
    while (!IsZero(r1, n)) {
        DivMod(q, r2, r0, n, r1, n);
        Mul(wide, q, n, t1, n);
        DivMod(nullptr, qt, wide, 2 * n, m, n);
        if (Compare(t0, qt, n) >= 0) {
            Sub(t2, t0, qt, n);
        } else {
            // t0 - qt would be negative, so m is added. Taking m - qt first keeps every step from
            // going below zero, and the result stays below m.
            Sub(t2, m, qt, n);
            Add(t2, t2, t0, n);
        }
        Copy(r0, r1, n);
        Copy(r1, r2, n);
        Copy(t0, t1, n);
        Copy(t1, t2, n);
    }
    // r0 is now gcd(a, m).
    u32 oneWord[BIGNUM_MAX_WORDS] = {1};
    // An inverse exists only when the gcd is 1.
    if (Compare(r0, oneWord, n) != 0) {
        Zero(r, n);
        return false;
    }
    Copy(r, t0, n);
    return true;
}

bool MontgomerySetup(u32* one, u32* rSquared, u32* inverse, const u32* m, u32 n)
{
    // An even m has no inverse modulo 2^32, so only odd moduli pass.
    if (n == 0 || n > BIGNUM_MAX_WORDS || (m[0] & 1) == 0)
        return false;
    // Newton's iteration for m^-1 mod 2^32: x = m0 is right to 3 bits for odd m0, and
    // each step doubles the correct bits.
    u32 x = m[0];
    // Correct bits grow 3, 6, 12, 24, 48, so four steps cover the word. What is stored is the
    // negated inverse, which MontgomeryMul needs.
    for (int i = 0; i < 4; ++i)
        x *= 2 - m[0] * x;
    *inverse = 0u - x;

    u32 power[BIGNUM_MAX_DIVIDEND_WORDS] = {};
    // R is 2^(32n). Its remainder is the Montgomery form of 1, and that of R^2 brings a value into
    // Montgomery form with one MontgomeryMul.
    power[n] = 1; // R
    DivMod(nullptr, one, power, n + 1, m, n);
    power[n] = 0;
    power[2 * n] = 1; // R^2
    DivMod(nullptr, rSquared, power, 2 * n + 1, m, n);
    return true;
}

// Computes a * b / R mod m for a and b below m. The result is gathered in t, so r may be a or b.
void MontgomeryMul(u32* r, const u32* a, const u32* b, const u32* m, u32 inverse, u32 n)
{
    // Coarsely integrated operand scanning: t stays below 2m, so one final subtraction.
    u32 t[BIGNUM_MAX_WORDS + 2] = {};
    for (u32 i = 0; i < n; ++i) {
        u64 carry = 0;
        const u64 bi = b[i];
        for (u32 j = 0; j < n; ++j) {
            const u64 s = u64(t[j]) + u64(a[j]) * bi + carry;
            t[j] = static_cast<u32>(s);
            carry = s >> 32;
        }
        u64 s = u64(t[n]) + carry;
        t[n] = static_cast<u32>(s);
        t[n + 1] = static_cast<u32>(s >> 32);

        // The factor makes the lowest word of t + factor * m zero, so that word can be dropped.
        // With decimal digits for words, m = 7, inverse = 7 and t = 4 give factor 8 and 4 + 56 =
        // 60, which shifts down to 6.
        const u64 factor = static_cast<u32>(t[0] * inverse);
        s = u64(t[0]) + factor * m[0];
        carry = s >> 32;
        for (u32 j = 1; j < n; ++j) {
            s = u64(t[j]) + factor * m[j] + carry;
            // Storing one place lower is the division by 2^32.
            t[j - 1] = static_cast<u32>(s);
            carry = s >> 32;
        }
        s = u64(t[n]) + carry;
        t[n - 1] = static_cast<u32>(s);
        t[n] = t[n + 1] + static_cast<u32>(s >> 32);
    }
    if (t[n] != 0 || Compare(t, m, n) >= 0)
        Sub(t, t, m, n);
    Copy(r, t, n);
}

void MontgomeryPow(u32* r, const u32* base, const u32* e, u32 ne, const u32* m, const u32* one,
                   const u32* rSquared, u32 inverse, u32 n)
{
    u32 b[BIGNUM_MAX_WORDS];
    u32 acc[BIGNUM_MAX_WORDS];
    MontgomeryMul(b, base, rSquared, m, inverse, n); // base in Montgomery form
    Copy(acc, one, n);
    // Square for each exponent bit from the top, and multiply where the bit is set: for 5 (binary
    // 101) acc goes b, b^2, b^4, b^5. A zero exponent leaves acc at one.
    for (u32 bit = BitLength(e, ne); bit-- > 0;) {
        MontgomeryMul(acc, acc, acc, m, inverse, n);
        if ((e[bit / 32] >> (bit % 32)) & 1)
            MontgomeryMul(acc, acc, b, m, inverse, n);
    }
    u32 plainOne[BIGNUM_MAX_WORDS] = {1};
    MontgomeryMul(r, acc, plainOne, m, inverse, n); // back to the plain value
}

bool ModPow(u32* r, const u32* base, u32 nb, const u32* e, u32 ne, const u32* m, u32 n)
{
    if (n > BIGNUM_MAX_WORDS || IsZero(m, n)) {
        Zero(r, n);
        return false;
    }
    u32 b[BIGNUM_MAX_WORDS];
    DivMod(nullptr, b, base, nb, m, n);

    if (m[0] & 1) {
        u32 one[BIGNUM_MAX_WORDS], rSquared[BIGNUM_MAX_WORDS], inverse = 0;
        MontgomerySetup(one, rSquared, &inverse, m, n);
        MontgomeryPow(r, b, e, ne, m, one, rSquared, inverse, n);
        return true;
    }

    // Even modulus: square-and-multiply with full products and long division.
    u32 acc[BIGNUM_MAX_WORDS] = {1};
    u32 wide[2 * BIGNUM_MAX_WORDS];
    // For m = 1 this makes acc 0, and it stays 0 through the loop.
    DivMod(nullptr, acc, acc, n, m, n); // 1 mod m
    for (u32 bit = BitLength(e, ne); bit-- > 0;) {
        Mul(wide, acc, n, acc, n);
        DivMod(nullptr, acc, wide, 2 * n, m, n);
        if ((e[bit / 32] >> (bit % 32)) & 1) {
            Mul(wide, acc, n, b, n);
            DivMod(nullptr, acc, wide, 2 * n, m, n);
        }
    }
    Copy(r, acc, n);
    return true;
}

} // namespace zel::bignum
