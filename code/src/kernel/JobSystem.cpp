#include "kernel/JobSystem.h"

#include <chrono>
#include <cstring>

#include "kernel/CVar.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "platform/os/OsThread.h"

namespace zel {

static CVar tm_enable("tm_enable", CVAR_INT, "0", CVAR_NOSAVE, 0, 1, &JobSystem::OnEnableCvarChanged);

constexpr int WORKER_IDLE_SLEEP_MS = 20; // how often an idle worker looks again while disabled

constexpr const char* JOB_WORKER_THREAD_NAME = "worker";
constexpr const char* JOB_STEP_THREAD_NAME = "job step";

// The ticket whose step this thread is running: a Wait on it from inside the step returns.
thread_local const JobTicket* t_runningTicket = nullptr;

// ---- JobQueue ----

JobQueue::~JobQueue()
{
    delete[] m_items;
}

// Lays the jobs out again from index 0 in a ring of the new capacity, oldest first.
// count is passed because a full ring has head == tail.
void JobQueue::Grow(u32 capacity, u32 count)
{
    Job* items = capacity > m_allocated ? new Job[capacity] : m_items;
    if (items != m_items || m_head != 0) {
        Job* scratch = items == m_items ? new Job[count ? count : 1] : items;
        for (u32 i = 0; i < count; ++i)
            scratch[i] = m_items[(m_head + i) % m_capacity];
        if (scratch != items) {
            for (u32 i = 0; i < count; ++i)
                items[i] = scratch[i];
            delete[] scratch;
        }
    }
    if (items != m_items) {
        delete[] m_items;
        m_items = items;
        m_allocated = capacity;
    }
    m_capacity = capacity;
    m_head = 0;
    m_tail = count;
}

void JobQueue::SetCapacity(u32 capacity)
{
    if (capacity > m_capacity)
        Grow(capacity, GetCount());
}

void JobQueue::Push(const Job& job)
{
    if (m_capacity == 0)
        Grow(2, 0);
    m_items[m_tail] = job;
    m_tail = (m_tail + 1) % m_capacity;
    if (m_tail == m_head)
        Grow(m_capacity * 4, m_capacity); // full: four times larger, order kept
}

bool JobQueue::Pop(Job& out)
{
    if (m_head == m_tail)
        return false;
    out = m_items[m_head];
    m_head = (m_head + 1) % m_capacity;
    return true;
}

void JobQueue::Clear()
{
    delete[] m_items;
    m_items = nullptr;
    m_allocated = m_capacity = m_head = m_tail = 0;
}

// ---- JobSystem ----

JobSystem::JobSystem() = default;

JobSystem::~JobSystem()
{
    Stop();
}

void JobSystem::Start(int workerCount)
{
    if (workerCount < 0) {
        int processors[64];
        const int available = os::GetAffinityProcessors(processors, 64);
        workerCount = available - 1 >= 1 ? 1 : 0;
    }
    if (workerCount > static_cast<int>(JOB_MAX_WORKERS))
        workerCount = JOB_MAX_WORKERS;
    if (workerCount == 0)
        return;

    {
        std::lock_guard<std::mutex> guard(m_eventLock);
        m_workSignalled = false;
        m_stopSignalled = false;
        m_eventsCreated = true;
    }
    m_enabled.exchange(tm_enable.GetBool() ? 1 : 0);
    for (int i = 0; i < workerCount; ++i) {
        std::thread t(&JobSystem::WorkerMain, this);
        os::NameThread(t.native_handle(), JOB_WORKER_THREAD_NAME);
        m_workers[m_workerCount++] = std::move(t);
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_queue.SetCapacity(JOB_QUEUE_START_CAPACITY);
}

void JobSystem::Stop()
{
    if (m_workerCount == 0)
        return;
    {
        std::lock_guard<std::mutex> guard(m_eventLock);
        m_stopSignalled = true;
    }
    m_eventCv.notify_all();
    for (u32 i = 0; i < m_workerCount; ++i)
        if (m_workers[i].joinable())
            m_workers[i].join();
    m_workerCount = 0;
    // Steps no worker took run here, so that every ticket ends done.
    while (RunOneTicketJob(false)) {
    }
    {
        std::lock_guard<std::mutex> guard(m_eventLock);
        m_eventsCreated = false;
        m_workSignalled = false;
        m_stopSignalled = false;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_queue.Clear();
}

void JobSystem::PinThreads()
{
    // Only the workers are pinned, each to one of the processors after the lowest. The
    // main thread keeps the whole process mask: every thread it starts later (the sound
    // library's mixer, the software GL driver's render threads, the fade cover) inherits
    // its mask, and a main thread narrowed to one processor would narrow them all. The
    // system's monotonic clock is the same on every processor, so the main thread has no
    // reason of its own to stay on one.
    int processors[64];
    const int count = os::GetAffinityProcessors(processors, 64);
    if (count <= 1)
        return;
    for (u32 i = 0; i < m_workerCount && static_cast<int>(i + 1) < count; ++i)
        os::PinThread(m_workers[i].native_handle(), processors[i + 1]);
}

void JobSystem::SetWorkEvent(bool signalled)
{
    {
        std::lock_guard<std::mutex> guard(m_eventLock);
        if (!m_eventsCreated)
            return;
        m_workSignalled = signalled;
    }
    if (signalled)
        m_eventCv.notify_all();
}

void JobSystem::AddJob(void (*function)(void* data, u32 argument), void* data)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_queue.Push(Job{function, data, 0});
    }
    SetWorkEvent(true);
}

bool JobSystem::RunOneJob()
{
    Job job;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_queue.Pop(job)) {
            SetWorkEvent(false);
            return false;
        }
        m_busy.fetch_add(1);
    }
    job.function(job.data, job.argument);
    m_busy.fetch_sub(1);
    return true;
}

void JobSystem::WaitAll()
{
    while (RunOneJob())
        os::Yield();
    while (m_busy.load() != 0)
        os::Yield();
}

void JobSystem::AddTicketJob(JobTicket& ticket, void (*function)(void* data, u32 argument), void* data)
{
    ticket.m_function = function;
    ticket.m_data = data;
    ticket.m_next = nullptr;
    ticket.m_state.store(JobTicket::STATE_QUEUED, std::memory_order_release);
    if (m_workerCount == 0) {
        RunTicket(ticket);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_eventLock);
        if (m_ticketTail)
            m_ticketTail->m_next = &ticket;
        else
            m_ticketHead = &ticket;
        m_ticketTail = &ticket;
    }
    m_eventCv.notify_all();
}

// Takes the ticket (queued to running) and runs its step on this thread; a ticket another
// thread took first is left alone.
void JobSystem::RunTicket(JobTicket& ticket)
{
    u32 expected = JobTicket::STATE_QUEUED;
    if (!ticket.m_state.compare_exchange_strong(expected, JobTicket::STATE_RUNNING))
        return;
    const JobTicket* outer = t_runningTicket;
    t_runningTicket = &ticket;
    ticket.m_function(ticket.m_data, 0);
    t_runningTicket = outer;
    {
        std::lock_guard<std::mutex> guard(m_eventLock);
        ticket.m_state.store(JobTicket::STATE_DONE, std::memory_order_release);
    }
    m_ticketDoneCv.notify_all();
}

// Unlinks the oldest queued ticket and runs it; false when none was queued. On a worker
// the thread goes by another name meanwhile: the threads a step starts (a sound library's
// mixer) take the name of the thread that starts them, and are no job workers.
bool JobSystem::RunOneTicketJob(bool onWorker)
{
    JobTicket* ticket = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_eventLock);
        ticket = m_ticketHead;
        if (!ticket)
            return false;
        m_ticketHead = ticket->m_next;
        if (!m_ticketHead)
            m_ticketTail = nullptr;
        ticket->m_next = nullptr;
    }
    if (onWorker)
        os::NameCurrentThread(JOB_STEP_THREAD_NAME);
    RunTicket(*ticket);
    if (onWorker)
        os::NameCurrentThread(JOB_WORKER_THREAD_NAME);
    return true;
}

void JobSystem::Wait(JobTicket& ticket)
{
    if (t_runningTicket == &ticket || ticket.IsDone())
        return;
    // Not taken yet: out of the queue and run here.
    {
        std::lock_guard<std::mutex> guard(m_eventLock);
        JobTicket** link = &m_ticketHead;
        JobTicket* previous = nullptr;
        while (*link && *link != &ticket) {
            previous = *link;
            link = &(*link)->m_next;
        }
        if (*link) {
            *link = ticket.m_next;
            if (m_ticketTail == &ticket)
                m_ticketTail = previous;
            ticket.m_next = nullptr;
        }
    }
    RunTicket(ticket);
    std::unique_lock<std::mutex> guard(m_eventLock);
    m_ticketDoneCv.wait(guard, [&ticket] { return ticket.IsDone(); });
}

u32 JobSystem::GetQueueCapacity()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_queue.GetCapacity();
}

void JobSystem::WorkerMain()
{
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(m_eventLock);
            m_eventCv.wait(guard, [this] { return m_stopSignalled || m_workSignalled || m_ticketHead; });
            if (m_stopSignalled)
                return;
        }
        // Ticket steps run whatever tm_enable says: their waiters sleep meanwhile.
        if (RunOneTicketJob(true))
            continue;
        if (m_enabled.load() == 1) {
            RunOneJob();
        } else {
            // Disabled: look again later, or as soon as a ticket step or the stop comes.
            std::unique_lock<std::mutex> guard(m_eventLock);
            m_eventCv.wait_for(guard, std::chrono::milliseconds(WORKER_IDLE_SLEEP_MS),
                               [this] { return m_stopSignalled || m_ticketHead; });
        }
    }
}

bool JobSystem::OnEnableCvarChanged(CVar* var, void*)
{
    Kernel* k = Kernel::Instance();
    if (k && k->GetJobSystem())
        k->GetJobSystem()->SetEnabled(var->GetBool());
    return true;
}

} // namespace zel
