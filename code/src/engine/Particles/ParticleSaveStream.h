// Little-endian fields of the particle save records. A record's small fields are gathered
// into blocks by SaveBytes. The reader knows how many bytes the stream has left and fails for
// good at the first short or refused read, so no count in a record can make it read past
// the end or allocate beyond what the bytes can carry.
#pragma once

#include <bit>
#include <cmath>
#include <cstring>

#include "engine/ParticleCommon.h"
#include "kernel/FileServer.h"
#include "kernel/SaveBytes.h"
#include "kernel/Types.h"

namespace zel::particles {

// A run of particles as consecutive records, each the particle's fields in order: a long
// run goes to the file straight from its chunk.
inline void WriteParticles(SaveBytes& out, const Particle* p, u32 count)
{
    static_assert(sizeof(Particle) == PARTICLE_RECORD_BYTES, "a particle's fields are its record");
    if constexpr (std::endian::native == std::endian::little) {
        out.Bytes(p, count * PARTICLE_RECORD_BYTES);
    } else {
        const u8* fields = reinterpret_cast<const u8*>(p);
        for (u32 i = 0; i < count * PARTICLE_FIELDS; ++i) {
            u32 v;
            std::memcpy(&v, fields + i * 4, 4);
            out.U32(v);
        }
    }
}

class SaveReader {
public:
    explicit SaveReader(FileHandle& in) : m_in(in)
    {
        const u32 size = in.GetSize();
        const u32 pos = in.Tell();
        m_left = size > pos ? size - pos : 0;
    }
    bool Ok() const { return m_ok; }
    u32 Left() const { return m_left; }
    bool Bytes(void* p, u32 n)
    {
        if (!m_ok || n > m_left || m_in.Read(p, n) != n) {
            m_ok = false;
            std::memset(p, 0, n);
            return false;
        }
        m_left -= n;
        return true;
    }
    bool U8(u8& v) { return Bytes(&v, 1); }
    bool U32(u32& v)
    {
        u8 b[4];
        if (!Bytes(b, 4)) {
            v = 0;
            return false;
        }
        v = u32(b[0]) | (u32(b[1]) << 8) | (u32(b[2]) << 16) | (u32(b[3]) << 24);
        return true;
    }
    // A float that must be finite.
    bool F32(float& f)
    {
        u32 v;
        if (!U32(v))
            return false;
        std::memcpy(&f, &v, 4);
        if (!std::isfinite(f))
            m_ok = false;
        return m_ok;
    }
    // A particle record whose float fields are all finite.
    bool ReadParticle(Particle& p)
    {
        u8 b[PARTICLE_RECORD_BYTES];
        if (!Bytes(b, PARTICLE_RECORD_BYTES))
            return false;
        // The record is the particle's fields in order, each four bytes.
        static_assert(sizeof(Particle) == PARTICLE_FIELDS * 4);
        u8* out = reinterpret_cast<u8*>(&p);
        for (u32 i = 0; i < PARTICLE_FIELDS; ++i) {
            const u32 v = u32(b[i * 4]) | (u32(b[i * 4 + 1]) << 8) | (u32(b[i * 4 + 2]) << 16) |
                          (u32(b[i * 4 + 3]) << 24);
            float f;
            std::memcpy(&f, &v, 4);
            std::memcpy(out + i * 4, &v, 4);
            if (i != 11 && !std::isfinite(f)) // field 11 is the colour word
                m_ok = false;
        }
        return m_ok;
    }
    void Fail() { m_ok = false; }

private:
    FileHandle& m_in;
    u32 m_left = 0;
    bool m_ok = true;
};

} // namespace zel::particles
