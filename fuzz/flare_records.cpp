// Saved flare records over arbitrary bytes. Checks that a record read keeps every
// number finite, a pattern of at most 94 letters followed by the copy of its first and a
// texture name of at most 260 characters; that a frame of updates keeps the visibility
// and the flicker intensity within 0..1; and that a refused record leaves the flare as it
// was. No renderer is running: the record is read and updated as a loaded save would be.
// A broken invariant traps.
#include <cmath>
#include <cstring>

#include "FuzzSupport.h"
#include "game/entities/Flare.h"
#include "kernel/FileServer.h"
#include "kernel/FileStream.h"

using namespace zel;
using namespace zel::ai;

namespace {

FileHandle FlareFuzzStream(const uint8_t* data, size_t size)
{
    void* copy = ::operator new(size + 1);
    if (size)
        std::memcpy(copy, data, size);
    return FileHandle(MemoryFile::Create(copy, static_cast<u32>(size), 0, true), "fuzz.bin");
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    static const bool started = fuzz::StartKernelOnce(); // true for the first caller only
    if (!started || size > 65536)
        return 0;
    FlareBase* f = FlareBasePool::Alloc();
    if (!f)
        return 0;
    f->SetPattern("mz");
    f->size = 3.0f;
    FileHandle in = FlareFuzzStream(data, size);
    fuzz::Reached();
    if (!f->LoadBinary(in)) {
        fuzz::Check(f->size == 3.0f && std::strcmp(f->pattern.CStr(), "mzm") == 0 && f->flickerLength == 2);
    } else {
        const float values[] = {f->size, f->occluderSize, f->minDistance, f->maxDistance, f->visAngle};
        for (float v : values)
            fuzz::Check(std::isfinite(v));
        fuzz::Check(f->flickerLength >= 0 && u32(f->flickerLength) <= FLARE_PATTERN_MAX);
        fuzz::Check(f->flickerLength == 0 || f->pattern.Length() == u32(f->flickerLength) + 1);
        fuzz::Check(f->textureName.Length() <= FLARE_TEXTURE_NAME_MAX);
        f->targetVisibility = 1.0f;
        for (int i = 0; i < 40; ++i) {
            f->UpdateWithRealTime(1.0f / 60.0f, 1.0f / 60.0f);
            fuzz::Check(f->visibility >= 0.0f && f->visibility <= 1.0f);
            fuzz::Check(f->flickerIntensity >= 0.0f && f->flickerIntensity <= 1.0f);
        }
    }
    FlareBasePool::DeferRelease(f);
    FlareBasePool::ReleaseAll();
    return 0;
}
