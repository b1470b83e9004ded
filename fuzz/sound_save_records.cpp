// The sound records of a save file over arbitrary bytes: a run of reads chosen by the
// bytes themselves (the sound system's record, a channel's, a sound script instance's)
// until the input ends, over OpenAL Soft's null output with one sound script ("a") that
// a channel record may name, and a few updates after. Checks that
//   - a record read whole leaves the listener and the group volumes finite and the group
//     volumes within [0, 1], fades not negative,
//   - a channel record that plays gives a channel handle,
// and that nothing crashes. A broken invariant traps.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "FuzzSupport.h"
#include "SoundFuzzSupport.h"
#include "kernel/CVar.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "kernel/FileStream.h"
#include "kernel/Kernel.h"
#include "kernel/SystemPaths.h"
#include "script/GlobalScriptNatives.h"
#include "script/ScriptServer.h"
#include "sound/SoundChannel.h"
#include "sound/SoundScriptInstance.h"
#include "sound/SoundSystem.h"

using namespace zel;

namespace {

constexpr size_t SAVE_INPUT_LIMIT = 4096;

std::string g_soundData;

bool StartSoundOnce()
{
    fuzz::StartKernelOnce();
    static char root[] = "/tmp/brakmor_fuzz_soundsave_XXXXXX";
    if (!fuzz::MakeTempFolder(root))
        return false;
    g_soundData = std::string(root) + "/data";
    ::mkdir(g_soundData.c_str(), 0700);
    ::mkdir((g_soundData + "/sounds").c_str(), 0700);
    const std::string list = std::string(root) + "/DataSources.txt";
    FILE* out = std::fopen(list.c_str(), "wb");
    if (!out)
        return false;
    std::fprintf(out, "%s\n", g_soundData.c_str());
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
    fuzz::PutSoundFuzzFile(g_soundData, "sounds/a.wav", fuzz::SoundFuzzTone(441));
    fuzz::PutSoundFuzzFile(g_soundData, "sounds/sounds.snd", "Snd = { a = { file = \"sounds/a.wav\" }, "
                                      "b = { file = \"sounds/a.wav\", global = true, group = 1 } }\n");
    fuzz::PutSoundFuzzFile(g_soundData, "sounds/soundscapes.sndscape", "Sndscape = {}\n");
    fuzz::PutSoundFuzzFile(g_soundData, "sounds/playlist.lua", "Music = {}\n");
    ScriptServer* server = ScriptServer::Get();
    if (!server->Initialize())
        return false;
    RegisterGlobalScriptNatives();
    SoundSystem* sound = SoundSystem::Create();
    return sound && sound->Init() && SoundSystem::IsSoundOn();
}

bool FiniteVector(const Vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

void CheckSoundState(const SoundSystem& sound)
{
    fuzz::Check(FiniteVector(sound.GetListenerPosition()) && FiniteVector(sound.GetListenerForward()) &&
                FiniteVector(sound.GetListenerUp()));
    for (int g = 0; g < int(SOUND_GROUP_COUNT); ++g) {
        const SoundGroup& group = sound.GetGroup(g);
        for (float v : {group.current, group.target, group.start})
            fuzz::Check(std::isfinite(v) && v >= 0.0f && v <= 1.0f);
        fuzz::Check(std::isfinite(group.fadeTime) && group.fadeTime >= 0.0f);
        fuzz::Check(std::isfinite(group.remaining) && group.remaining >= 0.0f);
    }
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    static const bool started = StartSoundOnce();
    fuzz::Check(started);
    if (size > SAVE_INPUT_LIMIT)
        return 0;
    SoundSystem* sound = SoundSystem::Get();
    fuzz::Reached();
    void* copy = ::operator new(size + 1);
    if (size)
        std::memcpy(copy, data, size);
    FileHandle in(MemoryFile::Create(copy, static_cast<u32>(size), 0, true), "fuzz.sav");
    SoundChannel channels[8];
    SoundScriptInstance instances[8];
    int playing = 0;
    for (int step = 0; step < 64 && !in.IsEof(); ++step) {
        u8 op = 0;
        if (in.Read(&op, 1) != 1)
            break;
        switch (op % 3) {
        case 0:
            if (sound->Load(in))
                CheckSoundState(*sound);
            break;
        case 1: {
            SoundChannel& channel = channels[step % 8];
            channel.Stop();
            if (channel.Load(in) && channel.GetHandle() != -1) {
                fuzz::Check(channel.GetHandle() >= 0);
                ++playing;
            }
            break;
        }
        default:
            instances[step % 8].Release();
            instances[step % 8].Load(in);
            break;
        }
    }
    for (int frame = 0; frame < 3; ++frame)
        sound->Update(0.25f);
    CheckSoundState(*sound);
    for (SoundChannel& c : channels)
        c.Stop();
    for (SoundScriptInstance& i : instances)
        i.Release();
    (void)playing;
    return 0;
}
