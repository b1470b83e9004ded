// "GameData/Cinematics.lua" written by the input (the file is data a mod may ship), read by
// Cinematics::Init on a booted game logic with a level; every sequence it keeps plays 300
// frames with recording console commands (cam_set, cam_animPlay, a recorder) and the
// screen effects, then stops. Checks that nothing crashes, that at most 100 sequences with
// names of at most 35 characters are kept, that a stopped sequence leaves nothing playing
// and no cine sound, and that the script stack comes back level.
#include <lua.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "FuzzSupport.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/ScreenEffects.h"
#include "game/logic/Cinematics.h"
#include "game/logic/GameLogic.h"
#include "kernel/ClassRegistry.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/FileServer.h"
#include "kernel/XmlFile.h"
#include "physics/PhysicsWorld.h"
#include "script/ScriptServer.h"

using namespace zel;
using namespace zel::ai;

namespace {

// Full path of the cinematics file, set once by CineFuzzStart; each input then overwrites that
// same file.
std::string g_cineFile;
u32 g_cineRecorded = 0;

// Takes the console commands a sequence issues, so playing one needs no real camera or recorder
// behind those names.
void CineFuzzRecord(const ConCmdArgs&)
{
    ++g_cineRecorded;
}

// Creates the parent folders first, then reports success only if every byte was written and the
// close succeeded, since buffered data may fail to reach the disk only at fclose. The file is
// closed even after a short write.
bool CineFuzzWrite(const std::string& path, const char* text, size_t size)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    // An empty input skips fwrite, whose data pointer may then be null, and still leaves a valid
    // empty file.
    const bool ok = size == 0 || std::fwrite(text, 1, size, out) == size;
    return std::fclose(out) == 0 && ok;
}

// The first call does the whole set-up; later calls only return its result. If a step fails, ready
// stays false and every later input is skipped.
bool CineFuzzStart()
{
    static bool ready = false;
    if (!fuzz::StartKernelOnce())
        return ready;
    static char root[] = "/tmp/brakmor_fuzz_cine_XXXXXX";
    if (!fuzz::MakeTempFolder(root))
        return false;
    fuzz::RemoveAtExit(root);
    const std::string data = std::string(root) + "/data/";
    // The smallest data set the game logic and its level start from. The materials script reads
    // Physics.Materials, so it relies on the physics script having run, and the scene's entity
    // takes its class from the Thing definition.
    const char* const files[][2] = {
        {"scripts/zelsys.lua", "sys = {}\n"},
        {"scripts/zeldebug.lua", "function ZelTraceback(m) return debug.traceback(m, 2) end\n"},
        {"scripts/zelnetwork.lua", "network = {}\n"},
        {"scripts/AI/main.lua", "ai = {}\n"},
        {"GameData/physics/main.lua", "Physics = { Materials = { default = { dynamic = 0.5, static = 0.5 } } }\n"},
        {"GameData/materials/main.lua", "Materials = { Default = { phys = Physics.Materials.default } }\n"},
        {"GameData/def/main.lua", "Def = { ScenePhysicsEntity = { class = 'ScenePhysicsEntity' },\n"
                                  "        Thing = { class = 'BaseEntity' } }\n"},
        {"GameData/PlayerStats.lua", "PlayerStats = { PerLevelInfo = {}, Bonuses = {} }\n"},
        {"GameData/Cinematics.lua", "Cinematics = {}\n"},
        {"levels/fuzz/Mission.lua", "Mission = {}\nfunction Mission:OnCue() cued = (cued or 0) + 1 end\n"},
        {"levels/fuzz/Scene.xml", "<Scene><EntityContainer><Entity Name=\"smoke_stack\" Def=\"Thing\" "
                                  "Pos=\"0 0 0\"/></EntityContainer></Scene>\n"},
    };
    for (const auto& f : files)
        if (!CineFuzzWrite(data + f[0], f[1], std::strlen(f[1])))
            return false;
    g_cineFile = data + "GameData/Cinematics.lua";
    const std::string list = std::string(root) + "/DataSources.txt";
    const std::string sources = data + "\n";
    // The data files and the source list must be on disk before the file server initializes from
    // that list.
    if (!CineFuzzWrite(list, sources.c_str(), sources.size()) || !FileServer::Get()->Initialize(list.c_str()))
        return false;
    ClassRegistry::Init();
    if (!ScriptServer::Get()->Initialize())
        return false;
    XmlFile::InitLibrary();
    if (!PhysicsWorld::Init())
        return false;
    GameLogic* logic = GameLogic::Create();
    if (!logic || !logic->Init() || !logic->LoadMap("levels/fuzz/", false, false, false, false))
        return false;
    logic->StartLevel();
    for (const char* name : {"cam_set", "cam_animPlay", "rec"})
        ConCmdSystem::RegisterCommand(name, &CineFuzzRecord);
    // Endless scripts end soon.
    if (CVar* budget = CVar::Find("script_dataInstructions"))
        budget->SetText("200000");
    // Set only after every earlier step has succeeded.
    ready = Cinematics::Get() != nullptr && ScreenEffects::Get() != nullptr;
    if (!ready)
        std::fprintf(stderr, "the game logic, its level or its cinematics did not start\n");
    return ready;
}

} // namespace

// The game logic, the level and the script state live on from one input to the next, so each run
// has to undo what it leaves behind.
extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (!CineFuzzStart() || size > 16384)
        return 0;
    if (!CineFuzzWrite(g_cineFile, reinterpret_cast<const char*>(data), size))
        return 0;
    FileServer::Get()->RegisterDiskFile(g_cineFile.c_str());
    ScriptServer* scripts = ScriptServer::Get();
    lua_State* L = scripts->GetState();
    // Taken before the input's script runs, to compare with the height after the last sequence has
    // stopped.
    const int top = lua_gettop(L);
    Cinematics* cine = Cinematics::Get();
    GameLogic* logic = GameLogic::Get();
    fuzz::Reached();
    // Drops the previous input's sequences, so the checks below count only what this file yields.
    cine->Clear();
    cine->Init();
    fuzz::Check(cine->GetSequenceCount() <= CINEMATICS_MAX_SEQUENCES);
    for (u32 i = 0; i < cine->GetSequenceCount(); ++i) {
        const CineSequence* sequence = cine->GetSequence(i);
        fuzz::Check(sequence->name.Length() <= CINEMATICS_NAME_SIZE);
        // Copied because a script run by the sequence may reload the list and leave the pointer
        // stale.
        const std::string name = sequence->name.CStr();
        if (!cine->PlaySequence(name.c_str()))
            continue;
        // 300 frames of 0.05 s make 15 seconds of game time.
        for (int frame = 0; frame < 300; ++frame) {
            logic->Update(0.05f);
            if (ScreenEffects* fx = ScreenEffects::Get())
                fx->UpdateFade();
            // A sequence may reload the file: the index goes stale then.
            if (cine->GetSequenceCount() <= i)
                break;
        }
        cine->StopSequence(true, false);
        fuzz::Check(!cine->IsPlaying() && cine->GetActiveSoundCount() == 0);
        // The count may have shrunk during play: with i = 2 and a reload that keeps two sequences,
        // the frame loop ends early, the stop and its check still run, and this ends the outer
        // loop.
        if (cine->GetSequenceCount() <= i)
            break;
    }
    // Console text still waiting must not run during the next input.
    ConCmdSystem::ClearBuffer();
    fuzz::Check(lua_gettop(L) == top);
    // Without this, an input that never assigns Cinematics would be read with the previous input's
    // table.
    scripts->RunString("Cinematics = nil", "reset");
    return 0;
}
