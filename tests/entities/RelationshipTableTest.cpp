// The relationship table: reset values, setting and reading with their range checks, the
// multiplayer answer, loading from a level's XML element, and its script class.
#include <cstring>

#include "entities/EntitiesTestUtil.h"
#include "game/entities/GameClasses.h"
#include "game/entities/RelationshipTable.h"
#include "kernel/ClassRegistry.h"
#include "script/ScriptServer.h"

namespace zel::ai::test {
namespace {

// Gives each test the single shared table, newly created, and helpers to load it from XML text and
// to compare all of its entries.
class Relationships : public EntityTest {
protected:
    void SetUp() override
    {
        EntityTest::SetUp();
        table = RelationshipTable::Create();
        ASSERT_NE(table, nullptr);
    }
    void TearDown() override
    {
        // The last test has already destroyed the table when this runs, so Destroy is also called
        // with no table present.
        RelationshipTable::Destroy();
        EntityTest::TearDown();
    }
    // Loads the first element of the document (whatever its name) into the table.
    bool LoadXml(const std::string& text)
    {
        XmlDoc doc;
        EXPECT_TRUE(doc.Parse(text));
        XmlFileNode::ConstIterT root = doc.file.ChildrenBegin();
        // A document can hold comments or text before its root element, and these are stepped
        // over. The end is tested before the node is read; with no element at all, Load gets the
        // end iterator.
        while (root != doc.file.ChildrenEnd() && root->GetType() != XML_NODE_ELEMENT)
            ++root;
        return RelationshipTable::Load(root);
    }
    // Every entry except (a, b) is the value `others`.
    void ExpectAllBut(int a, int b, int value, int others)
    {
        // With a = -1 no pair matches, so the whole table must hold `others`. A failing ASSERT
        // leaves this helper only, not the calling test.
        for (int i = 0; i < RELATIONSHIP_GROUPS; ++i)
            for (int j = 0; j < RELATIONSHIP_GROUPS; ++j)
                ASSERT_EQ(table->Get(i, j), i == a && j == b ? value : others) << i << ", " << j;
    }

    RelationshipTable* table = nullptr;
};

TEST_F(Relationships, ResetSetAndGet)
{
    // Both entries are first moved away from their reset values, so the checks show that Reset
    // writes them: a group is friendly to itself and neutral to the others.
    table->Set(3, 3, RELATIONSHIP_HOSTILE);
    table->Set(3, 4, RELATIONSHIP_FRIENDLY);
    table->Reset();
    EXPECT_EQ(table->Get(3, 3), RELATIONSHIP_FRIENDLY);
    EXPECT_EQ(table->Get(3, 4), RELATIONSHIP_NEUTRAL);
    EXPECT_EQ(table->Get(31, 0), RELATIONSHIP_NEUTRAL);

    EXPECT_TRUE(table->Set(2, 5, RELATIONSHIP_HOSTILE));
    EXPECT_EQ(table->Get(2, 5), RELATIONSHIP_HOSTILE);
    EXPECT_EQ(table->Get(5, 2), RELATIONSHIP_NEUTRAL) << "the table is not symmetric";
}

TEST_F(Relationships, OutOfRangeIsRefusedWithAnError)
{
    struct Case {
        int a, b, value;
    };
    // Groups run from 0 to 31 and values from 0 to 2. The cases go one past the upper end or one
    // below zero, for a group and for a value.
    for (const Case& c : {Case{0, 32, 1}, Case{0, 0, 3}, Case{-1, 0, 0}, Case{0, 0, -1}}) {
        LogCapture log;
        EXPECT_FALSE(table->Set(c.a, c.b, c.value));
        EXPECT_TRUE(log.Contains(LOG_ERROR, "Cannot set relationship " + std::to_string(c.value) + " between groups " +
                                                std::to_string(c.a) + ", " + std::to_string(c.b) + "!"));
    }
    // A newly constructed table holds the same values as the fixture's untouched one, so comparing
    // the entire memory finds a write to any entry, not just to those named in the cases.
    RelationshipTable fresh;
    EXPECT_EQ(std::memcmp(table->GetEntries(), fresh.GetEntries(), sizeof(i32) * RELATIONSHIP_ENTRIES), 0)
        << "a refused set stores nothing";
}

TEST_F(Relationships, GetOutOfRangeAndMultiplayer)
{
    LogCapture log;
    EXPECT_EQ(table->Get(32, 0), RELATIONSHIP_INVALID);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Cannot get relationship between groups 32, 0!"));
    // From here the game counts as multiplayer, where even a group's relation to itself is hostile
    // although the table says friendly.
    hooks.server = true;
    EXPECT_EQ(table->Get(1, 1), RELATIONSHIP_HOSTILE);
    EXPECT_EQ(table->Get(40, -3), RELATIONSHIP_HOSTILE) << "a multiplayer game answers before the range check";
}

TEST_F(Relationships, LoadFromXml)
{
    struct Case {
        const char* xml;
        bool ok;
        int a, b, value; // the one entry that is not friendly (a -1: none)
        const char* warning;
    };
    // An index is a × 32 + b: 33 is (1, 1), 34 is (1, 2) and 1023 is (31, 31), the last.
    // 4294967329 is 2^32 + 33 and must be refused, not cut down to 33. Names are case-sensitive: a
    // child tag in other case is skipped with a warning and loading goes on, while a root in other
    // case makes the load fail.
    const Case cases[] = {
        {"<RelationshipTable><Relationship entryIdx='33' entryVal='2'/></RelationshipTable>", true, 1, 1, 2, nullptr},
        {"<RelationshipTable><!-- c -->text<Relationship entryIdx='1023' entryVal='1'/></RelationshipTable>", true, 31,
         31, 1, nullptr},
        {"<RelationshipTable><Relationship entryIdx='1024' entryVal='2'/></RelationshipTable>", false, -1, 0, 0,
         nullptr},
        {"<RelationshipTable><Relationship entryIdx='-1' entryVal='2'/></RelationshipTable>", false, -1, 0, 0, nullptr},
        {"<RelationshipTable><Relationship entryIdx='4294967329' entryVal='2'/></RelationshipTable>", false, -1, 0, 0,
         nullptr},
        {"<RelationshipTable><Relationship entryIdx='5' entryVal='3'/></RelationshipTable>", false, -1, 0, 0, nullptr},
        {"<RelationshipTable><Relationship entryVal='1'/></RelationshipTable>", false, -1, 0, 0, nullptr},
        // The entries before a bad one stay.
        {"<RelationshipTable><Relationship entryIdx='2' entryVal='2'/><Relationship entryIdx='3'/></RelationshipTable>",
         false, 0, 2, 2, nullptr},
        {"<RelationshipTable><relationship entryIdx='33' entryVal='2'/><Relationship entryIdx='34' entryVal='1'/>"
         "</RelationshipTable>",
         true, 1, 2, 1, "RelationshipTable::Load: Unknown tag: '<relationship>'"},
        {"<relationshipTable><Relationship entryIdx='33' entryVal='2'/></relationshipTable>", false, -1, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        // Leaves an entry that isn't friendly before each load. ExpectAllBut then fails unless
        // Load clears the table first, which it must do even when it returns false. Cleared means
        // friendly throughout, unlike Reset, which leaves different groups neutral.
        table->Set(7, 7, RELATIONSHIP_HOSTILE);
        LogCapture log;
        EXPECT_EQ(LoadXml(c.xml), c.ok);
        ExpectAllBut(c.a, c.b, c.value, RELATIONSHIP_FRIENDLY);
        if (c.warning) {
            EXPECT_TRUE(log.Contains(LOG_WARNING, c.warning));
        }
    }
}

TEST_F(Relationships, LoadWithoutAnElementClearsTheTable)
{
    XmlDoc doc;
    ASSERT_TRUE(doc.Parse("<Scene/>"));
    XmlFileNode::ConstIterT scene = doc.file.FindChild("Scene");
    // The scene has no children, so this is an end iterator, the form in which a level without the
    // element reaches Load. The result is false, but the old contents are cleared all the same.
    EXPECT_FALSE(RelationshipTable::Load(scene->ChildrenEnd()));
    ExpectAllBut(-1, 0, 0, RELATIONSHIP_FRIENDLY);
}

TEST_F(Relationships, ScriptClassAndGlobalObject)
{
    // Creating the table also registers it under this name, which makes it a global object;
    // Destroy takes the entry out again, as checked at the end.
    GlobalObjectRegistry::Entry* entry = GlobalObjectRegistry::Find("RelationshipTable");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->object, static_cast<zelUnk*>(table));
    EXPECT_TRUE(table->IsA(&GetGameClassDesc(GameClass::RelationshipTable)));
    EXPECT_EQ(RelationshipTable::Create(), table) << "one table";

    ScriptDict globals;
    LogCapture log;
    // The second call passes 5, which is out of range, and must leave the 2 stored by the first.
    // The reverse direction was never set and reads 1, the neutral value.
    ASSERT_TRUE(RunScriptWith("T", table,
                              "ok = T:SetRelationship(4, 9, 2)\n"
                              "bad = T:SetRelationship(4, 9, 5)\n"
                              "v = T:GetRelationship(4, 9)\n"
                              "back = T:GetRelationship(9, 4)\n",
                              globals));
    // The starting values are the opposite of what is expected, so a variable that was not read
    // cannot pass.
    bool ok = false, bad = true;
    int v = 0, back = 0;
    EXPECT_TRUE(globals.GetBool("ok", ok));
    EXPECT_TRUE(globals.GetBool("bad", bad));
    EXPECT_TRUE(globals.GetInt("v", v));
    EXPECT_TRUE(globals.GetInt("back", back));
    EXPECT_TRUE(ok);
    EXPECT_FALSE(bad);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(back, 1);
    EXPECT_EQ(table->Get(4, 9), 2);

    RelationshipTable::Destroy();
    EXPECT_EQ(GlobalObjectRegistry::Find("RelationshipTable"), nullptr);
    EXPECT_EQ(RelationshipTable::Get(), nullptr);
    XmlDoc doc;
    ASSERT_TRUE(doc.Parse("<RelationshipTable/>"));
    // The element itself is valid; the load fails because Destroy has removed the table. Load does
    // not create one.
    EXPECT_FALSE(RelationshipTable::Load(doc.file.FindChild("RelationshipTable"))) << "no table to load into";
}

} // namespace
} // namespace zel::ai::test
