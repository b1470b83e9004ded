// A level's entities from XML, the entity element's attributes and members both ways,
// and the shared attribute readers.
#include "entities/EntitiesTestUtil.h"
#include "entities/MemberProbe.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/EntityXml.h"
#include "kernel/ClassRegistry.h"
#include "kernel/Log.h"

namespace zel::ai::test {
namespace {

// Turns entity elements written as XML text into entities in a container and checks what loads,
// what is refused and what a save writes back. The fixture registers the probe class and loads
// three small definitions before each test. Level tests pass their text through LoadLevel and then
// look at the container, the log and the hook counter; save tests fill an empty element with Save
// and load it again, in part through RoundTrip. The attribute readers are tried on bare documents
// without entities.
class LevelXml : public EntityTest {
protected:
    void SetUp() override
    {
        EntityTest::SetUp();
        // TearDown here does not unregister the class, so it may still be there from an earlier
        // test. Registering only when the lookup fails covers both cases.
        if (!ClassRegistry::FindByName("MemberProbe")) {
            ASSERT_TRUE(ClassRegistry::Register(&MemberProbe::s_classDesc));
        }
        // Any earlier definitions are dropped first, so a test sees just the three loaded below.
        EntityDefs::Destroy(EntityDefs::Get());
        ASSERT_NE(EntityDefs::Create(), nullptr);
        // Dark sets shadowCaster to false so that a test can make an entity differ from its own
        // definition.
        WriteData("level_defs.lua", "Def = { Probe = { class = 'MemberProbe' }, Crate = { class = 'BaseEntity' },"
                                    " Dark = { class = 'BaseEntity', shadowCaster = false } }");
        ASSERT_TRUE(EntityDefs::Get()->Load("level_defs.lua"));
        ASSERT_TRUE(ActionEventManager::Create());
    }
    void TearDown() override
    {
        ActionEventManager::Destroy();
        EntityTest::TearDown();
        // The definitions go last, so they still exist during whatever the base fixture's teardown
        // does with the entities.
        EntityDefs::Destroy(EntityDefs::Get());
    }
    // Loads "<EntityContainer>body</EntityContainer>".
    bool LoadLevel(const std::string& body, bool localOnly = false)
    {
        XmlDoc doc;
        // EXPECT, because gtest's ASSERT macros return without a value and so do not compile in a
        // function returning bool. After a failed parse the code runs on.
        EXPECT_TRUE(doc.Parse("<Scene><EntityContainer>" + body + "</EntityContainer></Scene>"));
        XmlFileNode scene = doc.Root("Scene");
        XmlFileNode element(*scene.FindChild("EntityContainer"));
        return localOnly ? container->LoadFromXmlNodeLocalOnly(element) : container->LoadFromXmlNode(element);
    }
    // Lets a test give an entity's output some records without loading the whole entity from XML.
    bool Load(ActionList& list, const std::string& records)
    {
        XmlDoc doc;
        EXPECT_TRUE(doc.Parse("<ActionList>" + records + "</ActionList>"));
        return ActionList::LoadXml(doc.Root("ActionList"), list);
    }
    // An entity saved into a fresh element and loaded into a fresh entity of its class.
    MemberProbe* RoundTrip(MemberProbe* from, const char* newName)
    {
        XmlDoc doc;
        EXPECT_TRUE(doc.Parse("<Entity/>"));
        XmlFileNode element = doc.Root("Entity");
        EXPECT_TRUE(from->Save(element));
        // The original is still in the container under its own name, and a second entity of that
        // name would be refused, so the element is renamed before it is read.
        element.SetAttribute("Name", newName);
        EXPECT_NE(container->ReadEntity(element), ENTITY_ID_NONE);
        // The cast is unchecked: the saved definition must be one that creates a MemberProbe. If
        // the name is not found, the null passes through for the caller to test.
        return static_cast<MemberProbe*>(container->FindEntityByName(newName));
    }
};

TEST_F(LevelXml, LevelElementsCreateTheirEntities)
{
    LogCapture log;
    ASSERT_TRUE(LoadLevel(R"(<Entity Name="one" Def="Crate" Pos="1 2 3"/><!-- a note --> text
        <Prop Name="x"/><Entity Name="two" Def="Probe" Pos="0 0 0" count="4"/>)"));
    EXPECT_EQ(container->GetEntityCount(), 2);
    // Counting all warnings and then matching the text of one shows that the XML comment and the
    // loose text between the elements pass silently, and that only the unknown element is
    // reported.
    size_t warnings = 0;
    for (const auto& line : log.Lines())
        warnings += line.level == LOG_WARNING ? 1 : 0;
    EXPECT_EQ(warnings, 1u);
    EXPECT_TRUE(log.Contains(LOG_WARNING, "EntityContainer::LoadFromXmlNode: Unknown tag: '<Prop>'"));
    EXPECT_TRUE(container->IsLevelLoaded());
    // The hook runs once for the level, not once for each of the two entities.
    EXPECT_EQ(hooks.levelLoads, 1);
    EXPECT_EQ(container->FindEntityByName("one")->GetPosition().z, 3.0f);
    EXPECT_EQ(static_cast<MemberProbe*>(container->FindEntityByName("two"))->m_count, 4);
}

// A refused entity costs the level only itself: its error and a line naming it are logged,
// a half-loaded one is removed, and the entities after it load.
TEST_F(LevelXml, ARefusedEntityIsLeftOutAndTheLevelLoadsOn)
{
    // One character more than the 51 that the error messages give as the limit.
    const std::string long52(52, 'n');
    // kept is how many entities of the body itself survive. Only the duplicate case keeps one, the
    // first "a"; the second is turned away even though its definition differs.
    const struct {
        const char* what;
        std::string body;
        const char* error;
        int kept;
    } cases[] = {
        {"duplicate", R"(<Entity Name="a" Def="Crate" Pos="0 0 0"/><Entity Name="a" Def="Probe" Pos="0 0 0"/>)",
         "Attempting to load object 'a' of prototype 'Probe' but an object with this name already exists", 1},
        {"no def", R"(<Entity Name="b"/>)", "No prototype name for entity 'b'", 0},
        {"no name", R"(<Entity Def="Crate"/>)", "No name for the entity", 0},
        {"unknown def", R"(<Entity Name="c" Def="Nope"/>)", "Unknown prototype for entity 'c': 'Nope'", 0},
        {"no pos", R"(<Entity Name="d" Def="Crate"/>)", "Empty 'Pos' attribute for entity 'd'", 0},
        {"long name", "<Entity Name=\"" + long52 + "\" Def=\"Crate\" Pos=\"0 0 0\"/>", "longer than 51", 0},
        {"long def", "<Entity Name=\"e\" Def=\"" + long52 + "\" Pos=\"0 0 0\"/>", "longer than 51", 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // Each case loads an entity called "after", so without clearing, the second case would
        // already refuse it as a duplicate. The hook counter is reset for the same reason: it is
        // expected to be 1 every time.
        container->Clear();
        hooks.levelLoads = 0;
        LogCapture log;
        EXPECT_TRUE(LoadLevel(k.body + R"(<Entity Name="after" Def="Probe" Pos="0 0 0" count="2"/>)"));
        EXPECT_TRUE(log.Contains(LOG_ERROR, k.error));
        EXPECT_TRUE(log.Contains(LOG_ERROR, "refused, the level loads without it"));
        // A removed entity stays in the container until it is purged, so the count is read only
        // afterwards: 1 + 1 = 2 for the duplicate case and 0 + 1 = 1 for the others.
        container->PurgeRemoved();
        EXPECT_EQ(container->GetEntityCount(), k.kept + 1);
        // Checked apart from the entity count, because a name left behind by a refused entity
        // could block a later one of the same name.
        EXPECT_EQ(container->GetNameMapSize(), size_t(k.kept + 1)) << "no trace in the name map";
        auto* after = static_cast<MemberProbe*>(container->FindEntityByName("after"));
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(after->m_count, 2);
        EXPECT_TRUE(container->IsLevelLoaded());
        EXPECT_EQ(hooks.levelLoads, 1);
    }
    // A level of nothing but bad entities names the first few and then counts them.
    container->Clear();
    std::string bad;
    for (int i = 0; i < 40; ++i)
        bad += "<Entity Name=\"x" + std::to_string(i) + "\" Def=\"Nope\"/>";
    LogCapture log;
    EXPECT_TRUE(LoadLevel(bad));
    int named = 0;
    for (const auto& line : log.Lines())
        named += line.text.find("refused, the level loads without it") != std::string::npos;
    // Of the 40 refused entities 32 get a line of their own; the remaining 8 show up only in the
    // total.
    EXPECT_EQ(named, 32);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "40 entities refused in all"));
    // An element that is not an EntityContainer fails the whole call, unlike a bad entity inside a
    // proper one.
    EXPECT_FALSE(container->LoadFromXmlNode(XmlFileNode("Container")));
}

TEST_F(LevelXml, ClientsSkipServerEntities)
{
    // With localOnly set, an entity marked netSync is passed over. "maybe" is not a readable
    // boolean, so that entity counts as local and loads.
    ASSERT_TRUE(LoadLevel(R"(<Entity Name="server" Def="Crate" Pos="0 0 0" netSync="yes"/>
        <Entity Name="local" Def="Crate" Pos="0 0 0" netSync="maybe"/>)",
                          true));
    EXPECT_EQ(container->FindEntityByName("server"), nullptr);
    EXPECT_NE(container->FindEntityByName("local"), nullptr);
}

// The readers return whether they got a value and leave the caller's variable alone if they did
// not. Each loop therefore presets the variable, and the failing rows expect that preset back.
TEST_F(LevelXml, AttributeReaders)
{
    XmlDoc doc;
    ASSERT_TRUE(doc.Parse(R"(<E a="TRUE" b="Yep" c="NONE" d="on" e="0x10" f="010" g="4294967296" h="-5" i="abc"
        j="0xFF00FF00" k="-2147483649" s="text"/>)"));
    const XmlFileNode e = doc.Root("E");
    // Case does not matter and the word need not be an exact "yes" or "no": "Yep" reads true and
    // "NONE" false. "on" is neither, so it fails and the preset true stays.
    const struct {
        const char* name;
        bool ok;
        bool value;
    } bools[] = {{"a", true, true}, {"b", true, true}, {"c", true, false}, {"d", false, true}, {"zz", false, true}};
    for (const auto& k : bools) {
        bool v = true;
        EXPECT_EQ(ReadBoolAttribute(e, k.name, v), k.ok) << k.name;
        EXPECT_EQ(v, k.value) << k.name;
    }
    // The prefix picks the base: "0x10" is 16 and "010" is octal 8. "0xFF00FF00" is above the
    // largest i32 but is accepted as a bit pattern, while 4294967296 (2^32) and -2147483649 (one
    // below the smallest i32) are refused.
    const struct {
        const char* name;
        bool ok;
        i32 value;
    } ints[] = {{"e", true, 16},  {"f", true, 8},   {"g", false, 99}, {"h", true, -5},
                {"i", false, 99}, {"j", true, i32(0xFF00FF00u)},      {"k", false, 99}, {"zz", false, 99}};
    for (const auto& k : ints) {
        i32 v = 99;
        EXPECT_EQ(ReadIntAttribute(e, k.name, v), k.ok) << k.name;
        EXPECT_EQ(v, k.value) << k.name;
    }
    // Colours as the level format writes them, and packed numbers as saves write them.
    XmlDoc colours;
    ASSERT_TRUE(colours.Parse(R"(<E rgba="86 92 104 255" rgb=" 140	154 170 " hex="0x7F00FF00" dec="255"
        two="1 2" word="red" wide="300 0 0 0"/>)"));
    const XmlFileNode c = colours.Root("E");
    // Separate numbers are red, green, blue and alpha, packed with alpha on top: 86 92 104 255 is
    // 0x56, 0x5C, 0x68, 0xFF and gives 0xFF565C68. Three numbers get alpha 255, a single number is
    // the packed value itself, and two are refused. A component over 255 keeps its low 8 bits: 300
    // - 256 = 44 = 0x2C.
    const struct {
        const char* name;
        bool ok;
        u32 value;
    } colourCases[] = {{"rgba", true, 0xFF565C68u}, {"rgb", true, 0xFF8C9AAAu}, {"hex", true, 0x7F00FF00u},
                       {"dec", true, 0x000000FFu},  {"two", false, 99u},        {"word", false, 99u},
                       {"wide", true, 0x002C0000u}, {"zz", false, 99u}};
    for (const auto& k : colourCases) {
        u32 v = 99;
        EXPECT_EQ(ReadColorAttribute(c, k.name, v), k.ok) << k.name;
        EXPECT_EQ(v, k.value) << k.name;
    }
    std::string s = "kept";
    EXPECT_FALSE(ReadStringAttribute(e, "zz", s));
    EXPECT_FALSE(ReadStringAttribute(e, nullptr, s));
    EXPECT_EQ(s, "kept");
    EXPECT_TRUE(ReadStringAttribute(e, "s", s));
    EXPECT_EQ(s, "text");
    bool b = false;
    // The end of a child list has no element behind it; reading from such a node simply fails.
    EXPECT_FALSE(ReadBoolAttribute(XmlFileNode(*doc.file.ChildrenEnd()), "a", b));
}

TEST_F(LevelXml, SpawnAndCreateFromSave)
{
    // An empty name is accepted here, though an entity element without a name is refused, and it
    // adds no entry to the name map.
    BaseEntity* unnamed = container->SpawnEntity("Crate", "");
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(container->GetNameMapSize(), 0u);
    // A free slot under a saved handle: exactly that handle.
    const EntityId saved = (3 << ENTITY_SLOT_BITS) | 77;
    BaseEntity* restored = container->CreateEntityFromSave("Probe", "restored", saved);
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->m_id, saved);
    LogCapture log;
    // The handle is now taken, so a second entity asking for it is refused rather than given
    // another one. The checks below make sure its name is not left behind and that the count stays
    // at 2.
    EXPECT_EQ(container->CreateEntityFromSave("Probe", "again", saved), nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Could not add object with own id"));
    EXPECT_EQ(container->FindEntityByName("again"), nullptr);
    EXPECT_EQ(container->GetEntityCount(), 2);
}

TEST_F(LevelXml, ColourMembersReadWhole)
{
    // Read as a plain integer, the first tint would stop at 86 and become 0x00000056. The second
    // has too few numbers, but unlike a missing Pos that does not cost the entity its place in the
    // level.
    ASSERT_TRUE(LoadLevel(R"(<Entity Name="rgba" Def="Probe" Pos="0 0 0" tint="86 92 104 255"/>
        <Entity Name="bad" Def="Probe" Pos="0 0 0" tint="86 92"/>)"));
    const auto* rgba = static_cast<MemberProbe*>(container->FindEntityByName("rgba"));
    const auto* bad = static_cast<MemberProbe*>(container->FindEntityByName("bad"));
    ASSERT_TRUE(rgba && bad);
    EXPECT_EQ(rgba->m_tint, 0xFF565C68u) << "not its first number taken as blue";
    EXPECT_EQ(bad->m_tint, 0u) << "an unreadable colour keeps the default";
}

TEST_F(LevelXml, EntityElementsBothWays)
{
    // Short vectors are filled up: Pos "1 2" becomes (1, 2, 0) and Rot "0 0" becomes (0, 0, 0, 1).
    // The aim has length 5 and is divided by it, giving (0, 0, 1).
    ASSERT_TRUE(LoadLevel(R"(<Entity Name="p" Def="Probe" Pos="1 2" Rot="0 0" collision="false" tint="0x7F00FF00"
        label="free text" aim="0 0 5"/>)"));
    MemberProbe* p = static_cast<MemberProbe*>(container->FindEntityByName("p"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetPosition().z, 0.0f) << "a missing number reads 0";
    EXPECT_EQ(p->GetRotation(), Quaternion::Identity()) << "w reads 1";
    // The attribute and the flag are opposites: collision="false" sets the bit.
    EXPECT_NE(p->m_physicsFlags & ENTITY_PHYS_COLLISION_OFF, 0u);
    EXPECT_EQ(p->m_tint, 0x7F00FF00u);
    EXPECT_EQ(p->m_label, "free text");
    EXPECT_EQ(p->m_aim.z, 1.0f) << "directions are normalised";
    EXPECT_TRUE(p->m_tag.IsEmpty());

    p->m_tint = 0xFF00FF00u;
    p->m_tag.Assign("tagged");
    // 1.25 is exact in binary and short in decimal, so it survives the trip through text and can
    // be compared without a tolerance.
    p->m_speed = 1.25f;
    p->m_armed = true;
    p->SetPosition(Vec3(4, 5, 6));
    p->SetRelationshipGroup(3);
    ASSERT_TRUE(Load(p->m_onFire, R"(<FireAction Target="x" Action="Show" Delay="1"/>)"));
    MemberProbe* q = RoundTrip(p, "q");
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->m_tint, 0xFF00FF00u);
    EXPECT_STREQ(q->m_tag.CStr(), "tagged");
    EXPECT_EQ(q->m_speed, 1.25f);
    EXPECT_TRUE(q->m_armed);
    EXPECT_EQ(q->m_relationshipGroup, 3);
    EXPECT_EQ(q->GetPosition().y, 5.0f);
    EXPECT_NE(q->m_physicsFlags & ENTITY_PHYS_COLLISION_OFF, 0u);
    ASSERT_EQ(q->m_onFire.count, 1u);
    EXPECT_EQ(q->m_onFire.head->delay, 1.0f);

    // Without "collision" the bit is cleared; an absent fixed string empties.
    p->m_physicsFlags &= ~u32(ENTITY_PHYS_COLLISION_OFF);
    p->m_tag.Clear();
    ActionList::Clear(p->m_onFire);
    XmlDoc doc;
    ASSERT_TRUE(doc.Parse("<Entity/>"));
    XmlFileNode element = doc.Root("Entity");
    ASSERT_TRUE(p->Save(element));
    EXPECT_EQ(element.GetAttribute("collision"), nullptr);
    EXPECT_TRUE(element.FindChild("ActionList") == element.ChildrenEnd()) << "no actions, no list";
    // q still has the collision bit and the tag "tagged" from its first load, so this shows that a
    // missing attribute resets both instead of leaving the old values.
    EXPECT_EQ(q->Load(element), true);
    EXPECT_EQ(q->m_physicsFlags & ENTITY_PHYS_COLLISION_OFF, 0u);
    EXPECT_TRUE(q->m_tag.IsEmpty());
}

TEST_F(LevelXml, SaveNeedsANameAndLoadNeedsAPosition)
{
    XmlDoc doc;
    ASSERT_TRUE(doc.Parse("<Entity/>"));
    XmlFileNode element = doc.Root("Entity");
    // Never added to the container and made without a definition. Save needs only the name and
    // writes a placeholder text for Def.
    BaseEntity loose;
    loose.m_name.Assign("loose");
    ASSERT_TRUE(loose.Save(element));
    EXPECT_STREQ(element.GetAttribute("Def"), "***No EntityDef***");
    EXPECT_STREQ(element.GetAttribute("Rot"), "0.000 0.000 0.000 1.000");
    EXPECT_STREQ(element.GetAttribute("color"), "0xFFFFFFFF");
    EXPECT_EQ(element.GetAttribute("shadowCaster"), nullptr);

    BaseEntity* dark = container->SpawnEntity("Dark", "dark");
    ASSERT_NE(dark, nullptr);
    EXPECT_FALSE(dark->m_shadowCaster) << "spawned as the definition says";
    // The definition says false, so true is a difference that Save has to write out.
    dark->m_shadowCaster = true;
    XmlDoc doc2;
    ASSERT_TRUE(doc2.Parse("<Entity/>"));
    XmlFileNode e2 = doc2.Root("Entity");
    ASSERT_TRUE(dark->Save(e2));
    EXPECT_STREQ(e2.GetAttribute("shadowCaster"), "true") << "differs from the definition";

    LogCapture log;
    BaseEntity unnamed;
    // The name is checked before anything else can help: the element already holds a good save,
    // yet the call fails. An entity that was never added prints its id as -1.
    EXPECT_FALSE(unnamed.Save(element));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "BaseEntity::Save: Failed to save entity (id: -1): empty name"));
    XmlDoc noPos;
    ASSERT_TRUE(noPos.Parse(R"(<Entity Pos=""/>)"));
    // An empty Pos is refused just like a missing one. The element has no Name, so the name in the
    // message comes from the entity itself.
    EXPECT_FALSE(loose.Load(noPos.Root("Entity")));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "PhysEntity::Load: Empty 'Pos' attribute for entity 'loose'"));
}

} // namespace
} // namespace zel::ai::test
