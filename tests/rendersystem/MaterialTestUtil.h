// Fixture of the material system's tests: a null device and a data folder of the test's
// own (shaders, material patterns and tables) joined by the file server.
#pragma once

#include <map>
#include <string>

#include "kernel/FileServer.h"
#include "rendersystem/HlslShader.h"
#include "rendersystem/RenderTestUtil.h"

namespace zel::test {

// A pixel and vertex shader pair of the engine's style: float4 and float4x4 constants.
inline const char* const SIMPLE_SHADER = R"(
float4x4 ViewProjMatrix;
float4 UserParam0_Float4;
sampler2D DiffuseSampler : register(s0);
struct VO { float4 pos : POSITION; float2 uv : TEXCOORD0; };
VO vs_main(float4 p : POSITION, float2 uv : TEXCOORD0)
{
    VO o;
    o.pos = mul(p, ViewProjMatrix);
    o.uv = uv;
    return o;
}
float4 ps_main(float2 uv : TEXCOORD0) : COLOR
{
    return tex2D(DiffuseSampler, uv) * UserParam0_Float4;
}
)";

class MaterialDataTest : public NullDeviceTest {
protected:
    void TearDown() override
    {
        FileServer::Get()->Shutdown();
        NullDeviceTest::TearDown();
    }
    // A file of the data folder, written before StartData.
    void AddFile(const std::string& name, const std::string& text) { m_files[name] = text; }
    // Writes the files, joins the folder and starts the null device.
    void StartData()
    {
        for (const auto& [name, text] : m_files)
            WriteFile(m_data.File("data/" + name), text);
        WriteFile(m_data.File("data/readme.txt"), "material test data\n");
        WriteFile(m_data.File("DataSources.txt"), m_data.File("data") + "\n");
        ASSERT_TRUE(FileServer::Get()->Initialize(m_data.File("DataSources.txt").c_str()));
        ASSERT_TRUE(StartNull());
    }

    TempDir m_data;
    std::map<std::string, std::string> m_files;
};

} // namespace zel::test
