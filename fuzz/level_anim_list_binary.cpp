// The animation list's save record over arbitrary bytes: LogicPlayAnimations::LoadBinary
// reads the input; a refused record leaves the list as it was, an accepted one holds at
// most 16 entries of at most 31 characters.
// Nothing may crash or leak. A broken invariant traps.
#include <cstring>

#include "FuzzSupport.h"
#include "game/level/LogicEntities.h"
#include "kernel/FileServer.h"
#include "kernel/FileStream.h"

using namespace zel;
using namespace zel::ai;

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    fuzz::StartKernelOnce();
    if (size > 65536)
        return 0;
    void* copy = ::operator new(size + 1);
    if (size)
        std::memcpy(copy, data, size);
    FileHandle in(MemoryFile::Create(copy, u32(size), 0, true), "record");
    LogicPlayAnimations list;
    list.m_actString = "IDLE;WALK";
    list.Parse();
    zel::fuzz::Reached();
    const bool ok = list.LoadBinary(in);
    fuzz::Check(list.GetCount() <= PLAY_ANIMATIONS_MAX);
    if (!ok) {
        fuzz::Check(list.GetCount() == 2);
        fuzz::Check(std::strcmp(list.GetEntry(0).name.CStr(), "IDLE") == 0);
        return 0;
    }
    for (u32 i = 0; i < list.GetCount(); ++i)
        fuzz::Check(list.GetEntry(i).name.Length() <= PLAY_ANIMATIONS_NAME_MAX);
    return 0;
}
