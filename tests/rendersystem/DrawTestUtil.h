// Helpers of the drawing tests: a shader pair that draws vertex colours, a vertex of
// position and packed colour, and pixel read-back from the OpenGL back buffer.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <cstring>

#include "platform/gfx/GfxBuffers.h"
#include "platform/gfx/GfxDevice.h"
#include "platform/gfx/GfxVertexDecl.h"

namespace zel::test {

// Position (FLOAT3) and colour (D3DCOLOR), as the layout "XC".
struct ColorVertex {
    float x, y, z;
    u32 color;
};

inline const gfx::VertexElement COLOR_VERTEX_ELEMENTS[2] = {
    {0, 0, gfx::DECLTYPE_FLOAT3, 0, gfx::DECLUSAGE_POSITION, 0},
    {0, 12, gfx::DECLTYPE_D3DCOLOR, 0, gfx::DECLUSAGE_COLOR, 0},
};

// Passes clip-space positions and colours through.
inline const char* const COLOR_SHADERS = R"(
struct VO { float4 pos : POSITION; float4 col : COLOR0; };
VO vs_main(float3 p : POSITION, float4 c : COLOR0)
{
    VO o;
    o.pos = float4(p, 1);
    o.col = c;
    return o;
}
float4 ps_main(float4 c : COLOR0) : COLOR
{
    return c;
}
)";

inline void CreateColorShaders(gfx::IGfxDevice* dev, gfx::IShader*& vs, gfx::IShader*& ps)
{
    std::vector<u32> vsWords;
    std::vector<u32> psWords;
    std::string errors;
    const std::string source = COLOR_SHADERS;
    ASSERT_EQ(gfx::ShaderCompiler::CompileHlsl(source.c_str(), source.size(), "color", "vs_main", "vs_3_0", nullptr,
                                               0, nullptr, false, vsWords, errors),
              gfx::Result::Ok)
        << errors;
    ASSERT_EQ(gfx::ShaderCompiler::CompileHlsl(source.c_str(), source.size(), "color", "ps_main", "ps_3_0", nullptr,
                                               0, nullptr, false, psWords, errors),
              gfx::Result::Ok)
        << errors;
    ASSERT_EQ(dev->CreateVertexShader(vsWords.data(), static_cast<u32>(vsWords.size()), &vs), gfx::Result::Ok);
    ASSERT_EQ(dev->CreatePixelShader(psWords.data(), static_cast<u32>(psWords.size()), &ps), gfx::Result::Ok);
}

// A buffer of the kind holding the bytes.
inline gfx::IGfxBuffer* MakeBuffer(gfx::IGfxDevice* dev, gfx::BufferKind kind, const void* data, u32 bytes)
{
    gfx::IGfxBuffer* buffer = nullptr;
    if (!gfx::Succeeded(dev->CreateBuffer(kind, bytes, false, false, &buffer)))
        return nullptr;
    void* at = nullptr;
    if (gfx::Succeeded(buffer->Lock(0, bytes, 0, &at))) {
        std::memcpy(at, data, bytes);
        buffer->Unlock();
    }
    return buffer;
}

} // namespace zel::test
