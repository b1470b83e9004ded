#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "kernel/CVar.h"
#include "kernel/JobSystem.h"
#include "kernel/Kernel.h"
#include "support/TestUtil.h"

using namespace zel;

namespace {

struct Recorder {
    std::vector<int> order;
    std::thread::id ranOn;
};

struct Item {
    Recorder* rec;
    int index;
};

void RecordJob(void* data, u32 argument)
{
    Item* item = static_cast<Item*>(data);
    item->rec->order.push_back(item->index);
    item->rec->ranOn = std::this_thread::get_id();
    EXPECT_EQ(argument, 0u);
}

void CountJob(void* data, u32)
{
    static_cast<std::atomic<int>*>(data)->fetch_add(1);
}

} // namespace

TEST(JobSystem, DisabledJobsRunOnTheWaitingThread)
{
    JobSystem jobs;
    jobs.Start(1);
    jobs.SetEnabled(false);
    Recorder rec;
    Item item{&rec, 7};
    jobs.AddJob(&RecordJob, &item);
    jobs.WaitAll();
    ASSERT_EQ(rec.order.size(), 1u);
    EXPECT_EQ(rec.ranOn, std::this_thread::get_id());
    jobs.Stop();
}

TEST(JobSystem, TwoHundredJobsRunInOrderWhileTheQueueGrows)
{
    JobSystem jobs;
    jobs.Start(1);
    jobs.SetEnabled(false);
    EXPECT_EQ(jobs.GetQueueCapacity(), JOB_QUEUE_START_CAPACITY);
    Recorder rec;
    std::vector<Item> items(200);
    for (int i = 0; i < 200; ++i) {
        items[i] = {&rec, i};
        jobs.AddJob(&RecordJob, &items[i]);
    }
    EXPECT_EQ(jobs.GetQueueCapacity(), 256u);
    jobs.WaitAll();
    ASSERT_EQ(rec.order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(rec.order[i], i);
    jobs.Stop();
}

TEST(JobSystem, QueueWithoutWorkersStartsAtTwoAndGrows)
{
    JobSystem jobs;
    jobs.Start(0);
    EXPECT_EQ(jobs.GetWorkerCount(), 0u);
    std::atomic<int> count{0};
    jobs.AddJob(&CountJob, &count);
    EXPECT_EQ(jobs.GetQueueCapacity(), 2u);
    jobs.AddJob(&CountJob, &count);
    EXPECT_EQ(jobs.GetQueueCapacity(), 8u);
    jobs.WaitAll();
    EXPECT_EQ(count.load(), 2);
    jobs.Stop(); // nothing to stop: must not fail
}

TEST(JobSystem, SwitchingEnableMidQueueLosesNoJob)
{
    JobSystem jobs;
    jobs.Start(2);
    jobs.SetEnabled(true);
    std::atomic<int> count{0};
    for (int i = 0; i < 500; ++i) {
        jobs.AddJob(&CountJob, &count);
        if (i == 250)
            jobs.SetEnabled(false);
    }
    jobs.WaitAll();
    EXPECT_EQ(count.load(), 500);
    jobs.SetEnabled(true);
    for (int i = 0; i < 100; ++i)
        jobs.AddJob(&CountJob, &count);
    jobs.WaitAll();
    EXPECT_EQ(count.load(), 600);
    jobs.Stop();
}

TEST(JobSystem, EnableVariableReachesTheKernelJobSystem)
{
    CVar* var = CVar::Find("tm_enable");
    ASSERT_NE(var, nullptr);
    EXPECT_EQ(var->GetFlags() & CVAR_NOSAVE, CVAR_NOSAVE);
    JobSystem* jobs = Kernel::Get()->GetJobSystem();
    ASSERT_NE(jobs, nullptr);
    EXPECT_TRUE(var->SetText("1"));
    EXPECT_TRUE(jobs->IsEnabled());
    EXPECT_FALSE(var->SetText("x"));
    {
        test::LogCapture log;
        EXPECT_FALSE(var->SetText("5")); // outside 0 to 1: refused, the value stays
    }
    EXPECT_EQ(var->GetInt(), 1);
    EXPECT_TRUE(var->SetText("0"));
    EXPECT_FALSE(jobs->IsEnabled());
}

// ---- Steps with a ticket ----

namespace {

// A step that says where it ran and, when given a gate, holds its thread until the test
// opens it: a worker's step is then seen running while the test goes on.
struct Step {
    JobSystem* jobs = nullptr;
    JobTicket ticket;
    std::thread::id ranOn;
    std::string threadName; // what the threads the step starts are named after
    int result = 0;
    std::promise<void> started;
    std::shared_future<void> gate;
    bool waitsOnItself = false;
};

void RunStep(void* data, u32)
{
    Step* step = static_cast<Step*>(data);
    step->ranOn = std::this_thread::get_id();
    std::getline(std::ifstream("/proc/thread-self/comm"), step->threadName);
    step->started.set_value();
    if (step->gate.valid())
        step->gate.wait();
    if (step->waitsOnItself)
        step->jobs->Wait(step->ticket); // from inside the step: returns at once
    step->result = 42;
}

} // namespace

// Whatever tm_enable says, the result is there once Wait returns: on a worker when there
// is one, at once on the adding thread when there is none (a one-processor start keeps
// its order), and a step that waits on its own ticket does not lock itself up.
TEST(JobSystem, ATicketStepsResultIsReadyWhenWaitReturns)
{
    struct Case {
        int workers;
        bool enabled;
        bool waitsOnItself;
    };
    const Case cases[] = {{1, false, false}, {1, true, false}, {0, false, false}, {1, false, true}, {0, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, enabled " << c.enabled << ", waits on itself "
                                        << c.waitsOnItself);
        JobSystem jobs;
        jobs.Start(c.workers);
        jobs.SetEnabled(c.enabled);
        Step step;
        step.jobs = &jobs;
        step.waitsOnItself = c.waitsOnItself;
        EXPECT_TRUE(step.ticket.IsDone()) << "a ticket never added";
        jobs.AddTicketJob(step.ticket, &RunStep, &step);
        if (c.workers == 0) {
            EXPECT_TRUE(step.ticket.IsDone()) << "ran where it was added";
            EXPECT_EQ(step.ranOn, std::this_thread::get_id());
        }
        jobs.Wait(step.ticket);
        EXPECT_TRUE(step.ticket.IsDone());
        EXPECT_EQ(step.result, 42);
        jobs.Wait(step.ticket); // again: returns at once
        jobs.Stop();
    }
}

// A worker busy with a long step holds up neither the frame's jobs (WaitAll) nor a
// second step, which the thread that needs it runs itself.
TEST(JobSystem, ALongTicketStepHoldsUpNeitherTheFrameNorTheNextStep)
{
    JobSystem jobs;
    jobs.Start(1);
    jobs.SetEnabled(false);
    std::promise<void> open;
    Step first;
    first.gate = open.get_future().share();
    jobs.AddTicketJob(first.ticket, &RunStep, &first);
    first.started.get_future().wait(); // the worker has it
    EXPECT_NE(first.ranOn, std::this_thread::get_id());
    EXPECT_EQ(first.threadName, "job step") << "a thread the step starts is no worker";

    std::atomic<int> count{0};
    jobs.AddJob(&CountJob, &count);
    jobs.WaitAll();
    EXPECT_EQ(count.load(), 1) << "the frame's job ran here";
    EXPECT_FALSE(first.ticket.IsDone());

    Step second;
    jobs.AddTicketJob(second.ticket, &RunStep, &second);
    jobs.Wait(second.ticket);
    EXPECT_EQ(second.ranOn, std::this_thread::get_id()) << "no worker was free: the waiter ran it";
    EXPECT_EQ(second.result, 42);

    open.set_value();
    jobs.Wait(first.ticket);
    EXPECT_EQ(first.result, 42);
    jobs.Stop();
}

// Steps still queued when the workers stop are run by Stop: no ticket is left pending
// for a waiter that comes later.
TEST(JobSystem, StopRunsTheTicketStepsNoWorkerTook)
{
    JobSystem jobs;
    jobs.Start(1);
    std::promise<void> open;
    Step first;
    first.gate = open.get_future().share();
    jobs.AddTicketJob(first.ticket, &RunStep, &first);
    first.started.get_future().wait();
    Step queued[3];
    for (Step& s : queued)
        jobs.AddTicketJob(s.ticket, &RunStep, &s);
    open.set_value();
    jobs.Stop();
    EXPECT_TRUE(first.ticket.IsDone());
    for (Step& s : queued) {
        EXPECT_TRUE(s.ticket.IsDone());
        EXPECT_EQ(s.result, 42);
    }
}
