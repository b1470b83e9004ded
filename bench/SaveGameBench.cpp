// Save games of bench_entities: GameLogic::SaveGameTo and LoadGame of a world of 2,000
// effect entities (each with a running effect instance) and 32 truck-sized animated
// entities, against replacing a file durably with the same bytes as every save must
// (a temporary file flushed and renamed over the name; aim: at most 1.5; a bare write
// through a FileHandle is timed beside it) and reading them, and LoadGame against loading the same entities from a level's XML (aim:
// at most 1). The bench has no vehicle models or physics: the "trucks" are animated
// entities without a model, so their records are the base and animated ones. The world
// is spawned into a level the game has started through GameLogic::LoadMap (its folder
// holds a Scene.xml, as every level the game saves must), so the timed saves are the
// game's own, checks and all. Built on the first run (registered after every other
// benchmark: it empties the container and points the file server at its own folder).
#include "SaveGameBench.h"
#include "EntityBenchWorld.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/ParticlesStorage.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/ScreenEffects.h"
#include "game/level/ScenePhysicsEntity.h"
#include "game/logic/GameLogic.h"
#include "kernel/FileServer.h"
#include "kernel/Str.h"
#include "kernel/UserFile.h"
#include "kernel/XmlFile.h"
#include "script/ScriptServer.h"

namespace zel::ai::savebench {

namespace {

constexpr u32 EFFECTS = 2000;
constexpr u32 TRUCKS = 32;
// The level the world is spawned into: an empty scene, which LoadMap starts.
constexpr const char* SAVE_BENCH_LEVEL = "levels/savebench";
const char* SAVE_BENCH_EFFECT = "effect { cycle_time 1 system puff { lifetime 1 move_type free } "
                                "omni_emitter source { rate 20 velocity 3 } binders { source puff } }";

struct SaveWorld {
    std::string folder;
    std::string save;  // the save game's path
    std::string load;  // a copy of the first save, which the loads read
    std::string bare;  // the bare write's file
    std::string durable; // the durable write's file
    std::vector<char> bytes;
    std::string levelText;
    bool madeLogic = false;
    bool madeEffects = false;
    bool ok = false;
};
SaveWorld* g_save = nullptr;

void SaveBenchWrite(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

bool SpawnWorld()
{
    EntityContainer* c = EntityContainer::Get();
    c->Clear();
    for (u32 i = 0; i < EFFECTS; ++i) {
        EffectEntity* e = SpawnEffectEntity("EffectEntity");
        if (!e)
            return false;
        e->SetPosition(Vec3(float(i % 50), 0.0f, float(i / 50)));
        e->CreateEffect("fx/bench.fx");
        e->Start(false);
    }
    for (u32 i = 0; i < TRUCKS; ++i) {
        BaseEntity* t = c->SpawnEntity("Truck", Format("truck%u", i));
        if (t)
            t->SetPosition(Vec3(float(i) * 4.0f, 1.0f, -10.0f));
    }
    for (int f = 0; f < 30; ++f)
        c->UpdateEntities(1.0f / 60.0f);
    return c->GetEntityCount() == i32(EFFECTS + TRUCKS);
}

bool SaveBenchBuild()
{
    g_save = new SaveWorld;
    SaveWorld& w = *g_save;
    char folder[] = "/tmp/bench_savegame_XXXXXX";
    if (!mkdtemp(folder))
        return false;
    w.folder = folder;
    const std::string data = w.folder + "/data";
    std::filesystem::create_directories(data + "/fx");
    SaveBenchWrite(data + "/fx/bench.fx", SAVE_BENCH_EFFECT);
    const std::string level = data + "/" + SAVE_BENCH_LEVEL;
    std::filesystem::create_directories(level);
    SaveBenchWrite(level + "/Mission.lua", "Mission = {}\n");
    SaveBenchWrite(level + "/Scene.xml", "<?xml version=\"1.0\"?>\n<Scene>\n<EntityContainer/>\n</Scene>\n");
    SaveBenchWrite(w.folder + "/DataSources.txt", data + "\n");
    FileServer::Get()->Shutdown();
    if (!FileServer::Get()->Initialize((w.folder + "/DataSources.txt").c_str()))
        return false;
    w.save = w.folder + "/bench.sav";
    w.load = w.folder + "/load.sav";
    w.bare = w.folder + "/bare.bin";
    w.durable = w.folder + "/durable.bin";
    EntityDefs* defs = EntityDefs::Get();
    if (!defs || !ScriptServer::Get()->RunString(BENCH_DEFS, "bench save defs"))
        return false;
    defs->Clear();
    defs->LoadDefsTable();
    if (!ParticlesStorage::Get()) {
        if (!ParticlesStorage::Create())
            return false;
        w.madeEffects = true;
    }
    if (!ParticlesStorage::Get()->LoadEffect("fx/bench.fx") || !ScreenEffects::Create())
        return false;
    if (!GameLogic::Get()) {
        GameLogic::Create();
        w.madeLogic = true;
    }
    GameLogic* logic = GameLogic::Get();
    if (!logic)
        return false;
    // The level starts as the game starts it; the world is then spawned in it (the
    // container emptied of what the start made).
    if (!logic->LoadMap(SAVE_BENCH_LEVEL, false, false, false, false) || !logic->HasLevelToSave())
        return false;
    if (!SpawnWorld() || !logic->SaveGameTo(w.save.c_str()))
        return false;
    std::ifstream in(w.save, std::ios::binary);
    w.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The saves rewrite their file in whatever world the container holds; the loads read
    // this copy, the same bytes every run.
    std::ofstream(w.load, std::ios::binary).write(w.bytes.data(), std::streamsize(w.bytes.size()));
    // The same entities as a level's XML.
    w.levelText = "<?xml version=\"1.0\"?>\n<Scene>\n<EntityContainer>\n";
    for (u32 i = 0; i < EFFECTS; ++i)
        w.levelText += Format("<Entity Name=\"fx%u\" Def=\"EffectEntity\" Pos=\"%u 0 %u\" Rot=\"0 0 0 1\" "
                              "Effect=\"fx/bench.fx\"/>\n",
                              i, i % 50, i / 50);
    for (u32 i = 0; i < TRUCKS; ++i)
        w.levelText += Format("<Entity Name=\"truck%u\" Def=\"Truck\" Pos=\"%u 1 -10\" Rot=\"0 0 0 1\"/>\n", i, i * 4);
    w.levelText += "</EntityContainer>\n</Scene>\n";
    w.ok = !w.bytes.empty();
    return w.ok;
}

bool SaveBenchReady(benchmark::State& state)
{
    if (!g_save) {
        benchworld::Claim(benchworld::Owner::SaveGame, nullptr); // the build spawns into it
        SaveBenchBuild();
    }
    if (g_save->ok && !benchworld::Claim(benchworld::Owner::SaveGame, &SpawnWorld))
        g_save->ok = false;
    if (!g_save->ok)
        state.SkipWithError("the save game's world could not be made");
    return g_save->ok;
}

// What the last iteration of each side wrote or built: the checks of the verdicts.
u64 g_savedBytes = 0, g_bareBytes = 0, g_durableBytes = 0;
i32 g_loadedEntities = 0, g_levelEntities = 0;

u64 SizeOf(const std::string& path)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : u64(size);
}

void BM_SaveGame(benchmark::State& state)
{
    if (!SaveBenchReady(state))
        return;
    GameLogic* logic = GameLogic::Get();
    std::error_code gone;
    std::filesystem::remove(g_save->save, gone); // the size checked is the timed saves'
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours))
        if (!logic->SaveGameTo(g_save->save.c_str())) {
            state.SkipWithError("the save failed");
            break;
        }
    g_savedBytes = SizeOf(g_save->save);
    state.SetBytesProcessed(state.iterations() * i64(g_save->bytes.size()));
}

void BM_SaveBareWrite(benchmark::State& state)
{
    if (!SaveBenchReady(state))
        return;
    const std::vector<char>& bytes = g_save->bytes;
    std::error_code gone;
    std::filesystem::remove(g_save->bare, gone);
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        FileHandle out = FileServer::Get()->Open(g_save->bare.c_str(), FILE_OPEN_WRITE, FILE_ACCESS_TRUSTED);
        if (out.Write(bytes.data(), u32(bytes.size())) != bytes.size()) {
            state.SkipWithError("the bare write failed");
            break;
        }
    }
    g_bareBytes = SizeOf(g_save->bare);
    state.SetBytesProcessed(state.iterations() * i64(bytes.size()));
}

// The same bytes replacing the file as every save must (UserFile.h): a temporary file
// written whole, flushed to the disk and renamed over the name, so that a crash leaves
// either the old save or the new one.
void BM_SaveDurableWrite(benchmark::State& state)
{
    if (!SaveBenchReady(state))
        return;
    const std::vector<char>& bytes = g_save->bytes;
    std::error_code gone;
    std::filesystem::remove(g_save->durable, gone);
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer))
        if (!userfile::WriteReplacing("bench", g_save->durable.c_str(), bytes.data(), bytes.size())) {
            state.SkipWithError("the durable write failed");
            break;
        }
    g_durableBytes = SizeOf(g_save->durable);
    state.SetBytesProcessed(state.iterations() * i64(bytes.size()));
}

void BM_LoadGame(benchmark::State& state)
{
    if (!SaveBenchReady(state))
        return;
    GameLogic* logic = GameLogic::Get();
    EntityContainer* c = EntityContainer::Get();
    c->Clear(); // the entities counted are the timed loads'
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        state.PauseTiming();
        c->Clear();
        state.ResumeTiming();
        if (!logic->LoadGame(g_save->load.c_str(), FILE_ACCESS_TRUSTED) ||
            c->GetEntityCount() < i32(EFFECTS + TRUCKS)) {
            state.SkipWithError("the load failed");
            break;
        }
    }
    g_loadedEntities = c->GetEntityCount();
    state.SetBytesProcessed(state.iterations() * i64(g_save->bytes.size()));
}

void BM_LoadLevelXml(benchmark::State& state)
{
    if (!SaveBenchReady(state))
        return;
    EntityContainer* c = EntityContainer::Get();
    XmlFile doc;
    doc.LoadFromMemory(g_save->levelText.data(), u32(g_save->levelText.size()));
    const XmlFileNode element(*doc.FindChild("Scene")->FindChild("EntityContainer"));
    c->Clear();
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        state.PauseTiming();
        c->Clear();
        state.ResumeTiming();
        if (!c->LoadFromXmlNode(element) || c->GetEntityCount() != i32(EFFECTS + TRUCKS)) {
            state.SkipWithError("the level did not load");
            break;
        }
    }
    g_levelEntities = c->GetEntityCount();
    // The saves that may follow save the save game's world, not the level's (the timer
    // stopped with the loop): it is loaded from the save, live particles and all, which a
    // world spawned again would not have in the same state.
    c->Clear();
    if (!GameLogic::Get()->LoadGame(g_save->load.c_str(), FILE_ACCESS_TRUSTED))
        g_save->ok = false;
}

} // namespace

void RegisterSaveGameClasses()
{
    ScenePhysicsEntity::RegisterClass();
}

void RegisterSaveGame()
{
    benchmark::RegisterBenchmark("BM_SaveGame", &BM_SaveGame)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_SaveBareWrite", &BM_SaveBareWrite)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_SaveDurableWrite", &BM_SaveDurableWrite)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_LoadGame", &BM_LoadGame)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_LoadLevelXml", &BM_LoadLevelXml)->Unit(benchmark::kMillisecond);
}

void PrintSaveGame(bench::RatioReporter& reporter)
{
    const double saved = double(g_save && g_save->ok ? g_save->bytes.size() : 0);
    // The peer replaces its file durably, as the game's save must; the bare write's time
    // is in the table beside it.
    reporter.PrintVerdict("save game / durable write of its bytes", "BM_SaveGame", "BM_SaveDurableWrite", 1.5,
                          bench::Both(bench::SameCount("bytes written", double(g_savedBytes), double(g_durableBytes)),
                                      bench::Both(bench::SameCount("bytes of the first save", double(g_savedBytes),
                                                                   saved),
                                                  bench::SameCount("bytes of the bare write", double(g_bareBytes),
                                                                   saved))));
    reporter.PrintVerdict("load game / level XML load", "BM_LoadGame", "BM_LoadLevelXml", 1.0,
                          bench::SameCount("entities built", double(g_loadedEntities), double(g_levelEntities)));
}

void FreeSaveGame()
{
    if (!g_save)
        return;
    if (EntityContainer* c = EntityContainer::Get())
        c->Clear();
    benchworld::Forget();
    ScreenEffects::Destroy();
    if (g_save->madeLogic)
        GameLogic::Destroy();
    if (g_save->madeEffects)
        ParticlesStorage::Destroy();
    std::error_code ec;
    std::filesystem::remove_all(g_save->folder, ec);
    delete g_save;
    g_save = nullptr;
}

} // namespace zel::ai::savebench
