// The game's developer console commands.
#include "game/logic/GameCommands.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "game/Ondrava/PlayerCharacter.h"
#include "game/entities/ActionEvent.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/DebugPrimitives.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "game/entities/Members.h"
#include "game/entities/SaveGame.h"
#include "game/entities/ScreenEffects.h"
#include "game/level/EnvironmentSettings.h"
#include "game/logic/GameLogic.h"
#include "game/logic/Player.h"
#include "game/vehicles/Wheeled.h"
#include "engine/RenderEntity.h"
#include "game/logic/Profile.h"
#include "kernel/FileServer.h"
#include "kernel/Memory.h"
#include "kernel/XmlFile.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsWorld.h"
#include "platform/physics/SdkScene.h"
#include "kernel/ClassRegistry.h"
#include "kernel/ConCmdArgs.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/ConsoleAutoComplete.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "kernel/Message.h"
#include "kernel/Str.h"
#include "script/GlobalScriptNatives.h"
#include "script/ScriptServer.h"

namespace zel::ai {

namespace {

// The id testLoad posts to the kernel. Whoever receives the message must know it by the same
// number, so the two change together.
constexpr i32 GAME_CMD_LOAD_TEST_SAVE_MSG = 120;
constexpr const char* GAME_CMD_LONG_LINE = "^5--------------------------------------------------------------------";

// Walks the container's entities in the order of its handle table.
template <typename Fn>
void GameCmdForEachEntity(Fn&& fn)
{
    // Without a container fn is never called, so callers need no check of their own. Empty nodes
    // are passed over. The step limit ends the walk after ENTITY_MAX_OBJECTS nodes even if the
    // links ran in a circle. The next index is read only after fn returns, so a callback that
    // removes or relinks the entity changes where the walk goes on.
    EntityContainer* container = EntityContainer::Get();
    if (!container)
        return;
    EntityInnerContainer& table = container->GetMainTable();
    u32 steps = 0;
    for (i32 i = table.GetHead(); i >= 0 && steps < ENTITY_MAX_OBJECTS; i = table.GetNode(i).next, ++steps)
        if (BaseEntity* e = table.GetNode(i).object)
            fn(e);
}

// Never returns null, because the result goes straight into "%-20s" and a null there is undefined
// behaviour.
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
    // Argument 0 is the command itself, so four means target, property and value, no more and no
    // fewer.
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
    // Target and action are required and the parameter is optional, so three or more arguments
    // pass. Those after the fourth are ignored.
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
    // An event from the console has no entity behind it, so caller and activator are default ids.
    // The target goes in as an id, not as the pointer just resolved.
    event.caller = EntityId();
    event.activator = EntityId();
    event.target = e->GetId();
    event.action.Assign(args.Argv(2));
    event.delay = 0.0f;
    // Without a fourth argument the parameters stay as the event constructed them, which is not
    // the same as setting an empty string.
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
    // The definition is looked up before spawning, so that a mistyped name gets its own message
    // and is not reported as a failed spawn.
    if (!defs || !defs->FindDef(args.Argv(1))) {
        Log::ConsolePrintf("Bad EntityDef: '%s'", args.Argv(1));
        return;
    }
    // The optional second argument goes on to SpawnEntity, null when it was not given. A missing
    // container also ends as null and shares the failure message below.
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
    // Starting from the entity's own matrix keeps its rotation and scale; only the translation is
    // replaced by the camera's position.
    Matrix4 m = e->GetWorldMatrix();
    m.SetTranslation(at);
    e->SetWorldMatrix(m);
    // Physics comes last, so that it is created when the entity already stands at its final place.
    e->CreatePhysics();
}

// The kind decides four things in GameCmdList: how the arguments are read, which entities pass,
// which columns are printed and how the closing line reads. A new kind needs a look at all four.
enum GameCmdListKind { LIST_ALL, LIST_UPDATING, LIST_RENDERABLE, LIST_CLASS, LIST_CLASS_EXACT };

// Shared body of the five list commands. For the two class kinds argument 1 is the class and
// argument 2 the name pattern; for the others argument 1 is already the pattern. So "e_list door*"
// filters by name, while "e_listByClass door*" looks for a class called "door*" and stops with
// "Bad class".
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
    // The exact listing leaves out the class column, since every row would show the class that was
    // asked for. The row format further down must follow the same choice.
    if (kind == LIST_CLASS_EXACT) {
        Log::ConsolePrintf("^5%-5s %-20s %s", " Id", "EntityDef", "Name");
        Log::ConsolePrintf("^5-----------------------------------------------");
    } else {
        Log::ConsolePrintf("^5%-5s %-20s %-20s %s", " Id", "EntityDef", "Class", "Name");
        Log::ConsolePrintf("%s", GAME_CMD_LONG_LINE);
    }
    int count = 0;
    // A return inside this callback skips one entity only; the walk goes on with the next.
    GameCmdForEachEntity([&](BaseEntity* e) {
        switch (kind) {
        case LIST_UPDATING:
            if (!e->HasFlags(ENTITY_UPDATING))
                return;
            break;
        case LIST_RENDERABLE:
            // This flag is a negative one: entities that carry it are left out, the opposite sense
            // of the updating test above.
            if (e->HasFlags(ENTITY_NOT_RENDERABLE))
                return;
            break;
        case LIST_CLASS:
            // IsA also accepts classes derived from the one named, whereas the exact kind below
            // compares descriptors and takes that one class alone.
            if (!e->IsA(cls))
                return;
            break;
        case LIST_CLASS_EXACT:
            if (e->GetClassDesc() != cls)
                return;
            break;
        default: break;
        }
        // The placeholder is set before the pattern is tried, so an unnamed entity is matched by
        // the placeholder text and can be filtered like the others.
        const char* name = e->GetName() ? e->GetName() : "<noname>";
        if (pattern && !WildcardMatch(pattern, name))
            return;
        const ClassDesc* desc = e->GetClassDesc();
        if (kind == LIST_CLASS_EXACT)
            Log::ConsolePrintf("%5i %-20s %s", static_cast<int>(e->GetId()), GameCmdDefName(e), name);
        else
            Log::ConsolePrintf("%5i %-20s %-20s %s", static_cast<int>(e->GetId()), GameCmdDefName(e),
                               desc ? desc->name : "", name);
        // Reached only after the kind and pattern tests, so the closing line counts the rows
        // printed. With a pattern, even "entities total" means the matching ones.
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
    // The colour is black and alpha is where the fade ends: 1 for cl_fadeout leaves the screen
    // covered, 0 for cl_fadein leaves it clear. Without an argument the duration is 1.0.
    fx->StartFade(FadeColor{0.0f, 0.0f, 0.0f, alpha}, args.Argc() > 1 ? StrToFloat(args.Argv(1)) : 1.0f);
}

void GameCmdFadeOut(const ConCmdArgs& args) { GameCmdFade(args, 1.0f); }
void GameCmdFadeIn(const ConCmdArgs& args) { GameCmdFade(args, 0.0f); }

void GameCmdGod(const ConCmdArgs&)
{
    GameLogic* logic = GameLogic::Get();
    // No game logic or no local player, as before a level runs, makes the command do nothing and
    // print nothing.
    Player* player = logic ? logic->GetLocalPlayer() : nullptr;
    if (!player)
        return;
    player->m_godMode = !player->m_godMode;
    Log::ConsolePrintf("godmode %s", player->m_godMode ? "ON" : "OFF");
}

void GameCmdNothing(const ConCmdArgs&) {}

// Gives the hero on foot a rifle (when he has no firearm), ammunition, a full store of
// healing energy, or all three.
void GameCmdGive(const ConCmdArgs& args)
{
    PlayerCharacter* pc = PlayerCharacter::GetCurrentCharacter();
    if (!pc || args.Argc() < 2)
        return;
    const char* what = args.Argv(1);
    const bool all = StrIEqual(what, "all");
    // A character who already has a ranged weapon keeps it. The rifle comes before the ammunition,
    // so that with "all" RefillAmmo runs on a character who is already armed.
    if ((all || StrIEqual(what, "rifle")) && !pc->GetRangedWeapon())
        pc->SetRangedWeapon(pc->SpawnDefaultWeapon());
    if (all || StrIEqual(what, "ammo"))
        pc->RefillAmmo();
    if (all || StrIEqual(what, "energy"))
        pc->GetHealingEnergy().Add(400);
}

void GameCmdReportSize(const ConCmdArgs&)
{
    Log::ConsolePrintf("^5Aux classes");
    Log::ConsolePrintf("%s", GAME_CMD_LONG_LINE);
    Log::ConsolePrintf("Sizeof( zelUnk ):                  %u", unsigned(sizeof(zelUnk)));
    Log::ConsolePrintf("Sizeof( RenderEntity ):            %u", unsigned(sizeof(RenderEntity)));
    Log::ConsolePrintf("Sizeof( BaseEntity ):              %u", unsigned(sizeof(BaseEntity)));
    // The sizes above are compile-time values and need no level; the table below needs the
    // container, so without one the report ends here.
    EntityContainer* container = EntityContainer::Get();
    if (!container)
        return;
    Log::ConsolePrintf("");
    Log::ConsolePrintf("^5%-20s %-15s %-8s %s", "Class", "Class size", "Num", "Total memory");
    Log::ConsolePrintf("%s", GAME_CMD_LONG_LINE);
    u64 total = 0;
    for (u32 i = 0; i < ClassRegistry::GetCount(); ++i) {
        const ClassDesc* cls = ClassRegistry::GetAt(i);
        // The registry holds other classes too; only BaseEntity and what derives from it can occur
        // in the entity container.
        if (!cls || !ClassRegistry::IsA(cls->typeIndex, &BaseEntity::s_classDesc))
            continue;
        // Every class makes its own full walk over the entities, so the cost is classes times
        // entities, which is fit for a console report but not for each frame. The comparison is
        // exact, so an entity is counted under its own class only and not again under its bases,
        // and the total holds each one once.
        u32 count = 0;
        GameCmdForEachEntity([&](BaseEntity* e) {
            if (e->GetClassDesc() == cls)
                ++count;
        });
        if (count == 0)
            continue;
        // The count is widened first so that the product is formed in 64 bits. For example, 300
        // entities of 2000 bytes give 600000.
        const u64 bytes = u64(count) * cls->objectSize;
        Log::ConsolePrintf("%-20s %-15u %-8u %u", cls->name, unsigned(cls->objectSize), unsigned(count),
                           unsigned(bytes));
        total += bytes;
    }
    Log::ConsolePrintf("%s", GAME_CMD_LONG_LINE);
    Log::ConsolePrintf("Total number of entities:       %u", unsigned(container->GetEntityCount()));
    Log::ConsolePrintf("Total memory size:              %u", unsigned(total));
}

// ---- Writing the level file ----

// The level files change only at the hand of the developer at the console or on the
// command line; configuration files, key bindings, peers and scripts may not.
bool GameCmdTrusted(const ConCmdArgs& args)
{
    if (args.GetSource() == CONCMD_SOURCE_TRUSTED)
        return true;
    // Argument 0 is the name the command was called by, so one message serves both commands that
    // write level files.
    ZEL_LOG_ERROR("%s: refused: only the developer's own console text may write level files", args.Argv(0));
    return false;
}

// A bare file name: no separator, no "..", not absolute, no leading dot.
bool GameCmdBareName(const char* name)
{
    // The leading dot test also catches "." and ".."; a dot further in, as in "a.b", is allowed.
    // An empty or null name is refused first, before its first character is read.
    if (StrIsEmpty(name) || name[0] == '.' || FileServer::IsAbsolutePath(name))
        return false;
    // Both kinds of slash are refused whatever the platform, and so is the colon, which on Windows
    // sets off a drive ("C:x") or a stream within a file.
    for (const char* c = name; *c; ++c)
        if (*c == '/' || *c == '\\' || *c == ':')
            return false;
    return true;
}

// The current level's "Scene.xml", read, with its "EntityContainer" element.
struct GameCmdMapFile {
    // The path as the file server knows it, with the level folder in front. It is not yet a disk
    // path: the writers resolve it through GetFullPath.
    FixedString<260> path;
    XmlFile doc;
    XmlFileNode container;
    GameCmdMapFile() : container("EntityContainer") {}
};

// Fills the map for the two level file writers. On false an ERROR has been logged, so callers just
// return; the map may then be half filled and must not be used.
bool GameCmdReadMap(GameCmdMapFile& map)
{
    GameLogic* logic = GameLogic::Get();
    map.path.Assign(logic ? logic->GetLevelFolder() : "");
    // A separator is added only where the folder has none at its end, so "levels\a" and
    // "levels\a\" both give "levels\a\Scene.xml". An empty folder gives plain "Scene.xml", with no
    // leading separator that would point to the root.
    if (map.path.Length() > 0 && map.path.CStr()[map.path.Length() - 1] != '\\' &&
        map.path.CStr()[map.path.Length() - 1] != '/')
        map.path.Append("\\");
    map.path.Append("Scene.xml");
    // The missing game logic is tested only here, after the path is built, so that the message has
    // a path to show.
    if (!logic || !map.doc.Load(map.path.CStr())) {
        ZEL_LOG_ERROR("Failed to read original map file '%s'", map.path.CStr());
        return false;
    }
    XmlFileNode::ConstIterT scene = map.doc.FindChild("Scene");
    if (scene == map.doc.ChildrenEnd()) {
        ZEL_LOG_ERROR("Bad map file '%s'", map.path.CStr());
        return false;
    }
    XmlFileNode::ConstIterT container = scene->FindChild("EntityContainer");
    if (container == scene->ChildrenEnd()) {
        ZEL_LOG_ERROR("Bad map file '%s'", map.path.CStr());
        return false;
    }
    map.container.Copy(*container);
    return true;
}

// Writes the document to a temporary file beside the target and renames it over the
// target. A target that is a symbolic link, or a level that lies in a pak archive, is
// refused: false with an ERROR.
bool GameCmdWriteFile(XmlFile& doc, const std::string& target)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // symlink_status looks at the link itself and does not follow it. A target that does not exist
    // yet is no link either, so a new file name passes. The overloads with an error code report
    // failures in it where the plain ones would throw.
    if (fs::is_symlink(fs::symlink_status(target, ec))) {
        ZEL_LOG_ERROR("Failed to save map to '%s': the file is a symbolic link", target.c_str());
        return false;
    }
    // The temporary file lies in the target's own folder, hence on the same volume, which a rename
    // needs. "Scene.xml" is first written as "Scene.xml.tmp"; until the rename the old file is
    // untouched, so a failed save loses nothing of it.
    const std::string temp = target + ".tmp";
    fs::remove(temp, ec); // a stale temporary (or a link planted there) goes first
    if (!doc.Save(temp.c_str(), FILE_ACCESS_TRUSTED)) {
        fs::remove(temp, ec);
        ZEL_LOG_ERROR("Failed to save map to '%s'", target.c_str());
        return false;
    }
    // On success rename clears the code, so nothing left in it by the removal above can be taken
    // for a failure here.
    fs::rename(temp, target, ec);
    if (ec) {
        fs::remove(temp, ec);
        ZEL_LOG_ERROR("Failed to save map to '%s'", target.c_str());
        return false;
    }
    // The file server hears of the file only now, when it stands complete under its final name.
    if (FileServer* files = FileServer::Get())
        files->RegisterDiskFile(target.c_str());
    Log::ConsolePrintf("Saved ok to '%s'", target.c_str());
    return true;
}

// The disk folder of the level's "Scene.xml"; false (with an ERROR) for a level in a pak
// or no folder at all.
bool GameCmdLevelDiskFolder(const GameCmdMapFile& map, std::string& folder)
{
    FixedPath full;
    FileServer* files = FileServer::Get();
    // The file must resolve to an absolute path on disk; a level that does not is turned away
    // here, before anything is written.
    if (!files || !files->GetFullPath(map.path.CStr(), full) || !FileServer::IsAbsolutePath(full.CStr())) {
        ZEL_LOG_ERROR("Unknown error when saving map file");
        return false;
    }
    folder = full.CStr();
    // With one kind of slash a single search finds the last separator:
    // "C:\game\levels\a\Scene.xml" becomes "C:/game/levels/a". With no slash at all, or only a
    // leading one, the folder ends up empty and is refused below.
    for (char& c : folder)
        if (c == '\\')
            c = '/';
    const size_t slash = folder.rfind('/');
    folder.resize(slash == std::string::npos ? 0 : slash);
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) {
        ZEL_LOG_ERROR("Unknown error when saving map file");
        return false;
    }
    return true;
}

// Returns the caller's buffer so that the call can stand as an argument; the text lives only as
// long as that buffer and until its next use. Three decimals are kept, so 1.23456 is written as
// "1.235" and finer differences are lost in the file. The array reference fixes the size, and
// snprintf cuts off what would not fit.
const char* GameCmdVec3Text(const Vec3& v, char (&buffer)[96])
{
    std::snprintf(buffer, sizeof buffer, "%.3f %.3f %.3f", double(v.x), double(v.y), double(v.z));
    return buffer;
}

const char* GameCmdQuatText(const Quaternion& q, char (&buffer)[96])
{
    // The order is x y z w, with the real part last; whatever reads the attribute must take it in
    // that order.
    std::snprintf(buffer, sizeof buffer, "%.3f %.3f %.3f %.3f", double(q.x), double(q.y), double(q.z), double(q.w));
    return buffer;
}

// Adds one child with the bone's index, position and rotation. It goes to the end of the element,
// so the bones appear in the file in the order of the calls. Scale in the matrix is not written.
void GameCmdAppendBone(XmlFileNode& element, const char* tag, int index, const Matrix4& m)
{
    XmlFileNode bone(tag);
    char text[96];
    std::snprintf(text, sizeof text, "%d", index);
    bone.SetAttribute("idx", text);
    bone.SetAttribute("pos", GameCmdVec3Text(m.GetTranslation(), text));
    bone.SetAttribute("rot", GameCmdQuatText(m.ToQuaternion(), text));
    element.InsertChildCopy(element.ChildrenEnd(), bone);
}

// One "Entity" element: the entity's resting pose, its ragdoll bones or wheel bones.
void GameCmdSaveEntityPose(XmlFileNode& element)
{
    const char* name = element.GetAttribute("Name");
    const std::string entityName = name ? name : "";
    EntityContainer* container = EntityContainer::Get();
    BaseEntity* e = container && !entityName.empty() ? container->FindEntityByName(entityName.c_str()) : nullptr;
    if (!e) {
        // An element with no name or no living entity keeps what the file said, and the save goes
        // on with the rest.
        ZEL_LOG_WARNING("Could not find entity '%s', skipping it", entityName.c_str());
        return;
    }
    PhysicsActor* actor = nullptr;
    // Entities without a physics actor keep the pose from the file, and so do characters. There is
    // room for one actor only, so the first one decides the rest check and the ragdoll test below.
    if (e->GetActors(&actor, 1) < 1 || !actor || IsGameClass(e, GameClass::BaseCharacter))
        return;
    // This is a warning and no more: the pose of the moment is written even while the body still
    // moves. Wait for things to settle before saving.
    if (actor->actor && !actor->actor->IsSleeping())
        ZEL_LOG_WARNING("Entity '%s' is not at rest yet", entityName.c_str());
    char text[96];
    element.SetAttribute("Pos", GameCmdVec3Text(e->GetPosition(), text));
    element.SetAttribute("Rot", GameCmdQuatText(e->GetRotation(), text));
    if (actor->userFlags & PhysicsActor::USER_RAGDOLL) {
        // The old children go first, or each save would add another set of bones to those already
        // in the file. It removes all children, not only the bones.
        element.RemoveChildren();
        for (u32 bone = 0; bone < e->m_boneCount && bone < ENTITY_MAX_BONES; ++bone)
            GameCmdAppendBone(element, "Bone", int(bone), e->GetBoneMatrix(int(bone)));
    }
    // Comes after the ragdoll case on purpose of the data: for an entity that is both, the
    // children are cleared again and only the wheel bones remain. The class test is also what the
    // static_cast below rests on.
    if (IsGameClass(e, GameClass::Wheeled)) {
        element.RemoveChildren();
        Wheeled* wheeled = static_cast<Wheeled*>(e);
        for (u32 w = 0; w < wheeled->GetWheelCount() && w < WHEELED_MAX_WHEELS; ++w) {
            // The index written is that of the bone, not of the wheel: if wheel 0 hangs on bone 7,
            // "idx" is 7. A wheel with a negative bone or one beyond the entity's bones is left
            // out.
            const int bone = wheeled->GetWheel(w).bone;
            if (bone >= 0 && u32(bone) < e->m_boneCount)
                GameCmdAppendBone(element, "WheelBone", bone, e->GetBoneMatrix(bone));
        }
    }
}

void GameCmdSaveMap(const ConCmdArgs& args)
{
    if (args.Argc() < 2 || StrIsEmpty(args.Argv(1))) {
        ZEL_LOG_WARNING("Specify save file name");
        return;
    }
    if (!GameCmdTrusted(args))
        return;
    if (!GameCmdBareName(args.Argv(1))) {
        ZEL_LOG_ERROR("dbg_saveMap: '%s' is no bare file name (no folders, '..', absolute path or leading dot)",
                      args.Argv(1));
        return;
    }
    MemoryTagScope tag("AI");
    GameCmdMapFile map;
    if (!GameCmdReadMap(map))
        return;
    // Changes are made in memory only and the file is written at the very end. An unknown element
    // therefore ends the command with nothing on disk changed, even if earlier entities were
    // already updated.
    for (XmlFileNode::ConstIterT it = map.container.ChildrenBegin(); it != map.container.ChildrenEnd(); ++it) {
        if (it->GetType() != XML_NODE_ELEMENT)
            continue;
        if (StrCmp(it->GetName(), "Entity") != 0) {
            ZEL_LOG_ERROR("Unknown tag: '<%s>'", it->GetName());
            return;
        }
        GameCmdSaveEntityPose(*it);
    }
    std::string folder;
    if (!GameCmdLevelDiskFolder(map, folder))
        return;
    // The copy lands beside the level's "Scene.xml": the argument "test" gives "test.xml" in that
    // folder. The argument "Scene" names the level file itself and replaces it.
    GameCmdWriteFile(map.doc, folder + "/" + args.Argv(1) + ".xml");
}

void GameCmdSaveEnvSets(const ConCmdArgs& args)
{
    if (!GameCmdTrusted(args))
        return;
    MemoryTagScope tag("AI");
    GameCmdMapFile map;
    if (!GameCmdReadMap(map))
        return;
    // Unlike dbg_saveMap, this command takes no file name and writes back to the path it read
    // from. Without a container every element is skipped and the command ends at the count check
    // below.
    EntityContainer* container = EntityContainer::Get();
    u32 written = 0;
    for (XmlFileNode::ConstIterT it = map.container.ChildrenBegin(); it != map.container.ChildrenEnd(); ++it) {
        if (it->GetType() != XML_NODE_ELEMENT)
            continue;
        if (StrCmp(it->GetName(), "Entity") != 0) {
            ZEL_LOG_ERROR("Unknown tag: '<%s>'", it->GetName());
            return;
        }
        const char* name = it->GetAttribute("Name");
        // Only elements with exactly this name are considered; the others stay in the document as
        // they were read.
        if (!name || StrCmp(name, "map_env_settings") != 0 || !container)
            continue;
        BaseEntity* e = container->FindEntityByName(name);
        if (!e || !IsGameClass(e, GameClass::EnvironmentSettings))
            continue;
        // The settings take over the renderer's current fog, colours, light and remap.
        static_cast<EnvironmentSettings*>(e)->CaptureSettings();
        // Counted only when the entity reports that it saved, since the count decides whether the
        // file is written at all.
        if (e->Save(*it))
            ++written;
    }
    // With nothing captured the level file is not rewritten.
    if (written == 0) {
        ZEL_LOG_ERROR("Scene not contain any of 'EnvironmentSettings' node");
        return;
    }
    FixedPath full;
    FileServer* files = FileServer::Get();
    if (!files || !files->GetFullPath(map.path.CStr(), full) || !FileServer::IsAbsolutePath(full.CStr())) {
        ZEL_LOG_ERROR("Failed to save map to '%s'", map.path.CStr());
        return;
    }
    GameCmdWriteFile(map.doc, full.CStr());
}

void GameCmdForceWakeUp(const ConCmdArgs&)
{
    sdk::Scene* scene = PhysicsWorld::GetScene();
    if (!scene) {
        ZEL_LOG_ERROR("Physis scene not initialized!");
        return;
    }
    // The array and its length are fetched once before the loop, so the loop relies on the scene
    // keeping its actors in place while they are woken.
    sdk::Actor* const* actors = scene->GetActors();
    const u32 count = scene->GetActorCount();
    for (u32 i = 0; i < count; ++i) {
        // The way from physics to game goes in two steps: the SDK actor's userData is taken as our
        // PhysicsActor, and its owner as the entity. The static_cast cannot check this, so other
        // code must store nothing else in userData.
        PhysicsActor* wrapper = actors[i] ? static_cast<PhysicsActor*>(actors[i]->userData) : nullptr;
        if (!wrapper) {
            ZEL_LOG_WARNING("Physics actor w/o userData, skipping it");
            continue;
        }
        // The cast gives null both for a missing owner and for an owner that is no entity; both
        // are skipped with a warning.
        BaseEntity* e = dynamic_cast<BaseEntity*>(wrapper->owner);
        if (!e) {
            ZEL_LOG_WARNING("PhysicsObject w/o entity, skipping it");
            continue;
        }
        // These are left asleep on purpose of their class or flag, so no warning is logged for
        // them.
        if (IsGameClass(e, GameClass::BreakableSimple) || (e->m_physicsFlags & ENTITY_PHYS_NO_DEBUG_WAKE))
            continue;
        wrapper->WakeUp();
    }
}

// The player profiles; without the profile object the commands do nothing.
void GameCmdProfileSave(const ConCmdArgs&)
{
    if (Profile* p = Profile::Get())
        p->Save();
}

void GameCmdProfileCreate(const ConCmdArgs& args)
{
    // Without an argument the profile gets PROFILE_DEFAULT_NAME, whereas loading and deleting
    // insist on a name.
    if (Profile* p = Profile::Get())
        p->Create(args.Argc() > 1 ? args.Argv(1) : PROFILE_DEFAULT_NAME);
}

void GameCmdProfileNamed(const ConCmdArgs& args)
{
    if (args.Argc() != 2) {
        Log::ConsolePrintf("usage: /%s <profile_name>", args.Argv(0));
        return;
    }
    Profile* p = Profile::Get();
    if (!p)
        return;
    // One handler serves profile_load and profile_delete and tells them apart by the name it was
    // called with. Anything but "profile_load" deletes, so registering it under a further name, or
    // renaming the load command in the table alone, would delete profiles.
    if (StrIEqual(args.Argv(0), "profile_load"))
        p->Load(args.Argv(1));
    else
        p->Delete(args.Argv(1));
}

void GameCmdCompleteProfiles(const ConCmdArgs& args, ConsoleAutoComplete& complete)
{
    const Profile* p = Profile::Get();
    for (u32 i = 0; p && i < p->GetCount(); ++i)
        complete.Add("%s %s", args.Argv(0), p->GetEntry(i).name.CStr());
}

// The interface offers the save from now on (the main menu's "Load game", the death
// notice's "Load last save"); it learnt at the level's start whether one existed then.
void PublishSaveExists()
{
    ScriptServer* scripts = ScriptServer::Get();
    ScriptDict ui;
    // The type is asked before the table is fetched, because scripts may not have set up "UI" yet;
    // then nothing is published.
    if (scripts && scripts->Globals().GetType("UI") == ScriptValueType::Table && scripts->Globals().GetDict("UI", ui))
        ui.SetBool("saveGameExists", true);
}

// One line on the player's screen for a few seconds (the HUD's info line), when the user
// interface has it.
void TellPlayer(const char* text)
{
    constexpr float TOLD_SECONDS = 4.0f;
    ScriptServer* scripts = ScriptServer::Get();
    ScriptDict ui;
    if (!scripts || scripts->Globals().GetType("UI") != ScriptValueType::Table || !scripts->Globals().GetDict("UI", ui))
        return;
    // Both the table and its function are checked before the call is begun. Once BeginMethodCall
    // succeeds, the text and then the seconds are pushed in the order the function takes them, and
    // CallVoid ends the call.
    if (ui.GetType("ShowInfoText") != ScriptValueType::Function || !ui.BeginMethodCall("ShowInfoText"))
        return;
    ui.PushString(text);
    ui.PushFloat(TOLD_SECONDS);
    ui.CallVoid();
}

void GameCmdTestSave(const ConCmdArgs&)
{
    GameLogic* logic = GameLogic::Get();
    // F5 in a multiplayer game, or before a level runs, is the player's act, not a fault:
    // he is told so, and the save he has stays.
    const char* refused = nullptr;
    // Multiplayer is asked first, so its message wins when both reasons hold. Missing game logic
    // is no refusal: it falls through to the failure message at the end.
    if (logic && logic->IsMultiplayer())
        refused = "No saving in multiplayer.";
    else if (logic && !logic->HasLevelToSave())
        refused = "No game to save: no level is being played.";
    if (refused) {
        ZEL_LOG_INFO("testSave: %s", refused);
        Log::ConsolePrintf("%s", refused);
        TellPlayer(refused);
        return;
    }
    // The interface is told only after a save that succeeded, so a failed one does not make it
    // offer a game that is not there.
    if (logic && logic->SaveGame()) {
        Log::ConsolePrintf("Game saved to '%s' ok", SAVE_TEST_FILE);
        PublishSaveExists();
    } else {
        Log::ConsolePrintf("^1Failed to save game to '%s'", SAVE_TEST_FILE);
    }
}

void GameCmdTestLoad(const ConCmdArgs&)
{
    // The handler only posts a message and returns; the load itself is left to the receiver and
    // does not run inside this console command. Without a kernel nothing happens.
    KernelMessage msg;
    msg.id = GAME_CMD_LOAD_TEST_SAVE_MSG;
    if (Kernel* kernel = Kernel::Get())
        kernel->PostMessage(msg);
}

// Completers.
void GameCmdCompleteEntities(const ConCmdArgs& args, ConsoleAutoComplete& complete)
{
    // Suggestions are whole command lines, so each starts with the command's own name. "!player"
    // is offered even when there is no container to walk.
    complete.Add("%s !player", args.Argv(0));
    GameCmdForEachEntity([&](BaseEntity* e) {
        if (e->GetName())
            complete.Add("%s %s", args.Argv(0), e->GetName());
    });
}

void GameCmdCompleteEvent(const ConCmdArgs& args, ConsoleAutoComplete& complete)
{
    // Three arguments mean that the target stands and the action is being typed. With any other
    // count the entities are offered.
    if (args.Argc() != 3) {
        GameCmdCompleteEntities(args, complete);
        return;
    }
    BaseEntity* e = ActionList::ResolveTarget(args.Argv(1), nullptr, nullptr);
    if (!e)
        return;
    ForEachMember(e->GetMembers(), [&](const MemberInfo& m) {
        // Only members marked as actions and carrying a script name can be suggested; the rest of
        // the entity's members are passed over.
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

void GameCmdCompleteClasses(const ConCmdArgs& args, ConsoleAutoComplete& complete)
{
    for (u32 i = 0; i < ClassRegistry::GetCount(); ++i) {
        const ClassDesc* cls = ClassRegistry::GetAt(i);
        // The same test as in the size report: classes that are not entities would only ever give
        // empty lists.
        if (cls && ClassRegistry::IsA(cls->typeIndex, &BaseEntity::s_classDesc))
            complete.Add("%s %s", args.Argv(0), cls->name);
    }
}

void GameCmdCompleteGive(const ConCmdArgs& args, ConsoleAutoComplete& complete)
{
    // These words must match the ones GameCmdGive compares with; it ignores others without a
    // message.
    for (const char* what : {"ammo", "rifle", "all", "energy"})
        complete.Add("%s %s", args.Argv(0), what);
}

// The action events' debug arrows become queued debug arrows.
void GameCmdActionArrow(const Vec3& from, const Vec3& to, u32 color, float seconds)
{
    // AddLine takes the seconds before the colour, the reverse of this function's own parameters.
    // It may return null, and then the arrow is dropped.
    DebugPrimitive* p = DebugPrimitives::AddLine(from, to, seconds, color);
    if (p)
        p->kind = 1;
}

// One row of the command table. The completer is null for commands that offer no suggestions.
struct GameCmdEntry {
    const char* name;
    ConCmdHandler handler;
    ConCmdCompleter completer;
};

// The handlers take nothing but the arguments, which is why variants such as the lists and fades
// have small wrappers. Some names are repeated elsewhere: GameCmdProfileNamed compares with
// "profile_load", and RegisterGameCommands lists those reserved for the player. A rename has to
// reach these too.
const GameCmdEntry GAME_COMMANDS[] = {
    {"e_dump", &GameCmdDump, nullptr},
    {"e_setProperty", &GameCmdSetProperty, &GameCmdCompleteEntities},
    {"e_event", &GameCmdEvent, &GameCmdCompleteEvent},
    {"e_spawn", &GameCmdSpawn, &GameCmdCompleteDefs},
    {"e_list", &GameCmdListAll, nullptr},
    {"e_listUpdating", &GameCmdListUpdating, nullptr},
    {"e_listRenderable", &GameCmdListRenderable, nullptr},
    {"e_listByClass", &GameCmdListByClass, &GameCmdCompleteClasses},
    {"e_listByClassExact", &GameCmdListByClassExact, &GameCmdCompleteClasses},
    {"e_reportSize", &GameCmdReportSize, nullptr},
    {"cl_fadeout", &GameCmdFadeOut, nullptr},
    {"cl_fadein", &GameCmdFadeIn, nullptr},
    {"god", &GameCmdGod, nullptr},
    {"undying", &GameCmdNothing, nullptr},
    {"notarget", &GameCmdNothing, nullptr},
    {"give", &GameCmdGive, &GameCmdCompleteGive},
    {"dbg_saveMap", &GameCmdSaveMap, nullptr},
    {"dbg_saveEnvSets", &GameCmdSaveEnvSets, nullptr},
    {"dbg_forceWakeUp", &GameCmdForceWakeUp, nullptr},
    {"profile_save", &GameCmdProfileSave, nullptr},
    {"profile_create", &GameCmdProfileCreate, nullptr},
    {"profile_load", &GameCmdProfileNamed, &GameCmdCompleteProfiles},
    {"profile_delete", &GameCmdProfileNamed, &GameCmdCompleteProfiles},
    {"testSave", &GameCmdTestSave, nullptr},
    {"testLoad", &GameCmdTestLoad, nullptr},
};

} // namespace

void RegisterGameCommands()
{
    // A name that is already registered keeps its handler, so a second call adds no duplicates.
    // Registration comes before SetPlayerOnly, which refers to the commands by name.
    for (const GameCmdEntry& c : GAME_COMMANDS)
        if (!ConCmdSystem::FindCommand(c.name))
            ConCmdSystem::RegisterCommand(c.name, c.handler, c.completer);
    // They write or delete the player's profiles and saves: never from data or scripts.
    for (const char* name : {"profile_save", "profile_create", "profile_load", "profile_delete", "testSave"})
        ConCmdSystem::SetPlayerOnly(name);
    SetActionDebugArrowSink(&GameCmdActionArrow);
}

} // namespace zel::ai
