// What a mod's sound data can do, made as a mod would make it and run through the real
// loaders: endless or greedy data scripts, a soundscape that fans out, sound files whose
// content is not what their name says, files that would decode to more than a sample may
// hold, and more samples than the sound budget holds. Each ends with an ERROR or WARNING
// naming the file, a failed load, memory under its budget and no hang; long music still
// streams.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/audio/AudioDevice.h"
#include "script/ScriptServer.h"
#include "sound/SoundScript.h"
#include "sound/SoundScriptInstance.h"
#include "sound/SoundTestUtil.h"
#include "sound/Soundscape.h"

namespace zel {
namespace {

using test::CVarOverride;
using test::LogCapture;
using test::StartSound;
using test::WriteSoundData;

// A sound file written by libsndfile into memory: a quiet tone, or silence.
struct MemoryFile {
    std::string bytes;
    // Shared by all the callbacks below, as reading, writing and seeking move one common position.
    sf_count_t position = 0;
};

sf_count_t MemLength(void* user)
{
    return sf_count_t(static_cast<MemoryFile*>(user)->bytes.size());
}

// Offsets count from the current position, the end or the start. The result is not clamped, so the
// position may lie past the end; MemRead and MemWrite each deal with that.
sf_count_t MemSeek(sf_count_t offset, int whence, void* user)
{
    MemoryFile* f = static_cast<MemoryFile*>(user);
    const sf_count_t base = whence == SEEK_CUR ? f->position : whence == SEEK_END ? sf_count_t(f->bytes.size()) : 0;
    f->position = base + offset;
    return f->position;
}

sf_count_t MemRead(void* out, sf_count_t count, void* user)
{
    MemoryFile* f = static_cast<MemoryFile*>(user);
    const sf_count_t left = sf_count_t(f->bytes.size()) - f->position;
    // After a seek past the end, left is negative; the clamp turns that into a read of zero bytes,
    // which libsndfile takes as the end of the data.
    const sf_count_t n = std::max<sf_count_t>(0, std::min(count, left));
    std::memcpy(out, f->bytes.data() + f->position, size_t(n));
    f->position += n;
    return n;
}

sf_count_t MemWrite(const void* data, sf_count_t count, void* user)
{
    MemoryFile* f = static_cast<MemoryFile*>(user);
    // The buffer grows only when the write passes its end, since libsndfile also goes back to
    // rewrite a header in place. With 100 bytes and the position at 96, writing 8 makes it 104,
    // while writing 4 leaves it at 100.
    if (f->position + count > sf_count_t(f->bytes.size()))
        f->bytes.resize(size_t(f->position + count));
    std::memcpy(f->bytes.data() + f->position, data, size_t(count));
    f->position += count;
    return count;
}

sf_count_t MemTell(void* user)
{
    return static_cast<MemoryFile*>(user)->position;
}

// Encodes a mono file in blocks of one second, so that long files need little working memory. An
// empty string means that libsndfile could not open the format; callers check for that before they
// trust a result.
std::string Encode(int format, float seconds, int rate, bool silent)
{
    // The initializer follows the member order of SF_VIRTUAL_IO: length, seek, read, write, tell.
    SF_VIRTUAL_IO io = {MemLength, MemSeek, MemRead, MemWrite, MemTell};
    MemoryFile file;
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = 1;
    info.format = format;
    SNDFILE* out = sf_open_virtual(&io, SFM_WRITE, &info, &file);
    if (!out)
        return {};
    std::vector<short> block(static_cast<size_t>(rate));
    const sf_count_t total = sf_count_t(seconds * float(rate));
    for (sf_count_t done = 0; done < total; done += sf_count_t(block.size())) {
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = silent ? 0 : short(3000.0f * std::sin(float(done + sf_count_t(i)) * 0.06f));
        // The last block is cut to what remains: 0.2 seconds at 44100 Hz is 8820 frames, out of a
        // block of 44100.
        sf_writef_short(out, block.data(), std::min<sf_count_t>(sf_count_t(block.size()), total - done));
    }
    // Closing writes out what the encoder still holds and completes the header, so the bytes may
    // be taken only afterwards.
    sf_close(out);
    return file.bytes;
}

// Silence by default: FLAC packs it into very little, so even 30 seconds make a small file.
std::string Flac(float seconds, bool silent = true)
{
    return Encode(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, seconds, 44100, silent);
}

// A FLAC file whose header claims 2^35 - 1 frames: nearly nothing to read, days to decode.
std::string FlacClaimingForever()
{
    std::string flac = Flac(0.2f);
    // "fLaC", the block header (4), then STREAMINFO: the total sample count is the low
    // 36 bits of bytes 13..17 of the block.
    const size_t at = 4 + 4 + 13;
    // This byte shares its upper half with another header field, which must stay as it is. Setting
    // the low three bits, and all 32 bits of the next four bytes, gives 35 ones: 34359738367
    // frames, or about nine days at 44100 Hz.
    flac[at] = char(u8(flac[at]) | 0x07);
    for (size_t i = 1; i <= 4; ++i)
        flac[at + i] = char(0xFF);
    return flac;
}

// Every test works through the real loaders and bounds the outcome in messages, memory and time.
class SoundModAttackTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The budget belongs to the device and not to a test, so it goes back to 0 before the next
        // one runs.
        AudioDevice::SetMemoryBudget(0);
        test::StopSound();
    }

    // Counts the ERROR and WARNING lines that name the text, and the ERROR lines in all.
    static int Naming(const LogCapture& log, const std::string& text)
    {
        int n = 0;
        for (const auto& line : log.Lines())
            if ((line.level == LOG_ERROR || line.level == LOG_WARNING) && line.text.find(text) != std::string::npos)
                ++n;
        return n;
    }
};

// One hostile set of data scripts. The three script texts are loaded together, and file says which
// of them has to be blamed in the log.
struct ScriptAttack {
    const char* name;
    const char* sounds;
    const char* soundscapes;
    const char* playlists;
    const char* file;     // the file the message names
    bool soundStarts;     // Init's result: only the playlist may fail and leave sound on
};

// GoogleTest finds this overload by argument type and prints the case's name instead of its raw
// bytes.
void PrintTo(const ScriptAttack& c, std::ostream* os)
{
    *os << c.name;
}

class SoundScriptAttackTest : public SoundModAttackTest, public ::testing::WithParamInterface<ScriptAttack> {};

TEST_P(SoundScriptAttackTest, FailsWithAnErrorNamingTheFile)
{
    const ScriptAttack& c = GetParam();
    // Taken before loading, so the check at the end measures what the aborted script left behind.
    const u32 scriptMemory = ScriptServer::Get()->GetMemoryUsage();
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(StartSound(c.sounds, c.soundscapes, c.playlists), c.soundStarts);
    EXPECT_GE(Naming(log, c.file), 1);
    // Endless loops and endless allocation are both reported with this wording, so one check
    // serves every case.
    EXPECT_TRUE(log.ContainsAny("passed its budget"));
    // Each loader's messages, not one per instruction or allocation.
    EXPECT_LT(log.Lines().size(), 8u);
    // Collecting first leaves out the aborted script's garbage, so the comparison covers memory
    // that is still held.
    ScriptServer::Get()->CollectGarbage();
    EXPECT_LT(ScriptServer::Get()->GetMemoryUsage(), scriptMemory + u32(SCRIPT_DATA_MEMORY));
    // An aborted load must also take its budget off again, or later scripts on the same server
    // would run under it.
    EXPECT_FALSE(ScriptServer::Get()->IsBudgeted());
    // Generous: the point is that it ends, well before any harness timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

const char* kOk = "Snd = {}";

// The greedy case fills memory where the others use up time. The caught case wraps its loop in
// pcall inside another loop, so the abort must not be something a script can catch and carry on
// from. Failing playlists alone leave the sound system running.
INSTANTIATE_TEST_SUITE_P(
    Scripts, SoundScriptAttackTest,
    ::testing::Values(
        ScriptAttack{"endlessSounds", "Snd = {} while true do end", "Sndscape = {}", "Music = {}",
                     "sounds/sounds.snd", false},
        ScriptAttack{"greedySounds", "Snd = {} local t = {} for i = 1, 1e9 do t[i] = {} end", "Sndscape = {}",
                     "Music = {}", "sounds/sounds.snd", false},
        ScriptAttack{"caughtSounds", "Snd = {} while true do pcall(function() while true do end end) end",
                     "Sndscape = {}", "Music = {}", "sounds/sounds.snd", false},
        ScriptAttack{"endlessSoundscapes", kOk, "Sndscape = {} repeat until false", "Music = {}",
                     "sounds/soundscapes.sndscape", false},
        ScriptAttack{"endlessPlaylists", kOk, "Sndscape = {}", "Music = {} while true do end",
                     "sounds/playlist.lua", true}),
    [](const ::testing::TestParamInfo<ScriptAttack>& info) { return std::string(info.param.name); });

// The scape holds seven references to itself and one loop. Followed freely, each level multiplies
// the references by seven: 7, 49, 343, then 2401, so the limit of 1024 commands is passed by the
// fourth level.
TEST_F(SoundModAttackTest, SoundscapeThatPlaysItselfEightTimesOverIsCut)
{
    WriteSoundData("s/drip.wav", test::MakeToneWav(0.1f, 500.0f, 22050, 1, 0.2f));
    ASSERT_TRUE(StartSound(R"(Snd = { drip = { file = "s/drip.wav" } })",
                           R"(Sndscape = { bomb = {
                                 { type = "soundscape", name = "bomb" }, { type = "soundscape", name = "bomb" },
                                 { type = "soundscape", name = "bomb" }, { type = "soundscape", name = "bomb" },
                                 { type = "soundscape", name = "bomb" }, { type = "soundscape", name = "bomb" },
                                 { type = "soundscape", name = "bomb" }, { type = "loop", name = "drip" } } })"));
    SoundscapeManager* manager = SoundSystem::Get()->GetSoundscapes();
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    // Three runs in a row, one through RunCommands and two through Play, each of which must be cut
    // and must warn once.
    manager->RunCommands("bomb", 0, true);
    manager->Play("bomb");
    manager->Play("bomb");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    int warnings = 0;
    for (const auto& line : log.Lines())
        if (line.level == LOG_WARNING && line.text.find("expands to more than 1024 commands") != std::string::npos) {
            EXPECT_NE(line.text.find("'bomb' of 'sounds/soundscapes.sndscape'"), std::string::npos) << line.text;
            ++warnings;
        }
    EXPECT_EQ(warnings, 3); // one per run
    // However often the expansion and the repeated runs reach drip, a single loop is left playing.
    EXPECT_EQ(manager->GetLoopCount(), 1u);
}

// One sound file and the end of the message it must cause; the test puts the common beginning,
// with file and script name, in front.
struct FileAttack {
    const char* name;
    const char* file;
    std::string bytes;
    const char* error;
};

void PrintTo(const FileAttack& c, std::ostream* os)
{
    *os << c.name;
}

class SoundFileAttackTest : public SoundModAttackTest, public ::testing::WithParamInterface<FileAttack> {};

TEST_P(SoundFileAttackTest, IsRefusedFromItsHeader)
{
    const FileAttack& c = GetParam();
    // An empty string would mean that the encoder failed, and the load would then be refused for
    // the wrong reason.
    ASSERT_FALSE(c.bytes.empty());
    WriteSoundData(c.file, c.bytes);
    ASSERT_TRUE(StartSound(std::string("Snd = { bad = { file = \"") + c.file + "\", global = true } }"));
    // The limit must be in place before Create below, because that is where the file is loaded.
    CVarOverride limit("s_maxSampleBytes", "1000000");
    u32 before = 0;
    AudioDevice::GetMemoryStats(&before, nullptr);
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SoundScriptInstance::Create("bad").GetCount(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_TRUE(log.Contains(LOG_ERROR, std::string("Bad sound file '") + c.file + "' (script: 'bad'): " + c.error))
        << c.error;
    u32 after = 0;
    AudioDevice::GetMemoryStats(&after, nullptr);
    // Equal figures before and after show that the refused file left no decoded data behind.
    EXPECT_EQ(after, before);
    EXPECT_EQ(SoundSystem::Get()->GetSoundCount(), 0);
}

// The first case would decode to 2646000 bytes, past the limit as well, yet the content mismatch
// is what gets reported. The last case is a true WAV that fails by size alone: 12 seconds * 44100
// frames * 2 bytes is 1058400.
INSTANTIATE_TEST_SUITE_P(
    Files, SoundFileAttackTest,
    ::testing::Values(FileAttack{"flacNamedWav", "s/fake.wav", Flac(30.0f), "it holds FLAC data"},
                      FileAttack{"forever", "s/forever.wav", FlacClaimingForever(), "it holds FLAC data"},
                      FileAttack{"wavNamedOgg", "s/fake.ogg", test::MakeToneWav(0.2f, 300.0f, 22050, 1, 0.3f),
                                 "it holds WAV data"},
                      FileAttack{"pastTheLimit", "s/long.wav", test::MakeToneWav(12.0f, 300.0f, 44100, 1, 0.3f),
                                 "it decodes to 1058400 bytes, more than s_maxSampleBytes (1000000)"}),
    [](const ::testing::TestParamInfo<FileAttack>& info) { return std::string(info.param.name); });

TEST_F(SoundModAttackTest, HeaderClaimingForeverIsRefusedByTheLayerBeforeDecoding)
{
    ASSERT_TRUE(StartSound(kOk));
    const std::string flac = FlacClaimingForever();
    const auto start = std::chrono::steady_clock::now();
    // No header check is passed here, so the refusal has to come from the audio layer itself. At
    // two bytes a frame the claimed length needs close to 64 GiB.
    EXPECT_EQ(AudioDevice::SampleLoad(flac.data(), u32(flac.size()), AUDIO_2D | AUDIO_LOADMEMORY), nullptr);
    EXPECT_EQ(AudioDevice::GetError(), AUDIO_ERR_MEMORY);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(SoundModAttackTest, SamplesPastTheSoundBudgetAreRefusedAndTheOutputsCopiesCount)
{
    // Twelve files of 300 KB decoded (and a copy each in the output) against a 2 MB budget.
    std::string scripts = "Snd = {";
    for (int i = 0; i < 12; ++i) {
        const std::string file = "s/many" + std::to_string(i) + ".wav";
        // Each file decodes to 3.4 * 44100 * 2 = 299880 bytes. The budget of 2097152 bytes holds
        // fewer than seven such blocks, so twelve files cannot fit even without copies.
        WriteSoundData(file, test::MakeToneWav(3.4f, 300.0f, 44100, 1, 0.3f));
        scripts += " s" + std::to_string(i) + " = { file = \"" + file + "\", global = true },";
    }
    ASSERT_TRUE(StartSound(scripts + " }"));
    constexpr u32 budget = 2u << 20;
    AudioDevice::SetMemoryBudget(budget);
    LogCapture log;
    int loaded = 0;
    for (int i = 0; i < 12; ++i) {
        // There is no Release in this loop: the samples have to pile up until the budget refuses
        // one.
        SoundScriptInstance instance = SoundScriptInstance::Create(("s" + std::to_string(i)).c_str());
        loaded += int(instance.GetCount());
        // Playing makes the output take its own copy of the sample, which has to count against the
        // budget too.
        instance.Play(Vec3(), true, 1.0f, Vec3(), false, -1);
        u32 now = 0, peak = 0;
        AudioDevice::GetMemoryStats(&now, &peak);
        // Checked after every step, so that going over for a while in the middle of the loop is
        // caught as well.
        EXPECT_LE(now, budget);
    }
    // Each keeps 300 KB in the output and needs 300 KB more while it decodes.
    EXPECT_GE(loaded, 4);
    EXPECT_LE(loaded, 5);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Failed load sound sample from file 's/many11.wav'. Error: Not enough memory"));
}

TEST_F(SoundModAttackTest, TwoMinutesOfMusicStillStreamUnderASmallSampleLimit)
{
    // Two minutes at 8000 Hz are 960000 frames, or 1920000 bytes once decoded, far above the limit
    // of 65536 set below. A streamed sound has to load all the same.
    const std::string ogg = Encode(SF_FORMAT_OGG | SF_FORMAT_VORBIS, 120.0f, 8000, false);
    ASSERT_FALSE(ogg.empty());
    WriteSoundData("music/long.ogg", ogg);
    CVarOverride limit("s_maxSampleBytes", "65536");
    ASSERT_TRUE(StartSound(R"(Snd = { track = { file = "music/long.ogg", stream = true, global = true, group = 1 } })"));
    SoundScriptInstance track = SoundScriptInstance::Create("track");
    ASSERT_EQ(track.GetCount(), 1u);
    EXPECT_NEAR(SoundSystem::Get()->FindSound(track.GetSoundId(0))->length, 120.0f, 0.1f);
    SoundChannel ch = track.Play(Vec3(), false, 1.0f, Vec3(), false, -1);
    ASSERT_TRUE(ch.IsValid());
    // Halfway in, it goes on from there.
    ASSERT_TRUE(AudioDevice::SetCurrentPosition(ch.GetHandle(), 60u * 8000u));
    // Update advances the system by 0.4 seconds in all, while the sleeps give playback at least
    // 200 milliseconds of real time to go on from the new position.
    for (int i = 0; i < 20; ++i) {
        SoundSystem::Get()->Update(0.02f);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ch.IsPlaying());
    EXPECT_GE(AudioDevice::GetCurrentPosition(ch.GetHandle()), 60u * 8000u);
    u32 now = 0;
    AudioDevice::GetMemoryStats(&now, nullptr);
    EXPECT_LT(now, 1u << 20); // buffers, not the two minutes
}

} // namespace
} // namespace zel
