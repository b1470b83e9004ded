// Clips, anchors, pushers and the physical explosion: the clip types' groups and their
// switching, the truck against a vehicle clip, the pusher's modes and targets, the
// explosion's one blast per "Explode" and the anchor types of ai.Anchors.
#include <cmath>
#include <string>

#include "game/entities/EntityDefs.h"
#include "game/entities/GameMaterial.h"
#include "game/level/LogicEntities.h"
#include "game/level/PhysicalEntities.h"
#include "game/vehicles/Vehicle.h"
#include "kernel/XmlFile.h"
#include "level/LevelTestUtil.h"
#include "physics/PhysicsActor.h"
#include "platform/physics/SdkActor.h"

namespace zel::ai::test {
namespace {

// Builds clips, pushers, explosions and anchors in a test level and reads the outcome from their
// physics actors, their fields and the captured log. The game materials are loaded on top of the
// base level for every test, because clips look their material up by name when their physics is
// created. Entities are configured first, through fields, properties or XML, then built or
// triggered with Act, and stepped with Frame where the result needs simulation. The helpers below
// read the collision group and the collision flag straight from the actor, so a check does not
// rely on what the entity says about itself.
class PhysicalEntities : public LevelTest {
protected:
    void SetUp() override
    {
        LevelTest::SetUp();
        ASSERT_TRUE(GameMaterialManager::Create());
        ASSERT_TRUE(GameMaterialManager::Get()->Load());
        // Runs after Load, as it works on the loaded materials; the wood clip test compares a
        // shape's material with the physMaterial found there.
        GameMaterialManager::Get()->InitPhysMaterials();
    }
    void TearDown() override
    {
        // The level goes first and the materials last, the reverse of SetUp, so the manager
        // outlives whatever the level's tear-down still removes.
        LevelTest::TearDown();
        GameMaterialManager::Destroy();
    }
    // Sets the size and type but builds no body. Each test calls CreatePhysics itself, which lets
    // it change the material first or expect the build to fail. Group and Collides need the actor,
    // so they may be used only after a successful build.
    BaseClip* Clip(int type, const Vec3& at = Vec3(0.0f, 1.0f, 0.0f), const Vec3& size = Vec3(3.0f, 3.0f, 3.0f))
    {
        auto* c = Make<BaseClip>("BaseClip", nullptr, at);
        c->m_size = size;
        c->SetClipType(type);
        return c;
    }
    // The group of the clip's own box (its first shape).
    static u16 Group(BaseEntity* e) { return e->m_actor->actor->GetShapes()[0]->GetGroup(); }
    // Reads the actor's flag and not the group, since a switched-off clip is expected to change
    // both.
    static bool Collides(BaseEntity* e) { return (e->m_actor->actor->GetActorFlags() & sdk::AF_DISABLE_COLLISION) == 0; }
};

TEST_F(PhysicalEntities, EachClipTypeHasItsGroupAndTexture)
{
    struct Case {
        int type;
        u16 group;
        const char* texture;
    };
    // Types 0 and 3 share a texture but not a group, 12 against 10, so the texture alone does not
    // tell which kind of clip is shown.
    const Case cases[] = {{0, 12, "textures/misc/Toolsplayerclip.dds"},
                          {1, 13, "textures/misc/Toolsnpcclip.dds"},
                          {3, 10, "textures/misc/Toolsplayerclip.dds"},
                          {2, 1, "textures/misc/Toolsclip.dds"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        BaseClip* clip = Clip(c.type);
        ASSERT_TRUE(clip->CreatePhysics());
        EXPECT_EQ(Group(clip), c.group);
        EXPECT_STREQ(ClipTypeTexture(c.type), c.texture);
        // Passes for an actor that is not dynamic and also for a kinematic one; only a body that
        // the simulation moves freely fails.
        EXPECT_FALSE(clip->m_actor->IsDynamic() && !clip->m_actor->IsKinematic()) << "static";
    }
}

TEST_F(PhysicalEntities, ClipTypePropertyAndTheSwitchActionsMoveABuiltClip)
{
    BaseClip* clip = Clip(3);
    ASSERT_TRUE(clip->CreatePhysics());
    // Changing the type of a built clip replaces its body without another CreatePhysics call. The
    // actor is therefore read again through the clip, and checked for null before Group
    // dereferences it.
    EXPECT_TRUE(clip->SetProperty("clip_type", "1"));
    ASSERT_NE(clip->m_actor, nullptr);
    EXPECT_EQ(Group(clip), 13) << "rebuilt at once";

    Act(clip, "DisableClip");
    EXPECT_EQ(Group(clip), CLIP_GROUP_OFF);
    EXPECT_FALSE(Collides(clip));
    // Type 1 was set after the clip was built as type 3, so enabling must return to 13. Getting 10
    // would mean that the group of the first build had been remembered.
    Act(clip, "EnableClip");
    EXPECT_EQ(Group(clip), 13) << "its own group, not 0";
    EXPECT_TRUE(Collides(clip));

    EXPECT_TRUE(clip->SetProperty("box_size", "4 2 6"));
    // The second corner lies half the size from the centre: 6 / 2 = 3 along z.
    EXPECT_EQ(clip->GetBoundingBox()[1].z, 3.0f) << "the bounds follow the size";
}

TEST_F(PhysicalEntities, AnUnknownClipMaterialIsRefused)
{
    BaseClip* clip = Clip(3);
    // The name is written straight into the field, so nothing checks it before CreatePhysics looks
    // it up.
    clip->m_matName.Assign("unobtainium");
    LogCapture log;
    EXPECT_FALSE(clip->CreatePhysics());
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Could not find game material 'unobtainium' for BaseClip"));
    BaseClip* wood = Clip(3);
    wood->m_matName.Assign("wood");
    ASSERT_TRUE(wood->CreatePhysics());
    EXPECT_EQ(wood->m_actor->actor->GetShapes()[0]->GetMaterial(),
              GameMaterialManager::Get()->FindMaterial("wood")->physMaterial);
}

TEST_F(PhysicalEntities, TheTruckStopsAtAVehicleClipAndPassesItDisabled)
{
    // The two runs stand 40 units apart along x, and each clip is 12 wide, so the second truck
    // cannot touch the enabled clip left over from the first run.
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        Vehicle* truck = MakeTruck(enabled ? "truck_a" : "truck_b", Vec3(enabled ? 0.0f : 40.0f, 1.0f, 0.0f));
        ASSERT_NE(truck, nullptr);
        // The player's truck drives with traffic off: its body is in the vehicles' group.
        PhysicsActor::ReplaceShapesGroup(truck->m_actor, 4, 5);
        // With a depth of 1 around z = -8 the clip spans -8.5 to -7.5. A truck whose centre stays
        // above -8 was held by it, and one below -10 is well past it.
        BaseClip* clip = Clip(3, Vec3(enabled ? 0.0f : 40.0f, 2.0f, -8.0f), Vec3(12.0f, 4.0f, 1.0f));
        ASSERT_TRUE(clip->CreatePhysics());
        if (!enabled)
            Act(clip, "DisableClip");
        Frame(10);
        for (int i = 0; i < 120; ++i) {
            // The forward speed is set again before every frame, so a collision can hold the truck
            // back but not end the drive. The vertical speed is kept as it is, otherwise gravity
            // would be cancelled each time.
            truck->m_actor->SetLinearVelocity(Vec3(0.0f, truck->m_actor->GetLinearVelocity().y, -8.0f));
            Frame();
        }
        const float z = truck->GetPosition().z;
        if (enabled)
            EXPECT_GT(z, -8.0f) << "held before the clip";
        else
            EXPECT_LT(z, -10.0f) << "through the switched-off clip";
    }
}

TEST_F(PhysicalEntities, APusherSetsVelocityAlongItsZAxisAndSkipsEmptyTargets)
{
    Dummy* a = MakeBody("box_a", Vec3(0.0f, 5.0f, 0.0f));
    Dummy* c = MakeBody("box_c", Vec3(5.0f, 5.0f, 0.0f));
    // A kinematic body does not respond to velocities, so both boxes are made dynamic before the
    // push.
    a->m_actor->SetKinematic(false);
    c->m_actor->SetKinematic(false);
    auto* p = Make<PhysPusher>("PhysPusher", "pad", Vec3(0.0f, 0.0f, 0.0f));
    p->SetRotation(Quaternion::FromAxisAngle(Vec3(1.0f, 0.0f, 0.0f), -1.5707964f)); // z turns up
    // Row 2 of the world matrix is the pusher's z axis after the rotation. The expected velocities
    // are built from it and not from a hand-written up vector, so rounding in the rotation does
    // not matter.
    const Vec3 z = p->GetWorldMatrix().GetRow(2);
    p->m_target1.Assign("box_a");
    // The second target is left empty on purpose: box_c is reached only if the pusher skips a gap
    // in its targets and does not stop there.
    p->m_target3.Assign("box_c");
    // In this mode the linear velocity becomes the axis times m_value, here 10 units along z, and
    // the body also spins around the same axis.
    p->m_impactMode = 2;
    p->m_value = 10.0f;
    Act(p, "Trigger");
    for (Dummy* d : {a, c}) {
        EXPECT_NEAR((d->m_actor->GetLinearVelocity() - z * 10.0f).Length(), 0.0f, 1e-3f);
        EXPECT_NEAR((d->m_actor->GetAngularVelocity() - z * 7.853982f).Length(), 0.0f, 1e-3f);
    }

    struct Case {
        const char* target;
        const char* message;
    };
    // An entity that can be found by name but has no actor, for the second of the two messages.
    Make("BaseEntity", "bodiless");
    const Case cases[] = {{"nobody", "Could not find target 'nobody' for PhysPusher 'pad'"},
                          {"bodiless", "Target 'bodiless' for PhysPusher 'pad' has no physics"}};
    for (const Case& k : cases) {
        LogCapture log;
        p->m_target1.Assign(k.target);
        Act(p, "Trigger");
        EXPECT_TRUE(log.Contains(LOG_ERROR, k.message));
    }
    LogCapture log;
    p->m_target1.Assign("box_a");
    p->m_value = std::nanf("");
    // The earlier push left box_a moving. Its velocity is cleared so that exactly zero afterwards
    // shows that the NaN value never reached the body.
    a->m_actor->SetLinearVelocity(Vec3(0.0f, 0.0f, 0.0f));
    Act(p, "Trigger");
    EXPECT_TRUE(log.Contains(LOG_ERROR, "not a finite number"));
    EXPECT_EQ(a->m_actor->GetLinearVelocity().Length(), 0.0f) << "no push";
}

TEST_F(PhysicalEntities, ExplodeTwiceInAFrameExplodesOnceWithTheStoredActivator)
{
    ASSERT_TRUE(RunLua("Def.TestPhysBlast = { class = 'PhysExplosion' }"));
    EntityDefs::Get()->LoadDefsTable();
    PhysExplosion* blast = SpawnPhysExplosion("TestPhysBlast");
    ASSERT_NE(blast, nullptr);
    EXPECT_FALSE(blast->HasFlags(ENTITY_UPDATING)) << "waits after spawn";
    auto* counter = Make<LogicCounter>("LogicCounter", "booms");
    // The maximum is well above 2, so a second explosion would be counted and not hidden by the
    // counter's limit.
    counter->m_maxValue = 10.0f;
    WireAction(blast->m_explosionEvent, "booms", "Add", "1");
    // The explosion event hides whoever is its activator, which makes it visible which of the two
    // Explode calls supplied that entity.
    WireAction(blast->m_explosionEvent, "!activator", "Hide");
    Dummy* first = MakeBody("first", Vec3(50.0f, 0.0f, 0.0f));
    Dummy* second = MakeBody("second", Vec3(60.0f, 0.0f, 0.0f));
    blast->m_testLOS = true;
    // Both calls come before the next frame. The explosion itself happens in an update, so the
    // second call finds the first still pending and only replaces the stored activator.
    Act(blast, "Explode", nullptr, first);
    Act(blast, "Explode", nullptr, second);
    EXPECT_TRUE(blast->m_occlusionRaised);
    // The explosion removes the entity during the frames below, so the pointer must not be used
    // after them. The id can still be looked up and then gives null.
    const EntityId id = blast->GetId();
    Frame(3);
    EXPECT_EQ(id.GetEntity(), nullptr) << "removed by its explosion";
    EXPECT_EQ(counter->m_curValue, 1.0f) << "one OnExplosion";
    EXPECT_FALSE(first->HasFlags(ENTITY_HIDDEN));
    EXPECT_TRUE(second->HasFlags(ENTITY_HIDDEN)) << "the activator of the last Explode";
}

TEST_F(PhysicalEntities, AnchorTypesComeFromAiAnchors)
{
    // Keeps an existing ai table and replaces only its Anchors, so other script data under ai
    // survives the test.
    ASSERT_TRUE(RunLua("ai = ai or {}; ai.Anchors = { DEFAULT = 0, SNIPER = 4 }"));
    struct Case {
        const char* xml;
        bool loads;
        int type;
    };
    // An absent anchorType is accepted and leaves type 0, while a name that is not in the table
    // makes the whole load fail and also leaves the type at 0. The return value is what tells the
    // two apart.
    const Case cases[] = {{"<Entity name='a1' Pos='0 0 0'/>", true, 0},
                          {"<Entity name='a2' Pos='0 0 0' anchorType='SNIPER'/>", true, 4},
                          {"<Entity name='a3' Pos='0 0 0' anchorType='FLYING'/>", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        auto* a = Make<Anchor>("Anchor", nullptr);
        XmlFile doc;
        const std::string xml = c.xml;
        ASSERT_TRUE(doc.LoadFromMemory(xml.data(), u32(xml.size())));
        XmlFileNode::ConstIterT node = doc.FindChild("Entity");
        ASSERT_NE(node, doc.ChildrenEnd());
        LogCapture log;
        EXPECT_EQ(a->Load(*node), c.loads);
        EXPECT_EQ(a->m_anchorType, c.type);
        EXPECT_EQ(log.Contains(LOG_ERROR, "Anchor::Load: Bad anchor type 'FLYING'"), !c.loads);
    }
    // With the table gone even DEFAULT, which was valid above, gives -1 and an error.
    ASSERT_TRUE(RunLua("ai.Anchors = nil"));
    LogCapture log;
    EXPECT_EQ(Anchor::GetAnchorTypeByName("DEFAULT"), -1);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "failed to find global script table 'ai.Anchors'"));
}

} // namespace
} // namespace zel::ai::test
