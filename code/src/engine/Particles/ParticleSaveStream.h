// Little-endian fields of the particle save records. The writer gathers a record's small
// fields into blocks. The reader knows how many bytes the stream has left and fails for
// good at the first short or refused read, so no count in a record can make it read past
// the end or allocate beyond what the bytes can carry.
#pragma once

#include <bit>
#include <cmath>
#include <cstring>

#include "engine/ParticleCommon.h"
#include "kernel/FileServer.h"
#include "kernel/Types.h"

namespace zel::particles {

// An effect instance's record gathered on the stack and handed to the file a block at a
// time: a record is some thirty small fields around its particle runs, and every write to
// a file is a call through its stream. A run of particles long enough to pay for its own
// write goes to the file straight from its chunk, after what was gathered before it, so
// its bytes are copied once. Every field is little-endian, whatever the host's order:
//
//     SaveWriter record(out);
//     record.U32(count);
//     record.Particles(chunk, count);
//     return record.Flush();   // at the end, and before anything else writes to out
//
// After a failed write the rest is dropped and Flush() answers false. Lives on the stack
// (about a kilobyte).
class SaveWriter {
public:
    explicit SaveWriter(FileHandle& out) : m_out(out) {}
    SaveWriter(const SaveWriter&) = delete;
    SaveWriter& operator=(const SaveWriter&) = delete;

    void U8(u8 v)
    {
        Room(1);
        m_bytes[m_size++] = v;
    }
    void U32(u32 v)
    {
        Room(4);
        u8* at = m_bytes + m_size;
        at[0] = u8(v);
        at[1] = u8(v >> 8);
        at[2] = u8(v >> 16);
        at[3] = u8(v >> 24);
        m_size += 4;
    }
    void F32(float f) { U32(std::bit_cast<u32>(f)); }
    void Bytes(const void* p, u32 n)
    {
        if (n >= SAVE_WRITER_DIRECT_BYTES) {
            Direct(p, n);
            return;
        }
        Room(n);
        if (n)
            std::memcpy(m_bytes + m_size, p, n);
        m_size += n;
    }
    // A run of particles as consecutive records.
    void Particles(const Particle* p, u32 count)
    {
        static_assert(sizeof(Particle) == PARTICLE_RECORD_BYTES, "a particle's fields are its record");
        if constexpr (std::endian::native == std::endian::little) {
            Bytes(p, count * PARTICLE_RECORD_BYTES);
        } else {
            const u8* fields = reinterpret_cast<const u8*>(p);
            for (u32 i = 0; i < count * PARTICLE_FIELDS; ++i) {
                u32 v;
                std::memcpy(&v, fields + i * 4, 4);
                U32(v);
            }
        }
    }
    // Hands what was gathered to the file; false once any write failed.
    bool Flush()
    {
        if (m_ok && m_size && m_out.Write(m_bytes, m_size) != m_size)
            m_ok = false;
        m_size = 0;
        return m_ok;
    }

private:
    // Runs from this length on skip the block: one more write costs less than the copy.
    static constexpr u32 SAVE_WRITER_DIRECT_BYTES = 256;
    static constexpr u32 SAVE_WRITER_BLOCK = 1024;
    static_assert(SAVE_WRITER_DIRECT_BYTES <= SAVE_WRITER_BLOCK, "a run too short to go direct fits the block");

    // The fields' fast path stays inline: a full block goes out of line.
    void Room(u32 n)
    {
        if (m_size + n > SAVE_WRITER_BLOCK) [[unlikely]]
            FlushFull();
    }
    __attribute__((noinline)) void FlushFull() { Flush(); }
    void Direct(const void* p, u32 n)
    {
        if (Flush() && m_out.Write(p, n) != n)
            m_ok = false;
    }

    FileHandle& m_out;
    u32 m_size = 0;
    bool m_ok = true;
    u8 m_bytes[SAVE_WRITER_BLOCK];
};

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
