// The engine's own material patterns and shaders in data/: every technique of every
// shipped pattern compiles through the real compiler with its own shaders, binds every
// constant to a declaration, and links on the OpenGL backend when one is available.
#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include <epoxy/gl.h>

#include "../../code/src/platform/gfx/GlGfx.h"
#include "MaterialTestUtil.h"
#include "kernel/CVar.h"
#include "kernel/Lexan.h"
#include "platform/gfx/GfxDraw.h"
#include "rendersystem/DrawTestUtil.h"
#include "rendersystem/Material.h"
#include "rendersystem/MaterialInst.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MaterialParams.h"
#include "rendersystem/MaterialPattern.h"
#include "rendersystem/Pins.h"
#include "rendersystem/Technique.h"
#include "rendersystem/Texture.h"

namespace zel::test {

extern bool g_openGlStarted;

namespace {

using rend::MaterialManager;
using rend::MaterialPattern;

const char* const SHIPPED_PATTERNS[] = {"misc\\UI",      "misc\\console", "misc\\common3d",
                                        "misc\\common2d", "misc\\rect2d",  "models\\standard", "models\\shield",
                                        "particles\\Default", "particles\\additive", "particles\\trails",
                                        "particles\\models", "levels\\zone"};

// Joins the game's data folder and loads every shipped pattern.
void LoadShippedPatterns(const TempDir& dir, MaterialManager*& manager)
{
    WriteFile(dir.File("DataSources.txt"), ShippedDataSources());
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

    // The signs' lamps switch pin User0: a lit rigid model draws one technique more, in
    // the pass after the opaque world; an unlit or skinned one does not.
    MaterialPattern* standard = manager->FindPattern("models\\standard");
    const auto lampDraws = [standard](u32 pins) {
        int n = 0;
        for (u32 t = 0; t < standard->GetTechniqueCount(); ++t)
            n += standard->GetTechnique(t)->GetName() == "lamp" && standard->GetTechnique(t)->GetCondition().Matches(pins);
        return n;
    };
    u32 lit = 0;
    rend::Pins::Set(lit, rend::PIN_USER0, 1);
    u32 skinned = lit;
    rend::Pins::Set(skinned, rend::PIN_INFLUENCE_BONES, 1);
    EXPECT_EQ(lampDraws(lit), 1);
    EXPECT_EQ(lampDraws(0), 0);
    EXPECT_EQ(lampDraws(skinned), 0);
}

TEST_F(ShippedMaterialsTest, AFirstStartOnTheShippedDataCompilesNothingAndLogsNoError)
{
    // The game's data sources: the hand-written data, then what the build generates,
    // with the shader cache built from the same patterns.
    ASSERT_TRUE(StartNull());
    WriteFile(m_dir.File("DataSources.txt"), ShippedDataSources());
    ASSERT_TRUE(FileServer::Get()->Initialize(m_dir.File("DataSources.txt").c_str()));
    LogCapture log;
    MaterialManager* manager = MaterialManager::Create();
    ASSERT_GE(manager->LoadPatterns(), std::size(SHIPPED_PATTERNS));
    EXPECT_GT(manager->GetShaderCache().GetKeyCount(), 0u);
    std::vector<MaterialPattern*> patterns;
    CompileEverything(manager, patterns);
    EXPECT_GT(manager->CompileAllTechniques(), 0u);
    EXPECT_EQ(manager->GetShaderCache().GetCompileCount(), 0u);
    EXPECT_FALSE(manager->GetShaderCache().IsModified());
    for (const LogCapture::Line& line : log.Lines())
        EXPECT_LT(line.level, static_cast<u32>(LOG_WARNING)) << line.text;
}

// Particle sprites face the camera, so their textures are read without the anisotropy
// that r_forceAniso gives the world's surfaces: a material of a sprite pattern keeps that
// through its own sampler block, and a surface material still gets the override.
TEST_F(ShippedMaterialsTest, SpritesAreSampledWithoutTheForcedAnisotropyAndSurfacesWithIt)
{
    ASSERT_TRUE(StartNull());
    MaterialManager* manager = nullptr;
    ASSERT_NO_FATAL_FAILURE(LoadShippedPatterns(m_dir, manager));
    ASSERT_NE(CVar::Find("r_forceAniso"), nullptr);
    test::CVarOverride force("r_forceAniso", "1");
    struct Case {
        const char* pattern;
        bool anisotropic;
    };
    const Case cases[] = {
        {"particles\\Default", false}, {"particles\\additive", false}, {"particles\\heathaze", false},
        {"models\\standard", true},    {"levels\\zone", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        MaterialPattern* p = manager->FindPattern(c.pattern);
        ASSERT_NE(p, manager->GetDefaultPattern());
        rend::Material* m = p->CreateMaterial();
        m->AddRef();
        const char* defaults = "{ param DiffuseSampler { sampler { texture textures\\particles\\smoke } } }";
        Lexan lexer;
        ASSERT_TRUE(lexer.OpenBuffer(defaults, static_cast<u32>(std::strlen(defaults)), "fx", 0));
        EXPECT_TRUE(rend::Material::LoadDefaults(lexer, m));
        rend::MaterialParam* sampler = m->FindCommonParam(rend::COMMON_DIFFUSE_SAMPLER);
        ASSERT_NE(sampler, nullptr);
        rend::Texture* t = sampler->GetTexture();
        ASSERT_NE(t, nullptr);
        t->LoadTexMap();
        ASSERT_TRUE(t->Apply(0));
        EXPECT_EQ(Device()->samplerStates[0][gfx::SAMP_MINFILTER] == u32(gfx::TEXF_ANISOTROPIC), c.anisotropic);
        m->Release();
    }
}

class ShippedMaterialsGlTest : public GlRenderTest {
protected:
    void SetUp() override
    {
        RenderTestBase::SetUp();
        StartGl(32, 32);
        if (IsSkipped() || HasFatalFailure())
            return;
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
    LogCapture log(LOG_MASK_PROBLEMS);
    for (MaterialPattern* p : patterns) {
        for (u32 t = 0; t < p->GetTechniqueCount(); ++t) {
            p->GetTechnique(t)->SetShaders();
            EXPECT_TRUE(dev->ApplyShaderState()) << p->GetName() << " " << p->GetTechnique(t)->GetName();
        }
    }
    for (const LogCapture::Line& line : log.Lines())
        ADD_FAILURE() << line.text;
    dev->SetVertexShader(nullptr);
    dev->SetPixelShader(nullptr);
}

TEST_F(ShippedMaterialsGlTest, ATexturedQuadDrawnThroughTheRectangleMaterialShowsTheTexture)
{
    MaterialManager* manager = nullptr;
    ASSERT_NO_FATAL_FAILURE(LoadShippedPatterns(m_dir, manager));
    gfx::IGfxDevice* dev = rend::GetGfxDevice();

    // A 2 x 2 texture of one colour.
    gfx::ITexture* texture = nullptr;
    ASSERT_EQ(dev->CreateTexture(2, 2, 1, gfx::Usage::None, gfx::Format::A8R8G8B8, false, &texture), gfx::Result::Ok);
    gfx::LockedRect locked;
    ASSERT_EQ(texture->LockRect(0, locked, nullptr, 0), gfx::Result::Ok);
    for (int y = 0; y < 2; ++y)
        for (u32 x = 0; x < 2; ++x)
            static_cast<u32*>(static_cast<void*>(static_cast<u8*>(locked.bits) + y * locked.pitch))[x] = 0xFF20C040u;
    texture->UnlockRect(0);

    // The rectangle instance over the whole screen in normalised coordinates, white, textured.
    MaterialPattern* pattern = manager->FindPattern("misc\\rect2d");
    rend::Material* material = pattern->CreateMaterial();
    rend::MaterialInst* inst = rend::MaterialInst::Create(material);
    inst->AddRef();
    inst->SetPin(rend::PIN_TEXTURED, 1);
    inst->SetPin(rend::PIN_TYPE, 0);
    const float white[4] = {1, 1, 1, 1};
    const float screen[4] = {-1, -1, 2, 2};
    inst->SetFloat4(rend::COMMON_USER_PARAM0_FLOAT4, white);
    inst->SetFloat4(rend::COMMON_USER_PARAM0_FLOAT4 + 1, screen); // UserParam1_Float4: the rectangle
    inst->SelectTechniques();
    ASSERT_EQ(inst->GetSelectedCount(), 1u);
    const rend::Technique* technique = pattern->GetTechnique(inst->GetSelected(0));
    EXPECT_EQ(technique->GetName(), "textured_screen");

    // What the mesh renderer does for a draw: shaders, every declaration's record, the
    // texture on the sampler's stage.
    technique->SetShaders();
    for (u32 d = 0; d < pattern->GetParamCount(); ++d) {
        const rend::MaterialParam* decl = pattern->GetParam(d);
        const rend::MaterialParam* record = decl;
        if (decl->storage == rend::STORAGE_PER_INSTANCE)
            record = inst->GetCommonParam(static_cast<u32>(decl->commonIndex));
        record->Apply(technique->GetRegisters(d));
    }
    const int diffuse = pattern->FindParamIndex("DiffuseSampler");
    const u32 stage = technique->GetRegisters(static_cast<u32>(diffuse)).psRegister;
    ASSERT_LT(stage, 16u);
    ASSERT_EQ(dev->SetTexture(stage, texture), gfx::Result::Ok);
    dev->SetRenderState(gfx::RS_CULLMODE, gfx::CULL_NONE); // the technique's state

    const ColorVertex quad[4] = {{0, 0, 0.5f, 0}, {1, 0, 0.5f, 0}, {0, 1, 0.5f, 0}, {1, 1, 0.5f, 0}};
    const u16 indices[6] = {0, 1, 2, 2, 1, 3};
    gfx::IGfxBuffer* vb = MakeBuffer(dev, gfx::BufferKind::Vertex, quad, sizeof(quad));
    gfx::IGfxBuffer* ib = MakeBuffer(dev, gfx::BufferKind::Index16, indices, sizeof(indices));
    gfx::IVertexDeclaration* decl = nullptr;
    ASSERT_EQ(dev->CreateVertexDeclaration(COLOR_VERTEX_ELEMENTS, 2, &decl), gfx::Result::Ok);
    dev->SetVertexDeclaration(decl);
    dev->SetStreamSource(0, vb, 0, sizeof(ColorVertex));
    dev->SetIndices(ib);
    rend::Clear(gfx::CLEAR_TARGET | gfx::CLEAR_ZBUFFER, 0xFF000080u);
    ASSERT_EQ(dev->DrawIndexedPrimitive(gfx::PrimitiveType::TriangleList, 0, 0, 4, 0, 2), gfx::Result::Ok);

    dev->HoldContext();
    u32 pixels[3] = {};
    glReadPixels(1, 1, 1, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, &pixels[0]);
    glReadPixels(16, 16, 1, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, &pixels[1]);
    glReadPixels(30, 30, 1, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, &pixels[2]);
    dev->ReleaseContext();
    for (u32 p : pixels)
        EXPECT_EQ(p, 0xFF20C040u);

    dev->SetTexture(stage, nullptr);
    dev->SetVertexDeclaration(nullptr);
    dev->SetStreamSource(0, nullptr, 0, 0);
    dev->SetIndices(nullptr);
    dev->SetVertexShader(nullptr);
    dev->SetPixelShader(nullptr);
    decl->Release();
    vb->Release();
    ib->Release();
    texture->Release();
    inst->Release();
}

} // namespace

} // namespace zel::test
