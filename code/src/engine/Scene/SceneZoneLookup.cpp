// Finding the zone of a point without testing every hull: each hull's bounds come from
// its corners, found once at load, and a grid over x and z lists the hulls whose bounds
// reach into each cell. A hull whose corners cannot be trusted to bound it (open, empty,
// too many planes, too large for the grid) is tested at every look-up instead.
#include <algorithm>
#include <cmath>

#include "engine/Scene.h"
#include "kernel/Memory.h"

namespace zel {

namespace {

// Planes past this many are not worth the corner search (it grows with the cube of the
// count); such a hull is tested at every look-up.
constexpr size_t LOOKUP_MAX_HULL_PLANES = 48;
// The box the corner search closes every hull with: a corner on it means that the hull
// is open (or reaches past any level).
constexpr double LOOKUP_FAR = 1e7;
// A hull whose bounds cover more grid cells than this is tested at every look-up.
constexpr u32 LOOKUP_MAX_CELLS_PER_HULL = 4096;
constexpr u32 LOOKUP_MAX_GRID_SIDE = 256;

struct LookupPlane {
    double n[3];
    double d; // inside: n . p - d >= 0
};

// The bounds of the region that every plane keeps p in front of (Plane::Distance >= 0),
// from the points where three planes meet inside all the others; false when the region
// is open, empty or not worth the search.
bool HullCornerBounds(const std::vector<Plane>& planes, Aabb& out)
{
    if (planes.empty() || planes.size() > LOOKUP_MAX_HULL_PLANES)
        return false;
    std::vector<LookupPlane> all;
    all.reserve(planes.size() + 6);
    for (const Plane& p : planes)
        all.push_back({{p.normal.x, p.normal.y, p.normal.z}, p.d});
    for (u32 axis = 0; axis < 3; ++axis)
        for (double sign : {1.0, -1.0}) {
            LookupPlane far{{0.0, 0.0, 0.0}, -LOOKUP_FAR};
            far.n[axis] = sign;
            all.push_back(far);
        }
    auto cross = [](const double* a, const double* b, double* o) {
        o[0] = a[1] * b[2] - a[2] * b[1];
        o[1] = a[2] * b[0] - a[0] * b[2];
        o[2] = a[0] * b[1] - a[1] * b[0];
    };
    auto dot = [](const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    double lo[3] = {1e300, 1e300, 1e300};
    double hi[3] = {-1e300, -1e300, -1e300};
    bool any = false;
    const size_t n = all.size();
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) {
            double jk[3], ki[3], ij[3];
            cross(all[i].n, all[j].n, ij);
            for (size_t k = j + 1; k < n; ++k) {
                cross(all[j].n, all[k].n, jk);
                cross(all[k].n, all[i].n, ki);
                const double det = dot(all[i].n, jk);
                const double scale = std::sqrt(dot(all[i].n, all[i].n) * dot(all[j].n, all[j].n) *
                                               dot(all[k].n, all[k].n));
                if (!(std::fabs(det) > 1e-9 * scale))
                    continue;
                double p[3];
                for (u32 a = 0; a < 3; ++a)
                    p[a] = (all[i].d * jk[a] + all[j].d * ki[a] + all[k].d * ij[a]) / det;
                bool inside = true;
                for (size_t m = 0; m < n && inside; ++m) {
                    const double len = std::sqrt(dot(all[m].n, all[m].n));
                    const double size = std::max({std::fabs(p[0]), std::fabs(p[1]), std::fabs(p[2])});
                    // Generous: a corner too many only widens the bounds.
                    inside = dot(all[m].n, p) - all[m].d >= -1e-6 * (1.0 + std::fabs(all[m].d) + len * size);
                }
                if (!inside)
                    continue;
                for (u32 a = 0; a < 3; ++a) {
                    if (std::fabs(p[a]) >= LOOKUP_FAR * 0.5)
                        return false; // open: the closing box bounds it
                    lo[a] = std::min(lo[a], p[a]);
                    hi[a] = std::max(hi[a], p[a]);
                }
                any = true;
            }
        }
    if (!any)
        return false;
    // Room for the float rounding of IsInsideHull, which may take a point just outside
    // for one inside.
    double size = 0.0;
    for (u32 a = 0; a < 3; ++a)
        size = std::max({size, std::fabs(lo[a]), std::fabs(hi[a])});
    const double pad = 1e-3 + 1e-5 * size;
    out = Aabb(Vec3(float(lo[0] - pad), float(lo[1] - pad), float(lo[2] - pad)),
               Vec3(float(hi[0] + pad), float(hi[1] + pad), float(hi[2] + pad)));
    return true;
}

// The grid cell of a coordinate: a non-decreasing function of it, so that the cells of a
// box's two ends hold between them the cell of every point of the box.
u32 LookupCell(float v, float origin, float cell, u32 count)
{
    const float c = std::floor((v - origin) / cell);
    return c <= 0.0f ? 0u : (c >= float(count - 1) ? count - 1 : u32(c));
}

double BoxDistance(const Aabb& box, const Vec3& p)
{
    double e2 = 0.0;
    const float c[3] = {p.x, p.y, p.z};
    const float lo[3] = {box.min.x, box.min.y, box.min.z};
    const float hi[3] = {box.max.x, box.max.y, box.max.z};
    for (u32 i = 0; i < 3; ++i) {
        const double e = c[i] < lo[i] ? double(lo[i]) - c[i] : (c[i] > hi[i] ? double(c[i]) - hi[i] : 0.0);
        e2 += e * e;
    }
    return std::sqrt(e2);
}

bool BoxHolds(const Aabb& b, const Vec3& p)
{
    return p.x >= b.min.x && p.x <= b.max.x && p.y >= b.min.y && p.y <= b.max.y && p.z >= b.min.z &&
           p.z <= b.max.z;
}

} // namespace

void Scene::BuildZoneLookup()
{
    MemoryTagScope tag("Scene");
    const u32 count = u32(m_zones.size());
    m_hullBounds.assign(count, QuadTreeNode::EmptyBox());
    m_hullBoxed.assign(count, 0);
    m_unboxedHulls.clear();
    m_hullLessZones.clear();
    m_hullCells.clear();
    m_hullCellSlots.clear();
    m_hullGridW = m_hullGridH = 0;
    double extent = 1.0;
    Aabb all = QuadTreeNode::EmptyBox();
    double sizeX = 0.0, sizeZ = 0.0;
    u32 boxed = 0;
    for (u32 slot = 0; slot < count; ++slot) {
        if (const QuadTreeNode* root = m_zones[slot].zone->GetRoot())
            for (const Vec3& v : {root->outerBox.min, root->outerBox.max, root->cellBox.min, root->cellBox.max})
                if (std::fabs(v.x) < 1e30f && std::fabs(v.y) < 1e30f && std::fabs(v.z) < 1e30f)
                    extent = std::max({extent, double(std::fabs(v.x)), double(std::fabs(v.y)), double(std::fabs(v.z))});
        if (!m_zones[slot].hasHull) {
            m_hullLessZones.push_back(slot);
            continue;
        }
        Aabb b;
        if (!HullCornerBounds(m_zones[slot].zone->GetHullPlanes(), b)) {
            m_unboxedHulls.push_back(slot);
            continue;
        }
        m_hullBounds[slot] = b;
        m_hullBoxed[slot] = 1;
        ++boxed;
        all.min = Vec3(std::min(all.min.x, b.min.x), 0.0f, std::min(all.min.z, b.min.z));
        all.max = Vec3(std::max(all.max.x, b.max.x), 0.0f, std::max(all.max.z, b.max.z));
        sizeX += double(b.max.x) - b.min.x;
        sizeZ += double(b.max.z) - b.min.z;
        extent = std::max({extent, double(std::fabs(b.min.x)), double(std::fabs(b.max.x)),
                           double(std::fabs(b.min.z)), double(std::fabs(b.max.z))});
    }
    // Single-precision sums and dot products of coordinates up to the extent are off by
    // a few parts in ten million of it; slack keeps well clear of that.
    m_slackError = 4e-6 * (1.0 + extent);
    if (boxed > 0) {
        // About one hull across a cell on either axis.
        const double spanX = std::max(double(all.max.x) - all.min.x, 1e-3);
        const double spanZ = std::max(double(all.max.z) - all.min.z, 1e-3);
        auto side = [boxed](double span, double size) {
            const double cells = span / std::max(size / boxed, 1e-3);
            return u32(std::clamp(cells, 1.0, double(LOOKUP_MAX_GRID_SIDE)));
        };
        m_hullGridW = side(spanX, sizeX);
        m_hullGridH = side(spanZ, sizeZ);
        m_hullGridX = all.min.x;
        m_hullGridZ = all.min.z;
        m_hullCellX = float(spanX / m_hullGridW);
        m_hullCellZ = float(spanZ / m_hullGridH);
        std::vector<u32> cellCounts(size_t(m_hullGridW) * m_hullGridH + 1, 0);
        auto range = [this](const Aabb& b, u32& x0, u32& z0, u32& x1, u32& z1) {
            x0 = LookupCell(b.min.x, m_hullGridX, m_hullCellX, m_hullGridW);
            x1 = LookupCell(b.max.x, m_hullGridX, m_hullCellX, m_hullGridW);
            z0 = LookupCell(b.min.z, m_hullGridZ, m_hullCellZ, m_hullGridH);
            z1 = LookupCell(b.max.z, m_hullGridZ, m_hullCellZ, m_hullGridH);
        };
        for (u32 slot = 0; slot < count; ++slot) {
            if (!m_hullBoxed[slot])
                continue;
            u32 x0, z0, x1, z1;
            range(m_hullBounds[slot], x0, z0, x1, z1);
            if (u64(x1 - x0 + 1) * (z1 - z0 + 1) > LOOKUP_MAX_CELLS_PER_HULL) {
                m_hullBoxed[slot] = 0;
                m_unboxedHulls.push_back(slot);
                continue;
            }
            for (u32 z = z0; z <= z1; ++z)
                for (u32 x = x0; x <= x1; ++x)
                    ++cellCounts[size_t(z) * m_hullGridW + x];
        }
        std::sort(m_unboxedHulls.begin(), m_unboxedHulls.end());
        m_hullCells.assign(cellCounts.size(), 0);
        for (size_t c = 0; c + 1 < cellCounts.size(); ++c)
            m_hullCells[c + 1] = m_hullCells[c] + cellCounts[c];
        m_hullCellSlots.assign(m_hullCells.back(), 0);
        std::vector<u32> fill(m_hullCells.begin(), m_hullCells.end() - 1);
        for (u32 slot = 0; slot < count; ++slot) {
            if (!m_hullBoxed[slot])
                continue;
            u32 x0, z0, x1, z1;
            range(m_hullBounds[slot], x0, z0, x1, z1);
            for (u32 z = z0; z <= z1; ++z)
                for (u32 x = x0; x <= x1; ++x)
                    m_hullCellSlots[fill[size_t(z) * m_hullGridW + x]++] = slot;
        }
    }
    // Slots are positions in the sorted zones now.
    for (SceneItem& item : m_items)
        if (item.home)
            item.homeSlot = u32(std::max(FindSlot(item.home->zone->GetIndex()), 0));
    // The zones moved or changed: no light keeps its leaves without a search.
    for (LightLinks& links : m_lightLinks)
        links.slack = 0.0;
}

i32 Scene::FindHullZone(const Vec3& point, double* slack) const
{
    if (!IsZoneLookupCurrent()) {
        if (slack)
            *slack = 0.0;
        for (u32 slot = 0; slot < m_zones.size(); ++slot)
            if (m_zones[slot].hasHull && m_zones[slot].zone->IsInsideHull(point))
                return i32(slot);
        return -1;
    }
    const u32* cell = nullptr;
    const u32* cellEnd = nullptr;
    if (m_hullGridW > 0) {
        const u32 x = LookupCell(point.x, m_hullGridX, m_hullCellX, m_hullGridW);
        const u32 z = LookupCell(point.z, m_hullGridZ, m_hullCellZ, m_hullGridH);
        const size_t c = size_t(z) * m_hullGridW + x;
        cell = m_hullCellSlots.data() + m_hullCells[c];
        cellEnd = m_hullCellSlots.data() + m_hullCells[c + 1];
        if (slack) {
            // Hulls listed in other cells cannot hold the point while it stays in this
            // one; the outer cells reach on without end.
            auto gap = [](float v, float origin, float size, u32 index, u32 count) {
                double g = 1e30;
                if (index > 0)
                    g = std::min(g, double(v) - (double(origin) + double(size) * index));
                if (index + 1 < count)
                    g = std::min(g, double(origin) + double(size) * (index + 1) - double(v));
                return std::max(g, 0.0);
            };
            *slack = std::min({*slack, gap(point.x, m_hullGridX, m_hullCellX, x, m_hullGridW),
                               gap(point.z, m_hullGridZ, m_hullCellZ, z, m_hullGridH)});
        }
    }
    // Both lists ascend: merged, the first hull holding the point is the first in slot
    // order, as a test of every hull would find.
    const u32* other = m_unboxedHulls.data();
    const u32* otherEnd = other + m_unboxedHulls.size();
    while (cell != cellEnd || other != otherEnd) {
        u32 slot;
        if (other == otherEnd || (cell != cellEnd && *cell < *other))
            slot = *cell++;
        else
            slot = *other++;
        if (m_hullBoxed[slot] && !BoxHolds(m_hullBounds[slot], point)) {
            if (slack)
                *slack = std::min(*slack, BoxDistance(m_hullBounds[slot], point));
            continue;
        }
        const SceneZone* zone = m_zones[slot].zone;
        if (slack)
            *slack = std::min(*slack, zone->HullSlack(point));
        if (zone->IsInsideHull(point))
            return i32(slot);
    }
    return -1;
}

} // namespace zel
