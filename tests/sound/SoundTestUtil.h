// Helpers of the sound tests. A global environment (SoundTestEnv.cpp) gives every test a
// file server over a temporary data folder, a started script server, and OpenAL Soft's
// "wave" output writing to a file in the same folder, so no sound card is needed and what
// was played can be read back.
#pragma once

#include <string>
#include <vector>

#include "sound/SoundSystem.h"
#include "support/TestUtil.h"

namespace zel::test {

// The temporary folder the tests work in (the working directory).
const std::string& SoundTestRoot();
// The file the wave output writes while a device is open (complete once it is closed).
std::string WaveOutputPath();
// The bytes of a fixture file of tests/data/sound.
std::string SoundFixture(const std::string& name);
// Writes a file below the data folder and adds it to the file server.
void WriteSoundData(const std::string& name, const std::string& bytes);

// A 16-bit PCM WAV file holding a sine tone (amplitude 0..1 of full scale).
std::string MakeToneWav(float seconds, float frequency, int rate, int channels, float amplitude);

// Writes "sounds/sounds.snd", "sounds/soundscapes.sndscape" and "sounds/playlist.lua",
// creates the sound system, starts its output as the game does and runs Init; Init's result.
bool StartSound(const std::string& sounds, const std::string& soundscapes = "Sndscape = {}",
                const std::string& playlists = "Music = {}");
void StopSound();
// True once StartSound or NoteDeviceOpened has run in this process.
bool DeviceOpenedInProcess();
void NoteDeviceOpened();

// A decoded WAV file: interleaved float samples in -1..1.
struct WaveData {
    int channels = 0;
    int rate = 0;
    std::vector<float> samples;
    u32 Frames() const { return channels ? u32(samples.size() / channels) : 0; }
};
bool ReadWave(const std::string& path, WaveData& out);

} // namespace zel::test
