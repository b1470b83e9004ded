/*
 * Builds the one kernel in static storage, runs its frame loop and takes it down again. The first
 * Get builds it through Init, which raises the timer, the global heap, the log, the message system
 * and the job system in that order. Shutdown, registered with atexit, stops the workers first and
 * reports memory near the end. In between, Run turns each frame into pumped events, timers, due
 * messages and an update, while the listener and message calls are passed on to the message
 * system.
 */
#include "kernel/Kernel.h"

#include <cstdlib>
#include <new>

#include "kernel/CrashHandler.h"
#include "kernel/JobSystem.h"
#include "kernel/Log.h"
#include "kernel/Profiler.h"
#include "kernel/MessageSystem.h"
#include "kernel/QuitRequest.h"
#include "kernel/Str.h"
#include "kernel/Timer.h"

namespace zel {

Kernel* Kernel::s_instance = nullptr;

namespace {

// The state moves forward from NotBuilt to Gone and never back. Gone differs from NotBuilt so that
// a late Get returns null instead of building a second kernel.
enum class KernelState { NotBuilt, Building, Running, Gone };
KernelState g_state = KernelState::NotBuilt;

// The kernel and its Global heap live in static storage: they must exist before any
// allocation, so they cannot come from a heap themselves.
alignas(Kernel) unsigned char g_kernelStorage[sizeof(Kernel)];
alignas(MemoryManager) unsigned char g_globalHeapStorage[sizeof(MemoryManager)];

char g_gameName[GAME_NAME_SIZE] = "UNKNOWN_GAME";

MemoryTag* KernelTag()
{
    return MemoryTagRegistry::Get()->GetTag("Kernel");
}

} // namespace

Kernel* Kernel::Get()
{
    if (g_state == KernelState::NotBuilt)
        return Init();
    return s_instance;
}

Kernel* Kernel::Init()
{
    if (g_state != KernelState::NotBuilt)
        return s_instance;
    g_state = KernelState::Building;

    Kernel* k = new (g_kernelStorage) Kernel();
    // Published before the members are filled, so code called during the build gets this instance
    // from Get instead of starting another build.
    s_instance = k;
    k->m_globalHeap = nullptr;
    k->m_tagRegistry.Init();
    k->m_lockedCount = 0;
    k->m_unlockedCount = 0;
    k->m_messageSystem = nullptr;
    k->m_log = nullptr;
    k->m_jobSystem = nullptr;
    k->m_mainThreadId = std::this_thread::get_id();

    Timer::Init();
    Profiler::Init();
    // Placed in static storage, so it is never deleted; ReportMemory runs its destructor in place.
    k->m_globalHeap = new (g_globalHeapStorage) MemoryManager("Global", GLOBAL_HEAP_BUDGET);

    {
        MemoryTagScope scope(KernelTag());
        k->m_log = new Log();
        k->m_log->Init();
    }
    CrashHandler::Install();
    {
        MemoryTagScope scope(KernelTag());
        k->m_messageSystem = new MessageSystem();
        k->m_kernelLock = new std::mutex();
    }

    // 32-byte (here 256-byte) aligned through the aligned operator new.
    k->m_jobSystem = new JobSystem();
    k->m_jobSystem->Start();

    g_state = KernelState::Running;
    std::atexit(&Kernel::Shutdown);
    return k;
}

void Kernel::Shutdown()
{
    // A second call finds Gone and returns, so an explicit shutdown may be followed by the atexit
    // one.
    if (g_state != KernelState::Running)
        return;
    Kernel* k = s_instance;

    // The workers stop first, because a job could still use the services deleted below.
    if (k->m_jobSystem) {
        k->m_jobSystem->Stop();
        delete k->m_jobSystem;
        k->m_jobSystem = nullptr;
    }

    delete k->m_messageSystem;
    k->m_messageSystem = nullptr;
    delete k->m_kernelLock;
    k->m_kernelLock = nullptr;

    Log* log = k->m_log;
    k->m_log = nullptr;
    if (log) {
        log->Shutdown();
        delete log;
    }
    CrashHandler::Remove();

    // Comes after the services are deleted, so their own blocks are not listed as leaks.
    k->ReportMemory();

    k->m_tagRegistry.Shutdown();
    g_state = KernelState::Gone;
    s_instance = nullptr;
}

void Kernel::SetGameName(const char* name)
{
    StrCopy(g_gameName, GAME_NAME_SIZE, name ? name : "");
}

const char* Kernel::GetGameName()
{
    return g_gameName;
}

bool Kernel::IsMainThread() const
{
    return std::this_thread::get_id() == m_mainThreadId;
}

i32 Kernel::RegisterListener(IMessageListener* listener)
{
    return m_messageSystem->RegisterListener(listener);
}

bool Kernel::EnableListenerUpdates(i32 listenerId, bool enable)
{
    return m_messageSystem->EnableListenerUpdates(listenerId, enable);
}

void Kernel::UnregisterListener(i32 listenerId)
{
    m_messageSystem->UnregisterListener(listenerId);
}

bool Kernel::Subscribe(i32 listenerId, i32 messageId)
{
    return m_messageSystem->Subscribe(listenerId, messageId);
}

bool Kernel::PostMessage(const KernelMessage& msg)
{
    // Ids from 0 to MSG_KERNEL_LAST are reserved for the kernel; callers get false and nothing is
    // queued.
    if (msg.id >= 0 && msg.id <= MSG_KERNEL_LAST)
        return false;
    return m_messageSystem->Post(msg);
}

bool Kernel::SendMessage(const KernelMessage& msg)
{
    if (msg.id >= 0 && msg.id <= MSG_KERNEL_LAST)
        return false;
    m_messageSystem->Send(-1, msg);
    return true;
}

void Kernel::BroadcastSuspend()
{
    std::lock_guard<std::mutex> guard(*m_kernelLock);
    KernelMessage msg;
    msg.id = MSG_SUSPEND;
    m_messageSystem->Broadcast(msg);
}

void Kernel::BroadcastResume()
{
    std::lock_guard<std::mutex> guard(*m_kernelLock);
    KernelMessage msg;
    msg.id = MSG_RESUME;
    m_messageSystem->Broadcast(msg);
}

int Kernel::Run(IEventSource* source)
{
    KernelMessage start;
    start.id = MSG_START;
    m_messageSystem->Broadcast(start);

    KernelMessage pumped[MESSAGE_QUEUE_CAPACITY] = {};
    for (;;) {
        // A quit signal ends the loop before the next frame starts.
        if (IsQuitRequested())
            break;
        Timer::Tick();
        // Repeated lines whose window ended last frame get their count now.
        if (m_log)
            m_log->EndFrame(Timer::GetFrameCount());
        const float frameTime = Timer::GetGameFrameTime();
        if (source) {
            u32 n = source->Pump(pumped, MESSAGE_QUEUE_CAPACITY);
            if (n > MESSAGE_QUEUE_CAPACITY)
                n = MESSAGE_QUEUE_CAPACITY;
            // Pumped events go straight to the message system, so the id check in PostMessage does
            // not apply to them.
            for (u32 i = 0; i < n; ++i)
                m_messageSystem->Post(pumped[i]);
        }
        m_messageSystem->RunTimers(frameTime);
        const bool quit = m_messageSystem->DeliverDue(frameTime);
        m_messageSystem->BroadcastUpdate(frameTime);
        // A quit message is acted on only here, so listeners still get this frame's update before
        // MSG_SHUTDOWN.
        if (quit)
            break;
    }

    KernelMessage shutdown;
    shutdown.id = MSG_SHUTDOWN;
    m_messageSystem->Broadcast(shutdown);
    return 0;
}

} // namespace zel
