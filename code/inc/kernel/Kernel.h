// The kernel: the one object that exists before main and outlives it. It owns the
// "Global" heap, the memory-tag registry, the log, the message system and the job
// system, and keeps the lists of custom heaps that other subsystems register.
//
// The process entry joins its arguments into one command line and calls
// zel::KernelMain, which prepares the kernel services, builds the AppHost and calls the
// application main, zel::AppMain, defined by the application.
#pragma once

#include <mutex>

#include "kernel/ConCmdArgs.h"
#include "kernel/Memory.h"
#include "kernel/Message.h"

namespace zel {

class Log;
class MessageSystem;
class JobSystem;

constexpr u32 GLOBAL_HEAP_BUDGET = 0x60000000u; // 1.5 GiB
constexpr u32 GAME_NAME_SIZE = 128;

// Statistics row of one heap for the memory statistics page.
struct MemoryManagerRow {
    char name[32];
    MemoryStats stats;
};

// The tokenised command line and the door to the kernel loop.
class AppHost {
public:
    AppHost();
    virtual ~AppHost() = default;
    // Enters the kernel loop with the given event source.
    virtual int Run(IEventSource* source);
    virtual int FindArg(const char* names, const char* separators) const;
    // The same with ";" as the separator: "-s;--scene".
    virtual int FindArg(const char* names) const;
    virtual int GetArgCount() const;
    virtual const char* GetArg(int index) const;

    // Splits a command line (cut at 1024 characters, at most 32 arguments).
    void SetCommandLine(const char* commandLine);
    // The value of an option (the next argument), or null when absent.
    const char* GetArgValue(const char* names) const;

private:
    ConCmdArgs m_args;
};

class Kernel {
public:
    // The kernel, built on first use (before any other static object allocates).
    static Kernel* Get();
    // Null before Init and after Shutdown.
    static Kernel* Instance() { return s_instance; }
    static Kernel* Init();
    static void Shutdown();
    static void SetGameName(const char* name);
    static const char* GetGameName();

    MemoryManager* GetGlobalHeap() { return m_globalHeap; }
    MemoryTagRegistry& GetTagRegistry() { return m_tagRegistry; }
    Log* GetLog() { return m_log; }
    MessageSystem* GetMessageSystem() { return m_messageSystem; }
    JobSystem* GetJobSystem() { return m_jobSystem; }
    std::thread::id GetMainThreadId() const { return m_mainThreadId; }
    bool IsMainThread() const;

    // Listeners and messages.
    i32 RegisterListener(IMessageListener* listener);
    bool EnableListenerUpdates(i32 listenerId, bool enable);
    void UnregisterListener(i32 listenerId);
    bool Subscribe(i32 listenerId, i32 messageId);
    bool PostMessage(const KernelMessage& msg);
    bool SendMessage(const KernelMessage& msg);
    void BroadcastSuspend();
    void BroadcastResume();
    // The kernel loop; returns 0 after the quit message.
    int Run(IEventSource* source);

    // Custom heaps: at most 5 of each kind; a sixth is refused with an ERROR line.
    bool RegisterMemoryManager(MemoryManager* heap);
    bool RegisterUnlockedMemoryManager(UnlockedMemoryManager* heap);
    void UnregisterMemoryManager(MemoryManager* heap);
    void UnregisterUnlockedMemoryManager(UnlockedMemoryManager* heap);
    u32 GetMemoryManagerCount() const { return m_lockedCount; }
    u32 GetUnlockedMemoryManagerCount() const { return m_unlockedCount; }

    // Statistics for the memory page.
    void UpdateMemoryStats();
    void GetMemoryTotals(MemoryStats& out);
    void GetMemoryTotalsDelta(MemoryStats& out);
    u32 GetMemoryManagerList(MemoryManagerRow* rows, u32 capacity);
    u32 GetMemoryManagerListDelta(MemoryManagerRow* rows, u32 capacity);
    void ReportMemory();

    void SetJobSystem(JobSystem* jobs) { m_jobSystem = jobs; }

private:
    Kernel() = default;

    MemoryManager* m_globalHeap = nullptr;
    std::thread::id m_mainThreadId;
    MemoryTagRegistry m_tagRegistry;
    UnlockedMemoryManager* m_unlockedHeaps[HEAP_MAX_CUSTOM] = {};
    MemoryManager* m_lockedHeaps[HEAP_MAX_CUSTOM] = {};
    u32 m_lockedCount = 0;
    u32 m_unlockedCount = 0;
    MessageSystem* m_messageSystem = nullptr;
    std::mutex* m_kernelLock = nullptr;
    Log* m_log = nullptr;
    JobSystem* m_jobSystem = nullptr;

    static Kernel* s_instance;
};

// Prepares the kernel services, calls AppMain and returns its result.
int KernelMain(const char* commandLine);
// The process entry's work: joins the arguments after the program's path into one
// command line (JoinArguments) and returns KernelMain's result, the exit code.
int ProcessMain(int argc, const char* const* argv);
// The arguments joined by blanks. An argument with a blank, tab, line break or quote is
// grouped in double quotes, or in apostrophes when it holds a double quote (the
// command line has no escapes, so one holding both quotes cannot come back whole). The text is written to out (capacity bytes, always
// terminated); the result is the length of the whole text, which may exceed capacity - 1.
u32 JoinArguments(int argc, const char* const* argv, char* out, u32 capacity);
// Defined by the application.
int AppMain(AppHost& host);

} // namespace zel
