// Level, preview, test and world-graph commands. "map" names the level to start and asks
// for the start (kernel message 118); "map_reload" asks the game logic for a reload
// (119); "veh_drop" and "physics_cube" drop the player's vehicle and test bodies at the
// camera, "physics_blast" sets off a blast where the view meets the level, "add_warp"
// dents what lies under the mouse pointer and "testOverlap" times sphere queries over the
// level; the asset preview's animation and pins and the model pick list work on what
// exists; the player character and the decals print the not-built line after their
// argument checks. The world-graph commands edit, build, save
// and load the navigation graph at the mouse pointer; "npc_go" sends a monster there.
#include "app/Application.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AppCommandsInternal.h"
#include "engine/ModelManager.h"
#include "engine/RenderEntity.h"
#include "engine/RenderModel.h"
#include "engine/Scene.h"
#include "game/Ondrava/BaseMonster.h"
#include "game/Ondrava/PlayerCharacter.h"
#include "game/Ondrava/WorldGraph.h"
#include "game/entities/AnimatedEntity.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "game/logic/GameLogic.h"
#include "game/logic/NetworkSystem.h"
#include "game/logic/Player.h"
#include "game/vehicles/Vehicle.h"
#include "kernel/Math.h"
#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "kernel/Str.h"
#include "kernel/SystemPaths.h"
#include "kernel/Timer.h"
#include "net/NetLANLocator.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"
#include "physics/PhysicsWorld.h"
#include "physics/TraceHelpers.h"
#include "rendersystem/Camera.h"
#include "rendersystem/Device.h"
#include "rendersystem/Pins.h"

namespace zel {

bool AppSubsystems::HasGameLogic()
{
    return ai::GameLogic::Get() != nullptr;
}

CVar ed_levelName("ed_levelName", CVAR_STRING, "", CVAR_NONE);

namespace appcmd {

namespace {

constexpr u32 MAX_LEVEL_NAMES = 127;
constexpr u32 MAX_LEVEL_NAME_LEN = 31;
constexpr u32 MAX_OVERLAP_TESTS = 100000;
// Collision groups 0, 1, 4 and 5 for the timed trace lines.
constexpr u32 TRACE_TEST_GROUPS = 0x33;
constexpr const char* LEVEL_MASK = "levels/*.map";
constexpr const char* PREVIEW_MODEL = "modelPreview";

constexpr u32 MAX_VEHICLE_NAMES = 100;
constexpr u32 MAX_VEHICLE_NAME_LEN = 49;
constexpr const char* BLAST_DEF = "BlastWave_Big";
constexpr u32 ALL_GROUPS = 0xFFFFFFFFu;
constexpr u32 WARP_GROUPS = 0x33;
constexpr u32 DECAL_GROUPS = 0x40033;
constexpr float WARP_RADIUS = 0.4f;
constexpr float OVERLAP_RADIUS = 0.1f;
constexpr u32 OVERLAP_GROUPS = 0x2;
constexpr u32 OVERLAP_GROUPS_BIG = 0x8;

FixedString<MAX_LEVEL_NAME_LEN> g_levelNames[MAX_LEVEL_NAMES];
u32 g_levelNameCount = 0;

// The vehicle definitions offered to "veh_drop", read at the first completion after the
// commands were registered.
FixedString<MAX_VEHICLE_NAME_LEN> g_vehicleNames[MAX_VEHICLE_NAMES];
u32 g_vehicleNameCount = 0;
bool g_vehicleNamesRead = false;

bool HasGameLogic()
{
    Application* app = GetApplication();
    return app && app->GetSubsystems()->HasGameLogic();
}

ai::BaseEntity* PreviewEntity()
{
    ai::EntityContainer* entities = ai::EntityContainer::Get();
    return entities ? entities->FindEntityByName(PREVIEW_MODEL) : nullptr;
}

// A bare level name becomes the path of the first "levels/*.map" of that file title;
// a name with folders stays as it is.
FixedPath ResolveLevel(const FixedPath& name)
{
    if (std::strchr(name.CStr(), '\\'))
        return name;
    FileServer* files = FileServer::Get();
    for (const char* match = files->FindFirst(LEVEL_MASK); match; match = files->FindNext()) {
        FixedPath found(match);
        found.NormalizePath();
        if (std::strcmp(found.GetFileTitle().CStr(), name.CStr()) == 0) {
            FixedPath path = found.GetDirectory();
            path.AppendChar('\\');
            path.Append(name.CStr());
            return path;
        }
    }
    return name;
}

// The network system tells the role: an open host with eight slots serves a game.
// Without one (tools, tests) the game logic's multiplayer flags stand for it.
bool IsServerHostOpen(const ai::GameLogic* logic)
{
    if (const ai::NetworkSystem* net = ai::NetworkSystem::Get())
        return net->IsHostOpen() && net->IsServer();
    return logic && logic->IsMultiplayer() && logic->IsServer();
}

bool IsClientHostOpen()
{
    if (const ai::NetworkSystem* net = ai::NetworkSystem::Get())
        return net->IsHostOpen() && net->IsClient();
    const ai::GameLogic* logic = ai::GameLogic::Get();
    return logic && logic->IsMultiplayer() && logic->IsClient();
}

void ReadVehicleNames()
{
    const ai::EntityDefs* defs = ai::EntityDefs::Get();
    if (!defs)
        return; // the definitions come with the game logic: asked again next time
    g_vehicleNamesRead = true;
    for (u32 i = 0; i < defs->GetCount() && g_vehicleNameCount < MAX_VEHICLE_NAMES; ++i) {
        const ai::EntityDef* def = defs->GetAt(i);
        const char* cls = nullptr;
        if (!def || !def->table.GetString("class", cls) || !cls || std::strcmp(cls, "Vehicle") != 0)
            continue;
        // A longer name would be cut into another definition's name: it is not offered.
        if (def->name.Length() <= MAX_VEHICLE_NAME_LEN)
            g_vehicleNames[g_vehicleNameCount++] = def->name.CStr();
    }
}

// What a ray met first, in engine space.
struct RayHit {
    bool hit = false;
    Vec3 point;
    Vec3 normal;
    ai::BaseEntity* entity = nullptr; // the owner of the shape's actor, if an entity
};

// The nearest shape along a ray of unlimited length; direction of unit length.
RayHit CastRay(const Vec3& origin, const Vec3& direction, u32 shapes, u32 groups)
{
    RayHit out;
    sdk::RaycastHit hit;
    const sdk::Ray ray{PhysicsWorld::ToSdk(origin), PhysicsWorld::ToSdk(direction)};
    const sdk::Shape* shape = PhysicsWorld::RaycastClosestShape(ray, shapes, hit, groups, PHYSICS_LARGEST_FLOAT, 0);
    if (!shape)
        return out;
    out.hit = true;
    out.point = PhysicsWorld::FromSdk(hit.worldImpact);
    out.normal = PhysicsWorld::FromSdk(hit.worldNormal);
    const PhysicsActor* actor = static_cast<const PhysicsActor*>(shape->GetActor().userData);
    out.entity = actor ? dynamic_cast<ai::BaseEntity*>(actor->owner) : nullptr;
    return out;
}

} // namespace

bool GetCursorRay(Vec3& origin, Vec3& direction)
{
    Application* app = GetApplication();
    rend::Camera* camera = rend::Camera::GetCurrent();
    if (!app || !camera)
        return false;
    const Matrix4 projection = camera->GetProjectionMatrix();
    const float p00 = projection.m[0];
    const float p11 = projection.m[5];
    if (!(std::fabs(p00) > 1e-6f) || !(std::fabs(p11) > 1e-6f))
        return false;
    // Pointer positions arrive on the virtual screen whatever the window's size.
    const float u = (2.0f * app->GetMouseX() / rend::VIRTUAL_SCREEN_WIDTH - 1.0f) / p00;
    const float v = -(2.0f * app->GetMouseY() / rend::VIRTUAL_SCREEN_HEIGHT - 1.0f) / p11;
    const Matrix4 basis = camera->GetBasis();
    const Vec3 d = basis.GetRow(0) * u + basis.GetRow(1) * v + basis.GetRow(2);
    const float length = d.Length();
    if (!(length > 1e-6f) || !std::isfinite(length))
        return false;
    origin = camera->GetPosition();
    direction = d / length;
    return true;
}

void CollectLevelNames()
{
    g_vehicleNameCount = 0;
    g_vehicleNamesRead = false;
    g_levelNameCount = 0;
    FileServer* files = FileServer::Get();
    if (!files)
        return;
    for (const char* match = files->FindFirst(LEVEL_MASK); match && g_levelNameCount < MAX_LEVEL_NAMES;
         match = files->FindNext()) {
        const FixedPath title = FixedPath(match).GetFileTitle();
        // A longer name would be cut into another level's name: it is not offered.
        if (title.Length() <= MAX_LEVEL_NAME_LEN && !title.IsEmpty())
            g_levelNames[g_levelNameCount++] = title.CStr();
    }
}

u32 GetLevelNameCount()
{
    return g_levelNameCount;
}

const char* GetLevelName(u32 index)
{
    return index < g_levelNameCount ? g_levelNames[index].CStr() : "";
}

void CompleteLevels(const ConCmdArgs& args, ConsoleAutoComplete& complete)
{
    for (u32 i = 0; i < g_levelNameCount; ++i)
        complete.Add("%s %s", args.Argv(0), g_levelNames[i].CStr());
}

void CompleteVehicleDefs(const ConCmdArgs& args, ConsoleAutoComplete& complete)
{
    if (!g_vehicleNamesRead)
        ReadVehicleNames();
    const u32 command = static_cast<u32>(std::strlen(args.Argv(0))) + 1;
    for (u32 i = 0; i < g_vehicleNameCount; ++i) {
        // The console cuts a longer line, which would name another definition.
        if (command + g_vehicleNames[i].Length() < COMPLETE_CANDIDATE_SIZE)
            complete.Add("%s %s", args.Argv(0), g_vehicleNames[i].CStr());
    }
}

namespace {

// A hosted or joined game runs on while the window is inactive.
void SetInactiveUpdate(bool on)
{
    if (CVar* var = CVar::Find("ed_inactiveUpdate"))
        var->SetInt(on ? 1 : 0);
}

// Whether the level's folder holds its mission script.
bool HasMissionScript(const FixedPath& level)
{
    FixedPath script(level.CStr());
    script.Append("\\Mission.lua");
    FileServer* files = FileServer::Get();
    return files && files->FileExists(script.CStr());
}

} // namespace

void Map(const ConCmdArgs& args)
{
    if (!CheckArgs(args, 1, 1, "usage: /map <level_name>"))
        return;
    // In a multiplayer game only the server changes the level, for everyone.
    const ai::GameLogic* logic = ai::GameLogic::Get();
    bool server = IsServerHostOpen(logic);
    bool client = IsClientHostOpen();
    ai::NetworkSystem* net = ai::NetworkSystem::Get();
    const bool ordered = client && net && net->IsServerMapLoad();
    const char* name = args.Argv(1);
    // Levels load from the data folders only.
    if (FileServer::IsUnsafeName(name) || std::strlen(name) > MAX_PATH_LEN) {
        ZEL_LOG_ERROR("map: refused '%s': a level is named relative to the data folders, without '..'", name);
        return;
    }
    FixedPath level(name);
    level.NormalizePath();
    level = ResolveLevel(level);
    // Going to the main menu leaves the multiplayer game: the host this copy serves, or its
    // connection to one, ends first (as "sv_stop" and "cl_disconnect" end them), and the
    // menu's level loads as a single-player one.
    if ((server || client) && !ordered && IsMainMenuLevel(level.CStr())) {
        SetInactiveUpdate(false);
        if (net)
            net->Close(server ? ai::NET_REASON_SERVER_STOP : ai::NET_REASON_CLIENT_STOP);
        server = client = false;
    }
    if (client && !ordered) {
        ZEL_LOG_ERROR("Cannot load maps on client-side!");
        return;
    }
    // A hosted game changes only to a level with multiplayer rules, which its mission
    // script holds: a name with no mission script (a level mistyped, or one without a
    // mission) is refused and the hosted game plays on. Whether a script holds the rules is
    // known only once it has run, when the level loads (Application::ReturnToMainMenu).
    if (server && !HasMissionScript(level)) {
        ZEL_LOG_WARNING("map: '%s' is no level with multiplayer rules (it has no Mission.lua): the hosted game "
                        "plays on",
                        level.CStr());
        return;
    }
    ed_levelName.SetText(level.CStr());
    Post(MSG_START_GAME, server ? 1 : 0, (server || client) ? 1 : 0);
}

// Without a game logic there is no level to reload.
void MapReload(const ConCmdArgs&)
{
    if (HasGameLogic())
        Post(MSG_RELOAD_LEVEL, 0, 0);
}

// The previous frame's drawing ends before entities and render resources change.
void WaitForDrawing()
{
    KernelMessage wait;
    wait.id = MSG_WAIT_DRAW_JOB;
    Kernel::Get()->SendMessage(wait);
}

// A new entity of a definition, drawn even when it is off screen in the asset preview.
ai::BaseEntity* SpawnForTest(const char* def)
{
    ai::EntityContainer* entities = ai::EntityContainer::Get();
    ai::BaseEntity* entity = entities ? entities->SpawnEntity(def, nullptr) : nullptr;
    Application* app = GetApplication();
    if (entity && app && app->GetPreviewModel()[0] != '\0')
        entity->UpdateRenderEntity(true);
    return entity;
}

// The player's vehicle of the definition (kept when it lives), else a new one replacing
// the old; then placed at the current camera, looking where the camera looks, at rest.
void VehDrop(const ConCmdArgs& args)
{
    if (!CheckArgs(args, 0, 1, "usage: /veh_drop [<vehicle_def>]"))
        return;
    ai::GameLogic* logic = ai::GameLogic::Get();
    ai::EntityContainer* entities = ai::EntityContainer::Get();
    if (!logic || !entities)
        return;
    if (logic->IsMultiplayer()) {
        Log::ConsolePrintf("Dropping vehicles is not allowed in MP!");
        return;
    }
    WaitForDrawing();
    ai::Player* player = logic->GetLocalPlayer();
    if (!player && logic->GetLocalSlot() >= 0 && logic->GetLocalSlot() < ai::GAME_NO_LOCAL_SLOT)
        player = logic->CreatePlayer(logic->GetLocalSlot(), nullptr);
    if (!player) {
        ZEL_LOG_ERROR("Failed to create Player!");
        return;
    }
    const char* def = args.Argc() == 2 ? args.Argv(1) : "Vehicle_New";
    ai::BaseEntity* old = player->GetVehicle();
    const char* oldDef = old ? old->GetDefName() : nullptr;
    if (!old || old->m_health <= 0.0f || !oldDef || std::strcmp(oldDef, def) != 0) {
        ai::BaseEntity* spawned = SpawnForTest(def);
        if (!spawned) {
            ZEL_LOG_ERROR("Can't spawn entity def '%s'", def);
        } else if (!spawned->IsA(&ai::Vehicle::s_classDesc)) {
            ZEL_LOG_ERROR("Can't create player vehicle: invalid def %s", def);
            spawned->Remove();
        } else if (!spawned->CreatePhysics()) {
            // Without a body it cannot drive: it goes, the old vehicle stays.
            ZEL_LOG_ERROR("Can't create physics for entity def '%s'", def);
            spawned->Remove();
        } else {
            if (old) {
                entities->SetEntityName(old->GetId(), "### mega cool unique name ###");
                old->Remove(); // with its wheels and effects
            }
            player->SetVehicle(spawned);
            entities->SetEntityName(spawned->GetId(), "physVehicle1");
        }
        entities->PurgeRemoved();
    }
    ai::BaseEntity* vehicle = player->GetVehicle();
    if (!vehicle) {
        ZEL_LOG_ERROR("Cannot spawn player vehicle: '%s'", def);
        return;
    }
    const rend::Camera* camera = rend::Camera::GetCurrent();
    const Vec3 d = camera ? camera->GetDirection() : Vec3(0.0f, 0.0f, 1.0f);
    const float yaw = std::atan2(-d.x, -d.z);
    Quaternion rotation(0.0f, std::sin(yaw * 0.5f), 0.0f, std::cos(yaw * 0.5f));
    rotation.Normalize();
    Matrix4 world = rotation.ToMatrix();
    world.SetTranslation(camera ? camera->GetPosition() : Vec3(0.0f, 0.0f, 0.0f));
    vehicle->SetWorldMatrix(world);
    vehicle->SetAngularVelocity(Vec3(0.0f, 0.0f, 0.0f));
    vehicle->SetLinearVelocity(Vec3(0.0f, 0.0f, 0.0f));
    if (vehicle->m_actor)
        vehicle->m_actor->WakeUp();
}

// A test body of a definition, thrown from the camera along its view.
void PhysicsCube(const ConCmdArgs& args)
{
    if (!CheckArgs(args, 1, 2, "physics_cube <entity_def_name> [impulse]"))
        return;
    WaitForDrawing();
    const char* def = args.Argv(1);
    ai::BaseEntity* entity = SpawnForTest(def);
    if (!entity) {
        ZEL_LOG_ERROR("physics_cube: failed to spawn entity '%s'!", def);
        return;
    }
    const rend::Camera* camera = rend::Camera::GetCurrent();
    const Vec3 position = camera ? camera->GetPosition() : Vec3(0.0f, 0.0f, 0.0f);
    Vec3 direction = camera ? camera->GetTarget() - position : Vec3(0.0f, 0.0f, 1.0f);
    // A camera on its own target has no view: straight ahead then.
    direction = direction.Length() > 1e-6f ? direction.GetNormalized() : Vec3(0.0f, 0.0f, 1.0f);
    entity->SetPositionDirection(position, direction);
    if (!entity->CreatePhysics())
        ZEL_LOG_WARNING("physics_cube: failed to create physics for entity '%s'!", def);
    const float impulse = args.Argc() > 2 ? StrToFloat(args.Argv(2)) : 0.0f;
    if (entity->m_actor && std::isfinite(impulse)) {
        entity->m_actor->WakeUp();
        entity->m_actor->AddForceAtMassCenter(direction * impulse, 1);
    }
}

// The hero on foot: made from "FireMan" as "MainHero" when none exists, then put on the
// ground in front of the camera, looking the way the camera looks.
void PhysicsCharacter(const ConCmdArgs&)
{
    WaitForDrawing();
    ai::PlayerCharacter* pc = ai::PlayerCharacter::GetCurrentCharacter();
    if (!pc) {
        ai::EntityContainer* entities = ai::EntityContainer::Get();
        ai::BaseEntity* e = entities ? entities->SpawnEntity("FireMan", "MainHero") : nullptr;
        if (!e)
            return;
        if (!e->IsA(&ai::PlayerCharacter::s_classDesc)) {
            ZEL_LOG_ERROR("physics_character: 'FireMan' is no player character");
            e->Remove();
            return;
        }
        Application* app = GetApplication();
        if (app && app->GetPreviewModel()[0] != '\0')
            e->UpdateRenderEntity(true);
        e->CreatePhysics();
        pc = static_cast<ai::PlayerCharacter*>(e);
    }
    const rend::Camera* camera = rend::Camera::GetCurrent();
    const Vec3 position = camera ? camera->GetPosition() : Vec3(0.0f, 0.0f, 0.0f);
    Vec3 flat = camera ? camera->GetTarget() - position : Vec3(0.0f, 0.0f, -1.0f);
    flat.y = 0.0f;
    flat = flat.Length() > 1e-6f ? flat.GetNormalized() : Vec3(0.0f, 0.0f, -1.0f);
    const CVar* dist = CVar::Find("cam_charDist");
    pc->PlaceAt(position + flat * (dist ? dist->GetFloat() : 1.5f), flat);
}

// A blast where the view from the current camera meets the level's static shapes.
void PhysicsBlast(const ConCmdArgs&)
{
    const rend::Camera* camera = rend::Camera::GetCurrent();
    ai::EntityContainer* entities = ai::EntityContainer::Get();
    if (!camera || !entities)
        return;
    const Vec3 view = camera->GetTarget() - camera->GetPosition();
    if (!(view.Length() > 1e-6f))
        return; // a camera on its own target looks nowhere
    const RayHit hit = CastRay(camera->GetPosition(), view.GetNormalized(), sdk::STATIC_SHAPES, ALL_GROUPS);
    if (!hit.hit)
        return;
    WaitForDrawing();
    ai::BaseEntity* blast = entities->SpawnEntity(BLAST_DEF, nullptr);
    if (!blast) {
        ZEL_LOG_ERROR("physics_blast: failed to spawn entity '%s'!", BLAST_DEF);
        return;
    }
    Matrix4 world;
    world.SetTranslation(hit.point);
    blast->SetWorldMatrix(world);
}

// The particle preview ("-p"): stop lets its particles die out, start emits again,
// restart drops them and emits; nothing without a preview.
void ParticlesCommand(const ConCmdArgs& args)
{
    const char* name = args.Argv(0);
    if (std::strcmp(name, "particles_stop") == 0)
        ai::RunParticlePreviewCommand(ai::ParticlePreviewCommand::Stop);
    else if (std::strcmp(name, "particles_start") == 0)
        ai::RunParticlePreviewCommand(ai::ParticlePreviewCommand::Start);
    else
        ai::RunParticlePreviewCommand(ai::ParticlePreviewCommand::Restart);
}

void AnimPlay(const ConCmdArgs& args)
{
    if (!CheckArgs(args, 0, 2, "Usage: /animPlay [<animIdx>]\n"))
        return;
    const u32 act = args.Argc() > 1 ? activity::FromName(args.Argv(1)) : static_cast<u32>(ai::ANIM_ACTIVITY_IDLE);
    if (act == activity::NONE) {
        Log::ConsolePrintf("No activity with name '%s'\n", args.Argv(1));
        return;
    }
    const bool loop = args.Argc() > 2 && StrToBool(args.Argv(2));
    ai::BaseEntity* entity = PreviewEntity();
    if (entity && entity->IsA(&ai::AnimatedEntity::s_classDesc))
        static_cast<ai::AnimatedEntity*>(entity)->SetActivity(static_cast<i32>(act), loop, true);
}

void CompleteActivities(const ConCmdArgs& args, ConsoleAutoComplete& complete)
{
    for (u32 i = 0; i < activity::COUNT; ++i)
        complete.Add("%s %s", args.Argv(0), activity::GetName(i));
}

void SetPin(const ConCmdArgs& args)
{
    ai::BaseEntity* entity = PreviewEntity();
    if (!entity)
        return;
    if (!CheckArgs(args, 1, 2, "Usage: /set_pin <pinName> [<pinValue>]\n"))
        return;
    const char* name = args.Argv(1);
    const u32 pin = rend::Pins::FindByName(name, static_cast<u32>(std::strlen(name)));
    if (pin == rend::PIN_COUNT || !entity->m_renderEntity)
        return;
    const u8 value = args.Argc() > 2 ? static_cast<u8>(StrToInt(args.Argv(2)) & 0xFF) : 1;
    entity->m_renderEntity->SetPin(pin, value);
}

void CompletePins(const ConCmdArgs& args, ConsoleAutoComplete& complete)
{
    for (u32 i = 0; i < rend::PIN_COUNT; ++i)
        complete.Add("%s %s", args.Argv(0), rend::Pins::GetName(i));
}

void SelectorModels(const ConCmdArgs&)
{
    if (ModelManager* models = ModelManager::Get())
        models->ShowPickMenu();
}

// A decal of the type (default "decal1") and half-size (default 1) on what the mouse
// pointer shows: the entity under it takes it (the world's static entity hands it to
// the scene's zones).
void AddDecal(const ConCmdArgs& args)
{
    const float size = args.Argc() > 1 ? StrToFloat(args.Argv(1)) : 1.0f;
    const char* name = args.Argc() > 2 ? args.Argv(2) : "decal1";
    if (!std::isfinite(size) || !(size > 0.0f))
        return;
    Vec3 origin;
    Vec3 direction;
    if (!GetCursorRay(origin, direction))
        return;
    const RayHit hit = CastRay(origin, direction, sdk::ALL_SHAPES, DECAL_GROUPS);
    if (!hit.entity)
        return;
    ai::DecalArgs decal;
    decal.name = name; // the queue copies it: the argument is gone by the frame's Render
    decal.position = hit.point;
    decal.normal = hit.normal;
    decal.axis = hit.normal.Cross(direction).GetNormalized();
    if (decal.axis.LengthSquared() < 0.5f)
        decal.axis = hit.normal.Cross(Vec3(1.0f, 0.0f, 0.0f)).GetNormalized();
    decal.size = size;
    decal.bone = 0;
    hit.entity->AddDecal(decal);
}

// Dents the model under the mouse pointer, and its children's models, by the strength.
void AddWarp(const ConCmdArgs& args)
{
    const float strength = args.Argc() > 1 ? StrToFloat(args.Argv(1)) : 1.0f;
    if (!std::isfinite(strength))
        return; // would poison the mesh it dents
    Vec3 origin;
    Vec3 direction;
    if (!GetCursorRay(origin, direction))
        return;
    const RayHit hit = CastRay(origin, direction, sdk::ALL_SHAPES, WARP_GROUPS);
    if (!hit.entity)
        return;
    const auto warp = [&](ai::BaseEntity* e) {
        if (e->m_renderEntity)
            e->m_renderEntity->Warp(hit.point, WARP_RADIUS, strength, 0);
    };
    warp(hit.entity);
    u32 steps = 0; // a broken sibling chain cannot loop for ever
    for (ai::BaseEntity* c = hit.entity->GetFirstChild(); c && steps < ai::ENTITY_MAX_OBJECTS;
         c = c->GetNextSibling(), ++steps)
        warp(c);
}

// Times sphere queries at random points of the level; a query hits when it finds an
// entity's body.
// The count of a timing command (1000 when absent); -1 (reported) when out of range, as a
// configuration line must not hang the game for minutes.
int TimingCount(const ConCmdArgs& args, const char* command)
{
    const int count = args.Argc() > 1 ? StrToInt(args.Argv(1)) : 1000;
    if (count < 0 || count > static_cast<int>(MAX_OVERLAP_TESTS)) {
        Log::ConsolePrintf("^1%s: 0 to %u tests", command, MAX_OVERLAP_TESTS);
        return -1;
    }
    return count;
}

void TestOverlap(const ConCmdArgs& args)
{
    const int count = TimingCount(args, "testOverlap");
    if (count < 0)
        return;
    const Scene* scene = Scene::Get();
    if (!scene || !PhysicsWorld::GetScene())
        return;
    const u32 groups = args.Argc() > 2 && StrToBool(args.Argv(2)) ? OVERLAP_GROUPS_BIG : OVERLAP_GROUPS;
    const Aabb bounds = scene->GetBounds();
    const Vec3 size = bounds.max - bounds.min;
    // Zones without content leave no box to draw points from.
    if (!(size.x >= 0.0f && size.y >= 0.0f && size.z >= 0.0f) ||
        !std::isfinite(bounds.min.x + bounds.min.y + bounds.min.z + size.x + size.y + size.z))
        return;
    const auto random = [] { return static_cast<float>(std::rand()) / static_cast<float>(RAND_MAX); };
    OverlapResult found;
    int hits = 0;
    Timer::Update();
    const double start = Timer::GetRunningRealTimePrecise();
    for (int i = 0; i < count; ++i) {
        const Vec3 point(bounds.min.x + random() * size.x, bounds.min.y + random() * size.y,
                         bounds.min.z + random() * size.z);
        found.Clear();
        PhysicsShared::OverlapSphere(point, OVERLAP_RADIUS, sdk::DYNAMIC_SHAPES, groups, true, found);
        for (i32 a = 0; a < found.count; ++a) {
            const PhysicsActor* actor = static_cast<const PhysicsActor*>(found.actors[a]->userData);
            if (actor && dynamic_cast<ai::BaseEntity*>(actor->owner)) {
                ++hits;
                break;
            }
        }
    }
    Timer::Update();
    const double seconds = Timer::GetRunningRealTimePrecise() - start;
    // Nothing timed has no rate (0 tests, or a clock too coarse to see them).
    const double rate = seconds > 0.0 ? count / seconds : 0.0;
    const int perFrame = rate / 60.0 < INT_MAX ? static_cast<int>(rate / 60.0) : INT_MAX;
    Log::ConsolePrintf("Total time for %d overlap tests: %.5f", count, seconds);
    Log::ConsolePrintf("It's %.2f tests/sec", rate);
    Log::ConsolePrintf("It's %d test/frame at 60fps", perFrame);
    Log::ConsolePrintf("It's %d test/1ms at 60fps", perFrame / 1000);
    Log::ConsolePrintf("Total hits: %d", hits);
}

// Times trace lines from the hero on foot to random points 1 to 10 m away on each axis.
void TestTraceLines(const ConCmdArgs& args)
{
    ai::PlayerCharacter* hero = ai::PlayerCharacter::GetCurrentCharacter();
    const int count = TimingCount(args, "testTraceLines");
    if (!hero || count < 0 || !PhysicsWorld::GetScene())
        return;
    const auto offset = [] {
        const float d = static_cast<float>(std::rand() % 32768) * 9.0f / 32767.0f + 1.0f;
        return std::rand() % 2 ? d : -d;
    };
    const Vec3 from = hero->GetPosition();
    TraceResult result;
    Timer::Update();
    const double start = Timer::GetRunningRealTimePrecise();
    for (int i = 0; i < count; ++i) {
        const Vec3 to = from + Vec3(offset(), offset(), offset());
        TraceHelpers::TraceLine(from, to, result, 1, TRACE_TEST_GROUPS);
    }
    Timer::Update();
    Log::ConsolePrintf("Total time for %d trace lines: %.5f", count, Timer::GetRunningRealTimePrecise() - start);
}

// Times the line of sight from the current camera to the hero on foot.
void TestEntityVisible(const ConCmdArgs& args)
{
    ai::PlayerCharacter* hero = ai::PlayerCharacter::GetCurrentCharacter();
    const rend::Camera* camera = rend::Camera::GetCurrent();
    const int count = TimingCount(args, "testEntityVisible");
    if (!hero || !camera || count < 0 || !PhysicsWorld::GetScene())
        return;
    const Vec3 from = camera->GetPosition();
    bool visible = false;
    Timer::Update();
    const double start = Timer::GetRunningRealTimePrecise();
    for (int i = 0; i < count; ++i)
        visible = TraceHelpers::IsEntityVisible(from, hero);
    Timer::Update();
    Log::ConsolePrintf("Total time for %d trace lines: %.5f", count, Timer::GetRunningRealTimePrecise() - start);
    Log::ConsolePrintf("Result: %s", visible ? "visible" : "not visible");
}

namespace {

// The world-graph cursor trace: 100 units along the cursor ray; true on a hit.
bool WorldGraphCursorTrace(TraceResult& result)
{
    Vec3 origin, direction;
    if (!GetCursorRay(origin, direction) || !PhysicsWorld::GetScene())
        return false;
    TraceHelpers::TraceLine(origin, origin + direction * 100.0f, result, 3, 0xFFFFFFFFu);
    return result.hitCount > 0;
}

} // namespace

void WorldGraphCreateNode(const ConCmdArgs&)
{
    TraceResult r;
    if (WorldGraphCursorTrace(r))
        ai::WorldGraph::Get().AddNode(r.point + r.normal * 0.1f);
}

void WorldGraphDeleteNode(const ConCmdArgs&)
{
    TraceResult r;
    if (WorldGraphCursorTrace(r))
        ai::WorldGraph::Get().DeleteNode(r.point);
}

void WorldGraphTestRoute(const ConCmdArgs&)
{
    TraceResult r;
    if (WorldGraphCursorTrace(r))
        ai::WorldGraph::Get().TestRoute(r.point);
}

// The build runs a share a frame (the AI manager's update), so that a graph of thousands
// of close nodes does not stop the game.
void WorldGraphRebuild(const ConCmdArgs&)
{
    ai::WorldGraph::Get().BeginRebuild();
}

void WorldGraphDestroy(const ConCmdArgs&)
{
    ai::WorldGraph::Get().Clear();
}

// Writes into the user folder like the other writing commands: a relative name without
// "..", or "<level folder>/worldgraph.wg" without one.
void WorldGraphSave(const ConCmdArgs& args)
{
    if (!CheckArgs(args, 0, 1, "usage: wg_save <filename>"))
        return;
    std::string name;
    if (args.Argc() > 1) {
        name = args.Argv(1);
    } else {
        const ai::GameLogic* logic = ai::GameLogic::Get();
        const char* folder = logic ? logic->GetLevelFolder() : "";
        name = (folder && *folder) ? std::string(folder) + "/worldgraph.wg" : std::string("worldgraph.wg");
    }
    FixedPath path;
    if (!GetUserFilePath("wg_save", name.c_str(), path))
        return;
    ai::WorldGraph::Get().Save(path.CStr());
}

void WorldGraphLoad(const ConCmdArgs& args)
{
    if (!CheckArgs(args, 1, 1, "usage: wg_load <filename>"))
        return;
    if (FileServer::IsUnsafeName(args.Argv(1))) {
        ZEL_LOG_ERROR("wg_load: refused '%s': a world graph is named relative to the data folders, without '..'",
                      args.Argv(1));
        return;
    }
    ai::WorldGraph::Get().Load(args.Argv(1));
}

void NpcGo(const ConCmdArgs& args)
{
    if (!CheckArgs(args, 1, 1, "usage: npc_go <monster id>"))
        return;
    TraceResult r;
    if (!WorldGraphCursorTrace(r))
        return;
    const ai::EntityId id(std::atoi(args.Argv(1)));
    ai::BaseEntity* e = id.value < 0 ? nullptr : id.GetEntity();
    if (!e || !ai::IsGameClass(e, ai::GameClass::BaseMonster))
        return;
    const Vec3* bounds = e->GetBoundingBox();
    const Vec3 centre = bounds ? (bounds[0] + bounds[1]) * 0.5f : Vec3();
    static_cast<ai::BaseMonster*>(e)->GoTo(r.point + centre);
}

void NpcAngry(const ConCmdArgs& args)
{
    if (!CheckArgs(args, 2, 2, "usage: npc_angry <monster id> <target id>"))
        return;
    const ai::EntityId monster(std::atoi(args.Argv(1)));
    const ai::EntityId target(std::atoi(args.Argv(2)));
    ai::BaseEntity* e = monster.value < 0 ? nullptr : monster.GetEntity();
    if (e && ai::IsGameClass(e, ai::GameClass::BaseMonster))
        static_cast<ai::BaseMonster*>(e)->SetEnemyById(target);
}

// ---------------------------------------------------------------------------------------
// Hosting and joining.

constexpr u32 SV_START_WAITS = 8;

void SvStart(const ConCmdArgs& args)
{
    if (!CheckArgs(args, 1, 2,
                   "^7Usage: /^2sv_start^7 <^3mapName^7> [<^2svName^7>]\n\t<^3mapName^7>: map to load and play on\n"
                   "\t<^2svName^7>:  server name\n"))
        return;
    const ai::GameLogic* logic = ai::GameLogic::Get();
    ai::NetworkSystem* net = ai::NetworkSystem::Get();
    if ((logic && logic->IsMultiplayer()) || IsClientHostOpen()) {
        Log::ConsolePrintf("^1Cannot start server! Close active mp game fisrt!^7");
        return;
    }
    const char* name = args.Argv(1);
    if (FileServer::IsUnsafeName(name) || std::strlen(name) > MAX_PATH_LEN) {
        ZEL_LOG_ERROR("sv_start: refused '%s': a level is named relative to the data folders, without '..'", name);
        return;
    }
    // On the command line ("-concmd") the command runs before the game's systems start:
    // it waits for the first frames, a few times at most.
    static u32 s_startWaits = 0;
    if (!net && s_startWaits < SV_START_WAITS) {
        ++s_startWaits;
        char line[MAX_PATH_LEN + 64];
        std::snprintf(line, sizeof(line), "wait; sv_start \"%s\"%s%s%s\n", name, args.Argc() > 2 ? " \"" : "",
                      args.Argc() > 2 ? args.Argv(2) : "", args.Argc() > 2 ? "\"" : "");
        if (std::strchr(name, '"') == nullptr && std::strchr(args.Argv(2), '"') == nullptr) {
            ConCmdSystem::InsertText(line, args.GetSource());
            return;
        }
    }
    if (!net || (!net->IsHostOpen() && !net->OpenServer())) {
        ZEL_LOG_ERROR("Cannot startup server due to network error!");
        return;
    }
    s_startWaits = 0;
    FixedPath level(name);
    level.NormalizePath();
    level = ResolveLevel(level);
    SetInactiveUpdate(true);
    ed_levelName.SetText(level.CStr());
    Post(MSG_START_GAME, 1, 1);
}

void SvStop(const ConCmdArgs& args)
{
    if (!CheckArgs(args, 0, 0, "^7Usage: /^2sv_stop^7\n"))
        return;
    if (!IsServerHostOpen(nullptr)) {
        Log::ConsolePrintf("^1Error: server is not running!^7");
        return;
    }
    SetInactiveUpdate(false);
    ai::NetworkSystem::Get()->Close(ai::NET_REASON_SERVER_STOP);
}

void SvKick(const ConCmdArgs& args)
{
    if (!CheckArgs(args, 1, 1, "^7Usage: /^2sv_kick^7 <^id or nick^7>\n"))
        return;
    ai::NetworkSystem* net = ai::NetworkSystem::Get();
    if (!net || !net->IsHostOpen()) {
        Log::ConsolePrintf("^1Mp game is not running!^7");
        return;
    }
    if (!net->IsServer()) {
        Log::ConsolePrintf("^1Command is valid only at server-side!^7");
        return;
    }
    const ai::GameLogic* logic = ai::GameLogic::Get();
    ai::Player* player = logic ? logic->FindPlayerByArg(args) : nullptr;
    const int slot = player ? logic->GetPlayerSlot(player) : ai::GAME_NO_LOCAL_SLOT;
    if (slot >= ai::GAME_PLAYER_SLOTS) {
        Log::ConsolePrintf("^1Player %s doesn't exist!^7", args.Argv(1));
        return;
    }
    if (slot == logic->GetLocalSlot() && !net->IsDedicated()) {
        Log::ConsolePrintf("^1Cannot kick local player on listen server!^7");
        return;
    }
    net->KickClient(slot, ai::NET_REASON_KICKED);
}

void ClFindLanGames(const ConCmdArgs& args)
{
    if (!CheckArgs(args, 0, 0, "^7Usage: /^2cl_findLanGames^7\n"))
        return;
    ai::NetworkSystem* net = ai::NetworkSystem::Get();
    // The search's socket is opened here too: typed in the console, the search needs no
    // visit to the multiplayer page first (which opens it for its own Find button).
    if (!net || !net->StartLanBrowser() || !net->FindLanGames())
        Log::ConsolePrintf("Cannot search for games right now. Please try again later");
}

void ClConnect(const ConCmdArgs& args)
{
    if (!CheckArgs(args, 1, 2,
                   "^7Usage: /^2cl_connect^7 <^3address^7> [^2port^7]\n\t<^3address^7>:       Server address to "
                   "connect to (may be a domain name or an ip-address)\n\t[^2port^7]:          Game port"))
        return;
    ai::NetworkSystem* net = ai::NetworkSystem::Get();
    if (net && net->IsHostOpen()) {
        Log::ConsolePrintf("^1Cannot connect to server! Close active mp game fisrt!^7");
        return;
    }
    if (args.Argc() > 2) {
        char* end = nullptr;
        const long port = std::strtol(args.Argv(2), &end, 10);
        if (!end || *end != '\0' || port < 1 || port > 65535) {
            Log::ConsolePrintf("^1Invalid port specified (1 to 65535)!^7");
            return;
        }
        // The given port is the one used.
        net_gamePort.SetInt(static_cast<int>(port));
    }
    if (net)
        net->ConnectToServer(args.Argv(1));
}

void ClDisconnect(const ConCmdArgs& args)
{
    if (!CheckArgs(args, 0, 0, "^7Usage: /^2cl_close^7\n"))
        return;
    if (!IsClientHostOpen()) {
        Log::ConsolePrintf("^1Error: no connection to server!^7");
        return;
    }
    SetInactiveUpdate(false);
    ai::NetworkSystem::Get()->Close(ai::NET_REASON_CLIENT_STOP);
}

// The host is open and this copy serves ("sv_kick"'s checks); false with the line.
bool LevelCmdCheckServing()
{
    ai::NetworkSystem* net = ai::NetworkSystem::Get();
    if (!net || !net->IsHostOpen()) {
        Log::ConsolePrintf("^1Mp game is not running!^7");
        return false;
    }
    if (!net->IsServer()) {
        Log::ConsolePrintf("^1Command is valid only at server-side!^7");
        return false;
    }
    return true;
}

void SvAddBot(const ConCmdArgs& args)
{
    if (!CheckArgs(args, 0, 1, "^7Usage: /^2sv_addbot^7 [^nickname^7[\n") || !LevelCmdCheckServing())
        return;
    if (ai::GameLogic* logic = ai::GameLogic::Get())
        logic->AddBot(args.Argc() > 1 ? args.Argv(1) : nullptr);
}

// A multiplayer game runs on this copy (as a server or a client in game).
bool LevelCmdInMpGame()
{
    const ai::NetworkSystem* net = ai::NetworkSystem::Get();
    const ai::GameLogic* logic = ai::GameLogic::Get();
    if (!net || !net->IsHostOpen() || !logic || !logic->IsMultiplayer()) {
        Log::ConsolePrintf("^1Error: no connection to server!^7");
        return false;
    }
    return true;
}

// "cl_say <text>" to everyone, "cl_say <recipient> <text>" to one player (a slot
// number or a nickname).
void ClSay(const ConCmdArgs& args)
{
    if (!CheckArgs(args, 1, 2,
                   "^7Usage: /^2cl_say^7 [^2recipient^7] <^3message^7>\n\t[^recipient^7]:       Id or nickname of "
                   "player (if empty, message is sent to everyone)\t<^3message^7>:       Text to say\n") ||
        !LevelCmdInMpGame())
        return;
    ai::GameLogic* logic = ai::GameLogic::Get();
    int recipient = ai::GAME_NO_LOCAL_SLOT;
    const char* text = args.Argv(1);
    if (args.Argc() > 2) {
        ai::Player* player = logic->FindPlayerByArg(args);
        recipient = player ? logic->GetPlayerSlot(player) : ai::GAME_NO_LOCAL_SLOT;
        if (recipient >= ai::GAME_PLAYER_SLOTS) {
            Log::ConsolePrintf("^1Error: player '%s' doesn't exist!^7", args.Argv(1));
            return;
        }
        if (recipient == logic->GetLocalSlot()) {
            Log::ConsolePrintf("^1Error: cannot send message to self!^7");
            return;
        }
        text = args.Argv(2);
    }
    logic->SendChatTo(recipient, text);
}

void ClWeapon(const ConCmdArgs& args)
{
    if (!CheckArgs(args, 2, 2,
                   "^7Usage: /^2cl_weapon^7 <^3slotName^7> <^3weapon^7>\n\t<^3slotName^7>:       Slot where to change "
                   "weapon\n\t<^3weapon^7>:         Weapon def") ||
        !LevelCmdInMpGame())
        return;
    const ai::EntityDefs* defs = ai::EntityDefs::Get();
    const ai::EntityDef* def = defs ? defs->FindDef(args.Argv(2)) : nullptr;
    if (!def) {
        Log::ConsolePrintf("^1Error: cannot find EntityDef '%s'!^7", args.Argv(2));
        return;
    }
    ai::GameLogic* logic = ai::GameLogic::Get();
    ai::Player* local = logic->GetLocalPlayer();
    ai::Vehicle* vehicle = local ? DynamicCast<ai::Vehicle>(local->GetVehicle()) : nullptr;
    if (!vehicle || vehicle->HasFlags(ai::ENTITY_DEAD) || vehicle->IsTransforming() || !vehicle->IsInFightMode())
        return;
    if (vehicle->GetSlotBone(args.Argv(1)) < 0) {
        Log::ConsolePrintf("^1Error: slot name '%s' in invalid on def '%s'!^7", args.Argv(1), args.Argv(2));
        return;
    }
    logic->RequestWeaponChange(def->index, args.Argv(1));
}

void NetDumpSnapshots(const ConCmdArgs& args)
{
    if (!CheckArgs(args, 0, 0, "^7Usage: /^net_dumpSnapshots^7\n"))
        return;
    if (ai::GameLogic* logic = ai::GameLogic::Get())
        logic->DumpSnapshots();
}

void NetDumpByteFreq(const ConCmdArgs& args)
{
    if (!CheckArgs(args, 0, 0, "^7Usage: /^net_dumpByteFreq^7\n"))
        return;
    ai::NetworkSystem* net = ai::NetworkSystem::Get();
    if (!net || !net->IsHostOpen()) {
        Log::ConsolePrintf("^1Mp game is not running!^7");
        return;
    }
    net->DumpByteFrequencies();
}

} // namespace appcmd
} // namespace zel
