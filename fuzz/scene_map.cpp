// Fuzz target: ".map" text through the scene's parser. No zone file can be read, so every
// "zone" line fails; the pvs and water blocks are parsed whatever they say, and the water
// heights always follow the water set.
#include <cstdint>

#include "FuzzSupport.h"
#include "engine/Scene.h"

using namespace zel;
using fuzz::Check;

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    fuzz::StartKernelOnce();
    if (size > (1u << 20))
        return 0;
    zel::fuzz::Reached();
    Scene* scene = Scene::Create();
    scene->LoadFromText("levels/fuzz", reinterpret_cast<const char*>(data), u32(size));
    Check(scene->GetZoneCount() == 0);
    const Aabb bounds = scene->GetBounds();
    Check(bounds.min.x == -1000.0f && bounds.max.y == 1000.0f);
    for (u32 i = 0; i < SCENE_ZONE_INDEX_LIMIT; ++i)
        if (!scene->IsWaterZone(i))
            Check(scene->GetWaterHeight(i) == 0.0f);
    Scene::Destroy();
    return 0;
}
