// The saved sound channels of a save game over arbitrary bytes: SavedSoundChannels::Load
// reads the input into a container of three ambient sounds (handles 0, 1 and 2) over
// OpenAL Soft's null output with one looped sound script ("a") that a record may name.
// Checks that every channel the load restarted is owned by an ambient sound or stopped:
// the library plays exactly the ambient sounds' channels. Nothing may crash or leak. A
// broken invariant traps.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "FuzzSupport.h"
#include "SoundFuzzSupport.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/GameClasses.h"
#include "game/entities/SavedSoundChannels.h"
#include "game/level/AmbientSound.h"
#include "game/level/LevelClasses.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "kernel/FileStream.h"
#include "kernel/SystemPaths.h"
#include "script/GlobalScriptNatives.h"
#include "script/ScriptServer.h"
#include "sound/SoundSystem.h"

using namespace zel;
using namespace zel::ai;

namespace {

constexpr int CHANNEL_FUZZ_AMBIENTS = 3;
AmbientSound* g_ambients[CHANNEL_FUZZ_AMBIENTS] = {};
std::string g_channelFuzzData;

int ChannelFuzzPlaying()
{
    int playing = -1;
    SoundSystem::Get()->DrawStats(
        [](float, float, u32, const char* text, void* user) {
            int n = 0, m = 0;
            if (std::sscanf(text, "Channels playing: %d/%d", &n, &m) == 2)
                *static_cast<int*>(user) = n;
        },
        &playing);
    return playing;
}

bool ChannelFuzzStart()
{
    static int started = -1;
    if (started >= 0)
        return started == 1;
    started = 0;
    fuzz::StartKernelOnce();
    static char root[] = "/tmp/brakmor_fuzz_soundchannels_XXXXXX";
    if (!fuzz::MakeTempFolder(root))
        return false;
    g_channelFuzzData = std::string(root) + "/data";
    ::mkdir(g_channelFuzzData.c_str(), 0700);
    ::mkdir((g_channelFuzzData + "/sounds").c_str(), 0700);
    const std::string list = std::string(root) + "/DataSources.txt";
    FILE* out = std::fopen(list.c_str(), "wb");
    if (!out)
        return false;
    std::fprintf(out, "%s\n", g_channelFuzzData.c_str());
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
    fuzz::PutSoundFuzzFile(g_channelFuzzData, "sounds/a.wav", fuzz::SoundFuzzTone(2205));
    fuzz::PutSoundFuzzFile(g_channelFuzzData, "sounds/sounds.snd", "Snd = { a = { file = \"sounds/a.wav\" } }\n");
    fuzz::PutSoundFuzzFile(g_channelFuzzData, "sounds/soundscapes.sndscape", "Sndscape = {}\n");
    fuzz::PutSoundFuzzFile(g_channelFuzzData, "sounds/playlist.lua", "Music = {}\n");
    if (!ScriptServer::Get()->Initialize())
        return false;
    RegisterGlobalScriptNatives();
    SoundSystem* sound = SoundSystem::Create();
    if (!sound || !sound->Init() || !SoundSystem::IsSoundOn())
        return false;
    RegisterLevelClasses();
    RegisterGameClasses();
    EntityContainer* container = CreateEntityContainer();
    if (!container)
        return false;
    for (AmbientSound*& a : g_ambients) {
        a = new AmbientSound();
        container->AddEntity(a);
        a->SetSoundScript("a");
    }
    started = 1;
    return true;
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (!ChannelFuzzStart() || size > 65536)
        return 0;
    fuzz::Reached();
    void* copy = ::operator new(size + 1);
    if (size)
        std::memcpy(copy, data, size);
    FileHandle in(MemoryFile::Create(copy, u32(size), 0, true), "fuzz.sav");
    SavedSoundChannels::Load(in);
    int owned = 0;
    for (int i = 0; i < CHANNEL_FUZZ_AMBIENTS; ++i) {
        const SoundChannel& channel = g_ambients[i]->GetChannel();
        bool counted = false;
        for (int j = 0; j < i; ++j)
            counted = counted || (g_ambients[j]->GetChannel().GetHandle() == channel.GetHandle());
        // The library counts a paused channel as not playing (a save may restore one paused).
        owned += channel.IsPlaying() && !channel.IsPaused() && !counted;
    }
    fuzz::Check(ChannelFuzzPlaying() == owned);
    for (AmbientSound* a : g_ambients)
        a->Deactivate();
    fuzz::Check(ChannelFuzzPlaying() == 0);
    return 0;
}
