// The small ids that go into render sort keys: pixel shaders, texture maps, techniques
// and materials each count up from 0 to their limit. An object takes the next id when it
// is made; when a counter has reached its limit the material manager renumbers every
// live object of all four kinds (MaterialManager::RenumberResourceIds), which also runs
// at every level load. Main thread only.
#pragma once

#include "kernel/Types.h"

namespace zel::rend {

enum ResourceIdKind : u32 {
    RESOURCE_ID_PIXEL_SHADER = 0,
    RESOURCE_ID_TEXTURE_MAP = 1,
    RESOURCE_ID_TECHNIQUE = 2,
    RESOURCE_ID_MATERIAL = 3,
    RESOURCE_ID_KIND_COUNT = 4,
};

constexpr u32 PIXEL_SHADER_ID_LIMIT = 65536;
constexpr u32 TEXTURE_MAP_ID_LIMIT = 1024;
constexpr u32 TECHNIQUE_ID_LIMIT = 65536;
constexpr u32 MATERIAL_ID_LIMIT = 4096;

// Ids asked for at a full counter between two renumberings that found no room.
constexpr u32 RESOURCE_ID_RETRY_TAKES = 1024;

u32 GetResourceIdLimit(u32 kind);
// The next id of the kind. A counter at its limit first asks for a renumbering; when
// that leaves no room either, the last id of the range is given and one ERROR logged
// (until an id is free again), and the next renumbering is tried only after
// RESOURCE_ID_RETRY_TAKES more ids were asked for.
u32 TakeResourceId(u32 kind);
// Renumbering: the counter restarts at 0.
void ResetResourceIdCounter(u32 kind);
u32 GetResourceIdCounter(u32 kind);
// What runs when a counter is full (the material manager's renumbering); null for none.
using RenumberFunction = void (*)();
void SetRenumberFunction(RenumberFunction fn);

} // namespace zel::rend
