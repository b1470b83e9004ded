// The truck's crew from generated definitions on a headless truck with a body on a floor
// (null renderer, the generated models, the shipped definitions): the bytes choose the
// keys of the panels, the cabin, the driver, the HUD portrait, the trailer and the light
// tables, and the Lua type of each value. The truck then runs 120 frames in which the
// bytes hit its panels, change the fight mode, attach timed effects and switch the
// headlight and the alarm. Checks that
//   - the truck, its panels, cabin, driver and trailer keep finite poses,
//   - at most eight panels are attached and at most four timed effects run,
// and that nothing crashes.
#include <cmath>
#include <string>

#include "FuzzSupport.h"
#include "PhysicsFuzzSupport.h"
#include "WeaponsFuzzSupport.h"
#include "game/entities/AutoFadeRemoveList.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "game/vehicles/Panel.h"
#include "game/vehicles/Vehicle.h"
#include "script/ScriptServer.h"

using namespace zel;
using namespace zel::ai;
using namespace zel::fuzz::weapon_text;

namespace {

// Like the builders below, returns a Lua table constructor as text and consumes bytes as it goes.
// Keys asks the lambda for each value; the lambda ignores the key's name, so debris and boss_panel
// are given numbers just as mass is.
std::string PanelDef(WeaponBytes& b)
{
    return "{ class = \"Panel\", model = " +
           Any(b, Pick(b, {"models/vehicles/panel_door", "models/vehicles/panel_hood", "models/vehicles/truck", "none"})) +
           ", " +
           Keys(b, {"unlock", "release", "joint_type", "angle", "swing", "twist", "force", "torque", "debris",
                    "boss_panel", "mass"},
                [&](const char*) { return Number(b); }) +
           "}";
}

std::string PanelList(WeaponBytes& b)
{
    std::string t = "{";
    // Gives 0 to 12 entries, so a list can exceed PANEL_MAX, the limit CheckCrew tests: byte 25
    // gives 25 % 13 = 12. Bones may repeat, and a def may be missing or belong to another class,
    // such as Truck.
    for (u32 i = 0, n = b.Next() % 13; i < n; ++i)
        t += Any(b, "{ bone = " + Pick(b, {"panel_rear", "panel_hood", "wheel_fl", "nope", ""}) + ", def = " +
                        Pick(b, {"FuzzPanel", "Panel_Door", "Panel_Hood", "Missing", "Truck"}) + ", material = " +
                        Pick(b, {"metal", "Default", "none"}) + " }") +
             ", ";
    return t + "}";
}

std::string CabinDef(WeaponBytes& b)
{
    // Both keys take the name of a panel definition, so angle is given a name here where PanelDef
    // gives it a number.
    return "{ class = \"Cabin\", model = " + Any(b, Pick(b, {"models/vehicles/truck_cabin", "models/vehicles/driver"})) +
           ", " + Keys(b, {"boss_panel", "angle"}, [&](const char*) { return Pick(b, {"FuzzPanel", "Missing"}); }) +
           "}";
}

std::string DriverDef(WeaponBytes& b)
{
    return "{ class = \"VehicleDriver\", model = " +
           Any(b, Pick(b, {"models/vehicles/driver", "models/vehicles/portrait_head"})) + ", " +
           Keys(b, {"mass", "draw_from_back", "killed_sound", "ejected_sound", "on_ejected_probability",
                    "on_killed_probability"},
                [&](const char*) { return Number(b); }) +
           "}";
}

std::string PortraitDef(WeaponBytes& b)
{
    return "{ class = \"HudPortrait\", model = " +
           Any(b, Pick(b, {"models/vehicles/portrait_head", "models/vehicles/driver", "none"})) + ", " +
           Keys(b, {"uiObjectIdx", "damage_taken_probability", "crit_taken_probability", "crit_done_probability",
                    "kill_enemy_probability", "kill_human_probability", "kill_traffic_probability",
                    "bonus_probability"},
                [&](const char*) { return Number(b); }) +
           "}";
}

std::string TrailerDef(WeaponBytes& b)
{
    // The wheels text is a Lua expression evaluated when the chunk runs, so the shipped
    // Trailer_Cargo must already be in Def. It refers to that same table, not to a copy.
    return "{ class = \"Trailer\", model = " + Any(b, Pick(b, {"models/vehicles/trailer", "models/vehicles/truck"})) +
           ", mass = " + Any(b, Number(b)) + ", wheels = " + Any(b, "Def.Trailer_Cargo.wheels") + ", " +
           Keys(b, {"health", "kill_vehicle_on_blow", "damageable", "time_to_blow"},
                [&](const char*) { return Number(b); }) +
           "}";
}

std::string Signals(WeaponBytes& b)
{
    std::string t = "{";
    // Any wraps the key as well as the value. Lua raises an error for a nil or NaN key in a
    // constructor; should one come up, the whole chunk fails and ZelFuzzOne stops at RunString.
    for (u32 i = 0, n = b.Next() % 7; i < n; ++i)
        t += "[" + Any(b, Pick(b, {"light_l", "light_r", "stop_l", "rear_r", "nope"})) + "] = " +
             Any(b, Pick(b, {"FuzzFlare", "Flare_Stop", "Missing", "Truck"})) + ", ";
    return t + "}";
}

std::string FlareDef(WeaponBytes& b)
{
    return "{ class = \"Flare\", " +
           Keys(b, {"size", "occluder_size", "vis_angle", "z_axis", "color"}, [&](const char*) { return Number(b); }) +
           "}";
}

// Builds the chunk that ZelFuzzOne runs. Six part definitions are written under Fuzz names, then a
// truck whose fields may name those, shipped ones, one of the wrong class (FuzzDriver as the
// cabin) or one that does not exist.
std::string CrewDefs(WeaponBytes& b)
{
    std::string d = "Def.FuzzPanel = " + PanelDef(b) + "\nDef.FuzzCabin = " + CabinDef(b) +
                    "\nDef.FuzzDriver = " + DriverDef(b) + "\nDef.FuzzPortrait = " + PortraitDef(b) +
                    "\nDef.FuzzTrailer = " + TrailerDef(b) + "\nDef.FuzzFlare = " + FlareDef(b) + "\n";
    // The copy is shallow: nested tables stay shared with Def.Truck, so the lines below replace
    // whole top-level fields and leave the shipped truck as it was. Clearing guns and
    // weapon_groups takes the shipped armament out of the copy.
    d += "Def.FuzzTruck = {}\nfor k, v in pairs(Def.Truck) do Def.FuzzTruck[k] = v end\n"
         "Def.FuzzTruck.guns = nil\nDef.FuzzTruck.weapon_groups = nil\n";
    d += "Def.FuzzTruck.panel_defs = " + Any(b, PanelList(b)) + "\n";
    d += "Def.FuzzTruck.cabin_def = " + Any(b, Pick(b, {"FuzzCabin", "Cabin_Truck", "FuzzDriver", "Missing"})) + "\n";
    d += "Def.FuzzTruck.driver = " +
         Any(b, "{ def = " + Pick(b, {"FuzzDriver", "Driver_Truck", "FuzzCabin", "Missing"}) +
                    ", eject_impulse = " + Any(b, Number(b)) + " }") +
         "\n";
    d += "Def.FuzzTruck.trailer = " +
         Any(b, "{ def = " + Pick(b, {"FuzzTrailer", "Trailer_Cargo", "Missing"}) + ", bone = " +
                    Any(b, Pick(b, {"hitch", "nope"})) + ", " +
                    Keys(b, {"twist", "swing", "swing_spring", "swing_dumper"},
                         [&](const char*) { return Number(b); }) +
                    "}") +
         "\n";
    d += "Def.FuzzTruck.light_signals = " + Signals(b) + "\nDef.FuzzTruck.stop_signals = " + Signals(b) +
         "\nDef.FuzzTruck.rear_signals = " + Signals(b) + "\n";
    d += "Def.FuzzTruck.headlight = " +
         Any(b, "{ " +
                    Keys(b, {"fov_x", "fov_y", "min_dist", "max_dist", "side_shift"},
                         [&](const char*) { return Number(b); }) +
                    "}") +
         "\n";
    return d;
}

bool CrewFiniteMatrix(const Matrix4& m)
{
    for (float v : m.m)
        if (!std::isfinite(v))
            return false;
    return true;
}

// Must hold once the truck has been set up and after each frame. Parts are reached through their
// entity ids, and one that does not resolve is skipped, so a lost cabin or trailer is not a
// failure.
void CheckCrew(Vehicle* v)
{
    fuzz::Check(CrewFiniteMatrix(v->GetWorldMatrix()));
    const PanelManager& panels = v->m_panelManager;
    fuzz::Check(panels.GetCount() <= PANEL_MAX);
    for (u32 i = 0; i < panels.GetCount(); ++i)
        if (BaseEntity* p = panels.GetRecord(i).panel.GetEntity())
            fuzz::Check(CrewFiniteMatrix(p->GetWorldMatrix()));
    for (const EntityId* id : {&v->m_cabin, &v->m_driver, &v->m_trailer})
        if (BaseEntity* e = id->GetEntity())
            fuzz::Check(CrewFiniteMatrix(e->GetWorldMatrix()));
    fuzz::Check(v->m_timedEffectCount <= VEHICLE_MAX_TIMED_EFFECTS);
}

// The index wraps at the current count: 10 with four panels picks record 2. Returns null when
// there are no panels, where the modulo would divide by zero, when the panel's entity is gone, or
// when it is not of class Panel. That last test keeps the cast valid, as PanelList can name Truck.
Panel* CrewPanel(Vehicle* v, u32 i)
{
    const PanelManager& panels = v->m_panelManager;
    if (panels.GetCount() == 0)
        return nullptr;
    BaseEntity* e = panels.GetRecord(i % panels.GetCount()).panel.GetEntity();
    return e && IsGameClass(e, GameClass::Panel) ? static_cast<Panel*>(e) : nullptr;
}

// The sixth path is the first one spelled with backslashes and capitals, so one name arrives in
// two spellings.
const char* const CREW_EFFECTS[] = {"particles/fx/sparks.fx", "particles/fx/glass_shards.fx",
                                    "particles/fx/alarm_flash.fx", "particles/fx/explosion.fx",
                                    "particles/fx/smoke_column.fx", "particles\\fx\\SPARKS.fx", ""};

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (!fuzz::StartWeaponsWorld("vehicles_crew_defs") || size > 4096)
        return 0;
    zel::fuzz::Reached();
    WeaponBytes b{data, size};
    ScriptServer* scripts = ScriptServer::Get();
    if (!scripts->RunString(CrewDefs(b).c_str(), "fuzz crew"))
        return 0;
    // Reads Def again after the chunk has changed it, so that SpawnEntity can find the Fuzz names;
    // clearing first drops the definitions of an earlier input.
    EntityDefs::Get()->Clear();
    EntityDefs::Get()->LoadDefsTable();
    EntityContainer* container = CreateEntityContainer();
    fuzz::Check(container != nullptr);
    // The clock is static and keeps its value between inputs, so it is set back to zero for each
    // run.
    EntityContainer::s_time = 0.0f;
    PhysicsActor* floor = PhysicsShared::CreateBoxActor(nullptr, Vec3(100.0f, 0.5f, 100.0f),
                                                        Matrix4::Translation(Vec3(0.0f, -0.5f, 0.0f)), nullptr, true);
    container->SpawnEntity("FuzzPortrait", nullptr);
    BaseEntity* e = container->SpawnEntity("FuzzTruck", nullptr);
    if (e && IsGameClass(e, GameClass::Vehicle)) {
        auto* v = static_cast<Vehicle*>(e);
        v->SetPosition(Vec3(0.0f, 0.8f, 0.0f));
        v->CreatePhysics();
        v->SetPlayerControlled(b.Next() % 2 == 0);
        CheckCrew(v);
        const float dt = 1.0f / 30.0f;
        // 120 steps of 1/30 advance the clock by four seconds; a truck flagged for removal ends
        // the run early.
        for (int frame = 0; frame < 120 && !v->HasFlags(ENTITY_REMOVED); ++frame) {
            const u8 act = b.Next();
            switch (act % 8) {
            case 0:
                if (Panel* p = CrewPanel(v, b.Next()))
                    v->m_panelManager.OnPanelHit(p, Vec3(), Vec3(0, 1, 0), float(b.Next()) * 2.0f);
                break;
            case 1: v->ChangeFightMode(b.Next() % 2 == 0); break;
            case 2:
                // The second value runs from 0 to 15.9375 in sixteenths: byte 64 gives 4.0, as
                // much as the clock advances in the whole run.
                v->AttachTimedEffect(CREW_EFFECTS[b.Next() % std::size(CREW_EFFECTS)], float(b.Next()) / 16.0f);
                break;
            case 3: v->SetControl(true, VEHICLE_CONTROL_THROTTLE, 1.0f); break;
            case 4: v->SetControl(true, VEHICLE_CONTROL_BRAKE, 1.0f); break;
            case 5: v->SwitchHeadlight(b.Next() % 2 == 0); break;
            case 6: v->Alarm(b.Next() % 2 == 0); break;
            default: break;
            }
            // The statics are set before UpdateEntities so that entity code reading them sees this
            // frame's time; removed entities are purged before the physics step.
            EntityContainer::s_frameTime = dt;
            EntityContainer::s_time += dt;
            container->UpdateEntities(dt);
            container->PurgeRemoved();
            PhysicsWorld::Simulate(dt, dt, 1);
            CheckCrew(v);
        }
    }
    DestroyEntityContainer();
    AutoFadeRemoveList::Clear();
    if (floor)
        PhysicsActor::Release(floor);
    // The script server lives on, so the Fuzz names are taken out of Def before the next input
    // builds its own.
    scripts->RunString("for _, n in ipairs({'FuzzPanel', 'FuzzCabin', 'FuzzDriver', 'FuzzPortrait', 'FuzzTrailer', "
                       "'FuzzFlare', 'FuzzTruck'}) do Def[n] = nil end collectgarbage()",
                       "fuzz crew");
    return 0;
}
