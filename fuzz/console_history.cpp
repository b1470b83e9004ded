// Fuzz target: arbitrary bytes as the console's history file. What is loaded keeps at
// most 31 lines of at most 255 characters without control characters, and Up and Down
// browse it without leaving a slot.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "tools/Console.h"

using namespace zel;
using fuzz::Check;

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    static std::string folder;
    if (fuzz::StartKernelOnce()) {
        char templ[] = "/tmp/zel_console_history_XXXXXX";
        folder = fuzz::MakeTempFolder(templ);
    }
    const std::string path = folder + "/history.txt";
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    fuzz::Reached();
    Console* console = Console::Create(path.c_str());
    Check(console != nullptr);
    console->Init(640, 480);
    Check(console->GetEditSlot() <= CONSOLE_HISTORY_KEEP);
    for (u32 slot = 0; slot < CONSOLE_HISTORY_LINES; ++slot) {
        const char* line = console->GetHistorySlot(slot);
        Check(std::strlen(line) <= CONSOLE_MAX_INPUT);
        for (const char* p = line; *p; ++p)
            Check(static_cast<unsigned char>(*p) >= 0x20 && *p != 0x7F);
    }
    for (int i = 0; i < 40; ++i) {
        console->HandleKey(i < 35 ? CONSOLE_KEY_UP : CONSOLE_KEY_DOWN, false, false);
        Check(std::strlen(console->GetInput()) <= CONSOLE_MAX_INPUT);
        Check(console->GetCursor() <= std::strlen(console->GetInput()));
    }
    console->SaveHistory();
    delete console;
    return 0;
}
