// The engine's own material patterns and shaders in data/: every technique of every
// shipped pattern compiles through the real compiler with its own shaders, binds every
// constant to a declaration, and links on the OpenGL backend when one is available.
#include <SDL.h>

#include <cstdlib>

#include "../../code/src/platform/gfx/GlGfx.h"
#include "MaterialTestUtil.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MaterialPattern.h"
#include "rendersystem/Technique.h"

namespace zel::test {

extern bool g_openGlStarted;

namespace {

using rend::MaterialManager;
using rend::MaterialPattern;

const char* const SHIPPED_PATTERNS[] = {"misc\\UI", "misc\\console", "misc\\common3d", "misc\\common2d",
                                        "misc\\rect2d"};

std::string GameDataFolder()
{
    const char* tests = std::getenv("ZEL_TEST_DATA");
    return std::string(tests ? tests : "tests/data") + "/../../data/gamedata";
}

// Joins the game's data folder and loads every shipped pattern.
void LoadShippedPatterns(const TempDir& dir, MaterialManager*& manager)
{
    WriteFile(dir.File("DataSources.txt"), GameDataFolder() + "\n");
    ASSERT_TRUE(FileServer::Get()->Initialize(dir.File("DataSources.txt").c_str()));
    manager = MaterialManager::Create();
    ASSERT_GE(manager->LoadPatterns(), std::size(SHIPPED_PATTERNS));
}

// Compiles every technique of the shipped patterns and the default pattern; no line
// above INFO may be logged and no technique may fall back to a default shader.
void CompileEverything(MaterialManager* manager, std::vector<MaterialPattern*>& patterns)
{
    LogCapture log(LOG_MASK_ALL);
    for (const char* name : SHIPPED_PATTERNS) {
        MaterialPattern* p = manager->FindPattern(name);
        ASSERT_NE(p, manager->GetDefaultPattern()) << name;
        patterns.push_back(p);
    }
    patterns.push_back(manager->GetDefaultPattern());
    for (MaterialPattern* p : patterns) {
        SCOPED_TRACE(p->GetName());
        EXPECT_GT(p->GetTechniqueCount(), 0u);
        EXPECT_TRUE(p->ValidateTechniques());
        for (u32 t = 0; t < p->GetTechniqueCount(); ++t) {
            const rend::Technique* technique = p->GetTechnique(t);
            EXPECT_TRUE(technique->IsCompiled()) << technique->GetName();
            EXPECT_FALSE(technique->UsesDefaultShader()) << technique->GetName();
            ASSERT_NE(technique->GetVertexShader(), nullptr);
            EXPECT_TRUE(technique->GetVertexShader()->IsValid()) << technique->GetName();
            EXPECT_TRUE(technique->GetPixelShader()->IsValid()) << technique->GetName();
        }
    }
    for (const LogCapture::Line& line : log.Lines())
        EXPECT_LE(line.level, static_cast<u32>(LOG_INFO)) << line.text;
}

class ShippedMaterialsTest : public NullDeviceTest {
protected:
    void TearDown() override
    {
        MaterialManager::Destroy();
        FileServer::Get()->Shutdown();
        NullDeviceTest::TearDown();
    }
    TempDir m_dir;
};

TEST_F(ShippedMaterialsTest, EveryShippedTechniqueCompilesWithItsOwnShaders)
{
    ASSERT_TRUE(StartNull());
    MaterialManager* manager = nullptr;
    ASSERT_NO_FATAL_FAILURE(LoadShippedPatterns(m_dir, manager));
    std::vector<MaterialPattern*> patterns;
    CompileEverything(manager, patterns);
    // Names keep their spelling in code; look-ups ignore case and separators.
    EXPECT_EQ(manager->FindPattern("MISC/ui"), manager->FindPattern("misc\\UI"));
}

class ShippedMaterialsGlTest : public RenderTestBase {
protected:
    void SetUp() override
    {
        RenderTestBase::SetUp();
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        g_openGlStarted = true;
        SetVar("r_msaa", "0");
        std::unique_ptr<gfx::IGfxSystem> system = gfx::CreateSystem(gfx::Backend::OpenGL);
        if (!system)
            GTEST_SKIP() << "no OpenGL 4.5 core context with the offscreen video driver: " << SDL_GetError();
        ASSERT_TRUE(rend::InitWith(std::move(system)));
        ASSERT_TRUE(rend::CreateDevice(gfx::WindowHandle{}, 32, 32, false));
    }
    void TearDown() override
    {
        MaterialManager::Destroy();
        FileServer::Get()->Shutdown();
        RenderTestBase::TearDown();
    }
    TempDir m_dir;
};

TEST_F(ShippedMaterialsGlTest, EveryShippedTechniqueLinksOnOpenGl)
{
    MaterialManager* manager = nullptr;
    ASSERT_NO_FATAL_FAILURE(LoadShippedPatterns(m_dir, manager));
    std::vector<MaterialPattern*> patterns;
    CompileEverything(manager, patterns);
    auto* dev = static_cast<gfx::GlGfxDevice*>(rend::GetGfxDevice());
    for (MaterialPattern* p : patterns) {
        for (u32 t = 0; t < p->GetTechniqueCount(); ++t) {
            p->GetTechnique(t)->SetShaders();
            EXPECT_TRUE(dev->ApplyShaderState()) << p->GetName() << " " << p->GetTechnique(t)->GetName();
        }
    }
    dev->SetVertexShader(nullptr);
    dev->SetPixelShader(nullptr);
}

} // namespace

} // namespace zel::test
