// Action events: target lists from XML and back, firing counts and parameters, special
// targets, the queue's limits and timing, and the binary save forms.
#include <cstring>

#include "entities/EntitiesTestUtil.h"
#include "entities/MemberProbe.h"
#include "game/entities/SaveGame.h"
#include "kernel/CVar.h"
#include "kernel/FileStream.h"
#include "kernel/Log.h"

namespace zel::ai::test {
namespace {

// Fires action lists into an event queue and watches what reaches the targets. Named probes in the
// container serve as targets, callers and activators: a list read from XML is fired, its records
// become queued events, and the probes' counters move when the manager's Update delivers them. One
// queue serves a whole test, so events left over from one step would be counted in the next. Later
// tests pass lists and queue through files, well formed and damaged.
class ActionEvents : public EntityTest {
protected:
    // The queue is created after the base fixture is up and, in TearDown, destroyed before the
    // base goes down, so it lives inside the base's lifetime.
    void SetUp() override
    {
        EntityTest::SetUp();
        manager = ActionEventManager::Create();
        ASSERT_NE(manager, nullptr);
    }
    void TearDown() override
    {
        ActionEventManager::Destroy();
        EntityTest::TearDown();
    }
    // The name is set before the entity joins the container, because the records find their
    // targets by this name. The returned pointer is borrowed: no test here deletes it.
    MemberProbe* AddProbe(const char* name)
    {
        MemberProbe* p = static_cast<MemberProbe*>(MemberProbe::Make());
        p->m_name.Assign(name);
        EXPECT_NE(container->AddEntity(p), ENTITY_ID_NONE);
        return p;
    }
    // Reads "<ActionList>...</ActionList>" into the list.
    bool Load(ActionList& list, const std::string& records)
    {
        XmlDoc doc;
        EXPECT_TRUE(doc.Parse("<ActionList Name=\"m_onFire\">" + records + "</ActionList>"));
        return ActionList::LoadXml(doc.Root("ActionList"), list);
    }
    // The list written back as "Target.Action(Params)/Delay/TimesToFire" per record.
    std::vector<std::string> Saved(const ActionList& list)
    {
        XmlDoc doc;
        EXPECT_TRUE(doc.Parse("<ActionList/>"));
        XmlFileNode root = doc.Root("ActionList");
        ActionList::SaveXml(list, root);
        std::vector<std::string> out;
        EXPECT_STREQ(root.GetAttribute("Num"), std::to_string(list.count).c_str());
        for (auto it = root.FindChild("FireAction"); it != root.ChildrenEnd(); it.NextNamed("FireAction")) {
            XmlFileNode n(*it);
            // An attribute's text lasts until the next read on the handle.
            std::string s = n.GetAttribute("Target");
            s += ".";
            s += n.GetAttribute("Action");
            // An attribute that was not written shows as a dash. A record with no parameters, no
            // delay and a single firing reads "a.Count/-/-/-", which proves that defaults are left
            // out of the XML.
            for (const char* a : {"Params", "Delay", "TimesToFire"}) {
                const char* v = n.GetAttribute(a);
                s += std::string("/") + (v ? v : "-");
            }
            out.push_back(s);
        }
        return out;
    }
    std::string Temp(const char* name) { return TestRoot() + "/" + name; }
    FileHandle OpenWrite(const std::string& path)
    {
        return FileServer::Get()->Open(path.c_str(), FILE_OPEN_WRITE, FILE_ACCESS_TRUSTED);
    }
    FileHandle OpenRead(const std::string& path)
    {
        return FileServer::Get()->Open(path.c_str(), FILE_OPEN_READ, FILE_ACCESS_TRUSTED);
    }

    ActionEventManager* manager = nullptr;
};

// The XML order a, b, c is held as c, b, a, and both firing and saving follow the held order.
// TimesToFire takes decimal and hex text; 4294967295 has all 32 bits set and becomes -1, which
// means no limit.
TEST_F(ActionEvents, ListsLoadReversedFireInListOrderAndSaveAsHeld)
{
    MemberProbe* a = AddProbe("a");
    MemberProbe* b = AddProbe("b");
    MemberProbe* c = AddProbe("c");
    ActionList list;
    ASSERT_TRUE(Load(list, R"(<FireAction Target="a" Action="Count"/><!-- note -->
        <FireAction Target="b" Action="Count" Params="x" TimesToFire="0x2"/>
        <FireAction Target="c" Action="Count" Delay="0.25" TimesToFire="4294967295"/>)"));
    EXPECT_EQ(list.count, 3u);
    EXPECT_EQ(Saved(list), (std::vector<std::string>{"c.Count/-/0.25000/4294967295", "b.Count/x/-/2", "a.Count/-/-/-"}));
    EXPECT_EQ(list.head->timesToFire, -1);

    // Three firings with no update between: the first queues c, b and a and drops a, the second
    // queues c and b and drops b, the third queues c alone. That makes the counts 1, 2 and 3 once
    // the update of 0.3 s has outlasted c's delay.
    ActionList::FireForEntity(list, nullptr, a);
    ASSERT_EQ(manager->GetCount(), 3u);
    EXPECT_EQ(manager->GetAt(0)->target, c->m_id);
    EXPECT_EQ(manager->GetAt(1)->target, b->m_id);
    EXPECT_EQ(list.count, 2u) << "the once-only record left";
    ActionList::FireForEntity(list, nullptr, a);
    EXPECT_EQ(list.count, 1u) << "the twice-only record left after its second firing";
    ActionList::FireForEntity(list, nullptr, a);
    EXPECT_EQ(list.count, 1u) << "without limit it stays";
    manager->Update(0.3f);
    EXPECT_EQ(a->counted, 1);
    EXPECT_EQ(b->counted, 2);
    EXPECT_EQ(c->counted, 3);
    ActionList::Clear(list);
}

TEST_F(ActionEvents, XmlRecordsThatDoNotFitAreRefused)
{
    const std::string long52(52, 't');
    const std::string long256(256, 'p');
    const struct {
        const char* what;
        std::string record;
        const char* error;
    } cases[] = {
        {"no target", R"(<FireAction Action="Show"/>)", "Empty 'Target' attribute for action"},
        {"empty action", R"(<FireAction Target="a" Action=""/>)", "Empty 'Action' attribute for action"},
        {"long target", "<FireAction Target=\"" + long52 + "\" Action=\"Show\"/>", "longer than 51 characters"},
        {"long action", "<FireAction Target=\"a\" Action=\"" + long52 + "\"/>", "longer than 51 characters"},
        {"long params", "<FireAction Target=\"a\" Action=\"Show\" Params=\"" + long256 + "\"/>", "longer than 255"},
    };
    for (const auto& k : cases) {
        ActionList list;
        LogCapture log;
        // Each bad record sits between two good ones. A count of 1 afterwards shows that loading
        // stops at the first refusal instead of skipping it, and that what was already loaded is
        // not rolled back.
        EXPECT_FALSE(Load(list, R"(<FireAction Target="first" Action="Show"/>)" + k.record +
                                    R"(<FireAction Target="after" Action="Show"/>)"))
            << k.what;
        EXPECT_TRUE(log.Contains(LOG_ERROR, k.error)) << k.what;
        EXPECT_EQ(list.count, 1u) << k.what << ": the records before it stay, none after";
    }
    // 51 characters and 255 characters of parameters fit; an out-of-range count keeps 1.
    ActionList list;
    // 4294967296 is 2 to the 32nd, one more than an unsigned 32-bit number can hold, so the
    // default of 1 stands while the record itself is accepted.
    ASSERT_TRUE(Load(list, "<FireAction Target=\"" + std::string(51, 't') + "\" Action=\"Show\" Params=\"" +
                               std::string(255, 'p') + "\" TimesToFire=\"4294967296\"/>"));
    EXPECT_EQ(list.head->params.size(), 255u);
    EXPECT_EQ(list.head->timesToFire, 1);
}

TEST_F(ActionEvents, ParamsOverrideTheFirersValueAndSpecialTargetsResolve)
{
    MemberProbe* firer = AddProbe("firer");
    MemberProbe* target = AddProbe("target");
    MemberProbe* vehicle = AddProbe("vehicle");
    // !PLAYER is resolved through this hook. The activator passed below is the same probe, so both
    // special names lead to vehicle, hence its two entries.
    hooks.playerVehicle = vehicle;
    ASSERT_TRUE(Load(firer->m_onFire, R"(<FireAction Target="target" Action="Count" Params="5"/>
        <FireAction Target="target" Action="Count"/>
        <FireAction Target="!PLAYER" Action="Count"/>
        <FireAction Target="!Activator" Action="Count"/>)"));
    Variant seven;
    seven.SetInt(7);
    // The records fire in reverse of the XML: the one without parameters comes before the one with
    // "5". So target receives the firer's 7 first and then the record's own 5.
    EXPECT_TRUE(firer->AcceptEvent("Fire", vehicle, nullptr, seven));
    manager->Update(0.01f);
    EXPECT_EQ(vehicle->received, (std::vector<std::string>{"7", "7"}));
    EXPECT_EQ(target->received, (std::vector<std::string>{"7", "5"}));

    // Without a value the record forwards none; an unknown special name queues target -1.
    LogCapture log;
    ASSERT_TRUE(Load(target->m_onFire, R"(<FireAction Target="!self" Action="Count"/>)"));
    // The bad name is reported twice: as an error when the event is queued, then as a warning when
    // delivery finds no entity for the id.
    ActionList::FireForEntity(target->m_onFire, nullptr, target);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Bad target name '!self' while firing event"));
    ASSERT_EQ(manager->GetCount(), 1u);
    EXPECT_EQ(manager->GetAt(0)->target, ENTITY_ID_NONE);
    manager->Update(0.01f);
    EXPECT_TRUE(log.Contains(LOG_WARNING, "Error: target not found while firing event: sender 'target'"));
    hooks.playerVehicle = nullptr;
}

TEST_F(ActionEvents, QueueLimitAndTiming)
{
    MemberProbe* t = AddProbe("t");
    ActionList list;
    ASSERT_TRUE(Load(list, R"(<FireAction Target="t" Action="Count" TimesToFire="-1"/>)"));
    EXPECT_EQ(list.head->timesToFire, 1) << "a negative count is no unsigned number";
    // Set by hand, since the text "-1" was not taken. An unlimited record survives the 101 firings
    // below; a once-only one would leave the list after the first.
    list.head->timesToFire = -1;
    for (int i = 0; i < 100; ++i)
        ActionList::FireForEntity(list, nullptr, nullptr);
    LogCapture log;
    // The 101st event meets a queue that already holds 100. The new event is the one dropped, the
    // queued ones stay, and the missing caller is logged as 'n/a'.
    ActionList::FireForEntity(list, nullptr, nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Error: ActionEvent queue is full! Event ignored : sender 'n/a'"));
    EXPECT_EQ(manager->GetCount(), 100u);
    manager->Update(0.0f);
    EXPECT_EQ(t->counted, 100);
    EXPECT_EQ(manager->GetCount(), 0u);

    // A delay that runs out in this update arrives now; a longer one waits.
    list.head->delay = 0.000005f;
    // The first event waits 5 microseconds, the second 0.1 s. An update of 0 s delivers the first,
    // so a remaining delay that small counts as run out. The second needs both updates of 0.05 s.
    ActionList::FireForEntity(list, nullptr, nullptr);
    list.head->delay = 0.1f;
    ActionList::FireForEntity(list, nullptr, nullptr);
    manager->Update(0.0f);
    EXPECT_EQ(t->counted, 101);
    manager->Update(0.05f);
    EXPECT_EQ(t->counted, 101);
    manager->Update(0.05f);
    EXPECT_EQ(t->counted, 102);
    ActionList::Clear(list);

    // Queued by an action during the update, a tiny delay still arrives in it.
    MemberProbe* relay = AddProbe("relay");
    ASSERT_TRUE(Load(relay->m_onFire, R"(<FireAction Target="t" Action="Count" Delay="0.000005"/>)"));
    ASSERT_TRUE(Load(list, R"(<FireAction Target="relay" Action="Fire"/>)"));
    // The one queued event makes the relay fire its own list, which queues an event for t while
    // Update is still running. Update therefore has to look at events added during its own
    // deliveries.
    ActionList::FireForEntity(list, nullptr, nullptr);
    manager->Update(0.0f);
    EXPECT_EQ(relay->fired, 1);
    EXPECT_EQ(t->counted, 103);
}

std::vector<std::pair<Vec3, Vec3>> g_arrows;

TEST_F(ActionEvents, DebugLogAndArrows)
{
    MemberProbe* from = AddProbe("from");
    MemberProbe* to = AddProbe("to");
    from->SetPosition(Vec3(1, 0, 0));
    to->SetPosition(Vec3(0, 0, 4));
    g_arrows.clear();
    SetActionDebugArrowSink([](const Vec3& a, const Vec3& b, u32 color, float seconds) {
        EXPECT_EQ(color, 0xFFFF0000u);
        EXPECT_EQ(seconds, 0.2f);
        g_arrows.emplace_back(a, b);
    });
    CVar* debug = CVar::Find("ai_debugActionEvents");
    ASSERT_NE(debug, nullptr);
    debug->SetInt(1);
    ASSERT_TRUE(Load(from->m_onFire, R"(<FireAction Target="to" Action="Count" TimesToFire="0xFFFFFFFF"/>)"));
    LogCapture log;
    ActionList::FireForEntity(from->m_onFire, nullptr, from);
    ActionList::FireForEntity(from->m_onFire, nullptr, nullptr); // no caller: no arrow
    manager->Update(0.0f);
    // The variable and the sink are global and would stay in force for the tests that follow.
    debug->SetInt(0);
    SetActionDebugArrowSink(nullptr);
    EXPECT_TRUE(log.Contains(LOG_WARNING, "ActionEvent: sender 'from', activator 'n/a', target 'to:Count()'"));
    EXPECT_TRUE(log.Contains(LOG_WARNING, "ActionEvent: sender 'n/a', activator 'n/a', target 'to:Count()'"));
    ASSERT_EQ(g_arrows.size(), 1u);
    EXPECT_EQ(g_arrows[0].first.x, 1.0f);
    EXPECT_EQ(g_arrows[0].second.z, 4.0f);
    EXPECT_EQ(to->counted, 2);
}

TEST_F(ActionEvents, ARingOfInstantActionsStopsAtTheLimitAndGoesOnNextUpdate)
{
    MemberProbe* a = AddProbe("a");
    MemberProbe* b = AddProbe("b");
    ASSERT_TRUE(Load(a->m_onFire, R"(<FireAction Target="b" Action="Fire" TimesToFire="4294967295"/>)"));
    ASSERT_TRUE(Load(b->m_onFire, R"(<FireAction Target="a" Action="Fire" TimesToFire="4294967295"/>)"));
    // This direct call is the first firing and queues the first event. Each delivery then queues
    // one more, so the queue cannot run dry: Update stops after 1000 deliveries and leaves one
    // event waiting, which gives 1 + 1000 and, after the next update, 1 + 2000.
    a->AcceptEvent("Fire", nullptr, nullptr, Variant());
    LogCapture log;
    manager->Update(0.0f);
    EXPECT_EQ(a->fired + b->fired, 1 + 1000);
    EXPECT_EQ(manager->GetCount(), 1u);
    size_t warnings = 0;
    for (const auto& line : log.Lines())
        warnings += line.text.find("delivered in one update") != std::string::npos ? 1 : 0;
    EXPECT_EQ(warnings, 1u);
    manager->Update(0.0f);
    EXPECT_EQ(a->fired + b->fired, 1 + 2000);
    manager->Clear();
    EXPECT_EQ(manager->GetCount(), 0u);
}

TEST_F(ActionEvents, ListsAndQueueRoundTripInBinary)
{
    MemberProbe* t = AddProbe("t");
    ActionList list;
    ASSERT_TRUE(Load(list, R"(<FireAction Target="t" Action="Count" Params="a parameter text over fifteen" Delay="0.5"/>
        <FireAction Target="!caller" Action="Hide" TimesToFire="3"/>)"));
    Variant v;
    v.SetVec3(1, 2, 3);
    // Held in reverse, the Hide record goes first and carries the vector v, since it has no
    // parameters of its own; the Count record replaces v by its text. Firing also uses up the
    // once-only Count record, so the saved list has one record while the saved queue has two
    // events.
    ActionList::Fire(list, v, t, t);
    const std::string path = Temp("actions.bin");
    {
        FileHandle out = OpenWrite(path);
        ASSERT_TRUE(ActionList::SaveBinary(list, out));
        ASSERT_TRUE(manager->SaveBinary(out));
    }
    const std::vector<std::string> before = Saved(list);
    ActionList::Clear(list);
    manager->Clear();
    {
        FileHandle in = OpenRead(path);
        ASSERT_TRUE(ActionList::LoadBinary(list, in));
        ASSERT_TRUE(manager->LoadBinary(in));
    }
    // The list comes back in its firing order.
    EXPECT_EQ(Saved(list), before);
    ASSERT_EQ(manager->GetCount(), 2u);
    EXPECT_EQ(manager->GetAt(0)->target, t->m_id);
    EXPECT_STREQ(manager->GetAt(1)->action.CStr(), "Count");
    EXPECT_STREQ(manager->GetAt(1)->params.ToString(), "a parameter text over fifteen");
    EXPECT_EQ(manager->GetAt(0)->params.GetType(), VALUE_VECTOR3);
    EXPECT_EQ(manager->GetAt(0)->params.GetVec3().z, 3.0f);
    manager->Update(1.0f);
    EXPECT_EQ(t->counted, 1);
    EXPECT_TRUE(t->HasFlags(ENTITY_HIDDEN));
    ActionList::Clear(list);
}

std::string U32(u32 v)
{
    // Low byte first, whatever the machine: U32(150) gives the bytes 96 00 00 00 in hex. The
    // string is built from a list of chars, so zero bytes are kept.
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

TEST_F(ActionEvents, SavedQueueKeepsAtMostAHundredAndRefusesBadLengths)
{
    // Events a level could queue: an action its target has.
    const u32 target = u32(AddProbe("t")->m_id.value);
    std::string events = U32(150);
    // Each record is eight 32-bit numbers plus the four letters of the action, 36 bytes: three ids
    // with the target last, the length and text of the action, three more numbers and the value
    // type. VALUE_NONE has no data after it.
    for (int i = 0; i < 150; ++i)
        events += U32(u32(-1)) + U32(u32(-1)) + U32(target) + U32(4) + "Show" + U32(0) + U32(0) + U32(u32(-1)) +
                  U32(VALUE_NONE);
    const std::string tail = "TAIL";
    zel::test::WriteFile(Temp("queue.bin"), events + tail);
    {
        LogCapture log;
        FileHandle in = OpenRead(Temp("queue.bin"));
        // Too many events is no failure: 100 are kept, and the bytes of the other 50, 1800 in all,
        // are still read so that the tail comes next.
        EXPECT_TRUE(manager->LoadBinary(in));
        EXPECT_TRUE(log.Contains(LOG_ERROR, "more than 100 events"));
        EXPECT_EQ(manager->GetCount(), 100u);
        char rest[4] = {};
        EXPECT_EQ(in.Read(rest, 4), 4u) << "the stream stays aligned past the dropped events";
        EXPECT_EQ(std::string(rest, 4), tail);
    }
    manager->Clear();

    // What no level could queue is dropped, and the stream reads on: an action the target
    // does not have, and a target that is not there.
    {
        const std::string dropped = U32(2) + U32(u32(-1)) + U32(u32(-1)) + U32(target) + U32(4) + "Nope" + U32(0) +
                                    U32(0) + U32(u32(-1)) + U32(VALUE_NONE) + U32(u32(-1)) + U32(u32(-1)) +
                                    U32(u32(-1)) + U32(4) + "Show" + U32(0) + U32(0) + U32(u32(-1)) + U32(VALUE_NONE);
        zel::test::WriteFile(Temp("dropped.bin"), dropped + tail);
        LogCapture log;
        FileHandle in = OpenRead(Temp("dropped.bin"));
        EXPECT_TRUE(manager->LoadBinary(in));
        EXPECT_EQ(manager->GetCount(), 0u);
        EXPECT_TRUE(log.ContainsAny("'Nope' is no action of a restored entity"));
        EXPECT_TRUE(log.ContainsAny("'Show' is no action of a restored entity"));
        char rest[4] = {};
        EXPECT_EQ(in.Read(rest, 4), 4u);
        EXPECT_EQ(std::string(rest, 4), tail);
    }

    // Here the bytes themselves are broken: a count far beyond the 40 bytes that follow, an action
    // length of 52 against the limit of 51, a value type of 17, and a text that claims 1000 bytes
    // where two are left. The whole load fails, with a message and an empty queue.
    const struct {
        const char* what;
        std::string bytes;
    } bad[] = {
        {"huge count", U32(0xFFFFFFFF) + std::string(40, '\0')},
        {"long action", U32(1) + U32(0) + U32(0) + U32(0) + U32(52) + std::string(52 + 20, 'a')},
        {"bad type", U32(1) + U32(0) + U32(0) + U32(0) + U32(0) + U32(0) + U32(0) + U32(0) + U32(17) + U32(0)},
        {"text past the end", U32(1) + U32(0) + U32(0) + U32(0) + U32(0) + U32(0) + U32(0) + U32(0) + U32(0) +
                                  U32(1000) + "12"},
    };
    for (const auto& k : bad) {
        zel::test::WriteFile(Temp("bad.bin"), k.bytes);
        FileHandle in = OpenRead(Temp("bad.bin"));
        LogCapture log;
        EXPECT_FALSE(manager->LoadBinary(in)) << k.what;
        EXPECT_FALSE(log.Lines().empty()) << k.what;
        EXPECT_EQ(manager->GetCount(), 0u) << k.what;
    }
    // The same for a list: a count with no records behind it, a first name of 52 characters, and a
    // record whose third length is 65535 with eight bytes left. No partly read record may stay in
    // the list.
    const std::string listBad[] = {
        U32(0x10000000),
        U32(1) + U32(52) + std::string(52 + 16, 'x'),
        U32(1) + U32(1) + "t" + U32(1) + "a" + U32(0xFFFF) + std::string(8, '\0'),
    };
    for (const std::string& bytes : listBad) {
        zel::test::WriteFile(Temp("badlist.bin"), bytes);
        FileHandle in = OpenRead(Temp("badlist.bin"));
        ActionList list;
        EXPECT_FALSE(ActionList::LoadBinary(list, in));
        EXPECT_EQ(list.count, 0u);
    }
}

} // namespace
} // namespace zel::ai::test
