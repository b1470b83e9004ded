// The scene's change stamps by column and group (see the header).
#include "platform/physics/SdkChangeGrid.h"

#include <atomic>
#include <cmath>

namespace zel::sdk {

namespace {

// Single groups take layers 0 to 31, one per bit, so 32 cannot clash with them. A change in all
// groups is stamped here once per column instead of 32 times.
constexpr u32 ANY_GROUP_LAYER = 32;

} // namespace

bool ChangeGrid::Columns(const Vec3& min, const Vec3& max, i64& x0, i64& z0, i64& x1, i64& z1)
{
    // Bounds beyond a million metres (or not numbers) say nothing useful about where.
    constexpr float FAR = 1.0e6f;
    // Asked in the negative because each comparison with a NaN is false, which lands it here as
    // well.
    if (!(min.x >= -FAR && min.z >= -FAR && max.x <= FAR && max.z <= FAR && min.x <= max.x && min.z <= max.z))
        return false;
    x0 = i64(std::floor(min.x / COLUMN));
    z0 = i64(std::floor(min.z / COLUMN));
    x1 = i64(std::floor(max.x / COLUMN));
    z1 = i64(std::floor(max.z / COLUMN));
    // Both ends are inclusive, so bounds within one column count as 1.
    return (x1 - x0 + 1) * (z1 - z0 + 1) <= i64(MAX_COLUMNS);
}

u64 ChangeGrid::Tick()
{
    static std::atomic<u64> clock{0};
    return clock.fetch_add(1, std::memory_order_relaxed) + 1;
}

u32 ChangeGrid::SlotIndex(i64 x, i64 z, u32 layer)
{
    // Mixed well enough that neighbouring columns and layers spread over the table.
    u64 h = u64(x) * 0x9E3779B97F4A7C15ull + u64(z) * 0xC2B2AE3D27D4EB4Full + u64(layer) * 0x165667B19E3779F9ull;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    // The mask needs SLOTS to be a power of two. Keys that share a slot can only report a change
    // too many, never hide one.
    return u32(h) & (SLOTS - 1);
}

// Body 7 at stamp 10, then body 9 at 12 and 15, leaves others 10 and stamp 15: since 11, a query
// ignoring 9 sees no change, any other does.
void ChangeGrid::Stamp(Slot& slot, u64 stamp, u32 body)
{
    // Every earlier change, by whichever body, is at most the slot's latest.
    if (body == 0 || slot.body != body)
        slot.others = slot.stamp;
    slot.stamp = stamp;
    slot.body = body;
}

bool ChangeGrid::After(const Slot& slot, u64 stamp, u32 ignoredBody)
{
    if (ignoredBody != 0 && slot.body == ignoredBody)
        return slot.others > stamp;
    return slot.stamp > stamp;
}

void ChangeGrid::Note(const Vec3& min, const Vec3& max, u32 groups, u32 body)
{
    i64 x0, z0, x1, z1;
    if (!Columns(min, max, x0, z0, x1, z1)) {
        NoteEverywhere();
        return;
    }
    if (groups == 0)
        return; // nothing a query reads
    const u64 stamp = m_clock = Tick();
    const bool any = groups == ALL_GROUPS;
    for (i64 x = x0; x <= x1; ++x)
        for (i64 z = z0; z <= z1; ++z) {
            if (any) {
                Stamp(m_slots[SlotIndex(x, z, ANY_GROUP_LAYER)], stamp, body);
                continue;
            }
            // Lowest set bit first: groups 5 stamps layers 0 and 2.
            for (u32 bits = groups; bits; bits &= bits - 1)
                Stamp(m_slots[SlotIndex(x, z, u32(__builtin_ctz(bits)))], stamp, body);
        }
}

void ChangeGrid::NoteEverywhere()
{
    m_everywhere = m_clock = Tick();
}

bool ChangeGrid::ChangedSince(u64 stamp, const Vec3& min, const Vec3& max, u32 groups, u32 ignoredBody) const
{
    // No body is kept for these changes, so ignoredBody cannot excuse them.
    if (m_everywhere > stamp)
        return true;
    i64 x0, z0, x1, z1;
    if (!Columns(min, max, x0, z0, x1, z1))
        return true;
    for (i64 x = x0; x <= x1; ++x)
        for (i64 z = z0; z <= z1; ++z) {
            // Read whatever the groups, since Note leaves all-group changes out of the single
            // layers.
            if (After(m_slots[SlotIndex(x, z, ANY_GROUP_LAYER)], stamp, ignoredBody))
                return true;
            for (u32 bits = groups; bits; bits &= bits - 1)
                if (After(m_slots[SlotIndex(x, z, u32(__builtin_ctz(bits)))], stamp, ignoredBody))
                    return true;
        }
    return false;
}

} // namespace zel::sdk
