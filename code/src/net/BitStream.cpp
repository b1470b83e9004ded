/*
 * A growable bit buffer for packing and unpacking data. Bits fill each byte from its lowest bit
 * up; writes append at m_bitsUsed and reads advance m_readOffset independently. The writers all
 * end in WriteBits, which first makes room through EnsureFreeBits. Small contents stay in the
 * inline array and larger ones move to a heap block, with m_data pointing at whichever is in use.
 * The quantising functions convert vectors and quaternions to 16-bit codes and back without
 * touching the buffer.
 */
#include "net/BitStream.h"

#include <cmath>
#include <cstring>

#include "kernel/Memory.h"

namespace zel {

namespace {

constexpr const char* BITSTREAM_TAG = "Net/BitStream";

// The block comes from new[], so whoever ends up owning it must use delete[].
u8* AllocBytes(u32 bytes)
{
    MemoryTagScope scope(BITSTREAM_TAG);
    return new u8[bytes];
}

// The 16-bit code of a value in [-1, 1]: the integer part of ((c + 1) / 2) * 65535 + 0.5,
// kept to its low 16 bits. Values that do not fit an integer (far outside the range, or
// not a number) give 0, as the 32-bit conversion of the original build did.
u16 QuantizeComponent(float c)
{
    // Maps [-1, 1] onto [0, 1]; anything lower is clamped to 0 below.
    float t = (c + 1.0f) * 0.5f;
    if (t < 0.0f)
        t = 0.0f;
    const float v = t * BITSTREAM_QUANT_SCALE + 0.5f;
    // Written as a negated comparison so that a NaN, which fails every comparison, also takes this
    // branch before the integer conversion.
    if (!(v < 2147483648.0f))
        return 0;
    return static_cast<u16>(static_cast<u32>(static_cast<i32>(v)) & 0xFFFFu);
}

float DequantizeComponent(u16 code)
{
    // The size of one code step. Zero does not survive exactly: it encodes as 32768 and decodes to
    // about 0.000015.
    const float k = 2.0f / BITSTREAM_QUANT_SCALE;
    return static_cast<float>(code) * k - 1.0f;
}

} // namespace

BitStream::BitStream() = default;

BitStream::~BitStream()
{
    FreeHeap();
}

// The assignment starts with FreeHeap, which reads m_data, so the members' default initialisers
// must already have pointed it at the inline array.
BitStream::BitStream(const BitStream& other)
{
    *this = other;
}

// Copies whole bytes, so a 13-bit stream arrives as 2 bytes with 16 bits counted as used. Reading
// starts again from 0, whatever the source's offset was.
BitStream& BitStream::operator=(const BitStream& other)
{
    if (&other == this)
        return *this;
    FreeHeap();
    const u32 bytes = static_cast<u32>((other.m_bitsUsed + 7) / 8);
    SetCapacity(bytes);
    // Clears the whole capacity, as a fresh heap block is uninitialised and an inline array may
    // hold old data.
    std::memset(m_data, 0, static_cast<size_t>(m_bitsAllocated) / 8);
    if (bytes > 0)
        std::memcpy(m_data, other.m_data, bytes);
    m_bitsUsed = static_cast<i32>(bytes * 8);
    m_readOffset = 0;
    return *this;
}

void BitStream::FreeHeap()
{
    // Only a heap block may be deleted. The contents are lost while m_bitsUsed and m_readOffset
    // keep their values, so callers must set those themselves.
    if (m_data != m_inline)
        delete[] m_data;
    m_data = m_inline;
    m_bitsAllocated = BITSTREAM_INLINE_BITS;
}

void BitStream::Reset(u32 byteCapacity)
{
    m_bitsUsed = 0;
    m_readOffset = 0;
    FreeHeap();
    SetCapacity(byteCapacity);
    std::memset(m_data, 0, static_cast<size_t>(m_bitsAllocated) / 8);
}

// Discards the contents instead of moving them; EnsureFreeBits is the one that grows and keeps
// data. Requests that fit the inline array leave the stream there at its full inline capacity.
void BitStream::SetCapacity(u32 bytes)
{
    FreeHeap();
    if (bytes <= BITSTREAM_INLINE_BYTES)
        return;
    m_data = AllocBytes(bytes);
    m_bitsAllocated = static_cast<i32>(bytes * 8);
    // Counts that no longer fit the new block restart at 0.
    if (m_bitsUsed > m_bitsAllocated)
        m_bitsUsed = 0;
    if (m_readOffset > m_bitsUsed)
        m_readOffset = 0;
}

void BitStream::EnsureFreeBits(i32 n)
{
    if (n <= 0)
        return;
    // Added in 64 bits, since the sum may exceed the 32-bit range.
    const i64 needed = static_cast<i64>(m_bitsUsed) + n;
    // The byte that holds the last needed bit is already allocated.
    if (((static_cast<i64>(m_bitsAllocated) - 1) & ~7LL) >= ((needed - 1) & ~7LL))
        return;
    // Doubling keeps a run of small writes from reallocating each time. With 64 bits allocated and
    // 65 needed, 130 bits round up to 17 bytes.
    i64 newBits = 2 * needed;
    if (newBits > 0x7FFFFFF8LL)
        newBits = 0x7FFFFFF8LL; // the bit counts are 32-bit
    if (newBits < needed)
        return;
    const u32 newBytes = static_cast<u32>((newBits + 7) / 8);
    const u32 oldBytes = (static_cast<u32>(m_bitsAllocated) + 7) / 8;
    if (newBytes <= oldBytes)
        return;
    // The old block must live until its bytes are copied; the added tail is cleared.
    u8* block = AllocBytes(newBytes);
    std::memcpy(block, m_data, oldBytes);
    std::memset(block + oldBytes, 0, newBytes - oldBytes);
    if (m_data != m_inline)
        delete[] m_data;
    m_data = block;
    // The capacity is the whole block: writes fill the rest of the last byte, and every
    // bit written there must read back.
    m_bitsAllocated = static_cast<i32>(newBytes * 8);
}

void BitStream::WriteBits(const void* source, i32 bitCount)
{
    if (bitCount <= 0 || source == nullptr)
        return;
    // Room for the whole write is made once, before the loop, because growing may replace m_data.
    EnsureFreeBits(bitCount);
    const u8* src = static_cast<const u8*>(source);
    i32 remaining = bitCount;
    while (remaining > 0) {
        const i32 k = remaining < 8 ? remaining : 8;
        const u8 byte = *src++;
        const i32 index = m_bitsUsed >> 3;
        const i32 s = m_bitsUsed & 7;
        if (s == 0) {
            // Bits past k are leftovers beyond the end.
            m_data[index] = byte;
        } else {
            // At bit 5 a full source byte puts its low 3 bits into bits 5 to 7 here and its other
            // 5 bits into the next byte. The mask keeps the bits below s and clears leftovers from
            // an earlier partial write.
            const u32 clearMask = ((1u << k) - 1u) << s;
            m_data[index] = static_cast<u8>((m_data[index] & ~clearMask) | (static_cast<u32>(byte) << s));
            if (k > 8 - s)
                m_data[index + 1] = static_cast<u8>(byte >> (8 - s));
        }
        m_bitsUsed += k;
        remaining -= k;
    }
}

void BitStream::WriteBit(bool value)
{
    const u8 byte = value ? 1 : 0;
    WriteBits(&byte, 1);
}

void BitStream::WriteZero()
{
    WriteBit(false);
}

void BitStream::WriteOne()
{
    WriteBit(true);
}

void BitStream::WriteInt32(i32 value)
{
    // Sent lowest byte first by shifting, so the stream does not depend on the machine's byte
    // order.
    const u32 v = static_cast<u32>(value);
    const u8 bytes[4] = {static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16),
                         static_cast<u8>(v >> 24)};
    WriteBits(bytes, 32);
}

void BitStream::WriteString(const char* text, u32 limit)
{
    u32 length = text ? static_cast<u32>(std::strlen(text)) : 0;
    // The limit counts the terminator, and 0 means no limit: "hello" with limit 4 is written as
    // "hel" and a zero byte. A null text is written as an empty one.
    if (limit != 0 && length + 1 > limit)
        length = limit - 1;
    if (length > 0)
        WriteBits(text, static_cast<i32>(length * 8));
    const u8 zero = 0;
    WriteBits(&zero, 8);
}

bool BitStream::ReadBits(void* destination, i32 bitCount)
{
    if (bitCount < 0 || destination == nullptr)
        return false;
    // A read that asks for more than remains fails as a whole and leaves the offset where it was.
    if (static_cast<i64>(m_readOffset) + bitCount > m_bitsUsed)
        return false;
    u8* dst = static_cast<u8*>(destination);
    std::memset(dst, 0, static_cast<size_t>((bitCount + 7) / 8));
    // The shift holds for the whole loop, since every piece but the last advances by exactly 8
    // bits.
    const i32 s = m_readOffset & 7;
    i32 remaining = bitCount;
    while (remaining > 0) {
        const i32 k = remaining < 8 ? remaining : 8;
        const i32 index = m_readOffset >> 3;
        u32 byte = static_cast<u32>(m_data[index]) >> s;
        // The following byte is touched only when the piece really crosses into it, so a read
        // ending at the last byte stays inside the buffer.
        if (k > 8 - s)
            byte |= static_cast<u32>(m_data[index + 1]) << (8 - s);
        if (k < 8)
            byte &= (1u << k) - 1u;
        *dst++ = static_cast<u8>(byte);
        m_readOffset += k;
        remaining -= k;
    }
    return true;
}

bool BitStream::ReadBit(bool& out)
{
    if (m_readOffset >= m_bitsUsed)
        return false;
    out = ReadBitUnchecked();
    return true;
}

bool BitStream::ReadBitUnchecked()
{
    const i32 offset = m_readOffset++;
    // The bound here is the allocated size, not the bits used; ReadBit checks the latter first.
    // The offset advances even when false is returned.
    if (offset < 0 || offset >= m_bitsAllocated)
        return false;
    return ((m_data[offset >> 3] >> (offset & 7)) & 1u) != 0;
}

bool BitStream::ReadString(char* buffer, u32 limit)
{
    if (buffer == nullptr)
        return false;
    u32 stored = 0;
    for (;;) {
        u8 byte = 0;
        if (!ReadBits(&byte, 8)) {
            buffer[stored] = '\0';
            return false;
        }
        buffer[stored] = static_cast<char>(byte);
        if (byte == 0)
            return true;
        // With limit 4, "hello" is stored as "hel". Skipping to the terminator leaves the next
        // read at the following field, and the cut text still counts as success.
        if (limit != 0 && stored + 1 >= limit) {
            // The text is longer than the buffer: terminate and skip the rest.
            buffer[stored] = '\0';
            for (;;) {
                if (!ReadBits(&byte, 8))
                    return false;
                if (byte == 0)
                    return true;
            }
        }
        ++stored;
    }
}

// Returns the text's length without its terminator, or -1 if no terminator lies within the
// remaining bytes or the capacity. Unlike ReadString, a text that is too long is not skipped: the
// offset moves only on success.
i32 BitStream::ReadText(char* buffer, u32 capacity)
{
    if (buffer == nullptr || capacity == 0)
        return -1;
    const i32 bitsLeft = m_bitsUsed - m_readOffset;
    const u32 bytesLeft = bitsLeft > 0 ? static_cast<u32>(bitsLeft) / 8 : 0;
    // The bytes that may hold the text and its terminator.
    const u32 scan = bytesLeft < capacity ? bytesLeft : capacity;
    const u8* source = m_data + (m_readOffset >> 3);
    const u32 shift = static_cast<u32>(m_readOffset & 7);
    u32 length = 0;
    bool ended = false;
    if (shift == 0) {
        // Byte-aligned (a message's first text always is): one scan and one copy.
        const void* zero = std::memchr(source, 0, scan);
        length = zero ? static_cast<u32>(static_cast<const u8*>(zero) - source) : scan;
        std::memcpy(buffer, source, length);
        ended = zero != nullptr;
    } else {
        // Each byte spans two stored ones; both lie within the bits used.
        for (; length < scan; ++length) {
            const u8 byte = static_cast<u8>((static_cast<u32>(source[length]) >> shift) |
                                            (static_cast<u32>(source[length + 1]) << (8 - shift)));
            if (byte == 0) {
                ended = true;
                break;
            }
            buffer[length] = static_cast<char>(byte);
        }
    }
    if (!ended) {
        // When the buffer was filled completely, its last character gives way to the terminator.
        buffer[length < capacity ? length : capacity - 1] = '\0';
        return -1;
    }
    buffer[length] = '\0';
    // The terminator is consumed too: "abc" returns 3 and advances 32 bits.
    m_readOffset += static_cast<i32>(length + 1) * 8;
    return static_cast<i32>(length);
}

// The result is in bits, not bytes. A null buffer only asks for the size; a null *buffer receives
// a new block that the caller must delete[]; otherwise the caller's block must hold the used bits
// rounded up to bytes.
i32 BitStream::CopyData(u8** buffer) const
{
    if (buffer == nullptr)
        return m_bitsUsed;
    const u32 bytes = static_cast<u32>((m_bitsUsed + 7) / 8);
    if (*buffer == nullptr)
        *buffer = AllocBytes(bytes > 0 ? bytes : 1);
    if (bytes > 0)
        std::memcpy(*buffer, m_data, bytes);
    return m_bitsUsed;
}

void BitStream::SetReadOffset(i32 offset)
{
    if (offset < 0)
        offset = 0;
    if (offset > m_bitsUsed)
        offset = m_bitsUsed;
    m_readOffset = offset;
}

QuantizedQuat BitStream::QuantizeQuat(const Quaternion& q)
{
    QuantizedQuat out;
    out.x = QuantizeComponent(q.x);
    out.y = QuantizeComponent(q.y);
    out.z = QuantizeComponent(q.z);
    // Only the sign of w is kept, because its size follows from the other three in a unit
    // quaternion.
    out.wNegative = q.w < 0.0f;
    return out;
}

Quaternion BitStream::DequantizeQuat(const QuantizedQuat& q)
{
    const float x = DequantizeComponent(q.x);
    const float y = DequantizeComponent(q.y);
    const float z = DequantizeComponent(q.z);
    const float s = (z * z + y * y) + x * x;
    // Rounding can push the sum slightly above 1, and Abs keeps the root real. For x = 0.6 and w =
    // -0.8, 1 - 0.36 gives 0.8 and the flag restores the minus.
    float w = Sqrt(Abs(1.0f - s));
    if (q.wNegative)
        w = -w;
    return Quaternion(x, y, z, w);
}

QuantizedVec3 BitStream::QuantizeVec3(const Vec3& v)
{
    const float m = Sqrt((v.x * v.x + v.y * v.y) + v.z * v.z);
    // L = ceil(m) as an integer; lengths that do not fit 32 bits give 0.
    const float ceilM = std::ceil(m);
    i64 length = 0;
    if (ceilM >= 0.0f && ceilM < 2147483648.0f)
        length = static_cast<i64>(ceilM);
    // Dividing by the rounded-up length keeps each component within [-1, 1]: (3, 0, 4) has length
    // 5 and encodes 0.6, 0 and 0.8. A zero vector gets scale 0, which avoids a division by zero.
    const float scale = length > 0 ? 1.0f / static_cast<float>(length) : 0.0f;
    QuantizedVec3 out;
    out.x = QuantizeComponent(v.x * scale);
    out.y = QuantizeComponent(v.y * scale);
    out.z = QuantizeComponent(v.z * scale);
    out.length = static_cast<i16>(static_cast<u16>(static_cast<u64>(length) & 0xFFFFu));
    return out;
}

Vec3 BitStream::DequantizeVec3(const QuantizedVec3& v)
{
    // Multiplying by the length also turns the small decoding error of zero components into an
    // exact 0 when the length is 0.
    const float length = static_cast<float>(v.length);
    return Vec3(DequantizeComponent(v.x) * length, DequantizeComponent(v.y) * length,
                DequantizeComponent(v.z) * length);
}

} // namespace zel
