// The ticket of one step queued with JobSystem::AddTicketJob: the step's function and
// data, and how far it has come (queued, running, done). Whoever needs the step's result
// calls JobSystem::Wait on it first.
#pragma once

#include <atomic>

#include "kernel/Types.h"

namespace zel {

// One step added with AddTicketJob. Its owner keeps it alive until Wait has returned.
class JobTicket {
public:
    JobTicket() = default;
    JobTicket(const JobTicket&) = delete;
    JobTicket& operator=(const JobTicket&) = delete;
    // True once the step has run to its end; also true for a ticket never added.
    bool IsDone() const
    {
        const u32 state = m_state.load(std::memory_order_acquire);
        return state == STATE_IDLE || state == STATE_DONE;
    }

private:
    friend class JobSystem;
    static constexpr u32 STATE_IDLE = 0;
    static constexpr u32 STATE_QUEUED = 1;
    static constexpr u32 STATE_RUNNING = 2;
    static constexpr u32 STATE_DONE = 3;

    std::atomic<u32> m_state{STATE_IDLE};
    void (*m_function)(void* data, u32 argument) = nullptr;
    void* m_data = nullptr;
    JobTicket* m_next = nullptr; // the job system's queue of tickets
};

} // namespace zel
