/*
 * Codes values against a baseline stream, so that an unchanged value wider than one bit costs a
 * single bit. Each write takes the old value from baseline, puts the current one into newBaseline
 * and sends a change bit, plus new data if needed, to deltaOut; the reads mirror this from
 * deltaIn. Without a baseline the full value is sent with no change bit. Nothing in the streams
 * marks types or widths, so reads must follow the writes in the same order and with the same bit
 * counts.
 */
#include "net/NetDeltaContext.h"

#include "net/BitStream.h"

#include <cstring>

namespace zel {

namespace {

u32 MaskOf(i32 bitCount)
{
    // Shifting a 32-bit value by 32 is undefined, so the full width is its own case; 8 bits give
    // 0xFF.
    return bitCount >= 32 ? 0xFFFFFFFFu : ((1u << bitCount) - 1u);
}

void PutValue(BitStream* stream, u32 value, i32 bitCount)
{
    if (stream == nullptr)
        return;
    // Least significant byte first whatever the machine's byte order; GetValue reassembles it the
    // same way.
    const u8 bytes[4] = {static_cast<u8>(value), static_cast<u8>(value >> 8), static_cast<u8>(value >> 16),
                         static_cast<u8>(value >> 24)};
    stream->WriteBits(bytes, bitCount);
}

bool GetValue(BitStream* stream, u32& value, i32 bitCount)
{
    if (stream == nullptr)
        return false;
    // Zeroed because a read of 8 bits, for example, fills only the first byte and all four are
    // combined below.
    u8 bytes[4] = {0, 0, 0, 0};
    if (!stream->ReadBits(bytes, bitCount))
        return false;
    value = static_cast<u32>(bytes[0]) | (static_cast<u32>(bytes[1]) << 8) | (static_cast<u32>(bytes[2]) << 16) |
            (static_cast<u32>(bytes[3]) << 24);
    return true;
}

void PutBit(BitStream* stream, bool bit)
{
    if (stream != nullptr)
        stream->WriteBit(bit);
}

bool GetBit(BitStream* stream, bool& bit)
{
    return stream != nullptr && stream->ReadBit(bit);
}

u32 FloatBits(float value)
{
    u32 bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

float BitsFloat(u32 bits)
{
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

} // namespace

bool NetDeltaContext::WriteFloat(float value)
{
    if (baseline != nullptr) {
        u32 oldBits = 0;
        if (!GetValue(baseline, oldBits, 32)) {
            baselineEnded = true;
            return false;
        }
        const float old = BitsFloat(oldBits);
        // A float comparison, not one of bits: -0.0 equals 0.0 and keeps the baseline's bits,
        // while a NaN never compares equal and is always sent as a change.
        if (value == old) {
            PutValue(newBaseline, oldBits, 32);
            PutBit(deltaOut, false);
            return true;
        }
        const float difference = value - old;
        // The new baseline takes what the reader will compute, not the exact value, or rounding
        // would let the two ends drift apart. With old 1e8 and value 0.1 the difference rounds to
        // -1e8, so both ends store 0.
        PutValue(newBaseline, FloatBits(old + difference), 32);
        PutBit(deltaOut, true);
        PutValue(deltaOut, FloatBits(difference), 32);
        changed = true;
        return true;
    }
    PutValue(newBaseline, FloatBits(value), 32);
    PutValue(deltaOut, FloatBits(value), 32);
    changed = true;
    return true;
}

bool NetDeltaContext::ReadFloat(float& value)
{
    u32 bits = 0;
    if (baseline != nullptr) {
        if (!GetValue(baseline, bits, 32))
            return false;
        bool changeBit = false;
        // With a baseline but no delta stream the change bit stays false, and the old value is
        // returned and copied to newBaseline.
        if (deltaIn != nullptr) {
            if (!deltaIn->ReadBit(changeBit))
                return false;
        }
        if (changeBit) {
            u32 difference = 0;
            if (!GetValue(deltaIn, difference, 32))
                return false;
            bits = FloatBits(BitsFloat(bits) + BitsFloat(difference));
            changed = true;
        }
    } else {
        if (!GetValue(deltaIn, bits, 32))
            return false;
        changed = true;
    }
    PutValue(newBaseline, bits, 32);
    value = BitsFloat(bits);
    return true;
}

bool NetDeltaContext::WriteValue(u32 value, i32 bitCount, bool sendDifference)
{
    PutValue(newBaseline, value, bitCount);
    if (baseline != nullptr) {
        u32 old = 0;
        if (!GetValue(baseline, old, bitCount)) {
            // Tells a baseline that ran out from other failures; nothing has gone to deltaOut for
            // this value.
            baselineEnded = true;
            return false;
        }
        if (value == old) {
            PutBit(deltaOut, false);
            return true;
        }
        PutBit(deltaOut, true);
        // The difference wraps within bitCount. For 8 bits, old 250 and value 4 send 10, and the
        // reader gets (250 + 10) & 0xFF = 4.
        PutValue(deltaOut, sendDifference ? ((value - old) & MaskOf(bitCount)) : value, bitCount);
        changed = true;
        return true;
    }
    PutValue(deltaOut, value, bitCount);
    changed = true;
    return true;
}

bool NetDeltaContext::ReadValue(u32& value, i32 bitCount, bool sendDifference)
{
    u32 result = 0;
    if (baseline != nullptr) {
        u32 old = 0;
        if (!GetValue(baseline, old, bitCount))
            return false;
        result = old;
        if (deltaIn != nullptr) {
            bool changeBit = false;
            if (!deltaIn->ReadBit(changeBit))
                return false;
            if (changeBit) {
                u32 d = 0;
                if (!GetValue(deltaIn, d, bitCount))
                    return false;
                result = sendDifference ? ((old + d) & MaskOf(bitCount)) : d;
                changed = true;
            }
        }
    } else {
        if (!GetValue(deltaIn, result, bitCount))
            return false;
        changed = true;
    }
    PutValue(newBaseline, result, bitCount);
    value = result;
    return true;
}

bool NetDeltaContext::WriteUInt8(u8 value)
{
    return WriteValue(value, 8, true);
}

bool NetDeltaContext::WriteUInt16(u16 value)
{
    return WriteValue(value, 16, true);
}

bool NetDeltaContext::WriteUInt32(u32 value)
{
    return WriteValue(value, 32, true);
}

bool NetDeltaContext::WriteBits(u32 value, i32 bitCount)
{
    // The value travels through a four-byte buffer and MaskOf shifts by the count, so other widths
    // are refused before any stream is touched.
    if (bitCount < 1 || bitCount > 32)
        return false;
    return WriteValue(value, bitCount, false);
}

bool NetDeltaContext::ReadUInt8(u8& value)
{
    u32 v = 0;
    // Read into a local first, so the caller's value stays as it was when a stream ends early.
    if (!ReadValue(v, 8, true))
        return false;
    value = static_cast<u8>(v);
    return true;
}

bool NetDeltaContext::ReadUInt16(u16& value)
{
    u32 v = 0;
    if (!ReadValue(v, 16, true))
        return false;
    value = static_cast<u16>(v);
    return true;
}

bool NetDeltaContext::ReadUInt32(u32& value)
{
    return ReadValue(value, 32, true);
}

bool NetDeltaContext::ReadBits(u32& value, i32 bitCount)
{
    if (bitCount < 1 || bitCount > 32)
        return false;
    return ReadValue(value, bitCount, false);
}

bool NetDeltaContext::WriteBool(bool value)
{
    PutBit(newBaseline, value);
    if (baseline != nullptr) {
        bool old = false;
        if (!GetBit(baseline, old)) {
            baselineEnded = true;
            return false;
        }
        // The bit itself is sent, since a change bit would cost as much as the value; the baseline
        // only decides whether changed is set.
        PutBit(deltaOut, value);
        if (value != old)
            changed = true;
        return true;
    }
    PutBit(deltaOut, value);
    changed = true;
    return true;
}

bool NetDeltaContext::ReadBool(bool& value)
{
    bool result = false;
    if (baseline != nullptr) {
        bool old = false;
        if (!GetBit(baseline, old))
            return false;
        result = old;
        if (deltaIn != nullptr) {
            // The delta bit replaces the old value outright; it is no change flag.
            if (!deltaIn->ReadBit(result))
                return false;
            if (result != old)
                changed = true;
        }
    } else {
        if (!GetBit(deltaIn, result))
            return false;
        changed = true;
    }
    PutBit(newBaseline, result);
    value = result;
    return true;
}

bool NetDeltaContext::WriteVec3(const Vec3& value)
{
    const QuantizedVec3 q = BitStream::QuantizeVec3(value);
    // Each component is coded on its own, so one that stays equal after quantizing costs one bit.
    // The first failure stops the rest, leaving the earlier components already written.
    return WriteUInt16(q.x) && WriteUInt16(q.y) && WriteUInt16(q.z) && WriteUInt16(static_cast<u16>(q.length));
}

bool NetDeltaContext::ReadVec3(Vec3& value)
{
    QuantizedVec3 q;
    u16 length = 0;
    if (!ReadUInt16(q.x) || !ReadUInt16(q.y) || !ReadUInt16(q.z) || !ReadUInt16(length))
        return false;
    // The signed length travelled as its 16-bit pattern: -1 was sent as 65535 and turns back into
    // -1 here.
    q.length = static_cast<i16>(length);
    value = BitStream::DequantizeVec3(q);
    return true;
}

bool NetDeltaContext::WriteQuat(const Quaternion& value)
{
    const QuantizedQuat q = BitStream::QuantizeQuat(value);
    // Three 16-bit components and one flag bit, in the order ReadQuat takes them; with a baseline
    // an unchanged rotation costs four bits.
    return WriteUInt16(q.x) && WriteUInt16(q.y) && WriteUInt16(q.z) && WriteBool(q.wNegative);
}

bool NetDeltaContext::ReadQuat(Quaternion& value)
{
    QuantizedQuat q;
    if (!ReadUInt16(q.x) || !ReadUInt16(q.y) || !ReadUInt16(q.z) || !ReadBool(q.wNegative))
        return false;
    value = BitStream::DequantizeQuat(q);
    return true;
}

} // namespace zel
