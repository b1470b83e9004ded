// The animation list on a test monster: parsing the list, playing it entry by entry, the
// enemy break-off and the save record.
#include "game/Ondrava/BaseCharacter.h"
#include <cstring>
#include <string>
#include <vector>

#include "engine/RenderModel.h"
#include "game/entities/AnimatedEntity.h"
#include "game/entities/GameClasses.h"
#include "game/entities/MonsterControl.h"
#include "game/level/LogicEntities.h"
#include "kernel/FileServer.h"
#include "kernel/FileStream.h"
#include "level/LevelTestUtil.h"

namespace zel::ai::test {
namespace {

// A monster of the registered class BaseMonster, without a model: the control below
// plays its activities by setting them.
extern ClassDesc g_testMonsterDesc;
// Stands in for a monster and keeps a record of what is done to it. The animation list never
// touches these members directly: it goes through TestMonsterControl, which writes played, resets
// and ignoreEnemies and reads hasEnemy. The tests set hasEnemy and m_lastFrame to act the
// monster's part.
class TestMonster : public AnimatedEntity {
public:
    TestMonster()
    {
        SetClassDesc(&g_testMonsterDesc);
        // Its activities change only through the control: no model to animate.
        m_flags &= static_cast<u16>(~ENTITY_UPDATING);
    }
    bool hasEnemy = false;
    bool ignoreEnemies = false;
    std::vector<std::string> played;
    int resets = 0;
};
// The creation function named in the class descriptor below, so code that creates a BaseMonster
// through that descriptor gets a TestMonster. That is what makes the casts in the control valid.
zelUnk* CreateTestMonster()
{
    return new TestMonster();
}
// Its parent is the game's BaseCharacter, as the real monster's.
ClassDesc g_testMonsterDesc = {"BaseMonster", sizeof(TestMonster), &CreateTestMonster, &zelUnk::Destroy,
                               &BaseCharacter::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};
// Before any suite registers the game's classes.
const bool g_testMonster = SetGameClassDesc(GameClass::BaseMonster, &g_testMonsterDesc);

// Each call casts the entity to TestMonster without a check, so it may be given only entities of
// the BaseMonster class. PlayActivity reports success every time.
struct TestMonsterControl : IMonsterControl {
    bool PlayActivity(BaseEntity* e, const char* name, bool looped) override
    {
        auto* m = static_cast<TestMonster*>(e);
        // A looped activity is recorded with a star, the notation of the list text, so expected
        // and played entries can be compared as strings.
        m->played.push_back(std::string(name) + (looped ? "*" : ""));
        m->m_currentActivity = i32(activity::FromName(name));
        // A new activity is not at its end yet. Without this the end flag set by Finish would
        // still stand at the next update, and the list would run on by itself.
        m->m_lastFrame = false;
        return true;
    }
    bool HasEnemy(BaseEntity* e) override { return static_cast<TestMonster*>(e)->hasEnemy; }
    void SetIgnoreEnemies(BaseEntity* e, bool ignore) override { static_cast<TestMonster*>(e)->ignoreEnemies = ignore; }
    void ResetToIdle(BaseEntity* e) override
    {
        auto* m = static_cast<TestMonster*>(e);
        ++m->resets;
        m->ignoreEnemies = false;
    }
};

// Writes the value lowest byte first whatever the machine's own order: 2 becomes the bytes 2, 0,
// 0, 0.
std::string Bytes32(u32 v)
{
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

// Copies the bytes into a buffer of its own, because callers pass temporaries such as base +
// b.bytes that are gone when the handle is read.
FileHandle ReadBytes(const std::string& bytes)
{
    void* copy = ::operator new(bytes.size() + 1);
    std::memcpy(copy, bytes.data(), bytes.size());
    return FileHandle(MemoryFile::Create(copy, u32(bytes.size()), 0, true), "bytes");
}

class PlayAnimations : public LevelTest {
protected:
    void SetUp() override
    {
        // The class must have been registered during static initialisation. If that call returned
        // false, the test still goes on as long as the registered descriptor is this one.
        ASSERT_TRUE(g_testMonster || &GetGameClassDesc(GameClass::BaseMonster) == &g_testMonsterDesc);
        LevelTest::SetUp();
        // Installed before the monster or any list exists, so no update runs without it.
        SetMonsterControl(&control);
        monster = Make<TestMonster>("BaseMonster", "brute");
        ASSERT_NE(monster, nullptr);
    }
    void TearDown() override
    {
        // The control is a member of the fixture, so the global pointer to it is cleared before
        // the fixture is destroyed.
        SetMonsterControl(nullptr);
        LevelTest::TearDown();
    }
    // Only fills in the text and the target's name; the text is parsed later, by Parse or by the
    // Start action. The target is brute, the monster made in SetUp.
    LogicPlayAnimations* List(const char* activities, const char* name = "scene1")
    {
        LogicPlayAnimations* l = Make<LogicPlayAnimations>("LogicPlayAnimations", name);
        l->m_actString = activities;
        l->m_entityName.Assign("brute");
        return l;
    }
    // Lets the monster's current activity end, then one frame.
    void Finish()
    {
        // The flag has to be set before the frame, as the list looks at it in its update. If that
        // update starts another entry, PlayActivity clears the flag again, so one Finish moves the
        // list on by one entry.
        monster->m_lastFrame = true;
        Frame(1);
    }
    std::string Saved(LogicPlayAnimations* l)
    {
        const std::string path = std::string(GetSystemPaths().userFolder.CStr()) + "/anim.bin";
        {
            // The inner scope closes the file before it is read back, so buffered data is on disk
            // by then.
            FileHandle out = FileServer::Get()->Open(path.c_str(), FILE_OPEN_WRITE, FILE_ACCESS_TRUSTED);
            EXPECT_TRUE(out.IsOpen());
            EXPECT_TRUE(l->SaveBinary(out));
        }
        return zel::test::ReadFile(path);
    }

    TestMonsterControl control;
    TestMonster* monster = nullptr;
};

TEST_F(PlayAnimations, ListsAreParsedAsWritten)
{
    struct Case {
        const char* text;
        std::vector<std::string> entries;
        const char* warning; // "" for none
    };
    // One entry more than the 16 a list holds; the text itself is valid, so only the limit can
    // shorten the result.
    std::string seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen += i ? ";WALK" : "IDLE";
    // The cases differ in how much of the list survives. An unknown name, or NONE, is dropped with
    // a warning and the rest is kept. A space ends the parse after the entries read so far.
    // Lower-case text gives no entries and no warning.
    const Case cases[] = {
        {"idle;walk", {}, ""},
        {"IDLE;XYZ;WALK", {"IDLE", "WALK"}, "PlayAnimations: wrong activity name: XYZ"},
        {"IDLE WALK", {"IDLE"}, "Wrong char in scene1: 'IDLE WALK'"},
        {"IDLE;WALK*;RUN", {"IDLE", "WALK*"}, ""},
        {"NONE;RUN", {"RUN"}, "PlayAnimations: wrong activity name: NONE"},
        {"", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LogicPlayAnimations* l = List(c.text);
        LogCapture log;
        l->Parse();
        std::vector<std::string> entries;
        // Puts each parsed entry back into its written form, so the name and the looped mark are
        // compared together.
        for (u32 i = 0; i < l->GetCount(); ++i)
            entries.push_back(std::string(l->GetEntry(i).name.CStr()) + (l->GetEntry(i).looped ? "*" : ""));
        EXPECT_EQ(entries, c.entries);
        if (*c.warning)
            EXPECT_TRUE(log.Contains(LOG_WARNING, c.warning));
        else
            EXPECT_TRUE(log.Lines().empty());
        // Each pass names its list scene1, which the warning text also contains. The frame after
        // Remove lets the old list go before the next one is made.
        l->Remove();
        Frame(1);
    }
    LogicPlayAnimations* l = List(seventeen.c_str());
    l->Parse();
    EXPECT_EQ(l->GetCount(), 16u);
}

TEST_F(PlayAnimations, PlaysEntryByEntryAndStartReplays)
{
    LogicPlayAnimations* l = List("IDLE;XYZ;WALK");
    LogCapture log;
    EXPECT_TRUE(Act(l, "Start"));
    EXPECT_EQ(l->m_target, monster->GetId());
    EXPECT_TRUE(l->HasFlags(ENTITY_UPDATING));
    // The activity has not reached its end, so several updates must neither start it again nor
    // move on.
    Frame(3);
    EXPECT_EQ(monster->played, (std::vector<std::string>{"IDLE"}));
    // XYZ was dropped by the parse, so WALK follows IDLE directly, without a pause for the missing
    // entry.
    Finish();
    EXPECT_EQ(monster->played, (std::vector<std::string>{"IDLE", "WALK"}));
    Finish();
    EXPECT_FALSE(l->HasFlags(ENTITY_UPDATING));
    int wrong = 0;
    for (const auto& line : log.Lines())
        wrong += line.text.find("wrong activity name: XYZ") != std::string::npos;
    // Counted after a whole run, so a list that parsed its text again on every update would give
    // more than one warning.
    EXPECT_EQ(wrong, 1);
    // Again from the start, the list not grown.
    monster->played.clear();
    EXPECT_TRUE(Act(l, "Start"));
    // Starting again must not append the entries a second time, which would give 4.
    EXPECT_EQ(l->GetCount(), 2u);
    Finish();
    Finish();
    EXPECT_EQ(monster->played, (std::vector<std::string>{"IDLE", "WALK"}));
}

TEST_F(PlayAnimations, ALoopedLastEntryHoldsUntilStopped)
{
    LogicPlayAnimations* l = List("IDLE;WALK*");
    EXPECT_TRUE(Act(l, "Start"));
    Finish();
    EXPECT_EQ(monster->played, (std::vector<std::string>{"IDLE", "WALK*"}));
    monster->m_lastFrame = false; // a looping sequence never ends
    Frame(30);
    EXPECT_TRUE(l->HasFlags(ENTITY_UPDATING));
    EXPECT_TRUE(Act(l, "Stop"));
    EXPECT_FALSE(l->HasFlags(ENTITY_UPDATING));
    // Stopping by hand hands the monster back through exactly one ResetToIdle.
    EXPECT_EQ(monster->resets, 1);
}

TEST_F(PlayAnimations, NothingToPlayWarnsAtEveryStart)
{
    LogicPlayAnimations* l = List("idle;walk");
    LogCapture log;
    EXPECT_TRUE(Act(l, "Start"));
    // The second Start must warn again: an empty result is not remembered as a finished, silent
    // parse.
    EXPECT_TRUE(Act(l, "Start"));
    int warnings = 0;
    for (const auto& line : log.Lines())
        warnings += line.level == LOG_WARNING && line.text == "PlayAnimations: No animations found";
    EXPECT_EQ(warnings, 2);
    EXPECT_TRUE(monster->played.empty());
    EXPECT_FALSE(l->HasFlags(ENTITY_UPDATING));
    // A target that is no monster.
    Make("LogicCounter", "not_a_monster");
    // The entity exists under that name but is not a monster, and the message is the same as for a
    // name that is not found.
    LogicPlayAnimations* other = List("IDLE", "scene2");
    other->m_entityName.Assign("not_a_monster");
    EXPECT_TRUE(Act(other, "Start"));
    EXPECT_TRUE(log.Contains(LOG_WARNING, "PlayAnimations: Entity not_a_monster not found"));
    EXPECT_TRUE(monster->played.empty());
}

TEST_F(PlayAnimations, AnEnemyBreaksTheListOffUnlessIgnored)
{
    for (bool ignore : {false, true}) {
        SCOPED_TRACE(ignore ? "ignoring" : "heeding");
        // Both passes use the same monster, so its record is cleared first; otherwise the counts
        // of the second pass would include the first.
        monster->played.clear();
        monster->resets = 0;
        monster->hasEnemy = false;
        LogicPlayAnimations* l = List("IDLE;WALK;RUN", ignore ? "ignoring" : "heeding");
        l->m_ignoreEnemies = ignore;
        EXPECT_TRUE(Act(l, "Start"));
        EXPECT_EQ(monster->ignoreEnemies, ignore);
        // The enemy appears only after the first entry has started. When that entry ends, the
        // heeding list stops with one activity played and one reset, while the ignoring list goes
        // on to its second entry.
        monster->hasEnemy = true;
        Finish();
        if (ignore) {
            EXPECT_EQ(monster->played.size(), 2u);
            EXPECT_TRUE(l->HasFlags(ENTITY_UPDATING));
            EXPECT_EQ(monster->resets, 0);
        } else {
            EXPECT_EQ(monster->played.size(), 1u);
            EXPECT_FALSE(l->HasFlags(ENTITY_UPDATING));
            EXPECT_EQ(monster->resets, 1);
        }
        l->Remove();
        Frame(1);
    }
    // A monster removed while its list plays: the list stops at its next update.
    monster->hasEnemy = false;
    LogicPlayAnimations* l = List("IDLE;WALK", "orphan");
    EXPECT_TRUE(Act(l, "Start"));
    // There is no enemy at this point, so the list can stop only because its target no longer
    // exists.
    monster->Remove();
    Frame(2);
    EXPECT_FALSE(l->HasFlags(ENTITY_UPDATING));
}

TEST_F(PlayAnimations, TheSaveRecordRoundTripsAndRefusesWhatCannotFit)
{
    LogicPlayAnimations* l = List("IDLE;WALK*");
    l->Parse();
    const std::string saved = Saved(l);
    // The record is the entry count, then for each entry the name's length, its characters without
    // a terminator, and one byte for looped. Here that makes 4 + 2 * (4 + 4 + 1) = 22 bytes.
    const std::string record = Bytes32(2) + Bytes32(4) + "IDLE" + '\0' + Bytes32(4) + "WALK" + '\1';
    ASSERT_GE(saved.size(), record.size());
    EXPECT_EQ(saved.substr(saved.size() - record.size()), record);
    // Everything ahead of the list's own part. The bad records below reuse it, so their loads get
    // as far as the list and fail there.
    const std::string base = saved.substr(0, saved.size() - record.size());

    // Its text is empty, so the two entries found after the load can come only from the record.
    LogicPlayAnimations* copy = List("", "copy");
    FileHandle in = ReadBytes(saved);
    ASSERT_TRUE(copy->LoadBinary(in));
    ASSERT_EQ(copy->GetCount(), 2u);
    EXPECT_STREQ(copy->GetEntry(1).name.CStr(), "WALK");
    EXPECT_TRUE(copy->GetEntry(1).looped);

    struct Bad {
        const char* what;
        std::string bytes;
    };
    // Every entry is well formed and the count matches the data, so only the limit of 16 can
    // refuse this record.
    std::string seventeen = Bytes32(17);
    for (int i = 0; i < 17; ++i)
        seventeen += Bytes32(4) + "IDLE" + '\0';
    // The last case holds a complete first entry and breaks off inside the second name, so a
    // loader that stored entries while reading would already have changed the list.
    const Bad bad[] = {
        {"17 entries", seventeen},
        {"a 32-character name", Bytes32(1) + Bytes32(32) + std::string(32, 'A') + '\0'},
        {"a huge count", Bytes32(0xFFFFFFFFu)},
        {"cut short", Bytes32(2) + Bytes32(4) + "IDLE" + '\0' + Bytes32(4) + "WA"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        LogCapture log;
        FileHandle f = ReadBytes(base + b.bytes);
        EXPECT_FALSE(copy->LoadBinary(f));
        EXPECT_FALSE(log.Lines().empty());
        // The copy still holds the entries of the good record: a load replaces them all or leaves
        // them all.
        EXPECT_EQ(copy->GetCount(), 2u);
        EXPECT_STREQ(copy->GetEntry(0).name.CStr(), "IDLE");
    }
}

} // namespace
} // namespace zel::ai::test
