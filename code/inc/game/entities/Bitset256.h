// A set of 256 bits in eight 32-bit words: the bone sets of entities (dirty, directly
// set, pivots) and the descendant masks of model bones share this layout, so a model's
// mask joins an entity's set with eight word operations. Bit b lives in word b / 32.
#pragma once

#include <bit>

#include "kernel/Types.h"

namespace zel::ai {

struct Bitset256 {
    u32 words[8] = {};

    static Bitset256 FromWords(const u32 w[8])
    {
        Bitset256 s;
        for (int i = 0; i < 8; ++i)
            s.words[i] = w[i];
        return s;
    }

    // Bits of 256 or more are never set and read as clear.
    bool Test(u32 bit) const { return bit < 256 && (words[bit >> 5] >> (bit & 31) & 1u) != 0; }
    void Set(u32 bit)
    {
        if (bit < 256)
            words[bit >> 5] |= 1u << (bit & 31);
    }
    void Clear(u32 bit)
    {
        if (bit < 256)
            words[bit >> 5] &= ~(1u << (bit & 31));
    }
    void Reset()
    {
        for (u32& w : words)
            w = 0;
    }
    // The complement.
    void Invert()
    {
        for (u32& w : words)
            w = ~w;
    }
    bool Any() const
    {
        u32 any = 0;
        for (u32 w : words)
            any |= w;
        return any != 0;
    }
    u32 Count() const
    {
        u32 n = 0;
        for (u32 w : words)
            n += static_cast<u32>(std::popcount(w));
        return n;
    }
    Bitset256& operator|=(const Bitset256& o)
    {
        for (int i = 0; i < 8; ++i)
            words[i] |= o.words[i];
        return *this;
    }
    Bitset256& operator&=(const Bitset256& o)
    {
        for (int i = 0; i < 8; ++i)
            words[i] &= o.words[i];
        return *this;
    }
    // Removes the other set's bits.
    Bitset256& Subtract(const Bitset256& o)
    {
        for (int i = 0; i < 8; ++i)
            words[i] &= ~o.words[i];
        return *this;
    }
    bool operator==(const Bitset256& o) const
    {
        for (int i = 0; i < 8; ++i)
            if (words[i] != o.words[i])
                return false;
        return true;
    }
    // Calls fn(bit) for each set bit below limit, in increasing order.
    template <typename Fn>
    void ForEach(u32 limit, Fn&& fn) const
    {
        for (u32 wi = 0; wi < 8 && wi * 32 < limit; ++wi) {
            u32 w = words[wi];
            while (w) {
                const u32 bit = wi * 32 + static_cast<u32>(std::countr_zero(w));
                if (bit >= limit)
                    return;
                fn(bit);
                w &= w - 1;
            }
        }
    }
};

} // namespace zel::ai
