// The level sound tests' fixture: the level fixture with the sound system started on
// OpenAL Soft's wave output (no sound card; the file can be read back), test sound
// scripts over generated tones, and frames that advance only the entity clock.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "game/entities/EntityContainer.h"
#include "game/entities/GameEvent.h"
#include "kernel/Variant.h"
#include "level/LevelTestUtil.h"
#include "sound/SoundScript.h"
#include "sound/SoundSystem.h"
#include "sound/Soundscape.h"
#include "game/entities/ActionEvent.h"

namespace zel::ai::test {

// A 16-bit mono PCM WAV of a sine tone.
inline std::string LevelToneWav(float seconds, float frequency, int rate)
{
    const u32 frames = u32(seconds * float(rate));
    std::string s = "RIFF";
    auto u16le = [&s](u32 v) {
        s.push_back(char(v & 0xFF));
        s.push_back(char((v >> 8) & 0xFF));
    };
    auto u32le = [&](u32 v) {
        u16le(v & 0xFFFF);
        u16le(v >> 16);
    };
    u32le(36 + frames * 2);
    s += "WAVEfmt ";
    u32le(16);
    u16le(1);
    u16le(1);
    u32le(u32(rate));
    u32le(u32(rate * 2));
    u16le(2);
    u16le(16);
    s += "data";
    u32le(frames * 2);
    for (u32 i = 0; i < frames; ++i) {
        const float v = 0.5f * std::sin(2.0f * 3.14159265f * frequency * float(i) / float(rate));
        u16le(u32(u16(i16(std::lround(v * 32767.0f)))));
    }
    return s;
}

// The scripts of the tests: "hum" a looped positional tone (minDistance 2), "ping" a
// short one-shot, "wide" a global loop, "knock" a one-shot of 0.3 s (three variants),
// "chime" a second one-shot, "nofile" a script whose file is missing.
constexpr const char* LEVEL_TEST_SOUNDS = R"(Snd = {
    hum = { file = "sounds/test/hum.wav", minDistance = 2 },
    ping = { file = "sounds/test/ping.wav", minDistance = 2 },
    wide = { file = "sounds/test/hum.wav", global = true },
    knock = { file = { "sounds/test/knock.wav", "sounds/test/knock.wav", "sounds/test/knock.wav" }, minDistance = 2 },
    chime = { file = "sounds/test/ping.wav", minDistance = 2 },
    zero = { file = "sounds/test/hum.wav", minDistance = 0 },
    nofile = { file = "sounds/test/missing.wav" },
})";

constexpr const char* LEVEL_TEST_SOUNDSCAPES = R"(Sndscape = {
    open = { { type = "loop", name = "hum", volume = 0.5 } },
    works = { { type = "loop", name = "wide", volume = 0.5 } },
})";

class LevelSoundTest : public LevelTest {
protected:
    void SetUp() override
    {
        LevelTest::SetUp();
        const std::string root = std::filesystem::current_path().string();
        zel::test::WriteFile(root + "/alsoft.conf", "[general]\ndrivers = wave\nfrequency = 44100\nchannels = stereo\n"
                                                    "[wave]\nfile = " + root + "/output.wav\n");
        ::setenv("ALSOFT_CONF", (root + "/alsoft.conf").c_str(), 1);
        ::setenv("ALSOFT_DRIVERS", "wave", 1);
        if (shippedSounds) {
            // An earlier test's sound scripts would hide the game's own.
            for (const char* name : {"sounds/sounds.snd", "sounds/soundscapes.sndscape", "sounds/playlist.lua"})
                RestoreShippedData(name);
        } else {
            WriteLevelData("sounds/test/hum.wav", LevelToneWav(1.0f, 441.0f, 22050));
            WriteLevelData("sounds/test/ping.wav", LevelToneWav(0.2f, 882.0f, 22050));
            WriteLevelData("sounds/test/knock.wav", LevelToneWav(0.3f, 300.0f, 22050));
            WriteLevelData("sounds/sounds.snd", LEVEL_TEST_SOUNDS);
            WriteLevelData("sounds/soundscapes.sndscape", LEVEL_TEST_SOUNDSCAPES);
            WriteLevelData("sounds/playlist.lua", "Music = {}");
        }
        if (wantSound) {
            SoundSystem* sound = SoundSystem::Create();
            ASSERT_NE(sound, nullptr);
            ASSERT_TRUE(sound->Init());
        }
        Listen(Vec3(0.0f, 0.0f, 0.0f));
    }
    void TearDown() override
    {
        LevelTest::TearDown();
        SoundSystem::Destroy();
    }
    void Listen(const Vec3& at)
    {
        if (SoundSystem* sound = SoundSystem::Get())
            sound->SetListener(at, Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 0.0f, -1.0f), Vec3(0.0f, 1.0f, 0.0f));
    }
    // Frames of the entity clock only (s_time grows by dt per frame), with the events
    // and actions they deliver.
    void Tick(int frames = 1, float dt = LEVEL_DT)
    {
        for (int i = 0; i < frames; ++i) {
            events->Update(dt);
            if (ActionEventManager* actions = ActionEventManager::Get())
                actions->Update(dt);
            container->UpdateEntities(dt);
            container->PurgeRemoved();
        }
    }
    void Seconds(float seconds, float dt = LEVEL_DT) { Tick(int(std::lround(seconds / dt)), dt); }
    // Ticks until the condition holds, sleeping between so that the wave output plays on
    // at the pace of the wall clock (later on a busy machine); false after a minute of
    // waiting, a bound only a sound that never starts or ends reaches.
    template <class Fn>
    bool TickUntil(Fn&& done)
    {
        for (int i = 0; i < 6000; ++i) {
            Tick();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    bool ActWith(BaseEntity* e, const char* action, float value)
    {
        Variant v;
        v.SetFloat(value);
        return e && e->AcceptEvent(action, nullptr, nullptr, v);
    }

    // The library's count of playing channels (the statistics overlay's line).
    static int PlayingChannels()
    {
        int playing = -1;
        if (SoundSystem* sound = SoundSystem::Get())
            sound->DrawStats(
                [](float, float, u32, const char* text, void* user) {
                    int n = 0, m = 0;
                    if (std::sscanf(text, "Channels playing: %d/%d", &n, &m) == 2)
                        *static_cast<int*>(user) = n;
                },
                &playing);
        return playing;
    }

    bool wantSound = true;
    // The game's own sound scripts and generated sounds in place of the tests' tones.
    bool shippedSounds = false;
};

} // namespace zel::ai::test
