/*
 * Sets up one world for all sound tests in the process and gives them their input and output
 * helpers. The environment's SetUp creates a temporary folder, makes it the working directory and
 * starts the file server, class registry and script server on it; TearDown stops them. The data
 * helpers build their paths from g_root, so they work only between those two calls. StartSound
 * writes the scripts through WriteSoundData and then brings up a fresh SoundSystem. MakeToneWav
 * produces input files, and ReadWave turns a WAV file back into samples.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "kernel/CVar.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "kernel/SystemPaths.h"
#include "script/GlobalScriptNatives.h"
#include "script/ScriptServer.h"
#include "sound/SoundTestUtil.h"

namespace zel::test {

namespace {

TempDir* g_root = nullptr;
bool g_started = false;

// Writes the low 16 bits in little-endian order, as WAV needs, and drops the rest: 0x1234 becomes
// the bytes 34 12.
void PutU16(std::string& s, u32 v)
{
    s.push_back(char(v & 0xFF));
    s.push_back(char((v >> 8) & 0xFF));
}

void PutU32(std::string& s, u32 v)
{
    PutU16(s, v & 0xFFFF);
    PutU16(s, v >> 16);
}

// The casts through u8 keep a byte above 0x7F from sign-extending into the upper bits. Nothing is
// bounds-checked here, so the caller makes sure that at + 1 lies inside the string.
u32 GetU16(const std::string& s, size_t at)
{
    return u32(u8(s[at])) | (u32(u8(s[at + 1])) << 8);
}

u32 GetU32(const std::string& s, size_t at)
{
    return GetU16(s, at) | (GetU16(s, at + 2) << 16);
}

class SoundEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_root = new TempDir();
        const std::string& root = g_root->Path();
        WriteFile(root + "/data/readme.txt", "data folder of the sound tests\n");
        WriteFile(root + "/DataSources.txt", "data\n");
        // OpenAL Soft reads its configuration once, when the first device opens.
        WriteFile(root + "/alsoft.conf", "[general]\ndrivers = wave\nfrequency = 44100\nchannels = stereo\n"
                                         "[wave]\nfile = " + root + "/output.wav\n");
        ::setenv("ALSOFT_CONF", (root + "/alsoft.conf").c_str(), 1);
        ::setenv("ALSOFT_DRIVERS", "wave", 1);
        ::setenv("XDG_MUSIC_DIR", (root + "/music").c_str(), 1);
        // DataSources.txt and the "data" entry in it are relative names, so the working directory
        // changes before the file server reads them.
        ASSERT_EQ(::chdir(root.c_str()), 0);
        ASSERT_TRUE(FileServer::Get()->Initialize("DataSources.txt"));
        ::setenv("XDG_DOCUMENTS_DIR", (root + "/documents").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root + "/localdata").c_str(), 1);
        InitSystemPaths();
        ClassRegistry::Init();
        ASSERT_TRUE(ScriptServer::Get()->Initialize());
        RegisterGlobalScriptNatives();
    }

    void TearDown() override
    {
        // The sound system goes before the script and file servers it was started on, and the
        // process leaves the folder before its TempDir is deleted.
        SoundSystem::Destroy();
        ScriptServer::Get()->Shutdown();
        FileServer::Get()->Shutdown();
        if (::chdir("/") != 0)
            ADD_FAILURE() << "cannot leave the test folder";
        delete g_root;
        g_root = nullptr;
    }
};

// The variable exists only so that the registration runs during static initialization, before the
// tests start. GoogleTest owns the environment object and deletes it.
const auto* g_environment = ::testing::AddGlobalTestEnvironment(new SoundEnvironment);

} // namespace

std::string SoundFixture(const std::string& name)
{
    if (const char* data = std::getenv("ZEL_TEST_DATA"))
        return ReadFile(std::string(data) + "/sound/" + name);
    // Run by hand: the fixtures lie beside this source, named relative to the build folder.
    std::filesystem::path source(__FILE__);
    // A relative source path is resolved against the folder above the one holding the executable:
    // /b/tests/prog gives /b. From tests/sound/ the path then climbs to tests/ and descends into
    // data/sound/.
    if (source.is_relative()) {
        std::error_code ec;
        source = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / source;
    }
    return ReadFile((source.parent_path().parent_path() / "data" / "sound" / name).lexically_normal().string());
}

const std::string& SoundTestRoot()
{
    return g_root->Path();
}

std::string WaveOutputPath()
{
    return g_root->Path() + "/output.wav";
}

void WriteSoundData(const std::string& name, const std::string& bytes)
{
    const std::string path = g_root->Path() + "/data/" + name;
    WriteFile(path, bytes);
    FileServer::Get()->RegisterDiskFile(path.c_str());
}

std::string MakeToneWav(float seconds, float frequency, int rate, int channels, float amplitude)
{
    const u32 frames = u32(seconds * float(rate));
    const u32 dataBytes = frames * u32(channels) * 2;
    std::string s = "RIFF";
    // The RIFF size leaves out its own 8-byte header, so it is the 44-byte WAV header less 8, plus
    // the data. Half a second of mono at 22050 Hz is 11025 frames and 22050 data bytes, which
    // gives 22086 here.
    PutU32(s, 36 + dataBytes);
    s += "WAVEfmt ";
    PutU32(s, 16);
    PutU16(s, 1);
    PutU16(s, u32(channels));
    PutU32(s, u32(rate));
    PutU32(s, u32(rate * channels * 2));
    PutU16(s, u32(channels * 2));
    PutU16(s, 16);
    s += "data";
    PutU32(s, dataBytes);
    for (u32 i = 0; i < frames; ++i) {
        // Each channel gets the same sample. The amplitude must stay within 1, because a larger
        // product would wrap in the conversion to i16.
        const float v = amplitude * std::sin(2.0f * 3.14159265f * frequency * float(i) / float(rate));
        for (int c = 0; c < channels; ++c)
            PutU16(s, u32(u16(i16(std::lround(v * 32767.0f)))));
    }
    return s;
}

bool StartSound(const std::string& sounds, const std::string& soundscapes, const std::string& playlists)
{
    WriteSoundData("sounds/sounds.snd", sounds);
    WriteSoundData("sounds/soundscapes.sndscape", soundscapes);
    WriteSoundData("sounds/playlist.lua", playlists);
    SoundSystem::Destroy();
    // Set before Create and left set by StopSound, so it stays true even when the start fails.
    g_started = true;
    SoundSystem* sound = SoundSystem::Create();
    if (!sound)
        return false;
    // As the game starts it: the output opens on the job system, Init waits for it.
    sound->StartOutput();
    return sound->Init();
}

bool DeviceOpenedInProcess()
{
    return g_started;
}

void NoteDeviceOpened()
{
    g_started = true;
}

void StopSound()
{
    SoundSystem::Destroy();
}

// Walks the chunks up to the first data chunk and decodes it. The fmt chunk must come first, since
// without it the bit depth is still 0 and the file is refused. Samples are appended to out, so
// pass an empty WaveData.
bool ReadWave(const std::string& path, WaveData& out)
{
    const std::string s = ReadFile(path);
    if (s.size() < 12 || s.compare(0, 4, "RIFF") != 0 || s.compare(8, 4, "WAVE") != 0)
        return false;
    int bits = 0;
    bool isFloat = false;
    size_t at = 12;
    while (at + 8 <= s.size()) {
        const std::string id = s.substr(at, 4);
        u32 size = GetU32(s, at + 4);
        const size_t body = at + 8;
        if (id == "fmt " && body + 16 <= s.size()) {
            const u32 format = GetU16(s, body);
            out.channels = int(GetU16(s, body + 2));
            out.rate = int(GetU32(s, body + 4));
            bits = int(GetU16(s, body + 14));
            // Format 3 is IEEE float. The extensible format 0xFFFE keeps the real format in the
            // first two bytes of its sub-format, 24 bytes into the chunk.
            isFloat = format == 3 || (format == 0xFFFE && body + 26 <= s.size() && GetU16(s, body + 24) == 3);
        } else if (id == "data") {
            // A device still writing leaves the size open: take what is there.
            if (size == 0 || body + size > s.size())
                size = u32(s.size() - body);
            const int bytes = bits / 8;
            if (out.channels <= 0 || (bits != 16 && bits != 32))
                return false;
            // The condition leaves out an incomplete sample at the end of the data.
            for (size_t p = body; p + bytes <= body + size; p += bytes) {
                if (bits == 16) {
                    out.samples.push_back(float(i16(GetU16(s, p))) / 32768.0f);
                } else if (isFloat) {
                    const u32 u = GetU32(s, p);
                    float f;
                    std::memcpy(&f, &u, 4);
                    out.samples.push_back(f);
                } else {
                    out.samples.push_back(float(i32(GetU32(s, p))) / 2147483648.0f);
                }
            }
            return true;
        }
        // RIFF chunks are padded to an even length: a 5-byte chunk is followed by one filler byte
        // that its size doesn't count.
        at = body + size + (size & 1);
    }
    return false;
}

} // namespace zel::test
