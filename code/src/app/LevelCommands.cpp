// Level, preview, test and world-graph commands. "map" names the level to start and asks
// for the start (kernel message 118); "map_reload" asks the game logic for a reload
// (119); the asset preview's pins and the model pick list work on what exists; the
// commands of the player's vehicle and character, the decals, the world graph and the
// monsters print the not-built line after their argument checks.
#include "app/Application.h"

#include <cstring>

#include "AppCommandsInternal.h"
#include "engine/ModelManager.h"
#include "engine/RenderEntity.h"
#include "engine/RenderModel.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/logic/GameLogic.h"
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

void VehDrop(const ConCmdArgs& args)
{
    if (CheckArgs(args, 0, 1, "usage: /veh_drop [<vehicle_def>]"))
        PrintNotBuilt(args, "the game logic");
}

void PhysicsCube(const ConCmdArgs& args)
{
    if (CheckArgs(args, 1, 2, "physics_cube <entity_def_name> [impulse]"))
        PrintNotBuilt(args, "the cameras");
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
