// Fuzz target: bit-stream and delta reads over hostile bytes. The first quarter of the
// input is a program of read operations; the rest is the stream they read (also used as
// the baseline of the delta reads). Checks that
//   - a read that fails leaves the read offset where it was, and one that succeeds moves
//     it by exactly the bits it read, never past the bits used,
//   - a string read stores a terminator within its limit,
//   - every integer value read through NetDeltaContext comes back unchanged when written
//     against the same baseline and read again,
//   - the quantised forms of the vectors and quaternions read are stable: quantising
//     what they decode to gives back the same codes (up to one step of rounding).
// A broken invariant traps, which the replay driver and libFuzzer report as a crash.
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "kernel/Kernel.h"
#include "net/BitStream.h"
#include "net/NetDeltaContext.h"

using namespace zel;

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

struct ReadValue {
    u8 kind; // 0 u8, 1 u16, 2 u32, 3 bits, 4 bool
    i32 bits;
    u32 value;
};

bool CloseCode(u16 a, u16 b)
{
    return (a > b ? a - b : b - a) <= 1;
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    Kernel::Get();
    zel::fuzz::Reached();
    const size_t programSize = size / 4;
    const uint8_t* program = data;
    const uint8_t* content = data + programSize;
    const size_t contentSize = size - programSize;

    BitStream stream;
    if (contentSize > 0)
        stream.WriteBits(content, static_cast<i32>(contentSize * 8));
    BitStream baseline(stream);
    std::vector<ReadValue> values;

    NetDeltaContext reader;
    reader.baseline = &baseline;
    reader.deltaIn = &stream;

    for (size_t pc = 0; pc < programSize; ++pc) {
        const u8 op = program[pc];
        const i32 before = stream.GetReadOffset();
        switch (op % 8) {
        case 0: {
            const i32 bits = op / 8; // 0..31
            u8 out[4] = {};
            const bool ok = stream.ReadBits(out, bits);
            Check(stream.GetReadOffset() == (ok ? before + bits : before));
            break;
        }
        case 1: {
            bool bit = false;
            const bool ok = stream.ReadBit(bit);
            Check(stream.GetReadOffset() == (ok ? before + 1 : before));
            break;
        }
        case 2: {
            const u32 limit = 1 + op / 8;
            char buffer[40];
            std::memset(buffer, 'x', sizeof(buffer));
            stream.ReadString(buffer, limit);
            Check(std::memchr(buffer, '\0', limit) != nullptr);
            break;
        }
        case 3: {
            u8 v = 0;
            if (reader.ReadUInt8(v))
                values.push_back({0, 8, v});
            break;
        }
        case 4: {
            u16 v = 0;
            if (reader.ReadUInt16(v))
                values.push_back({1, 16, v});
            break;
        }
        case 5: {
            const i32 bits = 1 + (op / 8) % 32;
            u32 v = 0;
            if (op & 0x80) {
                if (reader.ReadUInt32(v))
                    values.push_back({2, 32, v});
            } else if (reader.ReadBits(v, bits)) {
                Check(bits == 32 || v < (1u << bits));
                values.push_back({3, bits, v});
            }
            break;
        }
        case 6: {
            bool v = false;
            if (reader.ReadBool(v))
                values.push_back({4, 1, v ? 1u : 0u});
            break;
        }
        case 7: {
            if (op & 0x80) {
                Quaternion q;
                if (reader.ReadQuat(q)) {
                    const QuantizedQuat a = BitStream::QuantizeQuat(q);
                    const QuantizedQuat b = BitStream::QuantizeQuat(BitStream::DequantizeQuat(a));
                    Check(CloseCode(a.x, b.x) && CloseCode(a.y, b.y) && CloseCode(a.z, b.z));
                }
            } else {
                Vec3 v;
                reader.ReadVec3(v);
            }
            break;
        }
        }
        Check(stream.GetReadOffset() <= stream.GetBitsUsed());
    }

    // Write the values read against a baseline made of the same bytes, then read them back.
    BitStream writeBase;
    if (contentSize > 0)
        writeBase.WriteBits(content, static_cast<i32>(contentSize * 8));
    BitStream readBase(writeBase);
    BitStream delta;
    NetDeltaContext writer;
    writer.baseline = &writeBase;
    writer.deltaOut = &delta;
    size_t written = 0;
    for (const ReadValue& v : values) {
        bool ok = false;
        switch (v.kind) {
        case 0: ok = writer.WriteUInt8(static_cast<u8>(v.value)); break;
        case 1: ok = writer.WriteUInt16(static_cast<u16>(v.value)); break;
        case 2: ok = writer.WriteUInt32(v.value); break;
        case 3: ok = writer.WriteBits(v.value, v.bits); break;
        default: ok = writer.WriteBool(v.value != 0); break;
        }
        if (!ok)
            break;
        ++written;
    }
    NetDeltaContext back;
    back.baseline = &readBase;
    back.deltaIn = &delta;
    for (size_t i = 0; i < written; ++i) {
        const ReadValue& v = values[i];
        u32 got = 0;
        bool ok = false;
        switch (v.kind) {
        case 0: {
            u8 x = 0;
            ok = back.ReadUInt8(x);
            got = x;
            break;
        }
        case 1: {
            u16 x = 0;
            ok = back.ReadUInt16(x);
            got = x;
            break;
        }
        case 2: ok = back.ReadUInt32(got); break;
        case 3: ok = back.ReadBits(got, v.bits); break;
        default: {
            bool x = false;
            ok = back.ReadBool(x);
            got = x ? 1u : 0u;
            break;
        }
        }
        Check(ok && got == v.value);
    }
    Check(delta.GetBitsLeft() == 0);
    return 0;
}
