// The generated levels: zoned ground with its surfaces, obstacles, quad trees, portals
// and collision, from a level recipe.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "engine/DecalsSystem.h"
#include "engine/RenderModel.h"
#include "engine/SceneZone.h"
#include "kernel/Log.h"
#include "physics/PhysicsShared.h"
#include "platform/physics/SdkMeshes.h"
#include "tools/ContentGenerator.h"
#include "tools/contentgen/ContentMeshes.h"

namespace zel::contentgen {

namespace {

constexpr float SHOULDER = 4.0f;   // flat ground beside the track's edge
constexpr float BLEND = 16.0f;     // over which the hills come in
constexpr float CELL_BELOW = 50.0f; // cells reach this far below the lowest ground
constexpr float CELL_ABOVE = 200.0f; // and this far above it
// The leaf numbering in MakeLevelZone and its five inner nodes are laid out for 4, so this value
// cannot change alone.
constexpr u32 LEAVES_PER_EDGE = 4;  // a zone's 16 leaves, 4 by 4
constexpr float PI = 3.14159265358979f;

// A position on the ground plane. Height is left out, so the distances to track and pad below are
// measured flat.
struct Point2 {
    float x = 0.0f, z = 0.0f;
};

float Dot(const Point2& a, const Point2& b)
{
    return a.x * b.x + a.z * b.z;
}

Point2 Sub(const Point2& a, const Point2& b)
{
    return {a.x - b.x, a.z - b.z};
}

// The distance from p to the segment a-b.
float SegmentDistance(const Point2& p, const Point2& a, const Point2& b)
{
    const Point2 ab = Sub(b, a), ap = Sub(p, a);
    // t is the place of p's projection along the segment, held between its ends; a and b must
    // differ, or the division is by 0. With a = (0, 0) and b = (10, 0), p = (3, 4) gives t = 0.3
    // and distance 4, while p = (13, 4) is held at t = 1 and gives 5.
    const float t = std::clamp(Dot(ap, ab) / Dot(ab, ab), 0.0f, 1.0f);
    const Point2 d{ap.x - ab.x * t, ap.z - ab.z * t};
    return std::sqrt(Dot(d, d));
}

// The index wraps round, which closes the track: segment i runs from point i to i + 1, and the
// last one ends at point 0. The track must not be empty here; the callers' loops do not run in
// that case.
Point2 TrackPoint(const LevelRecipe& r, size_t i)
{
    const auto& p = r.track[i % r.track.size()];
    return {p.first, p.second};
}

// Looks at each segment of the closed track. Without a track the result is the largest float, so
// the width test in SurfaceAt fails and no ground becomes track.
float TrackDistance(const LevelRecipe& r, const Point2& p)
{
    float best = std::numeric_limits<float>::max();
    for (size_t i = 0; i < r.track.size(); ++i)
        best = std::min(best, SegmentDistance(p, TrackPoint(r, i), TrackPoint(r, i + 1)));
    return best;
}

float PadDistance(const LevelRecipe& r, const Point2& p)
{
    const Point2 d = Sub(p, {r.padCentre[0], r.padCentre[1]});
    return std::sqrt(Dot(d, d));
}

// The start band's frame: its centre, the direction of the track segment nearest to it
// and the direction across.
struct StartBand {
    Point2 centre, along, across;
};

StartBand MakeStartBand(const LevelRecipe& r)
{
    StartBand band;
    band.centre = {r.startPoint[0], r.startPoint[1]};
    float best = std::numeric_limits<float>::max();
    for (size_t i = 0; i < r.track.size(); ++i) {
        const Point2 a = TrackPoint(r, i), b = TrackPoint(r, i + 1);
        const float d = SegmentDistance(band.centre, a, b);
        // The strict comparison keeps the earlier of two equally near segments, for example when
        // the start point lies on a corner they share.
        if (d < best) {
            best = d;
            const Point2 ab = Sub(b, a);
            const float length = std::sqrt(Dot(ab, ab));
            // Brought to length 1, so that a dot product with it is a distance in world units that
            // can be compared with the band's depth and width.
            band.along = {ab.x / length, ab.z / length};
        }
    }
    // A quarter turn of the direction along: (1, 0) gives (0, 1).
    band.across = {-band.along.z, band.along.x};
    return band;
}

// The surface of the ground around p (a triangle's centre): the start band, the track,
// the pad or open ground, in that order.
u32 SurfaceAt(const LevelRecipe& r, const StartBand& band, const Point2& p)
{
    // The start band is tested first because it lies on the track; tested later, the track would
    // claim its triangles.
    if (r.hasStart) {
        const Point2 d = Sub(p, band.centre);
        // The band is a rectangle about its centre: a depth of 4 reaches 2 to either side along
        // the track, and the width is the track's own.
        if (std::fabs(Dot(d, band.along)) <= r.startDepth * 0.5f &&
            std::fabs(Dot(d, band.across)) <= r.trackWidth * 0.5f)
            return r.startSurface;
    }
    if (TrackDistance(r, p) <= r.trackWidth * 0.5f)
        return r.trackSurface;
    if (PadDistance(r, p) <= r.padRadius)
        return r.padSurface;
    return r.groundSurface;
}

// The game material a surface's collision names.
const std::string& SurfaceMaterial(const LevelRecipe& r, u32 surface)
{
    // Static, because a reference to it is returned. It stands in both for a surface number
    // outside the list and for a surface without a material name.
    static const std::string fallback = "Default";
    return surface < r.surfaces.size() && !r.surfaces[surface].material.empty() ? r.surfaces[surface].material
                                                                                 : fallback;
}

// Texture coordinates of a ground point on a surface: world tiling, or across and along
// the start band.
void GroundUv(const LevelRecipe& r, const StartBand& band, u32 surface, const Point2& p, float& u, float& v)
{
    // The choice goes by surface number, so track or open ground that shares the start surface's
    // number is mapped this way too.
    if (r.hasStart && surface == r.startSurface) {
        const Point2 d = Sub(p, band.centre);
        // The band's middle maps to 0.5 and its edges to 0 and 1. A triangle is chosen by its
        // centre, so its corners can lie a little outside that range.
        u = Dot(d, band.across) / r.trackWidth + 0.5f;
        v = Dot(d, band.along) / r.startDepth + 0.5f;
        return;
    }
    // A tile is the world length of one repeat and must not be 0: with a tile of 8, x = 20 gives
    // 2.5. World positions make the texture run on across leaves and zones.
    const float tile = r.surfaces[surface].tile;
    u = p.x / tile;
    v = p.z / tile;
}

// The grid of ground vertices: level-wide, from zone 0's corner.
struct Grid {
    // Held by reference: the recipe must outlive the grid.
    const LevelRecipe& r;
    float x0, z0, q;
    explicit Grid(const LevelRecipe& level) : r(level), x0(level.corner[0]), z0(level.corner[1]), q(level.quad) {}
    // Positions come from level-wide indices, so two zones that share an edge compute the same
    // vertices there and leave no gap.
    float X(i64 i) const { return x0 + float(i) * q; }
    float Z(i64 j) const { return z0 + float(j) * q; }
    // The height is computed anew at each call and is defined for indices outside the level as
    // well, which N needs at the border.
    float H(i64 i, i64 j) const { return LevelHeightAt(r, X(i), Z(j)); }
    Vec3 P(i64 i, i64 j) const { return Vec3(X(i), H(i, j), Z(j)); }
    // The smooth normal from the neighbouring vertices.
    Vec3 N(i64 i, i64 j) const
    {
        // The slope is taken over two quads: with q = 2 and heights 3 and 1 it is (3 - 1) / 4 =
        // 0.5. Neighbours beyond a zone's edge count too, so both zones get the same normal there
        // and the shading shows no seam.
        const float dx = (H(i + 1, j) - H(i - 1, j)) / (2.0f * q);
        const float dz = (H(i, j + 1) - H(i, j - 1)) / (2.0f * q);
        return Vec3(-dx, 1.0f, -dz).GetNormalized();
    }
    // The two triangles of quad (i, j), each wound to face up: (A, C, B) and (A, D, C)
    // with A = (i, j), B = (i + 1, j), C = (i + 1, j + 1), D = (i, j + 1).
    static void Triangles(i64 i, i64 j, i64 (&out)[2][3][2])
    {
        // The result is indexed by triangle, corner, then i and j. Both triangles share the
        // diagonal A to C; LevelGroundHeight depends on that split, so the two must change
        // together.
        const i64 a[2] = {i, j}, b[2] = {i + 1, j}, c[2] = {i + 1, j + 1}, d[2] = {i, j + 1};
        const i64* tris[2][3] = {{a, c, b}, {a, d, c}};
        for (int t = 0; t < 2; ++t)
            for (int k = 0; k < 3; ++k) {
                out[t][k][0] = tris[t][k][0];
                out[t][k][1] = tris[t][k][1];
            }
    }
};

Aabb EmptyBox()
{
    return QuadTreeNode::EmptyBox();
}

// Widens box just enough to hold the other one as well; the quad tree's bounds are built up from
// the leaves with it.
void Grow(Aabb& box, const Aabb& other)
{
    for (int k = 0; k < 3; ++k) {
        box.min[k] = std::min(box.min[k], other.min[k]);
        box.max[k] = std::max(box.max[k], other.max[k]);
    }
}

Aabb MeshBox(const models::MeshDesc& m)
{
    return Aabb(m.min, m.max);
}

// The mesh name: "<prefix>_<surface>" cut to what the mesh header holds.
std::string MeshName(const std::string& prefix, const std::string& surface)
{
    // "leaf03" and "grass" give "leaf03_grass". The cut can make two long names equal.
    return (prefix + "_" + surface).substr(0, 31);
}

} // namespace

// The height as a function of position alone, so zones made separately agree on it. Pad and track
// are flat at height 0, and hills rise with the distance from them.
float LevelHeightAt(const LevelRecipe& r, float x, float z)
{
    const Point2 p{x, z};
    // The distance beyond the pad's rim, 0 on the pad itself.
    const float padFlat = std::max(0.0f, PadDistance(r, p) - r.padRadius);
    // With a track 10 wide the ground is flat up to 5 + 4 = 9 from its centre line. Without a
    // track the pad's distance is used again, so the minimum below depends on the pad alone.
    const float trackFlat =
        r.track.empty() ? padFlat : std::max(0.0f, TrackDistance(r, p) - (r.trackWidth * 0.5f + SHOULDER));
    // The nearer flat area decides. t is 0 where the ground is flat and reaches 1 at 16 units
    // beyond.
    const float t = std::min(1.0f, std::min(padFlat, trackFlat) / BLEND);
    // A smooth step whose slope is 0 at both ends, so no crease shows where the hills begin or
    // reach full height: t = 0.25 gives about 0.16 and t = 0.5 gives 0.5.
    const float blend = t * t * (3.0f - 2.0f * t);
    const float k = 2.0f * PI / r.hillWavelength;
    // Two waves in directions of about length 1, so both have the recipe's wavelength, which must
    // not be 0. Their sum stays within -2 and 2, and the factor of one half keeps the hills within
    // the amplitude either way.
    const float hills = 0.5f * r.hillAmplitude *
                        (std::sin(k * (0.8f * x + 0.6f * z) + 0.7f) + std::sin(k * (-0.5f * x + 0.866f * z) + 1.9f));
    return hills * blend;
}

// The height on the flat triangles that are drawn, not on the curve of LevelHeightAt; between
// vertices the two differ, and things placed by the curve would float or sink.
float LevelGroundHeight(const LevelRecipe& r, float x, float z)
{
    const Grid g(r);
    const float fx = (x - g.x0) / g.q, fz = (z - g.z0) / g.q;
    // Rounded down and not cut towards 0, so that points left of the corner still fall into the
    // right quad with fractions from 0 to 1.
    const i64 i = i64(std::floor(fx)), j = i64(std::floor(fz));
    const float u = fx - float(i), v = fz - float(j);
    // Each triangle is a plane through three corners. With a = 0, b = 1, c = 3, d = 2 and u = 0.5,
    // v = 0.25 the first form gives 0 + 0.5 * 1 + 0.25 * 2 = 1. On the diagonal both forms agree,
    // so the ground has no step there.
    const float a = g.H(i, j), b = g.H(i + 1, j), c = g.H(i + 1, j + 1), d = g.H(i, j + 1);
    // The quad's diagonal runs from A to C (Grid::Triangles).
    return u >= v ? a + u * (b - a) + v * (c - b) : a + v * (d - a) + u * (c - d);
}

// Looks at the vertices of the whole level, so each zone gets the same value and cells of
// neighbouring zones have the same bottom and top. Vertices are enough, since a flat triangle has
// its lowest point at a corner.
float LevelLowestGround(const LevelRecipe& r)
{
    const Grid g(r);
    // Rounded because the float division may land just below a whole number. Zones of 128, two
    // columns and quads of 4 give 64 quads and so 65 vertices, which is why the loops include the
    // last index.
    const i64 ni = i64(std::lround(r.zoneSize * float(r.columns) / r.quad));
    const i64 nj = i64(std::lround(r.zoneSize * float(r.rows) / r.quad));
    float lowest = std::numeric_limits<float>::max();
    for (i64 j = 0; j <= nj; ++j)
        for (i64 i = 0; i <= ni; ++i)
            lowest = std::min(lowest, g.H(i, j));
    return lowest;
}

// The decal record of one XNT1 mesh: its corners as XNpTn (position, packed normal, a
// zero lightmap coordinate), its triangles and their centres; the largest squared
// distance from a centre to its corners is returned.
float AppendZoneDecalRecord(const models::MeshDesc& mesh, models::DecalDesc& out)
{
    // Reads only the mesh's first stream, whose vertices must be in the XNT1 layout.
    const std::vector<u8>& bytes = mesh.streams.front().bytes;
    models::DecalRecordDesc rec;
    rec.format = DECAL_FORMAT_XNPTN;
    // 12 bytes of position, 4 of packed normal and 4 of lightmap coordinate; the pushes in the
    // vertex loop must add up to this.
    rec.stride = 20;
    rec.triangleCount = u32(mesh.indices.size() / 3);
    // The three starts are taken before anything is appended. They count indices, bytes and
    // centres, a centre being three floats. The indices themselves get no offset and stay relative
    // to the record's own first vertex.
    rec.firstIndex = u32(out.indices.size());
    rec.firstVertexByte = u32(out.vertices.size());
    rec.firstCentre = u32(out.centres.size() / 3);
    std::vector<Vec3> positions(mesh.vertexCount);
    for (u32 v = 0; v < mesh.vertexCount; ++v) {
        const u8* in = bytes.data() + size_t(v) * XNT1_SIZE;
        std::memcpy(&positions[v].x, in, 12);
        out.vertices.insert(out.vertices.end(), in, in + 12);
        for (u32 k = 0; k < 3; ++k) {
            i16 n;
            std::memcpy(&n, in + 12 + 2 * k, 2);
            // Maps a signed 16-bit component to a byte: 32767 becomes 255, 0 becomes 128 and
            // -32767 becomes 0. The clamp catches -32768, which would fall just below 0.
            const float f = float(n) / 32767.0f;
            out.vertices.push_back(u8(std::lround(std::clamp(f * 0.5f + 0.5f, 0.0f, 1.0f) * 255.0f)));
        }
        out.vertices.push_back(255);
        out.vertices.insert(out.vertices.end(), {0, 0, 0, 0});
    }
    // Kept squared, as the record and the batch store it. A triangle (0, 0, 0), (3, 0, 0), (0, 0,
    // 3) has its centre at (1, 0, 1) and squared distances 2, 5 and 5, so its reach is 5.
    float reach = 0.0f;
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const Vec3 c = (positions[mesh.indices[t]] + positions[mesh.indices[t + 1]] + positions[mesh.indices[t + 2]]) *
                       (1.0f / 3.0f);
        for (u32 k = 0; k < 3; ++k)
            reach = std::max(reach, c.DistanceSquared(positions[mesh.indices[t + k]]));
        // The clipper takes (q2 - q0) x (q1 - q0) as a triangle's outward normal: the
        // other winding from the meshes'.
        out.indices.insert(out.indices.end(), {mesh.indices[t], mesh.indices[t + 2], mesh.indices[t + 1]});
        out.centres.insert(out.centres.end(), {c.x, c.y, c.z});
    }
    rec.reach = reach;
    out.records.push_back(rec);
    return reach;
}

// Builds one zone in an order its parts depend on: ground triangles are sorted by leaf and
// surface, the surfaces found fix the material slots, then come meshes, tree with decals, portals
// and collision. False means that a collision shape could not be cooked, and out is then only
// partly filled.
bool MakeLevelZone(const LevelRecipe& r, u32 index, LevelZone& out)
{
    const Grid grid(r);
    const StartBand band = MakeStartBand(r);
    // Zones are numbered row by row: with 3 columns, index 5 is column 2 of row 1.
    const u32 column = index % r.columns, row = index / r.columns;
    const float zx0 = r.corner[0] + r.zoneSize * float(column), zz0 = r.corner[1] + r.zoneSize * float(row);
    const float zx1 = zx0 + r.zoneSize, zz1 = zz0 + r.zoneSize;
    const float leafEdge = r.zoneSize / float(LEAVES_PER_EDGE);
    // The leaf edge must be a whole number of quads, or the ground would not fill the zone. A zone
    // of 128 with quads of 4 has leaves of 32, so 8 quads each way.
    const i64 quadsPerLeaf = i64(std::lround(leafEdge / r.quad));
    // The zone's first vertex in level-wide indices: 32 for the second column in that case.
    const i64 i0 = i64(std::lround((zx0 - r.corner[0]) / r.quad)), j0 = i64(std::lround((zz0 - r.corner[1]) / r.quad));
    const float lowest = LevelLowestGround(r);
    const float cellY0 = lowest - CELL_BELOW, cellY1 = lowest + CELL_ABOVE;

    out = LevelZone();
    out.name = r.ZoneName(index);

    // Each leaf's ground, a builder per surface, and the surfaces the zone shows.
    const u32 leafCount = LEAVES_PER_EDGE * LEAVES_PER_EDGE;
    // Most of the work below goes through these builders; those that get no triangle are skipped
    // when the meshes are made.
    std::vector<std::vector<MeshBuilder>> ground(leafCount, std::vector<MeshBuilder>(r.surfaces.size()));
    std::vector<bool> used(r.surfaces.size(), false);
    // Leaf k = quadrant x 4 + child; quadrant and child each (x, z) = (n % 2, n / 2).
    auto leafOf = [](u32 lx, u32 lz) { return (lz / 2 * 2 + lx / 2) * 4 + (lz % 2) * 2 + lx % 2; };
    // The inverse of leafOf: column 3, row 1 is child 3 of quadrant 1, so leaf 7, and 7 leads back
    // to column 3 and row 1. A quadrant's four leaves have consecutive numbers, which the inner
    // nodes rely on.
    auto leafColumn = [](u32 k) { return (k / 4) % 2 * 2 + k % 2; };
    auto leafRow = [](u32 k) { return (k / 4) / 2 * 2 + (k % 4) / 2; };
    for (u32 lz = 0; lz < LEAVES_PER_EDGE; ++lz)
        for (u32 lx = 0; lx < LEAVES_PER_EDGE; ++lx) {
            const u32 leaf = leafOf(lx, lz);
            for (i64 dj = 0; dj < quadsPerLeaf; ++dj)
                for (i64 di = 0; di < quadsPerLeaf; ++di) {
                    const i64 i = i0 + i64(lx) * quadsPerLeaf + di, j = j0 + i64(lz) * quadsPerLeaf + dj;
                    i64 tris[2][3][2];
                    Grid::Triangles(i, j, tris);
                    for (const auto& tri : tris) {
                        // A triangle takes one surface, chosen at its centre, so borders between
                        // surfaces follow triangle edges. The collision code computes the centre
                        // in the same way so that materials match what is drawn.
                        Point2 centre;
                        for (const auto& v : tri) {
                            centre.x += grid.X(v[0]) / 3.0f;
                            centre.z += grid.Z(v[1]) / 3.0f;
                        }
                        const u32 surface = SurfaceAt(r, band, centre);
                        used[surface] = true;
                        MeshBuilder& b = ground[leaf][surface];
                        u16 corners[3];
                        for (int k = 0; k < 3; ++k) {
                            Vertex vertex;
                            vertex.p = grid.P(tri[k][0], tri[k][1]);
                            // The normal comes from the grid and not from the triangle, so
                            // lighting runs on smoothly where two surfaces or leaves meet.
                            vertex.n = grid.N(tri[k][0], tri[k][1]);
                            GroundUv(r, band, surface, {vertex.p.x, vertex.p.z}, vertex.u, vertex.v);
                            corners[k] = b.Add(vertex);
                        }
                        b.Triangle(corners[0], corners[1], corners[2]);
                    }
                }
        }
    std::vector<const LevelObstacleRecipe*> obstacles;
    for (const LevelObstacleRecipe& o : r.obstacles) {
        const float cx = (o.min[0] + o.max[0]) * 0.5f, cz = (o.min[2] + o.max[2]) * 0.5f;
        // The centre decides, with the upper bounds left out, so an obstacle on a shared edge
        // belongs to one zone: between zones 0 to 100 and 100 to 200, a centre at 100 goes to the
        // second.
        if (cx >= zx0 && cx < zx1 && cz >= zz0 && cz < zz1) {
            obstacles.push_back(&o);
            used[o.surface] = true;
        }
    }
    // Material slots: the surfaces the zone shows, in recipe order.
    std::vector<u32> slotOf(r.surfaces.size(), 0);
    out.skin.name = "default";
    // Has to run after both ground and obstacles have marked their surfaces. If surfaces 0 and 2
    // of three are used, they get slots 0 and 1; the 0 left for surface 1 is not read, as no mesh
    // shows it.
    for (size_t s = 0; s < r.surfaces.size(); ++s)
        if (used[s]) {
            slotOf[s] = u32(out.skin.textures.size());
            out.skin.textures.push_back(r.surfaces[s].texture);
        }

    // Meshes leaf by leaf: its ground per surface, then the obstacles standing in it.
    std::vector<std::vector<u32>> leafParts(leafCount);
    for (u32 k = 0; k < leafCount; ++k) {
        char prefix[16];
        std::snprintf(prefix, sizeof(prefix), "leaf%02u", k);
        for (size_t s = 0; s < r.surfaces.size(); ++s)
            if (!ground[k][s].Empty()) {
                // The index is taken before the mesh is added, so it names the mesh that comes
                // next.
                leafParts[k].push_back(u32(out.meshes.size()));
                out.meshes.push_back(ground[k][s].Make(MeshName(prefix, r.surfaces[s].name), -1, slotOf[s]));
            }
        const float lx0 = zx0 + float(leafColumn(k)) * leafEdge, lz0 = zz0 + float(leafRow(k)) * leafEdge;
        for (const LevelObstacleRecipe* o : obstacles) {
            const float cx = (o->min[0] + o->max[0]) * 0.5f, cz = (o->min[2] + o->max[2]) * 0.5f;
            // The same half-open test as for the zone keeps an obstacle out of two leaves. Its
            // mesh may still reach past the leaf, which the leaf's outer box allows for.
            if (cx < lx0 || cx >= lx0 + leafEdge || cz < lz0 || cz >= lz0 + leafEdge)
                continue;
            ModelPartRecipe part;
            part.kind = o->kind == LevelObstacleRecipe::Box ? ModelPartRecipe::Box : ModelPartRecipe::Wedge;
            std::copy(o->min, o->min + 3, part.min);
            std::copy(o->max, o->max + 3, part.max);
            MeshBuilder b;
            // One texture repeat per surface tile, counted from the obstacle's corner.
            b.SetTexturing(Vec3(o->min[0], o->min[1], o->min[2]), 1.0f / r.surfaces[o->surface].tile);
            PartFaces(b, part);
            leafParts[k].push_back(u32(out.meshes.size()));
            out.meshes.push_back(b.Make(o->name.substr(0, 31), -1, slotOf[o->surface]));
        }
    }

    // The quad tree: a root over four inner nodes over the 16 leaves.
    scenefile::QuadTreeDesc& tree = out.tree;
    tree.name = out.name;
    tree.zoneIndex = index;
    tree.lightmaps = {"textures/misc/white_lightmap"};
    // The root is node 0, and the four inner nodes are 1 to 4.
    tree.inner.resize(5);
    for (u32 k = 0; k < leafCount; ++k) {
        scenefile::LeafDesc leaf;
        const float lx0 = zx0 + float(leafColumn(k)) * leafEdge, lz0 = zz0 + float(leafRow(k)) * leafEdge;
        // The cell is the leaf's regular column of space, geometry is the tight box around its
        // parts, and outer holds both, so it also covers an obstacle that hangs over the cell's
        // side.
        leaf.cell = Aabb(Vec3(lx0, cellY0, lz0), Vec3(lx0 + leafEdge, cellY1, lz0 + leafEdge));
        leaf.geometry = EmptyBox();
        for (u32 part : leafParts[k])
            Grow(leaf.geometry, MeshBox(out.meshes[part]));
        leaf.outer = leaf.cell;
        Grow(leaf.outer, leaf.geometry);
        leaf.parts = leafParts[k];
        // One static decal batch per part, on the white lightmap, typed by the part's
        // material slot.
        for (u32 part : leafParts[k]) {
            const models::MeshDesc& mesh = out.meshes[part];
            // The batch counts triangles in 16 bits. A larger mesh stays among the leaf's parts
            // but gets no decal batch.
            if (mesh.indices.size() / 3 > 0xFFFF)
                continue;
            scenefile::BatchDesc batch;
            batch.lightmap = 0;
            // Read before AppendZoneDecalRecord adds the record, so it is the index of the one
            // about to be made; the order of these lines matters.
            batch.decalGeometry = u16(out.decals.records.size());
            batch.triangleCount = u16(mesh.indices.size() / 3);
            batch.radiusSquared = AppendZoneDecalRecord(mesh, out.decals);
            batch.surfaceType = mesh.material;
            leaf.batches.push_back(batch);
        }
        tree.leaves.push_back(leaf);
    }
    scenefile::InnerNodeDesc& root = tree.inner[0];
    root.outer = root.cell = EmptyBox();
    for (u32 q = 0; q < 4; ++q) {
        scenefile::InnerNodeDesc& node = tree.inner[1 + q];
        node.outer = node.cell = EmptyBox();
        for (u32 c = 0; c < 4; ++c) {
            const u32 k = q * 4 + c;
            // Leaves and inner nodes share one signed field: leaf k is stored as -k - 2, so leaf 0
            // is -2 and leaf 15 is -17, while the root's children are the positive indices 1 to 4.
            node.children[c] = -i32(k) - 2;
            Grow(node.outer, tree.leaves[k].outer);
            Grow(node.cell, tree.leaves[k].cell);
        }
        root.children[q] = i32(1 + q);
        Grow(root.outer, node.outer);
        Grow(root.cell, node.cell);
    }
    // Inside the hull: every plane's distance is at least 0.
    auto plane = [](const Vec3& n, float d) {
        Plane p;
        p.normal = n;
        p.d = d;
        return p;
    };
    // Only the four sides are bounded, not top or bottom. For a zone from x = 100 to 200 the first
    // two planes have d = 100 and d = -200, and a point at x = 150 is 50 inside both.
    tree.hullPlanes = {plane(Vec3(1, 0, 0), zx0), plane(Vec3(-1, 0, 0), -zx1), plane(Vec3(0, 0, 1), zz0),
                       plane(Vec3(0, 0, -1), -zz1)};

    // Neighbours across each shared edge, each with a portal whose normal points into
    // this zone (the portal's front).
    struct Edge {
        bool exists;
        u32 neighbour;
        Vec3 a, b; // the edge's ends at the cell's bottom
    };
    // For a zone at the level's rim the neighbour number may wrap or name an unrelated zone;
    // exists is false there, and the loop skips the entry before reading it.
    const Edge edges[] = {
        {column > 0, index - 1, Vec3(zx0, cellY0, zz0), Vec3(zx0, cellY0, zz1)},
        {column + 1 < r.columns, index + 1, Vec3(zx1, cellY0, zz0), Vec3(zx1, cellY0, zz1)},
        {row > 0, index - r.columns, Vec3(zx0, cellY0, zz0), Vec3(zx1, cellY0, zz0)},
        {row + 1 < r.rows, index + r.columns, Vec3(zx0, cellY0, zz1), Vec3(zx1, cellY0, zz1)},
    };
    // A point certain to lie inside the zone, used below to tell which way a portal faces.
    const Vec3 middle((zx0 + zx1) * 0.5f, (cellY0 + cellY1) * 0.5f, (zz0 + zz1) * 0.5f);
    const Vec3 up(0.0f, cellY1 - cellY0, 0.0f);
    for (const Edge& e : edges) {
        if (!e.exists)
            continue;
        tree.neighbours.push_back(e.neighbour);
        scenefile::PortalDesc portal;
        portal.front = index;
        portal.back = e.neighbour;
        // The corners go round the rectangle, up at a and down at b; another order would cross its
        // sides.
        portal.points = {e.a, e.a + up, e.b + up, e.b};
        // The scene takes the normal as (p1 - c) x (p0 - c).
        const Vec3 c = (e.a + e.b + up) * 0.5f;
        // A negative product means that the normal points away from this zone, and reversing the
        // corners flips it. On the low x edge the listed order gives a normal along -x, so it
        // becomes b, b + up, a + up, a. The neighbour makes its own portal over the same edge,
        // facing the other way.
        if ((portal.points[1] - c).Cross(portal.points[0] - c).Dot(middle - c) < 0.0f)
            std::reverse(portal.points.begin(), portal.points.end());
        out.portals.push_back(portal);
    }

    // Collision: the zone's ground as a triangle mesh per game material (the surfaces'
    // "material", "Default" without), then a body per obstacle.
    const ModelBodyParams defaults;
    {
        const i64 n = i64(LEAVES_PER_EDGE) * quadsPerLeaf;
        // One list of points serves the meshes of all materials; each mesh picks its triangles
        // from it by index.
        std::vector<sdk::Vec3> points;
        for (i64 j = 0; j <= n; ++j)
            for (i64 i = 0; i <= n; ++i)
                points.push_back(ToPhysics(grid.P(i0 + i, j0 + j)));
        std::vector<std::string> materials;
        std::vector<std::vector<u32>> triangles;
        for (i64 j = 0; j < n; ++j)
            for (i64 i = 0; i < n; ++i) {
                i64 tris[2][3][2];
                // Called with indices local to the zone, since they become point numbers below; i0
                // and j0 are added only to find world positions.
                Grid::Triangles(i, j, tris);
                for (const auto& tri : tris) {
                    Point2 centre;
                    for (const auto& v : tri) {
                        centre.x += grid.X(i0 + v[0]) / 3.0f;
                        centre.z += grid.Z(j0 + v[1]) / 3.0f;
                    }
                    const std::string& material = SurfaceMaterial(r, SurfaceAt(r, band, centre));
                    // Grouped by material and not by surface, so two surfaces with the same
                    // material end up in one collision mesh.
                    size_t m = std::find(materials.begin(), materials.end(), material) - materials.begin();
                    if (m == materials.size()) {
                        materials.push_back(material);
                        triangles.emplace_back();
                    }
                    // The mirror turns the winding; the reversed order keeps the normals up.
                    for (int k = 2; k >= 0; --k)
                        triangles[m].push_back(u32(tri[k][1] * (n + 1) + tri[k][0]));
                }
            }
        // A scene body holds one shape: a body per material.
        for (size_t m = 0; m < materials.size(); ++m) {
            PhysicsBlobShape shape;
            shape.type = sdk::SHAPE_MESH;
            shape.name = "ground";
            shape.material = materials[m];
            if (!sdk::CookTriangleMesh(points.data(), u32(points.size()), triangles[m].data(),
                                       u32(triangles[m].size() / 3), nullptr, shape.cooked)) {
                ZEL_LOG_ERROR("%s(%d)contentgen: level '%s': the ground of zone %u makes no collision mesh",
                              r.source.file.c_str(), r.source.line, r.name.c_str(), index);
                return false;
            }
            PhysicsBlobBody body;
            body.boneName = "ground";
            StoreBodyParams(body.params, defaults.mass);
            // Taken before the shape is added below, so the body refers to that shape; the
            // obstacles' bodies do the same.
            body.firstShape = u32(out.collision.shapes.size());
            body.shapeCount = 1;
            out.collision.bodies.push_back(body);
            out.collision.shapes.push_back(std::move(shape));
        }
    }
    for (const LevelObstacleRecipe* o : obstacles) {
        // The top comes from CollisionTop and not from max, so the centre and a box's half height
        // follow the collision height, which need not be the drawn one.
        const Vec3 lo(o->min[0], o->min[1], o->min[2]), hi(o->max[0], o->CollisionTop(), o->max[2]);
        const Vec3 centre = (lo + hi) * 0.5f;
        PhysicsBlobShape shape;
        shape.name = o->name;
        shape.material = SurfaceMaterial(r, o->surface);
        if (o->kind == LevelObstacleRecipe::Box) {
            shape.type = sdk::SHAPE_BOX;
            for (int k = 0; k < 3; ++k)
                shape.dimensions[k] = (hi[k] - lo[k]) * 0.5f; // half extents, never mirrored
        } else {
            ModelPartRecipe part;
            part.kind = ModelPartRecipe::Wedge;
            std::copy(o->min, o->min + 3, part.min);
            std::copy(o->max, o->max + 3, part.max);
            shape.type = sdk::SHAPE_CONVEX;
            // The hull is cooked with the same centre that becomes the body's position below; the
            // two must stay the same.
            if (!CookPartHull(part, centre, shape.cooked)) {
                ZEL_LOG_ERROR("%s(%d)contentgen: level '%s': obstacle '%s' makes no convex hull",
                              r.source.file.c_str(), r.source.line, r.name.c_str(), o->name.c_str());
                return false;
            }
        }
        PhysicsBlobBody body;
        body.pose.t = ToPhysics(centre);
        body.boneName = o->name;
        StoreBodyParams(body.params, defaults.mass);
        body.firstShape = u32(out.collision.shapes.size());
        body.shapeCount = 1;
        out.collision.bodies.push_back(body);
        out.collision.shapes.push_back(std::move(shape));
    }
    return true;
}

namespace {

constexpr u32 LEVEL_GRASS_MARKER_V2 = 0xFFFF0002u;

void GrassPutU32(std::vector<u8>& out, u32 v)
{
    // Written byte by byte with the lowest first, so the file does not depend on the machine:
    // 0x01020304 becomes 04 03 02 01.
    out.insert(out.end(), {u8(v), u8(v >> 8), u8(v >> 16), u8(v >> 24)});
}

void GrassPutF32(std::vector<u8>& out, float f)
{
    u32 bits;
    // Copies the float's bits unchanged; a cast would convert the value to a whole number.
    std::memcpy(&bits, &f, 4);
    GrassPutU32(out, bits);
}

// The generator's own small random numbers, the same on every machine.
struct LevelGrassRandom {
    u32 state;
    float Next()
    {
        // Unsigned arithmetic wraps at 32 bits, which is well defined and part of the sequence.
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits are as many as a float holds exactly, so the result is at least 0 and
        // stays below 1 without rounding up to it.
        return float(state >> 8) / 16777216.0f;
    }
};

// "Grass.dat", version 2: the grass models by name, one colormap type without a texture
// over the whole level, and each grass line's instances on the ground of its surface.
std::vector<u8> LevelGrassFile(const LevelRecipe& r)
{
    // Each model is listed once, in order of first use. Instances name a model by its place here,
    // so the order must not change after this.
    std::vector<std::string> models;
    for (const LevelGrassRecipe& g : r.grass)
        if (std::find(models.begin(), models.end(), g.model) == models.end())
            models.push_back(g.model);
    std::vector<u8> out;
    GrassPutU32(out, LEVEL_GRASS_MARKER_V2);
    GrassPutU32(out, u32(models.size()));
    for (size_t i = 0; i < models.size(); ++i) {
        const std::string name = models[i] + ".mdl";
        GrassPutU32(out, u32(i));
        GrassPutU32(out, u32(name.size()));
        out.insert(out.end(), name.begin(), name.end());
    }
    const float width = r.zoneSize * float(r.columns), depth = r.zoneSize * float(r.rows);
    GrassPutU32(out, 1);
    GrassPutU32(out, 0); // no colormap texture
    for (float f : {r.corner[0], 0.0f, r.corner[1], width, 1000.0f, depth, 0.0f})
        GrassPutF32(out, f);

    const StartBand band = MakeStartBand(r);
    // Collected apart from the file because their count stands before them and is known only after
    // the loop.
    std::vector<u8> instances;
    u32 count = 0;
    for (const LevelGrassRecipe& g : r.grass) {
        const u16 model = u16(std::find(models.begin(), models.end(), g.model) - models.begin());
        // Each grass line has a sequence of its own from its seed, so editing one line does not
        // move the grass of another.
        LevelGrassRandom rnd{g.seed * 2654435761u + 7u};
        // Density counts tries per 100 square units: 5 on a level of 200 by 100 gives 1000. Tries
        // are spread over the whole level and those on other surfaces dropped, so the density
        // holds on the line's own surface.
        const u32 tries = u32(std::lround(double(g.density) / 100.0 * double(width) * double(depth)));
        for (u32 k = 0; k < tries; ++k) {
            // Braces evaluate from left to right, so x is drawn before z with any compiler. A try
            // draws its five numbers before the surface test; a dropped one uses up as many as a
            // kept one, and later tries stay where they are when surfaces change.
            const Point2 p{r.corner[0] + rnd.Next() * width, r.corner[1] + rnd.Next() * depth};
            const u8 wind = u8(rnd.Next() * 8.0f) & 7;
            // From 0.75 up to just below 1.25.
            const float scale = 0.75f + 0.5f * rnd.Next();
            const float turn = std::min(9.99f, rnd.Next() * 10.0f);
            if (SurfaceAt(r, band, p) != g.surface)
                continue;
            // An instance takes 28 bytes: two for the model, one for the wind, one for the type,
            // five floats and a final zero word.
            instances.push_back(u8(model));
            instances.push_back(u8(model >> 8));
            instances.push_back(wind);
            instances.push_back(0); // the one type
            GrassPutF32(instances, p.x);
            // The height of the drawn triangles, so that the grass stands on the ground as it is
            // seen.
            GrassPutF32(instances, LevelGroundHeight(r, p.x, p.z));
            GrassPutF32(instances, p.z);
            GrassPutF32(instances, scale);
            GrassPutF32(instances, turn);
            GrassPutU32(instances, 0);
            ++count;
        }
    }
    GrassPutU32(out, count);
    out.insert(out.end(), instances.begin(), instances.end());
    return out;
}

} // namespace

bool RecipeLevels(const Recipes& recipes, std::vector<GeneratedFile>& out)
{
    for (const LevelRecipe& r : recipes.levels) {
        const std::vector<std::string> names = r.Outputs();
        scenefile::MapDesc map;
        // Outputs lists the map first, then model, skin and collision for each zone, and the grass
        // last if there is any. With two zones the map is 0, the zones take 1 to 3 and 4 to 6, and
        // grass is 7. The pushes below must keep to that order.
        size_t next = 1;
        for (u32 index = 0; index < r.columns * r.rows; ++index) {
            LevelZone zone;
            // Files of earlier zones are in out by then; Generate drops its list when a step
            // fails.
            if (!MakeLevelZone(r, index, zone))
                return false;
            map.zones.push_back(zone.name);
            std::vector<std::pair<u32, std::vector<u8>>> chunks;
            // Meshes go in first and in their order, because the tree's leaves name them by index.
            for (const models::MeshDesc& mesh : zone.meshes)
                chunks.push_back({MODEL_CHUNK_MESH, models::WriteMeshChunk(mesh)});
            chunks.push_back({MODEL_CHUNK_DECAL_GEOMETRY, models::WriteDecalChunk(zone.decals)});
            chunks.push_back({SCENE_CHUNK_QUAD_TREE, scenefile::WriteQuadTreeChunk(zone.tree)});
            chunks.push_back({SCENE_CHUNK_PORTALS, scenefile::WritePortalsChunk(zone.portals)});
            out.push_back({names[next++], models::WriteModelFile(chunks)});
            out.push_back({names[next++], TextBytes(SkinText(zone.skin, ZONE_PATTERN))});
            out.push_back({names[next++],
                           models::WriteModelFile({{MODEL_CHUNK_COLLISION, WritePhysicsBlob(zone.collision)}})});
        }
        // Written after the loop because the map needs the names of all the zones.
        out.push_back({names[0], TextBytes(scenefile::WriteMapText(map))});
        if (!r.grass.empty())
            out.push_back({names.back(), LevelGrassFile(r)});
    }
    return true;
}

} // namespace zel::contentgen
