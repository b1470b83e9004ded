// Cinematic sequences: loading and its refusals, the timeline walk, the frame commands
// (fades, subtitles, sounds, script and console text, camera animations, entity actions),
// the callbacks, the cine sound limit, the monsters' hearing hook and the level reset.
#include <string>
#include <vector>

#include "game/Ondrava/BaseMonster.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/ScreenEffects.h"
#include "game/logic/Cinematics.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/CVar.h"
#include "kernel/Timer.h"
#include "logic/LogicTestUtil.h"
#include "script/ScriptFrameBudget.h"

namespace zel::ai::test {
namespace {

// Plays cinematic sequences written as Lua text and checks what each command does to the console,
// the screen, sounds, scripts and entities. A test hands its sequences to BootWith, which writes
// them to disk, boots and starts a small level; the test then moves game time by hand with
// logic->Update or Run. Sounds go to counting hooks and console commands are recorded, so results
// are read from counters, recorded lines, Lua globals and the log. The hooks, counters and console
// variables are global, so the fixture or the test itself has to put them back.
int g_cineSoundsStarted = 0;
int g_cineSoundsStopped = 0;
bool g_cineSoundsPlay = true;

// Accepts every sound and numbers the channels from 1, so a refusal seen by a test comes from
// Cinematics' own limit and not from the hook.
bool CineTestSoundStart(const char*, SoundScriptInstance&, SoundChannel& channel)
{
    channel = SoundChannel(++g_cineSoundsStarted);
    return true;
}
// One switch serves all sounds: while it is true none of them ends by itself, and setting it false
// ends them all at the next update that asks.
bool CineTestSoundPlaying(const SoundChannel&)
{
    return g_cineSoundsPlay;
}
void CineTestSoundStop(SoundScriptInstance&, SoundChannel&)
{
    ++g_cineSoundsStopped;
}
void CineTestSoundRelease(SoundScriptInstance&) {}

const CineSoundHooks CINE_TEST_SOUNDS = {&CineTestSoundStart, &CineTestSoundPlaying, &CineTestSoundStop,
                                         &CineTestSoundRelease};

constexpr const char* CINE_UI = "UI = {}\nshown = {}\n"
                                "function UI:ShowCinemaText(msg, t) shown[#shown + 1] = msg .. '|' .. tostring(t) end\n";

class CinematicsTest : public LogicTest {
protected:
    void SetUp() override
    {
        LogicTest::SetUp();
        RecordConsoleCommands({"cine_rec", "cine_quit", "cam_set", "cam_animPlay"});
        g_cineSoundsStarted = g_cineSoundsStopped = 0;
        g_cineSoundsPlay = true;
        Cinematics::SetSoundHooks(&CINE_TEST_SOUNDS);
        WriteBootFiles();
    }
    // The hooks, the console's buffer and the variable outlive a single test, so they are cleared
    // here, or a leftover command or an ignored cinematic would reach the next one.
    void TearDown() override
    {
        Cinematics::SetSoundHooks(nullptr);
        ConCmdSystem::ClearBuffer();
        CVar::Find("cinematics_ignore")->SetInt(0);
        LogicTest::TearDown();
    }
    // Boots with this Cinematics.lua and a small level.
    void BootWith(const std::string& cinematics)
    {
        // The file has to be there before Boot, which is when the sequences are parsed; a test
        // that checks parse messages therefore creates its LogCapture before calling BootWith.
        Write("GameData/Cinematics.lua", cinematics);
        ASSERT_NE(Boot(), nullptr);
        const std::string level = WriteLevel("cine", "Mission = {}\nfunction Mission:OnCue() cued = (cued or 0) + 1 end\n",
                                             "<Scene><EntityContainer>"
                                             "<Entity Name=\"smoke_stack\" Def=\"Thing\" Pos=\"0 0 0\"/>"
                                             "</EntityContainer></Scene>");
        ASSERT_TRUE(logic->LoadMap(level.c_str(), false, false, false, false));
        logic->StartLevel();
        cine = Cinematics::Get();
        ASSERT_NE(cine, nullptr);
        ASSERT_TRUE(RunScript(CINE_UI));
    }
    // Frames of the game update until the time has passed.
    void Run(float seconds, float step = 0.1f)
    {
        // The slack of 1e-4 keeps rounding in the summed steps from adding a frame: Run(1.3f)
        // makes 13 updates of 0.1 even if the sum ends slightly below 1.3.
        for (float t = 0.0f; t < seconds - 1e-4f; t += step)
            logic->Update(step);
    }
    Cinematics* cine = nullptr;
};

TEST_F(CinematicsTest, BrokenSequencesAndCommandsAreLoggedAndSkipped)
{
    LogCapture log;
    BootWith("Cinematics = {\n"
             " untimed = { {type = 'console', time = 0, cmd = 'cine_rec x'} },\n"
             " short = { totalTime = 0.005 },\n"
             " good = { totalTime = 2,\n"
             "   {type = 'console', time = 1.0, cmd = 'cine_rec a'},\n"
             "   {type = 'console', time = 0.5, cmd = 'cine_rec early'},\n"
             "   {type = 'Console', time_delta = 0.5, cmd = 'cine_rec b'},\n"
             "   {type = 'dance', time = 1.5},\n"
             "   {time = 1.5},\n"
             "   {type = 'console', time = -1},\n"
             "   {type = 'console', time_delta = -1},\n"
             "   {type = 'eval_script', time = 1.5},\n"
             "   {type = 'console', time = 1.5},\n"
             "   {type = 'camera_anim', time = 1.5, file = 'bad\\ncam'},\n"
             " },\n"
             " [7] = { totalTime = 1 },\n"
             "}\n");
    // A missing total time and one of 0.005 both refuse the whole sequence, whereas the bad
    // commands in "good" are dropped one by one and the rest is kept.
    for (const char* name : {"untimed", "short"}) {
        EXPECT_TRUE(log.Contains(LOG_ERROR, std::string("Cinematics::ParseSequenceDesc: Bad field 'totalTime' value "
                                                        "for sequence '") + name + "'"));
        EXPECT_EQ(cine->FindSequence(name), nullptr);
        EXPECT_FALSE(cine->PlaySequence(name));
    }
    EXPECT_NE(cine->FindSequence("7"), nullptr) << "a number key names its sequence as text";
    const CineSequence* good = cine->FindSequence("good");
    ASSERT_NE(good, nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Time key for command in sequence 'good' should be greater or equal"));
    // The early command is dropped without moving the clock back, so the next time_delta of 0.5
    // counts from 1.0 and gives 1.5. That command's type is spelled 'Console', which shows that
    // case does not matter.
    EXPECT_TRUE(log.Contains(LOG_ERROR, "(command type: 'console', command time: 0.50, previous command time: 1.00)"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Unknown type 'dance' for command in sequence 'good'"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "No 'type' field for command in sequence 'good'"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Bad 'time' field for command in sequence 'good'"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "'time_delta' for command in sequence 'good' could not be negative"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Empty 'cmd' field for command 'eval_script' in sequence 'good'"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Empty 'cmd' field for command 'console' in sequence 'good'"));
    // The Lua text puts a real newline into the file name. The name becomes part of the console
    // lines cam_set and cam_animPlay, where a newline would end the command and begin another.
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Bad 'file' field for command 'camera_anim' in sequence 'good'"));
    // Kept: a at 1.0, b at 1.5 (after a), the two fallbacks.
    ASSERT_EQ(good->commands.size(), 4u);
    EXPECT_FLOAT_EQ(good->commands[1]->time, 1.5f) << "time_delta counts from the command before";
    // A script or console command without cmd is logged as an error but still kept, with a
    // harmless text in its place. Its time of 1.5 equals that of the command before it, which the
    // order rule allows.
    EXPECT_EQ(good->commands[2]->text1, "sys.out( 'dummy cinematics evan_script' )");
    EXPECT_EQ(good->commands[3]->text1, "echo 'dummy cinematics evan_script'");
}

TEST_F(CinematicsTest, TheTimelineRunsEachCommandOnceInItsFrame)
{
    BootWith("Cinematics = { seq = { totalTime = 2,\n"
             " {type = 'console', time = 0, cmd = 'cine_rec first'},\n"
             " {type = 'console', time = 0, cmd = 'cine_rec second'},\n"
             " {type = 'console', time = 1.0, cmd = 'cine_rec one'},\n"
             " {type = 'console', time_delta = 0.5, cmd = 'cine_rec oneandhalf'},\n"
             "} }\n");
    ASSERT_TRUE(cine->PlaySequence("seq"));
    EXPECT_TRUE(cine->IsPlaying());
    logic->Update(0.1f);
    EXPECT_EQ(RecordedConsoleLines(), (std::vector<std::string>{"cine_rec first", "cine_rec second"}));
    // Thirteen frames bring the time to 1.4, past the command at 1.0 and one frame short of the
    // one at 1.5.
    Run(1.3f); // to 1.4
    EXPECT_EQ(RecordedConsoleLines().size(), 3u);
    logic->Update(0.1f); // 1.5
    ASSERT_EQ(RecordedConsoleLines().size(), 4u);
    EXPECT_EQ(RecordedConsoleLines().back(), "cine_rec oneandhalf");
    // This goes to 2.5, past the total time of 2. The sequence ends by itself, and the count
    // staying at 4 shows that nothing ran twice.
    Run(1.0f);
    EXPECT_FALSE(cine->IsPlaying());
    EXPECT_EQ(RecordedConsoleLines().size(), 4u);
}

TEST_F(CinematicsTest, CallbacksMonstersAndTheLevelReset)
{
    // Each callback adds its name to calls, followed by '+' if both of its arguments are the same
    // sequence table and '-' if not.
    BootWith("calls = ''\n"
             "local function cb(name) return function(self, seq) calls = calls .. name .. (self == seq and '+' or '-') end end\n"
             "Cinematics = { seq = { totalTime = 0.5, OnStart = cb('start'), OnStop = cb('stop'), OnFinish = cb('finish') } }\n");
    struct Case {
        const char* name;
        int end; // 0 timeline, 1 console stop, 2 level reset
        const char* calls;
    };
    // Exactly one ending callback follows OnStart on the timeline's end or a stop, and none on a
    // level reset. The reset is last because it takes away the level the other cases play in.
    const Case cases[] = {
        {"timeline end", 0, "start+finish+"},
        {"cinematics_stop", 1, "start+stop+"},
        {"level reset", 2, "start+"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(RunScript("calls = ''"));
        ASSERT_TRUE(cine->PlaySequence("seq"));
        ASSERT_TRUE(GetMonsterWorldHooks().isCinematicPlaying);
        EXPECT_TRUE(GetMonsterWorldHooks().isCinematicPlaying()) << "monsters hear nothing while it plays";
        if (c.end == 0)
            Run(0.7f);
        else if (c.end == 1)
            cine->StopSequence(true, false);
        else
            ASSERT_TRUE(logic->ResetLevel());
        EXPECT_FALSE(cine->IsPlaying());
        EXPECT_FALSE(GetMonsterWorldHooks().isCinematicPlaying());
        EXPECT_EQ(Eval("calls"), c.calls);
    }
}

TEST_F(CinematicsTest, IgnoredSequencesSucceedWithoutPlaying)
{
    BootWith("started = 0\nCinematics = { seq = { totalTime = 1, OnStart = function() started = 1 end } }\n");
    // While sequences are ignored, PlaySequence reports success even for a name that does not
    // exist, and OnStart is not called. With the variable back at 0 the same missing name fails
    // and is logged.
    CVar::Find("cinematics_ignore")->SetInt(1);
    EXPECT_TRUE(cine->PlaySequence("seq"));
    EXPECT_TRUE(cine->PlaySequence("missing"));
    EXPECT_FALSE(cine->IsPlaying());
    EXPECT_EQ(Eval("started"), "0");
    CVar::Find("cinematics_ignore")->SetInt(0);
    LogCapture log;
    EXPECT_FALSE(cine->PlaySequence("missing"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Cinematics::PlaySequence: sequence 'missing' not found"));
}

TEST_F(CinematicsTest, FramesCommandsReachTheirSubsystems)
{
    BootWith("Cinematics = { seq = { totalTime = 3,\n"
             " {type = 'fadeout', time = 0, time_to_fade = 2},\n"
             " {type = 'phrase', time = 0.5, msg = 'Hello', snd = 'voice', timeout = 3},\n"
             " {type = 'phrase', time = 0.5, msg = 'Plain'},\n"
             " {type = 'sound', time = 0.5, file = 'bang'},\n"
             " {type = 'camera_anim', time = 1, file = 'cam1'},\n"
             " {type = 'mission_script', time = 1, method = 'OnCue'},\n"
             " {type = 'entity_event', time = 1, entity = 'smoke_stack', action = 'Toggle', param = 'p'},\n"
             " {type = 'entity_event', time = 1, entity = 'nobody', action = 'Toggle'},\n"
             " {type = 'eval_script', time = 1, cmd = 'evaluated = 42'},\n"
             " {type = 'eval_script', time = 1, cmd = 'error(\"boom\")'},\n"
             "} }\n");
    LogCapture log;
    // The variable has the entity action written to the log, which is how the test sees that
    // Toggle reached smoke_stack with its parameter.
    CVar::Find("ai_debugActionEvents")->SetInt(1);
    ASSERT_TRUE(cine->PlaySequence("seq"));
    logic->Update(0.1f);
    EXPECT_TRUE(ScreenEffects::Get()->IsFading());
    EXPECT_EQ(ScreenEffects::Get()->GetFadeTarget().a, 1.0f) << "fading out towards black";
    // The time is now 0.6, so the phrases and the sound at 0.5 have run while the commands at 1
    // still wait; the next Run takes it to 1.1.
    Run(0.5f);
    EXPECT_EQ(Eval("table.concat(shown, ',')"), "Hello|3,Plain|nil") << "the timeout only when above 0";
    EXPECT_EQ(cine->GetActiveSoundCount(), 2u) << "the phrase's sound and the sound";
    Run(0.5f);
    CVar::Find("ai_debugActionEvents")->SetInt(0);
    // One camera_anim command becomes two console commands, and cam_set has to come before
    // cam_animPlay.
    EXPECT_EQ(RecordedConsoleLines(), (std::vector<std::string>{"cam_set cam1", "cam_animPlay cam1"}));
    EXPECT_EQ(Eval("cued"), "1");
    EXPECT_TRUE(log.Contains(LOG_WARNING, "target 'smoke_stack:Toggle(p)'"));
    // An unknown entity is found only when the command runs, not on loading, and the scripts
    // listed after it at the same time still run.
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Cinematics::PerformFrameCommand: Bad entity name 'nobody' in sequence 'seq'"));
    EXPECT_EQ(Eval("evaluated"), "42");
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Script error: ")) << "a failing script is logged";
    EXPECT_TRUE(cine->IsPlaying()) << "and the sequence goes on";
    // The sounds end with the sequence.
    cine->StopSequence(true, false);
    EXPECT_EQ(g_cineSoundsStopped, 2);
    EXPECT_EQ(cine->GetActiveSoundCount(), 0u);
}

TEST_F(CinematicsTest, TheThirtyThirdCineSoundIsRefusedAndEndedSoundsLeave)
{
    BootWith("Cinematics = {}\n");
    // No sequence is playing here: the sounds are started directly, yet the update below still
    // drops those that have ended.
    for (int i = 0; i < 32; ++i)
        ASSERT_TRUE(cine->StartCineSound("s"));
    LogCapture log;
    EXPECT_FALSE(cine->StartCineSound("s"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "StartCineSound: too many active cine sounds (32 max allowed)"));
    g_cineSoundsPlay = false;
    logic->Update(0.1f);
    EXPECT_EQ(cine->GetActiveSoundCount(), 0u);
}

TEST_F(CinematicsTest, ConsoleTextRunsAloneAndAtOnce)
{
    // The text is split at semicolons and newlines but not inside quotes, so it gives three
    // commands, and "two;three" arrives as one argument without its quotes.
    BootWith("Cinematics = { seq = { totalTime = 1,\n"
             " {type = 'console', time = 0, cmd = 'cine_rec one; cine_rec \"two;three\"\\ncine_rec four'} } }\n");
    // This command is queued before the sequence starts. The sequence's own text runs ahead of it
    // and leaves it in the buffer until Execute is called.
    ConCmdSystem::AppendText("cine_quit\n", CONCMD_SOURCE_DATA);
    ASSERT_TRUE(cine->PlaySequence("seq"));
    logic->Update(0.1f);
    EXPECT_EQ(RecordedConsoleLines(), (std::vector<std::string>{"cine_rec one", "cine_rec two;three", "cine_rec four"}));
    EXPECT_GT(ConCmdSystem::GetBufferLength(), 0u) << "what was queued waits for the frame";
    ConCmdSystem::Execute();
    EXPECT_EQ(RecordedConsoleLines().back(), "cine_quit");
}

TEST_F(CinematicsTest, AnEndlessScriptPassesItsBudgetAndTheSequenceGoesOn)
{
    BootWith("Cinematics = { seq = { totalTime = 1,\n"
             " {type = 'eval_script', time = 0, cmd = 'while true do end'},\n"
             " {type = 'console', time = 0.5, cmd = 'cine_rec after'} } }\n");
    CVar* budget = CVar::Find("script_dataInstructions");
    ASSERT_NE(budget, nullptr);
    // The text is copied into a string because SetText changes the variable before the old value
    // is put back.
    const std::string old = budget->GetText();
    // The endless loop stops only when it has used up its instructions, so a lower budget keeps
    // the test short. One update is enough to reach the limit, and the old value returns right
    // after it.
    budget->SetText("200000");
    LogCapture log;
    ASSERT_TRUE(cine->PlaySequence("seq"));
    logic->Update(0.1f);
    budget->SetText(old.c_str());
    EXPECT_TRUE(log.Contains(LOG_ERROR, "CineSequence_String"));
    EXPECT_TRUE(cine->IsPlaying());
    Run(0.5f);
    EXPECT_EQ(RecordedConsoleLines(), (std::vector<std::string>{"cine_rec after"}));
}

// A sequence of 100 endless "eval_script" commands at one time: together they stay
// within the frame's pool (one ERROR for the texts dropped), and the sequence goes on.
TEST_F(CinematicsTest, EndlessScriptsOfAFrameShareItsPool)
{
    std::string text = "Cinematics = { seq = { totalTime = 1,\n";
    for (int i = 0; i < 100; ++i)
        text += " {type = 'eval_script', time = 0, cmd = 'while true do end'},\n";
    text += " {type = 'console', time = 0.5, cmd = 'cine_rec after'} } }\n";
    BootWith(text.c_str());
    CVar* budget = CVar::Find("script_dataInstructions");
    CVar* pool = CVar::Find("script_frameInstructions");
    ASSERT_TRUE(budget && pool);
    const std::string oldBudget = budget->GetText(), oldPool = pool->GetText();
    budget->SetText("200000");
    pool->SetText("1000000");
    // A new frame begins here, so instructions used while booting do not count against the pool
    // that this sequence is measured by.
    Timer::Tick();
    LogCapture log;
    ASSERT_TRUE(cine->PlaySequence("seq"));
    logic->Update(0.1f);
    // Use is counted in steps of the hook, so the total may pass the pool by up to one step before
    // a script is stopped.
    EXPECT_LE(ScriptFrameBudget::GetFrameUsed(), 1000000u + u64(SCRIPT_BUDGET_HOOK_STEP));
    budget->SetText(oldBudget.c_str());
    pool->SetText(oldPool.c_str());
    u32 passed = 0, dropped = 0;
    for (const LogCapture::Line& line : log.Lines()) {
        // rfind with position 0 matches only at the start of the line, and each comparison adds 0
        // or 1 to its count.
        passed += line.text.rfind("'CineSequence_String' passed its budget", 0) == 0;
        dropped += line.text.find("'CineSequence_String' is not run") != std::string::npos;
    }
    // 1000000 / 200000 = 5 scripts run until their own budget is gone, and together they empty the
    // pool. The other 95 are not run and share a single line in the log.
    EXPECT_EQ(passed, 5u);
    EXPECT_EQ(dropped, 1u);
    EXPECT_TRUE(cine->IsPlaying());
    Timer::Tick();
    Run(0.5f);
    EXPECT_EQ(RecordedConsoleLines(), (std::vector<std::string>{"cine_rec after"}));
}

TEST_F(CinematicsTest, MoreThanAHundredSequencesAndLongNames)
{
    LogCapture log;
    BootWith("Cinematics = {}\nfor i = 1, 101 do Cinematics['s' .. i] = { totalTime = 1, {type = 'fadein', time = 0} } end\n");
    // The 101st sequence is refused and the first 100 stay. Only the count is checked, not which
    // of the names was left out.
    EXPECT_EQ(cine->GetSequenceCount(), 100u);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "more than 100 sequences"));
    // Reloading gives the command records back to the pool: no new blocks.
    const u32 blocks = Cinematics::GetPoolBlockCount();
    EXPECT_GE(blocks, 1u);
    // Clear returns the 100 fadein records and Init parses the same file again, so the block count
    // stays the same only if the returned records are used again.
    cine->Clear();
    EXPECT_TRUE(cine->Init());
    EXPECT_EQ(Cinematics::GetPoolBlockCount(), blocks);

    // Clear and Init read the file anew without another boot. The name of 40 characters is cut to
    // 35 with a warning and the sequence is kept, so callers have to use the cut name.
    Write("GameData/Cinematics.lua", "Cinematics = { ['" + std::string(40, 'n') + "'] = { totalTime = 1 } }\n");
    cine->Clear();
    EXPECT_TRUE(cine->Init());
    EXPECT_TRUE(log.Contains(LOG_WARNING, "longer than 35 characters"));
    ASSERT_EQ(cine->GetSequenceCount(), 1u);
    EXPECT_TRUE(cine->PlaySequence(std::string(35, 'n').c_str())) << "played by its cut name";
}

} // namespace
} // namespace zel::ai::test
