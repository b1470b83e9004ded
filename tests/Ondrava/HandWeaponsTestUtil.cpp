/*
 * Builds the surroundings the hand weapon tests share. Once a suite it brings up a null render
 * device, then the models, the counting weapon class and the script definitions; the teardown
 * drops the models before the device. Each test then gets two plain owners and a fake player,
 * which the weapons reach through SetHandWeaponPlayer until the test ends.
 */
#include "Ondrava/HandWeaponsTestUtil.h"

#include "engine/Scene.h"
#include "game/entities/GameMaterial.h"
#include "kernel/ClassRegistry.h"
#include "rendersystem/MeshRenderer.h"
#include "support/TestUtil.h"

namespace zel::ai::test {

namespace {

zelUnk* CreateCountingWeapon()
{
    return new CountingWeapon;
}

const char* const HAND_WEAPON_TEST_DEFS = R"(
Def.TestCounting = { class = "CountingWeapon", model = "models/weapons/rifle", fire_rate = 600, clip_size = 30,
    max_ammo = 90, impact_type = "common_bullet" }
Def.TestOwner = { class = "BaseEntity" }
)";

} // namespace

// The type index starts at -1, which SetUpTestSuite reads as not yet registered.
ClassDesc CountingWeapon::s_countingDesc = {"CountingWeapon", sizeof(CountingWeapon), &CreateCountingWeapon,
                                            &zelUnk::Destroy, &WeaponBase::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

void HandWeaponsTest::SetUpTestSuite()
{
    OndravaTest::SetUpTestSuite();
    ASSERT_TRUE(rend::InitWith(std::make_unique<gfx::NullGfxSystem>()));
    ASSERT_TRUE(rend::CreateDevice(gfx::WindowHandle{}, 320, 240, false));
    zel::test::LoadShippedPatterns();
    ModelManager::Create();
    // The descriptor is static and outlives a suite, so a second suite in the same process must
    // not register it again.
    if (CountingWeapon::s_countingDesc.typeIndex < 0)
        ASSERT_TRUE(ClassRegistry::Register(&CountingWeapon::s_countingDesc));
    ASSERT_TRUE(ScriptServer::Get()->RunString(HAND_WEAPON_TEST_DEFS, "hand weapon defs"));
    EntityDefs::Get()->LoadDefsTable();
}

void HandWeaponsTest::TearDownTestSuite()
{
    ModelManager::Destroy();
    rend::Shutdown();
}

void HandWeaponsTest::SetUp()
{
    OndravaTest::SetUp();
    materials.indices["Flesh"] = materials.indices["Default"];
    playerCharacter = container->SpawnEntity("TestOwner", "player_character");
    npc = container->SpawnEntity("TestOwner", "soldier");
    ASSERT_NE(playerCharacter, nullptr);
    ASSERT_NE(npc, nullptr);
    player.character = playerCharacter;
    SetHandWeaponPlayer(&player);
}

void HandWeaponsTest::TearDown()
{
    // The fake player is a member of the fixture and dies with it, so the pointer must not outlast
    // the test.
    SetHandWeaponPlayer(nullptr);
    // The renderer lives for the suite: the frame a test queued is drawn (on the null
    // device) while its geometry still lives, so no later test draws freed geometry.
    rend::MeshRenderer::DrawPasses();
    OndravaTest::TearDown();
}

void HandWeaponsTest::Step(BaseEntity* e, int n, float dt)
{
    // Only the clock and this entity advance; physics is not stepped. Step(gun, 8, 0.05f) passes
    // 0.4 s.
    for (int i = 0; i < n; ++i) {
        EntityContainer::s_frameTime = dt;
        EntityContainer::s_time += dt;
        e->Update();
    }
}

} // namespace zel::ai::test
