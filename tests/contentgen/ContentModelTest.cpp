// The generated models through the engine's own readers: the truck's skeleton, meshes and
// collision as the vehicle code will see them, the crate, and the default model.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "contentgen/ContentGenTestUtil.h"
#include "engine/ModelManager.h"
#include "engine/RenderModel.h"
#include "engine/Sequence.h"
#include "kernel/ChunkFile.h"
#include "kernel/FileServer.h"
#include "physics/PhysicsModel.h"
#include "physics/PhysicsShared.h"
#include "platform/physics/SdkMeshes.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/RenderTestUtil.h"
#include "tools/ContentGenerator.h"
#include "support/TestUtil.h"

namespace zel::test {
namespace {

class GeneratedModels : public NullDeviceTest {
protected:
    void SetUp() override
    {
        NullDeviceTest::SetUp();
        WriteFile(m_list.File("DataSources.txt"), ShippedDataSources());
        ASSERT_TRUE(FileServer::Get()->Initialize(m_list.File("DataSources.txt").c_str()));
        ASSERT_TRUE(StartNull());
        ASSERT_GT(zel::test::LoadShippedPatterns(), 0u);
        ModelManager::Create();
    }
    void TearDown() override
    {
        ModelManager::Destroy();
        rend::Shutdown();
        FileServer::Get()->Shutdown();
        NullDeviceTest::TearDown();
    }
    // The model as the game loads it; fails the test when the default stands in.
    RenderModel* Load(const char* name)
    {
        RenderModel* m = ModelManager::Get()->LoadModel(name);
        EXPECT_FALSE(ModelManager::Get()->IsUsingDefault()) << name;
        return m;
    }
    TempDir m_list;
};

TEST_F(GeneratedModels, TruckSkeletonMeshesAndCollisionLoad)
{
    LogCapture log;
    RenderModel* truck = Load("models/vehicles/truck");
    ASSERT_NE(truck, nullptr);

    // Bones, parents and the masks of what lies below each.
    // The wheels, the equipment slots, then the panels, lamps, exhausts and the hitch.
    const char* names[] = {"body",       "wheel_fl",     "wheel_fr",   "wheel_rl",   "wheel_rr",  "gun_slot",
                           "slot_roof",  "slot_left",    "slot_right", "slot_back",  "slot_booster", "slot_front",
                           "panel_rear", "panel_hood",   "light_l",    "light_r",    "stop_l",    "stop_r",
                           "rear_l",     "rear_r",       "exhaust_l",  "exhaust_r",  "hitch"};
    constexpr u32 boneCount = sizeof(names) / sizeof(names[0]);
    const ModelSkeleton& s = truck->GetSkeleton();
    ASSERT_EQ(s.bones.size(), boneCount);
    for (u32 i = 0; i < boneCount; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_STREQ(s.bones[i].name, names[i]);
        EXPECT_EQ(s.bones[i].parent, i == 0 ? -1 : 0);
        EXPECT_EQ(s.bones[i].descendants[0], i == 0 ? ((1u << boneCount) - 2u) : 0u);
        const Matrix4 product = Matrix4::Multiply(s.bones[i].bind, s.bones[i].inverseBind);
        for (u32 k = 0; k < 16; ++k)
            EXPECT_NEAR(product.m[k], k % 5 == 0 ? 1.0f : 0.0f, 1e-6f) << k;
    }
    // Every bone faces the model's front (-z) but the rear gun's slot, turned round to
    // face backwards where it stands.
    for (u32 i = 0; i < boneCount; ++i) {
        SCOPED_TRACE(names[i]);
        const bool back = std::strcmp(names[i], "slot_back") == 0;
        const Vec3 front = -s.bones[i].bind.GetRow(2);
        EXPECT_NEAR(front.z, back ? 1.0f : -1.0f, 1e-6f);
        EXPECT_NEAR(s.bones[i].bind.GetRow(0).x, back ? -1.0f : 1.0f, 1e-6f);
        EXPECT_NEAR(s.bones[i].bind.GetRow(1).y, 1.0f, 1e-6f);
    }
    EXPECT_EQ(s.bones[9].bind.GetTranslation(), Vec3(0.0f, 1.15f, 2.2f));
    // The wheel bones sit at the axles, in front (-z) for the front pair.
    EXPECT_LT(s.bones[1].bind.GetTranslation().z, 0.0f);
    EXPECT_GT(s.bones[3].bind.GetTranslation().z, 0.0f);
    EXPECT_FLOAT_EQ(s.bones[1].bind.GetTranslation().y, 0.45f);

    // Chassis and cabin on the body, a wheel on each wheel bone; rigid, one bone each,
    // the body drawn with the first material slot and the wheels with the second.
    ASSERT_EQ(truck->GetMeshCount(), 6u);
    const i32 meshBones[] = {0, 0, 1, 2, 3, 4};
    for (u32 i = 0; i < 6; ++i) {
        EXPECT_EQ(truck->GetMesh(i).firstBone, meshBones[i]) << i;
        EXPECT_EQ(truck->GetMesh(i).boneCount, 1u) << i;
        EXPECT_EQ(truck->GetMesh(i).material, i < 2 ? 0u : 1u) << i;
    }
    EXPECT_EQ(truck->GetMaterialCount(), 2u);
    ASSERT_EQ(truck->GetSkinCount(), 1u);
    EXPECT_NE(truck->GetSkinMaterial(0, 0), nullptr);

    // One body on the body bone: the chassis box and four wheels, in physics space.
    const PhysicsModel* c = truck->GetCollisionModel();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->bodyCount, 1u);
    const PhysicsModelBody& body = c->bodies[0];
    EXPECT_STREQ(body.boneName, "body");
    EXPECT_EQ(body.params.flags, 0u);
    EXPECT_TRUE(body.params.stored & PhysicsModelBodyParams::MASS);
    EXPECT_FLOAT_EQ(body.params.mass, 1500.0f);
    const ModelBodyParams defaults;
    EXPECT_FLOAT_EQ(body.params.damping, defaults.damping);
    EXPECT_FLOAT_EQ(body.params.rotDamping, defaults.rotDamping);
    EXPECT_FLOAT_EQ(body.params.rotDrag, defaults.rotDrag);
    ASSERT_EQ(body.shapeCount, 5u);
    const PhysicsModelShape& chassis = body.shapes[0];
    EXPECT_STREQ(chassis.name, "chassis");
    EXPECT_STREQ(chassis.material, "Default");
    EXPECT_EQ(chassis.type, u32(sdk::SHAPE_BOX));
    EXPECT_FLOAT_EQ(chassis.dimensions[0], 1.0f); // half of 2 m
    EXPECT_FLOAT_EQ(chassis.dimensions[1], 0.3f);
    EXPECT_FLOAT_EQ(chassis.dimensions[2], 2.2f);
    EXPECT_FLOAT_EQ(chassis.localPose.t.y, 0.85f);
    for (u32 i = 1; i < 5; ++i) {
        const PhysicsModelShape& wheel = body.shapes[i];
        SCOPED_TRACE(names[i]);
        EXPECT_STREQ(wheel.name, names[i]);
        EXPECT_STREQ(wheel.material, "tire");
        EXPECT_EQ(wheel.type, u32(sdk::SHAPE_WHEEL));
        EXPECT_FLOAT_EQ(wheel.dimensions[0], 0.45f);
        // The bone's position with z mirrored: the front wheels lie at +z in physics space.
        const Vec3 bone = s.bones[i].bind.GetTranslation();
        EXPECT_FLOAT_EQ(wheel.localPose.t.x, bone.x);
        EXPECT_FLOAT_EQ(wheel.localPose.t.y, bone.y);
        EXPECT_FLOAT_EQ(wheel.localPose.t.z, -bone.z);
    }
    for (const LogCapture::Line& line : log.Lines())
        EXPECT_NE(line.level, LOG_ERROR) << line.text;
}

TEST_F(GeneratedModels, CrateAndDefaultModelLoad)
{
    LogCapture log;
    RenderModel* crate = Load("models/props/crate");
    ASSERT_NE(crate, nullptr);
    EXPECT_EQ(crate->GetMeshCount(), 1u);
    ASSERT_NE(crate->GetCollisionModel(), nullptr);
    ASSERT_EQ(crate->GetCollisionModel()->shapeCount, 1u);
    const PhysicsModelShape& box = crate->GetCollisionModel()->bodies[0].shapes[0];
    EXPECT_FLOAT_EQ(box.dimensions[1], 0.75f);
    EXPECT_FLOAT_EQ(box.localPose.t.y, 0.75f);

    // The generated stand-in is the manager's default.
    RenderModel* fallback = ModelManager::Get()->GetDefaultModel();
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(ModelManager::Get()->FindModel(DEFAULT_MODEL_NAME), fallback);
    EXPECT_EQ(fallback->GetMeshCount(), 1u);
    EXPECT_NE(fallback->GetSkinMaterial(0, 0), nullptr);
    for (const LogCapture::Line& line : log.Lines())
        EXPECT_NE(line.level, LOG_ERROR) << line.text;

    RenderModel* missing = ModelManager::Get()->LoadModel("models/never/made");
    EXPECT_TRUE(ModelManager::Get()->IsUsingDefault());
    EXPECT_EQ(missing, fallback);
}

// The collision file a one-model recipe text makes, loaded as the engine loads it.
void LoadCollision(const char* text, const std::string& name, PhysicsModel& model)
{
    contentgen::Recipes recipes;
    ASSERT_TRUE(contentgen::ParseRecipeText(text, std::strlen(text), "model.txt", recipes));
    std::vector<contentgen::GeneratedFile> files;
    ASSERT_TRUE(contentgen::RecipeModels(recipes, files));
    ASSERT_EQ(files.size(), 3u);
    ASSERT_EQ(files[2].name, name + ".mdp");
    ChunkFileReader reader;
    ASSERT_EQ(reader.Open(files[2].name.c_str(), files[2].bytes.data(), u32(files[2].bytes.size())), CHUNK_FILE_OK);
    const i32 chunk = reader.FindChunk(MODEL_CHUNK_COLLISION);
    ASSERT_GE(chunk, 0);
    ASSERT_TRUE(PhysicsModel::Load(reader.GetChunkData(u32(chunk)), reader.GetEntry(u32(chunk)).size, model,
                                   name.c_str()));
}

// A hull shape wraps a part's corners, relative to the body's bone and with z mirrored.
TEST_F(GeneratedModels, HumanoidCarriesSequencesHitBoxesAndARagdoll)
{
    LogCapture log;
    RenderModel* m = Load("models/characters/humanoid");
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(log.ContainsAny("rror"));
    EXPECT_EQ(m->GetMoverBone(), m->GetBoneIndex("root"));
    ASSERT_EQ(m->GetHitBoxCount(), 11u);
    const HitBox& head = m->GetHitBox(2);
    EXPECT_EQ(head.bone, m->GetBoneIndex("head"));
    // The box centre in the head bone's frame (bone at 1.6, box 1.58..1.82).
    EXPECT_NEAR(head.origin.y, 0.1f, 1e-4f);
    EXPECT_NEAR(head.extents.y, 0.12f, 1e-4f);
    for (const char* a : {"IDLE", "WALK", "RUN", "ROT_LEFT", "ROT_RIGHT", "ROT_BACK_LEFT", "ROT_BACK_RIGHT", "PAIN",
                          "EVADE", "EVADE_LEFT", "EVADE_RIGHT", "EVADE_BACK", "AGGRESSIVE_IDLE", "CUSTOM1_START",
                          "CUSTOM1_LOOP"})
        EXPECT_TRUE(m->HasActivity(i32(activity::FromName(a)))) << a;
    // The walk's footsteps and the evade's window are frame commands of their sequences.
    const Sequence* walk = m->FindSequence("walk");
    ASSERT_NE(walk, nullptr);
    int steps = 0;
    for (const FrameCommand& c : walk->commands)
        steps += c.type == frame_command::FromName("snd_footstep");
    EXPECT_EQ(steps, 2);
    const Sequence* evade = m->FindSequence("evade");
    ASSERT_NE(evade, nullptr);
    ASSERT_EQ(evade->commands.size(), 2u);
    EXPECT_EQ(evade->commands[0].type, frame_command::FromName("ai_disable_dmg_rcv"));
    // Eleven bodies joined by ten joints at the child bones.
    const PhysicsModel* c = m->GetCollisionModel();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->bodyCount, 11u);
    ASSERT_EQ(c->jointCount, 10u);
    EXPECT_STREQ(c->joints[0].name, "spine");
    EXPECT_EQ(c->joints[0].bodies[0], 0);
    EXPECT_EQ(c->joints[0].bodies[1], 1);
    // chest at 1.3 above the pelvis at 0.95.
    EXPECT_NEAR(c->joints[0].localAnchor[0].y, 0.35f, 1e-4f);
}

// The mover's keys span the whole sequence whatever its length in seconds: the sequences
// sample at fractions of it. A motion alone runs straight; with a turn it is an arc of the
// motion's length (the gunship's full turn of 345 m is a circle of 55 m radius, back
// where it began).
// The soldier's aiming anims are grids of nine poses, blended by the aim's pitch along
// their rows and its yaw down their columns; the fire's frame command stays with its
// sequence.
TEST_F(GeneratedModels, TheSoldiersAimAnimsBlendByPitchAndYaw)
{
    LogCapture log;
    RenderModel* m = Load("models/characters/soldier");
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(log.ContainsAny("rror"));
    for (const char* name : {"stand_aim", "stand_aim_fire", "sit_aim_fire", "run_aim", "aim_rot_left", "aim_rot_right"}) {
        SCOPED_TRACE(name);
        const Sequence* seq = m->FindSequence(name);
        ASSERT_NE(seq, nullptr);
        EXPECT_EQ(seq->animations.size(), 9u);
        EXPECT_EQ(seq->poseX, pose_parameter::FromName("AimPitch"));
        EXPECT_EQ(seq->poseY, pose_parameter::FromName("AimYaw"));
        EXPECT_FLOAT_EQ(seq->xMin, -60.0f);
        EXPECT_FLOAT_EQ(seq->xMax, 60.0f);
        EXPECT_FLOAT_EQ(seq->yMin, -60.0f);
        EXPECT_FLOAT_EQ(seq->yMax, 60.0f);
    }
    const Sequence* fire = m->FindSequence("stand_aim_fire");
    ASSERT_NE(fire, nullptr);
    ASSERT_EQ(fire->commands.size(), 1u);
    EXPECT_EQ(fire->commands[0].type, frame_command::FromName("ai_attack2"));
    // The spine of the middle pose stands upright; the first row's first pose bends it
    // 60 degrees forward.
    const u32 spine = u32(m->GetBoneIndex("spine"));
    PoseParameters level = {};
    EXPECT_NEAR(Sequence::SampleBoneTransform(*fire, spine, 0.0f, level).rotation.w, 1.0f, 1e-4f);
    PoseParameters down = {};
    down[pose_parameter::FromName("AimPitch")] = -60.0f;
    const Quaternion q = Sequence::SampleBoneTransform(*fire, spine, 0.0f, down).rotation;
    EXPECT_NEAR(q.x, std::sin(-30.0f * 3.14159265f / 180.0f), 2e-3f) << "a turn of -60 degrees about x";
    EXPECT_NEAR(q.y, 0.0f, 1e-4f);
}

TEST_F(GeneratedModels, MoverKeysSpanTheSequenceAndATurnWithAMotionIsAnArc)
{
    struct Case {
        const char* model;
        const char* sequence;
        float time;
        Vec3 at;
        float yawDegrees;
    };
    const float r = 345.0f / 6.2831853f;
    const Case cases[] = {
        {"models/characters/humanoid", "run", 0.5f, Vec3(0.0f, 0.0f, -1.35f), 0.0f}, // 0.6 s long
        {"models/characters/humanoid", "run", 1.0f, Vec3(0.0f, 0.0f, -2.7f), 0.0f},
        {"models/characters/humanoid", "rot_left", 1.0f, Vec3(0.0f, 0.0f, 0.0f), -45.0f},
        {"models/enemies/helicopter", "fly", 0.25f, Vec3(-r, 0.0f, -r), 90.0f}, // 30 s long
        {"models/enemies/helicopter", "fly", 0.5f, Vec3(-2.0f * r, 0.0f, 0.0f), 180.0f},
        {"models/enemies/helicopter", "fly", 1.0f, Vec3(0.0f, 0.0f, 0.0f), 360.0f},
    };
    const PoseParameters values = {};
    for (const Case& c : cases) {
        RenderModel* m = Load(c.model);
        ASSERT_NE(m, nullptr) << c.model;
        const Sequence* seq = m->FindSequence(c.sequence);
        ASSERT_NE(seq, nullptr) << c.sequence;
        const PoseEntry p = Sequence::SampleBoneTransform(*seq, u32(m->GetMoverBone()), c.time, values);
        EXPECT_NEAR(p.position.x, c.at.x, 0.05f) << c.sequence << " at " << c.time;
        EXPECT_NEAR(p.position.y, c.at.y, 0.05f) << c.sequence << " at " << c.time;
        EXPECT_NEAR(p.position.z, c.at.z, 0.05f) << c.sequence << " at " << c.time;
        // The heading turned about +y by the yaw: -z goes to (-sin, 0, -cos).
        const Vec3 ahead = p.rotation.RotateVector(Vec3(0.0f, 0.0f, -1.0f));
        const float yaw = c.yawDegrees * 0.01745329f;
        EXPECT_NEAR(ahead.x, -std::sin(yaw), 1e-3f) << c.sequence << " at " << c.time;
        EXPECT_NEAR(ahead.z, -std::cos(yaw), 1e-3f) << c.sequence << " at " << c.time;
    }
}

// The brigadiers sink and rise by their movers' straight motions; the boss rises out of
// the ground by a slide of its body bone, key offsets from the bind pose spread evenly.
TEST_F(GeneratedModels, TheBrigadiersSinkAndRiseAndTheBossSlidesUp)
{
    struct Case {
        const char* model;
        const char* sequence;
        const char* bone; // null: the mover
        float time;
        float y;
    };
    const Case cases[] = {
        {"models/enemies/brigadier", "teleport_start", nullptr, 1.0f, -2.9f},
        {"models/enemies/brigadier", "teleport_finish", nullptr, 0.5f, 1.45f},
        {"models/enemies/boss", "teleport_start", nullptr, 1.0f, -3.6f},
        {"models/enemies/boss", "open", "main", 0.0f, -3.6f},
        {"models/enemies/boss", "open", "main", 0.5f, -1.8f},
        {"models/enemies/boss", "open", "main", 1.0f, 0.0f},
    };
    const PoseParameters values = {};
    for (const Case& c : cases) {
        RenderModel* m = Load(c.model);
        ASSERT_NE(m, nullptr) << c.model;
        const Sequence* seq = m->FindSequence(c.sequence);
        ASSERT_NE(seq, nullptr) << c.sequence;
        const i32 bone = c.bone ? m->GetBoneIndex(c.bone) : m->GetMoverBone();
        ASSERT_GE(bone, 0) << c.model;
        const PoseEntry p = Sequence::SampleBoneTransform(*seq, u32(bone), c.time, values);
        EXPECT_NEAR(p.position.y, c.y, 0.02f) << c.model << " " << c.sequence << " at " << c.time;
        EXPECT_NEAR(p.position.x, 0.0f, 1e-4f);
    }
}

// The right of a figure that faces the model's front (-z) with y up, in the engine's space.
Vec3 FigureRight()
{
    return Vec3(0.0f, 1.0f, 0.0f).Cross(Vec3(0.0f, 0.0f, -1.0f));
}

bool EndsWith(const std::string& s, const char* tail)
{
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Whether the bone's name is of the right side, and the name of its left twin.
bool RightSide(const std::string& name, std::string& left)
{
    if (name == "LP_right") {
        left = "LP_left";
        return true;
    }
    // "arm_r", and a four-legged figure's "leg_fr" and "leg_br".
    for (const char* tail : {"_r", "_fr", "_br"})
        if (EndsWith(name, tail)) {
            left = name.substr(0, name.size() - 1) + "l";
            return true;
        }
    return false;
}

// Every figure (people, creatures, bosses, the driver) holds its right-side bones, the
// boxes drawn on them, their hit boxes and ragdoll bodies on its right, and their twins on
// its left: a blade in "LP_right" shows on the right of the screen from behind.
TEST_F(GeneratedModels, FiguresHoldTheirRightSideOnTheirRight)
{
    const Vec3 right = FigureRight();
    ASSERT_NEAR(std::fabs(right.x), 1.0f, 1e-6f);
    u32 figures = 0;
    for (const contentgen::ModelRecipe& r : ShippedRecipes().models) {
        const bool figure = r.name.rfind("models/characters/", 0) == 0 || r.name == "models/enemies/soldier" ||
                            r.name == "models/enemies/brigadier" || r.name == "models/enemies/boss" ||
                            r.name == "models/vehicles/driver";
        if (!figure)
            continue;
        SCOPED_TRACE(r.name);
        ++figures;
        RenderModel* m = Load(r.name.c_str());
        ASSERT_NE(m, nullptr);
        const ModelSkeleton& s = m->GetSkeleton();
        std::vector<bool> onRight(s.bones.size(), false);
        u32 pairs = 0;
        for (u32 i = 0; i < s.bones.size(); ++i) {
            std::string left;
            if (!RightSide(s.bones[i].name, left))
                continue;
            SCOPED_TRACE(s.bones[i].name);
            const i32 twin = m->GetBoneIndex(left.c_str());
            ASSERT_GE(twin, 0) << left;
            const float side = s.bones[i].bind.GetTranslation().Dot(right);
            EXPECT_GT(side, 0.05f);
            EXPECT_NEAR(s.bones[u32(twin)].bind.GetTranslation().Dot(right), -side, 1e-4f) << left;
            onRight[i] = true;
            ++pairs;
        }
        EXPECT_GT(pairs, 0u);
        for (u32 i = 0; i < m->GetHitBoxCount(); ++i) {
            const HitBox& h = m->GetHitBox(i);
            if (h.bone < 0 || !onRight[u32(h.bone)])
                continue;
            EXPECT_GT((s.bones[u32(h.bone)].bind.GetTranslation() + h.origin).Dot(right), 0.0f) << h.boneName.CStr();
        }
        for (u32 i = 0; i < m->GetMeshCount(); ++i) {
            const i32 bone = m->GetMesh(i).firstBone;
            if (bone < 0 || !onRight[u32(bone)])
                continue;
            ModelMeshVertices v;
            ASSERT_TRUE(RenderModel::ReadMeshVertices(m->GetMeshFileName(), i, v));
            for (const Vec3& p : v.positions)
                EXPECT_GT(p.Dot(right), 0.0f) << "mesh " << i << " of " << s.bones[u32(bone)].name;
        }
        if (const PhysicsModel* c = m->GetCollisionModel()) {
            for (u32 b = 0; b < c->bodyCount; ++b) {
                const i32 bone = m->GetBoneIndex(c->bodies[b].boneName);
                if (bone < 0 || !onRight[u32(bone)])
                    continue;
                // Physics space mirrors z only: x is the model's x there.
                for (u32 k = 0; k < c->bodies[b].shapeCount; ++k)
                    EXPECT_GT((c->bodies[b].pose.t.x + c->bodies[b].shapes[k].localPose.t.x) * right.x, 0.0f)
                        << "body of " << c->bodies[b].boneName;
            }
        }
    }
    EXPECT_GE(figures, 16u);
}

// The hero's blade hangs from his right hand pointing ahead: the blade's bones run along
// its hand point's +y, so the tip a metre up that axis lies in front of him and on his right.
TEST_F(GeneratedModels, TheHerosBladePointsAheadFromHisRightHand)
{
    const Vec3 right = FigureRight();
    for (const char* name : {"models/characters/hero", "models/characters/hero_mutant",
                             "models/characters/hero_transition"}) {
        SCOPED_TRACE(name);
        RenderModel* m = Load(name);
        ASSERT_NE(m, nullptr);
        for (const char* hand : {"LP_right", "joint1"}) {
            SCOPED_TRACE(hand);
            const i32 bone = m->GetBoneIndex(hand);
            ASSERT_GE(bone, 0);
            const Matrix4& bind = m->GetSkeleton().bones[u32(bone)].bind;
            const Vec3 tip = bind.TransformPoint(Vec3(0.0f, 1.0f, 0.0f));
            EXPECT_NEAR(tip.z - bind.GetTranslation().z, -1.0f, 1e-4f) << "ahead";
            EXPECT_NEAR(tip.y, bind.GetTranslation().y, 1e-4f) << "level";
            EXPECT_GT(tip.Dot(right), 0.2f);
        }
    }
}

// The generated files of a one-model recipe text, by their names' endings.
std::map<std::string, std::vector<u8>> GeneratedFiles(const std::string& text)
{
    contentgen::Recipes recipes;
    EXPECT_TRUE(contentgen::ParseRecipeText(text.data(), text.size(), "model.txt", recipes));
    std::vector<contentgen::GeneratedFile> files;
    EXPECT_TRUE(contentgen::RecipeModels(recipes, files));
    std::map<std::string, std::vector<u8>> out;
    for (contentgen::GeneratedFile& f : files)
        out[f.name.substr(f.name.rfind('/') + 1)] = std::move(f.bytes);
    return out;
}

bool OpenChunk(const std::vector<u8>& bytes, ChunkFileReader& reader, u32 type, u32& chunk)
{
    if (reader.Open("generated", bytes.data(), u32(bytes.size())) != CHUNK_FILE_OK)
        return false;
    const i32 found = reader.FindChunk(type);
    chunk = u32(found);
    return found >= 0;
}

// Model-space matrices of the skeleton posed by the animation at a time, as an animated
// entity builds them (local: the bind's turn then the key's, at the bind's place plus the
// key's offset; row vectors, local x parent), the mover held at its bind place.
std::vector<Matrix4> PosedBones(const ModelSkeleton& s, const SourceAnimation& a, float time, i32 mover)
{
    std::vector<Matrix4> out(s.bones.size());
    for (size_t i = 0; i < s.bones.size(); ++i) {
        const ModelBone& b = s.bones[i];
        const Matrix4 bind = b.parent >= 0 ? b.bind * s.bones[size_t(b.parent)].inverseBind : b.bind;
        const PoseEntry key = i32(i) == mover ? PoseEntry() : SourceAnimation::SampleBone(a, u32(i), time);
        Matrix4 local = ComposeRotation(bind.ToQuaternion(), key.rotation).ToMatrix();
        local.SetTranslation(bind.GetTranslation() + key.position);
        out[i] = b.parent >= 0 ? local * out[size_t(b.parent)] : local;
    }
    return out;
}

Vec3 MirrorX(const Vec3& v)
{
    return Vec3(-v.x, v.y, v.z);
}

// A figure built with "mirror" is the written one seen in a mirror across x: its bones,
// turned and posed by every kind of limb motion, sit and point where the written one's
// mirror images do, and so do its boxes, ragdoll body and hit box; the mover's motion and
// turn, which go in the game's directions, are the written ones.
TEST(ContentGenParts, AMirroredFigureIsTheWrittenOneSeenInAMirror)
{
    auto recipe = [](bool mirror) {
        return std::string("model \"models/man\" {\n") + (mirror ? " mirror\n" : "") +
               " bone root - (0 0 0)\n"
               " bone arm_r root (0.25 1.45 0.05) yaw 30\n"
               " bone LP_right arm_r (0.3 0.85 -0.1) pitch -70 yaw 20\n"
               " bone tip LP_right (0.45 0.6 -0.4)\n"
               " mover root\n"
               " box upper_arm_r arm_r 0 (0.24 1.15 -0.06) (0.34 1.48 0.06)\n"
               " cylinder knob LP_right 0 (0.3 0.85 -0.1) 0.05 0.1\n"
               " skin default (\"textures/a.tga\")\n"
               " body arm_r 3 { box upper_arm_r \"Flesh\" (0.24 1.15 -0.06) (0.34 1.48 0.06) }\n"
               " hitbox upper_arm_r arm_r (0.24 1.15 -0.06) (0.34 1.48 0.08)\n"
               " anim slash IDLE 1.0 10 {\n"
               "  move (0.5 0 -2) turn 30\n"
               "  swing arm_r y 70 0.1\n"
               "  swing arm_r z -30 0\n"
               "  swing arm_r x 25 0.3\n"
               "  rotate LP_right y 10 80\n"
               "  slide tip (0.1 0 0) (0.2 0.1 0.05)\n"
               " }\n"
               "}\n";
    };
    auto written = GeneratedFiles(recipe(false));
    auto mirrored = GeneratedFiles(recipe(true));
    for (const char* name : {"man.mdl", "man.mdp", "man.model", "man_slash.anim"}) {
        ASSERT_TRUE(written.count(name)) << name;
        ASSERT_TRUE(mirrored.count(name)) << name;
    }

    ModelSkeleton skeleton[2];
    SourceAnimation anim[2];
    PhysicsModel collision[2];
    ChunkFileReader readers[2][3];
    const std::map<std::string, std::vector<u8>>* files[2] = {&written, &mirrored};
    for (int k = 0; k < 2; ++k) {
        u32 chunk = 0;
        ASSERT_TRUE(OpenChunk(files[k]->at("man.mdl"), readers[k][0], MODEL_CHUNK_SKELETON, chunk));
        ASSERT_TRUE(ModelSkeleton::Load(readers[k][0], chunk, skeleton[k], "man"));
        ASSERT_TRUE(OpenChunk(files[k]->at("man_slash.anim"), readers[k][1], MODEL_CHUNK_ANIMATION, chunk));
        ASSERT_TRUE(SourceAnimation::Load(readers[k][1], chunk, anim[k]));
        ASSERT_TRUE(OpenChunk(files[k]->at("man.mdp"), readers[k][2], MODEL_CHUNK_COLLISION, chunk));
        ASSERT_TRUE(PhysicsModel::Load(readers[k][2].GetChunkData(chunk), readers[k][2].GetEntry(chunk).size,
                                       collision[k], "man"));
    }
    ASSERT_EQ(skeleton[0].bones.size(), 4u);
    ASSERT_EQ(skeleton[1].bones.size(), 4u);
    const Vec3 probes[] = {Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)};
    for (float t : {0.0f, 0.2f, 0.45f, 0.8f, 1.0f}) {
        const std::vector<Matrix4> a = PosedBones(skeleton[0], anim[0], t, 0);
        const std::vector<Matrix4> b = PosedBones(skeleton[1], anim[1], t, 0);
        for (size_t i = 0; i < a.size(); ++i) {
            SCOPED_TRACE(testing::Message() << skeleton[0].bones[i].name << " at " << t);
            const Vec3 pa = MirrorX(a[i].GetTranslation()), pb = b[i].GetTranslation();
            EXPECT_NEAR(pb.x, pa.x, 1e-4f);
            EXPECT_NEAR(pb.y, pa.y, 1e-4f);
            EXPECT_NEAR(pb.z, pa.z, 1e-4f);
            // The bone's axes: the mirror of the written turn applied to the mirrored axis.
            for (const Vec3& d : probes) {
                const Vec3 da = MirrorX(a[i].TransformVector(MirrorX(d))), db = b[i].TransformVector(d);
                EXPECT_NEAR(db.x, da.x, 1e-4f);
                EXPECT_NEAR(db.y, da.y, 1e-4f);
                EXPECT_NEAR(db.z, da.z, 1e-4f);
            }
        }
        // The mover's own key is the written one.
        const PoseEntry ma = SourceAnimation::SampleBone(anim[0], 0, t), mb = SourceAnimation::SampleBone(anim[1], 0, t);
        EXPECT_NEAR(mb.position.Distance(ma.position), 0.0f, 1e-5f) << t;
        EXPECT_NEAR(std::fabs(mb.rotation.Dot(ma.rotation)), 1.0f, 1e-5f) << t;
    }
    // The right arm's box on the other side, as wide as written.
    contentgen::Recipes recipes;
    const std::string text = recipe(true);
    ASSERT_TRUE(contentgen::ParseRecipeText(text.data(), text.size(), "model.txt", recipes));
    const contentgen::ModelRecipe& r = recipes.models.at(0);
    EXPECT_FLOAT_EQ(r.parts[0].min[0], -0.34f);
    EXPECT_FLOAT_EQ(r.parts[0].max[0], -0.24f);
    EXPECT_FLOAT_EQ(r.parts[1].centre[0], -0.3f);
    // The ragdoll body and its box, in physics space (z mirrored, x as in the model).
    ASSERT_EQ(collision[1].bodyCount, 1u);
    EXPECT_NEAR(collision[1].bodies[0].pose.t.x, -collision[0].bodies[0].pose.t.x, 1e-6f);
    EXPECT_NEAR(collision[1].bodies[0].shapes[0].localPose.t.x, -collision[0].bodies[0].shapes[0].localPose.t.x, 1e-6f);
    EXPECT_NEAR(collision[1].bodies[0].pose.t.x + collision[1].bodies[0].shapes[0].localPose.t.x, -0.29f, 1e-5f);
    // The hit box, centre in its bone's frame: a mirrored x and no "-0" written.
    const std::string description(mirrored.at("man.model").begin(), mirrored.at("man.model").end());
    EXPECT_NE(description.find("0 arm_r (-0.0400 -0.1350 -0.0400) (0.0500 0.1650 0.0700)"), std::string::npos)
        << description;
    EXPECT_EQ(description.find("-0.0000"), std::string::npos) << description;
    for (PhysicsModel& c : collision)
        PhysicsModel::Release(c);
}

TEST(ContentGenParts, HullShapesCookThePartInPhysicsSpace)
{
    const char* text = "model \"models/ramp\" {\n"
                       " bone root - (0 0 -1)\n"
                       " wedge ramp root 0 (0 0 -4) (2 1 0)\n"
                       " skin default (\"textures/a.tga\")\n"
                       " body root 100 { hull ramp \"Default\" ramp }\n"
                       "}\n";
    PhysicsModel model;
    ASSERT_NO_FATAL_FAILURE(LoadCollision(text, "models/ramp", model));
    ASSERT_EQ(model.shapeCount, 1u);
    const PhysicsModelShape& hull = model.bodies[0].shapes[0];
    EXPECT_EQ(hull.type, u32(sdk::SHAPE_CONVEX));
    ASSERT_NE(hull.convexMesh, nullptr);
    EXPECT_FLOAT_EQ(model.bodies[0].pose.t.z, 1.0f);
    // Half of a 2 x 1 x 4 box, less the margin the cooker moves the points in by.
    EXPECT_NEAR(hull.convexMesh->GetVolume(), 4.0f, 0.3f);
    // Model z from -4 to 0 is -3 to 1 from the bone; mirrored, -1 to 3. The tall end (+z
    // in the model) lies at physics z near -1.
    float tallZ = 0.0f, top = -1.0f;
    for (const sdk::Vec3& p : hull.convexMesh->GetPoints()) {
        EXPECT_GT(p.z, -1.05f);
        EXPECT_LT(p.z, 3.05f);
        if (p.y > top) {
            top = p.y;
            tallZ = p.z;
        }
    }
    EXPECT_LT(tallZ, 0.0f);
    PhysicsModel::Release(model);
}

TEST(ContentGenParts, JointBreakLimitsAndKinematicBodiesReachTheCollisionData)
{
    const char* text = "model \"models/arm\" {\n"
                       " bone root - (0 0 0)\n"
                       " bone arm root (0.2 1 0)\n"
                       " bone tip arm (2 1 0)\n"
                       " box post root 0 (-0.1 0 -0.1) (0.1 1.1 0.1)\n"
                       " skin default (\"textures/a.tga\")\n"
                       " body root 50 kinematic { box post \"Default\" (-0.1 0 -0.1) (0.1 1.1 0.1) }\n"
                       " body arm 10 { box bar \"Default\" (0.2 0.95 -0.05) (2 1.05 0.05) }\n"
                       " body tip 1 { box cap \"Default\" (2 0.95 -0.05) (2.2 1.05 0.05) }\n"
                       " joint hinge root arm revolute -5 80 break 400 250\n"
                       " joint cap arm tip spherical 10 10\n"
                       "}\n";
    PhysicsModel model;
    ASSERT_NO_FATAL_FAILURE(LoadCollision(text, "models/arm", model));
    ASSERT_EQ(model.bodyCount, 3u);
    EXPECT_EQ(model.bodies[0].params.flags & PHYSICS_BODY_KINEMATIC, PHYSICS_BODY_KINEMATIC);
    EXPECT_EQ(model.bodies[1].params.flags & PHYSICS_BODY_KINEMATIC, 0u);
    ASSERT_EQ(model.jointCount, 2u);
    EXPECT_EQ(model.joints[0].breakForce, 400.0f);
    EXPECT_EQ(model.joints[0].breakTorque, 250.0f);
    // Without "break" the joint holds whatever pulls it.
    EXPECT_EQ(model.joints[1].breakForce, 0.0f);
    EXPECT_EQ(model.joints[1].breakTorque, 0.0f);
    PhysicsModel::Release(model);
}

// A mesh shape holds a part's triangles relative to the body's bone, mirrored into physics
// space with each triangle's order reversed: every face still points away from the part's
// middle there.
TEST(ContentGenParts, MeshShapesKeepTheirFacesPointingOutInPhysicsSpace)
{
    const char* text = "model \"models/block\" {\n"
                       " bone root - (0 0 -1)\n"
                       " box block root 0 (0 0 -4) (2 1 0)\n"
                       " skin default (\"textures/a.tga\")\n"
                       " body root 100 { mesh block \"Default\" block }\n"
                       "}\n";
    PhysicsModel model;
    ASSERT_NO_FATAL_FAILURE(LoadCollision(text, "models/block", model));
    const PhysicsModelShape& shape = model.bodies[0].shapes[0];
    EXPECT_EQ(shape.type, u32(sdk::SHAPE_MESH));
    ASSERT_NE(shape.triangleMesh, nullptr);
    const std::vector<float>& p = shape.triangleMesh->GetPoints();
    const std::vector<u32>& t = shape.triangleMesh->GetTriangles();
    EXPECT_EQ(p.size(), 8u * 3u) << "shared corners merged";
    ASSERT_EQ(t.size(), 12u * 3u);
    // Model z -4..0 is -3..1 from the bone; mirrored, -1..3: the middle at (1, 0.5, 1).
    const Vec3 middle(1.0f, 0.5f, 1.0f);
    for (size_t i = 0; i < t.size(); i += 3) {
        auto at = [&](u32 v) { return Vec3(p[v * 3], p[v * 3 + 1], p[v * 3 + 2]); };
        const Vec3 a = at(t[i]), b = at(t[i + 1]), c = at(t[i + 2]);
        EXPECT_GT((b - a).Cross(c - a).Dot((a + b + c) / 3.0f - middle), 0.0f) << "triangle " << i / 3;
    }
    PhysicsModel::Release(model);
}

// Every part shape is convex: each triangle must face away from the part's middle, and
// its vertices' normals with it, or the renderer culls the outside.
TEST(ContentGenParts, TrianglesAndNormalsFaceOut)
{
    contentgen::ModelPartRecipe box, wedge, wheel;
    box.kind = contentgen::ModelPartRecipe::Box;
    wedge.kind = contentgen::ModelPartRecipe::Wedge;
    for (contentgen::ModelPartRecipe* p : {&box, &wedge})
        for (int i = 0; i < 3; ++i) {
            p->min[i] = -1.0f - float(i);
            p->max[i] = 2.0f + float(i);
        }
    wheel.kind = contentgen::ModelPartRecipe::Cylinder;
    wheel.centre[0] = 3.0f;
    wheel.centre[2] = -1.0f;
    wheel.radius = 0.45f;
    wheel.width = 0.35f;
    wheel.bone = 4;
    for (const contentgen::ModelPartRecipe* p : {&box, &wedge, &wheel}) {
        const models::MeshDesc m = contentgen::PartMesh(*p);
        SCOPED_TRACE(static_cast<int>(p->kind));
        ASSERT_EQ(m.format, 14u); // XNT1
        ASSERT_EQ(m.streams.size(), 1u);
        ASSERT_EQ(m.streams[0].bytes.size(), size_t(m.vertexCount) * m.vertexSize);
        EXPECT_EQ(m.firstBone, i32(p->bone));
        EXPECT_EQ(m.boneCount, 1u);
        auto position = [&m](u16 i) {
            float f[3];
            std::memcpy(f, m.streams[0].bytes.data() + size_t(i) * m.vertexSize, 12);
            return Vec3(f[0], f[1], f[2]);
        };
        auto normal = [&m](u16 i) {
            i16 n[3];
            std::memcpy(n, m.streams[0].bytes.data() + size_t(i) * m.vertexSize + 12, 6);
            return Vec3(n[0], n[1], n[2]) / 32767.0f;
        };
        // Inside the solid: the mean of its corners (the box middle lies on a wedge's slope).
        Vec3 middle;
        for (u16 i = 0; i < m.vertexCount; ++i)
            middle += position(i) / float(m.vertexCount);
        ASSERT_EQ(m.indices.size() % 3, 0u);
        ASSERT_GE(m.indices.size(), 12u);
        for (size_t t = 0; t < m.indices.size(); t += 3) {
            const u16 a = m.indices[t], b = m.indices[t + 1], c = m.indices[t + 2];
            ASSERT_LT(std::max({a, b, c}), m.vertexCount);
            const Vec3 face = (position(b) - position(a)).Cross(position(c) - position(a));
            const Vec3 centre = (position(a) + position(b) + position(c)) / 3.0f;
            EXPECT_GT(face.Dot(centre - middle), 0.0f) << "triangle " << t / 3;
            for (u16 v : {a, b, c})
                EXPECT_GT(normal(v).Dot(face), 0.0f) << "triangle " << t / 3;
        }
    }
}

} // namespace
} // namespace zel::test
