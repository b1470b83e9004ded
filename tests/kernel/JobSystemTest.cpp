#include <gtest/gtest.h>

#include <atomic>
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
