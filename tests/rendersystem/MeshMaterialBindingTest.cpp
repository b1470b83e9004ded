// The mesh renderer drawing through the real material and texture systems on the null
// backend: a shipped pattern's technique sets its own shaders and constants, and the
// tables come and go with the systems that install them.
#include <cstdlib>
#include <cstring>

#include "MaterialTestUtil.h"
#include "rendersystem/Device.h"
#include "rendersystem/DrawTestUtil.h"
#include "rendersystem/Geometry.h"
#include "rendersystem/HlslShader.h"
#include "rendersystem/Material.h"
#include "rendersystem/MaterialInst.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MaterialPattern.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/MeshRendererOps.h"
#include "rendersystem/Technique.h"
#include "rendersystem/VertexFormat.h"
#include "rendersystem/VertexWriter.h"

namespace zel::test {

namespace {

using rend::MaterialManager;
using rend::MeshRenderer;

// Draws a triangle through a pattern from the game data and checks what reaches the null device.
// The fixture starts the device, then the file server, then the material manager, because patterns
// are read through the file server. Tests record commands, swap the command lists and execute
// them, then queue a mesh, draw the passes and compare the device's registers with the expected
// rows. One test only checks that commands leave a parameter's type alone, another that the
// operation tables empty when their systems go.
class MeshMaterialBindingTest : public NullDeviceTest {
protected:
    void SetUp() override
    {
        NullDeviceTest::SetUp();
        ASSERT_TRUE(StartNull());
        // Without the variable the path is relative, so the test then depends on the working
        // directory. The two steps up lead from "tests/data" to "data/gamedata" beside it.
        const char* tests = std::getenv("ZEL_TEST_DATA");
        WriteFile(m_dir.File("DataSources.txt"),
                  std::string(tests ? tests : "tests/data") + "/../../data/gamedata\n");
        ASSERT_TRUE(FileServer::Get()->Initialize(m_dir.File("DataSources.txt").c_str()));
        m_manager = MaterialManager::Create();
        // An empty load stops the test here instead of at a later pattern lookup.
        ASSERT_GT(m_manager->LoadPatterns(), 0u);
    }
    void TearDown() override
    {
        // The manager goes before the file server and the device it was started on. One test has
        // already destroyed it by the time this runs, so Destroy has to accept a second call.
        MaterialManager::Destroy();
        FileServer::Get()->Shutdown();
        NullDeviceTest::TearDown();
    }
    // One triangle of positions; the shaders under test take what they need of it.
    static rend::Geometry* Triangle()
    {
        // The caller gets the geometry with one reference taken and must release it.
        rend::Geometry* g = rend::Geometry::Create(3, 0, rend::PRIM_TRIANGLES, rend::VertexFormat::FromName("X"));
        g->AddRef();
        rend::VertexWriter* w = g->Lock(3, 0, 0, 0, 0);
        // The bits of i give the corners (0, 0), (1, 0) and (0, 1), all at depth 0.5.
        for (int i = 0; i < 3; ++i)
            w->WriteElement(rend::SLOT_POSITION, static_cast<float>(i & 1), static_cast<float>(i >> 1), 0.5f);
        g->Unlock();
        return g;
    }
    // Rows of a stage's float registers as the device holds them.
    const float* Floats(bool vertex, u8 reg) const
    {
        const gfx::ShaderRegisters& r = vertex ? Device()->vertexRegisters : Device()->pixelRegisters;
        // A register is four floats, so register 5 starts at float 20. The pointer leads into the
        // device's own array and shows whatever the latest draw left there.
        return &r.floats[static_cast<size_t>(reg) * 4];
    }
    // The constant of a declaration in whichever stage the technique binds it.
    void ExpectConstant(const rend::Technique* t, const char* name, const float* rows, u32 count) const
    {
        const int decl = m_manager->FindPattern("misc\\common3d")->FindParamIndex(name);
        // The index is negative for an undeclared name, and the cast below would turn that into a
        // huge unsigned index.
        ASSERT_GE(decl, 0) << name;
        const rend::ParamRegisters& regs = t->GetRegisters(static_cast<u32>(decl));
        // At least one stage must hold the constant, or both comparisons below would be skipped
        // and the check would pass without comparing anything.
        ASSERT_TRUE(regs.vsRegister != rend::REGISTER_NONE || regs.psRegister != rend::REGISTER_NONE) << name;
        // A row is 16 bytes, so four rows compare 64. The comparison is bitwise: the device must
        // hold exactly the floats that were given.
        if (regs.vsRegister != rend::REGISTER_NONE)
            EXPECT_EQ(std::memcmp(Floats(true, regs.vsRegister), rows, count * 16), 0) << name;
        if (regs.psRegister != rend::REGISTER_NONE)
            EXPECT_EQ(std::memcmp(Floats(false, regs.psRegister), rows, count * 16), 0) << name;
    }

    TempDir m_dir;
    MaterialManager* m_manager = nullptr;
};

TEST_F(MeshMaterialBindingTest, ShippedPatternDrawsWithItsOwnShadersAndConstants)
{
    rend::MaterialPattern* pattern = m_manager->FindPattern("misc\\common3d");
    // Falling back to the default pattern would make everything below check the wrong shaders.
    ASSERT_NE(pattern, m_manager->GetDefaultPattern());
    rend::Material* material = pattern->CreateMaterial();
    material->AddRef();
    material->Prepare();
    rend::MaterialInst* inst = rend::MaterialInst::Create(material);
    inst->AddRef();
    rend::Geometry* triangle = Triangle();

    Matrix4 view;
    view.m[12] = 0.5f;
    // The reset leaves the shift in x as the only view transform. SetupFrameConstants has to
    // follow, since it builds the frame's matrices from the stacks as they are then.
    rend::ResetMatrixStacks();
    rend::SetTopViewMatrix(view);
    MeshRenderer::SetupFrameConstants();
    // The colour reaches the instance through a recorded command, as game code sets it.
    const float color[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    MeshRenderer::AddSetFloat4Command(inst, rend::COMMON_USER_PARAM0_FLOAT4, color[0], color[1], color[2], color[3]);
    // Recording fills one list and the executor reads the other, so the colour reaches the
    // instance only after both the swap and the execution.
    MeshRenderer::SwapCommandLists();
    MeshRenderer::ExecuteCommands();

    // A user-interface object's mesh stays out of the world's passes.
    static i32 s_uiObject = 0;
    MeshRenderer::SetUiObjectQueue([](i32 ui, rend::MaterialInst*, rend::Geometry*, u16, u16, float) { s_uiObject = ui; });
    // While this is non-zero, QueueMesh passes the mesh to the callback, which stores 3, and the
    // queue stays at 0. Once it is back at 0, the same call queues one item.
    rend::g_currentUiObject = 3;
    MeshRenderer::QueueMesh(inst, triangle, 0, 0, 1.0f);
    rend::g_currentUiObject = 0;
    MeshRenderer::SetUiObjectQueue(nullptr);
    EXPECT_EQ(MeshRenderer::GetQueuedItemCount(), 0u);
    EXPECT_EQ(s_uiObject, 3);
    MeshRenderer::QueueMesh(inst, triangle, 0, 0, 1.0f);
    EXPECT_EQ(MeshRenderer::GetQueuedItemCount(), 1u);
    // Emptied so that a "Draw" call found below can only come from DrawPasses.
    null->calls.clear();
    MeshRenderer::DrawPasses();
    EXPECT_FALSE(null->CallsStartingWith("Draw").empty());

    ASSERT_GT(inst->GetSelectedCount(), 0u);
    // The instance selects techniques by their index in the pattern, so the technique has to be
    // fetched from the pattern.
    const rend::Technique* t = pattern->GetTechnique(inst->GetSelected(0));
    ASSERT_TRUE(t->IsCompiled());
    // The default shader would draw as well, so a recorded draw alone does not prove that the
    // pattern's own shaders were used.
    EXPECT_FALSE(t->UsesDefaultShader());
    EXPECT_EQ(Device()->vertexShader, t->GetVertexShader()->GetShader());
    EXPECT_EQ(Device()->pixelShader, t->GetPixelShader()->GetShader());

    ExpectConstant(t, "UserParam0_Float4", color, 1);
    u32 rows = 0;
    const float* viewProj = MeshRenderer::GetFrameConstant(rend::FC_VIEW_PROJ_MATRIX, rows);
    ASSERT_EQ(rows, 4u);
    EXPECT_NE(viewProj[12], 0.0f) << "the view's shift is in the frame's matrix";
    ExpectConstant(t, "ViewProjMatrix", viewProj, 4);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // No command set any bones, and the first four rows are then expected to form an identity
    // matrix.
    ExpectConstant(t, "BonesTransform", identity, 4);
    EXPECT_STREQ(rend::GetMeshMaterialOps().getPatternName(inst), pattern->GetName().c_str());

    // A device that keeps no shader constants (the game's headless one) gets the same
    // shaders and draws, and none of the parameters.
    null->keepShaderConstants = false;
    // Registers and shaders are cleared by hand, so the shaders found below were set by the second
    // draw and the zeros are registers it left alone.
    Device()->vertexRegisters = gfx::ShaderRegisters();
    Device()->pixelRegisters = gfx::ShaderRegisters();
    Device()->vertexShader = Device()->pixelShader = nullptr;
    const u32 drawsBefore = Device()->drawCount;
    MeshRenderer::QueueMesh(inst, triangle, 0, 0, 1.0f);
    MeshRenderer::DrawPasses();
    EXPECT_EQ(Device()->drawCount, drawsBefore + 1);
    EXPECT_EQ(Device()->vertexShader, t->GetVertexShader()->GetShader());
    EXPECT_EQ(Device()->pixelShader, t->GetPixelShader()->GetShader());
    const float zero[16] = {};
    ExpectConstant(t, "UserParam0_Float4", zero, 1);
    ExpectConstant(t, "ViewProjMatrix", zero, 4);
    // The fixture's system did keep constants until they were switched off above, so a newly
    // created system is asked. Its temporary owner lives until the end of the full expression,
    // which keeps the raw pointer valid for the read.
    EXPECT_FALSE(static_cast<gfx::NullGfxSystem*>(gfx::CreateSystem(gfx::Backend::Null).get())->keepShaderConstants)
        << "the game's null system keeps none";

    triangle->Release();
    inst->Release();
    material->Release();
}

// A recorded "set float4" command copies its four floats into the parameter's own value
// and leaves the declared type as it is.
TEST_F(MeshMaterialBindingTest, TheSetFloat4CommandKeepsTheParametersType)
{
    rend::Material* material = m_manager->FindPattern("misc\\common3d")->CreateMaterial();
    material->AddRef();
    rend::MaterialInst* inst = rend::MaterialInst::Create(material);
    inst->AddRef();
    // The array is the telling case: writing four floats into it must not turn it into a
    // PARAM_FLOAT4.
    struct Case {
        const char* name;
        u32 common;
        rend::ParamType type;
    } cases[] = {{"UserParam0_Float4", rend::COMMON_USER_PARAM0_FLOAT4, rend::PARAM_FLOAT4},
                 {"BonesTransform", rend::COMMON_BONES_TRANSFORM, rend::PARAM_FLOAT4_ARRAY}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rend::MaterialParam* param = inst->GetCommonParam(c.common);
        ASSERT_NE(param, nullptr);
        ASSERT_EQ(param->type, c.type);
        MeshRenderer::AddSetFloat4Command(inst, c.common, 1.0f, 2.0f, 3.0f, 4.0f);
        MeshRenderer::SwapCommandLists();
        MeshRenderer::ExecuteCommands();
        EXPECT_EQ(param->type, c.type);
        EXPECT_TRUE(param->HasOwnValue());
    }
    // GetFloat gives the first of the four components, the 1 of 1, 2, 3, 4.
    EXPECT_EQ(inst->GetCommonParam(rend::COMMON_USER_PARAM0_FLOAT4)->GetFloat(), 1.0f);
    inst->Release();
    material->Release();
}

// One entry stands for each table, and null means that no system is installed. The material entry
// is null once the manager is destroyed, the texture entry once the render system has shut down.
TEST_F(MeshMaterialBindingTest, TablesFollowTheSystemsThatInstallThem)
{
    EXPECT_NE(rend::GetMeshMaterialOps().selectTechniques, nullptr);
    EXPECT_NE(rend::GetMeshTextureOps().addRef, nullptr);
    MaterialManager::Destroy();
    EXPECT_EQ(rend::GetMeshMaterialOps().selectTechniques, nullptr) << "the stand-in draws again";
    rend::Shutdown();
    EXPECT_EQ(rend::GetMeshTextureOps().addRef, nullptr);
}

} // namespace
} // namespace zel::test
