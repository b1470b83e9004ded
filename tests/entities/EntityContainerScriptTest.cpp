// The container's script class and the script globals its destruction clears.
#include "entities/EntitiesTestUtil.h"
#include "game/entities/EntityDefs.h"
#include "kernel/ClassRegistry.h"
#include "script/ScriptServer.h"

namespace zel::ai::test {
namespace {

// Hands the container to Lua chunks and reads their results back from the script server's globals,
// so each value crosses from C++ into script and out again. One test calls the container's methods
// from script; the other destroys the container and checks which globals go and which stay.
// Globals outlive the chunk that set them, so a later chunk or a later read still sees them.
class ContainerScript : public EntityTest {
protected:
    bool Run(const char* lua) { return ScriptServer::Get()->RunString(lua, "test"); }
    ScriptDict Globals()
    {
        ScriptDict g;
        ScriptServer::Get()->GetGlobals(g);
        return g;
    }
};

TEST_F(ContainerScript, Methods)
{
    EXPECT_EQ(GlobalObjectRegistry::Find("EntityContainer")->object, static_cast<zelUnk*>(container));
    Probe* crate = Add("crate");
    Add("box2");
    container->AddToNetwork(9, crate);
    ASSERT_TRUE(Globals().SetObject("C", container));
    // Handle 0 is crate, the first entity of a fresh container, and 12345 is a slot that was never
    // filled. box2 holds the highest number for 'box', so the unique name is box3.
    ASSERT_TRUE(Run("n = C:GetNumEntities()\n"
                    "byName = C:FindEntityByName('crate')\n"
                    "byId = C:FindEntity(0)\n"
                    "byNet = C:FindNetworkEntity(9)\n"
                    "none = C:FindEntity(12345)\n"
                    "unique = C:GenerateUniqueName('box')\n"
                    "spawned = C:SpawnEntity('NoSuchDef', 'x')\n"
                    "C:Dump()\n"));
    ScriptDict g = Globals();
    int n = 0;
    EXPECT_TRUE(g.GetInt("n", n));
    EXPECT_EQ(n, 2);
    for (const char* name : {"byName", "byId", "byNet"}) {
        zelUnk* object = nullptr;
        EXPECT_TRUE(g.GetObject(name, object)) << name;
        EXPECT_EQ(object, static_cast<zelUnk*>(crate)) << name;
    }
    EXPECT_EQ(g.GetType("none"), ScriptValueType::Null);
    EXPECT_EQ(g.GetType("spawned"), ScriptValueType::Null);
    const char* unique = nullptr;
    EXPECT_TRUE(g.GetString("unique", unique));
    EXPECT_STREQ(unique, "box3");
    EXPECT_FALSE(Run("C.GetNumEntities()")) << "a call without the object is a script error";
}

TEST_F(ContainerScript, DestructionClearsItsGlobals)
{
    // Other is the control value: the destruction has to clear the Container field without
    // dropping the whole ai table.
    ASSERT_TRUE(Run("ai = { Container = 1, Other = 2 }\nEntities = 3"));
    Add("a");
    DestroyEntityContainer();
    EXPECT_EQ(EntityContainer::Get(), nullptr);
    EXPECT_EQ(GlobalObjectRegistry::Find("EntityContainer"), nullptr);
    ASSERT_TRUE(Run("gone = ai.Container == nil and Entities == nil and ai.Other == 2"));
    bool gone = false;
    EXPECT_TRUE(Globals().GetBool("gone", gone));
    EXPECT_TRUE(gone);
    EXPECT_EQ(EntityId(0).GetEntity(), nullptr) << "no container resolves nothing";
}

} // namespace
} // namespace zel::ai::test
