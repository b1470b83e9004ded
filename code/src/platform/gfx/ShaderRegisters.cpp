/*
 * Bounds-checked copies of caller data into the float, int and bool register arrays, all through
 * one template that raises the dirty flag after a copy.
 */
#include "platform/gfx/ShaderRegisters.h"

#include <cstring>

namespace zel::gfx {

namespace {
// Copies count registers of width values each into a file of registers registers.
template <typename T>
Result Store(T* file, u32 registers, u32 width, u32 first, const T* data, u32 count, bool& dirty)
{
    // Compared by subtraction because first + count could wrap: with 16 registers and first 14, a
    // count of 3 exceeds 2 and is refused.
    if (!data || first > registers || count > registers - first)
        return Result::InvalidCall;
    std::memcpy(file + first * width, data, count * width * sizeof(T));
    dirty = true;
    return Result::Ok;
}
} // namespace

Result ShaderRegisters::SetFloats(u32 first, const float* data, u32 count)
{
    return Store(floats, SHADER_FLOAT_REGISTERS, 4, first, data, count, dirty);
}

Result ShaderRegisters::SetInts(u32 first, const i32* data, u32 count)
{
    return Store(ints, SHADER_INT_REGISTERS, 4, first, data, count, dirty);
}

Result ShaderRegisters::SetBools(u32 first, const i32* data, u32 count)
{
    return Store(bools, SHADER_BOOL_REGISTERS, 1, first, data, count, dirty);
}

} // namespace zel::gfx
