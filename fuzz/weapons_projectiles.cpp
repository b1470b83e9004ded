// Shells, mines, the projectile guns and the spike guns from generated definitions on a
// headless truck with a body on a floor (null renderer, the generated models, the shipped
// definitions). The bytes choose the keys of each definition and the Lua type of each
// value: a shell of every class, a mine with its attached effects, a projectile gun on
// the roof, a spike gun on the nose and a mine placer at the back. The truck then runs 120
// frames in fight mode with every trigger and special held, driving into a parked truck.
// Checks that every matrix of the trucks, their equipment, the shells and the mines stays
// finite, and that nothing crashes.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "FuzzSupport.h"
#include "PhysicsFuzzSupport.h"
#include "WeaponsFuzzSupport.h"
#include "engine/ModelManager.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "game/vehicles/JetBooster.h"
#include "game/vehicles/Vehicle.h"
#include "game/weapons/Gun.h"
#include "game/weapons/ProximityMine.h"
#include "game/weapons/Shell.h"
#include "game/weapons/Tracer.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "physics/PhysicsWorld.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "script/ScriptServer.h"

using namespace zel;
using namespace zel::ai;

namespace {

using namespace fuzz::weapon_text;

// Called twice per input, for FuzzShell and FuzzShell2, with fresh bytes each time, so the gun's
// normal and special ammo can differ in class as well as in values.
std::string ShellDef(WeaponBytes& b)
{
    std::string t = "{ class = " + Pick(b, {"Rocket", "PlasmaBunch", "RazorBladeDisk", "GuidedMissile", "Shell",
                                            "BaseEntity"}) +
                    ", model = " + Pick(b, {"models/weapons/rocket", "", "models/weapons/razor_disk"}) +
                    ", damaging = true, ";
    t += Keys(b,
              {"fly_time", "max_speed", "acceleration", "min_turning_radius", "altitude_over_ground", "velocity",
               "frequency", "amplitude", "bounce_count", "bounce_deviation", "velocity_after_bounce", "altitude",
               "turn_radius", "remove_time_out", "mass"},
              [&](const char*) { return Number(b); });
    t += "fly_over_ground = " + Any(b, "true") + ", ";
    t += "impact_type = " + Any(b, Pick(b, {"bullet", "explosion", "nope"})) + ", ";
    // An even byte leaves the key out. When it is there it may name FuzzShell, so a shell can be
    // given itself, or the other shell, as its blast wave.
    if (b.Next() % 2)
        t += "blastwave = " + Any(b, Pick(b, {"FuzzBlast", "Missing", "FuzzShell"})) + ", ";
    if (b.Next() % 2)
        t += "trace_effect = " + Any(b, "\"particles/fx/rocket_trail.fx\"") + ", trace_joint_name = " +
             Any(b, Pick(b, {"root", "nope"})) + ", ";
    return t + "}";
}

std::string MineDef(WeaponBytes& b)
{
    std::string t = "{ class = " + Pick(b, {"ProximityMine", "BaseEntity"}) + ", model = " +
                    Pick(b, {"models/weapons/mine", "", "models/props/crate"}) + ", damageable = true, health = 5, ";
    t += Keys(b, {"trigger_size", "countdown", "activation_time"}, [&](const char*) { return Number(b); });
    // Unlike the numbers above, the text offered for these flags is always true.
    t += Keys(b, {"force_explosion", "player_only"}, [&](const char*) { return std::string("true"); });
    t += "blastwave = " + Any(b, Pick(b, {"FuzzBlast", "Missing", "FuzzMine"})) + ", ";
    std::string effects = "{ ";
    // Up to five effects, with types varied at three levels: each field, then the whole entry,
    // then the list itself when it is written below. A list entry can therefore be something other
    // than a table, and so can the whole list.
    for (u32 i = 0, n = b.Next() % 6; i < n; ++i)
        effects += Any(b, "{ name = " + Any(b, Pick(b, {"particles/fx/mine_blink.fx", "mine_beep", ""})) +
                              ", type = " + Any(b, Pick(b, {"psys", "snd", "light"})) + ", joint = " +
                              Any(b, Pick(b, {"root", "nope"})) + ", pos = " + Any(b, "Vec3(0, 1, 0)") +
                              ", kill_after_played = " + Any(b, "true") + " }") +
                   ", ";
    t += "attach_effects = " + Any(b, effects + "}") + ", ";
    return t + "}";
}

std::string ProjectileGunDef(WeaponBytes& b)
{
    std::string t = "{ class = " + Pick(b, {"Laser", "PlasmaGun", "RocketLauncher", "GuidedMissileLauncher",
                                            "RazorBlade", "MinePlacer"}) +
                    ", model = " + Pick(b, {"models/weapons/rocket_launcher", "models/weapons/laser",
                                            "models/weapons/mine_placer", "models/props/crate", ""}) + ", ";
    // One key list serves all six classes, with no regard to which class reads which key, so a gun
    // may carry settings meant for another.
    t += Keys(b,
              {"firing_rate", "shot_dispersion", "charge_size", "recharge_time", "firing_range", "shell_speed",
               "shell_mass", "shell_damage", "special_recharge_time", "special_duration", "special_radius",
               "special_rocket_count", "special_lock_distance", "special_lock_radius", "beam_width"},
              [&](const char*) { return Number(b); });
    t += "have_special_fire = " + Any(b, "true") + ", right_side_gun = " + Any(b, "true") + ", ";
    // The names cross over on purpose of coverage: a launcher may get the mine as ammo, and the
    // mine key below may name a shell.
    t += "ammo = " + Any(b, Pick(b, {"FuzzShell", "FuzzShell2", "FuzzMine", "Missing"})) + ", ";
    t += "special_ammo = " + Any(b, Pick(b, {"FuzzShell", "FuzzShell2", "Missing"})) + ", ";
    t += "mine_def = " + Any(b, Pick(b, {"FuzzMine", "FuzzShell", "Missing"})) + ", ";
    // The colour texts have three fields, four fields, a word and a lone number, so the parser
    // meets too many, too few and none it can read as a number.
    t += "color = " + Any(b, Pick(b, {"255 0 0", "1 2 3 4", "red", "9"})) + ", ";
    return t + "}";
}

std::string SpikeDef(WeaponBytes& b)
{
    std::string t = "{ class = " + Pick(b, {"SpikeGun", "Shocker", "BurstArmour"}) + ", model = " +
                    Pick(b, {"models/weapons/spikes", "", "models/weapons/shocker"}) + ", ";
    t += Keys(b, {"damage", "damage_velocity", "armour_coef", "paralyze_duration", "impulse_value", "up_term"},
              [&](const char*) { return Number(b); });
    // The last choice differs from the first only in its capital, which tries a name that matches
    // only if case is ignored.
    t += "armour_type = " + Any(b, Pick(b, {"front", "left", "right", "rear", "Front"})) + ", ";
    t += "continued_collide = " + Any(b, "true") + ", ";
    t += "touch_effect = " + Any(b, "\"particles/fx/sparks.fx\"") + ", work_effect = " +
         Any(b, "\"particles/fx/spikes_work.fx\"") + ", ";
    // Two remainders in three give an explicit box, one unit to either side and between -2.7 and
    // -2.2 in z, at the truck's nose. Otherwise both corners are absent together.
    if (b.Next() % 3)
        t += "box_min = \"-1 0.6 -2.7\", box_max = \"1 1.1 -2.2\", ";
    return t + "}";
}

// FuzzBlast is what the shells and the mine may name as their blast wave. Its class may be
// BaseEntity, so a reference that resolves can still lead to something that is no blast wave.
std::string BlastDef(WeaponBytes& b)
{
    std::string t = "{ class = " + Pick(b, {"BlastWave", "BaseEntity"}) + ", damaging = true, ";
    t += Keys(b, {"intensity", "damage_intensity", "blast_minDistance", "blast_radius", "up_term"},
              [&](const char*) { return Number(b); });
    return t + "}";
}

bool Start() { return fuzz::StartWeaponsWorld("weapons_projectiles"); }

bool FiniteMatrix(const Matrix4& m)
{
    for (float v : m.m)
        if (!std::isfinite(v))
            return false;
    return true;
}

void CheckWorld(EntityContainer* container)
{
    EntityInnerContainer& table = container->GetMainTable();
    for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next) {
        BaseEntity* e = table.GetNode(i).object;
        if (!e || e->HasFlags(ENTITY_REMOVED))
            continue;
        // Only these four families are checked; other entities in the table, such as blast waves,
        // are passed over. Entities already marked as removed are skipped above, since they only
        // wait for the purge.
        if (e->IsA(&Shell::s_classDesc) || e->IsA(&ProximityMine::s_classDesc) || e->IsA(&Vehicle::s_classDesc) ||
            e->IsA(&Gun::s_classDesc))
            fuzz::Check(FiniteMatrix(e->GetWorldMatrix()));
    }
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    // The world is started before the size is looked at, so an oversized input still sets it up
    // and then returns without running anything.
    if (!Start() || size > 4096)
        return 0;
    zel::fuzz::Reached();
    WeaponBytes b{data, size};
    ScriptServer* scripts = ScriptServer::Get();
    // The placer is the one weapon with fixed values: whatever the bytes make of FuzzGun, there is
    // still a MinePlacer that refers to the generated FuzzMine.
    std::string defs = "Def.FuzzShell = " + ShellDef(b) + "\nDef.FuzzShell2 = " + ShellDef(b) +
                       "\nDef.FuzzMine = " + MineDef(b) + "\nDef.FuzzBlast = " + BlastDef(b) +
                       "\nDef.FuzzGun = " + ProjectileGunDef(b) + "\nDef.FuzzSpikes = " + SpikeDef(b) +
                       "\nDef.FuzzPlacer = { class = 'MinePlacer', model = 'models/weapons/mine_placer', "
                       "firing_rate = 600, mine_def = 'FuzzMine' }\n";
    // The copy of Def.Truck is shallow, so nested tables are shared with the original. Replacing
    // guns and weapon_groups whole leaves Def.Truck untouched, whereas writing into a nested table
    // here would change the shipped truck for later inputs too. The front spikes belong to neither
    // weapon group.
    defs += "Def.FuzzTruck = {}\nfor k, v in pairs(Def.Truck) do Def.FuzzTruck[k] = v end\n"
            "Def.FuzzTruck.damageable = true\n"
            "Def.FuzzTruck.guns = { roof = { def_name = 'FuzzGun', joint_name = 'slot_roof' },"
            " front = { def_name = 'FuzzSpikes', joint_name = 'slot_front' },"
            " back = { def_name = 'FuzzPlacer', joint_name = 'slot_back' } }\n"
            "Def.FuzzTruck.weapon_groups = { primary = { 'roof' }, back = { 'back' } }\n";
    // A script error ends the run before the container and floor exist, so there is nothing to
    // destroy.
    if (!scripts->RunString(defs.c_str(), "fuzz projectiles"))
        return 0;
    // Definitions loaded for the previous input are dropped first, then the table is read again,
    // before the first spawn needs it.
    EntityDefs::Get()->Clear();
    EntityDefs::Get()->LoadDefsTable();
    EntityContainer* container = CreateEntityContainer();
    fuzz::Check(container != nullptr);
    Tracer::ClearList();
    EntityContainer::s_time = 0.0f;
    PhysicsActor* floor = PhysicsShared::CreateBoxActor(nullptr, Vec3(100.0f, 0.5f, 100.0f),
                                                        Matrix4::Translation(Vec3(0.0f, -0.5f, 0.0f)), nullptr, true);
    // A parked truck ahead to aim at and to ram, and a mine of the definition beside it.
    if (BaseEntity* parked = container->SpawnEntity("Truck_Enemy", nullptr)) {
        parked->SetPosition(Vec3(0.0f, 0.8f, -15.0f));
        parked->SetRelationshipGroup(2);
        parked->CreatePhysics();
    }
    if (BaseEntity* mine = container->SpawnEntity("FuzzMine", nullptr)) {
        // At z -8 the mine lies on the line between the driven truck at 0 and the parked one at
        // -15, so full throttle leads over it. With a definition of class BaseEntity it is just
        // another entity there.
        mine->SetPosition(Vec3(0.0f, 0.0f, -8.0f));
        mine->CreatePhysics();
    }
    BaseEntity* e = container->SpawnEntity("FuzzTruck", nullptr);
    // Without a vehicle the whole drive is skipped, but control still falls through to the
    // teardown below.
    if (e && IsGameClass(e, GameClass::Vehicle)) {
        auto* v = static_cast<Vehicle*>(e);
        v->SetPosition(Vec3(0.0f, 0.8f, 0.0f));
        v->SetRelationshipGroup(3);
        v->CreatePhysics();
        v->SetPlayerControlled(true);
        v->ForceSetFightMode();
        const float dt = 1.0f / 30.0f;
        // 120 frames of 1/30 s make four simulated seconds. No bytes are read in this loop: the
        // input acts only through the definitions.
        for (int frame = 0; frame < 120; ++frame) {
            if (!v->HasFlags(ENTITY_REMOVED)) {
                v->SetControl(true, VEHICLE_CONTROL_THROTTLE, 1.0f);
                v->SetFiring(true, VEHICLE_FIRE_ALL);
                v->SetFiring(true, VEHICLE_FIRE_BACK);
                // The special trigger is set on each gun directly rather than through a weapon
                // group, so the front spikes get it as well. A slot may hold no gun, for example
                // when its definition did not produce one, hence the null test.
                for (u32 i = 0; i < v->GetGunCount(); ++i)
                    if (Gun* g = v->GetGunAt(i))
                        g->SetSpecialTrigger(true);
            }
            // The clock moves on before the update, so entities see the new time in the same
            // frame. The check comes last, after the physics step, so a matrix spoilt by either is
            // caught in the frame where it happened.
            EntityContainer::s_frameTime = dt;
            EntityContainer::s_time += dt;
            container->UpdateEntities(dt);
            container->PurgeRemoved();
            PhysicsWorld::Update(dt);
            CheckWorld(container);
        }
    }
    DestroyEntityContainer();
    Tracer::ClearList();
    // The floor belongs to no entity, so it is released separately, after the entities that rested
    // on it are gone.
    if (floor)
        PhysicsActor::Release(floor);
    // The list has to name every definition written above: one left out would stay in Def and be
    // loaded again for the next input.
    scripts->RunString("for _, n in ipairs({'FuzzShell', 'FuzzShell2', 'FuzzMine', 'FuzzBlast', 'FuzzGun', "
                       "'FuzzSpikes', 'FuzzPlacer', 'FuzzTruck'}) do Def[n] = nil end collectgarbage()",
                       "fuzz projectiles");
    return 0;
}
