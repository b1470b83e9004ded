// The script debugger's rows of an entity, as the application lends them to the core:
// handle, definition, property groups and property values from the descriptions.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/AppScriptDebugger.h"
#include "game/entities/AnimatedEntity.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/EntityProps.h"
#include "kernel/ClassRegistry.h"
#include "script/ScriptServer.h"

namespace zel::test {
namespace {

// Each test gets a fresh script server and entity container, with one definition named crate_small
// that Add gives to the entities it makes. Descriptions are not part of the set-up: a test that
// wants property groups calls LoadDescriptions first. Rows turns the debugger's answer into sorted
// strings, so a test compares a whole level of the tree at once and an extra row fails it as
// surely as a lost one.
class AppDebuggerMembersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClassRegistry::Init();
        ASSERT_TRUE(ScriptServer::Get()->Initialize());
        container = ai::CreateEntityContainer();
        ASSERT_NE(container, nullptr);
        def.name.Assign("crate_small");
    }
    void TearDown() override
    {
        // The reverse of the order things were made in, with the script server last because the
        // descriptions were loaded from one of its tables. This also runs after tests that never
        // created the descriptions.
        ai::EntityProps::Destroy();
        ai::DestroyEntityContainer();
        ScriptServer::Get()->Shutdown();
    }

    // Descriptions for BaseEntity (one property the entity has no value for) and for a
    // class that inherits them.
    void LoadDescriptions()
    {
        ASSERT_NE(ai::EntityProps::Create(), nullptr);
        ASSERT_TRUE(ScriptServer::Get()->RunString(
            "EntityProps = {\n"
            "  BaseEntity = { Properties = {\n"
            "    Common = { color = { type = 'color' }, maxViewDist = { type = 'float' },\n"
            "               netSync = { type = 'bool' }, noSuchValue = { type = 'int' } },\n"
            "    Physics = { solid = { type = 'enum', choices = { 'none', 'model' } } } } },\n"
            "  AnimatedEntity = { inherit = 'BaseEntity', Properties = {\n"
            "    Animation = { isPlayed = { type = 'bool' } } } },\n"
            "}",
            "props"));
        // Running the chunk only sets a script global; the descriptions know nothing of it until
        // the table is fetched here and passed to LoadTable.
        ScriptDict globals, table;
        ScriptServer::Get()->GetGlobals(globals);
        ASSERT_TRUE(globals.GetDict("EntityProps", table));
        ASSERT_TRUE(ai::EntityProps::Get()->LoadTable(table));
    }

    // The definition handed over is the fixture's own member, so it outlives the container that
    // TearDown destroys. The check is an EXPECT because a fatal assertion cannot be used in a
    // function that returns a value.
    template <class T>
    T* Add()
    {
        T* e = new T;
        e->SetDef(&def);
        EXPECT_NE(container->AddEntity(e), ai::ENTITY_ID_NONE);
        return e;
    }

    // The second argument is the path of names to open, empty for the entity's top level. A
    // refusal becomes the single row "(refused)", which keeps it apart from an accepted but empty
    // list. A trailing + marks a row that can be opened, as in "Common={...}:table+".
    static std::vector<std::string> Rows(zelUnk* object, const std::vector<std::string>& special)
    {
        std::vector<DebuggerValue> out;
        if (!AppDebuggerObjectMembers(object, special, out))
            return {"(refused)"};
        std::vector<std::string> rows;
        for (const DebuggerValue& v : out)
            rows.push_back(v.name + "=" + v.value + ":" + v.type + (v.expandable ? "+" : ""));
        std::sort(rows.begin(), rows.end()); // the core sorts what it shows
        return rows;
    }

    ai::EntityContainer* container = nullptr;
    ai::EntityDef def;
};

TEST_F(AppDebuggerMembersTest, AnEntityShowsItsHandleDefinitionGroupsAndValues)
{
    LoadDescriptions();
    ai::BaseEntity* e = Add<ai::BaseEntity>();
    e->m_color = 0xFF102030u;
    // The row is named maxViewDist after the description, not after this field, and the float
    // prints with six decimals.
    e->m_maxViewDistance = 250.0f;
    e->m_netSync = true;
    const std::string id = std::to_string(static_cast<i32>(e->GetId()));
    // Capitals sort before small letters, so Exports and Properties precede def and id.
    EXPECT_EQ(Rows(e, {}), (std::vector<std::string>{"Exports={...}:table+", "Properties={...}:table+",
                                                     "def=crate_small:EntityDef", "id=" + id + ":EntityId"}));
    EXPECT_EQ(Rows(e, {"Properties"}), (std::vector<std::string>{"Common={...}:table+", "Physics={...}:table+"}));
    // Colours in hex; a property the entity gives no value for is left out.
    EXPECT_EQ(Rows(e, {"Properties", "Common"}),
              (std::vector<std::string>{"color=FF102030:RGBA", "maxViewDist=250.000000:float", "netSync=1:bool"}));
    // An enum shows its number, not the text of its choice.
    EXPECT_EQ(Rows(e, {"Properties", "Physics"}), (std::vector<std::string>{"solid=0:Enum"}));

    // The rows the core lists itself, or names nobody knows.
    for (const std::vector<std::string>& refused : std::vector<std::vector<std::string>>{
             {"Exports"}, {"Properties", "NoGroup"}, {"Properties", "Common", "color"}, {"Common"}})
        EXPECT_EQ(Rows(e, refused), std::vector<std::string>{"(refused)"}) << refused.back();
}

TEST_F(AppDebuggerMembersTest, ADerivedClassShowsItsOwnAndInheritedGroups)
{
    LoadDescriptions();
    ai::AnimatedEntity* e = Add<ai::AnimatedEntity>();
    const std::vector<std::string> groups = Rows(e, {"Properties"});
    EXPECT_EQ(groups, (std::vector<std::string>{"Animation={...}:table+", "Common={...}:table+",
                                                "Physics={...}:table+"}));
}

TEST_F(AppDebuggerMembersTest, WithoutDescriptionsOrForOtherObjectsThereAreNoProperties)
{
    ai::BaseEntity* e = Add<ai::BaseEntity>();
    // Add has set a definition, so it is cleared here: the def row stays, with an empty value.
    e->SetDef(nullptr);
    const std::string id = std::to_string(static_cast<i32>(e->GetId()));
    EXPECT_EQ(Rows(e, {}), (std::vector<std::string>{"Exports={...}:table+", "def=:EntityDef", "id=" + id + ":EntityId"}));
    EXPECT_EQ(Rows(e, {"Properties"}), std::vector<std::string>{"(refused)"});
    // The container is an engine object but no entity: the core lists its "Exports".
    EXPECT_EQ(Rows(container, {}), std::vector<std::string>{"(refused)"});
    EXPECT_EQ(Rows(nullptr, {}), std::vector<std::string>{"(refused)"});
}

} // namespace
} // namespace zel::test
