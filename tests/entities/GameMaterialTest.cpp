// Game materials: the sorted table and its lookups, damage factors, the impact frame,
// decal choice, and the physics materials they make on a real physics scene.
#include <cmath>
#include <set>
#include <string>

#include "entities/EntitiesTestUtil.h"
#include "game/entities/DamageInfo.h"
#include "game/entities/EntityEffects.h"
#include "game/entities/GameMaterial.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsModel.h"
#include "physics/PhysicsShared.h"
#include "physics/PhysicsWorld.h"
#include "platform/physics/SdkScene.h"
#include "script/ScriptServer.h"
#include "sound/SoundSystem.h"

namespace zel::ai::test {
namespace {

// Feeds material tables, from short Lua snippets or the shipped file, to the material manager and
// checks what comes out. RunTable turns a snippet into the dictionary LoadTable takes, by
// assigning it to the global __t and reading that back. The base fixture creates the manager
// before a test and destroys it afterwards, while the recorder types take the place of the entity
// and the effect system so that calls can be read back as lists. The physics fixture adds a real
// scene, which has to exist before InitPhysMaterials runs.
ScriptDict RunTable(const std::string& lua)
{
    EXPECT_TRUE(ScriptServer::Get()->RunString(("__t = " + lua).c_str(), "test")) << lua;
    ScriptDict globals, out;
    ScriptServer::Get()->GetGlobals(globals);
    globals.GetDict("__t", out);
    return out;
}

// Records the decals an entity is given.
class DecalTarget : public BaseEntity {
public:
    void AddDecal(const DecalArgs& args) override
    {
        // A null name is stored as empty text, since a std::string must not be built from a null
        // pointer.
        names.push_back(args.name ? args.name : "");
        sizes.push_back(args.size);
        axes.push_back(args.axis);
    }
    // AddDecal fills the three lists in step, so one index describes one decal until a test clears
    // a list.
    std::vector<std::string> names;
    std::vector<float> sizes;
    std::vector<Vec3> axes;
};

struct RecordingEffects : IEntityEffects {
    // Refuses a single name and accepts all others, so a load can fail in a test without any
    // effect files. The name is recorded before the answer is given, so refused loads are listed
    // too.
    bool LoadEffect(const char* name) override
    {
        loaded.push_back(name);
        return std::string(name) != "vehicle_hit effect not defined!";
    }
    void SpawnEffect(const char* name, const Matrix4& transform) override
    {
        spawned.push_back(name);
        // Just the latest transform is kept, while the names pile up.
        last = transform;
    }
    std::vector<std::string> loaded;
    std::vector<std::string> spawned;
    Matrix4 last;
};

// A counter in place of a random source: it gives 0, 1, 2 and so on, which makes the picks
// repeatable. Sequence takes no argument, so its state has to live outside it.
int g_sequence = 0;
int Sequence() { return g_sequence++; }

class GameMaterials : public ::testing::Test {
protected:
    void SetUp() override { manager = GameMaterialManager::Create(); }
    void TearDown() override
    {
        // A test hands in a recorder that is a local of its body and is already destroyed when
        // TearDown runs. The pointer is dropped first so that destroying the manager can't reach
        // it.
        SetEntityEffects(nullptr);
        GameMaterialManager::Destroy();
    }
    GameMaterialManager* manager = nullptr;
};

TEST_F(GameMaterials, SortedByteOrderExactLookupAndDefault)
{
    // A value that is not a table, such as skipped = 3, makes no row, and the number key 7 becomes
    // the name "7". The order goes by byte value: '7' is 55, 'A' 65, 'a' 97 and 'b' 98.
    ASSERT_TRUE(manager->LoadTable(RunTable("{b = {}, A = {}, a = {}, [7] = {}, skipped = 3}")));
    ASSERT_EQ(manager->GetCount(), 4u);
    const char* expected[] = {"7", "A", "a", "b"};
    for (u32 i = 0; i < 4; ++i)
        EXPECT_STREQ(manager->GetAt(i)->GetName(), expected[i]);
    EXPECT_EQ(manager->FindMaterial("a"), manager->GetAt(2));
    EXPECT_EQ(manager->FindMaterial("B"), nullptr);
    EXPECT_EQ(manager->GetDefault(), nullptr) << "no row named Default";

    manager->Clear();
    ASSERT_TRUE(manager->LoadTable(RunTable("{x = {}, Default = {}, default = {}}")));
    ASSERT_NE(manager->GetDefault(), nullptr);
    EXPECT_STREQ(manager->GetDefault()->GetName(), "Default");
    u16 index = 1;
    // Finding the row is what makes this true, not having a physics material: x gives true
    // together with the invalid index, while X is no row and gives false.
    EXPECT_TRUE(manager->GetPhysMaterialIndex("x", index));
    EXPECT_EQ(index, PHYSICS_INVALID_MATERIAL) << "no physics material made yet";
    EXPECT_FALSE(manager->GetPhysMaterialIndex("X", index));
}

TEST_F(GameMaterials, OverlongNameIsRefused)
{
    const std::string longName(52, 'n');
    LogCapture log;
    // 52 characters is one past the limit and 51 is the longest name that fits. The long row is
    // dropped with an error, yet the load as a whole succeeds and keeps the other row.
    ASSERT_TRUE(manager->LoadTable(RunTable("{" + longName + " = {}, " + std::string(51, 'k') + " = {}}")));
    ASSERT_EQ(manager->GetCount(), 1u);
    EXPECT_EQ(manager->GetAt(0)->name.Length(), 51u);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "is longer than 51 characters"));
}

TEST_F(GameMaterials, DamageFactorsAndSkidMark)
{
    ASSERT_TRUE(manager->LoadTable(RunTable(
        "{m = {dmg_explosion = 3, dmg_bullet = 0.5, dmg_heat = 'hot', skidmark = 'mud'}, plain = {}}")));
    GameMaterial* m = manager->FindMaterial("m");
    // The set bits are looked at in a fixed order and the first one decides alone; factors are not
    // multiplied together. Explosion with bullet gives 3, not 3 * 0.5 = 1.5, and sword with bullet
    // gives 1, because the missing sword field doesn't pass the question on to bullet.
    const struct {
        u32 bits;
        float factor;
    } cases[] = {
        {DMG_EXPLOSION | DMG_BULLET, 3.0f}, // explosion is read first
        {DMG_BULLET, 0.5f},
        {DMG_SWORD | DMG_BULLET, 1.0f},     // sword comes first and is absent
        {DMG_GENERIC, 1.0f},
        {DMG_STEAM | DMG_PLASMA, 1.0f},     // bits that are never looked at
        {DMG_HEAT, 1.0f},                   // not a number
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(m->GetDamageFactor(c.bits), c.factor) << std::hex << c.bits;
    EXPECT_STREQ(m->GetSkidMarkName(), "mud");
    EXPECT_STREQ(manager->FindMaterial("plain")->GetSkidMarkName(), "skidMark1");
    // A material that was never loaded has no fields to read and must fall back to 1.
    GameMaterial empty;
    EXPECT_FLOAT_EQ(empty.GetDamageFactor(DMG_EXPLOSION), 1.0f);
}

TEST_F(GameMaterials, ImpactFrame)
{
    // Row 1 is the normal, row 0 is (y, -x, 0) of the normal brought to unit length, and row 2 is
    // row 0 cross row 1. For the normal (1, 0, 0) that gives (0, -1, 0) and then (0, 0, 1).
    // Straight along z both x and y are 0 and leave no direction, so row 0 is (1, 0, 0) there.
    const struct {
        Vec3 normal;
        Vec3 rows[3];
    } cases[] = {
        {Vec3(0, 0, 1), {Vec3(1, 0, 0), Vec3(0, 0, 1), Vec3(0, -1, 0)}},
        {Vec3(0, 1, 0), {Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)}},
        {Vec3(1, 0, 0), {Vec3(0, -1, 0), Vec3(1, 0, 0), Vec3(0, 0, 1)}},
    };
    for (const auto& c : cases) {
        const Matrix4 m = GameMaterialManager::EffectTransform(Vec3(5, 6, 7), c.normal);
        for (u32 r = 0; r < 3; ++r) {
            const Vec3 row = m.GetRow(r);
            EXPECT_NEAR(row.x, c.rows[r].x, 1e-5f) << r;
            EXPECT_NEAR(row.y, c.rows[r].y, 1e-5f) << r;
            EXPECT_NEAR(row.z, c.rows[r].z, 1e-5f) << r;
        }
        EXPECT_EQ(m.GetTranslation().z, 7.0f);
    }
    // A normal that leans only a little off z (sparks of a hit head-on along z) still gets
    // a rotation: unit axes at right angles, whose quaternion (what a save keeps of the
    // effect) is a unit one, so a load puts the effect back as it was.
    for (const Vec3& lean : {Vec3(2e-5f, 0, 1), Vec3(0, -1.5e-5f, -1), Vec3(3e-4f, -2e-4f, -1), Vec3(1e-3f, 1e-3f, 1)}) {
        const Vec3 normal = lean * (1.0f / lean.Length());
        const Matrix4 m = GameMaterialManager::EffectTransform(Vec3(5, 6, 7), normal);
        SCOPED_TRACE(testing::Message() << "normal " << normal.x << " " << normal.y << " " << normal.z);
        for (u32 r = 0; r < 3; ++r) {
            EXPECT_NEAR(m.GetRow(r).Length(), 1.0f, 1e-6f) << r;
            // The remainder pairs row 0 with 1, 1 with 2 and 2 with 0, so each pair is tested
            // once.
            EXPECT_NEAR(m.GetRow(r).Dot(m.GetRow((r + 1) % 3)), 0.0f, 1e-6f) << r;
        }
        // The length of the normal's xy part, about 2e-5 for the first lean. Row 0 must still come
        // from dividing by it: that lean expects (0, -1, 0), not the (1, 0, 0) of a normal
        // straight along z.
        const float flat = std::sqrt(normal.x * normal.x + normal.y * normal.y);
        EXPECT_NEAR(m.GetRow(0).x, normal.y / flat, 1e-6f);
        EXPECT_NEAR(m.GetRow(0).y, -normal.x / flat, 1e-6f);
        const Quaternion q = m.ToQuaternion();
        EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-6f);
    }
}

TEST_F(GameMaterials, DecalsPickEachNameAndScaleWithin75To100Percent)
{
    ASSERT_TRUE(manager->LoadTable(
        RunTable("{m = {hit = {decal = {'d1', 'd2', 'd3'}, decal_size = 2}, none = {decal = {}}, one = {decal = 'x'},"
                 " bad = {decal = 5}}}")));
    GameMaterial* m = manager->FindMaterial("m");
    DecalTarget target;
    // Reset so that the picks don't depend on what has drawn from the counter before.
    g_sequence = 0;
    manager->SetRandomSource(&Sequence);
    for (int i = 0; i < 30; ++i)
        manager->SpawnDecal(m, "hit", Vec3(), Vec3(0, 1, 0), &target, 0);
    const std::set<std::string> seen(target.names.begin(), target.names.end());
    EXPECT_EQ(seen, (std::set<std::string>{"d1", "d2", "d3"}));
    // The row's decal_size is 2, so the limits are 2 * 0.75 = 1.5 and 2 * 1 = 2.
    for (float s : target.sizes) {
        EXPECT_GE(s, 1.5f);
        EXPECT_LE(s, 2.0f);
    }
    EXPECT_NEAR(target.axes[0].Length(), 1.0f, 1e-4f);
    EXPECT_NEAR(target.axes[0].Dot(Vec3(0, 1, 0)), 0.0f, 1e-4f) << "the decal axis lies in the surface";

    // Three ways to get no decal: an empty list of names, a decal field that is a number, and a
    // usable name with no entity to put it on. The last can't show up in target; it checks that a
    // null entity is tolerated.
    target.names.clear();
    manager->SpawnDecal(m, "none", Vec3(), Vec3(0, 1, 0), &target, 0);
    manager->SpawnDecal(m, "bad", Vec3(), Vec3(0, 1, 0), &target, 0);
    manager->SpawnDecal(m, "one", Vec3(), Vec3(0, 1, 0), nullptr, 0);
    EXPECT_TRUE(target.names.empty());
    LogCapture log;
    manager->SpawnDecal(m, "missing", Vec3(), Vec3(0, 1, 0), &target, 0);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Material 'Materials.m' has no effect 'missing'"));
    manager->SetRandomSource(nullptr);
}

TEST_F(GameMaterials, EffectsLoadOnceAndImpactsSpawnTheirEffect)
{
    RecordingEffects fx;
    // Installed before the table is loaded, because LoadTable itself asks for the effects and the
    // counts below include those requests.
    SetEntityEffects(&fx);
    LogCapture log;
    ASSERT_TRUE(manager->LoadTable(
        RunTable("{m = {hit = {particle_effect = 'sparks'}, vehicle_hit = {particle_effect = 'crunch'}},"
                 " n = {vehicle_hit = {}}}")));
    EXPECT_EQ(std::count(fx.loaded.begin(), fx.loaded.end(), "sparks"), 1);
    EXPECT_STREQ(manager->FindMaterial("m")->vehicleHitEffect, "crunch");
    // Row n has a vehicle_hit entry that names no particle effect, which is reported under the
    // row's name. The complete row m must not be reported.
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Error in game material 'n'"));
    EXPECT_FALSE(log.Contains(LOG_ERROR, "Error in game material 'm'"));
    manager->FindMaterial("m")->LoadEffects();
    EXPECT_EQ(std::count(fx.loaded.begin(), fx.loaded.end(), "sparks"), 1) << "a second call does nothing";

    manager->PlayEffect(manager->FindMaterial("m"), Vec3(1, 2, 3), Vec3(0, 0, 1), "hit", nullptr, 0,
                        MATERIAL_EFFECT_PARTICLES | MATERIAL_EFFECT_SOUND | MATERIAL_EFFECT_DECAL);
    ASSERT_EQ(fx.spawned.size(), 1u);
    // For the normal (0, 0, 1) row 2 of the impact frame is (0, -1, 0), so this value shows that
    // the frame reached the spawned effect.
    EXPECT_EQ(fx.last.GetRow(2).y, -1.0f);
    manager->PlayEffect(manager->FindMaterial("m"), Vec3(), Vec3(0, 0, 1), "hit", nullptr, 0, MATERIAL_EFFECT_SOUND);
    EXPECT_EQ(fx.spawned.size(), 1u) << "only the flagged parts play";

    // Without an audio device a hit's sound is skipped without a line: the sound system
    // reported the missing device once when it started.
    ASSERT_FALSE(SoundSystem::IsSoundOn());
    ASSERT_TRUE(manager->LoadTable(RunTable("{m = {hit = {particle_effect = 'sparks', sound = 'bullet_hit'}}}")));
    // Created after the load, so that it holds just what the three PlayEffect calls log.
    LogCapture quiet;
    const size_t sparks = fx.spawned.size();
    for (int i = 0; i < 3; ++i)
        manager->PlayEffect(manager->FindMaterial("m"), Vec3(), Vec3(0, 0, 1), "hit", nullptr, 0,
                            MATERIAL_EFFECT_PARTICLES | MATERIAL_EFFECT_SOUND);
    EXPECT_EQ(fx.spawned.size(), sparks + 3u) << "the sparks still fly";
    EXPECT_TRUE(quiet.Lines().empty());
}

// A physics scene for the materials.
class GameMaterialsPhysics : public GameMaterials {
protected:
    void SetUp() override
    {
        GameMaterials::SetUp();
        // A fatal failure in SetUp makes gtest skip the test body but still run TearDown.
        ASSERT_TRUE(PhysicsWorld::Init());
        sdk::SceneDesc desc;
        ASSERT_TRUE(PhysicsWorld::CreateScene(desc));
        PhysicsWorld::LoadMaterials();
    }
    void TearDown() override
    {
        // The manager goes while the scene still exists, because its rows and the scene's
        // materials are tied together. The scene then goes before the world that made it.
        GameMaterials::TearDown();
        PhysicsWorld::ReleaseScene();
        PhysicsWorld::Shutdown();
    }
};

TEST_F(GameMaterialsPhysics, RowsWithPhysGetMaterialsOthersAreSkipped)
{
    ASSERT_TRUE(manager->LoadTable(RunTable("{Default = {phys = {dynamic = 0.7}}, rock = {phys = {static = 2}},"
                                            " ghost = {}}")));
    LogCapture log;
    manager->InitPhysMaterials();
    // Default takes over index 0, the material a scene has from the start, while rock gets an
    // entry of its own. A row without a phys field keeps the invalid index and doesn't stop the
    // others.
    EXPECT_EQ(manager->FindMaterial("Default")->physMaterial, 0);
    const u16 rock = manager->FindMaterial("rock")->physMaterial;
    EXPECT_NE(rock, 0);
    EXPECT_NE(rock, PHYSICS_INVALID_MATERIAL);
    // The link has to work in both directions: the row knows its index, and the index leads back
    // to the same row.
    EXPECT_EQ(PhysicsShared::GetShapeGameMaterialByIndex(rock), manager->FindMaterial("rock"));
    EXPECT_EQ(manager->FindMaterial("ghost")->physMaterial, PHYSICS_INVALID_MATERIAL);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Could not find physics material description ('phys' field) for material "
                                        "'ghost'"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Failed to initialize game material 'ghost', skipping it"));
}

TEST_F(GameMaterialsPhysics, ShippedFileLoadsAndWheelsGetTire)
{
    LogCapture log;
    ASSERT_TRUE(manager->Load());
    manager->InitPhysMaterials();
    // One error line anywhere in loading the shipped file fails the test. Lines of other levels
    // are let through.
    for (const auto& line : log.Lines())
        EXPECT_NE(line.level, LOG_ERROR) << line.text;
    ASSERT_NE(manager->GetDefault(), nullptr);
    GameMaterial* tire = manager->FindMaterial("tire");
    ASSERT_NE(tire, nullptr);
    ASSERT_NE(tire->physMaterial, PHYSICS_INVALID_MATERIAL);
    EXPECT_FLOAT_EQ(PhysicsWorld::GetScene()->GetMaterialFromIndex(tire->physMaterial)->GetDesc().dynamicFriction,
                    1.0f) << "tire takes the rubber row";
    // The shipped skid marks: dark rubber on asphalt, brown ruts on grass (decals.lua).
    ASSERT_NE(manager->FindMaterial("asphalt"), nullptr);
    ASSERT_NE(manager->FindMaterial("grass"), nullptr);
    EXPECT_STREQ(manager->FindMaterial("asphalt")->GetSkidMarkName(), "skidMark1");
    EXPECT_STREQ(manager->FindMaterial("grass")->GetSkidMarkName(), "skidMarkGrass");

    PhysicsModelShape shapes[2];
    shapes[0].type = sdk::SHAPE_BOX;
    shapes[0].dimensions[0] = shapes[0].dimensions[1] = shapes[0].dimensions[2] = 0.5f;
    shapes[0].material = "Default";
    // The wheel names no material, unlike the box. It has to end up with tire because of its shape
    // type alone.
    shapes[1].type = sdk::SHAPE_WHEEL;
    shapes[1].dimensions[0] = 0.4f;
    PhysicsModelBody body;
    body.name = "car";
    body.shapes = shapes;
    body.shapeCount = 2;
    PhysicsModel model;
    model.bodies = &body;
    model.bodyCount = 1;
    model.shapeCount = 2;
    PhysicsActor* car = PhysicsShared::CreateSimpleDynamic(model, Matrix4::Translation(Vec3(0, 3, 0)), false,
                                                           ScriptDict());
    ASSERT_NE(car, nullptr);
    const sdk::Actor* actor = car->actor;
    // Without this flag the test would pass on an actor with no wheel at all, as the check inside
    // the loop would never run.
    bool sawWheel = false;
    for (u32 i = 0; i < actor->GetShapeCount(); ++i) {
        if (actor->GetShapes()[i]->GetType() == sdk::SHAPE_WHEEL) {
            sawWheel = true;
            EXPECT_EQ(PhysicsShared::GetShapeGameMaterial(*actor->GetShapes()[i]), tire);
        }
    }
    EXPECT_TRUE(sawWheel);
    PhysicsActor::Release(car);
}

TEST_F(GameMaterialsPhysics, EveryShippedSurfaceShowsEachGunsImpact)
{
    ASSERT_TRUE(manager->Load());
    RecordingEffects fx;
    SetEntityEffects(&fx);
    LogCapture log;
    // Eight surfaces by five kinds make forty pairs, and each pair must spawn exactly one effect.
    // A count taken before each call lets a failure name its own pair.
    for (const char* surface : {"Default", "tire", "asphalt", "dirt", "metal", "wood", "ice", "grass"}) {
        GameMaterial* m = manager->FindMaterial(surface);
        ASSERT_NE(m, nullptr) << surface;
        for (const char* kind : {"bullet", "shell", "explosion", "plasma", "common_bullet"}) {
            const size_t before = fx.spawned.size();
            manager->PlayEffect(m, Vec3(0, 0, 0), Vec3(0, 1, 0), kind, nullptr, 0,
                                MATERIAL_EFFECT_PARTICLES | MATERIAL_EFFECT_SOUND | MATERIAL_EFFECT_DECAL);
            EXPECT_EQ(fx.spawned.size(), before + 1u) << surface << " " << kind;
        }
    }
    for (const auto& line : log.Lines())
        EXPECT_NE(line.level, LOG_ERROR) << line.text;
    // Shots into turf throw up earth, not sparks.
    fx.spawned.clear();
    for (const char* kind : {"bullet", "shell", "common_bullet"})
        manager->PlayEffect(manager->FindMaterial("grass"), Vec3(), Vec3(0, 1, 0), kind, nullptr, 0,
                            MATERIAL_EFFECT_PARTICLES);
    EXPECT_EQ(fx.spawned, std::vector<std::string>(3, "particles/fx/turf_hit.fx"));
}

TEST_F(GameMaterialsPhysics, FullMaterialTableAndClear)
{
    // InitPhysMaterials is left out on purpose: both rows must still be without a physics material
    // when the scene's table is full.
    ASSERT_TRUE(manager->LoadTable(RunTable("{Default = {phys = {}}, last = {phys = {}}}")));
    // Fill the scene's table, then the next material is refused with the invalid index.
    sdk::Scene* scene = PhysicsWorld::GetScene();
    sdk::MaterialDesc d;
    while (scene->CreateMaterial(d)) {
    }
    LogCapture log;
    EXPECT_EQ(PhysicsWorld::CreateMaterial(RunTable("{}"), "more", nullptr), PHYSICS_INVALID_MATERIAL);
    EXPECT_FALSE(manager->FindMaterial("last")->CreatePhysMaterial());
    // Default needs no new entry, so it succeeds where last is refused. The call also ties the row
    // to material 0, which the box below relies on.
    EXPECT_TRUE(manager->FindMaterial("Default")->CreatePhysMaterial()) << "material 0 is always there";

    sdk::ShapeDesc s;
    s.type = sdk::SHAPE_BOX;
    s.dimensions = sdk::Vec3(1, 1, 1);
    sdk::ActorDesc a;
    sdk::Actor* actor = PhysicsWorld::CreateActor(a, s);
    ASSERT_NE(actor, nullptr);
    // The shape was given no material, so it has the scene's material 0 and leads to the Default
    // row.
    EXPECT_EQ(PhysicsShared::GetShapeGameMaterial(*actor->GetShapes()[0]), manager->GetDefault());
    // The scene and the actor outlive the rows. Clear has to unhook material 0 from its row, or
    // the shape would still lead to a material that is gone.
    manager->Clear();
    EXPECT_EQ(scene->GetMaterialFromIndex(0)->userData, nullptr);
    EXPECT_EQ(PhysicsShared::GetShapeGameMaterial(*actor->GetShapes()[0]), nullptr);
    ASSERT_NE(scene->GetMaterialFromIndex(0), nullptr) << "the scene keeps its own material";
}

} // namespace
} // namespace zel::ai::test
