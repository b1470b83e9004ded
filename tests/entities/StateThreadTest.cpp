// The entity state machine: result codes, hand-overs, delays, the step bound and saves.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "entities/EntitiesTestUtil.h"
#include "game/entities/EntityStateThread.h"
#include "kernel/CVar.h"
#include "kernel/FileStream.h"

namespace zel::ai::test {
namespace {

// An entity with four states whose handlers run the test's functions.
class Stately : public BaseEntity {
public:
    using Body = std::function<i32(StateRecord*)>;
    // The first argument is the slot in bodies that this handler runs: 0 Idle, 1 Next, 2 Other, 3
    // Combat. The tests assign bodies by these numbers.
    i32 StateIdle(StateRecord* s) { return Call(0, "Idle", s); }
    i32 StateNext(StateRecord* s) { return Call(1, "Next", s); }
    i32 StateOther(StateRecord* s) { return Call(2, "Other", s); }
    i32 StateCombat(StateRecord* s) { return Call(3, "Combat", s); }
    const MemberList* GetMembers() const override { return &s_members; }

    // The name is recorded before the body runs, so a handler whose body is unset still shows up
    // in calls. Such a handler returns 0, which ends its state.
    i32 Call(int i, const char* name, StateRecord* s)
    {
        calls.push_back(name);
        return bodies[i] ? bodies[i](s) : 0;
    }

    Body bodies[4];
    std::vector<std::string> calls;
    EntityStateThread thread;
    static const MemberInfo s_memberInfo[4];
    static const MemberList s_members;
};

// Scripts and FindState know these states by the bare name, such as "Idle", while the method
// carries the State prefix.
const MemberInfo Stately::s_memberInfo[4] = {
    ZEL_MEMBER_STATE(Stately, Idle, 1000),
    ZEL_MEMBER_STATE(Stately, Next, 1001),
    ZEL_MEMBER_STATE(Stately, Other, 1002),
    ZEL_MEMBER_STATE(Stately, Combat, 1003),
};
// The count must match the length of s_memberInfo. The last entry links to the base class's list.
const MemberList Stately::s_members = {Stately::s_memberInfo, 4, "Stately", &BaseEntity::s_members};

class StateThread : public EntityTest {
protected:
    void SetUp() override
    {
        EntityTest::SetUp();
        // A start time other than zero lets the delay test tell a stamped startTime from an
        // untouched one.
        EntityContainer::s_time = 1.0f;
        e = new Stately();
        e->m_name.Assign("guard");
        ASSERT_NE(container->AddEntity(e), ENTITY_ID_NONE);
        // FindState and ChangeState take just a name, so the thread needs its owner to look the
        // state up and to name the entity in log messages.
        e->thread.SetOwner(e);
    }
    Stately* e = nullptr;
};

TEST_F(StateThread, ResultCodesInOneRun)
{
    // One Run of the thread: what it returns, which handlers it calls and how many states remain
    // active. An empty calls list means the order is not compared.
    struct Case {
        const char* what;
        std::function<void(Stately*)> setup;
        i32 runResult;
        std::vector<std::string> calls;
        u32 activeAfter;
    };
    const std::vector<Case> cases = {
        {"6 continues at stage 1", [](Stately* s) { s->bodies[0] = [](StateRecord*) { return 6; }; }, 0, {"Idle"}, 1},
        {"FindState then 2 hands over in the same step",
         [](Stately* s) {
             // FindState returns 2 when it has taken a record, so returning its result directly is
             // the hand-over code. On failure it gives 1, which would report the state as failed.
             s->bodies[0] = [s](StateRecord*) { return s->thread.FindState("Next", 0, 0); };
             s->bodies[1] = [](StateRecord*) { return 7; };
         },
         0, {"Idle", "Next"}, 1},
        {"ChangeState then 0 runs Other now",
         [](Stately* s) {
             // The 0 does not end the state just changed to: Other still runs within this Run, and
             // its 5 keeps it active.
             s->bodies[0] = [s](StateRecord*) { s->thread.ChangeState("Other", 0, 0); return 0; };
             s->bodies[2] = [](StateRecord*) { return 5; };
         },
         0, {"Idle", "Other"}, 1},
        {"ChangeState then 3 runs Other next step",
         [](Stately* s) {
             // With 3 the Run stops at once and returns 4. Other has no body here and would end if
             // called, so the one active state left also shows that it has not run yet.
             s->bodies[0] = [s](StateRecord*) { s->thread.ChangeState("Other", 0, 0); return 3; };
         },
         4, {"Idle"}, 1},
        {"two states hand over for ever",
         [](Stately* s) {
             s->bodies[0] = [s](StateRecord*) { return s->thread.FindState("Next", 0, 0); };
             s->bodies[1] = [s](StateRecord*) { return s->thread.FindState("Idle", 0, 0); };
         },
         0, {}, 1},
        {"4 waits", [](Stately* s) { s->bodies[0] = [](StateRecord*) { return 4; }; }, 4, {"Idle"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one entity, so bodies left from the case before must go, or they could
        // run in this one.
        for (auto& b : e->bodies)
            b = nullptr;
        e->calls.clear();
        // ChangeState calls no handler by itself, which is why the bodies can be set after it. It
        // also replaces whatever state the previous case left active.
        e->thread.ChangeState("Idle", 0, 0);
        c.setup(e);
        EXPECT_EQ(e->thread.Run(), c.runResult);
        if (!c.calls.empty())
            EXPECT_EQ(e->calls, c.calls);
        EXPECT_EQ(e->thread.GetActiveCount(), c.activeAfter);
    }
    // The stage of the continuing state, and the endless hand-over's bound.
    for (auto& b : e->bodies)
        b = nullptr;
    e->calls.clear();
    e->bodies[0] = [](StateRecord*) { return 6; };
    e->thread.ChangeState("Idle", 0, 0);
    e->thread.Run();
    // Codes from 6 up continue at the stage of the code minus 5: here 6 - 5 = 1, and in the tests
    // below 7 gives 2 and 8 gives 3.
    EXPECT_EQ(e->thread.GetActive(0)->stage, 1);

    e->calls.clear();
    e->bodies[0] = [this](StateRecord*) { return e->thread.FindState("Next", 0, 0); };
    e->bodies[1] = [this](StateRecord*) { return e->thread.FindState("Idle", 0, 0); };
    e->thread.ChangeState("Idle", 0, 0);
    e->thread.Run();
    // Each handler call uses one step, so a single Run stops after STATE_THREAD_MAX_STEPS calls
    // and keeps the pending hand-over for the next Run.
    EXPECT_EQ(e->calls.size(), STATE_THREAD_MAX_STEPS);
    e->thread.Run();
    EXPECT_EQ(e->calls.size(), 2 * STATE_THREAD_MAX_STEPS) << "resumed in the next step";
    e->thread.Clear();
}

TEST_F(StateThread, DelayAndFailure)
{
    e->bodies[0] = [](StateRecord*) { return 5; };
    // The delay counts from the first Run, which stamps startTime with 1.0, not from this call. At
    // 2.9 just 1.9 s have passed and Run returns 4; at 3.0 the full 2.0 s are reached and the
    // handler runs.
    e->thread.ChangeState("Idle", 2.0f, 0.5f);
    EXPECT_EQ(e->thread.Run(), 4);
    EXPECT_TRUE(e->calls.empty());
    EXPECT_FLOAT_EQ(e->thread.GetActive(0)->startTime, 1.0f);
    EntityContainer::s_time = 2.9f;
    EXPECT_EQ(e->thread.Run(), 4);
    EXPECT_TRUE(e->calls.empty());
    EntityContainer::s_time = 3.0f;
    EXPECT_EQ(e->thread.Run(), 0);
    EXPECT_EQ(e->calls.size(), 1u) << "first called 2 s after its first turn";

    LogCapture log;
    // A handler's 1 becomes the result of Run and is logged with the state, its stage and the
    // entity's name.
    e->bodies[0] = [](StateRecord*) { return 1; };
    e->thread.ChangeState("Idle", 0, 0);
    EXPECT_EQ(e->thread.Run(), 1);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "state 'Idle' (stage: 0) failed for entity 'guard'"));
    EXPECT_EQ(e->thread.GetActiveCount(), 1u) << "the state is kept";
}

TEST_F(StateThread, UnknownStatesAndFullPool)
{
    LogCapture log;
    e->thread.ChangeState("Patrol", 0, 0);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Could not find state 'Patrol' for entity 'guard'"));
    EXPECT_EQ(e->thread.GetActiveCount(), 0u);
    EXPECT_EQ(e->thread.FindState("StateIdle", 0, 0), 1) << "the script name, not the member name";
    EXPECT_EQ(e->thread.FindState(nullptr, 0, 0), 1);
    // The same state may be taken several times; each call uses up a record of its own.
    for (u32 i = 0; i < STATE_THREAD_NODES; ++i)
        EXPECT_EQ(e->thread.FindState("Idle", 0, 0), 2);
    // A full pool gives the same 1 as an unknown name, so the caller cannot tell the two apart by
    // the result.
    EXPECT_EQ(e->thread.FindState("Idle", 0, 0), 1) << "a sixth record is refused";
    EXPECT_EQ(e->thread.GetActiveCount(), STATE_THREAD_NODES);
    e->thread.Clear();

    // The change log names the old state.
    CVar::Find("ai_debugStateThread")->SetInt(1);
    // The thread was cleared just before, so there is no old state to name. The variable is
    // switched back right after the change to keep it from affecting other tests.
    e->thread.ChangeState("Idle", 0, 0);
    CVar::Find("ai_debugStateThread")->SetInt(0);
    EXPECT_TRUE(log.Contains(LOG_DEBUG, "changing state from '<no state>' to 'Idle'"));
    e->thread.Clear();
}

// Opens a copy of the bytes as a file. The copy lets callers pass a temporary, such as a shortened
// substring, that is gone before the file is read. The extra byte keeps the allocation from being
// empty and is not counted in the file's length.
FileHandle StateBytes(const std::string& bytes)
{
    void* copy = ::operator new(bytes.size() + 1);
    std::memcpy(copy, bytes.data(), bytes.size());
    return FileHandle(MemoryFile::Create(copy, u32(bytes.size()), 0, true), "bytes");
}

TEST_F(StateThread, SaveRoundTripAndHostileRecords)
{
    e->bodies[0] = [](StateRecord*) { return 8; };
    e->bodies[3] = [](StateRecord*) { return 5; };
    e->thread.ChangeState("Idle", 0.0f, 0.25f);
    e->thread.FindState("Combat", 1.5f, 7.0f);
    EntityContainer::s_time = 4.0f;
    // This Run makes the two records differ before the save: Idle returns 8 and moves to stage 3,
    // while Combat is stamped with 4.0 but waits out its 1.5 s delay, so it stays at stage 0.
    e->thread.Run();
    const std::string path = TestRoot() + "/thread.bin";
    {
        // The block closes the file before it is read back below.
        FileHandle out = FileServer::Get()->Open(path.c_str(), FILE_OPEN_WRITE, FILE_ACCESS_TRUSTED);
        ASSERT_TRUE(e->thread.SaveBinary(out));
    }
    const std::string bytes = zel::test::ReadFile(path);

    EntityStateThread loaded;
    FileHandle in = StateBytes(bytes);
    // No SetOwner is needed here: loading binds the thread to the entity passed in.
    ASSERT_TRUE(loaded.LoadBinary(e, in));
    ASSERT_EQ(loaded.GetActiveCount(), 2u);
    const MemberInfo* m = nullptr;
    const StateRecord* first = loaded.GetActive(0, &m);
    EXPECT_STREQ(m->scriptName, "Idle");
    EXPECT_EQ(first->stage, 3);
    EXPECT_FLOAT_EQ(first->parameter, 0.25f);
    EXPECT_FLOAT_EQ(first->startTime, 4.0f);
    const StateRecord* second = loaded.GetActive(1, &m);
    EXPECT_STREQ(m->scriptName, "Combat");
    EXPECT_EQ(second->stage, 0);
    EXPECT_FLOAT_EQ(second->delay, 1.5f);
    EXPECT_FLOAT_EQ(second->parameter, 7.0f);
    EXPECT_EQ(loaded.GetOwner(), e);

    LogCapture log;
    // A count above 5.
    std::string many = bytes;
    // Byte 0 holds the flags and the active count starts at byte 1, so this turns the count of 2
    // into 6.
    many[1] = 6;
    FileHandle manyIn = StateBytes(many);
    EXPECT_FALSE(loaded.LoadBinary(e, manyIn));
    // The two states loaded earlier are gone as well: a failed load leaves nothing active.
    EXPECT_EQ(loaded.GetActiveCount(), 0u);
    // A short record.
    FileHandle shortIn = StateBytes(bytes.substr(0, bytes.size() - 6));
    EXPECT_FALSE(loaded.LoadBinary(e, shortIn));
    // A state the owner lacks is dropped.
    std::string renamed = bytes;
    const size_t at = renamed.find("Combat");
    // Both names have six letters, so the stored name length and the rest of the record still fit.
    renamed.replace(at, 6, "Patrol");
    FileHandle renamedIn = StateBytes(renamed);
    EXPECT_TRUE(loaded.LoadBinary(e, renamedIn));
    EXPECT_EQ(loaded.GetActiveCount(), 1u);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "has no state 'Patrol'"));
    // A huge name length.
    std::string huge = bytes;
    // Offset 5 comes after the flag byte and the four-byte count, where the first record's name
    // length begins.
    huge[5] = char(0xff);
    huge[6] = char(0xff);
    FileHandle hugeIn = StateBytes(huge);
    EXPECT_FALSE(loaded.LoadBinary(e, hugeIn));
    e->thread.Clear();
}

// The lists' links: a state ending between two others, refilling the freed record, and
// records queued in a save taking over, in order, when nothing is active.
TEST_F(StateThread, ListsKeepTheirOrder)
{
    // Walks the active list from the front; GetActive returns null past the last record, which
    // ends the loop.
    auto activeNames = [this] {
        std::vector<std::string> names;
        const MemberInfo* m = nullptr;
        for (u32 i = 0; e->thread.GetActive(i, &m); ++i)
            names.push_back(m->scriptName);
        return names;
    };
    e->bodies[0] = [](StateRecord*) { return 5; };
    e->bodies[1] = [](StateRecord*) { return 0; };
    e->bodies[2] = [](StateRecord*) { return 6; };
    e->bodies[3] = [](StateRecord*) { return 7; };
    e->thread.ChangeState("Idle", 0, 0);
    EXPECT_EQ(e->thread.FindState("Next", 0, 0), 2);
    EXPECT_EQ(e->thread.FindState("Other", 0, 0), 2);
    // Run returns 0 although Idle and Other go on: the result does not say that the thread is
    // empty.
    EXPECT_EQ(e->thread.Run(), 0);
    EXPECT_EQ(e->calls, (std::vector<std::string>{"Idle", "Next", "Other"}));
    EXPECT_EQ(activeNames(), (std::vector<std::string>{"Idle", "Other"})) << "the middle state ended";
    EXPECT_EQ(e->thread.GetActive(1)->stage, 1);

    // The freed record is taken again, behind the last one; then the pool is full.
    EXPECT_EQ(e->thread.FindState("Combat", 0, 0), 2);
    // With Idle and Other still active, these three calls bring the pool to five records, so the
    // next one must fail.
    EXPECT_EQ(e->thread.FindState("Next", 0, 0), 2);
    EXPECT_EQ(e->thread.FindState("Combat", 0, 0), 2);
    LogCapture log;
    EXPECT_EQ(e->thread.FindState("Idle", 0, 0), 1);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Could not queue state 'Idle' for entity 'guard'"));
    EXPECT_EQ(activeNames(), (std::vector<std::string>{"Idle", "Other", "Combat", "Next", "Combat"}));
    e->calls.clear();
    e->thread.Run();
    EXPECT_EQ(e->calls, (std::vector<std::string>{"Idle", "Other", "Combat", "Next", "Combat"}));
    EXPECT_EQ(activeNames(), (std::vector<std::string>{"Idle", "Other", "Combat", "Combat"}));

    // A save holding two queued records and no active one: the first Run starts both.
    e->thread.ChangeState("Idle", 0, 0.5f);
    e->thread.FindState("Combat", 0, 2.0f);
    const std::string path = TestRoot() + "/queued.bin";
    {
        FileHandle out = FileServer::Get()->Open(path.c_str(), FILE_OPEN_WRITE, FILE_ACCESS_TRUSTED);
        ASSERT_TRUE(e->thread.SaveBinary(out));
    }
    const std::string saved = zel::test::ReadFile(path);
    // Nine bytes are the flags and two empty lists' counts; anything longer holds at least part of
    // a record. The trailing zero count can then be cut off and a zero active count put in front,
    // which turns the active list into the queued one.
    ASSERT_GT(saved.size(), 9u);
    ASSERT_EQ(saved.substr(saved.size() - 4), std::string(4, '\0')) << "no queued records were saved";
    // flags, active count 0, then the active list's count and records as the queued list.
    const std::string queued = saved.substr(0, 1) + std::string(4, '\0') + saved.substr(1, saved.size() - 5);
    EntityStateThread loaded;
    FileHandle in = StateBytes(queued);
    ASSERT_TRUE(loaded.LoadBinary(e, in));
    EXPECT_EQ(loaded.GetActiveCount(), 0u);
    ASSERT_EQ(loaded.GetQueuedCount(), 2u);
    e->calls.clear();
    // Queued records become active and get their first call within the same Run, in their saved
    // order.
    EXPECT_EQ(loaded.Run(), 0);
    EXPECT_EQ(e->calls, (std::vector<std::string>{"Idle", "Combat"}));
    EXPECT_EQ(loaded.GetQueuedCount(), 0u);
    ASSERT_EQ(loaded.GetActiveCount(), 2u);
    const MemberInfo* m = nullptr;
    EXPECT_FLOAT_EQ(loaded.GetActive(0, &m)->parameter, 0.5f);
    EXPECT_STREQ(m->scriptName, "Idle");
    // Combat's 7 has taken it to stage 2, so the record taken over from the queue was run and
    // kept, not just moved.
    EXPECT_EQ(loaded.GetActive(1, &m)->stage, 2);
    EXPECT_STREQ(m->scriptName, "Combat");
    loaded.Clear();
    e->thread.Clear();
}

} // namespace
} // namespace zel::ai::test
