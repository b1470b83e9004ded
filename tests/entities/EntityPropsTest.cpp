// Entity property descriptions: inheritance of groups and properties, types, the
// failures that stop a load, the limits of the records, and the shipped file.
#include <string>
#include <vector>

#include "entities/EntitiesTestUtil.h"
#include "game/entities/EntityProps.h"
#include "script/ScriptServer.h"

namespace zel::ai::test {
namespace {

// Feeds Lua table literals to EntityProps and checks the descriptions, groups and properties that
// come out, then does the same with the file Load reads by default. The fixture creates the
// singleton before a test and destroys it after, so no description passes from one test to the
// next. LoadLua sets the global the table is taken from; a test then goes from class to
// description, to group, to property. A failed load shows in two places, the false result and the
// error text, so the LogCapture must exist before the load starts.
class EntityPropsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(EntityProps::Create(), nullptr); }
    void TearDown() override { EntityProps::Destroy(); }

    // The argument is a bare table literal: it is assigned to the global EntityProps, fetched back
    // through the globals and given to LoadTable. A literal that does not parse is reported here
    // with its text, so a typo in a test is not mistaken for a refused load. A second call in the
    // same test overwrites the global.
    bool LoadLua(const std::string& lua)
    {
        EXPECT_TRUE(ScriptServer::Get()->RunString(("EntityProps = " + lua).c_str(), "props")) << lua;
        ScriptDict globals, table;
        ScriptServer::Get()->GetGlobals(globals);
        globals.GetDict("EntityProps", table);
        return EntityProps::Get()->LoadTable(table);
    }

    // Reads the merged list, so inherited properties are included. A null group gives an empty
    // vector, which lets the caller's size check fail instead of crashing.
    static std::vector<std::string> Names(const EntityPropGroup* g)
    {
        std::vector<std::string> out;
        for (u32 i = 0; g && i < g->allCount; ++i)
            out.push_back(g->all[i]->name.CStr());
        return out;
    }
};

// The derived class redefines G1 and leaves G2 alone, so both ways of inheriting a group show in
// one load. The base is named in lower case and q repeats its type as 'FLOAT', so the lookup of
// the base and the comparison of types must both ignore case.
TEST_F(EntityPropsTest, InheritanceKeepsBaseGroupsAndPutsRedefinitionsLast)
{
    // Array parts keep the order of the groups and properties predictable.
    ASSERT_TRUE(LoadLua("{ BaseEntity = { Properties = {"
                        "    G1 = { p = { type = 'int' }, q = { type = 'float' }, r = {} }, G2 = { x = {} } } },"
                        "  AnimatedEntity = { inherit = 'baseentity', desc = 'anim', in_editor = 1,"
                        "    Properties = { G1 = { q = { type = 'FLOAT' }, s = { type = 'VEC3' } } } } }"));
    EntityProps* props = EntityProps::Get();
    ASSERT_EQ(props->GetCount(), 2u);
    EntityPropDesc* a = props->FindPropDesc("BASEENTITY");
    EntityPropDesc* b = props->FindPropDesc("animatedentity");
    ASSERT_TRUE(a && b);
    // AnimatedEntity comes first although the table names BaseEntity first: the index follows the
    // sorted names, not the order of loading.
    EXPECT_EQ(props->GetAt(0), b) << "sorted ignoring case";
    EXPECT_TRUE(b->inEditor) << "a number is no boolean: the default stays";
    EXPECT_EQ(b->desc, "anim");

    // Two and not three: the derived G1 takes the place of the base's G1 instead of standing
    // beside it.
    ASSERT_EQ(b->allCount, 2u);
    // An untouched group is shared by pointer, so a change made to it through one description
    // shows in the other as well.
    EXPECT_EQ(b->all[0], a->FindGroup("G2")) << "the base's group object itself";
    EntityPropGroup* g1 = b->FindGroup("G1");
    ASSERT_EQ(b->all[1], g1);
    const std::vector<std::string> sorted = Names(g1);
    // The base has p, q and r, the derived class q and s. The redefined q counts once, which gives
    // four.
    ASSERT_EQ(sorted.size(), 4u);
    // Inherited p and r first (in the base's order), then the own q and s.
    EXPECT_TRUE((sorted[0] == "p" && sorted[1] == "r") || (sorted[0] == "r" && sorted[1] == "p")) << sorted[0];
    // Both orders pass because Lua does not specify the order in which string keys are traversed;
    // what is fixed is that the own properties follow the inherited ones.
    EXPECT_TRUE((sorted[2] == "q" && sorted[3] == "s") || (sorted[2] == "s" && sorted[3] == "q")) << sorted[2];
    EXPECT_EQ(g1->FindOwnProp("s")->type, PROP_VEC3);
    EXPECT_EQ(a->FindGroup("G1")->FindOwnProp("r")->type, PROP_STRING) << "no type: a string";
    // The redefined q points back to the derived group, not to the base's G1 that also has a q.
    EXPECT_EQ(g1->FindOwnProp("q")->group, g1);
    EXPECT_EQ(b->FindGroup("g1"), nullptr) << "group names are exact";
}

TEST_F(EntityPropsTest, PropertyFieldsAndEnumChoices)
{
    // One table mixes well-formed fields with values of the wrong kind. The load must still
    // succeed: a wrong kind of flag leaves the default, and an entry that is not a table is passed
    // over.
    ASSERT_TRUE(LoadLua("{ BaseEntity = { editor_icon = 'icons/base.tga', in_editor = false, Properties = { G = {"
                        "  mode = { type = 'enum', choices = { 'off', 'on' }, key = 'k', child = 'c', desc = 'help',"
                        "           ro = true, is_slider = 'yes', min = -2, max = 8, granularity = 16 },"
                        "  [5] = { type = 'entityname' }, skipped = 7 } } } }"));
    const EntityPropDesc* d = EntityProps::Get()->FindPropDesc("BaseEntity");
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->inEditor);
    EXPECT_STREQ(d->editorIcon.CStr(), "icons/base.tga");
    const EntityPropGroup* g = d->FindGroup("G");
    ASSERT_NE(g, nullptr);
    // Counts mode and the entry with key 5; 'skipped = 7' is a number where a table is expected
    // and makes no property.
    EXPECT_EQ(g->allCount, 2u);
    const EntityProp* mode = g->FindOwnProp("mode");
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->type, PROP_ENUM);
    // The choices keep the order of the Lua array, so Lua's entry 1 is index 0 here.
    EXPECT_EQ(mode->choices, (std::vector<std::string>{"off", "on"}));
    EXPECT_STREQ(mode->key.CStr(), "k");
    EXPECT_STREQ(mode->child.CStr(), "c");
    EXPECT_EQ(mode->desc, "help");
    EXPECT_TRUE(mode->readOnly);
    EXPECT_FALSE(mode->slider) << "text is no boolean";
    EXPECT_FLOAT_EQ(mode->min, -2.0f);
    EXPECT_FLOAT_EQ(mode->max, 8.0f);
    EXPECT_EQ(mode->granularity, 16);
    ASSERT_NE(g->FindOwnProp("5"), nullptr) << "a number key is taken as its text";
    EXPECT_EQ(g->FindOwnProp("5")->type, PROP_ENTITY_NAME);
}

// The cases run one after another on the same EntityProps object, so a refused load must also
// leave it fit to take the next table. The expected texts may be just a part of the logged
// message.
TEST_F(EntityPropsTest, EachFaultFailsTheLoadWithItsMessage)
{
    // 32 characters, one more than the 31 a name may have; it serves as a property name and as a
    // group name below.
    const std::string longName(32, 'n');
    std::string elevenGroups;
    // g0 to g10 are eleven groups, one above the limit of 10.
    for (int i = 0; i < 11; ++i)
        elevenGroups += "g" + std::to_string(i) + " = { },";
    std::string twentyOne;
    // p0 to p20 are 21 properties, one above the limit of 20.
    for (int i = 0; i < 21; ++i)
        twentyOne += "p" + std::to_string(i) + " = { },";
    // Beside the limits, the table covers unknown and empty types, missing or mixed choices, a
    // missing base, a redefinition with another type, and classes that are unknown or no entities.
    // Inheritance loops come in two forms: two classes naming each other, and one naming itself in
    // a different case.
    const struct {
        std::string lua;
        std::string error;
    } cases[] = {
        {"{ BaseEntity = { Properties = { G = { a = { type = 'vector' } } } } }",
         "EntityProp::Init: bad type 'vector' for property 'G/a'"},
        {"{ BaseEntity = { Properties = { G = { a = { type = '' } } } } }",
         "EntityProp::Init: bad type '<null>' for property 'G/a'"},
        {"{ BaseEntity = { Properties = { G = { e = { type = 'enum' } } } } }",
         "EntityProp::Init: property 'G/e' is declared as enum, but no 'choices' table found"},
        {"{ BaseEntity = { Properties = { G = { e = { type = 'enum', choices = { 'a', 2 } } } } } }",
         "EntityProp::Init: enum property 'G/e' has bad 'choices' table"},
        {"{ AnimatedEntity = { inherit = 'Missing' } }",
         "EntityProps::FixupPropDesc: failed to find base 'Missing' for 'AnimatedEntity'"},
        {"{ BaseEntity = { Properties = { G = { a = { type = 'int' } } } },"
         "  AnimatedEntity = { inherit = 'BaseEntity', Properties = { G = { a = { type = 'float' } } } } }",
         "EntityProps::FixupPropGroups: property 'AnimatedEntity/G/a' overwrites base property from 'BaseEntity', "
         "but types do not match"},
        {"{ EntityContainer = { } }", "EntityPropDesc::Init: class 'EntityContainer' is not entity"},
        {"{ NoSuchClass = { } }", "EntityPropDesc::Init: could not find class 'NoSuchClass'"},
        {"{ BaseEntity = { inherit = 'AnimatedEntity' }, AnimatedEntity = { inherit = 'BaseEntity' } }",
         "inherits from itself through its bases"},
        {"{ BaseEntity = { inherit = 'baseEntity' } }", "'BaseEntity' inherits from itself"},
        {"{ BaseEntity = { Properties = { " + elevenGroups + " } } }", "has more than 10 property groups"},
        {"{ BaseEntity = { Properties = { G = { " + twentyOne + " } } } }", "has more than 20 properties"},
        {"{ BaseEntity = { Properties = { G = { " + longName + " = { } } } } }", "is longer than 31 characters"},
        {"{ BaseEntity = { Properties = { " + longName + " = { } } } }", "is longer than 31 characters"},
    };
    for (const auto& c : cases) {
        // A new capture for each case, so a message logged by an earlier case cannot satisfy this
        // one.
        LogCapture log;
        EXPECT_FALSE(LoadLua(c.lua)) << c.lua;
        EXPECT_TRUE(log.Contains(LOG_ERROR, c.error.c_str())) << c.error;
    }
}

// Six groups in the base and five in the derived class each stay below 10. Their names differ, so
// none replaces another and the merged list would hold eleven; the limit has to be checked on the
// sum.
TEST_F(EntityPropsTest, InheritedGroupsCountAgainstTheLimits)
{
    std::string six, five;
    for (int i = 0; i < 6; ++i)
        six += "a" + std::to_string(i) + " = { },";
    for (int i = 0; i < 5; ++i)
        five += "b" + std::to_string(i) + " = { },";
    LogCapture log;
    EXPECT_FALSE(LoadLua("{ BaseEntity = { Properties = { " + six + " } },"
                         "  AnimatedEntity = { inherit = 'BaseEntity', Properties = { " + five + " } } }"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "'AnimatedEntity' has more than 10 property groups with its base's"));
}

TEST_F(EntityPropsTest, ShippedFileLoadsWithoutErrorAndFileFailuresAreReported)
{
    LogCapture log;
    ASSERT_TRUE(EntityProps::Get()->Load()) << "GameData/Properties.lua";
    EXPECT_FALSE(log.Contains(LOG_ERROR, ""));
    const EntityPropDesc* vehicle = EntityProps::Get()->FindPropDesc("vehicle");
    ASSERT_NE(vehicle, nullptr);
    const EntityPropGroup* group = vehicle->FindGroup("Vehicle");
    ASSERT_NE(group, nullptr);
    EXPECT_NE(group->FindOwnProp("headlight"), nullptr);
    EXPECT_EQ(group->allCount, 4u) << "traffic from Wheeled, then its own three";
    EXPECT_NE(vehicle->FindGroup("Common"), nullptr) << "from BaseEntity through two bases";
    const EntityPropDesc* flare = EntityProps::Get()->FindPropDesc("Flare");
    ASSERT_NE(flare, nullptr);
    EXPECT_NE(flare->FindGroup("Flare")->FindOwnProp("vis_angle"), nullptr);

    LogCapture missing;
    // A missing file gives false and an error naming the path, even after a successful load on the
    // same object.
    EXPECT_FALSE(EntityProps::Get()->Load("GameData/NoProperties.lua"));
    EXPECT_TRUE(missing.Contains(LOG_ERROR, "EntityProps::Load: failed to load properties descriptions from "
                                            "'GameData/NoProperties.lua'"));
    // Destroying by hand lets the test look at what is left: no instance and no pool blocks.
    // TearDown calls Destroy once more, so repeated calls have to be harmless.
    EntityProps::Destroy();
    EXPECT_EQ(EntityProps::Get(), nullptr);
    EXPECT_EQ(EntityProps::GetPoolBlockCount(), 0u);
    EntityProps::Destroy(); // twice: nothing
}

} // namespace
} // namespace zel::ai::test
