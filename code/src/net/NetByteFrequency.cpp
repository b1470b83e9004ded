/*
 * Counts how often each byte value occurs, spread over parallel tables that are summed on reading,
 * so it never matters which table a byte lands in. Counts accumulate over calls until Clear.
 */
#include "net/NetByteFrequency.h"

#include <cstring>

namespace zel {

void NetByteFrequency::Count(const u8* bytes, u32 length)
{
    u32 i = 0;
    u32 zeros = 0; // whole words of zeros, added at the end
    for (; i + 8 <= length; i += 8) {
        u64 word;
        std::memcpy(&word, bytes + i, sizeof(word));
        if (word == 0) {
            zeros += 8;
            continue;
        }
        ++m_tables[0][word & 0xFF];
        ++m_tables[1][(word >> 8) & 0xFF];
        ++m_tables[2][(word >> 16) & 0xFF];
        ++m_tables[3][(word >> 24) & 0xFF];
        ++m_tables[0][(word >> 32) & 0xFF];
        ++m_tables[1][(word >> 40) & 0xFF];
        ++m_tables[2][(word >> 48) & 0xFF];
        ++m_tables[3][word >> 56];
    }
    for (; i < length; ++i)
        ++m_tables[i % TABLES][bytes[i]];
    // Every skipped word held eight zero bytes, so 1024 zero bytes arrive here as one addition.
    m_tables[0][0] += zeros;
}

u32 NetByteFrequency::Get(u32 value) const
{
    value &= 0xFF;
    return m_tables[0][value] + m_tables[1][value] + m_tables[2][value] + m_tables[3][value];
}

void NetByteFrequency::Set(u32 value, u32 count)
{
    value &= 0xFF;
    // One table takes the whole count and the others are zeroed, so that Get's sum returns exactly
    // this count.
    m_tables[0][value] = count;
    for (u32 t = 1; t < TABLES; ++t)
        m_tables[t][value] = 0;
}

void NetByteFrequency::Clear()
{
    std::memset(m_tables, 0, sizeof(m_tables));
}

} // namespace zel
