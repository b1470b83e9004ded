// NetDeltaContext: what an entity's network write and read operations receive. A
// snapshot sends each entity's state as a delta against the state the receiver is known
// to hold (the baseline). The same typed calls serve the server's write and the client's
// read, so an entity lists the same values in the same order in both:
//
//     NetDeltaContext ctx;
//     ctx.baseline = &lastAcked;      // may be null: values go out whole
//     ctx.newBaseline = &next;        // the full state being built
//     ctx.deltaOut = &message;        // writing   (or ctx.deltaIn = &message: reading)
//     ok = ctx.WriteUInt16(health) && ctx.WriteVec3(position);
//
// Against a baseline an integer costs one 0 bit when unchanged, else a 1 bit and its
// difference; without one it is sent bare. A bool is always one plain bit. The baseline
// streams hold the plain values without change bits. Every operation returns false when
// the baseline or the delta-in stream ends, and stops at once. The context owns none of
// the streams.
#pragma once

#include "kernel/Math.h"
#include "kernel/Types.h"

namespace zel {

class BitStream;

class NetDeltaContext {
public:
    BitStream* baseline = nullptr;    // previous full state, read from
    BitStream* newBaseline = nullptr; // full state being built, written to
    BitStream* deltaOut = nullptr;    // message being written
    BitStream* deltaIn = nullptr;     // message being read
    bool changed = false;             // a value differs from the baseline or went without one
    // Set by a write that found the baseline at its end: the record grew past the state
    // the receiver holds (equipment was added), so it must go out whole.
    bool baselineEnded = false;
    // Set by a reader that found a value it must not use (an index out of range); the
    // rest of the packet is not to be read.
    bool rejected = false;
    // Set while a kept state is applied again (interpolation) rather than read from the
    // network: readers only match what exists and make or remove nothing.
    bool replay = false;

    bool WriteUInt8(u8 value);
    bool WriteUInt16(u16 value);
    bool WriteUInt32(u32 value);
    // An integer of bitCount bits (1 to 32) whose higher bits are zero; a change sends the
    // value itself, not a difference.
    bool WriteBits(u32 value, i32 bitCount);
    bool WriteBool(bool value);
    bool WriteVec3(const Vec3& value);
    bool WriteQuat(const Quaternion& value);
    // A float against a baseline: one 0 bit when equal, else a 1 bit and the 32 bits of
    // the difference; without a baseline the 32 bits of the value. The new baseline holds
    // old + difference, the value the reader computes, so both sides keep the same bits.
    bool WriteFloat(float value);

    bool ReadUInt8(u8& value);
    bool ReadUInt16(u16& value);
    bool ReadUInt32(u32& value);
    bool ReadBits(u32& value, i32 bitCount);
    bool ReadBool(bool& value);
    bool ReadVec3(Vec3& value);
    bool ReadQuat(Quaternion& value);
    bool ReadFloat(float& value);

private:
    bool WriteValue(u32 value, i32 bitCount, bool sendDifference);
    bool ReadValue(u32& value, i32 bitCount, bool sendDifference);
};

} // namespace zel
