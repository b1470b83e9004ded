#include "rendersystem/ResourceIds.h"

#include "kernel/Log.h"

namespace zel::rend {

namespace {

u32 s_counters[RESOURCE_ID_KIND_COUNT] = {};
RenumberFunction s_renumber = nullptr;
// After a renumbering that left no room, ids asked for before the next try: every live
// object is walked by a renumbering, and one per id asked would cost objects x ids.
u32 s_takesUntilRetry[RESOURCE_ID_KIND_COUNT] = {};
bool s_fullReported[RESOURCE_ID_KIND_COUNT] = {};

} // namespace

u32 GetResourceIdLimit(u32 kind)
{
    static const u32 LIMITS[RESOURCE_ID_KIND_COUNT] = {PIXEL_SHADER_ID_LIMIT, TEXTURE_MAP_ID_LIMIT,
                                                       TECHNIQUE_ID_LIMIT, MATERIAL_ID_LIMIT};
    return kind < RESOURCE_ID_KIND_COUNT ? LIMITS[kind] : 0;
}

u32 TakeResourceId(u32 kind)
{
    if (kind >= RESOURCE_ID_KIND_COUNT)
        return 0;
    const u32 limit = GetResourceIdLimit(kind);
    if (s_counters[kind] >= limit && s_renumber) {
        if (s_takesUntilRetry[kind] == 0) {
            s_renumber();
            if (s_counters[kind] >= limit)
                s_takesUntilRetry[kind] = RESOURCE_ID_RETRY_TAKES;
        } else {
            --s_takesUntilRetry[kind];
        }
    }
    if (s_counters[kind] >= limit) {
        if (!s_fullReported[kind])
            ZEL_LOG_ERROR("rend::TakeResourceId: no free id of kind %u; objects past the limit share the last id",
                          kind);
        s_fullReported[kind] = true;
        return limit - 1;
    }
    s_fullReported[kind] = false;
    s_takesUntilRetry[kind] = 0;
    return s_counters[kind]++;
}

void ResetResourceIdCounter(u32 kind)
{
    if (kind < RESOURCE_ID_KIND_COUNT)
        s_counters[kind] = 0;
}

u32 GetResourceIdCounter(u32 kind)
{
    return kind < RESOURCE_ID_KIND_COUNT ? s_counters[kind] : 0;
}

void SetRenumberFunction(RenumberFunction fn)
{
    s_renumber = fn;
}

} // namespace zel::rend
