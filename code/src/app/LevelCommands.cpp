// Level, preview, test and world-graph commands. "map" names the level to start and asks
// for the start (kernel message 118); "map_reload" asks the game logic for a reload
// (119); the asset preview's pins and the model pick list work on what exists; the
// commands of the player's vehicle and character, the decals, the world graph and the
// monsters print the not-built line after their argument checks.
#include "app/Application.h"

#include <cmath>
#include <cstring>

#include "AppCommandsInternal.h"
#include "engine/ModelManager.h"
#include "engine/RenderEntity.h"
#include "engine/RenderModel.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/logic/GameLogic.h"
#include "game/logic/Player.h"
#include "game/vehicles/Vehicle.h"
#include "kernel/Math.h"
#include "physics/PhysicsActor.h"
#include "rendersystem/Camera.h"
#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "kernel/Str.h"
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
constexpr const char* LEVEL_MASK = "levels/*.map";
constexpr const char* PREVIEW_MODEL = "modelPreview";

FixedString<MAX_LEVEL_NAME_LEN> g_levelNames[MAX_LEVEL_NAMES];
u32 g_levelNameCount = 0;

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

} // namespace

void CollectLevelNames()
{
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

void Map(const ConCmdArgs& args)
{
    if (!CheckArgs(args, 1, 1, "usage: /map <level_name>"))
        return;
    const char* name = args.Argv(1);
    // Levels load from the data folders only.
    if (FileServer::IsUnsafeName(name) || std::strlen(name) > MAX_PATH_LEN) {
        ZEL_LOG_ERROR("map: refused '%s': a level is named relative to the data folders, without '..'", name);
        return;
    }
    FixedPath level(name);
    level.NormalizePath();
    level = ResolveLevel(level);
    ed_levelName.SetText(level.CStr());
    // A multiplayer game sets the server and multiplayer flags once the game logic has one.
    Post(MSG_START_GAME, 0, 0);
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
    if (args.Argc() > 1 && activity::FromName(args.Argv(1)) == activity::NONE) {
        Log::ConsolePrintf("No activity with name '%s'\n", args.Argv(1));
        return;
    }
    if (PreviewEntity())
        PrintNotBuilt(args, "the animated entity");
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

void AddDecal(const ConCmdArgs& args)
{
    PrintNotBuilt(args, "the decals");
}

void TestOverlap(const ConCmdArgs& args)
{
    const int count = args.Argc() > 1 ? StrToInt(args.Argv(1)) : 1000;
    // A configuration line must not hang the game for minutes.
    if (count < 0 || count > static_cast<int>(MAX_OVERLAP_TESTS)) {
        Log::ConsolePrintf("^1testOverlap: 0 to %u tests", MAX_OVERLAP_TESTS);
        return;
    }
    PrintNotBuilt(args, "the level");
}

void WorldGraphSave(const ConCmdArgs& args)
{
    if (!CheckArgs(args, 0, 1, "usage: wg_save <filename>"))
        return;
    PrintNotBuilt(args, "the world graph");
}

void WorldGraphLoad(const ConCmdArgs& args)
{
    if (!CheckArgs(args, 1, 1, "usage: wg_load <filename>"))
        return;
    PrintNotBuilt(args, "the world graph");
}

void NpcGo(const ConCmdArgs& args)
{
    if (CheckArgs(args, 1, 1, "usage: npc_go <monster id>"))
        PrintNotBuilt(args, "the monsters");
}

void NpcAngry(const ConCmdArgs& args)
{
    if (CheckArgs(args, 2, 2, "usage: npc_angry <monster id> <target id>"))
        PrintNotBuilt(args, "the monsters");
}

} // namespace appcmd
} // namespace zel
