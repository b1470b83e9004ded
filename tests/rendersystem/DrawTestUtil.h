// Helpers of the drawing tests: a device on the OpenGL backend with pixel read-back from
// its back buffer, a shader pair that draws vertex colours and a vertex of position and
// packed colour.
#pragma once

#include <SDL.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/GfxBuffers.h"
#include "platform/gfx/GfxDevice.h"
#include "platform/gfx/GfxVertexDecl.h"
#include "rendersystem/RenderTestUtil.h"
#include "support/TestUtil.h"

namespace zel::test {

extern bool g_openGlStarted; // GlDeviceTest.cpp: the driver's own blocks skip the leak check

// The renderer's device on the OpenGL backend under the offscreen driver, of the size
// the fixture asks for; skipped when no OpenGL 4.5 core context can be made.
class GlRenderTest : public RenderTestBase {
protected:
    void StartGl(int width, int height)
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        g_openGlStarted = true;
        SetVar("r_msaa", "0"); // pixels are read straight from the back buffer
        std::unique_ptr<gfx::IGfxSystem> system = gfx::CreateSystem(gfx::Backend::OpenGL);
        if (!system)
            ZEL_SKIP_UNAVAILABLE() << "no OpenGL 4.5 core context with the offscreen video driver: " << SDL_GetError();
        ASSERT_TRUE(rend::InitWith(std::move(system)));
        ASSERT_TRUE(rend::CreateDevice(gfx::WindowHandle{}, width, height, false));
        dev = rend::GetGfxDevice();
    }
    // The back buffer's pixel (x, y), top row 0, as A8R8G8B8.
    u32 Pixel(int x, int y)
    {
        dev->HoldContext();
        u32 pixel = 0;
        glReadPixels(x, y, 1, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, &pixel);
        dev->ReleaseContext();
        return pixel;
    }

    gfx::IGfxDevice* dev = nullptr;
};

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
