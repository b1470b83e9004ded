// The static shield and the force field: the posts at the clamped width, the wall that
// stops rays while active and its fade, and a field that lifts what lies inside it.
#include <cmath>
#include <string>

#include "engine/RenderEntity.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameMaterial.h"
#include "game/level/Shields.h"
#include "kernel/XmlFile.h"
#include "level/LevelTestUtil.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsWorld.h"
#include "platform/physics/SdkActor.h"

namespace zel::ai::test {
namespace {

// Spawns shields through a definition, so that they have the model whose bones joint_left,
// joint_right and wall the tests measure.
class Shields : public LevelTest {
protected:
    void SetUp() override
    {
        LevelTest::SetUp();
        ASSERT_TRUE(RunLua("Def.TestShield = { class = 'StaticShield', model = 'models/props/shield_posts' }"));
        // The definitions are read from the Lua table again, so this has to follow the line that
        // adds TestShield.
        EntityDefs::Get()->LoadDefsTable();
    }
    // PlaceWall sets the width straight away, without a property or a map. The wall's body is not
    // made here: a test that sends rays calls CreatePhysics itself.
    StaticShield* Shield(float width, const char* name = nullptr)
    {
        auto* s = static_cast<StaticShield*>(container->SpawnEntity("TestShield", name));
        EXPECT_NE(s, nullptr);
        if (!s)
            return nullptr;
        s->SetPosition(Vec3(0.0f, 0.0f, 0.0f));
        s->PlaceWall(width);
        return s;
    }
    // Measures between the two post bones rather than reading a width back, so it shows what the
    // model really does.
    float PostGap(StaticShield* s)
    {
        const Vec3 l = s->GetBoneMatrix(s->FindBone("joint_left")).GetTranslation();
        const Vec3 r = s->GetBoneMatrix(s->FindBone("joint_right")).GetTranslation();
        return (r - l).Length();
    }
    // A ray along -z through the gate's middle at 1.5 m.
    static bool RayStops()
    {
        // With a reach of 20 the ray goes from the engine's z = 5 to -15 and crosses the gate at
        // 0. Any shape on that path outside group 2 counts as a stop.
        sdk::Ray ray;
        ray.orig = sdk::Vec3(0.0f, 1.5f, -5.0f); // the layer's z is the engine's negated
        ray.dir = sdk::Vec3(0.0f, 0.0f, 1.0f);
        sdk::RaycastHit hit;
        // Shots skip the entities' bounds boxes (group 2).
        return PhysicsWorld::RaycastClosestShape(ray, sdk::ALL_SHAPES, hit, ~(1u << 2), 20.0f, 0) != nullptr;
    }
    float Fade(StaticShield* s) { return s->m_pinValue; }
};

TEST_F(Shields, ThePostsStandAtTheClampedWidth)
{
    struct Case {
        float width, gap;
    };
    // Widths are kept within 2..20, so 30 gives 20 and 1 gives 2, while 8 passes unchanged. NaN
    // gives 5.
    const Case cases[] = {{30.0f, 20.0f}, {1.0f, 2.0f}, {8.0f, 8.0f}, {std::nanf(""), 5.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        StaticShield* s = Shield(c.width);
        EXPECT_NEAR(PostGap(s), c.gap, 1e-4f);
        // The box reaches 0.2 beyond each post, so a gap of 8 makes it 8.4 wide.
        EXPECT_NEAR(s->GetBoundingBox()[1].x - s->GetBoundingBox()[0].x, c.gap + 0.4f, 1e-4f) << "the box follows";
        // The wall (2.3 m either side at rest) reaches the posts' inner faces.
        const Matrix4& wall = s->GetBoneMatrix(s->FindBone("wall"));
        // The length of row 0 is the wall's scale in X. For a gap of 8 each half must reach 4 -
        // 0.2 = 3.8, a scale of about 1.65 on the 2.3 at rest.
        EXPECT_NEAR(wall.GetRow(0).Length() * 2.3f, c.gap * 0.5f - 0.2f, 1e-4f);
        s->Remove();
        // Remove alone leaves the entity until the purge. With it each width starts without the
        // shield before it.
        container->PurgeRemoved();
    }
}

TEST_F(Shields, TheWallStopsRaysWhileActiveAndTheLookFades)
{
    StaticShield* s = Shield(6.0f, "gate");
    ASSERT_TRUE(s->CreatePhysics());
    ASSERT_NE(s->GetWall(), nullptr);
    EXPECT_EQ(s->GetWall()->actor->GetShapes()[0]->GetGroup(), SHIELD_WALL_GROUP);
    EXPECT_TRUE(RayStops());
    // Set by hand to make the fade longer. The value falls by 1 a second, so from 2 it is near 1
    // after 60 frames.
    s->m_pinValue = 2.0f;
    Act(s, "Deactivate");
    EXPECT_FALSE(RayStops()) << "passes at once";
    Frame(60);
    EXPECT_NEAR(Fade(s), 1.0f, 0.05f) << "half way after a second";
    // One frame more than a second, so that rounding in the sum of the steps cannot leave a rest
    // above 0.
    Frame(61);
    EXPECT_EQ(Fade(s), 0.0f);
    Act(s, "Activate");
    // The wall stops rays from the moment of the action, while the look needs a second to rise to
    // 1.
    EXPECT_TRUE(RayStops());
    Frame(30);
    EXPECT_NEAR(Fade(s), 0.5f, 0.05f);

    // The look stands near 0.5 here and drops to 0 without a frame between, unlike after the
    // Deactivate action.
    EXPECT_TRUE(s->SetProperty("active", "false"));
    EXPECT_EQ(Fade(s), 0.0f) << "the property sets the look at once";
    EXPECT_FALSE(RayStops());
}

TEST_F(Shields, AShieldLoadedInactiveFadesFromOneToZeroInASecond)
{
    StaticShield* s = Shield(5.0f, "loaded");
    // The width of 4 replaces the 5 given by Shield, so the posts have to move again on loading.
    const std::string xml = "<Entity name='loaded' Pos='0 0 0' active='false' width='4'/>";
    XmlFile doc;
    ASSERT_TRUE(doc.LoadFromMemory(xml.data(), u32(xml.size())));
    XmlFileNode::ConstIterT node = doc.FindChild("Entity");
    ASSERT_TRUE(s->Load(*node));
    EXPECT_FALSE(s->m_active);
    EXPECT_NEAR(PostGap(s), 4.0f, 1e-4f);
    // Loading inactive starts the look at 1 and lets it fade, where setting the property would
    // make it 0 at once.
    EXPECT_EQ(Fade(s), 1.0f);
    Frame(61);
    EXPECT_EQ(Fade(s), 0.0f);
}

TEST_F(Shields, AForceFieldLiftsABoxInsideAndNotOutside)
{
    Dummy* inside = MakeBody("inside", Vec3(0.0f, 5.0f, 0.0f));
    Dummy* outside = MakeBody("outside", Vec3(20.0f, 5.0f, 0.0f));
    for (Dummy* d : {inside, outside}) {
        // A kinematic body ignores forces, so both must be dynamic for gravity and the field to
        // move them.
        d->m_actor->SetKinematic(false);
        d->m_actor->SetMass(1.0f);
        PhysicsActor::SetShapesGroup(d->m_actor, 0);
    }
    auto* field = Make<ForceField>("ForceField", "lift", Vec3(0.0f, 5.0f, 0.0f));
    // The sphere spans x from -4 to 4, so the body at x = 20 is well outside it.
    ASSERT_TRUE(field->SetProperty("radius", "4"));
    ASSERT_TRUE(field->SetProperty("constant", "0 20 0"));
    ASSERT_TRUE(field->CreatePhysics());
    Frame(30);
    EXPECT_GT(inside->GetPosition().y, 5.0f) << "20 N up on 1 kg beats gravity";
    EXPECT_LT(outside->GetPosition().y, 5.0f) << "falls outside the sphere";

    auto* broken = Make<ForceField>("ForceField", "broken");
    // A NaN in the force must be refused when the field is created: no field is left behind and
    // the error is logged.
    broken->m_desc.constant.y = std::nanf("");
    LogCapture log;
    EXPECT_FALSE(broken->CreatePhysics());
    EXPECT_EQ(broken->GetField(), nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Failed create Def."));
}

} // namespace
} // namespace zel::ai::test
