// The saved fade-out list over arbitrary bytes. Checks that the list never holds more than
// 500 entries, every value read is finite, and an update drops the entries whose entities
// do not exist. A broken invariant traps.
#include <cmath>
#include <cstring>

#include "FuzzSupport.h"
#include "game/entities/AutoFadeRemoveList.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/GameClasses.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "kernel/FileStream.h"

using namespace zel;
using namespace zel::ai;

namespace {

bool FadeFuzzStart()
{
    static bool ready = false;
    if (!fuzz::StartKernelOnce())
        return ready;
    ClassRegistry::Init();
    RegisterGameClasses();
    ready = CreateEntityContainer();
    return ready;
}

FileHandle FadeFuzzStream(const uint8_t* data, size_t size)
{
    void* copy = ::operator new(size + 1);
    if (size)
        std::memcpy(copy, data, size);
    return FileHandle(MemoryFile::Create(copy, static_cast<u32>(size), 0, true), "fuzz.bin");
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (!FadeFuzzStart() || size > 65536)
        return 0;
    AutoFadeRemoveList::Clear();
    FileHandle in = FadeFuzzStream(data, size);
    fuzz::Reached();
    AutoFadeRemoveList::LoadBinary(in);
    const u32 n = AutoFadeRemoveList::GetCount();
    fuzz::Check(n <= AUTOFADE_MAX_ENTRIES && n <= size / 17);
    for (u32 i = 0; i < n; ++i) {
        const AutoFadeEntry* e = AutoFadeRemoveList::GetEntry(i);
        fuzz::Check(std::isfinite(e->delay) && std::isfinite(e->remaining) && std::isfinite(e->fadeTime));
    }
    AutoFadeRemoveList::Update(0.1f);
    fuzz::Check(AutoFadeRemoveList::GetCount() == 0);
    return 0;
}
