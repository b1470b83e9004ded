// The base entity's save record and its members in binary form: every member type and an
// action list come back, a child bound to a bone is bound again where it was, the model
// flags, and the records that are refused.
#include <cstring>
#include <string>

#include "engine/RenderEntity.h"
#include "engine/RenderModel.h"
#include "entities/EntityBehaviourUtil.h"
#include "entities/MemberProbe.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/SaveGame.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileStream.h"

namespace zel::ai::test {
namespace {

// Where the members begin in the record of an entity without a render entity.
constexpr size_t SAVE_BIN_MEMBERS_AT = 112;
// The parent's id takes four bytes here and the bone index the next four. Like the offset above,
// this holds only for a record whose first byte is 0, since a render entity adds fields in front.
constexpr size_t SAVE_BIN_PARENT_AT = 67;

// Reads a number stored lowest byte first. The step through u8 is needed because a negative char
// would otherwise spread its sign into the upper bytes. The caller must make sure that four bytes
// follow.
u32 SaveBinU32(const std::string& b, size_t at)
{
    return u32(u8(b[at])) | (u32(u8(b[at + 1])) << 8) | (u32(u8(b[at + 2])) << 16) | (u32(u8(b[at + 3])) << 24);
}

// Overwrites four bytes in place in the order SaveBinU32 reads them, so the record keeps its
// length and later offsets stay true.
void SaveBinPut(std::string& b, size_t at, u32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = char(v >> (8 * i));
}

class SaveBinary : public BehaviourTest {
protected:
    void SetUp() override
    {
        BehaviourTest::SetUp();
        // The registration is not undone in TearDown, so a later test in the same process finds
        // the class already there and must not register it twice.
        if (!ClassRegistry::FindByName("MemberProbe")) {
            ASSERT_TRUE(ClassRegistry::Register(&MemberProbe::s_classDesc));
        }
        Defs("Def = { Probe = { class = 'MemberProbe' }, Six = { class = 'BaseEntity', model = 'models/test/six' },"
             " Bare = { class = 'BaseEntity' } }");
        ASSERT_TRUE(ActionEventManager::Create());
    }
    void TearDown() override
    {
        ActionEventManager::Destroy();
        BehaviourTest::TearDown();
    }

    // The entity's record as SaveBinary writes it.
    std::string Record(BaseEntity* e)
    {
        const std::string path = TestRoot() + "/record.bin";
        {
            // The inner block closes the file before it is read back; with the handle still open,
            // the last bytes might not be in the file yet.
            FileHandle out = FileServer::Get()->Open(path.c_str(), FILE_OPEN_WRITE, FILE_ACCESS_TRUSTED);
            EXPECT_TRUE(out.IsOpen());
            EXPECT_TRUE(e->SaveBinary(out));
        }
        return zel::test::ReadFile(path);
    }
    // LoadBinary of the bytes; all of them must be read on success.
    bool Load(BaseEntity* e, const std::string& bytes)
    {
        FileHandle in(MemoryFile::Create(bytes.data(), u32(bytes.size()), 0, false), "record.bin");
        const bool ok = e->LoadBinary(in);
        // A successful load must end exactly at the last byte. Bytes left over would mean that
        // writer and reader disagree about a field. After a refusal the position is not checked.
        if (ok)
            EXPECT_EQ(in.Tell(), u32(bytes.size()));
        return ok;
    }
    // A fresh entity of the definition, created as a save creates it (no Spawn).
    BaseEntity* Fresh(const char* def, const char* name)
    {
        // Ids count down from the top, ENTITY_MAX_OBJECTS - 1 first, then - 2, so no two of these
        // entities share one within a test.
        BaseEntity* e = container->CreateEntityFromSave(def, name, EntityId(i32(ENTITY_MAX_OBJECTS) - 1 - m_fresh++));
        EXPECT_NE(e, nullptr);
        return e;
    }
    int m_fresh = 0;
};

TEST_F(SaveBinary, EveryMemberTypeAndAnActionListComeBack)
{
    auto* p = static_cast<MemberProbe*>(container->SpawnEntity("Probe", "p"));
    BaseEntity* target = container->SpawnEntity("Bare", "target");
    ASSERT_TRUE(p && target);
    p->m_count = -7;
    p->m_tint = 0x7F00FF00u;
    p->m_speed = 2.5f;
    p->m_armed = true;
    p->m_label = "a label with spaces";
    // Exactly 15 characters, the most this fixed string holds, so the longest allowed value is
    // covered. The test of bad records stores a length of 16.
    p->m_tag.Assign("fifteen chars!!");
    p->m_ref = target;
    p->m_offset = Vec3(1, 2, 3);
    p->m_turn = Quaternion(0.0f, 0.6f, 0.0f, 0.8f);
    p->m_aim = Vec3(0, 1, 0);
    p->m_handle = target->GetId();
    p->m_mySolid = 3;
    p->m_health = 33.0f;
    p->m_maxHealth = 50.0f;
    p->m_relationshipGroup = 7;
    p->m_color = 0x80112233u;
    p->SetPosition(Vec3(4, 5, 6));
    XmlDoc doc;
    ASSERT_TRUE(doc.Parse("<ActionList><FireAction Target=\"target\" Action=\"Hide\" Delay=\"0.5\"/></ActionList>"));
    ASSERT_TRUE(ActionList::LoadXml(doc.Root("ActionList"), p->m_onFire));
    // Without this check an empty list on both sides could pass for a restored one.
    ASSERT_NE(p->m_onFire.head, nullptr);

    const std::string bytes = Record(p);
    EXPECT_EQ(bytes[0], 0) << "no render entity: field 1 is 0 and fields 2 to 6 are absent";
    EXPECT_EQ(SaveBinU32(bytes, SAVE_BIN_MEMBERS_AT), u32(MEMBER_INT)) << "members start with their type";
    // A member is stored as its type in four bytes followed by its value, so the count of -7 sits
    // four bytes after the start.
    EXPECT_EQ(SaveBinU32(bytes, SAVE_BIN_MEMBERS_AT + 4), u32(-7));

    auto* q = static_cast<MemberProbe*>(Fresh("Probe", "q"));
    ASSERT_TRUE(Load(q, bytes));
    EXPECT_EQ(q->m_count, -7);
    EXPECT_EQ(q->m_tint, 0x7F00FF00u);
    EXPECT_EQ(q->m_speed, 2.5f);
    EXPECT_TRUE(q->m_armed);
    EXPECT_EQ(q->m_label, "a label with spaces");
    EXPECT_STREQ(q->m_tag.CStr(), "fifteen chars!!");
    // The reference comes back as the very same object because the target is still alive in the
    // container when the record is loaded.
    EXPECT_EQ(q->m_ref, target);
    EXPECT_EQ(q->m_offset.y, 2.0f);
    EXPECT_EQ(q->m_turn.y, 0.6f);
    EXPECT_EQ(q->m_aim.y, 1.0f);
    EXPECT_EQ(q->m_handle, target->GetId());
    EXPECT_EQ(q->m_mySolid, 3);
    EXPECT_EQ(q->m_health, 33.0f);
    EXPECT_EQ(q->m_maxHealth, 50.0f);
    EXPECT_EQ(q->m_relationshipGroup, 7);
    EXPECT_EQ(q->m_color, 0x80112233u);
    EXPECT_NEAR(q->GetPosition().z, 6.0f, 1e-5f);
    ASSERT_NE(q->m_onFire.head, nullptr);
    EXPECT_EQ(q->m_onFire.count, 1u);
    EXPECT_STREQ(q->m_onFire.head->action.CStr(), "Hide");
    // A reference to an entity that is gone reads as none.
    p->m_ref = nullptr;
    // The first load left the target in q->m_ref, so this also shows that a stored 'none'
    // overwrites an older reference.
    EXPECT_TRUE(Load(q, Record(p)));
    EXPECT_EQ(q->m_ref, nullptr);
}

TEST_F(SaveBinary, AChildOnBoneThreeIsBoundThereAgain)
{
    BaseEntity* parent = container->SpawnEntity("Six", "parent");
    BaseEntity* child = container->SpawnEntity("Bare", "child");
    ASSERT_TRUE(parent && child);
    parent->SetPosition(Vec3(10, 0, 0));
    BaseEntity::BindChildToBone(parent, child, 3);
    // Moving the child after binding gives it an offset from the bone, so the record has to carry
    // the offset as well as the bone's number.
    child->SetPosition(Vec3(12.5f, 1.0f, 0.25f));
    const Matrix4 world = child->GetWorldMatrix();
    const std::string bytes = Record(child);
    EXPECT_EQ(SaveBinU32(bytes, SAVE_BIN_PARENT_AT), u32(parent->GetId().value));
    EXPECT_EQ(SaveBinU32(bytes, SAVE_BIN_PARENT_AT + 4), 3u);

    BaseEntity* again = Fresh("Bare", "again");
    ASSERT_TRUE(Load(again, bytes));
    EXPECT_EQ(again->GetParent(), parent);
    EXPECT_EQ(again->m_parentBone, 3);
    for (int k = 0; k < 16; ++k)
        EXPECT_NEAR(again->GetWorldMatrix().m[k], world.m[k], 1e-5f) << k;
    // It moves with its bone, as the saved child does.
    parent->SetPosition(Vec3(11, 0, 0));
    // Makes sure that the saved child really moved with its parent; otherwise the comparison below
    // could pass with both children standing still.
    EXPECT_GT(child->GetPosition().x, 12.5f);
    for (int k = 0; k < 16; ++k)
        EXPECT_NEAR(again->GetWorldMatrix().m[k], child->GetWorldMatrix().m[k], 1e-4f) << k;
}

TEST_F(SaveBinary, ModelFlagsFollowTheDefinition)
{
    BaseEntity* same = container->SpawnEntity("Six", "same");
    BaseEntity* other = container->SpawnEntity("Six", "other");
    ASSERT_TRUE(same && other);
    other->SetModelByName("models/test/chain", nullptr);
    const std::string a = Record(same);
    ASSERT_GE(a.size(), 3u);
    // The three bytes say whether there is a render entity, whether a model name is stored and
    // whether a skin name is stored. The explicit length is needed because the string contains
    // zero bytes.
    EXPECT_EQ(a.substr(0, 3), std::string("\1\0\0", 3)) << "a render entity, the definition's model and skin";
    const std::string b = Record(other);
    EXPECT_EQ(b.substr(0, 3), std::string("\1\1\0", 3));
    // A stored model name follows the three flags: its length in four bytes at 3, then the
    // characters from 7 on, without a terminator being counted.
    const u32 n = SaveBinU32(b, 3);
    EXPECT_EQ(b.substr(7, n), other->GetModelData()->GetName());

    BaseEntity* fromDef = Fresh("Six", "fromDef");
    ASSERT_TRUE(Load(fromDef, a));
    ASSERT_NE(fromDef->GetModelData(), nullptr);
    EXPECT_EQ(fromDef->GetModelData(), same->GetModelData());
    BaseEntity* changed = Fresh("Six", "changed");
    ASSERT_TRUE(Load(changed, b));
    EXPECT_EQ(changed->GetModelData(), other->GetModelData());

    // A skin the model lacks: the name is read, skin 0 is used with the model's ERROR.
    std::string skinned = a;
    skinned[2] = 1;
    const std::string name = "chrome";
    // Record a stores no model name, so the skin name belongs directly after the flags: length 6
    // in four bytes, then the six letters of 'chrome'.
    skinned.insert(3, std::string("\6\0\0\0", 4) + name);
    BaseEntity* wrongSkin = Fresh("Six", "wrongSkin");
    LogCapture log;
    ASSERT_TRUE(Load(wrongSkin, skinned));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Wrong skin name 'chrome'"));
    EXPECT_EQ(wrongSkin->m_renderEntity->GetRequestedSkin(), 0);
}

TEST_F(SaveBinary, BadRecordsAreRefusedWithOneError)
{
    auto* p = static_cast<MemberProbe*>(container->SpawnEntity("Probe", "p"));
    p->m_label = "abc";
    p->m_tag.Assign("tag");
    const std::string good = Record(p);
    // count (4 + 4), tint (4 + 4), speed (4 + 4), armed (4 + 1), label (4 + 4 + 3), tag.
    const size_t tagAt = SAVE_BIN_MEMBERS_AT + 8 + 8 + 8 + 5 + 11;
    // The offsets are added up by hand: the label starts at 112 + 29 = 141 and the tag at 152.
    // These checks stop the test if the layout or the member order changes, before the cases
    // overwrite the wrong field.
    ASSERT_EQ(SaveBinU32(good, tagAt), u32(MEMBER_FIXED_STRING));
    ASSERT_EQ(SaveBinU32(good, tagAt + 4), 3u);
    const size_t labelAt = SAVE_BIN_MEMBERS_AT + 8 + 8 + 8 + 5;
    struct Case {
        const char* what;
        size_t at;
        u32 value;
        const char* error;
    };
    // Each case replaces four bytes of a valid record. 16 and 32 are one past the largest allowed
    // values. The length 0xFFFFFFF0 is so large that adding it to the read position in 32 bits
    // would wrap round: 149 + 0xFFFFFFF0 gives 133, which looks as if it were inside the file.
    const Case cases[] = {
        {"stored member type differs", SAVE_BIN_MEMBERS_AT, u32(MEMBER_FLOAT), "is stored as type 3, not 1"},
        {"parent is the entity itself", SAVE_BIN_PARENT_AT, 0, "its parent is the entity itself"},
        {"fixed string past its capacity", tagAt + 4, 16, "holds 15 characters, 16 stored"},
        {"string longer than the file", labelAt + 4, 0xFFFFFFF0u, "does not read"},
        {"relationship group 32", 95, 32, "relationship group is outside 0..31"},
    };
    for (const Case& c : cases) {
        std::string bytes = good;
        auto* q = static_cast<MemberProbe*>(Fresh("Probe", nullptr));
        // The id of q is known only once it has been created, so the parent case keeps 0 in the
        // table and gets the real value here.
        SaveBinPut(bytes, c.at, c.at == SAVE_BIN_PARENT_AT ? u32(q->GetId().value) : c.value);
        LogCapture log;
        EXPECT_FALSE(Load(q, bytes)) << c.what;
        u32 errors = 0;
        for (const auto& line : log.Lines())
            errors += line.level == LOG_ERROR ? 1u : 0u;
        EXPECT_GE(errors, 1u) << c.what;
        EXPECT_TRUE(log.ContainsAny(c.error)) << c.what;
        // A refused record must not leave the entity attached to a parent.
        EXPECT_EQ(q->GetParent(), nullptr) << c.what;
    }
    // A descendant as parent is refused as well.
    BaseEntity* top = Fresh("Bare", "top");
    BaseEntity* below = Fresh("Bare", "below");
    // With below under top, a record that names below as the parent of top would close a ring in
    // the hierarchy. Load has to look through the descendants to notice it.
    BaseEntity::BindChildToBone(top, below, 0);
    std::string cycle = Record(container->SpawnEntity("Bare", "plain"));
    SaveBinPut(cycle, SAVE_BIN_PARENT_AT, u32(below->GetId().value));
    LogCapture log;
    EXPECT_FALSE(Load(top, cycle));
    EXPECT_TRUE(log.ContainsAny("its parent is the entity itself or one of its descendants"));
    // Every shorter record fails.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        auto* q = static_cast<MemberProbe*>(Fresh("Probe", nullptr));
        LogCapture quiet;
        EXPECT_FALSE(Load(q, good.substr(0, cut))) << cut;
    }
}

} // namespace
} // namespace zel::ai::test
