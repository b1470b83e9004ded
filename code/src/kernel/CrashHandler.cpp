/*
 * Turns a fatal signal or a pure virtual call into a report folder below the user folder, holding
 * copied logs, a readable text report and a binary dump. OnCrash, reached through the signal hook,
 * and OnPureCall both go through WriteReport, which settles the paths, creates the folder, copies
 * the logs and then writes the text and the dump. The frame and stack buffers are shared statics,
 * so two reports must not be built at the same time. The clock and the message box are function
 * pointers that stay null until set, and each has a fallback.
 */
#include "kernel/CrashHandler.h"

#include "ByteOrder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kernel/Str.h"
#include "kernel/SystemPaths.h"
#include "platform/crash/OsCrash.h"
#include "platform/os/OsUser.h"

namespace zel {

namespace {

constexpr int MAX_FRAMES = 128;
// Upper bound on the raw stack kept in a dump, 65536 bytes; it also sizes the static g_stackBytes.
constexpr size_t DUMP_STACK_BYTES = 64 * 1024;
const char BUILD_TEXT[] = " release build v1.01 (Dec 14 2026 12:00:00)";
const char RULE[] = "-==- -==- -==- -==- -==- -==- -==- -==- -==- -==- -==- -==- -==- -==- -==-";

// While null, WriteReport takes the system time.
time_t (*g_clock)() = nullptr;
// While null, OnCrash stops after the report and ShowBox writes to standard error instead.
void (*g_messageBox)(const char*, const char*) = nullptr;

// Report state lives in static storage: the handler runs once and must not allocate
// from the engine's heaps.
os::CrashFrame g_frames[MAX_FRAMES];
u8 g_stackBytes[DUMP_STACK_BYTES];

// Unbuffered file output with printf formatting into a stack buffer.
class ReportFile {
public:
    // A new file: whatever sits at the name (a link, a pipe) is removed, never written through.
    explicit ReportFile(const char* path)
    {
        unlink(path);
        // O_EXCL makes the open fail if something takes the name again after the unlink. A failed
        // open leaves m_fd negative, which turns every later write into a no-op.
        m_fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    }
    ~ReportFile()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    bool IsOpen() const { return m_fd >= 0; }
    // write may accept fewer bytes than asked, so the loop advances by what went out until nothing
    // is left.
    void Write(const void* data, size_t size)
    {
        const char* p = static_cast<const char*>(data);
        while (m_fd >= 0 && size > 0) {
            ssize_t n = write(m_fd, p, size);
            // A signal interrupted the call before any byte was written, so the same range is
            // tried again.
            if (n < 0 && errno == EINTR)
                continue;
            // Any other error, or no progress, drops the rest without telling the caller: a full
            // disk must not keep the handler looping.
            if (n <= 0)
                return;
            p += n;
            size -= static_cast<size_t>(n);
        }
    }
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        char buf[2048];
        va_list args;
        va_start(args, format);
        // The result is the length the whole text needs, not what fitted: 3000 characters
        // formatted into these 2048 bytes return 3000, and 2047 are written. The terminating zero
        // is not sent to the file.
        int n = std::vsnprintf(buf, sizeof(buf), format, args);
        va_end(args);
        if (n > 0)
            Write(buf, static_cast<size_t>(n) < sizeof(buf) ? static_cast<size_t>(n) : sizeof(buf) - 1);
    }
    void U32(u32 v)
    {
        u8 b[4];
        WriteU32LE(b, v);
        Write(b, 4);
    }
    // The low half goes first, so the eight bytes are little-endian as a whole: 0x1122334455667788
    // is stored as 88 77 66 55 44 33 22 11.
    void U64(u64 v)
    {
        U32(static_cast<u32>(v));
        U32(static_cast<u32>(v >> 32));
    }

private:
    int m_fd = -1;
};

const char* SignalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    // No signal is involved here: OnPureCall reports with a value-initialised CrashInfo.
    case 0: return "pure virtual call";
    default: return "unknown signal";
    }
}

void CopyFile(const char* from, const char* to)
{
    // Only a regular file is copied: a pipe among the logs would hold the report forever.
    int in = open(from, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        return;
    // The check is made on the open descriptor, not on the name, so the file tested is the file
    // that gets read.
    struct stat st;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(in);
        return;
    }
    ReportFile out(to);
    char buf[8192];
    for (;;) {
        ssize_t n = read(in, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.Write(buf, static_cast<size_t>(n));
    }
    close(in);
}

// Looks only at the entries directly in userFolder. A folder that cannot be opened just means a
// report without logs, and a subfolder with a matching name is turned away by CopyFile.
void CopyLogs(const char* userFolder, const char* reportFolder)
{
    DIR* dir = opendir(userFolder);
    if (!dir)
        return;
    while (dirent* e = readdir(dir)) {
        if (!WildcardMatch("*.log", e->d_name))
            continue;
        char from[1024], to[1024];
        std::snprintf(from, sizeof(from), "%s/%s", userFolder, e->d_name);
        std::snprintf(to, sizeof(to), "%s/%s", reportFolder, e->d_name);
        CopyFile(from, to);
    }
    closedir(dir);
}

// ReportFile does not buffer, so each line has been handed to the system before the next step
// runs. The order uses this: if unwinding a damaged stack fails, the header and registers are
// already written.
void WriteStackText(const char* path, const os::CrashInfo& info)
{
    ReportFile f(path);
    if (!f.IsOpen())
        return;
    f.Printf("%s\r\n-==\r\n-== Log category   : Unhandled exception info\r\n", RULE);
    f.Printf("-== Build          : %s\r\n-==\r\n", BUILD_TEXT);
    char detail[128];
    if (info.hasFaultAddress)
        CrashHandler::GetAccessDetail(info.exceptionCode, info.isWrite, info.faultAddress, detail, sizeof(detail));
    else
        std::snprintf(detail, sizeof(detail), "None");
    f.Printf("-== Exception      : 0x%8.8X at address 0x%16.16llX\r\n", info.exceptionCode,
             static_cast<unsigned long long>(info.instruction));
    f.Printf("-== Exception type : %s %s\r\n", CrashHandler::GetExceptionName(info.exceptionCode), detail);
    // A signal sent by another process carries its sender, not a fault address.
    if (info.hasFaultAddress)
        f.Printf("-== Signal         : %s (code %d, address 0x%16.16llX)\r\n", SignalName(info.signal), info.code,
                 static_cast<unsigned long long>(info.faultAddress));
    else if (info.signal != 0)
        f.Printf("-== Signal         : %s (code %d, sent by process %d)\r\n", SignalName(info.signal), info.code,
                 info.senderPid);
    else
        f.Printf("-== Signal         : %s\r\n", SignalName(info.signal));
    f.Printf("-==\r\n%s\r\n\r\n", RULE);

    f.Printf("Registers:\r\n");
    const char* names[32];
    u64 values[32];
    // The last argument is the capacity of both arrays; keep the three numbers equal.
    const int regs = os::ReadRegisters(info.context, names, values, 32);
    for (int i = 0; i < regs; ++i)
        f.Printf("\t%6s 0x%16.16llX\r\n", names[i], static_cast<unsigned long long>(values[i]));
    f.Printf("\r\nCallstack:\r\n");

    const int frames = os::UnwindStack(info.context, g_frames, MAX_FRAMES);
    for (int i = 0; i < frames; ++i) {
        const os::CrashFrame& fr = g_frames[i];
        const char* function = fr.function[0] ? fr.function : "(function-name not available)";
        // With source information a frame reads "file (line): function"; without it the raw
        // address and the module name are printed, to be matched against the module list below.
        if (fr.file[0])
            f.Printf("%s (%d): %s\r\n", fr.file, fr.line, function);
        else
            f.Printf("0x%16.16llX (%s): %s: %s\r\n", static_cast<unsigned long long>(fr.pc),
                     fr.module[0] ? fr.module : "(modulename not available)", "(filename not available)", function);
    }

    f.Printf("\r\nModules:\r\n");
    // The kernel's own map gives the address range of each loaded module. It is copied as it
    // comes, so this section has plain line feeds where the rest uses \r\n.
    int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps >= 0) {
        char buf[4096];
        ssize_t n;
        while ((n = read(maps, buf, sizeof(buf))) > 0)
            f.Write(buf, static_cast<size_t>(n));
        close(maps);
    }
}

// Writes the fields one after another with no alignment, integers little-endian. The fixed part is
// 40 bytes, the register count follows, and each register takes 16 bytes, so the stack length sits
// at 44 + 16 * count: offset 316 for 17 registers. A reader has to walk the counts and lengths in
// order, and changing a field moves everything behind it.
void WriteDump(const char* path, const os::CrashInfo& info)
{
    ReportFile f(path);
    if (!f.IsOpen())
        return;
    // The size is given by hand because the zero is part of the eight bytes.
    f.Write("BRKDUMP\0", 8);
    f.U32(1);
    f.U32(static_cast<u32>(info.signal));
    f.U32(static_cast<u32>(info.code));
    f.U32(info.exceptionCode);
    f.U64(info.faultAddress);
    f.U64(info.instruction);

    const char* names[32];
    u64 values[32];
    const int regs = os::ReadRegisters(info.context, names, values, 32);
    f.U32(static_cast<u32>(regs));
    for (int i = 0; i < regs; ++i) {
        // Names take a fixed eight bytes: at most seven are copied into a zeroed array, so the
        // last one stays zero.
        char name[8] = {};
        std::strncpy(name, names[i], sizeof(name) - 1);
        f.Write(name, sizeof(name));
        f.U64(values[i]);
    }

    const size_t stackBytes = os::CopyStackBytes(info.context, g_stackBytes, sizeof(g_stackBytes));
    // Stays 0 when no register named RSP was reported.
    u64 sp = 0;
    for (int i = 0; i < regs; ++i)
        if (std::strcmp(names[i], "RSP") == 0)
            sp = values[i];
    f.U32(static_cast<u32>(stackBytes));
    f.U64(sp);
    f.Write(g_stackBytes, stackBytes);

    // The map's size is not known in advance: write it to the file after a placeholder
    // length, then seek back is not possible through ReportFile, so read it twice.
    u32 mapsBytes = 0;
    char buf[4096];
    int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps >= 0) {
        ssize_t n;
        while ((n = read(maps, buf, sizeof(buf))) > 0)
            mapsBytes += static_cast<u32>(n);
        close(maps);
    }
    f.U32(mapsBytes);
    maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps >= 0) {
        // The length already written binds this second pass: a map that grew is cut at mapsBytes,
        // and if 5000 bytes were counted but 4800 arrive, 200 line feeds follow.
        u32 left = mapsBytes;
        ssize_t n;
        while (left > 0 && (n = read(maps, buf, left < sizeof(buf) ? left : sizeof(buf))) > 0) {
            f.Write(buf, static_cast<size_t>(n));
            left -= static_cast<u32>(n);
        }
        close(maps);
        // Pad when the map shrank between the two reads, so the layout stays valid.
        while (left > 0) {
            f.Write("\n", 1);
            --left;
        }
    }
}

// Writes the report; the folder it went to (empty when none could be made).
FixedPath WriteReport(const os::CrashInfo& info)
{
    // A crash can come before the paths are set up. This has to run first, since the user folder
    // read below is also the base of the report folder.
    if (!GetSystemPaths().initialised)
        InitSystemPaths();
    const char* userFolder = GetSystemPaths().userFolder.CStr();
    const time_t now = g_clock ? g_clock() : time(nullptr);
    const FixedPath folder = CrashHandler::GetReportFolder(now);
    // Everything after this writes into the folder. The empty path is the failure value that
    // OnCrash tests for its message.
    if (!os::CreateFolders(folder.CStr()))
        return FixedPath();
    CopyLogs(userFolder, folder.CStr());

    FixedPath exe(GetSystemPaths().executable.IsEmpty() ? "brakmor" : GetSystemPaths().executable.CStr());
    const FixedPath title = exe.GetFileTitle();
    char stackFile[1024], dumpFile[1024];
    std::snprintf(stackFile, sizeof(stackFile), "%s/%s.stack.txt", folder.CStr(), title.CStr());
    std::snprintf(dumpFile, sizeof(dumpFile), "%s/%s.dmp", folder.CStr(), title.CStr());
    // The readable report goes before the dump, so it is there even if reading the raw stack
    // fails.
    WriteStackText(stackFile, info);
    WriteDump(dumpFile, info);
    return folder;
}

void ShowBox(const char* title, const char* text);

void OnCrash(const os::CrashInfo& info)
{
    const FixedPath folder = WriteReport(info);
    // Only a window layer that has a display shows this: standard error has the report's
    // own lines already.
    if (!g_messageBox)
        return;
    char text[1024];
    std::snprintf(text, sizeof(text), "Application just crashed!\n\nException Details:\t%s\nThe report is in \"%s\".",
                  CrashHandler::GetExceptionName(info.exceptionCode),
                  folder.IsEmpty() ? "(no report could be written)" : folder.CStr());
    ShowBox("Application error.", text);
}

// Writes to descriptor 2 directly, leaving stdio's locks and buffers alone, which the failed code
// may have held. Only OnPureCall reaches this fallback, as OnCrash returns earlier when there is
// no hook.
void ShowBox(const char* title, const char* text)
{
    if (g_messageBox) {
        g_messageBox(title, text);
        return;
    }
    ssize_t ignored = write(2, title, std::strlen(title));
    ignored = write(2, "\n", 1);
    ignored = write(2, text, std::strlen(text));
    ignored = write(2, "\n", 1);
    (void)ignored;
}

} // namespace

void CrashHandler::Install()
{
    os::InstallCrashSignals(&OnCrash);
}

void CrashHandler::Remove()
{
    os::RemoveCrashSignals();
}

// Returns string literals, so the result needs no freeing and stays valid. An unlisted code, 0
// included, gives "!UNDEFINED!".
const char* CrashHandler::GetExceptionName(u32 code)
{
    switch (code) {
    case 0x80000002u: return "Datatype misalignment";
    case 0x80000003u: return "Breakpoint";
    case 0x80000004u: return "Single step";
    case 0xC0000005u: return "Access violation";
    case 0xC0000006u: return "In page error";
    case 0xC000001Du: return "Illegal instruction";
    case 0xC0000025u: return "Noncontinuable exception";
    case 0xC0000026u: return "Invalid disposition";
    case 0xC000008Cu: return "Array bounds exceeded";
    case 0xC000008Du: return "Floating-point denormal operand";
    case 0xC000008Eu: return "Floating-point divide by zero";
    case 0xC000008Fu: return "Floating-point inexact result";
    case 0xC0000090u: return "Floating-point invalid operation";
    case 0xC0000091u: return "Floating-point overflow";
    case 0xC0000092u: return "Floating-point stack check";
    case 0xC0000093u: return "Floating-point underflow";
    case 0xC0000094u: return "Int divide by zero";
    case 0xC0000095u: return "Int overflow";
    case 0xC0000096u: return "Priv instruction";
    case 0xC00000FDu: return "Stack overflow";
    default: return "!UNDEFINED!";
    }
}

// Only an access violation has an address worth showing: a write to 0x10 gives "Write to
// inaccessible address 0x0000000000000010". Other codes give "None". Longer text is cut to
// capacity, terminator included.
void CrashHandler::GetAccessDetail(u32 code, bool isWrite, u64 address, char* out, u32 capacity)
{
    if (code == 0xC0000005u)
        std::snprintf(out, capacity, "%s 0x%16.16llX",
                      isWrite ? "Write to inaccessible address" : "Read from inaccessible address",
                      static_cast<unsigned long long>(address));
    else
        std::snprintf(out, capacity, "None");
}

// Builds the name only; WriteReport creates the folder. The stamp is local time to the second,
// largest unit first, so folders sort by age. Two reports within one second share a folder, and
// ReportFile then replaces the earlier files.
FixedPath CrashHandler::GetReportFolder(time_t when)
{
    tm local{};
    localtime_r(&when, &local);
    char stamp[64];
    // tm_year counts from 1900 and tm_mon from 0: 130 and 0 print as "2030.01".
    std::snprintf(stamp, sizeof(stamp), "%04d.%02d.%02d %02d.%02d.%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    FixedPath folder(GetSystemPaths().userFolder.CStr());
    folder.Append("/Exceptions/");
    folder.Append(stamp);
    return folder;
}

// Passing null goes back to the system time.
void CrashHandler::SetClock(time_t (*clock)())
{
    g_clock = clock;
}

void CrashHandler::SetMessageBoxHook(void (*show)(const char*, const char*))
{
    g_messageBox = show;
}

// Builds the report on the calling thread, without the signal path, and does not return.
void CrashHandler::OnPureCall()
{
    os::CrashInfo info{};
    WriteReport(info);
    ShowBox("Application error.", "Application just crashed!\n\nError: Pure virtual call!");
    // Skips static destructors and exit handlers, which could call into the same broken object
    // again.
    _exit(3);
}

} // namespace zel

// The C++ ABI puts this function into the vtable slots of pure virtual methods, so the name and
// the C linkage must stay exactly as they are.
extern "C" void __cxa_pure_virtual()
{
    zel::CrashHandler::OnPureCall();
}
