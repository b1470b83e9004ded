// The script methods of "BaseEntity" from Lua.
#include <cmath>
#include <string>

#include "entities/EntitiesTestUtil.h"
#include "game/entities/Members.h"
#include "kernel/ClassRegistry.h"
#include "script/ScriptServer.h"
#include "script/ScriptObject.h"

namespace zel::ai::test {
namespace {

using EntityScriptMethods = EntityTest;

// Drives entities through their Lua methods and checks the result from both sides, in the script's
// globals and on the C++ object. RunScriptWith makes an entity known to the script under a short
// name, runs the text and hands back the globals, from which a test reads its values. The last
// test reads the method table itself, without running a script.
TEST_F(EntityScriptMethods, HealthSkinNamesAndIds)
{
    Probe* e = Add("crate");
    // The starting maximum lies between the two healths set below: 150 has to raise it from 100 to
    // 150, and 50 has to leave it there.
    e->m_maxHealth = 100.0f;
    ScriptDict g;
    // The skin index is compared inside the script and comes back as a bool, because a 32-bit
    // float cannot hold 4294967295 exactly and would round it to 4294967296.
    ASSERT_TRUE(RunScriptWith("E", e,
                              "E:SetHealth(150)\n"
                              "h1 = E:GetHealth() m1 = E:GetMaxHealth()\n"
                              "E:SetHealth(50)\n"
                              "h2 = E:GetHealth() m2 = E:GetMaxHealth()\n"
                              "skinIsNone = E:GetSkin('rusty') == 4294967295\n"
                              "name = E:GetName() id = E:GetId() dead = E:GetDeadStatus()\n",
                              g));
    float v = 0.0f;
    ASSERT_TRUE(g.GetFloat("h1", v));
    EXPECT_EQ(v, 150.0f);
    // The read itself must be asserted: v still holds 150 from h1, so a failed read of m1 could
    // otherwise pass unnoticed.
    ASSERT_TRUE(g.GetFloat("m1", v));
    EXPECT_EQ(v, 150.0f);
    ASSERT_TRUE(g.GetFloat("h2", v));
    EXPECT_EQ(v, 50.0f);
    ASSERT_TRUE(g.GetFloat("m2", v));
    EXPECT_EQ(v, 150.0f) << "a lower health keeps the maximum";
    bool skinIsNone = false;
    ASSERT_TRUE(g.GetBool("skinIsNone", skinIsNone));
    EXPECT_TRUE(skinIsNone) << "an unknown skin is 0xffffffff";
    const char* name = nullptr;
    ASSERT_TRUE(g.GetString("name", name));
    EXPECT_STREQ(name, "crate");
    int id = 0;
    ASSERT_TRUE(g.GetInt("id", id));
    EXPECT_EQ(id, static_cast<i32>(e->GetId()));
    // Starts as the opposite of the expected value, so a read that leaves it untouched fails the
    // test.
    bool dead = true;
    ASSERT_TRUE(g.GetBool("dead", dead));
    EXPECT_FALSE(dead);
}

TEST_F(EntityScriptMethods, HidingTransformsAndChildren)
{
    Probe* parent = Add("parent");
    Probe* child = Add("child");
    Probe* bound = Add("bound");
    // The child is attached before anything is hidden, so the difference between the script method
    // and the action can be seen on it.
    parent->AddChild(child);
    ScriptDict g;
    LogCapture log;
    ASSERT_TRUE(RunScriptWith("P", parent,
                              "P:SetHidden(true)\n"
                              "hidden = P:IsHidden()\n",
                              g));
    EXPECT_TRUE(parent->HasFlags(ENTITY_HIDDEN));
    EXPECT_FALSE(child->HasFlags(ENTITY_HIDDEN)) << "SetHidden hides the parent only";
    ActionCall call;
    parent->ActionHide(&call);
    EXPECT_TRUE(child->HasFlags(ENTITY_HIDDEN)) << "the action Hide hides the children too";

    // The two further entities are put into the globals that the first run returned; P is still
    // set from that run, so the next script can use all three.
    ASSERT_TRUE(g.SetObject("B", bound));
    ASSERT_TRUE(g.SetObject("C", child));
    // The bad bone and the refused loop are not script errors: RunString still returns true, and
    // the outcome must be read from the entities and the log.
    ASSERT_TRUE(ScriptServer::Get()->RunString("P:Teleport(Quat(0, 0, 0, 1), Vec3(1, 2, 3))\n"
                                               "pos = P:GetPos()\n"
                                               "P:AttachToBone(B, 'no_such_bone')\n"
                                               "C:AddChild(P)\n",
                                               "test"));
    EXPECT_EQ(parent->GetPosition(), Vec3(1, 2, 3)) << "the quaternion first, the position second";
    // An unknown bone does not prevent the attachment: bound still gets its parent, with bone
    // index 0 and an error in the log.
    EXPECT_EQ(bound->GetParent(), parent);
    EXPECT_EQ(bound->m_parentBone, 0);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Child 'bound' bind on invalid bone"));
    // C is already a child of P, so making P a child of C would close a circle; P stays without a
    // parent.
    EXPECT_EQ(parent->GetParent(), nullptr) << "a loop is refused";
}

TEST_F(EntityScriptMethods, TheClassListsItsThirtyThreeMethods)
{
    // The order matters as well as the names, since the loop compares by index. A new script
    // method needs its name at the same place here and the count of 33 raised.
    const char* const names[] = {"GetPos", "GetRot", "SetPos", "SetRot", "Teleport", "GetDir", "SetPosDir",
                                 "GetId", "GetNetworkId", "GetName", "Remove", "SetRelationshipGroup",
                                 "GetRelationshipGroup", "GetHealth", "GetMaxHealth", "SetHealth",
                                 "GetLinearVelocity", "SetLinearVelocity", "SetSkin", "GetSkin", "CreatePhysics",
                                 "DestroyPhysics", "GetDefName", "AddChild", "AttachToBone", "RemoveChild",
                                 "IsHidden", "SetHidden", "SetShadowCaster", "AlwaysVisible", "GetDeadStatus",
                                 "AddToNetSync", "ApplyGlobalLit"};
    const ScriptMethodRecord* m = BaseEntity::s_classDesc.methods;
    ASSERT_NE(m, nullptr);
    u32 n = 0;
    // The table has no stored length; a record with a null name ends it.
    for (; m[n].name; ++n) {
        // Stops the test before names is read past its end when the class has more methods than
        // the list.
        ASSERT_LT(n, 33u);
        EXPECT_STREQ(m[n].name, names[n]);
    }
    // Catches the opposite case, a table that ends too early.
    EXPECT_EQ(n, 33u);
    // Index 4 is Teleport and index 19 is GetSkin, counted from 0 in the list above.
    EXPECT_STREQ(m[4].arguments, "quat, vec3");
    EXPECT_STREQ(m[19].returnType, "uint");
    EXPECT_STREQ(m[19].description, "return index of skin or 0xffffffff if no such skin");
}

} // namespace
} // namespace zel::ai::test
