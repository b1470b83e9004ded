// One shader stage's constant registers as a device keeps them: 256 float4, 16 int4 and
// 16 bool registers, and whether they changed since the device last uploaded them.
#pragma once

#include "platform/gfx/GfxTypes.h"

namespace zel::gfx {

struct ShaderRegisters {
    float floats[SHADER_FLOAT_REGISTERS * 4] = {};
    i32 ints[SHADER_INT_REGISTERS * 4] = {};
    i32 bools[SHADER_BOOL_REGISTERS] = {};
    bool dirty = true;

    // count registers from first; InvalidCall (nothing written) past the end or without data.
    Result SetFloats(u32 first, const float* data, u32 count);
    Result SetInts(u32 first, const i32* data, u32 count);
    Result SetBools(u32 first, const i32* data, u32 count);
};

} // namespace zel::gfx
