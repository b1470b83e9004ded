// The container: update pass order and timing, deferred removal, names, network ids,
// clearing and creation by definition.
#include "entities/EntitiesTestUtil.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "kernel/CVar.h"
#include "kernel/Kernel.h"

namespace zel::ai::test {
namespace {

// Drives the entity container through update passes, removals, renames, network ids and clearing,
// and reads the outcome from the probes' counters, the shared journal and the fake hooks. A
// removed entity drops out of updating at once, but its handle and name last until PurgeRemoved.
// The clock and the update stamp are static members of the container class, which the tests
// compare before and after a pass. A second fixture further down adds definitions, so that
// entities can be spawned by definition name or under a saved handle.
class Container : public EntityTest {};

TEST_F(Container, ThinkDelayCountsDownOverPasses)
{
    Probe* p = Add("slow", true);
    // The delay is tested before the frame time comes off. Three passes take it from 0.5 to 0.3,
    // 0.1 and -0.1, so the fourth is the first to find it due.
    p->m_thinkDelay = 0.5f;
    for (int pass = 1; pass <= 3; ++pass) {
        container->UpdateEntities(0.2f);
        EXPECT_EQ(p->thinks, 0) << "pass " << pass;
    }
    container->UpdateEntities(0.2f);
    EXPECT_EQ(p->thinks, 1);
    EXPECT_FLOAT_EQ(EntityContainer::s_time, 0.8f);
    EXPECT_FLOAT_EQ(EntityContainer::s_frameTime, 0.2f);
    // After a pass the counter stands one past the stamp that the pass left on its entities.
    EXPECT_EQ(p->m_updateStamp + 1, EntityContainer::s_updateStamp);
}

// Entities that think at 20 Hz over 60 Hz frames, each from its own phase, one a parent
// whose child thinks every frame and one the child of a parent that thinks every frame:
// each thinks on the frames its delay falls due, and the delay between thinks is the
// frame times taken off one by one.
TEST_F(Container, EntitiesBetweenThinksCountDownEveryFrame)
{
    constexpr float FRAME = 1.0f / 60.0f;
    // Three frames of 1/60 s: a think on frame 1 is followed by thinks on 4, 7 and 10.
    constexpr float PERIOD = 0.05f;
    struct Case {
        const char* what;
        float startDelay;
        std::vector<int> frames; // the frames (from 1) it thinks on
    };
    const Case cases[] = {{"due at once", 0.0f, {1, 4, 7, 10}},
                          {"one frame late", FRAME, {2, 5, 8, 11}},
                          {"two frames late", 2.0f * FRAME, {3, 6, 9, 12}}};
    std::vector<Probe*> slow;
    std::vector<std::vector<int>> thoughtOn(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        Probe* p = Add(nullptr, true);
        p->m_thinkDelay = cases[i].startDelay;
        slow.push_back(p);
    }
    // The first slow one's child and the second slow one's parent think every frame.
    Probe* fastChild = Add(nullptr, true);
    Probe* fastParent = Add(nullptr, true);
    // These links cover both mixes: a parent waiting between thinks must not hold up its child,
    // and a child that waits must still count down below a parent that thinks.
    slow[0]->AddChild(fastChild);
    fastParent->AddChild(slow[1]);
    // The callbacks capture this by reference and the loop below counts with it, so each think
    // records the frame it ran in.
    int frame = 0;
    for (size_t i = 0; i < slow.size(); ++i) {
        Probe* p = slow[i];
        p->onThink = [p, i, &frame, &thoughtOn] {
            thoughtOn[i].push_back(frame);
            // The pass takes the frame time off after the think, so the thinking frame itself
            // already counts toward the new period.
            p->m_thinkDelay = PERIOD;
        };
    }
    std::vector<float> expected;
    for (const Case& c : cases)
        expected.push_back(c.startDelay);
    for (frame = 1; frame <= 12; ++frame) {
        container->UpdateEntities(FRAME);
        for (size_t i = 0; i < slow.size(); ++i) {
            // The same steps in the same order as the pass: a due delay becomes the period, then
            // one frame comes off. Repeating the subtraction also repeats its float rounding,
            // which the exact comparison below relies on; start minus n times FRAME could differ
            // in the last bits.
            if (expected[i] < ENTITY_THINK_DUE)
                expected[i] = PERIOD;
            expected[i] -= FRAME;
            EXPECT_EQ(slow[i]->m_thinkDelay, expected[i]) << cases[i].what << ", frame " << frame;
            // The stamp moves on frames without a think too, since counting down is an update as
            // well.
            EXPECT_EQ(slow[i]->m_updateStamp + 1, EntityContainer::s_updateStamp) << cases[i].what;
        }
    }
    for (size_t i = 0; i < slow.size(); ++i)
        EXPECT_EQ(thoughtOn[i], cases[i].frames) << cases[i].what;
    EXPECT_EQ(fastChild->thinks, 12);
    EXPECT_EQ(fastParent->thinks, 12);
}

TEST_F(Container, ParentUpdatesBeforeItsChildAndEachOnce)
{
    // The child joins the update table first, so table order alone would run it before its parent.
    Probe* child = Add("child", true, "child");
    Probe* parent = Add("parent", true, "parent");
    parent->AddChild(child);
    container->UpdateEntities(0.1f);
    EXPECT_EQ(journal, (std::vector<std::string>{"parent:think", "child:think"}));
    EXPECT_EQ(parent->thinks, 1);
    EXPECT_EQ(child->thinks, 1);

    // The mission's per-frame function is called once a pass with the frame time.
    EXPECT_EQ(hooks.levelUpdates, 1);
    EXPECT_EQ(hooks.fadeUpdates, 1);
    ASSERT_EQ(hooks.calls.size(), 1u);
    EXPECT_EQ(hooks.calls[0].name, "OnUpdate");
    ASSERT_EQ(hooks.calls[0].args.size(), 1u);
    EXPECT_FLOAT_EQ(hooks.calls[0].args[0].f, 0.1f);
}

TEST_F(Container, UpdateSwitchFreezesTheClockAndTheMission)
{
    Probe* p = Add("p", true);
    CVar* update = CVar::Find("ai_update");
    ASSERT_NE(update, nullptr);
    // Taken before the pass, because the stamp is static and its value here need not be zero.
    const u32 stamp = EntityContainer::s_updateStamp;
    update->SetInt(0);
    container->UpdateEntities(0.25f);
    // The variable is found by name and not owned by the fixture, so it is switched back on before
    // the checks; left at 0 it would freeze the passes of later tests.
    update->SetInt(1);
    EXPECT_EQ(p->thinks, 0);
    EXPECT_EQ(EntityContainer::s_time, 0.0f);
    EXPECT_EQ(EntityContainer::s_updateStamp, stamp);
    EXPECT_TRUE(hooks.calls.empty());
}

TEST_F(Container, RemovedEntityResolvesUntilThePurge)
{
    Probe* p = Add("crate", true);
    const EntityId id = p->m_id;
    // Already due, so a missing think can only come from the removal and not from the delay.
    p->m_thinkDelay = 0.0f;
    p->Remove();
    p->Remove();
    EXPECT_EQ(container->GetPendingRemovalCount(), 1u) << "a second Remove queues nothing";
    container->UpdateEntities(0.1f);
    EXPECT_EQ(p->thinks, 0) << "a removed entity is not updated";
    EXPECT_EQ(id.GetEntity(), p);
    EXPECT_EQ(container->FindEntityByName("crate"), p);

    container->PurgeRemoved();
    EXPECT_EQ(id.GetEntity(), nullptr);
    EXPECT_EQ(container->FindIdByName("crate"), ENTITY_ID_NONE);
    EXPECT_EQ(container->GetUpdateTable().GetCount(), 0);
    EXPECT_NE(Add("crate"), nullptr) << "the name is free again";
}

TEST_F(Container, EntityRemovedDuringThePassIsSkippedButStaysAlive)
{
    Probe* killer = Add("killer", true, "killer");
    Probe* victim = Add("victim", true, "victim");
    // The victim's turn comes after the killer's in the same pass, so the pass must notice a
    // removal made after it started.
    killer->onThink = [&] { victim->Remove(); };
    container->UpdateEntities(0.1f);
    EXPECT_EQ(journal, (std::vector<std::string>{"killer:think"}));
    EXPECT_EQ(victim->m_id.GetEntity(), victim);
    // Remove takes the entity out of the update table at once; only the handle waits for the
    // purge.
    EXPECT_EQ(victim->m_updateId, ENTITY_ID_NONE);
}

TEST_F(Container, TableChangesDuringThePassKeepThePassAsItStarted)
{
    // The first removes itself, the second adds a thinker, the third restarts its own
    // think (leaving and joining the table): the new one waits, the others run once.
    Probe* self = Add("self", true, "self");
    Probe* spawner = Add("spawner", true, "spawner");
    Probe* restarter = Add("restarter", true, "restarter");
    Add("last", true, "last");
    Probe* late = nullptr;
    self->onThink = [&] { self->Remove(); };
    spawner->onThink = [&] {
        // The spawner thinks again in the second pass, where another add under the same name would
        // clash.
        if (!late)
            late = Add("late", true, "late");
    };
    restarter->onThink = [&] {
        restarter->SetThink(nullptr);
        restarter->StartThinking();
    };
    container->UpdateEntities(0.1f);
    EXPECT_EQ(journal, (std::vector<std::string>{"self:think", "spawner:think", "restarter:think", "last:think"}));
    journal.clear();
    container->UpdateEntities(0.1f);
    // self is gone. late joined during the spawner's think and restarter rejoined after that, so
    // they stand behind last in that order.
    EXPECT_EQ(journal, (std::vector<std::string>{"spawner:think", "last:think", "late:think", "restarter:think"}));
}

TEST_F(Container, PurgeInsideThePassEndsIt)
{
    Probe* purger = Add("purger", true, "purger");
    Probe* victim = Add("victim", true, "victim");
    // The delay keeps the victim from thinking, but an ordinary pass would still visit it to count
    // down. Ending the pass after the purge is what keeps it from going on over entries that were
    // just freed.
    victim->m_thinkDelay = 1.0f;
    purger->onThink = [&] {
        victim->Remove();
        container->PurgeRemoved();
    };
    container->UpdateEntities(0.1f);
    EXPECT_EQ(journal, (std::vector<std::string>{"purger:think"}));
    EXPECT_EQ(container->GetEntityCount(), 1);
}

TEST_F(Container, NamesAreUniqueAndKeepTheirOwner)
{
    Probe* a = Add("alpha");
    Probe* b = Add("beta");
    LogCapture log;
    container->SetEntityName(b->m_id, "alpha");
    EXPECT_TRUE(log.Contains(LOG_ERROR, "an entity named 'alpha' exists already"));
    EXPECT_STREQ(b->GetName(), "beta");
    EXPECT_EQ(container->FindEntityByName("alpha"), a);

    // An entity with a taken name is not added.
    Probe clash;
    clash.m_name.Assign("beta");
    EXPECT_EQ(container->AddEntity(&clash), ENTITY_ID_NONE);
    EXPECT_EQ(container->FindEntityByName("beta"), b);

    // Renaming frees the old name; purging one entity never hides another's name.
    container->SetEntityName(a->m_id, "gamma");
    EXPECT_EQ(container->FindEntityByName("alpha"), nullptr);
    EXPECT_EQ(container->FindEntityByName("gamma"), a);
    // b takes the name that a gave up. Purging a must then drop only 'gamma', leaving 'alpha' with
    // b and one entry in the map.
    container->SetEntityName(b->m_id, "alpha");
    a->Remove();
    container->PurgeRemoved();
    EXPECT_EQ(container->FindEntityByName("alpha"), b);
    EXPECT_EQ(container->GetNameMapSize(), 1u);
    EXPECT_EQ(hooks.tagRenames, 0);

    // Tag points keep a sorted list of their own names.
    Probe* tag = Add("tag");
    // The container tells tag points by their class descriptor, so swapping it on a plain probe is
    // enough to reach the hook.
    tag->SetClassDesc(&GetGameClassDesc(GameClass::TagPoint));
    container->SetEntityName(tag->m_id, "tag2");
    EXPECT_EQ(hooks.tagRenames, 1);
    // Put back before the fixture takes the entity down, since the object is still only a probe.
    tag->SetClassDesc(&BaseEntity::s_classDesc);
}

TEST_F(Container, UniqueNamesFollowTheHighestNumber)
{
    EXPECT_STREQ(container->GenerateUniqueName("box"), "box1");
    Add("box");
    Add("box3");
    // Counts for 'box' despite the capital and the dash, and as 5, not -5: the next name is box6,
    // where box3 alone would give box4. crate9 has another base and plays no part.
    Add("Box-5");
    Add("crate9");
    EXPECT_STREQ(container->GenerateUniqueName("box"), "box6");
    EXPECT_STREQ(container->GenerateUniqueName("truck"), "truck1");
}

TEST_F(Container, LookupsAreCounted)
{
    Probe* p = Add("p");
    container->UpdateEntities(0.0f); // resets the counters
    EXPECT_EQ(container->FindEntityByName(""), nullptr);
    EXPECT_EQ(container->FindEntityByName(nullptr), nullptr);
    // Both calls found nothing, yet each counts: the counters record requests, not hits.
    EXPECT_EQ(container->GetNameLookups(), 2);
    EXPECT_EQ(container->GetNameMapLookups(), 2);
    EXPECT_EQ(container->GetIdLookups(), 0);

    EXPECT_EQ(EntityId(ENTITY_ID_NONE).GetEntity(), nullptr);
    EXPECT_EQ(container->GetIdLookups(), 0) << "resolving -1 counts nothing";
    EXPECT_EQ(p->m_id.GetEntity(), p);
    // Only -1 is turned away before the container is asked; another negative handle is looked up,
    // counted and resolves to null.
    EXPECT_EQ(EntityId(-3).GetEntity(), nullptr);
    EXPECT_EQ(container->GetIdLookups(), 2);
    EXPECT_EQ(container->GetEntity(ENTITY_ID_NONE), nullptr);
    EXPECT_EQ(container->GetIdLookups(), 3) << "the container's own lookup counts -1 too";
}

// Counts the container's cleared message and ignores other ids. It has to be registered and then
// subscribed to that message before Clear.
class ClearListener : public IMessageListener {
public:
    void HandleMessage(const KernelMessage& msg) override
    {
        if (msg.id == MSG_ENTITY_CONTAINER_CLEARED)
            ++cleared;
    }
    int cleared = 0;
};

TEST_F(Container, ClearEmptiesEverythingAndAnnouncesIt)
{
    ClearListener listener;
    const i32 id = Kernel::Get()->RegisterListener(&listener);
    ASSERT_GE(id, 0);
    ASSERT_TRUE(Kernel::Get()->Subscribe(id, MSG_ENTITY_CONTAINER_CLEARED));
    Probe* parent = Add("parent", true);
    Probe* child = Add("child", true);
    parent->AddChild(child);
    Add("a");
    // Removed but not purged, so Clear also finds an entry waiting in the removal queue.
    Add("b")->Remove();
    container->Clear();
    // The kernel was given a pointer to a local object, so the registration ends before the
    // listener does.
    Kernel::Get()->UnregisterListener(id);

    EXPECT_EQ(listener.cleared, 1);
    EXPECT_EQ(hooks.levelClears, 1);
    EXPECT_EQ(hooks.fadeClears, 1);
    EXPECT_EQ(container->GetEntityCount(), 0);
    EXPECT_EQ(container->GetUpdateTable().GetCount(), 0);
    EXPECT_EQ(container->GetNameMapSize(), 0u);
    EXPECT_EQ(container->GetPendingRemovalCount(), 0u);
    // Handle 0 means slot 0 at generation 0. Had the slot merely been freed, its next handle would
    // carry generation 1, which is 16384.
    EXPECT_EQ(Add("next")->m_id, 0) << "fresh tables hand out handle 0";
}

TEST_F(Container, NetworkIds)
{
    Probe* a = Add("a");
    Probe* b = Add("b");
    // Passing none lets the network table choose, and its first free slot is 0. The id is also
    // written into the entity.
    const EntityId net = container->AddToNetwork(ENTITY_ID_NONE, a);
    EXPECT_EQ(net, 0);
    EXPECT_EQ(a->m_networkId, 0);
    EXPECT_EQ(container->FindNetworkEntity(net), a);

    EXPECT_EQ(container->AddToNetwork(net, b), ENTITY_ID_NONE) << "a live network id is refused";
    EXPECT_EQ(b->m_networkId, ENTITY_ID_NONE);
    // A given id is taken as it stands: 40 is slot 40 at generation 0, although lower slots are
    // free.
    EXPECT_EQ(container->AddToNetwork(40, b), 40);
    EXPECT_EQ(container->FindNetworkEntity(40), b);

    // The purge frees the network slot with the entity.
    b->Remove();
    container->PurgeRemoved();
    EXPECT_EQ(container->FindNetworkEntity(40), nullptr);
    EXPECT_EQ(container->GetNetworkTable().GetCount(), 1);
}

// Adds a definition set with one class that can be created and one that is registered but cannot.
// Any set already present is destroyed first, so only these two definitions are known. On the way
// down the entities go before the definitions they were spawned from.
class Spawning : public EntityTest {
protected:
    void SetUp() override
    {
        EntityTest::SetUp();
        EntityDefs::Destroy(EntityDefs::Get());
        ASSERT_NE(EntityDefs::Create(), nullptr);
        WriteData("spawn_defs.lua", "Def = { Crate = { class = 'BaseEntity' }, Truck = { class = 'Vehicle' } }");
        ASSERT_TRUE(EntityDefs::Get()->Load("spawn_defs.lua"));
    }
    void TearDown() override
    {
        EntityTest::TearDown();
        EntityDefs::Destroy(EntityDefs::Get());
    }
};

TEST_F(Spawning, ByDefinitionName)
{
    BaseEntity* e = container->SpawnEntity("Crate", "crate1");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->GetDefName(), "Crate");
    EXPECT_EQ(container->FindEntityByName("crate1"), e);
    // Empty names are exempt from the uniqueness rule because they never enter the name map.
    EXPECT_NE(container->SpawnEntity("Crate", ""), nullptr);
    EXPECT_EQ(container->GetNameMapSize(), 1u) << "an unnamed entity is not in the name map";

    LogCapture log;
    EXPECT_EQ(container->SpawnEntity("Crate", "crate1"), nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "an entity named 'crate1' exists already"));
    EXPECT_EQ(container->GetEntityCount(), 2);

    EXPECT_EQ(container->SpawnEntity("Nothing", "x"), nullptr);
    EXPECT_EQ(container->SpawnEntity("Truck", "t"), nullptr) << "the class has no code yet";
    EXPECT_TRUE(log.Contains(LOG_ERROR, "SpawnEntity: could create entity of class 'Vehicle' for entityDef 'Truck'"));
    EXPECT_EQ(container->SpawnEntity("Crate", std::string(52, 'n').c_str()), nullptr);
    // Still the two from above: a spawn that fails on its name, definition or class leaves no
    // entity behind.
    EXPECT_EQ(container->GetEntityCount(), 2);
}

TEST_F(Spawning, FromASaveUnderItsHandle)
{
    // Slot 12 at generation 3, which is 3 * 16384 + 12 = 49164. A fresh table would hand out 0, so
    // the match below shows that the saved handle was used.
    const EntityId saved = static_cast<i32>((3u << ENTITY_SLOT_BITS) | 12);
    BaseEntity* e = container->CreateEntityFromSave("Crate", "saved", saved);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_id, saved);
    EXPECT_EQ(saved.GetEntity(), e);

    LogCapture log;
    // The name is new, so the refusal comes from the handle alone, and the entity already living
    // there keeps it.
    EXPECT_EQ(container->CreateEntityFromSave("Crate", "again", saved), nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "EntityContainer::CreateEntityForLoad: Could not add object with own id"));
    EXPECT_EQ(saved.GetEntity(), e);
    EXPECT_EQ(container->GetEntityCount(), 1);
}

} // namespace
} // namespace zel::ai::test
