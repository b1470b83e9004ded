// Costs of the sound system, in one run, on OpenAL Soft's null output:
//   - sample loads per second: SoundSystem::LoadSound of a 1 s WAV and of an Ogg file
//     (read through the file server, decoded and handed to the device, then deleted)
//     against libsndfile opening and decoding the same files straight from the disk,
//   - the per-frame cost of SoundSystem::Update with 64 playing positional channels (the
//     occlusion test on) and 100 registered soundscape sources,
//   - a frame of 1,000 collision sound requests (50 scripts at random places within
//     30 m) merged and played by the CollisionSoundsList, against 1,000 bare
//     SoundSystem::FindScript calls (aim: at most 1.5 times),
//   - 100 ambient sounds updating at 20 Hz (three entity frames at 60 Hz: each updates
//     once), against 100 bare SoundChannel::SetVolume calls of the same falloff on the
//     same scripts at the same places (aim: at most 1.3 times), with the heap allocations per frame of both
//     (aim: 0). Each of the two starts with every channel free.
// After the runs the program prints loads per second and the ratios.
//
//     bench_sound [--benchmark_min_time=1]
#include <benchmark/benchmark.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "kernel/CVar.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/Memory.h"
#include "kernel/Random.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/GameClasses.h"
#include "game/level/AmbientSound.h"
#include "game/level/CollisionSoundsList.h"
#include "game/level/LevelClasses.h"
#include "script/ScriptServer.h"
#include "sound/SoundScript.h"
#include "sound/SoundScriptInstance.h"
#include "sound/SoundSystem.h"
#include "sound/Soundscape.h"

namespace {

using namespace zel;

constexpr int SOURCES = 100;

void Put(std::string& s, u32 v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        s.push_back(char((v >> (8 * i)) & 0xFF));
}

std::string ToneWav(float seconds, int rate)
{
    const u32 frames = u32(seconds * float(rate));
    std::string s = "RIFF";
    Put(s, 36 + frames * 2, 4);
    s += "WAVEfmt ";
    Put(s, 16, 4);
    Put(s, 1, 2);
    Put(s, 1, 2);
    Put(s, u32(rate), 4);
    Put(s, u32(rate * 2), 4);
    Put(s, 2, 2);
    Put(s, 16, 2);
    s += "data";
    Put(s, frames * 2, 4);
    for (u32 i = 0; i < frames; ++i)
        Put(s, u32(u16(i16(10000.0f * std::sin(float(i) * 0.06f)))), 2);
    return s;
}

// An Ogg Vorbis file of the same tone, written with libsndfile (the benchmark's reference).
bool WriteToneOgg(const std::string& path, float seconds, int rate)
{
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f)
        return false;
    std::vector<short> pcm(size_t(seconds * float(rate)));
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = short(10000.0f * std::sin(float(i) * 0.06f));
    sf_writef_short(f, pcm.data(), sf_count_t(pcm.size()));
    sf_close(f);
    return true;
}

class IdleSource final : public ISoundscapeSource {
public:
    void CheckSoundscape() override { ++checks; }
    Vec3 GetPosition() override { return Vec3(0.0f, 0.0f, 0.0f); }
    bool IsAudibleFrom(const Vec3&) override { return true; }
    bool IsEnabled() const override { return true; }
    int checks = 0;
};

class OpenTrace final : public ISoundTrace {
public:
    bool IsVisible(const Vec3&, const Vec3&) override { return true; }
};

struct Setup {
    Setup()
    {
        ::setenv("ALSOFT_DRIVERS", "null", 1);
        root = std::filesystem::temp_directory_path() / ("bench_sound_" + std::to_string(::getpid()));
        std::filesystem::create_directories(root / "data/sounds");
        Write(root / "DataSources.txt", "data\n");
        Write(root / "data/sounds/tone.wav", ToneWav(1.0f, 44100));
        // The knocks' own copy: scripts of one file share its sample, whose playback limit
        // the last script loaded sets, and the knocks' default limit would hold the loops'.
        Write(root / "data/sounds/knock.wav", ToneWav(1.0f, 44100));
        WriteToneOgg((root / "data/sounds/tone.ogg").string(), 1.0f, 44100);
        std::string snd = "Snd = { wav = { file = 'sounds/tone.wav' }, ogg = { file = 'sounds/tone.ogg' },\n";
        for (int i = 0; i < 64; ++i)
            snd += "  loop" + std::to_string(i) + " = { file = 'sounds/tone.wav', maxPlaybacks = 64 },\n";
        for (int i = 0; i < 50; ++i)
            snd += "  knock" + std::to_string(i) + " = { file = 'sounds/knock.wav', minDistance = 2 },\n";
        snd += "}\n";
        Write(root / "data/sounds/sounds.snd", snd);
        Write(root / "data/sounds/soundscapes.sndscape", "Sndscape = {}\n");
        Write(root / "data/sounds/playlist.lua", "Music = {}\n");
        std::filesystem::current_path(root);

        Kernel::Get();
        CVarRegistry::RegisterStatic();
        FileServer::Get()->Initialize("DataSources.txt");
        ClassRegistry::Init();
        ScriptServer::Get()->Initialize();
        sound = SoundSystem::Create();
        ready = sound->Init();
    }

    static void Write(const std::filesystem::path& path, const std::string& text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }

    std::filesystem::path root;
    SoundSystem* sound = nullptr;
    bool ready = false;
};

Setup& Get()
{
    static Setup setup;
    return setup;
}

// What the sides did, for the checks: loads that succeeded, frames libsndfile read, sounds
// playing while the ambient rows ran.
std::map<std::string, double> g_done;

void LoadThroughSoundSystem(benchmark::State& state, const char* scriptName, const char* file)
{
    Setup& s = Get();
    SoundScript* script = s.ready ? s.sound->FindScript(scriptName) : nullptr;
    if (!script) {
        state.SkipWithError("no sound device");
        return;
    }
    u64 loaded = 0;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        const int id = s.sound->LoadSound(script, file, 0);
        if (id == -1) {
            state.SkipWithError("load failed");
            break;
        }
        loaded += s.sound->GetSoundCount() > 0;
        s.sound->DeleteSound(id);
    }
    // Every timed iteration loaded the sound.
    g_done[std::string("ours ") + file] = loaded == u64(state.iterations()) ? double(loaded) : 0.0;
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void LoadWithLibsndfile(benchmark::State& state, const char* file)
{
    const std::string path = (Get().root / "data" / file).string();
    std::vector<short> pcm;
    g_done[std::string("frames ") + file] = 0;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        SF_INFO info = {};
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        if (!f) {
            state.SkipWithError("sf_open failed");
            break;
        }
        pcm.resize(size_t(info.frames) * size_t(info.channels));
        const sf_count_t read = sf_readf_short(f, pcm.data(), info.frames);
        benchmark::DoNotOptimize(read);
        sf_close(f);
        g_done[std::string("frames ") + file] = double(read);
        g_done[std::string("rate ") + file] = double(info.samplerate);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void SoundSystemWav(benchmark::State& state)
{
    LoadThroughSoundSystem(state, "wav", "sounds/tone.wav");
}
void LibsndfileWav(benchmark::State& state)
{
    LoadWithLibsndfile(state, "sounds/tone.wav");
}
void SoundSystemOgg(benchmark::State& state)
{
    LoadThroughSoundSystem(state, "ogg", "sounds/tone.ogg");
}
void LibsndfileOgg(benchmark::State& state)
{
    LoadWithLibsndfile(state, "sounds/tone.ogg");
}

void UpdateBusyFrame(benchmark::State& state)
{
    Setup& s = Get();
    if (!s.ready) {
        state.SkipWithError("no sound device");
        return;
    }
    CVar::Find("s_disableOcclusion")->SetInt(0);
    OpenTrace trace;
    s.sound->SetTrace(&trace);
    std::vector<SoundScriptInstance> instances;
    std::vector<SoundChannel> channels;
    for (int i = 0; i < 64; ++i) {
        instances.push_back(SoundScriptInstance::Create(("loop" + std::to_string(i)).c_str()));
        channels.push_back(instances.back().Play(Vec3(float(i), 0, 5), true, 1.0f, Vec3(), false, -1));
    }
    IdleSource sources[SOURCES];
    for (IdleSource& source : sources)
        s.sound->GetSoundscapes()->RegisterSource(&source);
    int playing = 0;
    for (const SoundChannel& ch : channels)
        playing += ch.IsPlaying();
    state.counters["channels"] = playing;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours))
        s.sound->Update(1.0f / 60.0f);
    for (IdleSource& source : sources)
        s.sound->GetSoundscapes()->RemoveEnvSoundscape(&source);
    for (SoundChannel& ch : channels)
        ch.Stop();
    for (SoundScriptInstance& instance : instances)
        instance.Release();
    s.sound->SetTrace(nullptr);
}

u64 BenchAllocations()
{
    MemoryManager* global = Kernel::Get()->GetGlobalHeap();
    return global ? global->GetStats().allocations : 0;
}

double g_collisionAllocations = -1.0;
double g_ambientAllocations = -1.0;

struct KnockRequest {
    char script[16];
    Vec3 position;
};

std::vector<KnockRequest> KnockRequests()
{
    SeedRand(7);
    std::vector<KnockRequest> requests(1000);
    for (KnockRequest& r : requests) {
        std::snprintf(r.script, sizeof r.script, "knock%d", Rand() % 50);
        r.position = Vec3(float(Rand() % 400) / 10.0f - 20.0f, 0.0f, float(Rand() % 400) / 10.0f - 20.0f);
    }
    return requests;
}

void CollisionRequestsFrame(benchmark::State& state)
{
    Setup& s = Get();
    if (!s.ready) {
        state.SkipWithError("no sound device");
        return;
    }
    s.sound->SetListener(Vec3(), Vec3(), Vec3(0, 0, -1), Vec3(0, 1, 0));
    const std::vector<KnockRequest> requests = KnockRequests();
    for (int i = 0; i < 50; ++i)
        s.sound->PrecacheScript(("knock" + std::to_string(i)).c_str());
    u64 frames = 0, before = 0;
    g_done["requests"] = 0;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        if (frames == 1)
            before = BenchAllocations();
        g_done["requests"] = double(requests.size());
        for (const KnockRequest& r : requests)
            ai::CollisionSoundsList::AddCollisionSound(r.position, r.script, 0.5f, 0);
        ai::CollisionSoundsList::PlayCollisionSounds();
        ++frames;
        // The played sounds end at once, so that the channels do not run out.
        state.PauseTiming();
        s.sound->StopGroup(0);
        state.ResumeTiming();
    }
    if (frames > 1)
        g_collisionAllocations = double(BenchAllocations() - before) / double(frames - 1);
}

void FindScriptFrame(benchmark::State& state)
{
    Setup& s = Get();
    if (!s.ready) {
        state.SkipWithError("no sound device");
        return;
    }
    const std::vector<KnockRequest> requests = KnockRequests();
    g_done["found"] = 0;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        u32 found = 0;
        for (const KnockRequest& r : requests)
            found += s.sound->FindScript(r.script) != nullptr ? 1 : 0;
        benchmark::DoNotOptimize(found);
        g_done["found"] = found;
    }
}

// The volumes each side's timed frames left on its 100 sounds (-1: not playing).
std::vector<float> g_volumes[2];

// The ambient sounds stand on a 10 x 10 grid 2 m apart, the listener in its middle.
const Vec3 AMBIENT_LISTENER(9.0f, 0.0f, 9.0f);

Vec3 AmbientPlace(int i)
{
    return Vec3(float(i % 10) * 2.0f, 0.0f, float(i / 10) * 2.0f);
}

// The device's channels are shared by every row; the ambient and bare rows each start
// from a device with every channel free, so that in any order of the runs both have the
// same sounds playing.
void FreeEveryChannel()
{
    // A bare channel index reaches its channel whatever plays there.
    for (int i = 0; i < Get().sound->GetChannelCount(); ++i)
        SoundChannel(i).Stop();
}

// 100 ambient sounds in the one entity container, made again for every run: an ambient
// sound whose looped channel another row stopped does not start again by itself.
struct AmbientScene {
    AmbientScene()
    {
        static ai::EntityContainer* const created = [] {
            ai::RegisterLevelClasses();
            ai::RegisterGameClasses();
            return ai::CreateEntityContainer();
        }();
        container = created;
        container->Clear();
        FreeEveryChannel();
        for (int i = 0; i < 100; ++i) {
            auto* a = new ai::AmbientSound();
            container->AddEntity(a);
            a->SetPosition(AmbientPlace(i));
            a->m_maxDistance = 100.0f;
            a->SetSoundScript(("loop" + std::to_string(i % 64)).c_str());
            a->PostSpawn();
            ambients.push_back(a);
        }
        // Started: every sound that found a channel plays.
        for (int f = 0; f < 12; ++f)
            container->UpdateEntities(1.0f / 60.0f);
    }
    ~AmbientScene() { container->Clear(); }
    ai::EntityContainer* container = nullptr;
    std::vector<ai::AmbientSound*> ambients;
};

void AmbientSoundsUpdate(benchmark::State& state)
{
    Setup& s = Get();
    if (!s.ready) {
        state.SkipWithError("no sound device");
        return;
    }
    s.sound->SetListener(AMBIENT_LISTENER, Vec3(), Vec3(0, 0, -1), Vec3(0, 1, 0));
    AmbientScene scene;
    int playing = 0;
    for (ai::AmbientSound* a : scene.ambients)
        playing += a->GetChannel().IsPlaying();
    state.counters["playing"] = playing;
    g_done["ambient playing"] = playing;
    // The volumes the timed frames set: none before them.
    for (ai::AmbientSound* a : scene.ambients)
        SoundChannel(a->GetChannel()).SetVolume(0.0f, false);
    u64 frames = 0, before = 0;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        if (frames == 1)
            before = BenchAllocations();
        for (int f = 0; f < 3; ++f)
            scene.container->UpdateEntities(1.0f / 60.0f);
        ++frames;
    }
    g_volumes[0].clear();
    for (ai::AmbientSound* a : scene.ambients)
        g_volumes[0].push_back(a->GetChannel().IsPlaying() ? a->GetChannel().GetVolume() : -1.0f);
    if (frames > 1)
        g_ambientAllocations = double(BenchAllocations() - before) / double(frames - 1) / 3.0;
}

void BareSetVolume(benchmark::State& state)
{
    Setup& s = Get();
    if (!s.ready) {
        state.SkipWithError("no sound device");
        return;
    }
    // The ambient row's sounds: the same scripts at the same places before the same
    // listener, on a device with every channel free.
    FreeEveryChannel();
    s.sound->SetListener(AMBIENT_LISTENER, Vec3(), Vec3(0, 0, -1), Vec3(0, 1, 0));
    std::vector<SoundScriptInstance> instances;
    std::vector<SoundChannel> channels;
    for (int i = 0; i < 100; ++i) {
        instances.push_back(SoundScriptInstance::Create(("loop" + std::to_string(i % 64)).c_str()));
        channels.push_back(instances.back().Play(AmbientPlace(i), true, 1.0f, Vec3(), false, -1));
    }
    int playing = 0;
    for (const SoundChannel& ch : channels)
        playing += ch.IsPlaying();
    state.counters["playing"] = playing;
    g_done["bare playing"] = playing;
    // Each update's own work as the ambient sound does it: its distance from the
    // listener, the falloff between its minimum (1 m) and maximum (100 m) distances, the
    // volume set.
    const Vec3 listener = s.sound->GetListenerPosition();
    for (SoundChannel& ch : channels)
        ch.SetVolume(0.0f, false);
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        for (size_t i = 0; i < channels.size(); ++i) {
            const float d = std::max(std::sqrt(AmbientPlace(int(i)).DistanceSquared(listener)), 1.0f);
            const float factor = d > 100.0f ? 0.0f : (1.0f - (d - 1.0f) / 99.0f) * d;
            benchmark::DoNotOptimize(channels[i].SetVolume(factor, false));
        }
    }
    g_volumes[1].clear();
    for (const SoundChannel& ch : channels)
        g_volumes[1].push_back(ch.IsPlaying() ? ch.GetVolume() : -1.0f);
    for (SoundChannel& ch : channels)
        ch.Stop();
    for (SoundScriptInstance& instance : instances)
        instance.Release();
}

BENCHMARK(SoundSystemWav)->Name("LoadSound wav 1 s")->Unit(benchmark::kMicrosecond);
BENCHMARK(LibsndfileWav)->Name("libsndfile wav 1 s")->Unit(benchmark::kMicrosecond);
BENCHMARK(SoundSystemOgg)->Name("LoadSound ogg 1 s")->Unit(benchmark::kMicrosecond);
BENCHMARK(LibsndfileOgg)->Name("libsndfile ogg 1 s")->Unit(benchmark::kMicrosecond);
BENCHMARK(UpdateBusyFrame)->Name("Update, 64 channels, 100 sources")->Unit(benchmark::kMicrosecond);
BENCHMARK(CollisionRequestsFrame)->Name("1000 collision requests merged and played")->Unit(benchmark::kMicrosecond);
BENCHMARK(FindScriptFrame)->Name("1000 FindScript")->Unit(benchmark::kMicrosecond);
BENCHMARK(BareSetVolume)->Name("100 SetVolume")->Unit(benchmark::kMicrosecond);
BENCHMARK(AmbientSoundsUpdate)->Name("100 ambient sounds at 20 Hz")->Unit(benchmark::kMicrosecond);

// Times are per iteration in microseconds, the unit the benchmarks report in.
// The load rows: ours loaded the file in every iteration, libsndfile read all its frames.
bench::Check Loaded(const char* file)
{
    const double frames = g_done[std::string("frames ") + file], rate = g_done[std::string("rate ") + file];
    const bool held = g_done[std::string("ours ") + file] > 0.0 && rate > 0.0 && frames == rate;
    return bench::Check{std::string(held ? "both loaded " : "not both loaded ") + file + ", " +
                            bench::Grouped(frames) + " frames of 1 s",
                        held};
}

} // namespace

int main(int argc, char** argv)
{
    bench::RatioReporter reporter;
    if (!bench::RunAll(argc, argv, reporter))
        return 1;
    reporter.PrintVerdict("LoadSound wav / libsndfile", "LoadSound wav 1 s", "libsndfile wav 1 s", 1.5,
                          Loaded("sounds/tone.wav"));
    reporter.PrintVerdict("LoadSound ogg / libsndfile", "LoadSound ogg 1 s", "libsndfile ogg 1 s", 1.5,
                          Loaded("sounds/tone.ogg"));
    // Every request names a script the peer finds; ours merges and plays the same requests.
    const bench::Check requests = bench::SameCount("requests a frame", g_done["requests"], g_done["found"]);
    reporter.PrintVerdict("collision sounds merged and played / FindScript", "1000 collision requests merged and played",
                          "1000 FindScript", 1.5, requests);
    bench::PrintValueVerdict("collision sounds heap allocations", g_collisionAllocations, 0.0, "allocs/frame", requests);
    // Both sides' volumes start at 0: the timed frames set them again on every sound playing.
    double set[2] = {0, 0};
    for (int side = 0; side < 2; ++side)
        for (float v : g_volumes[side])
            set[side] += v > 0.0f;
    const bench::Check playing =
        bench::Both(bench::SameCount("sounds playing", g_done["ambient playing"], g_done["bare playing"]),
                    bench::SameCount("volumes the timed frames set", set[0], set[1]));
    reporter.PrintVerdict("ambient sounds / bare SetVolume", "100 ambient sounds at 20 Hz", "100 SetVolume", 1.3, playing);
    bench::PrintValueVerdict("ambient sounds heap allocations", g_ambientAllocations, 0.0, "allocs/frame", playing);
    SoundSystem::Destroy();
    ScriptServer::Get()->Shutdown();
    FileServer::Get()->Shutdown();
    std::filesystem::current_path("/");
    std::filesystem::remove_all(Get().root);
    benchmark::Shutdown();
    return bench::ExitCode();
}
