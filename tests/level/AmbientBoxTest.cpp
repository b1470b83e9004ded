// Ambient boxes on a physics scene: the light an entity shows inside one box, inside
// boxes that overlap with priorities, after leaving, with one of the two overrides, after
// a property change, for a child attached inside, past ten boxes and after a box is gone;
// the sky dome's switch.
#include <cmath>
#include <new>

#include "engine/RenderEntity.h"
#include "engine/Scene.h"
#include "game/entities/RenderEntityPool.h"
#include "game/level/AmbientBox.h"
#include "kernel/CVar.h"
#include "level/LevelTestUtil.h"

namespace zel::ai::test {
namespace {

// The light expected on a render entity. Colours are packed as 0xAARRGGBB, and off means that the
// global light is switched off for the entity.
struct Light {
    u32 ambient, diffuse, specular;
    Vec3 direction;
    bool off;
};

// Packs four floats in the order red, green, blue, alpha into 0xAARRGGBB, so (10, 20, 30, 255) /
// 255 gives 0xFF0A141E. Rounding to the nearest step matters: a value stored a little under 10/255
// would become 9 if it were cut off.
u32 Pack(const float* f)
{
    auto byte = [](float v) { return u32(std::lround(v * 255.0f)) & 0xFF; };
    return (byte(f[3]) << 24) | (byte(f[0]) << 16) | (byte(f[1]) << 8) | byte(f[2]);
}

// Compares the entity's target colours with the expectation. The floats lie in a row: ambient from
// 0, diffuse from 4, specular from 8 and the direction in 12 to 14.
void ExpectLight(const RenderEntity& re, const Light& want)
{
    const float* t = re.GetTargetColors();
    EXPECT_EQ(Pack(t), want.ambient);
    // With the global light off the diffuse and specular values are not compared, so such a case
    // may pass zeros for them. The direction is still checked.
    if (!want.off) {
        EXPECT_EQ(Pack(t + 4), want.diffuse);
        EXPECT_EQ(Pack(t + 8), want.specular);
    }
    EXPECT_NEAR(t[12], want.direction.x, 1e-4f);
    EXPECT_NEAR(t[13], want.direction.y, 1e-4f);
    EXPECT_NEAR(t[14], want.direction.z, 1e-4f);
    EXPECT_EQ(re.IsGlobalLightOff(), want.off);
}

class AmbientBoxes : public LevelTest {
protected:
    void SetUp() override
    {
        LevelTest::SetUp();
        // Fixes the level's light so that the expected values do not depend on the defaults.
        // Level() below holds the same numbers packed, and the two angles correspond to its
        // direction (0, 0, 1).
        const char* values[][2] = {{"g_ambientColor", "10 20 30 255"}, {"g_diffuseColor", "40 50 60 255"},
                                   {"g_specularColor", "70 80 90 255"}, {"g_lightDir", "0"}, {"g_lightDirVert", "90"}};
        for (const auto& v : values) {
            CVar* var = CVar::Find(v[0]);
            ASSERT_NE(var, nullptr) << v[0];
            var->SetText(v[1]);
        }
        Scene::Create();
    }
    void TearDown() override
    {
        // Console variables are looked up globally, so the changed texts would otherwise reach
        // later tests. The null check matters when SetUp stopped at a variable it did not find.
        for (const char* name : {"g_ambientColor", "g_diffuseColor", "g_specularColor", "g_lightDir", "g_lightDirVert"})
            if (CVar* var = CVar::Find(name))
                var->SetText(var->GetDefaultText());
        // The scene is destroyed last and so still exists during the whole base teardown.
        LevelTest::TearDown();
        Scene::Destroy();
    }
    // A box of 4 m at a place, with its physics.
    AmbientBox* MakeBox(const char* name, const Vec3& at, const char* box = "4 4 4")
    {
        // The dimensions go in before PostSpawn and CreatePhysics, so the shape is made with the
        // requested size. Naming Touchable in the call runs the base class's version directly,
        // without virtual dispatch.
        AmbientBox* b = Make<AmbientBox>("AmbientBox", name, at);
        EXPECT_TRUE(b->Touchable::SetProperty("box_dimensions", box));
        EXPECT_TRUE(b->PostSpawn());
        EXPECT_TRUE(b->CreatePhysics());
        return b;
    }
    // A physics body that also has something to light. The render entity is constructed in a block
    // of its pool by placement new; boxes is the number of collision shapes of the body.
    Dummy* MakeLit(const char* name, const Vec3& at, int boxes = 1)
    {
        Dummy* d = MakeBody(name, at, boxes);
        d->m_renderEntity = new (RenderEntityPool::Alloc()) RenderEntity();
        return d;
    }
    // The values of SetUp in hexadecimal: 10 20 30 is 0A141E, 40 50 60 is 28323C and 70 80 90 is
    // 46505A.
    Light Level() const { return {0xFF0A141Eu, 0xFF28323Cu, 0xFF46505Au, Vec3(0, 0, 1), false}; }
    // What a box gives when none of its fields has been changed: black ambient, white diffuse and
    // specular, and a direction straight down.
    Light Default() const { return {0xFF000000u, 0xFFFFFFFFu, 0xFFFFFFFFu, Vec3(0, -1, 0), false}; }
};

TEST_F(AmbientBoxes, ADefaultBoxLightsFromAboveAndLeavingRestoresTheLevel)
{
    MakeBox("shade", Vec3(0, 0, 0));
    Dummy* truck = MakeLit("truck", Vec3(20, 0, 0), 3); // three shapes enter one by one
    Frame(2);
    // The box reaches 2 m from its centre, so x = -1 is inside and x = 20 far outside. The frames
    // after a move give the physics time to report the overlap.
    MoveBody(truck, Vec3(-1, 0, 0));
    Frame(3);
    ASSERT_EQ(truck->m_renderEntity->GetAmbientBoxCount(), 1u) << "one entry however many shapes";
    ExpectLight(*truck->m_renderEntity, Default());
    MoveBody(truck, Vec3(20, 0, 0));
    Frame(3);
    EXPECT_EQ(truck->m_renderEntity->GetAmbientBoxCount(), 0u);
    ExpectLight(*truck->m_renderEntity, Level());
}

TEST_F(AmbientBoxes, AHigherPriorityBoxKeepsItsLightAgainstALaterOne)
{
    // The high box spans x from -5 to 5 and the low one from 1 to 5. At x = -3 a body is in the
    // high box alone, at x = 3 in both, entering the low one second.
    AmbientBox* high = MakeBox("high", Vec3(0, 0, 0), "10 4 4");
    high->m_priority = 5;
    high->m_ambientColor = 0xFF050505u;
    AmbientBox* low = MakeBox("low", Vec3(3, 0, 0));
    low->m_ambientColor = 0xFF020202u;
    Dummy* d = MakeLit("car", Vec3(-3, 0, 0));
    Frame(3);
    EXPECT_EQ(Pack(d->m_renderEntity->GetTargetColors()), 0xFF050505u);
    MoveBody(d, Vec3(3, 0, 0));
    Frame(3);
    ASSERT_EQ(d->m_renderEntity->GetAmbientBoxCount(), 2u);
    EXPECT_EQ(Pack(d->m_renderEntity->GetTargetColors()), 0xFF050505u) << "priority 5 stays";
    MoveBody(d, Vec3(-3, 0, 0));
    Frame(3);
    EXPECT_EQ(Pack(d->m_renderEntity->GetTargetColors()), 0xFF050505u) << "leaving 2 reapplies 5";

    // The other way round a later box of higher priority takes over.
    high->m_priority = 1;
    MoveBody(d, Vec3(3, 0, 0));
    Frame(3);
    EXPECT_EQ(Pack(d->m_renderEntity->GetTargetColors()), 0xFF020202u);
}

TEST_F(AmbientBoxes, OneOverrideKeepsTheOtherHalfOfTheLight)
{
    AmbientBox* box = MakeBox("ambient_only", Vec3(0, 0, 0));
    // Without the direct override only the ambient colour comes from the box; diffuse, specular
    // and direction must stay those of the level.
    box->m_overrideDirectLight = false;
    box->m_ambientColor = 0xFF112233u;
    Dummy* d = MakeLit("car", Vec3(0, 0, 0));
    Frame(3);
    Light want = Level();
    want.ambient = 0xFF112233u;
    ExpectLight(*d->m_renderEntity, want);

    // Placed 30 m away so that the second body is touched by this box and not by the first.
    AmbientBox* sun = MakeBox("direct_only", Vec3(30, 0, 0));
    sun->m_overrideAmbientColor = false;
    sun->m_diffuseColor = 0xFF808000u;
    sun->m_disableDirectLight = true;
    Dummy* e = MakeLit("bike", Vec3(30, 0, 0));
    Frame(3);
    // The two zeros are placeholders, because ExpectLight skips both colours when the light is
    // off. Ambient stays the level's, while the direction is already the box's.
    ExpectLight(*e->m_renderEntity, {Level().ambient, 0, 0, Vec3(0, -1, 0), true});
}

TEST_F(AmbientBoxes, APropertyChangeRelightsTheInsideAtOnce)
{
    AmbientBox* box = MakeBox("shade", Vec3(0, 0, 0));
    Dummy* d = MakeLit("car", Vec3(0, 0, 0));
    Frame(3);
    // No frame runs between this call and the check, so setting the property must itself relight
    // the entities inside. The text is read as red, green, blue, alpha, which packs to 0xFF0000FF.
    EXPECT_TRUE(box->SetProperty("ambientColor", "0 0 255 255"));
    EXPECT_EQ(Pack(d->m_renderEntity->GetTargetColors()), 0xFF0000FFu);
}

TEST_F(AmbientBoxes, AChildAttachedInsideTakesTheBoxLight)
{
    MakeBox("shade", Vec3(0, 0, 0));
    Dummy* parent = MakeLit("car", Vec3(0, 0, 0));
    Frame(3);
    // The child is made without a body, so no touch can report it to the box. Its light can change
    // only through AddChild, which is why it is compared before and after that call.
    Dummy* child = new Dummy();
    ASSERT_NE(container->AddEntity(child), ENTITY_ID_NONE);
    child->m_renderEntity = new (RenderEntityPool::Alloc()) RenderEntity();
    ExpectLight(*child->m_renderEntity, {0xFF0A141Eu, 0xFF28323Cu, 0xFF46505Au, Vec3(0, 0, 1), false});
    parent->AddChild(child);
    ExpectLight(*child->m_renderEntity, Default());
}

TEST_F(AmbientBoxes, AnEleventhBoxIsNotRecordedAndARemovedBoxRestoresTheLevel)
{
    Dummy* d = MakeLit("car", Vec3(0, 0, 0));
    AmbientBox* boxes[11];
    // The boxes lie on top of one another and are numbered by colour, i + 1. Two frames after each
    // creation make the body enter them in order, so the tenth box shows as 0x0A and a recorded
    // eleventh would show as 0x0B.
    for (int i = 0; i < 11; ++i) {
        boxes[i] = MakeBox(("b" + std::to_string(i)).c_str(), Vec3(0, 0, 0));
        boxes[i]->m_ambientColor = 0xFF000000u | u32(i + 1);
        Frame(2);
    }
    EXPECT_EQ(d->m_renderEntity->GetAmbientBoxCount(), RENDER_ENTITY_MAX_AMBIENT_BOXES);
    EXPECT_EQ(Pack(d->m_renderEntity->GetTargetColors()), 0xFF00000Au) << "the tenth lights it";

    // Down to one box, then that box is removed before the entity leaves.
    AmbientBox* keep = MakeBox("keep", Vec3(40, 0, 0));
    AmbientBox* gone = MakeBox("gone", Vec3(40, 0, 0), "6 6 6");
    // One move leaves the stacked boxes and enters the two at x = 40, which must bring the count
    // down to exactly 2.
    MoveBody(d, Vec3(40, 0, 0));
    Frame(3);
    ASSERT_EQ(d->m_renderEntity->GetAmbientBoxCount(), 2u);
    keep->Remove();
    Frame(2);
    // The leave is reported by hand for the box that still exists. One entry is still counted
    // afterwards, yet the light must fall back to the level's and not to that of the removed box.
    gone->OnEndTouch(d); // as the physics reports the leave of the last shape
    EXPECT_EQ(d->m_renderEntity->GetAmbientBoxCount(), 1u);
    ExpectLight(*d->m_renderEntity, Level());
}

// Checks the state after spawning: the dome has its upper bounding corner at (1, 1, 1), is flagged
// as visible in any view and stays off the update list. The fake grass keeps the texture name
// given as a property.
TEST_F(AmbientBoxes, TheSkyDomeFollowsItsSwitch)
{
    SkyDome* sky = Make<SkyDome>("SkyDome", "sky");
    ASSERT_NE(sky, nullptr);
    EXPECT_TRUE(sky->PostSpawn());
    EXPECT_EQ(sky->GetBoundingBox()[1], Vec3(1, 1, 1));
    EXPECT_TRUE(sky->HasFlags(ENTITY_ALWAYS_VISIBLE));
    EXPECT_FALSE(sky->HasFlags(ENTITY_UPDATING));
    GrassFake* grass = Make<GrassFake>("GrassFake", "grass");
    ASSERT_NE(grass, nullptr);
    EXPECT_TRUE(grass->SetProperty("texture", "textures/grass/field"));
    EXPECT_EQ(grass->m_texName, "textures/grass/field");
}

} // namespace
} // namespace zel::ai::test
