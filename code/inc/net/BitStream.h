// BitStream: the growable bit buffer that every network message is built in and read
// from (snapshots, script calls, game messages, entity state through NetDeltaContext,
// and the payloads the transport compresses).
//
// Values of any bit width are written at consecutive bit positions and read back in
// the same order. Stream bit i is bit (i mod 8), counted from the least significant
// bit, of byte (i div 8); a value of n bits goes out as its n low bits, least
// significant first, in little-endian byte order:
//
//     BitStream s;
//     s.WriteBits(&value, 11);        // the 11 low bits of a little-endian integer
//     s.WriteString("name", 32);
//     ...
//     if (!s.ReadBits(&value, 11)) { /* the stream ended */ }
//
// Messages of up to 512 bytes live in the inline buffer; larger ones move to a heap
// block (memory tag "Net/BitStream") that at least doubles on each growth. Reads past
// the end fail and change nothing. A stream belongs to one user at a time.
#pragma once

#include "kernel/Math.h"
#include "kernel/Types.h"

namespace zel {

constexpr u32 BITSTREAM_INLINE_BYTES = 512;
constexpr i32 BITSTREAM_INLINE_BITS = BITSTREAM_INLINE_BYTES * 8;
// Scale of the 16-bit codes of the quantised forms: a code c stands for c * K - 1.
constexpr float BITSTREAM_QUANT_SCALE = 65535.0f;

// A unit quaternion in 49 bits: x, y, z as 16-bit codes of [-1, 1] and the sign of w.
struct QuantizedQuat {
    u16 x = 0;
    u16 y = 0;
    u16 z = 0;
    bool wNegative = false;
};

// A vector as a direction scaled into [-1, 1] (16-bit codes) and an integer length.
// Lengths above 32767 do not fit the field.
struct QuantizedVec3 {
    u16 x = 0;
    u16 y = 0;
    u16 z = 0;
    i16 length = 0;
};

class BitStream {
public:
    BitStream();
    ~BitStream();
    // Copies as operator= does: the content rounded up to whole bytes.
    BitStream(const BitStream& other);
    // Copies ceil(bits used / 8) bytes; bits used becomes 8 * that, read offset 0.
    BitStream& operator=(const BitStream& other);

    // Empties the stream, sets the capacity (SetCapacity) and zeroes all of it.
    void Reset(u32 byteCapacity = 0);
    // Up to 512 bytes the inline buffer (4096 bits); more, a heap block of that size.
    // The content is not kept.
    void SetCapacity(u32 bytes);
    // Grows the buffer so that n more bits fit, keeping the content.
    void EnsureFreeBits(i32 n);

    // Appends the bitCount low bits of the bytes at source (first byte first).
    void WriteBits(const void* source, i32 bitCount);
    void WriteBit(bool value);
    void WriteZero();
    void WriteOne();
    void WriteInt32(i32 value);
    // The text's bytes (cut to limit - 1 when limit is not 0) and one zero byte.
    // A null text writes only the zero byte.
    void WriteString(const char* text, u32 limit);

    // Reads bitCount bits into ceil(bitCount / 8) zeroed bytes at destination. False,
    // changing nothing, when fewer bits are left.
    bool ReadBits(void* destination, i32 bitCount);
    // False when no bit is left.
    bool ReadBit(bool& out);
    // The bit at the read offset, advancing. The caller knows that the bit is there;
    // past the allocated buffer it reads as 0.
    bool ReadBitUnchecked();
    // Reads a zero-terminated text into buffer, which holds at most limit bytes with the
    // terminator (0 = no limit: the caller's buffer must hold the whole text). A longer
    // text is cut and its rest skipped. False, with a terminator stored, when the stream
    // ends inside the text.
    bool ReadString(char* buffer, u32 limit);
    // Reads a zero-terminated text that must fit whole: buffer has room for capacity
    // bytes with the terminator. Returns the text's length without it; -1, with the read
    // offset unchanged and buffer holding as much as fits (terminated), when the stream
    // ends inside the text or the text does not fit.
    i32 ReadText(char* buffer, u32 capacity);

    // Copies ceil(bits used / 8) bytes into *buffer and returns bits used. A null
    // *buffer is first set to a new block (new u8[], "Net/BitStream") that the caller
    // owns and frees with delete[].
    i32 CopyData(u8** buffer) const;

    i32 GetBitsUsed() const { return m_bitsUsed; }
    i32 GetBytesUsed() const { return (m_bitsUsed + 7) / 8; }
    i32 GetBitsAllocated() const { return m_bitsAllocated; }
    i32 GetReadOffset() const { return m_readOffset; }
    i32 GetBitsLeft() const { return m_bitsUsed - m_readOffset; }
    // Moves the read position; clamped to 0..bits used.
    void SetReadOffset(i32 offset);
    // Cuts the content back to its first bits (a writer undoing what it wrote since it
    // remembered GetBitsUsed); a larger value changes nothing. The read offset follows.
    void Truncate(i32 bits)
    {
        if (bits < 0)
            bits = 0;
        if (bits < m_bitsUsed)
            m_bitsUsed = bits;
        if (m_readOffset > m_bitsUsed)
            m_readOffset = m_bitsUsed;
    }
    // Drops the content but keeps the buffer and its bytes (the write position and read
    // offset go to 0).
    void Rewind()
    {
        m_bitsUsed = 0;
        m_readOffset = 0;
    }
    const u8* GetData() const { return m_data; }
    u8* GetData() { return m_data; }
    bool IsOnHeap() const { return m_data != m_inline; }

    static QuantizedQuat QuantizeQuat(const Quaternion& q);
    static Quaternion DequantizeQuat(const QuantizedQuat& q);
    static QuantizedVec3 QuantizeVec3(const Vec3& v);
    static Vec3 DequantizeVec3(const QuantizedVec3& v);

private:
    void FreeHeap();

    i32 m_bitsUsed = 0;
    i32 m_bitsAllocated = BITSTREAM_INLINE_BITS;
    i32 m_readOffset = 0;
    u8* m_data = m_inline;
    u8 m_inline[BITSTREAM_INLINE_BYTES];
};

} // namespace zel
