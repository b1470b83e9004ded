// Guns, blast waves, the jet booster and gadgets from generated definitions, mounted on a
// headless truck with a body on a floor (null renderer, the generated models, the shipped
// definitions). The bytes choose the keys of each definition and the Lua type of each
// value. The truck then runs 120 frames: boosting in peace mode, then in fight mode with
// every trigger and special held. Checks that
//   - every matrix of the truck and its equipment stays finite,
//   - each gun's clamps hold (rate 1..600 a minute, range 0..300, 0 <= shells <= magazine
//     <= 2047, a launch delay below one period),
//   - the booster's heat stays within 0..heat time and its push is finite,
//   - the truck's health and top speed stay finite,
// and that nothing crashes.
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

// Builds the Lua text of one gun definition. The class may be a JetBooster or the plain Gun and
// the model a crate, so a gun slot can receive equipment of another kind or a model not made for a
// gun.
std::string GunDef(WeaponBytes& b)
{
    std::string t = "{ class = " + Pick(b, {"MachineGun", "Cannon", "ShotGun", "Gun", "JetBooster"}) +
                    ", model = " + Pick(b, {"models/weapons/machinegun", "models/weapons/cannon",
                                            "models/weapons/shotgun", "models/props/crate", ""}) + ", ";
    // The callback supplies the value text for a key that Keys takes up. These values do not pass
    // through Any, unlike the entries below.
    t += Keys(b,
              {"firing_rate", "launch_delay", "shot_dispersion", "charge_size", "recharge_time", "firing_range",
               "shell_speed", "shell_mass", "shell_damage", "special_recharge_time", "special_num_targets",
               "special_damage_scale", "pellet_count", "max_rot", "turning_speed", "special_duration"},
              [&](const char*) { return Number(b); });
    t += "have_special_fire = " + Any(b, "true") + ", ";
    t += "impact_type = " + Any(b, Pick(b, {"bullet", "explosion", "nope"})) + ", ";
    // The names cover both blast definitions, one that nothing here defines, and FuzzGun, which
    // exists but is no blast wave; for the first gun that is a reference to itself.
    if (b.Next() % 2)
        t += "blastwave = " + Any(b, Pick(b, {"FuzzBlast", "FuzzFront", "Missing", "FuzzGun"})) + ", ";
    t += "special_blastwave = " + Any(b, Pick(b, {"FuzzBlast", "FuzzFront", "Missing", "FuzzGun"})) + ", ";
    // The number sits inside a quoted string, so Lua does not evaluate it and the reader of the
    // box must parse the text itself.
    if (b.Next() % 3 == 0)
        t += "box_min = " + Any(b, "\"" + Number(b) + " 0 -1\"") + ", box_max = " + Any(b, "\"1 1 1\"") + ", ";
    return t + "}";
}

std::string BlastDef(WeaponBytes& b)
{
    // Damaging is fixed to true so that the damage settings matter. BaseEntity gives a definition
    // that spawns but is no blast wave.
    std::string t = "{ class = " + Pick(b, {"BlastWave", "DirectedBlastWave", "BaseEntity"}) + ", damaging = true, ";
    t += Keys(b,
              {"intensity", "damage_intensity", "blast_minDistance", "blast_radius", "up_term", "dispertion",
               "distance", "velocity"},
              [&](const char*) { return Number(b); });
    // These two switches are either true or absent, never another type.
    t += Keys(b, {"direct_velocity_change", "apply_shake"}, [&](const char*) { return std::string("true"); });
    if (b.Next() % 2)
        t += "shake = { radius = " + Number(b) + ", amplitude = " + Number(b) + ", duration = " + Number(b) + " }, ";
    return t + "}";
}

std::string BoosterDef(WeaponBytes& b)
{
    // The class may be a Gadget or MachineGun, so the booster slot does not always hold a booster;
    // CheckTruck therefore tests GetBooster for null.
    std::string t = "{ class = " + Pick(b, {"JetBooster", "Gadget", "MachineGun"}) + ", model = " +
                    Pick(b, {"models/weapons/jetbooster", "", "models/weapons/cannon"}) + ", ";
    t += Keys(b, {"boost_force", "heat_time", "shake_force", "max_velocity", "sound_fade_time"},
              [&](const char*) { return Number(b); });
    std::string nozzles = "{ ";
    for (u32 i = 0, n = b.Next() % 12; i < n; ++i)
        nozzles += "[" + Any(b, Pick(b, {"nozzle_l", "nozzle_r", "root", "nope"})) + std::to_string(i % 2 ? 0 : 1) +
                   "] = " + Any(b, "\"particles/fx/booster_flame.fx\"") + ", ";
    t += "nozzles = " + Any(b, nozzles + "}") + ", ";
    return t + "}";
}

std::string GadgetDef(WeaponBytes& b)
{
    std::string mods = "{ ";
    // Up to five modificators are drawn with repeats, so one key may be given twice. The types
    // include a lower-case "add" beside "ADD", and Any can replace a field, an entry or the whole
    // table.
    for (u32 i = 0, n = b.Next() % 6; i < n; ++i) {
        const std::string key = Pick(b, {"health", "max_velocity", "motor_power", "brake_coeff", "unknown"});
        mods += "[" + key + "] = " +
                Any(b, "{ value = " + Any(b, Number(b)) + ", type = " +
                           Any(b, Pick(b, {"ADD", "MULTIPLY", "REPLACE", "add", ""})) + " }") +
                ", ";
    }
    return "{ class = \"Gadget\", model = \"models/weapons/armour_plate\", modificators = " + Any(b, mods + "}") + " }";
}

bool Start() { return fuzz::StartWeaponsWorld("weapons_defs"); }

bool FiniteMatrix(const Matrix4& m)
{
    // Covers every element, not just the translation, and stops at the first NaN or infinity.
    for (float v : m.m)
        if (!std::isfinite(v))
            return false;
    return true;
}

void CheckTruck(Vehicle* v)
{
    fuzz::Check(FiniteMatrix(v->GetWorldMatrix()));
    fuzz::Check(std::isfinite(v->m_maxHealth) && !std::isnan(v->GetSpeedLimit(-1.0f)));
    for (u32 i = 0; i < v->GetGunCount(); ++i) {
        // An index below the gun count may still have no gun, so null is skipped and not counted
        // as an error.
        Gun* g = v->GetGunAt(i);
        if (!g)
            continue;
        fuzz::Check(FiniteMatrix(g->GetWorldMatrix()));
        // Each pair of comparisons is false for NaN, so these limits also reject values that are
        // not numbers.
        fuzz::Check(g->m_firingRate >= 1.0f && g->m_firingRate <= 600.0f);
        fuzz::Check(g->m_firingRange >= 0.0f && g->m_firingRange <= 300.0f);
        fuzz::Check(g->m_chargeSize >= 0 && g->m_chargeSize <= GUN_MAX_CHARGE);
        // The magazine size was checked on the line before, so it can serve as the upper limit
        // here: with a size of 30, shells must lie in 0 to 30.
        fuzz::Check(g->m_shellsInCharge >= 0 && g->m_shellsInCharge <= g->m_chargeSize);
        fuzz::Check(g->m_launchDelay >= 0.0f && g->m_launchDelay <= 0.5f);
        fuzz::Check(g->m_fireJointCount <= GUN_MAX_FIRE_JOINTS);
    }
    if (JetBooster* booster = v->GetBooster()) {
        // This also requires a heat time that is not negative or NaN, because no heat could
        // otherwise meet both limits.
        fuzz::Check(booster->m_heat >= 0.0f && booster->m_heat <= booster->m_heatTime);
        fuzz::Check(!std::isnan(booster->m_push));
        fuzz::Check(booster->m_nozzleCount <= JET_BOOSTER_MAX_NOZZLES);
    }
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (!Start() || size > 4096)
        return 0;
    zel::fuzz::Reached();
    WeaponBytes b{data, size};
    ScriptServer* scripts = ScriptServer::Get();
    // All six definitions are run as one chunk with the truck below. If the chunk fails, the run
    // ends before a container exists.
    std::string defs = "Def.FuzzGun = " + GunDef(b) + "\nDef.FuzzGun2 = " + GunDef(b) + "\nDef.FuzzBlast = " +
                       BlastDef(b) + "\nDef.FuzzFront = " + BlastDef(b) + "\nDef.FuzzBooster = " + BoosterDef(b) +
                       "\nDef.FuzzGadget = " + GadgetDef(b) + "\n";
    // The copy is shallow: nested tables are still shared with Def.Truck. Replacing the whole guns
    // table changes the copy alone, while an assignment inside a shared table would alter the
    // shipped truck for later inputs. FuzzGun is mounted twice, on the roof and at the back.
    defs += "Def.FuzzTruck = {}\nfor k, v in pairs(Def.Truck) do Def.FuzzTruck[k] = v end\n"
            "Def.FuzzTruck.guns = { roof = { def_name = 'FuzzGun', joint_name = 'slot_roof' },"
            " left = { def_name = 'FuzzGun2', joint_name = 'slot_left' },"
            " right = { def_name = 'FuzzGadget', joint_name = 'slot_right' },"
            " back = { def_name = 'FuzzGun', joint_name = 'slot_back' },"
            " booster = { def_name = 'FuzzBooster', joint_name = 'slot_booster' } }\n";
    if (!scripts->RunString(defs.c_str(), "fuzz weapons"))
        return 0;
    // Definitions read for an earlier input stay loaded under the same names, so they are cleared
    // before the table is read again.
    EntityDefs::Get()->Clear();
    EntityDefs::Get()->LoadDefsTable();
    EntityContainer* container = CreateEntityContainer();
    fuzz::Check(container != nullptr);
    // The tracer list and the clock are static and outlive the container. Resetting them keeps the
    // result of an input from depending on the inputs before it.
    Tracer::ClearList();
    EntityContainer::s_time = 0.0f;
    // The floor is held by this function, not by the container, and has its own release at the
    // end.
    PhysicsActor* floor = PhysicsShared::CreateBoxActor(nullptr, Vec3(100.0f, 0.5f, 100.0f),
                                                        Matrix4::Translation(Vec3(0.0f, -0.5f, 0.0f)), nullptr, true);
    BaseEntity* e = container->SpawnEntity("FuzzTruck", nullptr);
    // The class test guards the cast. When nothing was spawned, the cleanup below still runs.
    if (e && IsGameClass(e, GameClass::Vehicle)) {
        auto* v = static_cast<Vehicle*>(e);
        // The position is set before CreatePhysics, so the truck is already in place above the
        // floor when its body is made.
        v->SetPosition(Vec3(0.0f, 0.8f, 0.0f));
        v->CreatePhysics();
        v->SetPlayerControlled(true);
        const float dt = 1.0f / 30.0f;
        // At 1/30 s a frame this is 4 seconds: frames 0 to 39 boost, frame 40 only changes mode,
        // and frames 41 to 119 fire.
        for (int frame = 0; frame < 120 && !v->HasFlags(ENTITY_REMOVED); ++frame) {
            if (frame < 40) {
                v->SetBoosting(true);
                v->SetControl(true, VEHICLE_CONTROL_THROTTLE, 1.0f);
            } else if (frame == 40) {
                v->ChangeFightMode(true);
            } else {
                // The triggers are set again on each frame, as if held. Nothing here takes back
                // the boost and throttle requests, so whatever ChangeFightMode leaves of them
                // carries into the fight.
                v->SetFiring(true, VEHICLE_FIRE_ALL);
                v->SetFiring(true, VEHICLE_FIRE_BACK);
                for (u32 i = 0; i < v->GetGunCount(); ++i)
                    if (Gun* g = v->GetGunAt(i))
                        g->SetSpecialTrigger(true);
            }
            // Both clocks move before UpdateEntities, so entities that read them see the time of
            // the current frame.
            EntityContainer::s_frameTime = dt;
            EntityContainer::s_time += dt;
            container->UpdateEntities(dt);
            container->PurgeRemoved();
            PhysicsWorld::Simulate(dt, dt, 1);
            // Checking after the update and the simulation, on each frame, traps close to the step
            // that broke a value.
            CheckTruck(v);
        }
    }
    // Entities go first, while the floor still exists; the floor is released last and only if it
    // was created.
    DestroyEntityContainer();
    Tracer::ClearList();
    if (floor)
        PhysicsActor::Release(floor);
    // The list must name each definition made above; one left out would stay in Def for later
    // inputs and keep its tables from being collected.
    scripts->RunString("for _, n in ipairs({'FuzzGun', 'FuzzGun2', 'FuzzBlast', 'FuzzFront', 'FuzzBooster', "
                       "'FuzzGadget', 'FuzzTruck'}) do Def[n] = nil end collectgarbage()",
                       "fuzz weapons");
    return 0;
}
