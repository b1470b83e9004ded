// Sound scripts: the fields of a script table with their defaults, limits and wrong types,
// refused names, look-up by exact name, precaching and user music scripts.
#include <gtest/gtest.h>

#include "sound/SoundScript.h"
#include "sound/SoundTestUtil.h"

namespace zel {
namespace {

using test::CVarOverride;
using test::LogCapture;
using test::StartSound;
using test::WriteSoundData;

// One table serves several tests. The first twelve entries must load: each differs from 'plain' in
// the fields under test, so an unexpected value points at one rule. The last five must be refused.
// A new entry that loads also changes the count of 12 expected by the list test. Starting does not
// need the wav files to exist, because reading the table only stores their names.
const char* kTable = R"(Snd = {
    plain = { file = "a.wav" },
    global = { file = "a.wav", global = true },
    globalPitched = { file = "a.wav", global = true, ignorePitchMul = false },
    group40 = { file = "a.wav", group = 40 },
    groupNeg = { file = "a.wav", group = -1 },
    prio300 = { file = "a.wav", priority = 300 },
    loud = { file = "a.wav", volume = 1.5 },
    numericStrings = { file = "a.wav", group = "3", priority = "7", volume = "0.5", maxPlayDistance = "10" },
    wrongTypes = { file = "a.wav", stream = 1, global = "yes", group = "abc", volume = {} },
    twelve = { file = { "1.wav", "2.wav", "3.wav", "4.wav", "5.wav", "6.wav", "7.wav", "8.wav", "9.wav",
                        "10.wav", "11.wav", "12.wav" }, maxSounds = 4 },
    twelveAll = { file = { "1.wav", "2.wav", "3.wav", "4.wav", "5.wav", "6.wav", "7.wav", "8.wav", "9.wav",
                           "10.wav", "11.wav", "12.wav" } },
    flags = { file = "a.wav", stream = true, loop = true, playOnce = false, noDups = true, noOcclusion = true },
    ["9lives"] = { file = "a.wav" },
    emptyFile = { file = "" },
    emptyTable = { file = {} },
    numberFile = { file = 5 },
    notATable = "skipped",
})";

// What the loaded script must hold. The distance is kept squared, so maxPlayDistance = "10" in the
// table is expected here as 100.
struct FieldCase {
    const char* script;
    int group;
    int priority;
    float volume;
    u32 fileCount;
    u8 flags;
    float maxPlayDistanceSq;
    const char* error; // an ERROR line the script must have logged, or null
};

// Found by gtest through argument-dependent look-up. Without it a failing case would be shown as
// the raw bytes of the struct.
void PrintTo(const FieldCase& c, std::ostream* os)
{
    *os << c.script;
}

class SoundScriptFieldTest : public ::testing::TestWithParam<FieldCase> {
protected:
    // Runs even when an ASSERT leaves the test body early, so no case hands a running sound system
    // to the next one.
    void TearDown() override { test::StopSound(); }
};

// Set unless the table says playOnce = false, so every row below carries it except 'flags'.
constexpr u8 PLAY_ONCE = SOUND_SCRIPT_PLAY_ONCE;

TEST_P(SoundScriptFieldTest, ReadsTheFieldAsTheTableSays)
{
    const FieldCase& c = GetParam();
    // Must exist before the start, because the errors are logged while the table is being read.
    LogCapture log;
    ASSERT_TRUE(StartSound(kTable));
    const SoundScript* s = SoundSystem::Get()->FindScript(c.script);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->group, c.group);
    EXPECT_EQ(s->priority, c.priority);
    EXPECT_FLOAT_EQ(s->volume, c.volume);
    EXPECT_EQ(s->fileCount, c.fileCount);
    EXPECT_EQ(s->flags, c.flags);
    EXPECT_FLOAT_EQ(s->maxPlayDistanceSq, c.maxPlayDistanceSq);
    // Reading a script loads no sound data; that waits for precaching or for an instance.
    EXPECT_FALSE(s->precached);
    if (c.error) {
        EXPECT_TRUE(log.Contains(LOG_ERROR, c.error)) << c.error;
    }
    // The reverse check: a row without an expected error must not have caused one. The quotes are
    // part of the search, so 'global' does not match a line about 'globalPitched', nor 'twelve'
    // one about 'twelveAll'.
    for (const auto& line : log.Lines()) {
        if (line.level == LOG_ERROR && line.text.find(std::string("'") + c.script + "'") != std::string::npos) {
            EXPECT_TRUE(c.error) << line.text;
        }
    }
}

// Out-of-range values differ by field: group 40 falls back to 0 with an error, while priority 300
// becomes 255 silently. Setting global also turns on the ignore-pitch flag unless the table
// refuses it. For 'twelve', maxSounds = 4 cuts the twelve files to 4. The script name becomes part
// of the test name, so it must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Fields, SoundScriptFieldTest,
    ::testing::Values(
        FieldCase{"plain", 0, 128, 1.0f, 1, PLAY_ONCE, 0.0f, nullptr},
        FieldCase{"global", 0, 128, 1.0f, 1, PLAY_ONCE | SOUND_SCRIPT_GLOBAL | SOUND_SCRIPT_IGNORE_PITCH_MUL, 0.0f,
                  nullptr},
        FieldCase{"globalPitched", 0, 128, 1.0f, 1, PLAY_ONCE | SOUND_SCRIPT_GLOBAL, 0.0f, nullptr},
        FieldCase{"group40", 0, 128, 1.0f, 1, PLAY_ONCE, 0.0f,
                  "Sound script: 'group' value for script 'group40' should be in range [0, 31]"},
        FieldCase{"groupNeg", 0, 128, 1.0f, 1, PLAY_ONCE, 0.0f,
                  "Sound script: 'group' value for script 'groupNeg' should be in range [0, 31]"},
        FieldCase{"prio300", 0, 255, 1.0f, 1, PLAY_ONCE, 0.0f, nullptr},
        FieldCase{"loud", 0, 128, 1.0f, 1, PLAY_ONCE, 0.0f,
                  "Sound script: 'volume' value for script 'loud' should be in range [0, 1]"},
        FieldCase{"numericStrings", 3, 7, 0.5f, 1, PLAY_ONCE, 100.0f, nullptr},
        // Booleans must be script booleans; a field of the wrong type keeps its default.
        FieldCase{"wrongTypes", 0, 128, 1.0f, 1, PLAY_ONCE, 0.0f, nullptr},
        FieldCase{"twelve", 0, 128, 1.0f, 4, PLAY_ONCE, 0.0f, nullptr},
        FieldCase{"twelveAll", 0, 128, 1.0f, 12, PLAY_ONCE, 0.0f, nullptr},
        FieldCase{"flags", 0, 128, 1.0f, 1,
                  SOUND_SCRIPT_STREAM | SOUND_SCRIPT_LOOP | SOUND_SCRIPT_NO_DUPS | SOUND_SCRIPT_NO_OCCLUSION, 0.0f,
                  nullptr}),
    [](const ::testing::TestParamInfo<FieldCase>& info) { return std::string(info.param.script); });

TEST(SoundScriptListTest, RefusesBadNamesAndFileFieldsAndKeepsTheRest)
{
    LogCapture log;
    ASSERT_TRUE(StartSound(kTable));
    SoundSystem* sound = SoundSystem::Get();
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Sound script: bad name '9lives', it should start w/ letter"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Sound script: empty 'file' field for script 'emptyFile'"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Sound script: empty 'file' table for script 'emptyTable'"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Sound script: field 'file' for script 'numberFile' does not exist or "
                                        "it's neither table nor string"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Sound script: failed to initialize script 'emptyTable', skipping it"));
    for (const char* refused : {"9lives", "emptyFile", "emptyTable", "numberFile", "notATable"})
        EXPECT_EQ(sound->FindScript(refused), nullptr) << refused;
    // A value that is not a table is passed over silently, unlike the four entries above that log
    // why they were refused.
    EXPECT_FALSE(log.ContainsAny("notATable"));
    // 17 entries less the 5 refused ones.
    EXPECT_EQ(sound->GetScripts()->GetCount(), 12u);
    // Exact, case-sensitive names, in sorted order.
    EXPECT_EQ(sound->FindScript("Plain"), nullptr);
    const SoundScriptList* list = sound->GetScripts();
    // Compares each name with the one before it, hence the start at 1. Strictly less also rules
    // out a name listed twice.
    for (u32 i = 1; i < list->GetCount(); ++i)
        EXPECT_LT(std::string(list->GetAt(i - 1)->name.CStr()), std::string(list->GetAt(i)->name.CStr()));
    test::StopSound();
}

TEST(SoundScriptListTest, GlobalCapOnVariantsAppliesWithoutMaxSounds)
{
    // Set before the start because the number of files is fixed when the table is read. The
    // script's own maxSounds = 4 wins over the cap of 3, while 'twelveAll', which sets none, drops
    // from 12 to 3.
    CVarOverride cap("s_maxSoundsPerScript", "3");
    ASSERT_TRUE(StartSound(kTable));
    EXPECT_EQ(SoundSystem::Get()->FindScript("twelveAll")->fileCount, 3u);
    EXPECT_EQ(SoundSystem::Get()->FindScript("twelve")->fileCount, 4u);
    test::StopSound();
}

TEST(SoundScriptListTest, PrecacheLoadsOnceAndReportsMissingFiles)
{
    // Only the first of the two files is written, so precaching 'pair' half succeeds: the script
    // is marked precached, one sound is loaded and the other file is reported.
    WriteSoundData("sounds/one.wav", test::MakeToneWav(0.2f, 440.0f, 22050, 1, 0.5f));
    CVarOverride logPrecache("s_logPrecache", "1");
    ASSERT_TRUE(StartSound(R"(Snd = { pair = { file = { "sounds/one.wav", "sounds/none.wav" } } })"));
    SoundSystem* sound = SoundSystem::Get();
    LogCapture log;
    SoundScript* script = sound->PrecacheScript("pair");
    ASSERT_NE(script, nullptr);
    EXPECT_TRUE(script->precached);
    EXPECT_TRUE(log.Contains(LOG_WARNING, "Precaching sound script 'pair': Failed"));
    EXPECT_EQ(sound->GetSoundCount(), 1);
    // Emptied so that the check after the second call sees only that call's lines. No line at all
    // means that the missing file was not tried again.
    log.Clear();
    EXPECT_EQ(sound->PrecacheScript("pair"), script);
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(sound->PrecacheScript("unknown"), nullptr);
    EXPECT_TRUE(log.Contains(LOG_WARNING, "Could not find sound script 'unknown'"));
    EXPECT_STREQ(SoundScriptList::GetFileName(script, 1), "sounds/none.wav");
    // The pair has indices 0 and 1; one past the end gives null.
    EXPECT_EQ(SoundScriptList::GetFileName(script, 2), nullptr);
    test::StopSound();
}

TEST(SoundScriptListTest, CustomMusicScriptIsAStreamedGlobalTrackOnce)
{
    ASSERT_TRUE(StartSound("Snd = {}"));
    SoundScriptList* list = SoundSystem::Get()->GetScripts();
    ASSERT_TRUE(list->AddCustomMusic("mine", "/home/me/Music/a.mp3"));
    // The name is already taken, so the second call is refused and the first path stays, as the
    // file name check below shows.
    EXPECT_FALSE(list->AddCustomMusic("mine", "/home/me/Music/b.mp3"));
    const SoundScript* s = list->Find("mine");
    ASSERT_NE(s, nullptr);
    // Compared as a whole, so an extra flag fails as well as a missing one.
    EXPECT_EQ(s->flags, SOUND_SCRIPT_STREAM | SOUND_SCRIPT_GLOBAL | SOUND_SCRIPT_NO_OCCLUSION |
                            SOUND_SCRIPT_IGNORE_PITCH_MUL | SOUND_SCRIPT_PLAY_ONCE | SOUND_SCRIPT_USER_MUSIC);
    EXPECT_EQ(s->group, SOUND_GROUP_MUSIC);
    EXPECT_STREQ(SoundScriptList::GetFileName(s, 0), "/home/me/Music/a.mp3");
    test::StopSound();
}

TEST(SoundScriptListTest, ScriptFileThatFailsStopsTheStart)
{
    LogCapture log;
    // The unclosed brace is a syntax error, so the script file itself fails to run. The second
    // start below runs its file without trouble but leaves no table 'Snd', which is a separate
    // error.
    EXPECT_FALSE(StartSound("Snd = {"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Failed loading sound scripts:"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Failed to initialize sound: error reading sounds scripts from "
                                        "'sounds/sounds.snd'"));
    EXPECT_FALSE(SoundSystem::IsSoundOn());
    log.Clear();
    EXPECT_FALSE(StartSound("Snd = nil"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Sound scripts: could not find global script table 'Snd'"));
    test::StopSound();
}

} // namespace
} // namespace zel
