// The game's developer console commands.
#include "game/logic/GameCommands.h"

#include <cstring>

#include "game/entities/ActionEvent.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/DebugPrimitives.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/Members.h"
#include "game/entities/SaveGame.h"
#include "game/entities/ScreenEffects.h"
#include "game/logic/GameLogic.h"
#include "game/logic/Player.h"
#include "kernel/ClassRegistry.h"
#include "kernel/ConCmdArgs.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/ConsoleAutoComplete.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "kernel/Message.h"
#include "kernel/Str.h"
#include "script/GlobalScriptNatives.h"

namespace zel::ai {

namespace {

constexpr i32 GAME_CMD_LOAD_TEST_SAVE_MSG = 120;
constexpr const char* GAME_CMD_LONG_LINE = "^5--------------------------------------------------------------------";

// Walks the container's entities in the order of its handle table.
template <typename Fn>
void GameCmdForEachEntity(Fn&& fn)
{
    EntityContainer* container = EntityContainer::Get();
    if (!container)
        return;
    EntityInnerContainer& table = container->GetMainTable();
    u32 steps = 0;
    for (i32 i = table.GetHead(); i >= 0 && steps < ENTITY_MAX_OBJECTS; i = table.GetNode(i).next, ++steps)
        if (BaseEntity* e = table.GetNode(i).object)
            fn(e);
}

const char* GameCmdDefName(const BaseEntity* e)
{
    const char* name = e->GetDefName();
    return name ? name : "";
}

void GameCmdDump(const ConCmdArgs&)
{
    if (EntityContainer* container = EntityContainer::Get())
        container->Dump();
}

void GameCmdSetProperty(const ConCmdArgs& args)
{
    if (args.Argc() != 4) {
        Log::ConsolePrintf("Bad args");
        return;
    }
    BaseEntity* e = ActionList::ResolveTarget(args.Argv(1), nullptr, nullptr);
    if (!e) {
        Log::ConsolePrintf("Bad entity name");
        return;
    }
    if (!e->SetProperty(args.Argv(2), args.Argv(3)))
        Log::ConsolePrintf("Failed to change property");
}

void GameCmdEvent(const ConCmdArgs& args)
{
    if (args.Argc() < 3) {
        Log::ConsolePrintf("Bad args");
        return;
    }
    BaseEntity* e = ActionList::ResolveTarget(args.Argv(1), nullptr, nullptr);
    if (!e) {
        Log::ConsolePrintf("Bad entity name");
        return;
    }
    ActionEvent event;
    event.caller = EntityId();
    event.activator = EntityId();
    event.target = e->GetId();
    event.action.Assign(args.Argv(2));
    event.delay = 0.0f;
    if (args.Argc() > 3)
        event.params.SetString(args.Argv(3));
    ActionEvent::Fire(&event);
}

void GameCmdSpawn(const ConCmdArgs& args)
{
    if (args.Argc() < 2) {
        Log::ConsolePrintf("Bad args");
        return;
    }
    EntityDefs* defs = EntityDefs::Get();
    EntityContainer* container = EntityContainer::Get();
    if (!defs || !defs->FindDef(args.Argv(1))) {
        Log::ConsolePrintf("Bad EntityDef: '%s'", args.Argv(1));
        return;
    }
    BaseEntity* e = container ? container->SpawnEntity(args.Argv(1), args.Argc() > 2 ? args.Argv(2) : nullptr)
                              : nullptr;
    if (!e) {
        Log::ConsolePrintf("Failed to spawn entity");
        return;
    }
    Vec3 at;
    const GlobalNativeServices& services = GetGlobalNativeServices();
    if (services.getActiveCameraPos)
        services.getActiveCameraPos(at);
    Matrix4 m = e->GetWorldMatrix();
    m.SetTranslation(at);
    e->SetWorldMatrix(m);
    e->CreatePhysics();
}

enum GameCmdListKind { LIST_ALL, LIST_UPDATING, LIST_RENDERABLE, LIST_CLASS, LIST_CLASS_EXACT };

void GameCmdList(const ConCmdArgs& args, GameCmdListKind kind)
{
    const ClassDesc* cls = nullptr;
    const char* pattern = nullptr;
    if (kind == LIST_CLASS || kind == LIST_CLASS_EXACT) {
        if (args.Argc() < 2) {
            Log::ConsolePrintf("Bad args");
            return;
        }
        cls = ClassRegistry::FindByName(args.Argv(1));
        if (!cls) {
            Log::ConsolePrintf("Bad class");
            return;
        }
        if (args.Argc() > 2)
            pattern = args.Argv(2);
    } else if (args.Argc() > 1) {
        pattern = args.Argv(1);
    }
    if (kind == LIST_CLASS_EXACT) {
        Log::ConsolePrintf("^5%-5s %-20s %s", " Id", "EntityDef", "Name");
        Log::ConsolePrintf("^5-----------------------------------------------");
    } else {
        Log::ConsolePrintf("^5%-5s %-20s %-20s %s", " Id", "EntityDef", "Class", "Name");
        Log::ConsolePrintf("%s", GAME_CMD_LONG_LINE);
    }
    int count = 0;
    GameCmdForEachEntity([&](BaseEntity* e) {
        switch (kind) {
        case LIST_UPDATING:
            if (!e->HasFlags(ENTITY_UPDATING))
                return;
            break;
        case LIST_RENDERABLE:
            if (e->HasFlags(ENTITY_NOT_RENDERABLE))
                return;
            break;
        case LIST_CLASS:
            if (!e->IsA(cls))
                return;
            break;
        case LIST_CLASS_EXACT:
            if (e->GetClassDesc() != cls)
                return;
            break;
        default: break;
        }
        const char* name = e->GetName() ? e->GetName() : "<noname>";
        if (pattern && !WildcardMatch(pattern, name))
            return;
        const ClassDesc* desc = e->GetClassDesc();
        if (kind == LIST_CLASS_EXACT)
            Log::ConsolePrintf("%5i %-20s %s", static_cast<int>(e->GetId()), GameCmdDefName(e), name);
        else
            Log::ConsolePrintf("%5i %-20s %-20s %s", static_cast<int>(e->GetId()), GameCmdDefName(e),
                               desc ? desc->name : "", name);
        ++count;
    });
    switch (kind) {
    case LIST_ALL: Log::ConsolePrintf("...%d entities total", count); break;
    case LIST_UPDATING: Log::ConsolePrintf("...%d entities updating", count); break;
    case LIST_RENDERABLE: Log::ConsolePrintf("...%d entities renderable", count); break;
    default: Log::ConsolePrintf("...%d entities", count); break;
    }
}

void GameCmdListAll(const ConCmdArgs& args) { GameCmdList(args, LIST_ALL); }
void GameCmdListUpdating(const ConCmdArgs& args) { GameCmdList(args, LIST_UPDATING); }
void GameCmdListRenderable(const ConCmdArgs& args) { GameCmdList(args, LIST_RENDERABLE); }
void GameCmdListByClass(const ConCmdArgs& args) { GameCmdList(args, LIST_CLASS); }
void GameCmdListByClassExact(const ConCmdArgs& args) { GameCmdList(args, LIST_CLASS_EXACT); }

void GameCmdFade(const ConCmdArgs& args, float alpha)
{
    ScreenEffects* fx = ScreenEffects::Get();
    if (!fx)
        return;
    fx->StartFade(FadeColor{0.0f, 0.0f, 0.0f, alpha}, args.Argc() > 1 ? StrToFloat(args.Argv(1)) : 1.0f);
}

void GameCmdFadeOut(const ConCmdArgs& args) { GameCmdFade(args, 1.0f); }
void GameCmdFadeIn(const ConCmdArgs& args) { GameCmdFade(args, 0.0f); }

void GameCmdGod(const ConCmdArgs&)
{
    GameLogic* logic = GameLogic::Get();
    Player* player = logic ? logic->GetLocalPlayer() : nullptr;
    if (!player)
        return;
    player->m_godMode = !player->m_godMode;
    Log::ConsolePrintf("godmode %s", player->m_godMode ? "ON" : "OFF");
}

void GameCmdNothing(const ConCmdArgs&) {}

// Gives to the on-foot player character, which does not exist yet: nothing to give to.
void GameCmdGive(const ConCmdArgs&) {}

void GameCmdTestSave(const ConCmdArgs&)
{
    GameLogic* logic = GameLogic::Get();
    if (logic && logic->SaveGame())
        Log::ConsolePrintf("Game saved to '%s' ok", SAVE_TEST_FILE);
    else
        Log::ConsolePrintf("^1Failed to save game to '%s'", SAVE_TEST_FILE);
}

void GameCmdTestLoad(const ConCmdArgs&)
{
    KernelMessage msg;
    msg.id = GAME_CMD_LOAD_TEST_SAVE_MSG;
    if (Kernel* kernel = Kernel::Get())
        kernel->PostMessage(msg);
}

// Completers.
void GameCmdCompleteEntities(const ConCmdArgs& args, ConsoleAutoComplete& complete)
{
    complete.Add("%s !player", args.Argv(0));
    GameCmdForEachEntity([&](BaseEntity* e) {
        if (e->GetName())
            complete.Add("%s %s", args.Argv(0), e->GetName());
    });
}

void GameCmdCompleteEvent(const ConCmdArgs& args, ConsoleAutoComplete& complete)
{
    if (args.Argc() != 3) {
        GameCmdCompleteEntities(args, complete);
        return;
    }
    BaseEntity* e = ActionList::ResolveTarget(args.Argv(1), nullptr, nullptr);
    if (!e)
        return;
    ForEachMember(e->GetMembers(), [&](const MemberInfo& m) {
        if (m.Has(MEMBER_ACTION) && m.scriptName)
            complete.Add("%s %s %s", args.Argv(0), args.Argv(1), m.scriptName);
    });
}

void GameCmdCompleteDefs(const ConCmdArgs& args, ConsoleAutoComplete& complete)
{
    EntityDefs* defs = EntityDefs::Get();
    if (!defs)
        return;
    for (u32 i = 0; i < defs->GetCount(); ++i)
        if (const EntityDef* def = defs->GetAt(i))
            complete.Add("%s %s", args.Argv(0), def->name.CStr());
}

void GameCmdCompleteGive(const ConCmdArgs& args, ConsoleAutoComplete& complete)
{
    for (const char* what : {"ammo", "akm", "all", "energy"})
        complete.Add("%s %s", args.Argv(0), what);
}

// The action events' debug arrows become queued debug arrows.
void GameCmdActionArrow(const Vec3& from, const Vec3& to, u32 color, float seconds)
{
    DebugPrimitive* p = DebugPrimitives::AddLine(from, to, seconds, color);
    if (p)
        p->kind = 1;
}

struct GameCmdEntry {
    const char* name;
    ConCmdHandler handler;
    ConCmdCompleter completer;
};

const GameCmdEntry GAME_COMMANDS[] = {
    {"e_dump", &GameCmdDump, nullptr},
    {"e_setProperty", &GameCmdSetProperty, &GameCmdCompleteEntities},
    {"e_event", &GameCmdEvent, &GameCmdCompleteEvent},
    {"e_spawn", &GameCmdSpawn, &GameCmdCompleteDefs},
    {"e_list", &GameCmdListAll, nullptr},
    {"e_listUpdating", &GameCmdListUpdating, nullptr},
    {"e_listRenderable", &GameCmdListRenderable, nullptr},
    {"e_listByClass", &GameCmdListByClass, nullptr},
    {"e_listByClassExact", &GameCmdListByClassExact, nullptr},
    {"cl_fadeout", &GameCmdFadeOut, nullptr},
    {"cl_fadein", &GameCmdFadeIn, nullptr},
    {"god", &GameCmdGod, nullptr},
    {"undying", &GameCmdNothing, nullptr},
    {"notarget", &GameCmdNothing, nullptr},
    {"give", &GameCmdGive, &GameCmdCompleteGive},
    {"testSave", &GameCmdTestSave, nullptr},
    {"testLoad", &GameCmdTestLoad, nullptr},
};

} // namespace

void RegisterGameCommands()
{
    for (const GameCmdEntry& c : GAME_COMMANDS)
        if (!ConCmdSystem::FindCommand(c.name))
            ConCmdSystem::RegisterCommand(c.name, c.handler, c.completer);
    SetActionDebugArrowSink(&GameCmdActionArrow);
}

} // namespace zel::ai
