// The data precacher: DataPrecacher::Init running a precache script of 100 textures, 20
// models and 50 sound scripts (each its own file) and Release, against the same loads
// and releases made directly through the managers. The ratio is the precacher's cost
// over the direct loads (the aim is at most 1.1), with a check that both held the same items.
//
//     bench_app [--benchmark_min_time=1]
#include "BenchSupport.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/DataPrecacher.h"
#include "engine/ModelManager.h"
#include "engine/RenderModel.h"
#include "kernel/CVar.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/Texture.h"
#include "rendersystem/TextureManager.h"
#include "script/ScriptServer.h"
#include "sound/SoundScriptInstance.h"
#include "sound/SoundSystem.h"

namespace {

using namespace zel;

// The two benchmark names and the verdict's lookup strings spell these counts out as text, so a
// change here must be repeated there. The precache script, the files on disk and the direct loads
// all loop up to these values.
constexpr int TEXTURES = 100, MODELS = 20, SOUNDS = 50;

// Builds an uncompressed 24-bit TGA in memory: an 18-byte header and 64 * 64 * 3 pixel bytes,
// 12306 in all. The seed shifts the colours, so the textures differ in content as well as in name.
std::string Tga(u32 seed)
{
    const u32 edge = 64;
    std::string s(18, '\0');
    s[2] = 2;
    // Only the low bytes of width and height are written and the high ones stay zero, so edge must
    // stay below 256.
    s[12] = char(edge);
    s[14] = char(edge);
    s[16] = 24;
    s[17] = 0x20; // top row first
    // Bytes go out as blue, green, red. With seed 2, pixel 65 gets 457 & 0xFF = 201, then 1 + 6 =
    // 7, then 2.
    for (u32 i = 0; i < edge * edge; ++i) {
        s += char((i * 7 + seed) & 0xFF);
        s += char((i / edge + seed * 3) & 0xFF);
        s += char(seed & 0xFF);
    }
    return s;
}

// Builds a mono 16-bit PCM WAV holding a sine tone. At 0.1 seconds that is 2205 frames, so 4410
// data bytes behind a 44-byte header.
std::string Wav(float seconds)
{
    const u32 rate = 22050, frames = u32(seconds * float(rate)), bytes = frames * 2;
    std::string s;
    // Appends the low n bytes of v, least significant first, as RIFF wants: 22050 (0x5622) in four
    // bytes becomes 22 56 00 00.
    auto put = [&s](u32 v, int n) {
        for (int i = 0; i < n; ++i)
            s += char((v >> (8 * i)) & 0xFF);
    };
    s += "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 36 remaining header bytes plus the samples.
    put(36 + bytes, 4);
    s += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(rate, 4);
    put(rate * 2, 4);
    put(2, 2);
    put(16, 2);
    s += "data";
    put(bytes, 4);
    for (u32 i = 0; i < frames; ++i)
        put(u32(u16(i16(8000.0f * std::sin(float(i) * 0.05f)))), 2);
    return s;
}

std::string Name(const char* prefix, int i)
{
    return prefix + std::to_string(i);
}

// Writes the data set to a scratch folder, then starts the engine on it. The files have to exist
// before the systems that read them start, so the order of the constructor's steps matters.
struct Setup {
    Setup()
    {
        ::setenv("ALSOFT_DRIVERS", "null", 1);
        // The process id keeps the folders of runs going on at the same time apart.
        root = std::filesystem::temp_directory_path() / ("bench_app_" + std::to_string(::getpid()));
        const std::filesystem::path data = root / "data";
        for (const char* folder : {"textures/bench", "models/bench", "sounds/bench", "scripts"})
            std::filesystem::create_directories(data / folder);
        const std::string source = BRAKMOR_SOURCE_DIR;
        Write(root / "DataSources.txt", "data\n" + source + "/data/gamedata\n" + source + "/data_gen\n");

        std::string script, snd = "Snd = {\n";
        for (int i = 0; i < TEXTURES; ++i) {
            Write(data / (Name("textures/bench/t", i) + ".tga"), Tga(u32(i)));
            script += "Script_DataPrecache_Texture('" + Name("textures/bench/t", i) + "')\n";
        }
        const std::filesystem::path truck = std::filesystem::path(source) / "data_gen/models/vehicles/truck";
        // One truck model is copied under 20 names, so each name is a file set of its own with
        // equal content. A missing source file makes copy_file throw.
        for (int i = 0; i < MODELS; ++i) {
            for (const char* ext : {".mdl", ".mdf", ".mdp"})
                std::filesystem::copy_file(truck.string() + ext, data / (Name("models/bench/m", i) + ext),
                                           std::filesystem::copy_options::overwrite_existing);
            script += "Script_DataPrecache_Model('" + Name("models/bench/m", i) + "')\n";
        }
        for (int i = 0; i < SOUNDS; ++i) {
            Write(data / (Name("sounds/bench/s", i) + ".wav"), Wav(0.1f));
            snd += "  " + Name("s", i) + " = { file = '" + Name("sounds/bench/s", i) + ".wav' },\n";
            script += "Script_DataPrecache_Sound('" + Name("s", i) + "')\n";
        }
        Write(data / "sounds/sounds.snd", snd + "}\n");
        Write(data / "sounds/soundscapes.sndscape", "Sndscape = {}\n");
        Write(data / "sounds/playlist.lua", "Music = {}\n");
        Write(data / "scripts/DataPrecache.lua", script);
        // DataSources.txt is opened by a relative name and lists "data" relatively too, so the
        // working folder changes before the file server starts.
        std::filesystem::current_path(root);

        Kernel::Get();
        CVarRegistry::RegisterStatic();
        FileServer::Get()->Initialize("DataSources.txt");
        rend::InitWith(std::make_unique<gfx::NullGfxSystem>());
        rend::CreateDevice(gfx::WindowHandle{}, 256, 256, false);
        rend::MaterialManager::Get()->LoadPatterns();
        ModelManager::Create();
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

// The first call builds the setup and later ones return the same object, which lives until the
// program exits.
Setup& Get()
{
    static Setup setup;
    return setup;
}

// Items each side held in its last pass: the check that both loaded the same set.
int g_precacherHeld = 0;
int g_directHeld = 0;

// Called ahead of the timed loops, so that building the setup on first use is not measured.
bool Ready(benchmark::State& state)
{
    if (!Get().ready) {
        state.SkipWithError("the sound system did not start");
        return false;
    }
    return true;
}

// Each pass both loads and releases, so the next one starts with nothing held by the precacher.
void PrecacherInit(benchmark::State& state)
{
    if (!Ready(state))
        return;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        DataPrecacher::Init();
        if (DataPrecacher::GetTextureCount() != TEXTURES || DataPrecacher::GetModelCount() != MODELS ||
            DataPrecacher::GetSoundCount() != SOUNDS || ModelManager::Get()->IsUsingDefault()) {
            // Leaving here skips this pass's Release; the one at the end of main lets go of what
            // was loaded.
            state.SkipWithError("the precache script did not hold everything");
            break;
        }
        // Counted before Release, while the items are still held; a full pass gives 100 + 20 + 50
        // = 170.
        g_precacherHeld = DataPrecacher::GetTextureCount() + DataPrecacher::GetModelCount() +
                          DataPrecacher::GetSoundCount();
        DataPrecacher::Release();
    }
}

// Names are built before timing starts, and items load in the script's order: textures, models,
// sounds.
void DirectLoads(benchmark::State& state)
{
    if (!Ready(state))
        return;
    std::vector<std::string> textures, models, sounds;
    for (int i = 0; i < TEXTURES; ++i)
        textures.push_back(Name("textures/bench/t", i));
    for (int i = 0; i < MODELS; ++i)
        models.push_back(Name("models/bench/m", i));
    for (int i = 0; i < SOUNDS; ++i)
        sounds.push_back(Name("s", i));
    std::vector<rend::Texture*> heldTextures;
    std::vector<RenderModel*> heldModels;
    std::vector<SoundScriptInstance> heldSounds;
    SoundSystem* sound = Get().sound;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        for (const std::string& name : textures) {
            rend::Texture* t = rend::TextureManager::LoadTexture(name.c_str(), 2);
            // This reference is the one the loop below gives back with Release.
            t->AddRef();
            heldTextures.push_back(t);
        }
        for (const std::string& name : models) {
            RenderModel* m = ModelManager::Get()->LoadModel(name.c_str());
            m->AddRef();
            heldModels.push_back(m);
        }
        for (const std::string& name : sounds) {
            sound->PrecacheScript(name.c_str());
            heldSounds.push_back(SoundScriptInstance::Create(name.c_str()));
        }
        g_directHeld = static_cast<int>(heldTextures.size() + heldModels.size() + heldSounds.size());
        for (SoundScriptInstance& s : heldSounds)
            s.Release();
        for (rend::Texture* t : heldTextures)
            t->Release();
        for (RenderModel* m : heldModels)
            m->Release();
        // Without clearing, a second pass would count 340 items and release the first pass's
        // pointers again. The vectors keep their capacity, so later passes need not grow them.
        heldSounds.clear();
        heldTextures.clear();
        heldModels.clear();
    }
}

// The reporter is given these same names in main, so the strings must match exactly.
BENCHMARK(PrecacherInit)->Name("DataPrecacher::Init 100 textures, 20 models, 50 sounds")->Unit(benchmark::kMillisecond);
BENCHMARK(DirectLoads)->Name("Direct loads 100 textures, 20 models, 50 sounds")->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    bench::RatioReporter reporter;
    if (!bench::RunAll(argc, argv, reporter))
        return 1;
    // A limit of 1.1 means that direct loads of 10 ms allow the precacher 11 ms.
    reporter.PrintVerdict("DataPrecacher::Init / direct loads", "DataPrecacher::Init 100 textures, 20 models, 50 sounds",
                          "Direct loads 100 textures, 20 models, 50 sounds", 1.1,
                          bench::SameCount("textures, models and sound scripts held", g_precacherHeld, g_directHeld));
    // Held items go first, while the managers that loaded them still exist; the systems then shut
    // down roughly in reverse order of their start.
    DataPrecacher::Release();
    SoundSystem::Destroy();
    ScriptServer::Get()->Shutdown();
    ModelManager::Destroy();
    rend::Shutdown();
    FileServer::Get()->Shutdown();
    // Steps out of the scratch folder before deleting it, since it is still the working folder.
    std::filesystem::current_path("/");
    std::filesystem::remove_all(Get().root);
    benchmark::Shutdown();
    return bench::ExitCode();
}
