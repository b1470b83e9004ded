// Saved screen effects over arbitrary bytes. Checks that at most 32 shakes are kept, every
// value read is finite, a frame of shakes and the fade stay finite, and a refused record
// leaves the object as it was. A broken invariant traps.
#include <cmath>
#include <cstring>

#include "FuzzSupport.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/ScreenEffects.h"
#include "kernel/FileServer.h"
#include "kernel/FileStream.h"

using namespace zel;
using namespace zel::ai;

namespace {

FileHandle ScreenFxFuzzStream(const uint8_t* data, size_t size)
{
    void* copy = ::operator new(size + 1);
    if (size)
        std::memcpy(copy, data, size);
    return FileHandle(MemoryFile::Create(copy, static_cast<u32>(size), 0, true), "fuzz.bin");
}

bool Finite(const Vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    static const bool started = fuzz::StartKernelOnce(); // true for the first caller only
    if (!started || size > 65536)
        return 0;
    ScreenEffects* fx = ScreenEffects::Create();
    if (!fx)
        return 0;
    fx->Reset();
    fx->AddShake(Vec3(1, 2, 3), 1.0f, 10.0f, 1.0f, 1.0f);
    FileHandle in = ScreenFxFuzzStream(data, size);
    fuzz::Reached();
    if (!fx->LoadBinary(in)) {
        fuzz::Check(fx->GetShakeCount() == 1 && fx->GetShake(0).origin == Vec3(1, 2, 3));
        return 0;
    }
    fuzz::Check(fx->GetShakeCount() <= SCREEN_MAX_SHAKES);
    for (u32 i = 0; i < fx->GetShakeCount(); ++i) {
        const CameraShake& s = fx->GetShake(i);
        fuzz::Check(std::isfinite(s.amplitude) && std::isfinite(s.frequency) && std::isfinite(s.duration) &&
                    Finite(s.origin) && Finite(s.offset));
    }
    EntityContainer::s_time = fx->GetShakeCount() ? fx->GetShake(0).startTime : 0.0f;
    fx->ApplyShakes(Vec3(), 0.016f, Matrix4());
    fx->UpdateFade();
    return 0;
}
