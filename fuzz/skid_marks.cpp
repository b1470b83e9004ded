// Fuzz target: skid mark tracks driven by the input. Each step picks an operation
// (Begin with a name of 0 to 40 characters, AddSkidMarkPoint with or without force,
// FadeIn, FadeOut, End, the frame's tails, the reload) and a track index that may be
// live, freed, negative or far out of range, with points and directions from small
// integers. Segments go to a counter. Checks that the tracks in use never exceed 128,
// that the tails count the active tracks, and that Begin gives -1 only when full or for
// a long name.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "engine/DecalsSystem.h"
#include "engine/Scene.h"

using namespace zel;
using fuzz::Check;

namespace {

u32 g_skidFuzzSegments = 0;

void SkidFuzzSegment(const DecalProjector&)
{
    ++g_skidFuzzSegments;
}

struct SkidFuzzBytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    u8 Next() { return at < size ? data[at++] : 0; }
    bool Done() const { return at >= size; }
    Vec3 Point() { return Vec3(float(i8(Next())) * 0.25f, float(i8(Next())) * 0.05f, float(i8(Next())) * 0.25f); }
};

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    fuzz::StartKernelOnce();
    if (size > 0x8000)
        return 0;
    Scene* scene = Scene::Create();
    Scene::SetSkidSegmentFunction(&SkidFuzzSegment);
    SkidFuzzBytes in{data, size};
    i32 tracks[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    zel::fuzz::Reached();
    for (u32 step = 0; step < 4000 && !in.Done(); ++step) {
        const u8 op = in.Next();
        const u8 which = in.Next();
        i32 index = tracks[which & 7];
        if (which & 0x80)
            index = which & 0x40 ? -i32(which) : i32(which) * 1000;
        switch (op % 8) {
        case 0: {
            const u32 length = in.Next() % 41;
            const std::string name(length, char('a' + length % 26));
            const u32 before = scene->GetSkidMarkCount();
            const i32 t = scene->BeginSkidMark(in.Point(), Vec3(0, 1, 0), in.Point().GetNormalized(),
                                               float(in.Next() % 8) * 0.25f, name.c_str());
            if (t < 0)
                Check(length > 35 || before == SKID_MAX_TRACKS);
            else
                tracks[which & 7] = t;
            break;
        }
        case 1:
        case 2:
            scene->AddSkidMarkPoint(index, in.Point(), in.Point().GetNormalized(), in.Point().GetNormalized(),
                                    op % 8 == 2);
            break;
        case 3: scene->FadeInSkidMark(index); break;
        case 4: scene->FadeOutSkidMark(index); break;
        case 5: scene->EndSkidMark(index); break;
        case 6: {
            scene->DrawSkidMarkTails();
            u32 active = 0;
            for (i32 t = 0; t < i32(SKID_MAX_TRACKS); ++t)
                if (const SkidMarkTrack* track = scene->GetSkidMark(t))
                    active += track->active ? 1u : 0u;
            Check(scene->GetSkidTailCount() == active);
            break;
        }
        default:
            if (in.Next() == 0xFF)
                scene->ResetForReload();
            break;
        }
        Check(scene->GetSkidMarkCount() <= SKID_MAX_TRACKS);
    }
    Scene::SetSkidSegmentFunction(nullptr);
    Scene::Destroy();
    return 0;
}
