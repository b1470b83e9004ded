// BigNum: fixed-width unsigned integers of 128, 256 and 512 bits and the modular
// arithmetic under the handshake's key pair (NetKeyPair).
//
// A number is an array of u32 words, least significant first; on the wire a 256-bit
// number is the 32-byte little-endian image of that array. Every operation gives the
// exact result of plain unsigned arithmetic of its width (sums and differences wrap and
// report their carry or borrow).
//
// The routines in namespace bignum work on word arrays of any length up to
// BIGNUM_MAX_WORDS; the typed wrappers below fix the widths:
//
//     BigNum256 n = ...;
//     BigNumModulus<8> mod;
//     if (mod.Init(n)) mod.Pow(out, base, exponent);   // odd moduli only
//     BigNum512 wide = Mul(a, b);
//     Mod(rest, wide, n);
#pragma once

#include "kernel/Types.h"

namespace zel {

// Longest operand the raw routines accept (scratch space lives on the stack).
constexpr u32 BIGNUM_MAX_WORDS = 32;
// Longest dividend of DivMod: a full product of two operands and one more word.
constexpr u32 BIGNUM_MAX_DIVIDEND_WORDS = 2 * BIGNUM_MAX_WORDS + 1;

template <u32 N>
struct BigNum {
    static constexpr u32 WORDS = N;
    u32 w[N] = {};

    bool operator==(const BigNum& other) const = default;
};

using BigNum128 = BigNum<4>;
using BigNum256 = BigNum<8>;
using BigNum512 = BigNum<16>;

namespace bignum {

// -1, 0 or 1 as a is below, equal to or above b (both n words).
int Compare(const u32* a, const u32* b, u32 n);
bool IsZero(const u32* a, u32 n);
// Number of significant bits; 0 for zero.
u32 BitLength(const u32* a, u32 n);
// r = a + b, returns the carry out. r may alias a or b.
u32 Add(u32* r, const u32* a, const u32* b, u32 n);
// r = a - b, returns the borrow out. r may alias a or b.
u32 Sub(u32* r, const u32* a, const u32* b, u32 n);
// a -= 1, returns 1 when a was zero (it wraps to all ones).
u32 Decrement(u32* a, u32 n);
// Shift by one bit in place; returns the bit shifted out.
u32 ShiftLeft1(u32* a, u32 n);
u32 ShiftRight1(u32* a, u32 n);
// r (na + nb words) = a * b. r must not overlap a or b.
void Mul(u32* r, const u32* a, u32 na, const u32* b, u32 nb);
// Long division: quotient (na words) and remainder (nm words); either may be null and
// either may alias a. False, writing nothing, when m is zero, na exceeds
// BIGNUM_MAX_DIVIDEND_WORDS or nm exceeds BIGNUM_MAX_WORDS.
bool DivMod(u32* quotient, u32* remainder, const u32* a, u32 na, const u32* m, u32 nm);
// a mod m for a single-word m > 0.
u32 ModWord(const u32* a, u32 n, u32 m);
// Greatest common divisor by Euclid's algorithm; gcd(0, 0) = 0.
void Gcd(u32* r, const u32* a, const u32* b, u32 n);
// r = a^-1 mod m by the extended Euclidean algorithm. False, r zero, when m is zero or
// gcd(a, m) is not 1.
bool ModInverse(u32* r, const u32* a, const u32* m, u32 n);
// r = base^e mod m (base nb words, e ne words, m and r n words). Odd moduli use
// Montgomery multiplication, even ones plain multiplication and division. False, r zero,
// when m is zero.
bool ModPow(u32* r, const u32* base, u32 nb, const u32* e, u32 ne, const u32* m, u32 n);

// Montgomery arithmetic modulo an odd m of n words, R = 2^(32n). The two precomputed
// values are R mod m ("one" in Montgomery form) and R^2 mod m; inverse = -m^-1 mod 2^32.
bool MontgomerySetup(u32* one, u32* rSquared, u32* inverse, const u32* m, u32 n);
// r = a * b * R^-1 mod m, for a, b below m. r may alias a or b.
void MontgomeryMul(u32* r, const u32* a, const u32* b, const u32* m, u32 inverse, u32 n);
// r = base^e mod m for base below m.
void MontgomeryPow(u32* r, const u32* base, const u32* e, u32 ne, const u32* m, const u32* one,
                   const u32* rSquared, u32 inverse, u32 n);

} // namespace bignum

template <u32 N>
bool operator<(const BigNum<N>& a, const BigNum<N>& b)
{
    return bignum::Compare(a.w, b.w, N) < 0;
}

template <u32 N>
bool IsZero(const BigNum<N>& a)
{
    return bignum::IsZero(a.w, N);
}

template <u32 N>
u32 Add(BigNum<N>& r, const BigNum<N>& a, const BigNum<N>& b)
{
    return bignum::Add(r.w, a.w, b.w, N);
}

template <u32 N>
u32 Sub(BigNum<N>& r, const BigNum<N>& a, const BigNum<N>& b)
{
    return bignum::Sub(r.w, a.w, b.w, N);
}

template <u32 N>
BigNum<2 * N> Mul(const BigNum<N>& a, const BigNum<N>& b)
{
    BigNum<2 * N> r;
    bignum::Mul(r.w, a.w, N, b.w, N);
    return r;
}

// r = a mod m for any widths; false (r untouched) when m is zero.
template <u32 A, u32 M>
bool Mod(BigNum<M>& r, const BigNum<A>& a, const BigNum<M>& m)
{
    return bignum::DivMod(nullptr, r.w, a.w, A, m.w, M);
}

// r = base^e mod m; false (r zero) when m is zero.
template <u32 N>
bool ModPow(BigNum<N>& r, const BigNum<N>& base, const BigNum<N>& e, const BigNum<N>& m)
{
    return bignum::ModPow(r.w, base.w, N, e.w, N, m.w, N);
}

template <u32 N>
BigNum<N> Gcd(const BigNum<N>& a, const BigNum<N>& b)
{
    BigNum<N> r;
    bignum::Gcd(r.w, a.w, b.w, N);
    return r;
}

template <u32 N>
bool ModInverse(BigNum<N>& r, const BigNum<N>& a, const BigNum<N>& m)
{
    return bignum::ModInverse(r.w, a.w, m.w, N);
}

// An odd modulus with its precomputed Montgomery values, for repeated powers.
template <u32 N>
struct BigNumModulus {
    BigNum<N> modulus;
    BigNum<N> one;      // R mod m
    BigNum<N> rSquared; // R^2 mod m
    u32 inverse = 0;    // -m^-1 mod 2^32

    // False (and the record unusable) when m is even or zero.
    bool Init(const BigNum<N>& m)
    {
        modulus = m;
        return bignum::MontgomerySetup(one.w, rSquared.w, &inverse, m.w, N);
    }
    // r = base^e mod m; base may be any value of the width (it is reduced first).
    template <u32 E>
    void Pow(BigNum<N>& r, const BigNum<N>& base, const BigNum<E>& e) const
    {
        BigNum<N> reduced;
        bignum::DivMod(nullptr, reduced.w, base.w, N, modulus.w, N);
        bignum::MontgomeryPow(r.w, reduced.w, e.w, E, modulus.w, one.w, rSquared.w, inverse, N);
    }
};

} // namespace zel
