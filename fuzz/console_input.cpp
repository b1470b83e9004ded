// Fuzz target: keys and clipboard text into the console's input line. Bytes come in pairs
// (key code, modifiers: bit 0 Ctrl, bit 1 Shift); a key byte 0xFF takes the rest of the
// input as clipboard text, control and high bytes included. Enter and F1 are left out:
// they run commands. After every key the line holds at most 255 characters, its length
// is the stored length and the cursor lies within it.
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "kernel/SystemPaths.h"
#include "tools/Console.h"

using namespace zel;
using fuzz::Check;

namespace {

std::string g_consoleClip;

bool ClipGet(char* buffer, u32 capacity)
{
    std::strncpy(buffer, g_consoleClip.c_str(), capacity - 1);
    buffer[capacity - 1] = 0;
    return true;
}

void ClipSet(const char* text)
{
    g_consoleClip = text;
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    static std::string folder;
    if (fuzz::StartKernelOnce()) {
        char templ[] = "/tmp/zel_console_input_XXXXXX";
        folder = fuzz::MakeTempFolder(templ);
        ClipboardBackend backend;
        backend.get = &ClipGet;
        backend.set = &ClipSet;
        SetClipboardBackend(backend);
    }
    Console* console = Console::Create((folder + "/history.txt").c_str());
    Check(console != nullptr);
    console->Init(640, 480);
    console->SetClock(1.0f, 0.016f);
    fuzz::Reached();
    for (size_t i = 0; i + 1 < size && i < 8192; i += 2) {
        const u32 key = data[i];
        if (key == 0xFF) {
            g_consoleClip.assign(reinterpret_cast<const char*>(data + i + 1), size - i - 1);
            console->HandleKey(CONSOLE_KEY_V, true, false);
            break;
        }
        if (key == CONSOLE_KEY_ENTER || key == CONSOLE_KEY_F1)
            continue;
        console->HandleKey(key, (data[i + 1] & 1) != 0, (data[i + 1] & 2) != 0);
        const char* line = console->GetInput();
        const size_t length = std::strlen(line);
        Check(length <= CONSOLE_MAX_INPUT);
        Check(length == console->GetInputLength());
        Check(console->GetCursor() <= length);
    }
    delete console;
    return 0;
}
