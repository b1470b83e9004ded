// UI sounds over the sound system with OpenAL Soft's file output (no sound card): the
// SOUND loader, interruption, looping a running channel, and a sound that ended not
// touching a later sound on its channel number.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>

#include <gtest/gtest.h>

#include "script/ScriptServer.h"
#include "script/ScriptTable.h"
#include "sound/SoundSystem.h"
#include "support/TestUtil.h"
#include "ui/UiResources.h"
#include "ui/misc/UiSound.h"
#include "ui/windows/Wnd.h"
#include "UiTestUtil.h"

namespace zel::test {
namespace {

// Appends the low bytes of v, least significant first, as WAV headers and samples need: Put(s,
// 8000, 4) adds 40 1F 00 00 in hex.
void Put(std::string& s, u32 v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A mono 16-bit WAV of a square tone.
std::string Tone(float seconds)
{
    const u32 rate = 8000, frames = static_cast<u32>(seconds * rate);
    std::string s = "RIFF";
    // This size counts what follows it: 4 bytes for WAVE, 24 for the format chunk, 8 for the data
    // header, then two bytes a frame. A tone of 0.05 seconds has 400 frames, so 836.
    Put(s, 36 + frames * 2, 4);
    s += "WAVEfmt ";
    Put(s, 16, 4);
    Put(s, 1, 2);
    Put(s, 1, 2);
    Put(s, rate, 4);
    Put(s, rate * 2, 4);
    Put(s, 2, 2);
    Put(s, 16, 2);
    s += "data";
    Put(s, frames * 2, 4);
    // The sign flips every 20 frames, so a wave takes 40 frames, 200 Hz at this rate. As signed
    // 16-bit values the two levels are -8192 and 8192.
    for (u32 i = 0; i < frames; ++i)
        Put(s, (i / 20) % 2 ? 0x2000u : 0xE000u, 2);
    return s;
}

class UiSoundTest : public ::testing::Test {
protected:
    // Runs once, after the global environment has made the data folder that WriteUiDataFile needs.
    // The OpenAL Soft settings must be in the process environment before Init opens the output.
    static void SetUpTestSuite()
    {
        const std::string conf = ConfBase();
        WriteFile(conf + ".conf", "[general]\ndrivers = wave\n[wave]\nfile = " + conf + ".wav\n");
        ::setenv("ALSOFT_CONF", (conf + ".conf").c_str(), 1);
        ::setenv("ALSOFT_DRIVERS", "wave", 1);
        WriteUiDataFile("snd/long.wav", Tone(5.0f));
        WriteUiDataFile("snd/short.wav", Tone(0.05f));
        WriteUiDataFile("sounds/sounds.snd",
                        "Snd = { ui_long = { file = \"snd/long.wav\" }, ui_short = { file = \"snd/short.wav\" } }");
        WriteUiDataFile("sounds/soundscapes.sndscape", "Sndscape = {}");
        WriteUiDataFile("sounds/playlist.lua", "Music = {}");
        // An instance left by other tests goes first, so that the new one starts with these
        // settings. A failed start only leaves s_on false, and SetUp then skips each test.
        SoundSystem::Destroy();
        SoundSystem* sound = SoundSystem::Create();
        s_on = sound && sound->Init();
    }
    static void TearDownTestSuite()
    {
        SoundSystem::Destroy();
        std::remove((ConfBase() + ".conf").c_str());
        std::remove((ConfBase() + ".wav").c_str());
    }
    static std::string ConfBase()
    {
        // The process id keeps test programs that run side by side from sharing these files.
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp ? tmp : "/tmp") + "/uisound_alsoft_" + std::to_string(getpid());
    }

    void SetUp() override
    {
        if (!s_on)
            ZEL_SKIP_UNAVAILABLE() << "the sound system did not start";
        res.Init();
        // The third entry names a script sound that sounds.snd does not define. LoadResources
        // returns false because of it, yet the first two stay usable, which the tests below rely
        // on.
        WriteUiDataFile("snd/ui.txt", "Sound { name \"long\" scriptName \"ui_long\" }\n"
                                      "Sound { name \"short\" scriptName \"ui_short\" }\n"
                                      "Sound { name \"none\" scriptName \"no_such_script\" }\n");
        LogCapture log;
        UiLoadInfo info{"snd/ui.txt", "G"};
        EXPECT_FALSE(res.LoadResources(info, UIRES_SOUND));
        EXPECT_TRUE(log.Contains(LOG_ERROR, "Cannot load sound from script \"no_such_script\""));
    }
    // Runs sound frames until the sound ends: the wave output mixes on its own thread at
    // the pace of the wall clock, later on a busy machine. The bound only stops a sound
    // that never ends.
    static void WaitUntilEnded(const UiSound& s)
    {
        // 6000 rounds with a 10 ms sleep come to at least a minute. Reaching the bound reports
        // nothing here, so the caller has to check IsPlaying itself.
        for (int i = 0; i < 6000 && s.IsPlaying(); ++i) {
            SoundSystem::Get()->Update(0.01f);
            usleep(10000);
        }
    }

    static bool s_on;
    UiResources res{nullptr};
};
bool UiSoundTest::s_on = false;

TEST_F(UiSoundTest, InterruptFlagDecidesWhetherASecondPlayRestarts)
{
    struct Case {
        bool allow;
        bool sameChannelKept;
    };
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        UiSound s(&res);
        s.SetSound("long");
        s.AllowInterruptPrevious(c.allow);
        s.Play();
        ASSERT_TRUE(s.IsPlaying());
        // The handle tells the two outcomes apart: unchanged means the second Play left the
        // five-second tone running, a new one means it was started over.
        const int first = s.GetChannel().GetHandle();
        s.Play();
        EXPECT_TRUE(s.IsPlaying());
        EXPECT_EQ(s.GetChannel().GetHandle() == first, c.sameChannelKept) << "allow " << c.allow;
    }
}

TEST_F(UiSoundTest, DefinitionTablesNameTheSoundAndItsFlags)
{
    struct Case {
        const char* table;
        bool ok;
        const char* error;
        bool looped, interrupt;
    };
    // The last two rows pin what a failed load leaves behind: without a name the loop flag is not
    // taken over, while an unknown sound still keeps loop = true.
    const Case cases[] = {
        {"{ name = 'long', loop = true, allowInterruptPrevious = false }", true, nullptr, true, false},
        {"{ name = 'long' }", true, nullptr, false, true},
        {"{ loop = true }", false, "UiSound::LoadFromScript - cannot find \"name\" field", false, true},
        {"{ name = 'gone', loop = true }", false, "UiSound::LoadFromScript - cannot load sound \"gone\"", true, true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(RunUiLua(std::string("T = ") + c.table));
        ScriptDict table;
        ScriptDict globals;
        ScriptServer::Get()->GetGlobals(globals);
        ASSERT_TRUE(globals.GetDict("T", table));
        UiSound s(&res);
        LogCapture log;
        EXPECT_EQ(s.LoadFromScript(table), c.ok) << c.table;
        if (c.error) {
            EXPECT_TRUE(log.Contains(LOG_ERROR, c.error)) << c.table;
        }
        EXPECT_EQ(s.IsLooped(), c.looped) << c.table;
        EXPECT_EQ(s.IsPreviousInterruptingAllowed(), c.interrupt) << c.table;
        table.Release();
        globals.Release();
    }
    // Lua globals outlive the test, so T is cleared for those that follow.
    RunUiLua("T = nil");
}

TEST_F(UiSoundTest, LoopingARunningChannelDoesNotRestartIt)
{
    UiSound s(&res);
    s.SetSound("long");
    s.Play();
    const int channel = s.GetChannel().GetHandle();
    s.SetLooped(true);
    EXPECT_TRUE(s.IsLooped());
    EXPECT_TRUE(s.IsPlaying());
    EXPECT_EQ(s.GetChannel().GetHandle(), channel);
}

TEST_F(UiSoundTest, AnEndedSoundCannotStopALaterOneOnItsChannel)
{
    UiSound early(&res);
    early.SetSound("short");
    early.Play();
    WaitUntilEnded(early);
    // A tone still sounding here would hold its channel, and the later sound could not be given
    // the same number.
    ASSERT_FALSE(early.IsPlaying());
    UiSound later(&res);
    later.SetSound("long");
    later.Play();
    ASSERT_TRUE(later.IsPlaying());
    early.Stop();
    early.Pause(true);
    EXPECT_TRUE(later.IsPlaying());
    EXPECT_FALSE(later.IsPaused());
}

TEST_F(UiSoundTest, MissingResourceKeepsTheNameAndPlaysNothing)
{
    UiSound s(&res);
    s.SetSound("nothing");
    EXPECT_EQ(s.GetSound(), -1);
    EXPECT_STREQ(s.GetSoundName(), "nothing");
    s.Play();
    EXPECT_FALSE(s.IsPlaying());
}

// A window's sounds: one per name (a second AddSound takes no reference), removal moves
// the last sound into the gap, and leaving the screen silences them.
TEST_F(UiSoundTest, WindowSoundsAreOnePerNameAndStopWithTheWindow)
{
    // Windows find their sounds through this static setting, so it has to be in place before
    // AddSound. It is cleared at the end because res dies with the fixture.
    Wnd::SetDrawServices(&res, nullptr);
    const i32 h = res.GetResourceHandleByName("long", UIRES_SOUND);
    ASSERT_NE(h, -1);
    auto refs = [&] { return res.GetResourceByHandle(h)->GetRefCount(); };
    // Read while h is already held, so the counts below measure only what the window adds.
    const i32 before = refs();
    {
        Wnd w;
        UiSound* first = w.AddSound("long");
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(refs(), before + 1);
        LogCapture log(LOG_ERROR);
        EXPECT_EQ(w.AddSound("long"), first);
        EXPECT_TRUE(log.Contains(LOG_ERROR, "Wnd::AddSound: sound \"long\" already exists"));
        EXPECT_EQ(refs(), before + 1) << "the duplicate took no reference";
        EXPECT_EQ(w.AddSound(""), nullptr);
        EXPECT_TRUE(log.Contains(LOG_ERROR, "Wnd::AddSound - empty sound name"));

        w.AddSound("short");
        w.AddSound("none");
        // The list goes from long, short, none to none, short. Order is not kept across a removal,
        // so an index taken earlier may now mean another sound.
        w.RemoveSound("long");
        ASSERT_EQ(w.GetNumSounds(), 2);
        EXPECT_STREQ(w.GetSoundAt(0)->GetSoundName(), "none") << "the last took the first's place";
        EXPECT_EQ(refs(), before);

        w.AddSound("long")->Play();
        EXPECT_TRUE(w.IsSoundPlaying("long"));
        w.StopAllSounds();
        EXPECT_FALSE(w.IsSoundPlaying("long"));
        // Started again so that the window is destroyed with a sound still running; its reference
        // must come back then as well.
        w.GetSound("long")->Play();
    }
    EXPECT_EQ(refs(), before) << "the window's sounds went with it";
    res.ReleaseResourceHandle(h);
    Wnd::SetDrawServices(nullptr, nullptr);
}

} // namespace
} // namespace zel::test
