// The job system: the only place where the engine creates threads for work. Callers
// queue jobs (a function and its data) and later wait until all of them have run.
// Worker threads run jobs only while the console variable tm_enable is set (off by
// default); otherwise the thread that waits runs them itself, so the same code works
// single- and multi-threaded:
//
//     jobs->AddJob(&DrawAndPresent, frame);
//     ...
//     jobs->WaitAll();   // every job queued before this call has finished
//
// A long step that can run beside the main thread (a start-up step such as opening the
// sound device) goes in with a ticket instead: a worker takes it whatever tm_enable says,
// and whoever needs its result waits on the ticket first. The first waiter runs the step
// itself when no worker has taken it yet; without workers it runs at once, where it is
// added, so a one-processor start keeps its order. WaitAll does not wait for these.
// They are meant for the start, before PinThreads: a thread that a step starts takes the
// processors of the worker that runs it.
//
//     jobs->AddTicketJob(m_deviceTicket, &OpenDevice, this);
//     ...
//     jobs->Wait(m_deviceTicket);   // the step has finished (also when it failed)
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "kernel/JobTicket.h"
#include "kernel/Types.h"

namespace zel {

class CVar;

struct Job {
    void (*function)(void* data, u32 argument);
    void* data;
    u32 argument;
};

// A ring of jobs that grows four-fold when it fills, keeping the order.
class JobQueue {
public:
    ~JobQueue();
    void Push(const Job& job);
    bool Pop(Job& out);
    bool IsEmpty() const { return m_head == m_tail; }
    void SetCapacity(u32 capacity);
    void Clear();
    u32 GetCapacity() const { return m_capacity; }
    u32 GetCount() const { return m_capacity == 0 ? 0 : (m_tail + m_capacity - m_head) % m_capacity; }

private:
    void Grow(u32 capacity, u32 count);

    u32 m_allocated = 0;
    u32 m_capacity = 0;
    Job* m_items = nullptr;
    u32 m_head = 0;
    u32 m_tail = 0;
};

constexpr u32 JOB_MAX_WORKERS = 16;
constexpr u32 JOB_QUEUE_START_CAPACITY = 64;

class alignas(256) JobSystem {
public:
    JobSystem();
    ~JobSystem();
    JobSystem(const JobSystem&) = delete;
    JobSystem& operator=(const JobSystem&) = delete;

    // Starts the workers: one when the process has two or more processors, none with one.
    // workerCount < 0 chooses by the processors; tests may ask for a number.
    void Start(int workerCount = -1);
    void Stop();
    // Pins each worker to one of the processors following the lowest of the process; the
    // calling thread keeps its mask, so the threads it starts later are not narrowed.
    void PinThreads();

    void AddJob(void (*function)(void* data, u32 argument), void* data);
    bool RunOneJob();
    void WaitAll();

    // Queues a step for the workers (runs it at once when there are none). The ticket must
    // be idle or done; it is done again once the step has returned.
    void AddTicketJob(JobTicket& ticket, void (*function)(void* data, u32 argument), void* data);
    // Returns once the ticket's step has finished: runs it on this thread when no worker
    // has taken it, else sleeps until the worker ends it. Called from inside the step
    // itself it returns at once (the step is what is being waited for).
    void Wait(JobTicket& ticket);

    u32 GetWorkerCount() const { return m_workerCount; }
    u32 GetQueueCapacity();
    bool IsEnabled() const { return m_enabled.load() != 0; }
    void SetEnabled(bool enabled) { m_enabled.exchange(enabled ? 1 : 0); }

    static bool OnEnableCvarChanged(CVar* var, void* data);

private:
    void WorkerMain();
    void SetWorkEvent(bool signalled);
    bool RunOneTicketJob(bool onWorker);
    void RunTicket(JobTicket& ticket);

    std::mutex m_lock; // guards the queue and the emptiness test with the event reset
    JobQueue m_queue;
    alignas(256) std::atomic<i32> m_busy{0};
    alignas(256) std::atomic<i32> m_enabled{0};
    alignas(256) std::mutex m_eventLock; // the two manual-reset events
    std::condition_variable m_eventCv;
    bool m_workSignalled = false;
    bool m_stopSignalled = false;
    bool m_eventsCreated = false;
    JobTicket* m_ticketHead = nullptr; // guarded by m_eventLock, oldest first
    JobTicket* m_ticketTail = nullptr;
    std::condition_variable m_ticketDoneCv; // with m_eventLock: a ticket's step ended
    u32 m_workerCount = 0;
    std::thread m_workers[JOB_MAX_WORKERS];
};

} // namespace zel
