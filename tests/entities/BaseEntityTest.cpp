// The base entity: defaults, names, the think callback, removal with its events, the
// debug description, subscriptions and what physics asks of it.
#include "entities/EntitiesTestUtil.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "kernel/CVar.h"

namespace zel::ai::test {
namespace {

// Posting an event only queues it, so tests on this fixture call Deliver before they read a
// probe's events or the journal. The queue can also be inspected undelivered, through its pending
// count.
class Entity : public EntityTest {
protected:
    // Delivers the queued events.
    void Deliver() { events->Update(0.0f); }
};

TEST(BaseEntityDefaults, Constructor)
{
    // Built on the stack and never added to a container, so each id and hierarchy link must still
    // read ENTITY_ID_NONE.
    BaseEntity e;
    EXPECT_EQ(e.m_flags, 0);
    for (EntityId id : {e.m_id, e.m_updateId, e.m_networkId, e.m_parent, e.m_firstChild, e.m_lastChild,
                        e.m_nextSibling, e.m_prevSibling})
        EXPECT_EQ(id, ENTITY_ID_NONE);
    // -1 stands for no bone, because 0 is a real one: AddChild attaches to bone 0 in the hierarchy
    // test below.
    EXPECT_EQ(e.m_parentBone, -1);
    EXPECT_EQ(e.m_boneCount, 1u);
    EXPECT_EQ(e.m_pivotCount, 1u);
    EXPECT_TRUE(e.m_pivots.test(0));
    EXPECT_EQ(e.m_pivots.count(), 1u);
    EXPECT_EQ(e.m_worldMatrix, Matrix4::Identity());
    // With a single bone the matrix array is the entity's own world matrix. The pointer refers
    // into the object itself, so a bytewise copy of an entity would go on pointing at the source's
    // matrix.
    EXPECT_EQ(e.m_boneMatrices, &e.m_worldMatrix);
    EXPECT_EQ(e.m_localBounds[0].x, -1.0f);
    EXPECT_EQ(e.m_localBounds[1].z, 1.0f);
    EXPECT_EQ(e.m_color, 0xFFFFFFFFu);
    EXPECT_EQ(e.m_opacity, 1.0f);
    // Compared with the live variable instead of a literal, so the test holds for whatever value
    // the variable has.
    EXPECT_EQ(e.m_maxViewDistance, CVar::Find("ai_maxViewDist")->GetFloat());
    EXPECT_TRUE(e.m_shadowCaster);
    // One behind the container's stamp, so a new entity can't be taken for one already stamped
    // with the current value.
    EXPECT_EQ(e.m_updateStamp, EntityContainer::s_updateStamp - 1);
    EXPECT_EQ(e.m_health, 0.0f);
    EXPECT_EQ(e.m_sceneItem, -1);
    EXPECT_EQ(e.GetName(), nullptr);
    EXPECT_EQ(e.GetDefName(), nullptr);
    EXPECT_EQ(e.GetClassDesc(), &BaseEntity::s_classDesc);
}

TEST(BaseEntityDefaults, DebugDescription)
{
    BaseEntity e;
    e.m_id = 5;
    FixedString<ENTITY_DESCRIPTION_SIZE> text;
    e.GetDebugDescription(text);
    // The network id and the name are left out while unset, but a missing definition still prints
    // as '(null)'. The second half sets all three and expects each of them in the text.
    EXPECT_STREQ(text.CStr(), "Type: 'BaseEntity', id: 5, def = '(null)'");

    EntityDef def;
    def.name.Assign("Crate");
    e.m_def = &def;
    e.m_networkId = 3;
    e.m_name.Assign("box");
    e.GetDebugDescription(text);
    EXPECT_STREQ(text.CStr(), "Type: 'BaseEntity', id: 5, networkId = 3, def = 'Crate', name = 'box'");
    EXPECT_STREQ(e.GetDefName(), "Crate");

    // Cut at its capacity.
    e.m_name.Assign(std::string(51, 'x').c_str());
    // The names assigned here come to 51 + 50 + 200 = 301 characters before any fixed text, which
    // overruns the description. Its length must then be exactly the capacity.
    def.name.Assign(std::string(50, 'd').c_str());
    e.m_def = &def;
    std::string longName(200, 'y');
    // A copy, so that the long name doesn't touch the static descriptor other entities share. Its
    // name only points at longName, which has to outlive the call.
    ClassDesc wide = BaseEntity::s_classDesc;
    wide.name = longName.c_str();
    e.SetClassDesc(&wide);
    e.GetDebugDescription(text);
    EXPECT_EQ(text.Length(), ENTITY_DESCRIPTION_SIZE);
    // wide and longName are declared after e and so destroyed before it. Putting the static
    // descriptor back keeps e from pointing at a dead one in its destructor.
    e.SetClassDesc(&BaseEntity::s_classDesc);
}

TEST_F(Entity, ThinkJoinsAndLeavesTheUpdateTable)
{
    Probe* p = Add("p");
    p->StartThinking();
    // Starting to think changes three things together: the flag, the update id and the table's
    // count. Clearing the callback must undo all three, or the table would keep a stale entry.
    EXPECT_TRUE(p->HasFlags(ENTITY_UPDATING));
    EXPECT_NE(p->m_updateId, ENTITY_ID_NONE);
    EXPECT_EQ(container->GetUpdateTable().GetCount(), 1);
    p->Update();
    EXPECT_EQ(p->thinks, 1);

    p->SetThink(nullptr);
    EXPECT_FALSE(p->HasFlags(ENTITY_UPDATING));
    EXPECT_EQ(p->m_updateId, ENTITY_ID_NONE);
    EXPECT_EQ(container->GetUpdateTable().GetCount(), 0);
    // Update may still be called directly on an entity that has no callback; the count stays at 1.
    p->Update();
    EXPECT_EQ(p->thinks, 1);

    // Without a handle the flag is set and no table joined, until the entity is added.
    Probe* loose = new Probe();
    loose->StartThinking();
    EXPECT_TRUE(loose->HasFlags(ENTITY_UPDATING));
    EXPECT_EQ(loose->m_updateId, ENTITY_ID_NONE);
    EXPECT_EQ(container->GetUpdateTable().GetCount(), 0);
    // AddEntity finds ENTITY_UPDATING already set and joins the update table then, so the order of
    // StartThinking and AddEntity doesn't matter.
    container->AddEntity(loose);
    EXPECT_NE(loose->m_updateId, ENTITY_ID_NONE);
}

TEST_F(Entity, RemovingAParentRemovesItsChildrenWithTheirEvents)
{
    Probe* watcher = Add("watcher", false, "watcher");
    Probe* parent = Add("parent", true, "parent");
    Probe* first = Add("first", true, "first");
    Probe* second = Add("second", false, "second");
    parent->AddChild(first);
    parent->AddChild(second);
    EXPECT_EQ(parent->m_childCount, 2);
    EXPECT_EQ(first->m_parentBone, 0);
    for (Probe* p : {parent, first, second}) {
        // Subscriptions are kept by the sender, so the watcher has to be registered with each of
        // the three. It stays outside the hierarchy and is not removed with it.
        p->Subscribe(EVENT_ENTITY_DEAD, watcher->m_id);
        p->Subscribe(EVENT_ENTITY_REMOVED, watcher->m_id);
    }
    parent->Remove();
    Deliver();

    // The watcher hears each entity die and go, once; children first.
    std::vector<std::pair<i32, i32>> heard;
    for (const GameEvent& e : watcher->events)
        heard.push_back({e.id, e.from});
    // Depth first, in the order the children were added. Each entity's DEAD comes before its
    // REMOVED, and the parent's pair comes after both children's.
    const std::vector<std::pair<i32, i32>> expected = {
        {EVENT_ENTITY_DEAD, first->m_id},    {EVENT_ENTITY_REMOVED, first->m_id},
        {EVENT_ENTITY_DEAD, second->m_id},   {EVENT_ENTITY_REMOVED, second->m_id},
        {EVENT_ENTITY_DEAD, parent->m_id},   {EVENT_ENTITY_REMOVED, parent->m_id},
    };
    EXPECT_EQ(heard, expected);
    for (Probe* child : {first, second}) {
        EXPECT_EQ(child->m_parent, ENTITY_ID_NONE);
        EXPECT_EQ(child->m_nextSibling, ENTITY_ID_NONE);
        EXPECT_EQ(child->m_prevSibling, ENTITY_ID_NONE);
        // Detaching resets the bone from 0 to -1 along with the sibling links, so nothing in a
        // removed child still refers to its old parent.
        EXPECT_EQ(child->m_parentBone, -1);
        EXPECT_TRUE(child->HasFlags(ENTITY_REMOVED | ENTITY_NOT_RENDERABLE));
        EXPECT_TRUE(child->HasFlags(ENTITY_DEAD));
    }
    EXPECT_EQ(parent->m_childCount, 0);
    EXPECT_EQ(parent->m_firstChild, ENTITY_ID_NONE);
    EXPECT_FALSE(parent->HasFlags(ENTITY_UPDATING));
    // The parent and two children wait in the pending list instead of being destroyed inside
    // Remove, which is why the test can go on reading them.
    EXPECT_EQ(container->GetPendingRemovalCount(), 3u);

    parent->Remove();
    first->MarkDead();
    EXPECT_EQ(events->GetPendingCount(), 0u) << "a second Remove or MarkDead posts nothing";
}

TEST_F(Entity, RemovingAMiddleChildRelinksItsSiblings)
{
    Probe* parent = Add("parent");
    Probe* kids[3] = {Add("a"), Add("b"), Add("c")};
    for (Probe* k : kids)
        parent->AddChild(k);
    kids[1]->Remove();
    // The chain a, b, c becomes a, c: both neighbours of the removed child have to be rewritten,
    // one forwards and one backwards.
    EXPECT_EQ(kids[0]->m_nextSibling, kids[2]->m_id);
    EXPECT_EQ(kids[2]->m_prevSibling, kids[0]->m_id);
    EXPECT_EQ(parent->m_childCount, 2);
    kids[2]->Remove();
    // Removing the tail c is the other case: the parent's last link falls back to a, and a no
    // longer has a next sibling.
    EXPECT_EQ(parent->m_lastChild, kids[0]->m_id);
    EXPECT_EQ(kids[0]->m_nextSibling, ENTITY_ID_NONE);

    // A stray RemoveChild of an entity that is not a child changes nothing.
    Probe* other = Add("other");
    parent->RemoveChild(other);
    EXPECT_EQ(parent->m_childCount, 1);
}

TEST_F(Entity, SubscriptionsAndTheParent)
{
    Probe* parent = Add("parent", false, "parent");
    Probe* p = Add("p");
    Probe* s = Add("s", false, "s");
    parent->AddChild(p);
    // Three calls leave one subscriber. The second is a duplicate, and the third names the parent,
    // which needs no entry because the event reaches it anyway.
    p->Subscribe(EVENT_ENTITY_KILLED, s->m_id);
    p->Subscribe(EVENT_ENTITY_KILLED, s->m_id);
    p->Subscribe(EVENT_ENTITY_KILLED, parent->m_id);
    ASSERT_EQ(p->FindSubscription(EVENT_ENTITY_KILLED), 0);
    EXPECT_EQ(p->GetSubscriptions()[0].subscribers.size(), 1u);
    EXPECT_EQ(p->FindSubscription(EVENT_ENTITY_DEAD), -1);

    GameEvent e;
    e.id = EVENT_ENTITY_KILLED;
    e.from = p->m_id;
    e.arg1 = e.arg2 = -1;
    // The container's clock counts in milliseconds and an event's post time in seconds, so 2000
    // here must arrive as 2.0.
    EntityContainer::s_time = 2000.0f;
    p->PostEventToSubscribers(e);
    Deliver();
    // Subscribers come before the parent. The parent appears once although it also asked to
    // subscribe.
    EXPECT_EQ(journal, (std::vector<std::string>{"s:EVENT_ENTITY_KILLED", "parent:EVENT_ENTITY_KILLED"}));
    ASSERT_EQ(s->events.size(), 1u);
    // The test never fills in the receiver; PostEventToSubscribers addresses the event to each
    // recipient and stamps its time.
    EXPECT_EQ(s->events[0].to, s->m_id);
    EXPECT_FLOAT_EQ(s->events[0].postTime, 2.0f);

    p->Unsubscribe(EVENT_ENTITY_KILLED, s->m_id);
    // There is no record for this event, so the call has nothing to take out and must leave the
    // other record alone.
    p->Unsubscribe(EVENT_ENTITY_DEAD, s->m_id);
    EXPECT_EQ(p->FindSubscription(EVENT_ENTITY_KILLED), 0) << "an emptied record stays";
    journal.clear();
    p->PostEventToSubscribers(e);
    Deliver();
    // With s gone the parent still hears the event, which shows that it is reached as the parent
    // and not through the list.
    EXPECT_EQ(journal, (std::vector<std::string>{"parent:EVENT_ENTITY_KILLED"}));
}

TEST_F(Entity, RemovalReachesClientsOnlyFromALoadedServer)
{
    // One message is expected only for a server whose level is loaded. The second row changes just
    // the level state; the last two take the server role away.
    struct Case {
        bool server, client;
        int state;
        int sent;
    } cases[] = {{true, false, GAME_LEVEL_STATE_LOADED, 1}, {true, false, 2, 0}, {false, true, 3, 0}, {false, false, 3, 0}};
    for (const Case& c : cases) {
        hooks.server = c.server;
        hooks.client = c.client;
        hooks.levelState = c.state;
        // The hooks object is shared by the rows, so its counter has to start again for each.
        hooks.sent = 0;
        Probe* p = Add();
        container->AddToNetwork(ENTITY_ID_NONE, p);
        p->Remove();
        EXPECT_EQ(hooks.sent, c.sent) << c.server << c.client << c.state;
    }
    hooks.server = true;
    hooks.levelState = 3;
    hooks.sent = 0;
    Add()->Remove();
    EXPECT_EQ(hooks.sent, 0) << "an entity without a network id is not announced";
}

TEST_F(Entity, WhatPhysicsAsks)
{
    // Static because the registry hands back the descriptor's own address, as the check below
    // relies on, so it has to outlive the test body.
    static ClassDesc truck = {"TestTruck", sizeof(Probe), nullptr, &zelUnk::Destroy,
                              &GetGameClassDesc(GameClass::Vehicle)};
    static ClassDesc cannon = {"TestCannon", sizeof(Probe), nullptr, &zelUnk::Destroy,
                               &GetGameClassDesc(GameClass::Gun)};
    // When the test is repeated in one process the classes may already be registered. The index
    // alone isn't enough: after a registry reset it could be stale, so the slot must also hold
    // this very descriptor.
    if (truck.typeIndex < 0 || ClassRegistry::GetAt(u32(truck.typeIndex)) != &truck) {
        ASSERT_TRUE(ClassRegistry::Register(&truck));
        ASSERT_TRUE(ClassRegistry::Register(&cannon));
    }
    Probe plain, wheeled, gun;
    wheeled.SetClassDesc(&truck);
    gun.SetClassDesc(&cannon);
    // The answer follows the class chain: a class based on Vehicle is wheeled, while one based on
    // Gun, or a plain probe, is not.
    EXPECT_FALSE(plain.IsWheeled());
    EXPECT_TRUE(wheeled.IsWheeled());
    EXPECT_FALSE(gun.IsWheeled());

    EXPECT_FALSE(plain.IsHidden());
    plain.SetFlags(ENTITY_HIDDEN);
    EXPECT_TRUE(plain.IsHidden());
    // An entity counts as a member of its own hierarchy, even with no parent or children.
    EXPECT_TRUE(plain.IsInHierarchyOf(&plain));
    EXPECT_FALSE(plain.IsInHierarchyOf(&gun));
    // Row 3 holds the translation, so the visibility point of this entity has y = 2.
    plain.m_worldMatrix.SetRow(3, Vec3(1, 2, 3), 1.0f);
    EXPECT_EQ(plain.GetVisibilityPoint().y, 2.0f);
}

TEST_F(Entity, MissionCallbacksReachTheHooks)
{
    Probe* p = Add("p");
    hooks.hasResult = true;
    hooks.missionResult = true;
    const MissionArg args[] = {MissionArg::Bool(true), MissionArg::Object(p), MissionArg::Int(-1)};
    // Starts as false, so the true seen afterwards can only have been written by the call.
    bool result = false;
    // Two answers come back: the return value tells whether the mission answered at all, and the
    // last parameter receives what it answered.
    EXPECT_TRUE(BaseEntity::CallMission("OnPlayerSpecialFire", args, 3, &result));
    EXPECT_TRUE(result);
    ASSERT_EQ(hooks.calls.size(), 1u);
    EXPECT_EQ(hooks.calls[0].name, "OnPlayerSpecialFire");
    ASSERT_EQ(hooks.calls[0].args.size(), 3u);
    EXPECT_EQ(hooks.calls[0].args[0].kind, MissionArg::BOOL);
    EXPECT_TRUE(hooks.calls[0].args[0].b);
    EXPECT_EQ(hooks.calls[0].args[1].object, p);
    EXPECT_EQ(hooks.calls[0].args[2].i, -1);

    // Without installed hooks nothing is called and nothing answers.
    SetGameHooks(nullptr);
    EXPECT_FALSE(BaseEntity::CallMission("OnPlayerJump", args, 1));
    // The installed hooks are global, so the fixture's own are put back before teardown.
    SetGameHooks(&hooks);
}

} // namespace
} // namespace zel::ai::test
