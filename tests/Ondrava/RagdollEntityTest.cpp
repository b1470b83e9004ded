// The ragdoll entity on the generated humanoid: its bodies, the debris group, the bone of
// an actor, and the bone poses of its level element.
#include <cstring>
#include <string>

#include "game/entities/GameClasses.h"
#include "game/entities/RagdollEntity.h"
#include "kernel/Log.h"
#include "kernel/XmlFile.h"
#include "physics/PhysicsActor.h"
#include "platform/physics/SdkActor.h"
#include "Ondrava/HandWeaponsTestUtil.h"

namespace zel::ai::test {
namespace {

// Exercises RagdollEntity through its physics bodies, their collision groups and the Bone elements
// of its level data. The suite registers one extra definition, and each test then spawns its
// entities through Prop. In the physics tests CreatePhysics fills the body table, and the lookups
// by actor, by bone and by count must agree with it until DestroyPhysics empties it. The loading
// and saving tests create no physics: they push bone poses in through Load or SetBodyBoneMatrix
// and read them back from the bone matrices.
const char* const RAGDOLL_TEST_DEFS = R"(
Def.TestRagdollSolid = { class = "RagdollEntity", model = "models/characters/humanoid", mass = 70 }
)";

class RagdollEntityTest : public HandWeaponsTest {
protected:
    // This static hides the one in HandWeaponsTest, so the base set-up must be called by hand, and
    // first, because the script server and the definitions are used right after it.
    static void SetUpTestSuite()
    {
        HandWeaponsTest::SetUpTestSuite();
        ASSERT_TRUE(ScriptServer::Get()->RunString(RAGDOLL_TEST_DEFS, "ragdoll defs"));
        // The script only fills the Def table; the new definition has to be loaded from there
        // before Prop can spawn it by name.
        EntityDefs::Get()->LoadDefsTable();
    }
    // Returns null after a recorded failure, since a fatal assertion cannot be used in a function
    // that returns a value. Callers check the pointer before they use it.
    RagdollEntity* Prop(const char* def)
    {
        auto* r = SpawnAs<RagdollEntity>(def, Vec3(0.0f, 0.0f, 0.0f));
        EXPECT_NE(r, nullptr);
        if (r)
            EXPECT_TRUE(IsGameClass(r, GameClass::RagdollEntity));
        return r;
    }
    // Loads an element of the XML text into the entity.
    static bool LoadXml(RagdollEntity* r, const std::string& text)
    {
        XmlFile doc;
        // False can come from the parser, from a missing Entity element or from Load itself. Text
        // meant to test Load must therefore be well formed and have Entity at its top.
        if (!doc.LoadFromMemory(text.data(), u32(text.size())))
            return false;
        XmlFileNode::ConstIterT element = doc.FindChild("Entity");
        return element != doc.ChildrenEnd() && r->Load(*element);
    }
};

TEST_F(RagdollEntityTest, OneRagdollPerEntityAndItsActorsAndBones)
{
    RagdollEntity* r = Prop("TestRagdollSolid");
    ASSERT_NE(r, nullptr);
    PhysicsActor* none[4] = {};
    EXPECT_EQ(r->GetActors(none, 4), 0);
    // A null actor gives bone 0, unlike an actor that belongs to no body, which gives -1 further
    // down.
    EXPECT_EQ(r->GetActorBone(nullptr), 0);
    EXPECT_EQ(r->GetBodyByKey(r->FindBone("chest")), nullptr);

    ASSERT_TRUE(r->CreatePhysics());
    ASSERT_TRUE(r->HasRagdoll());
    EXPECT_EQ(r->GetBodies().count, 11);
    // The first entry's body doubles as the entity's own actor, and that is the one handed to
    // SyncFromActor below.
    EXPECT_EQ(r->m_actor, r->GetBodies().entries[0].body);
    // A second creation is refused and must leave the existing eleven bodies as they were.
    EXPECT_FALSE(RagdollEntity::CreateRagdoll(r, nullptr));
    EXPECT_EQ(r->GetBodies().count, 11);

    PhysicsActor* actors[32] = {};
    EXPECT_EQ(r->GetActors(actors, 32), 11);
    // The second argument is the capacity of the array: with room for 3 of the 11 actors, 3 are
    // written and 3 is returned.
    EXPECT_EQ(r->GetActors(actors, 3), 3);
    PhysicsActor* chest = r->GetBodyByKey(r->FindBone("chest"));
    ASSERT_NE(chest, nullptr);
    EXPECT_EQ(r->GetActorBone(chest), r->FindBone("chest"));
    // An actor of no body.
    PhysicsActor* other = Box(Vec3(5.0f, 1.0f, 0.0f), Vec3(0.5f, 0.5f, 0.5f), true);
    EXPECT_EQ(r->GetActorBone(other), -1);
    // Every bone with a body in 256 bits: the kinematic move reaches each body.
    u32 bits[8] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 0, 0, 0, 0};
    // The two filled words select bones 0 to 63, and the other six leave bones 64 to 255 out.
    r->MovePhysicsPoseIf(bits);

    // The bodies fall and the bones follow them.
    Floor();
    // Taken before the entity is lifted by 1, so the final check can tell falling from merely
    // being moved.
    const float before = r->GetBoneMatrix(r->FindBone("head")).GetTranslation().y;
    r->SetPosition(Vec3(0.0f, 1.0f, 0.0f));
    r->UpdatePhysicsPose();
    for (int i = 0; i < 90; ++i) {
        PhysicsWorld::Update(OND_DT);
        r->SyncFromActor(r->m_actor);
    }
    // A head that rose with the entity and stayed there would be at before + 1. Staying under
    // before + 0.5 shows that the bones came down with the bodies.
    EXPECT_LT(r->GetBoneMatrix(r->FindBone("head")).GetTranslation().y, before + 0.5f);

    r->DestroyPhysics();
    EXPECT_EQ(r->GetActors(actors, 32), 0);
    EXPECT_EQ(r->m_actor, nullptr);
    // Nothing rebuilds it once its bodies are gone.
    EXPECT_FALSE(RagdollEntity::CreateRagdoll(r, nullptr));
}

TEST_F(RagdollEntityTest, DebrisMovesEveryBodyToGroup21)
{
    RagdollEntity* r = Prop("RagdollProp");
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(r->CreatePhysics());
    for (i32 i = 0; i < r->GetBodies().count; ++i) {
        const sdk::Actor* a = r->GetBodies().entries[i].body->actor;
        // Stops the test here, because the shape loop below dereferences the actor.
        ASSERT_NE(a, nullptr);
        // Group 2 (the entity's bounds shape) stays; the body's own shapes move.
        u32 moved = 0;
        for (u32 s = 0; s < a->GetShapeCount(); ++s) {
            const u16 g = a->GetShapes()[s]->GetGroup();
            EXPECT_TRUE(g == 2 || g == RAGDOLL_DEBRIS_GROUP) << g;
            moved += g == RAGDOLL_DEBRIS_GROUP;
        }
        // Without this count a body whose shapes all stayed in group 2 would pass the loop.
        EXPECT_GE(moved, 1u);
    }
    // The contrasting case: created the same way, this definition leaves the shape in group 0, so
    // the debris group is not given to every ragdoll.
    RagdollEntity* solid = Prop("TestRagdollSolid");
    ASSERT_TRUE(solid->CreatePhysics());
    const sdk::Actor* last = solid->GetBodies().entries[solid->GetBodies().count - 1].body->actor;
    EXPECT_EQ(last->GetShapes()[0]->GetGroup(), 0);
}

TEST_F(RagdollEntityTest, BoneElementsLoadSkippingBadIndices)
{
    RagdollEntity* r = Prop("RagdollProp");
    ASSERT_NE(r, nullptr);
    const int head = r->FindBone("head");
    const int chest = r->FindBone("chest");
    // The element is left open on purpose; each use appends its Bone children and the closing tag.
    const std::string start = "<Entity Name=\"prop\" Def=\"RagdollProp\" Pos=\"0 0 0\">";
    {
        LogCapture log;
        // The two bad indices come first, so the chest and head poses are applied only if loading
        // goes on after a skipped element.
        const std::string xml = start + "<Bone idx=\"300\" pos=\"9 9 9\" rot=\"0 0 0 1\"/>" +
                                "<Bone idx=\"-5\" pos=\"9 9 9\" rot=\"0 0 0 1\"/>" + "<Bone idx=\"" +
                                std::to_string(chest) + "\" pos=\"4 5 6\" rot=\"0 0 0 0\"/>" + "<Bone idx=\"" +
                                std::to_string(head) + "\" pos=\"1 2 3\" rot=\"0 0 0 2\"/></Entity>";
        EXPECT_TRUE(LoadXml(r, xml));
        EXPECT_TRUE(log.Contains(LOG_ERROR, "uncompatible model bones number"));
        int errors = 0;
        for (const auto& line : log.Lines())
            errors += line.text.find("uncompatible") != std::string::npos;
        // One error for index 300 and one for -5; the two valid bones add none.
        EXPECT_EQ(errors, 2);
    }
    const Vec3 h = r->GetBoneMatrix(head).GetTranslation();
    EXPECT_NEAR(h.x, 1.0f, 1e-4f);
    EXPECT_NEAR(h.y, 2.0f, 1e-4f);
    EXPECT_NEAR(h.z, 3.0f, 1e-4f);
    // A zero quaternion is the identity.
    const Matrix4& c = r->GetBoneMatrix(chest);
    EXPECT_NEAR(c.GetRow(0).x, 1.0f, 1e-4f);
    EXPECT_NEAR(c.GetTranslation().z, 6.0f, 1e-4f);

    // Unlike an index out of range, which is skipped, a malformed attribute makes the whole load
    // fail. The second field is printed to tell which case broke.
    struct Case {
        const char* bone;
        const char* why;
    } bad[] = {
        {"<Bone idx=\"1\" pos=\"1 2 3\" rot=\"\"/>", "an empty rot"},
        {"<Bone idx=\"1\" pos=\"1 2\" rot=\"0 0 0 1\"/>", "two numbers of pos"},
        {"<Bone pos=\"1 2 3\" rot=\"0 0 0 1\"/>", "no idx"},
        {"<Bone idx=\"\" pos=\"1 2 3\" rot=\"0 0 0 1\"/>", "an empty idx"},
        {"<Bone idx=\"1\" pos=\"1 2 3\" rot=\"0 0 nan 1\"/>", "no number"},
    };
    for (const Case& b : bad)
        EXPECT_FALSE(LoadXml(r, start + b.bone + "</Entity>")) << b.why;
}

TEST_F(RagdollEntityTest, PosesRoundTripThroughTheLevelElement)
{
    RagdollEntity* a = Prop("RagdollProp");
    ASSERT_NE(a, nullptr);
    container->SetEntityName(a->GetId(), "prop_a");
    // A turn of 45 degrees about y: the two numbers are the sine and cosine of 22.5 degrees.
    Matrix4 m = Quaternion(0.0f, 0.38268343f, 0.0f, 0.92387953f).ToMatrix();
    m.SetTranslation(Vec3(1.5f, 0.25f, -2.0f));
    const int arm = a->FindBone("arm_l");
    a->SetBodyBoneMatrix(arm, m);
    XmlFileNode out("Entity");
    out.SetAttribute("Pos", "0 0 0");
    ASSERT_TRUE(a->Save(out));
    int bones = 0;
    for (auto it = out.ChildrenBegin(); it != out.ChildrenEnd(); ++it)
        bones += it->GetName() && std::strcmp(it->GetName(), "Bone") == 0;
    // Save writes an element for each bone of the model, not just for the one that was changed.
    EXPECT_EQ(u32(bones), a->m_boneCount);

    RagdollEntity* b = Prop("RagdollProp");
    ASSERT_TRUE(b->Load(out));
    // Three rotation rows and the translation row are compared. The fourth column is left out, and
    // the tolerance allows for rounding on the way through the attributes.
    const Matrix4& got = b->GetBoneMatrix(arm);
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 3; ++col)
            EXPECT_NEAR(got.GetRow(row)[u32(col)], m.GetRow(row)[u32(col)], 2e-3f) << row << " " << col;
}

} // namespace
} // namespace zel::ai::test
