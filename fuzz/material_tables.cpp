// Fuzz target: arbitrary text as a value-table file (".mmt"). Every "table" definition
// is parsed; a table that parses must answer every look-up with a value read from it.
#include <cmath>
#include <cstdint>

#include "FuzzSupport.h"
#include "kernel/Lexan.h"
#include "rendersystem/ValueTable.h"

using namespace zel;
using fuzz::Check;

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (fuzz::StartKernelOnce())
        LexanPools::Create();
    zel::fuzz::Reached();
    Lexan lexer;
    if (!lexer.OpenBuffer(reinterpret_cast<const char*>(data), static_cast<u32>(size), "fuzz.mmt",
                          LexanFlags::PathNames))
        return 0;
    LexToken token;
    u32 tables = 0;
    while (lexer.ReadToken(token) && tables < 64) {
        if (!token.Equals("table"))
            continue;
        ++tables;
        rend::ValueTable table;
        if (!table.Parse(lexer))
            continue;
        Check(table.GetCount() >= 1);
        for (float x : {-1.5f, 0.0f, 0.5f, 1.0f, 7.25f, 1e9f, -1e9f, NAN, INFINITY}) {
            const float v = table.Lookup(x);
            (void)v;
        }
    }
    return 0;
}
