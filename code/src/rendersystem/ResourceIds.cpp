#include "rendersystem/ResourceIds.h"

#include "kernel/Log.h"

namespace zel::rend {

namespace {

u32 s_counters[RESOURCE_ID_KIND_COUNT] = {};
RenumberFunction s_renumber = nullptr;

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
    if (s_counters[kind] >= limit && s_renumber)
        s_renumber();
    if (s_counters[kind] >= limit) {
        ZEL_LOG_ERROR("rend::TakeResourceId: no free id of kind %u", kind);
        return limit - 1;
    }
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
