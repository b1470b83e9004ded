// Physics materials from script tables: validation, defaults, the two special names and
// the release that moves shapes back to the default material.
#include <string>

#include <ostream>

#include "physics/PhysicsShared.h"
#include "physics/PhysicsTestUtil.h"
#include "script/ScriptServer.h"
#include "script/ScriptTable.h"
#include "support/TestUtil.h"

namespace zel::test {
namespace {

class PhysicsMaterials : public PhysicsWorldTest {
protected:
    static void SetUpTestSuite()
    {
        // The script server is shared by the process, and another suite may have started it
        // already.
        if (!ScriptServer::Get()->GetState())
            ASSERT_TRUE(ScriptServer::Get()->Initialize());
    }
    // The table of a script expression.
    ScriptDict Table(const std::string& lua)
    {
        // The expression is stored in the global __m and read back from there, so each call
        // overwrites the last one. EXPECT is used because ASSERT cannot return from a function
        // with a result.
        EXPECT_TRUE(ScriptServer::Get()->RunString(("__m = " + lua).c_str(), "test"));
        ScriptDict globals, out;
        ScriptServer::Get()->GetGlobals(globals);
        globals.GetDict("__m", out);
        return out;
    }
    // The index must be of a live material: a released one gives a null pointer here.
    const sdk::MaterialDesc& Desc(u16 index) { return scene->GetMaterialFromIndex(index)->GetDesc(); }
};

struct MaterialCase {
    // Also becomes the last part of the test's name, so it has to be unique and made of letters,
    // digits or underscores.
    const char* name;
    // gtest finds this by argument lookup and prints the case by its name instead of its raw
    // bytes.
    friend void PrintTo(const MaterialCase& c, std::ostream* os) { *os << c.name; }
    const char* table;
    bool accepted;
};

class PhysicsMaterialValidation : public PhysicsMaterials, public ::testing::WithParamInterface<MaterialCase> {};

// The returned index and the warning must agree: a refused table gives the invalid index and is
// reported, an accepted one gives neither.
TEST_P(PhysicsMaterialValidation, Definition)
{
    const MaterialCase& c = GetParam();
    LogCapture log;
    const u16 index = PhysicsWorld::CreateMaterial(Table(c.table), "rock", nullptr);
    EXPECT_EQ(index != PHYSICS_INVALID_MATERIAL, c.accepted);
    EXPECT_EQ(log.Contains(LOG_WARNING, "Phys material 'rock': invalid definition"), !c.accepted);
}

// Restitution may reach 1.0 but not pass it, and the direction must have unit length, so '0 0 0.9'
// fails. The anisotropic values count only when anisotropic is set, which is why dynamicV = -1
// passes alone. A bad combine mode is replaced and does not refuse the table.
INSTANTIATE_TEST_SUITE_P(
    Tables, PhysicsMaterialValidation,
    ::testing::Values(MaterialCase{"Empty", "{}", true},
                      MaterialCase{"RestitutionOne", "{restitution = 1.0}", true},
                      MaterialCase{"RestitutionAboveOne", "{restitution = 1.01}", false},
                      MaterialCase{"NegativeRestitution", "{restitution = -0.1}", false},
                      MaterialCase{"NegativeDynamic", "{dynamic = -1}", false},
                      MaterialCase{"NegativeStatic", "{static = -1}", false},
                      MaterialCase{"UnitDirection", "{anisotropic = true, anisotropy_dir = '0 0 1'}", true},
                      MaterialCase{"ShortDirection", "{anisotropic = true, anisotropy_dir = '0 0 0.9'}", false},
                      MaterialCase{"NegativeDynamicV", "{anisotropic = true, dynamicV = -1}", false},
                      MaterialCase{"DynamicVIgnoredWhenIsotropic", "{dynamicV = -1}", true},
                      MaterialCase{"BadCombineModeFallsBack", "{friction_combine_mode = 7}", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PhysicsMaterials, ValuesReachTheLayer)
{
    LogCapture log;
    const u16 a = PhysicsWorld::CreateMaterial(
        Table("{dynamic = 0.4, static = 0.6, restitution = 0.2, anisotropic = true, anisotropy_dir = '0 0 1', "
              "disable_friction = true, friction_combine_mode = 7, restitution_combine_mode = 3}"),
        "ice", nullptr);
    ASSERT_NE(a, PHYSICS_INVALID_MATERIAL);
    const sdk::MaterialDesc& d = Desc(a);
    EXPECT_FLOAT_EQ(d.dynamicFriction, 0.4f);
    EXPECT_FLOAT_EQ(d.staticFriction, 0.6f);
    EXPECT_FLOAT_EQ(d.restitution, 0.2f);
    // The script gives z 1 in engine space; the layer's z is mirrored.
    EXPECT_EQ(d.dirOfAnisotropy.z, -1.0f);
    // Compared as a whole, so a flag set by mistake would fail too.
    EXPECT_EQ(d.flags, u32(sdk::MF_ANISOTROPIC | sdk::MF_DISABLE_FRICTION));
    // 7 is no combine mode, so average is used and an INFO line says so; the valid 3 becomes max.
    EXPECT_EQ(d.frictionCombineMode, u32(sdk::COMBINE_AVERAGE));
    EXPECT_EQ(d.restitutionCombineMode, u32(sdk::COMBINE_MAX));
    EXPECT_TRUE(log.Contains(LOG_INFO, "Material 'ice': 'friction_combine_mode' - invalid value '7'"));

    // Two numbers leave the direction at (1, 0, 0); an absent restitution mode is average.
    const u16 b = PhysicsWorld::CreateMaterial(
        Table("{anisotropic = true, anisotropy_dir = '0 1', friction_combine_mode = 2}"), "wood", nullptr);
    EXPECT_EQ(Desc(b).dirOfAnisotropy.x, 1.0f);
    EXPECT_EQ(Desc(b).restitutionCombineMode, u32(sdk::COMBINE_AVERAGE));
}

// 'Default' and 'default' are two different names: the first rewrites the material at index 0 in
// place, the second gets a material of its own.
TEST_F(PhysicsMaterials, SpecialNamesAndRelease)
{
    int tag = 0;
    // The address of a local int is used purely as an identity to compare; nothing may read
    // through it.
    auto* user = reinterpret_cast<ai::GameMaterial*>(&tag);
    EXPECT_EQ(PhysicsWorld::CreateMaterial(Table("{dynamic = 0.9}"), "Default", user), 0);
    EXPECT_FLOAT_EQ(Desc(0).dynamicFriction, 0.9f);
    EXPECT_EQ(PhysicsShared::GetShapeGameMaterialByIndex(0), user);

    LogCapture log;
    const u16 d = PhysicsWorld::CreateMaterial(Table("{restitution = 5}"), "default", nullptr);
    // For 'default' a bad table is no refusal: the material is made with default values, so the
    // restitution of 5 becomes 0. Another name would have got the invalid index.
    ASSERT_NE(d, PHYSICS_INVALID_MATERIAL);
    EXPECT_NE(d, 0);
    EXPECT_EQ(Desc(d).restitution, 0.0f);
    EXPECT_TRUE(log.Contains(LOG_WARNING, "invalid definition, setting default values"));

    PhysicsActor* box = Box(Vec3(), Vec3(1, 1, 1), false);
    PhysicsActor::SetShapesMaterial(box, d);
    EXPECT_EQ(box->actor->GetShapes()[0]->GetMaterial(), d);
    // The box still uses d at this point. The release must move its shape to index 0, or the shape
    // would keep an index that no longer has a material.
    PhysicsWorld::ReleaseMaterial(d);
    EXPECT_EQ(box->actor->GetShapes()[0]->GetMaterial(), 0);
    EXPECT_EQ(scene->GetMaterialFromIndex(d), nullptr);
}

// Loads twice, first with no Physics table and then with one that a script has filled. Missing
// tables are made with a warning for each; existing ones are left as they are.
TEST_F(PhysicsMaterials, LoadMakesTheTablesWhenTheFileIsMissing)
{
    LogCapture log;
    // The script state is shared between tests, so the global is removed explicitly to get the
    // missing case.
    ASSERT_TRUE(ScriptServer::Get()->RunString("Physics = nil", "test"));
    PhysicsWorld::LoadMaterials();
    EXPECT_TRUE(log.Contains(LOG_WARNING, "Global table 'Physics' not found"));
    EXPECT_TRUE(log.Contains(LOG_WARNING, "Table 'Physics.Materials' not found"));
    ScriptDict def;
    // The table made on the spot already has a 'default' entry, so a lookup of that name works
    // without a definition.
    EXPECT_TRUE(PhysicsWorld::GetMaterialsTable().GetDict("default", def));
    // A file that defines the tables keeps them.
    log.Clear();
    ASSERT_TRUE(ScriptServer::Get()->RunString("Physics = {Materials = {rubber = {dynamic = 1}}}", "test"));
    PhysicsWorld::LoadMaterials();
    EXPECT_FALSE(log.ContainsAny("not found. Creates"));
    EXPECT_TRUE(PhysicsWorld::GetMaterialsTable().GetDict("rubber", def));
}

} // namespace
} // namespace zel::test
