// Fuzz target: text with colour carets, carriage returns, line feeds and tabs printed into
// the console's scroll-back, with a resize at every 0x01 byte (the next two bytes give
// the width in characters). AddressSanitizer catches a write outside the 32768 cells; the
// checks below keep the geometry within them.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "tools/Console.h"

using namespace zel;
using fuzz::Check;

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    static std::string folder;
    if (fuzz::StartKernelOnce()) {
        char templ[] = "/tmp/zel_console_print_XXXXXX";
        folder = fuzz::MakeTempFolder(templ);
    }
    Console* console = Console::Create((folder + "/history.txt").c_str());
    Check(console != nullptr);
    console->Init(1024, 768);
    fuzz::Reached();
    std::string chunk;
    for (size_t i = 0; i < size && i < 65536; ++i) {
        if (data[i] == 0x01 && i + 2 < size) {
            console->Print(chunk.c_str());
            chunk.clear();
            const int width = (data[i + 1] | (data[i + 2] << 8)) * 8;
            console->Resize(width, 480);
            Check(console->GetLineWidth() > 0);
            Check(static_cast<long>(console->GetLineWidth()) * console->GetLineCount() <= CONSOLE_CELLS);
            i += 2;
            continue;
        }
        if (data[i] != 0)
            chunk.push_back(static_cast<char>(data[i]));
    }
    console->Print(chunk.c_str());
    console->Printf("%s", chunk.c_str());
    char text[1100];
    console->GetLineText(console->GetCurrentLine(), text, sizeof(text));
    console->ScrollUp(3);
    console->ScrollDown(1000);
    Check(console->GetDisplayLine() <= console->GetCurrentLine());
    delete console;
    return 0;
}
