// Entity definitions: order, indices, the checks of each entry and the shipped file.
#include "entities/EntitiesTestUtil.h"
#include "game/entities/EntityDefs.h"
#include "script/ScriptServer.h"

namespace zel::ai::test {
namespace {

// Writes small Lua texts to a data file, loads them as entity definitions and checks which entries
// are kept, in what order, and what is logged about the others. A load runs the file as a script
// and then reads the global Def table it leaves behind. SetUp clears that global, since the script
// server outlives each test and an old table would otherwise be found again. Loads add to the
// definitions already held until Clear empties them.
class Defs : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ScriptServer::Get()->RunString("Def = nil", "test"));
    }
    bool Load(const std::string& lua)
    {
        WriteData("defs_case.lua", lua);
        return defs.Load("defs_case.lua");
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> out;
        for (u32 i = 0; i < defs.GetCount(); ++i) {
            // Built from data and length, so the comparison does not depend on a terminator.
            out.push_back(std::string(defs.GetAt(i)->name.Data(), defs.GetAt(i)->name.Length()));
            EXPECT_EQ(defs.GetAt(i)->index, i32(i));
        }
        return out;
    }
    EntityDefs defs;
};

TEST_F(Defs, SortedByteOrderWithIndices)
{
    ASSERT_TRUE(Load("Def = { Zed = { class = 'BaseEntity' }, alpha = { class = 'BaseEntity', hp = 5 },"
                     " Beta = { class = 'Vehicle' }, [7] = { class = 'BaseEntity' } }"));
    // Digits sort before capitals and capitals before small letters, so alpha comes last. The
    // numeric key 7 is kept under the text '7'.
    EXPECT_EQ(Names(), (std::vector<std::string>{"7", "Beta", "Zed", "alpha"}));
    const EntityDef* alpha = defs.FindDef("alpha");
    ASSERT_NE(alpha, nullptr);
    int hp = 0;
    EXPECT_TRUE(alpha->table.GetInt("hp", hp));
    EXPECT_EQ(hp, 5);
    EXPECT_EQ(defs.FindDef("beta"), nullptr);
    // A lookup needs the whole name in its exact case; the start of 'Beta' is no match.
    EXPECT_EQ(defs.FindDef("Bet"), nullptr);
    EXPECT_EQ(defs.FindDef(nullptr), nullptr);
    EXPECT_NE(defs.FindDef("7"), nullptr);
    EXPECT_EQ(defs.GetPoolBlockCount(), 1u);
}

// One faulty entry: a label for the test's name, the Lua text pasted into the table, and a part of
// the error it must log.
struct BadEntry {
    const char* name;
    const char* entry;
    const char* message;
};

class DefsBadEntry : public Defs, public ::testing::WithParamInterface<BadEntry> {};

TEST_P(DefsBadEntry, IsLeftOutWithItsMessage)
{
    const BadEntry& c = GetParam();
    LogCapture log;
    // One bad entry makes the load report failure, but the good one beside it is still kept.
    EXPECT_FALSE(Load(std::string("Def = { Good = { class = 'BaseEntity' }, ") + c.entry + " }"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, c.message)) << c.message;
    EXPECT_EQ(Names(), (std::vector<std::string>{"Good"}));
}

const std::string NAME51(51, 'n');

// The last argument turns each label into the test's suffix, so labels must be unique and use only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Entries, DefsBadEntry,
    ::testing::Values(BadEntry{"NoClass", "Bare = { hp = 1 }", "could find 'class' field for entityDef 'Bare'"},
                      BadEntry{"Unregistered", "Odd = { class = 'Spaceship' }",
                               "class 'Spaceship' for entityDef 'Odd' does not exist!"},
                      BadEntry{"NotAnEntity", "Rel = { class = 'RelationshipTable' }",
                               "object of class 'RelationshipTable' for entityDef 'Rel' is not Entity"},
                      BadEntry{"NameTooLong", "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn = { class = 'BaseEntity' }",
                               "is too long! (Max 50 chars!)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Defs, FiftyCharactersAndOddPairs)
{
    const std::string name50(50, 'k');
    LogCapture log;
    // Fifty characters is the longest name accepted. Num and Text are not tables and the key true
    // is neither text nor number; such pairs are passed over without failing the load.
    EXPECT_TRUE(Load("Def = { " + name50 + " = { class = 'BaseEntity' }, Num = 5, [true] = { class = 'BaseEntity' },"
                     " Text = 'x' }"));
    EXPECT_EQ(Names(), (std::vector<std::string>{name50}));
    EXPECT_TRUE(log.Lines().empty()) << "skipped pairs are silent";
}

TEST_F(Defs, DuplicatesAreReportedAndKept)
{
    ASSERT_TRUE(Load("Def = { A = { class = 'BaseEntity' } }"));
    LogCapture log;
    // The second load adds to the first, so two definitions named A exist. The duplicate is
    // logged, but the load still succeeds.
    EXPECT_TRUE(Load("Def = { A = { class = 'BaseEntity' } }"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "duplicate entity def names found: A"));
    EXPECT_EQ(defs.GetCount(), 2u);
    EXPECT_NE(defs.FindDef("A"), nullptr);
    defs.Clear();
    EXPECT_EQ(defs.GetCount(), 0u);
    EXPECT_EQ(defs.GetPoolBlockCount(), 0u);
}

TEST_F(Defs, MissingFileOrTable)
{
    LogCapture log;
    EXPECT_FALSE(defs.Load("no/such/defs.lua"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Failed loading EntityDefs: "));
    // The file runs without error but sets no Def, and SetUp made sure none was left over.
    EXPECT_FALSE(Load("Other = {}"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "EntityDefs::Load: Failed to find entity defs table"));
    EXPECT_FALSE(Load("error('broken')"));
    EXPECT_EQ(defs.GetCount(), 0u);
}

TEST_F(Defs, ManyDefinitionsTakeMoreBlocks)
{
    // The file is executed, so a loop can build the table: d1 to d2000, enough to outgrow one pool
    // block.
    std::string lua = "Def = {}\nfor i = 1, 2000 do Def['d' .. i] = { class = 'BaseEntity' } end";
    ASSERT_TRUE(Load(lua));
    EXPECT_EQ(defs.GetCount(), 2000u);
    EXPECT_GT(defs.GetPoolBlockCount(), 1u);
    EXPECT_NE(defs.FindDef("d1999"), nullptr);
    EXPECT_EQ(defs.FindDef("d2001"), nullptr);
}

// A definition's texts for a list of keys are read on the first request and shared by
// every later one for the same list: a missing, empty or non-string value is nothing, and
// a change to the table after the read is not seen (a frame never reads the table).
TEST_F(Defs, TextsAreReadOnceForEachKeyList)
{
    ASSERT_TRUE(Load("Def = { Gun = { class = 'BaseEntity', once = 'bang', empty = '', rate = 600,"
                     " sub = { a = 1 } }, Other = { class = 'BaseEntity', once = 'pop' } }"));
    static const char* const KEYS[] = {"once", "empty", "rate", "sub", "missing"};
    static const char* const FEWER[] = {"once"};
    const EntityDef* gun = defs.FindDef("Gun");
    const EntityDef* other = defs.FindDef("Other");
    ASSERT_NE(gun, nullptr);
    ASSERT_NE(other, nullptr);
    const DefTexts& texts = gun->Texts(KEYS, 5);
    EXPECT_STREQ(texts.Get(0), "bang");
    // Slots 1 to 4 are the empty text, the number, the table and the missing key; 5 and 99 lie
    // past the list and also give null.
    for (u32 slot : {1u, 2u, 3u, 4u, 5u, 99u})
        EXPECT_EQ(texts.Get(slot), nullptr) << slot;
    // Compares addresses: a repeated request must return the same object, not an equal copy.
    EXPECT_EQ(&gun->Texts(KEYS, 5), &texts);
    EXPECT_EQ(gun->Texts(KEYS, 5).Get(0), texts.Get(0));
    // This is also the first read for the shorter list. It happens before the script changes the
    // table, which is why the last check still expects 'bang'.
    EXPECT_NE(&gun->Texts(FEWER, 1), &texts);
    EXPECT_STREQ(other->Texts(KEYS, 5).Get(0), "pop");
    ASSERT_TRUE(ScriptServer::Get()->RunString("Def.Gun.once = 'changed'", "test"));
    EXPECT_STREQ(gun->Texts(KEYS, 5).Get(0), "bang");
    EXPECT_STREQ(gun->Texts(FEWER, 1).Get(0), "bang");
}

TEST_F(Defs, ShippedFileLoads)
{
    LogCapture log;
    // On failure the first logged line is shown as the reason; the check for an empty log keeps
    // the index valid.
    ASSERT_TRUE(defs.Load(ENTITY_DEFS_FILE)) << (log.Lines().empty() ? "" : log.Lines()[0].text);
    const EntityDef* scene = defs.FindDef("ScenePhysicsEntity");
    ASSERT_NE(scene, nullptr);
    const char* cls = nullptr;
    EXPECT_TRUE(scene->table.GetString("class", cls));
    EXPECT_STREQ(cls, "ScenePhysicsEntity");
}

} // namespace
} // namespace zel::ai::test
