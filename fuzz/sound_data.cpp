// Fuzz target: arbitrary text as the three sound data files a mod may replace. The input
// is cut at the first two lines reading "--%%" into "sounds/sounds.snd",
// "sounds/soundscapes.sndscape" and "sounds/playlist.lua" (missing parts are left empty).
// The sound system then starts over OpenAL Soft's null output, precaches and plays every
// sound script, precaches and plays every soundscape (with a few updates), and plays every
// playlist. Checks after every input that
//   - no data file is still under a budget, and the script stack is back at its base,
//   - a soundscape play runs at most the capped number of commands (its running lists
//     stay within their capacities),
//   - the layer's memory stays under the sound budget.
// Every input runs on a fresh script state and sound system; the data files run under the
// engine's own budgets, made small so that a runaway input ends quickly.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <lua.hpp>

#include "FuzzSupport.h"
#include "kernel/CVar.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/SystemPaths.h"
#include "platform/audio/AudioDevice.h"
#include "script/GlobalScriptNatives.h"
#include "script/ScriptServer.h"
#include "sound/MusicManager.h"
#include "sound/SoundCallbacks.h"
#include "sound/SoundScript.h"
#include "sound/SoundScriptInstance.h"
#include "sound/SoundSystem.h"
#include "sound/Soundscape.h"

using namespace zel;

namespace {

constexpr size_t INPUT_LIMIT = 16384;

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

std::string g_data;

void Put(const std::string& name, const std::string& bytes)
{
    const std::string path = g_data + "/" + name;
    FILE* out = std::fopen(path.c_str(), "wb");
    Check(out != nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    FileServer::Get()->RegisterDiskFile(path.c_str());
}

// A short 16-bit mono WAV the scripts can name ("sounds/a.wav").
std::string Tone()
{
    const uint32_t frames = 2205, bytes = frames * 2;
    std::string s = "RIFF";
    auto u32le = [&s](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            s.push_back(char((v >> (8 * i)) & 0xFF));
    };
    auto u16le = [&s](uint32_t v) {
        s.push_back(char(v & 0xFF));
        s.push_back(char((v >> 8) & 0xFF));
    };
    u32le(36 + bytes);
    s += "WAVEfmt ";
    u32le(16);
    u16le(1);
    u16le(1);
    u32le(22050);
    u32le(44100);
    u16le(2);
    u16le(16);
    s += "data";
    u32le(bytes);
    for (uint32_t i = 0; i < frames; ++i)
        u16le(uint32_t(uint16_t(int16_t((i % 50) * 200 - 5000))));
    return s;
}

bool StartOnce()
{
    // The settings (the budgets below, the sound settings) join the registry first.
    CVarRegistry::RegisterStatic();
    static char root[] = "/tmp/brakmor_fuzz_sound_XXXXXX";
    if (!zel::fuzz::MakeTempFolder(root))
        return false;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    });
    g_data = std::string(root) + "/data";
    ::mkdir(g_data.c_str(), 0700);
    ::mkdir((g_data + "/sounds").c_str(), 0700);
    const std::string list = std::string(root) + "/DataSources.txt";
    FILE* out = std::fopen(list.c_str(), "wb");
    if (!out)
        return false;
    std::fprintf(out, "%s\n", g_data.c_str());
    std::fclose(out);
    ::setenv("ALSOFT_DRIVERS", "null", 1);
    ::setenv("XDG_MUSIC_DIR", (std::string(root) + "/no-music").c_str(), 1);
    char previous[4096];
    if (!::getcwd(previous, sizeof(previous)) || ::chdir(root) != 0)
        return false;
    const bool ok = FileServer::Get()->Initialize(list.c_str());
    if (::chdir(previous) != 0 || !ok)
        return false;
    InitSystemPaths();
    ClassRegistry::Init();
    Put("sounds/a.wav", Tone());
    // Small budgets: a runaway input ends in a fraction of a second.
    CVar::Find("script_dataInstructions")->SetInt(300000);
    CVar::Find("script_dataMemory")->SetInt(2 << 20);
    CVar::Find("script_dataSeconds")->SetInt(1);
    return true;
}

// Cuts the input into the three files at lines reading "--%%".
void Split(const std::string& text, std::string parts[3])
{
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t cut = i < 2 ? text.find("\n--%%\n", at) : std::string::npos;
        parts[i] = text.substr(at, cut == std::string::npos ? std::string::npos : cut - at);
        if (cut == std::string::npos) {
            for (int j = i + 1; j < 3; ++j)
                parts[j].clear();
            return;
        }
        at = cut + 6;
    }
}

void Exercise(SoundSystem* sound)
{
    SoundScriptList* scripts = sound->GetScripts();
    for (u32 i = 0; scripts && i < scripts->GetCount() && i < 32; ++i) {
        const char* name = scripts->GetAt(i)->name.CStr();
        sound->PrecacheScript(name);
        SoundScriptInstance instance = SoundScriptInstance::Create(name);
        SoundChannel channel = instance.Play(Vec3(1, 0, 2), false, 1.5f, Vec3(), false, 0);
        channel.SetVolume(0.5f, false);
        channel.Stop();
        instance.Release();
    }
    SoundscapeManager* soundscapes = sound->GetSoundscapes();
    for (u32 i = 0; soundscapes && i < soundscapes->GetCount() && i < 16; ++i) {
        const std::string name = soundscapes->GetAt(i)->name.CStr();
        soundscapes->RunCommands(name.c_str(), 0, true);
        soundscapes->Play(name.c_str());
        for (int frame = 0; frame < 3; ++frame)
            sound->Update(0.5f);
        Check(soundscapes->GetLoopCount() <= SOUNDSCAPE_MAX_LOOPS);
        Check(soundscapes->GetRandomCount() <= SOUNDSCAPE_MAX_RANDOMS);
    }
    MusicManager* music = sound->GetMusic();
    for (u32 i = 0; music && i < 8; ++i) {
        const char* name = music->GetPlaylistName(i);
        if (!name)
            break;
        const std::string copy = name;
        music->PlayPlaylist(copy.c_str());
        sound->Update(0.1f);
    }
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    Kernel::Get();
    static const bool started = StartOnce();
    Check(started);
    zel::fuzz::Reached();
    if (size > INPUT_LIMIT)
        size = INPUT_LIMIT;
    std::string parts[3];
    Split(std::string(reinterpret_cast<const char*>(data), size), parts);
    Put("sounds/sounds.snd", parts[0]);
    Put("sounds/soundscapes.sndscape", parts[1]);
    Put("sounds/playlist.lua", parts[2]);

    ScriptServer* server = ScriptServer::Get();
    Check(server->Initialize());
    RegisterGlobalScriptNatives();
    SoundSystem* sound = SoundSystem::Create();
    Check(sound != nullptr);
    if (sound->Init())
        Exercise(sound);
    Check(!server->IsBudgeted());
    Check(lua_gettop(server->GetState()) == 7);
    u32 held = 0;
    AudioDevice::GetMemoryStats(&held, nullptr);
    Check(held <= SOUND_HEAP_BUDGET);
    SoundSystem::Destroy();
    server->Shutdown();
    return 0;
}
