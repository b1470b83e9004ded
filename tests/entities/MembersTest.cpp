// Reflected members: text conversions by name, lookup order and AcceptEvent.
#include "entities/EntitiesTestUtil.h"
#include "entities/MemberProbe.h"
#include "kernel/Log.h"

namespace zel::ai::test {
namespace {

// Sets, reads and calls a probe's members through the names in its member lists. Most tests put a
// probe in the container with AddProbe and go through SetProperty, GetProperty or AcceptEvent; the
// last one looks at the member records directly on a local probe. Values are compared in their
// text form or in the fields behind them, and the log shows which failures are reported.
class Members : public EntityTest {
protected:
    MemberProbe* AddProbe(const char* name)
    {
        MemberProbe* p = static_cast<MemberProbe*>(MemberProbe::Make());
        // Named before it is added, so the container can find it by that name from the start.
        p->m_name.Assign(name);
        EXPECT_NE(container->AddEntity(p), ENTITY_ID_NONE);
        return p;
    }
};

TEST_F(Members, SetAndGetPropertyByName)
{
    MemberProbe* p = AddProbe("probe");
    // The rows run in order on one probe, so a refused row reads back what an earlier one set. In
    // the row with the long gap, 77 starts past the 15th character and is lost, leaving 1 2 3 with
    // alpha 255: 0xFF010203 = 4278256131. The quoted numbers give the same value. Names are
    // case-sensitive, so "Color" is not found.
    const struct {
        const char* name;
        const char* value;
        bool ok;
        const char* readBack; // the text form after the call, null to skip
    } cases[] = {
        {"color", "255 0 0", true, "4294901760"},           // 0xFFFF0000
        {"color", "255 0 0 128", true, "2164195328"},       // 0x80FF0000
        {"color", "1 2", false, "2164195328"},              // unchanged
        {"color", "1 2 3            77", true, "4278256131"}, // only the first 15 characters: alpha 255
        {"color", "'1' \"2\" 3", true, "4278256131"},
        {"Color", "1 2 3", false, nullptr},
        {"collision", "false", true, "0"}, // BOOL reads as 0 or 1
        {"collision", "TRUE", true, "1"},
        {"count", "-12", true, "-12"},
        {"speed", "2.5", true, "2.500000"},
        {"label", "a longer text than fifteen characters", true, "a longer text than fifteen characters"},
        {"offset", "1 2 3", true, nullptr},
        {"offset", "not a vector", false, nullptr},
        {"ref", "anything", false, nullptr},
        {"handle", "3", false, nullptr},
        {"nothing", "1", false, nullptr},
        {nullptr, "1", false, nullptr},
        {"relationshipGroup", "4", true, "4"},
        {"name", "", false, "probe"},
        {"name", "renamed", true, "renamed"},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.name ? c.name : "(null)") + " = " + c.value;
        EXPECT_EQ(p->SetProperty(c.name, c.value), c.ok) << what;
        if (c.readBack) {
            Variant v;
            ASSERT_TRUE(p->GetProperty(c.name, v)) << what;
            EXPECT_STREQ(v.ToString(), c.readBack) << what;
        }
    }
    // The last collision row set the property to true, which leaves the "off" bit clear; setting
    // it to false turns the bit on.
    EXPECT_EQ(p->m_physicsFlags & ENTITY_PHYS_COLLISION_OFF, 0u);
    EXPECT_TRUE(p->SetProperty("collision", "false"));
    EXPECT_EQ(p->m_physicsFlags & ENTITY_PHYS_COLLISION_OFF, ENTITY_PHYS_COLLISION_OFF);
    // Renaming through the property must also update the container's name lookup, not just the
    // field.
    EXPECT_EQ(container->FindEntityByName("renamed"), p);

    Variant v;
    // An entity reference has no text form in either direction: setting it from text was refused
    // above as well.
    EXPECT_FALSE(p->GetProperty("ref", v));
    ASSERT_TRUE(p->GetProperty("model", v));
    EXPECT_STREQ(v.ToString(), "NULL");
}

TEST_F(Members, FixedStringIsCutAtItsCapacityWithAWarning)
{
    MemberProbe* p = AddProbe("probe");
    p->m_tint = 0x12345678;
    LogCapture log;
    // The text has 10 digits and 9 letters, 19 characters in all, so it is cut after "e". Cutting
    // still counts as success; only the warning tells of it.
    EXPECT_TRUE(p->SetProperty("tag", "0123456789abcdefXYZ"));
    EXPECT_TRUE(log.Contains(LOG_WARNING, "keeps the first 15 of 19 characters"));
    EXPECT_STREQ(p->m_tag.CStr(), "0123456789abcde");
    EXPECT_EQ(p->m_tint, 0x12345678u) << "nothing past the member is touched";
    Variant v;
    ASSERT_TRUE(p->GetProperty("tag", v));
    EXPECT_STREQ(v.ToString(), "0123456789abcde");
}

TEST_F(Members, DerivedMemberHidesTheBaseOne)
{
    MemberProbe* p = AddProbe("probe");
    // The probe's own list is searched first and the search stops at its "solid", so the base
    // field m_solidType keeps its 0.
    EXPECT_TRUE(p->SetProperty("solid", "9"));
    EXPECT_EQ(p->m_mySolid, 9);
    EXPECT_EQ(p->m_solidType, 0);
    // Base members still reach through the derived list.
    EXPECT_TRUE(p->SetProperty("maxViewDist", "12"));
    EXPECT_EQ(p->m_maxViewDistance, 12.0f);
}

TEST_F(Members, AcceptEventRunsActionsByName)
{
    MemberProbe* p = AddProbe("probe");
    Probe* child = Add("child");
    Probe* grand = Add("grand");
    p->AddChild(child);
    child->AddChild(grand);
    LogCapture log;
    // The action goes down the whole tree: grand is a child of child, not of p, and is hidden too.
    EXPECT_TRUE(p->AcceptEvent("Hide", nullptr, nullptr, Variant()));
    EXPECT_TRUE(p->HasFlags(ENTITY_HIDDEN));
    EXPECT_TRUE(grand->HasFlags(ENTITY_HIDDEN));
    EXPECT_TRUE(p->AcceptEvent("Show", nullptr, nullptr, Variant()));
    EXPECT_FALSE(grand->HasFlags(ENTITY_HIDDEN));

    // "color" exists but is a value, not an action, and that is logged as an error. A name found
    // nowhere also returns false but logs nothing, which is why the log is cleared in between.
    EXPECT_FALSE(p->AcceptEvent("color", nullptr, nullptr, Variant()));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "AcceptEvent: bad action name"));
    log.Clear();
    EXPECT_FALSE(p->AcceptEvent("NoSuchAction", nullptr, nullptr, Variant()));
    EXPECT_TRUE(log.Lines().empty());

    Variant five;
    five.SetInt(5);
    EXPECT_TRUE(p->AcceptEvent("Count", nullptr, nullptr, five));
    EXPECT_EQ(p->received, std::vector<std::string>{"5"});

    EXPECT_TRUE(p->AcceptEvent("Remove", nullptr, nullptr, Variant()));
    EXPECT_TRUE(p->HasFlags(ENTITY_REMOVED));
    EXPECT_TRUE(grand->HasFlags(ENTITY_REMOVED));
    EXPECT_TRUE(p->AcceptEvent("Remove", nullptr, nullptr, Variant())) << "again: true, nothing happens";
    // p, child and grand are each queued once; the second Remove adds nothing.
    EXPECT_EQ(container->GetPendingRemovalCount(), 3u);
}

TEST_F(Members, MemberRecordsCarryThisBuildsOffsets)
{
    MemberProbe p;
    const MemberInfo* tag = FindMember(p.GetMembers(), "tag");
    ASSERT_NE(tag, nullptr);
    // The address worked out from the record's offset must match the real field, or setting by
    // name would write elsewhere in the object.
    EXPECT_EQ(MemberAddress(&p, *tag), static_cast<void*>(&p.m_tag));
    EXPECT_EQ(tag->GetCapacity(), 15u);
    const MemberInfo* color = FindMember(p.GetMembers(), "color", MEMBER_MAP_PROPERTY);
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(MemberAddress(&p, *color), static_cast<void*>(&p.m_color));
    EXPECT_STREQ(color->memberName, "m_color");
    const MemberInfo* remove = FindMember(p.GetMembers(), "Remove");
    ASSERT_NE(remove, nullptr);
    EXPECT_STREQ(remove->memberName, "ActionRemove");
    EXPECT_EQ(remove->offset, 1);
    // The third argument narrows the search to records with that flag. "Remove" was found without
    // it, but an action is not a map property.
    EXPECT_EQ(FindMember(p.GetMembers(), "Remove", MEMBER_MAP_PROPERTY), nullptr);
}

} // namespace
} // namespace zel::ai::test
