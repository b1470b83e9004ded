// The physical level entities over arbitrary input, headless (null renderer, the
// generated models, the shipped definitions). The bytes make
//   - definitions of a breakable prop, a gibbed body with a "gibs" table, a multi-body
//     construction (constructions, breaking joints, loose breakables and gib sets on the
//     tower, barrier arm and fence models) with its break impulse and link table, a
//     static shield and a force field, each key's Lua type and value chosen by the bytes;
//   - a level element list placing them with vehicle clips and anchors whose attributes
//     the bytes choose.
// Everything is spawned, given physics and run 120 frames on a floor while the bytes
// knock, damage and break it. Checks that every entity's pose stays finite, that one
// burst makes at most 10 gibs, that a construction manages at most 64 parts and a
// cascade releases each part once, and that nothing crashes.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "PhysicsFuzzSupport.h"
#include "WeaponsFuzzSupport.h"
#include "engine/ModelManager.h"
#include "game/entities/ActionEvent.h"
#include "game/entities/AutoFadeRemoveList.h"
#include "game/entities/DamageInfo.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "game/entities/SimpleGib.h"
#include "game/level/BreakableEntity.h"
#include "game/level/CollisionSoundsList.h"
#include "game/level/LevelClasses.h"
#include "game/level/MultiBodies.h"
#include "kernel/ClassRegistry.h"
#include "kernel/Random.h"
#include "kernel/XmlFile.h"
#include "physics/PhysicsWorld.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "script/ScriptServer.h"

using namespace zel;
using namespace zel::ai;

namespace {

using namespace fuzz::weapon_text;

// Every game material the models name is the default one, except the names the bytes
// make up.
struct PhysicalMaterials : IGameMaterialLookup {
    // Start() sets this before it hands the lookup to the physics; GetPhysMaterialIndex reads it
    // without a null check, so the order must stay.
    fuzz::FuzzPhysicsMaterials* base = nullptr;
    // Refuses an empty or null name and any name that begins with 't', leaving index untouched;
    // "metal" gets its own index and every other name the default one. So of the names the
    // generators write, "t0" and "t" fail, "metal" gives metalIndex and "Flesh" gives
    // defaultIndex.
    bool GetPhysMaterialIndex(const char* name, u16& index) override
    {
        // A std::string must not be built from a null pointer, so null is treated as the empty
        // name.
        const std::string n = name ? name : "";
        if (n.empty() || n[0] == 't')
            return false;
        index = n == "metal" ? base->metalIndex : base->defaultIndex;
        return true;
    }
};

// Builds the engine once per process and remembers the outcome. The started flag is set before the
// work, so a start that failed halfway is not tried again over half-made singletons: later calls
// return false and ZelFuzzOne ignores its input. The value of ready turns true only if the last
// step, the script, succeeds.
bool Start()
{
    static bool started = false;
    static bool ready = false;
    if (started)
        return ready;
    started = true;
    if (!fuzz::StartKernelOnce())
        return false;
    static char root[] = "/tmp/brakmor_fuzz_physical_XXXXXX";
    if (!fuzz::OpenShippedDataFolder("level_physical", root, "models/props/tower.mdl"))
        return false;
    // Definitions refer to classes by name, so the classes are registered before EntityDefs loads
    // any.
    ClassRegistry::Init();
    RegisterLevelClasses();
    RegisterGameClasses();
    if (!ScriptServer::Get()->Initialize()) {
        std::fprintf(stderr, "level_physical: the scripts do not start\n");
        return false;
    }
    XmlFile::InitLibrary();
    if (!rend::InitWith(std::make_unique<gfx::NullGfxSystem>()) ||
        !rend::CreateDevice(gfx::WindowHandle{}, 320, 240, false))
        return false;
    rend::MaterialManager::Get()->LoadPatterns();
    ModelManager::Create();
    EntityDefs::Create();
    // Static because its address is given to PhysicsShared below and is used long after this
    // function has returned.
    static PhysicalMaterials materials;
    materials.base = fuzz::StartPhysicsOnce();
    if (!materials.base) {
        std::fprintf(stderr, "level_physical: the physics does not start\n");
        return false;
    }
    // The classes of the other game libraries are not registered here: their definitions
    // are refused, the level's load.
    EntityDefs::Get()->Load("GameData/def/main.lua");
    ActionEventManager::Create();
    PhysicsShared::SetGameMaterialLookup(&materials);
    // Gives the level code a small ai table: DEFAULT and HIGH are the two anchor names that
    // Elements() can write and that exist, while its "nope" and "" do not. The three callbacks do
    // nothing. If this chunk fails, ready stays false and no input runs.
    ready = ScriptServer::Get()->RunString(
        "ai = ai or {}; ai.Anchors = { DEFAULT = 0, HIGH = 1 }\n"
        "function ai:OnBreakableConstruction(cause, part, name, pos, rot) end\n"
        "function ai:OnBreakableJoint(entity, joint) end\n"
        "function ai:OnBreakableSimple(entity, breaker) end\n",
        "fuzz physical");
    return ready;
}

// Gib joints, link keys and link entries all draw from this one list, so links can form chains and
// cycles, name the same part twice or name the part they belong to.
const char* const PART_NAMES[] = {"block1", "block2", "block3", "block4", "block5", "block6", "plank1",
                                  "plank3", "arm", "root", "nope"};

// Returns the name with its quotes, so the text works both as a Lua string value and, inside
// brackets, as a table key. A draw of 13 gives 13 % 11 = 2, which is "block3".
std::string PartName(WeaponBytes& b)
{
    return std::string("\"") + PART_NAMES[b.Next() % (sizeof(PART_NAMES) / sizeof(PART_NAMES[0]))] + "\"";
}

// Writes the Lua text of one definition, drawing from the bytes as it goes. Wherever Any() wraps a
// value, the text passed to it is the well-formed one.
std::string BreakableDef(WeaponBytes& b)
{
    std::string t = "{ class = " + Pick(b, {"BreakableEntity", "BreakableEntity", "BreakableSimple"}) +
                    ", damageable = true, damaging = true, model = " +
                    Pick(b, {"models/props/crate_breakable", "models/props/barrel", "models/props/fence", ""}) + ", ";
    t += Keys(b, {"health", "burn_level", "burn_rate", "burn_rate_self", "drop_rnd"},
              [&](const char*) { return Number(b); });
    t += "trafficator = " + Any(b, "true") + ", become_debris = " + Any(b, "true") + ", ";
    t += "physics = { solid_type = " + Any(b, "1") + ", mass = " + Any(b, Number(b)) + " }, ";
    std::string pieces = "{ ";
    // Zero to five pieces. A piece may name FuzzBreakable, the very definition being written, so
    // the table can refer to itself; "Missing" stands for a definition that this code never makes.
    for (u32 i = 0, n = b.Next() % 6; i < n; ++i)
        pieces += Any(b, "{ def = " + Pick(b, {"Crate_Splinter", "FuzzBreakable", "Missing"}) +
                             ", pos = Vec3(" + Number(b) + ", 0, 0), force_collision = " + Any(b, "true") + " }") +
                  ", ";
    t += "broken_defs = " + Any(b, pieces + "}") + ", ";
    // An even draw leaves the key out altogether, which is a different case from a key that holds
    // a value of the wrong type.
    if (b.Next() % 2)
        t += "explosion = " + Any(b, Pick(b, {"PhysExplosion_Barrel", "Crate_Splinter", "Missing"})) + ", ";
    if (b.Next() % 2)
        t += "drop_item = " + Any(b, Pick(b, {"Crate_Splinter", "Missing"})) + ", ";
    return t + "}";
}

std::string GibbedDef(WeaponBytes& b)
{
    std::string t = "{ class = \"BaseEntity\", model = \"models/props/tower\", ";
    t += "gib_velocity_scale = " + Any(b, Number(b)) + ", gib_material = " + Any(b, Pick(b, {"Flesh", "metal", "t"})) +
         ", ";
    std::string gibs = "{ ";
    // Up to 15 entries, more than the 10 gibs ZelFuzzOne accepts from one burst, so the limit is
    // really reached for.
    for (u32 i = 0, n = b.Next() % 16; i < n; ++i) {
        std::string g = "{ model = " + Any(b, "\"models/fx/gib\"") + ", ";
        if (b.Next() % 4)
            g += "joint = " + Any(b, PartName(b)) + ", ";
        g += Keys(b, {"mass", "decal", "bindfx"}, [&](const char*) { return Number(b); });
        gibs += Any(b, g + "}") + ", ";
    }
    return t + "gibs = " + Any(b, gibs + "}") + " }";
}

std::string ConstructionDef(WeaponBytes& b)
{
    std::string t = "{ class = " + Pick(b, {"BreakableConstruction", "BreakableJoint", "BreakableSimple", "Gibs",
                                            "MultiBodyEntity"}) +
                    ", model = " + Pick(b, {"models/props/tower", "models/props/barrier_arm", "models/props/fence",
                                            "models/props/crate", ""}) +
                    ", ";
    t += "break_impulse = " + Any(b, Number(b)) + ", break_sound = " + Any(b, "\"impact_wood\"") + ", ";
    std::string links = "{ ";
    // Up to seven links, each written as a part name and its list, for example ["block1"] = {
    // "block2", { "arm", 5 }, counter = 2 }. An entry is either a bare name or a pair of name and
    // number, and counter is a named field beside the list part. A key drawn twice leaves a single
    // entry in the Lua table.
    for (u32 i = 0, n = b.Next() % 8; i < n; ++i) {
        std::string list = "{ ";
        for (u32 j = 0, m = b.Next() % 6; j < m; ++j)
            list += (b.Next() % 2 ? PartName(b) : "{ " + Any(b, PartName(b)) + ", " + Any(b, Number(b)) + " }") + ", ";
        list += "counter = " + Any(b, Number(b)) + " ";
        links += "[" + PartName(b) + "] = " + Any(b, list + "}") + ", ";
    }
    t += "breaking_links = " + Any(b, links + "}") + ", ";
    t += "physics = { hinge = { break_force = " + Any(b, Number(b)) + ", break_torque = " + Any(b, Number(b)) + " } }";
    return t + " }";
}

// Returns an empty string when the first draw is a multiple of 5, so the attribute is missing from
// the element; otherwise the second draw picks the value. Draws of 7 and 5 for the four box_size
// values give 5 % 4 = 1, hence box_size="0 0 0". The leading space lets results be joined
// directly. The list must not be empty, and values are written unescaped, so they must hold no
// quotes or markup.
std::string Attribute(WeaponBytes& b, const char* name, std::initializer_list<const char*> values)
{
    if (b.Next() % 5 == 0)
        return "";
    const size_t i = b.Next() % values.size();
    return std::string(" ") + name + "=\"" + values.begin()[i] + "\"";
}

// Places one element of each kind; the bytes change only positions and attributes. FuzzGibbed is
// left out because ZelFuzzOne spawns it by itself to count its gibs.
std::string Elements(WeaponBytes& b)
{
    std::string x = "<EntityContainer>\n";
    // x and z are whole numbers from 0 to 8, so entities may overlap or share a spot, which gives
    // the physics contacts from the start.
    const auto place = [&](const char* name, const char* def, const std::string& attributes) {
        x += std::string("<Entity Name=\"") + name + "\" Def=\"" + def + "\" Pos=\"" + std::to_string(b.Next() % 9) +
             " 0.05 " + std::to_string(b.Next() % 9) + "\" Rot=\"0 0 0 1\"" + attributes + "/>\n";
    };
    place("construction", "FuzzConstruction", "");
    place("breakable", "FuzzBreakable", "");
    place("crate", "Crate_Breakable", "");
    place("clip", "BaseClip",
          Attribute(b, "box_size", {"1 4 24", "0 0 0", "nan 1 1", "-3 2 1e30"}) +
              Attribute(b, "clip_type", {"0", "1", "2", "3", "7", "x"}) +
              Attribute(b, "mat_name", {"metal", "t0", ""}));
    place("anchor", "Anchor", Attribute(b, "anchorType", {"DEFAULT", "HIGH", "nope", ""}));
    place("shield", "StaticShield_Gate",
          Attribute(b, "width", {"12", "30", "1", "nan", "-5", "1e30"}) + Attribute(b, "active", {"true", "false", "2"}));
    place("field", "ForceField_Lift",
          Attribute(b, "radius", {"6", "0", "nan", "1e30"}) +
              Attribute(b, "constant", {"0 11 0", "nan 0 0", "0 1e30 0", "1 2"}) +
              Attribute(b, "ignoreObjMass", {"true", "false"}));
    return x + "</EntityContainer>\n";
}

// Fails on NaN as well as on either infinity, in any element.
bool FiniteMatrix(const Matrix4& m)
{
    for (float v : m.m)
        if (!std::isfinite(v))
            return false;
    return true;
}

// Counts live entities only: one flagged ENTITY_REMOVED can still be in the table until
// PurgeRemoved runs and would distort the count.
int CountClass(EntityContainer* c, GameClass cls)
{
    int n = 0;
    EntityInnerContainer& table = c->GetMainTable();
    for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next) {
        BaseEntity* e = table.GetNode(i).object;
        n += e && !e->HasFlags(ENTITY_REMOVED) && IsGameClass(e, cls);
    }
    return n;
}

// Draws once for each live entity: 0 is an impact on one of its actors, 1 is damage, 2 is an
// event, and 3 or 4 leaves it alone. The next index is read after the blow, so an entity's node
// must outlast it; the purge comes later in the frame.
void Knock(EntityContainer* c, WeaponBytes& b)
{
    EntityInnerContainer& table = c->GetMainTable();
    for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next) {
        BaseEntity* e = table.GetNode(i).object;
        if (!e || e->HasFlags(ENTITY_REMOVED))
            continue;
        PhysicsActor* actors[SELF_DESTRUCTOR_MAX_PARTS];
        const int n = e->GetActors(actors, int(SELF_DESTRUCTOR_MAX_PARTS));
        switch (b.Next() % 5) {
        case 0:
            // An entity without actors would make the remainder a division by zero and leave
            // nothing to index.
            if (n > 0)
                e->OnImpact(actors[b.Next() % n], Vec3(0.0f, 0.0f, float(b.Next()) * 100.0f), e->GetPosition(), nullptr);
            break;
        case 1: {
            DamageInfo d;
            d.Init(nullptr, nullptr, float(b.Next()), 1);
            e->TakeDamage(d);
            break;
        }
        case 2:
            e->AcceptEvent(b.Next() % 2 ? "Break" : "Deactivate", nullptr, nullptr, Variant());
            break;
        default:
            break;
        }
    }
}

// Runs after each frame's purge. The cascade test changes the constructions it checks, so it is
// kept for the last frame, when no later frame can be disturbed.
void CheckAll(EntityContainer* c, bool last)
{
    EntityInnerContainer& table = c->GetMainTable();
    for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next) {
        BaseEntity* e = table.GetNode(i).object;
        if (!e)
            continue;
        fuzz::Check(FiniteMatrix(e->GetWorldMatrix()));
        if (IsGameClass(e, GameClass::MultiBodyEntity)) {
            const auto* m = static_cast<MultiBodyEntity*>(e);
            // The count is checked before the loop uses it as an index limit.
            fuzz::Check(m->m_parts.bodyCount >= 0 && m->m_parts.bodyCount <= i32(MULTIBODY_MAX_BODIES));
            for (i32 k = 0; k < m->m_parts.bodyCount; ++k)
                fuzz::Check(m->m_parts.bodies[k] && FiniteMatrix(m->m_parts.bodies[k]->pose));
        }
        if (last && IsGameClass(e, GameClass::BreakableConstruction)) {
            auto* t = static_cast<BreakableConstruction*>(e);
            fuzz::Check(t->m_destructor.count >= 0 && t->m_destructor.count <= i32(SELF_DESTRUCTOR_MAX_PARTS));
            // A cascade over the table releases each held part once at most.
            PhysicsActor* actors[SELF_DESTRUCTOR_MAX_PARTS];
            const int n = t->GetActors(actors, int(SELF_DESTRUCTOR_MAX_PARTS));
            int held = 0;
            // Parts that are still kinematic are the ones not yet released. They must be counted
            // before the cascade, which changes them: with five parts of which two are already
            // loose, held is 3 and the cascade may release at most 3.
            for (i32 k = 0; k < t->m_destructor.count; ++k)
                held += t->m_destructor.parts[k].actor->IsKinematic();
            // With no actors, actors[0] would be uninitialized.
            if (n > 0) {
                // The impulse is close to the largest float, so it exceeds practically any finite
                // break limit and drives the cascade as far as it can go.
                const int released =
                    SelfDestructor::OnImpact(Vec3(0.0f, 3.4e38f, 0.0f), t->m_destructor, nullptr, actors[0]);
                fuzz::Check(released <= held);
            }
        }
    }
}

} // namespace

// One reader feeds everything in turn: the random seed, the definitions, the elements, the gib
// burst and then the knocks. Adding or removing a draw in an early step shifts what all later
// bytes mean, so stored inputs would no longer replay the same run.
extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (!Start() || size > 4096)
        return 0;
    zel::fuzz::Reached();
    WeaponBytes b{data, size};
    // Ties the engine's random numbers to the input, so that the same bytes give the same run.
    SeedRand(b.Next());
    ScriptServer* scripts = ScriptServer::Get();
    const std::string defs = "Def.FuzzBreakable = " + BreakableDef(b) + "\nDef.FuzzGibbed = " + GibbedDef(b) +
                             "\nDef.FuzzConstruction = " + ConstructionDef(b) + "\n";
    // The container and the floor do not exist yet, so leaving here needs no teardown of them.
    if (!scripts->RunString(defs.c_str(), "fuzz physical"))
        return 0;
    // The parsed definitions are rebuilt from the Lua Def table, which now holds the three new
    // ones; without the Clear, those of the previous input could linger.
    EntityDefs::Get()->Clear();
    EntityDefs::Get()->LoadDefsTable();
    EntityContainer* container = CreateEntityContainer();
    fuzz::Check(container != nullptr);
    // The clock and these lists are static and outlive the container, so they are reset to keep
    // one input from affecting the next.
    EntityContainer::s_time = 0.0f;
    AutoFadeRemoveList::Clear();
    CollisionSoundsList::Clear();
    TrafficatorSigns::Clear();
    // This function owns the floor, not the container, and releases it at the end.
    PhysicsActor* floor = PhysicsShared::CreateBoxActor(nullptr, Vec3(100.0f, 0.5f, 100.0f),
                                                        Matrix4::Translation(Vec3(0.0f, -0.5f, 0.0f)), nullptr, true);
    const std::string xml = Elements(b);
    XmlFile doc;
    // If the list does not load, the run goes on with the gibbed body alone.
    if (doc.LoadFromMemory(reinterpret_cast<const u8*>(xml.data()), u32(xml.size()))) {
        XmlFileNode::ConstIterT root = doc.FindChild("EntityContainer");
        if (root != doc.ChildrenEnd())
            container->LoadFromXmlNode(XmlFileNode(*root));
    }
    container->CreateAllPhysics();
    // One burst of the gibbed body.
    if (BaseEntity* body = container->SpawnEntity("FuzzGibbed", nullptr)) {
        // Comparing with the count before the burst leaves out gibs that were there already: from
        // 2 to 12 passes, from 2 to 13 does not.
        const int before = CountClass(container, GameClass::SimpleGib);
        SpawnGibs(body, Vec3(float(b.Next()) - 128.0f, 1.0f, 0.0f));
        fuzz::Check(CountClass(container, GameClass::SimpleGib) - before <= 10);
    }
    const float dt = 1.0f / 30.0f;
    // Four seconds of game time, with a round of knocks at frames 0, 10 and so on up to 110,
    // twelve in all.
    for (int frame = 0; frame < 120; ++frame) {
        if (frame % 10 == 0)
            Knock(container, b);
        // The clock moves first, so physics, actions and entities all see the same time within a
        // frame. The purge precedes the checks, so these look at what the next frame will start
        // with.
        EntityContainer::s_frameTime = dt;
        EntityContainer::s_time += dt;
        PhysicsWorld::Update(dt);
        if (ActionEventManager* actions = ActionEventManager::Get())
            actions->Update(dt);
        container->UpdateEntities(dt);
        container->PurgeRemoved();
        CheckAll(container, frame == 119);
    }
    // The entities go while the floor still exists, and the static lists are emptied once the
    // entities are gone.
    DestroyEntityContainer();
    AutoFadeRemoveList::Clear();
    CollisionSoundsList::Clear();
    TrafficatorSigns::Clear();
    if (floor)
        PhysicsActor::Release(floor);
    // Drops this input's three definitions and collects them at once, so Lua memory does not build
    // up from input to input; the shipped definitions stay in Def for the next one.
    scripts->RunString("Def.FuzzBreakable = nil; Def.FuzzGibbed = nil; Def.FuzzConstruction = nil; collectgarbage()",
                       "fuzz physical");
    return 0;
}
