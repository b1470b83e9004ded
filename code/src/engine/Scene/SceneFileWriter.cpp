/*
 * Builds in memory the data the scene loader reads: quad-tree chunks, portal chunks and map text,
 * out of plain description structs. Binary parts are put together in separate byte buffers and
 * joined behind their sizes, since a size must precede data whose length is known only afterwards.
 * Small helpers make box zones, rectangular portals and box hulls to feed the writers. Input is
 * not checked against the loader's limits, and the header and leaf section sizes can be set by
 * hand, so a chunk that does not agree with itself can be written too.
 */
#include "engine/SceneFileWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zel::scenefile {

namespace {

// Growable buffer that writes numbers low byte first by shifting, so the result does not depend on
// the byte order of the machine.
class Out {
public:
    void U32(u32 v)
    {
        // 0x0102 is stored as 02 01 00 00.
        for (u32 i = 0; i < 4; ++i)
            bytes.push_back(u8(v >> (8 * i)));
    }
    void U16(u16 v)
    {
        bytes.push_back(u8(v));
        bytes.push_back(u8(v >> 8));
    }
    void F32(float f)
    {
        u32 v;
        // Copies the bits of the float unchanged; a cast would convert the value, and a pointer
        // cast would break the aliasing rules.
        std::memcpy(&v, &f, 4);
        U32(v);
    }
    void Box(const Aabb& b)
    {
        F32(b.min.x);
        F32(b.min.y);
        F32(b.min.z);
        F32(b.max.x);
        F32(b.max.y);
        F32(b.max.z);
    }
    void Section(const Out& s) { Section(s, u32(s.bytes.size())); }
    // The size written need not match the bytes that follow: all of the section is appended
    // whatever number is given.
    void Section(const Out& s, u32 size)
    {
        U32(size);
        bytes.insert(bytes.end(), s.bytes.begin(), s.bytes.end());
    }
    std::vector<u8> bytes;
};

} // namespace

// Hull planes, hull points and neighbours are left out entirely when empty, with no size word
// either, and the counts in the header tell which are there. The other sections are written even
// when empty, with a size of 0.
std::vector<u8> WriteQuadTreeChunk(const QuadTreeDesc& t)
{
    Out o;
    o.U32(t.headerSize);
    // At least 64 bytes are reserved so the name and the eight fields fit while being copied. The
    // resize further down cuts this back: a header size of 40 keeps the name and the first two
    // fields.
    std::vector<u8> header(t.headerSize < 64 ? 64 : t.headerSize, 0);
    // At most 31 characters are copied, which leaves the last of the 32 name bytes as the
    // terminating zero.
    std::memcpy(header.data(), t.name.c_str(), t.name.size() < 31 ? t.name.size() : 31);
    // The zero in the fourth place is filled with the part count below, as that number has to be
    // summed over the leaves first.
    const u32 fields[8] = {t.zoneIndex,
                           u32(t.inner.size()),
                           u32(t.leaves.size()),
                           0,
                           u32(t.lightmaps.size()),
                           u32(t.hullPlanes.size()),
                           u32(t.hullPoints.size()),
                           u32(t.neighbours.size())};
    u32 partCount = 0;
    for (const LeafDesc& l : t.leaves)
        partCount += u32(l.parts.size());
    Out h;
    for (u32 i = 0; i < 8; ++i)
        h.U32(i == 3 ? partCount : fields[i]);
    std::memcpy(header.data() + 32, h.bytes.data(), 32);
    header.resize(t.headerSize);
    o.bytes.insert(o.bytes.end(), header.begin(), header.end());

    // Names are stored one after another with a closing zero, and each offset is a byte position
    // in that pool: "ab" and "c" give offsets 0 and 3.
    Out offsets, pool;
    for (const std::string& name : t.lightmaps) {
        offsets.U32(u32(pool.bytes.size()));
        pool.bytes.insert(pool.bytes.end(), name.begin(), name.end());
        pool.bytes.push_back(0);
    }
    o.Section(offsets);
    o.Section(pool);
    if (!t.hullPlanes.empty()) {
        Out s;
        for (const Plane& p : t.hullPlanes) {
            s.F32(p.normal.x);
            s.F32(p.normal.y);
            s.F32(p.normal.z);
            s.F32(p.d);
            s.F32(p.extra);
        }
        o.Section(s);
    }
    if (!t.hullPoints.empty()) {
        Out s;
        for (const Vec3& p : t.hullPoints) {
            s.F32(p.x);
            s.F32(p.y);
            s.F32(p.z);
        }
        o.Section(s);
    }
    if (!t.neighbours.empty()) {
        Out s;
        for (u32 n : t.neighbours)
            s.U32(n);
        o.Section(s);
    }
    // A leaf record holds only how many parts and batches it has. Their lists are joined in leaf
    // order, so a reader finds a leaf's share by adding up the counts of the leaves before it.
    Out inner, leaves, parts, batches;
    for (const InnerNodeDesc& n : t.inner) {
        inner.Box(n.outer);
        inner.Box(n.cell);
        // The cast keeps the bits of negative children: -2 is written as 0xFFFFFFFE.
        for (i32 c : n.children)
            inner.U32(u32(c));
    }
    for (const LeafDesc& l : t.leaves) {
        leaves.Box(l.outer);
        leaves.Box(l.cell);
        leaves.Box(l.geometry);
        leaves.U32(u32(l.parts.size()));
        leaves.U32(u32(l.batches.size()));
        for (u32 p : l.parts)
            parts.U32(p);
        for (const BatchDesc& b : l.batches) {
            batches.U16(b.lightmap);
            batches.U16(b.decalGeometry);
            batches.U16(b.firstTriangle);
            batches.U16(b.triangleCount);
            batches.F32(b.radiusSquared);
            batches.U32(b.surfaceType);
            batches.U32(0);
        }
    }
    o.Section(inner);
    // A leafSectionSize of 0 or more replaces the size word but not the data; a negative one means
    // the true size.
    o.Section(leaves, t.leafSectionSize >= 0 ? u32(t.leafSectionSize) : u32(leaves.bytes.size()));
    o.Section(parts);
    o.Section(batches);
    return o.bytes;
}

// A record takes 16 bytes: three words, the kind and three bytes of padding. Two portals thus
// announce 32 bytes of records, and their points follow in one shared section in the same order.
std::vector<u8> WritePortalsChunk(const std::vector<PortalDesc>& portals)
{
    Out o;
    o.U32(4);
    o.U32(u32(portals.size()));
    o.U32(u32(portals.size() * 16));
    Out points;
    for (const PortalDesc& p : portals) {
        o.U32(u32(p.points.size()));
        o.U32(p.front);
        o.U32(p.back);
        o.bytes.push_back(p.kind);
        o.bytes.push_back(0);
        o.bytes.push_back(0);
        o.bytes.push_back(0);
        for (const Vec3& v : p.points) {
            points.F32(v.x);
            points.F32(v.y);
            points.F32(v.z);
        }
    }
    o.Section(points);
    return o.bytes;
}

// Zones are written first because the parser accepts pvs entries only for zones already loaded.
// Blocks without content are left out.
std::string WriteMapText(const MapDesc& map)
{
    std::string out;
    for (const std::string& zone : map.zones)
        out += "zone " + zone + "\n";
    if (!map.pvs.empty()) {
        out += "pvs {\n";
        for (const std::vector<u32>& line : map.pvs) {
            for (size_t i = 0; i < line.size(); ++i) {
                // Each inner list is one line, as the parser takes the first number of a line for
                // the viewing zone.
                out += i ? " " : "  ";
                out += std::to_string(line[i]);
            }
            out += "\n";
        }
        out += "}\n";
    }
    if (!map.waterZones.empty()) {
        out += "water_zones {\n";
        for (const auto& [zones, height] : map.waterZones) {
            out += " ";
            for (u32 z : zones) {
                // Appended in two steps: "literal + temporary" trips GCC 12's -Wrestrict.
                out += ' ';
                out += std::to_string(z);
            }
            char number[48];
            // The minus sign stands apart from the digits, the form the water parser looks for:
            // -2.5 is written as " - 2.5". The %g format keeps six significant digits.
            std::snprintf(number, sizeof(number), "%s%g", height < 0.0f ? " - " : " ", height < 0.0f ? -height : height);
            out += number;
            out += "\n";
        }
        out += "}\n";
    }
    return out;
}

// The smallest tree this writer needs: one inner node over one leaf, with the same box used for
// all bounds. A null name becomes an empty one.
QuadTreeDesc MakeBoxZone(const char* name, u32 zoneIndex, const Aabb& box, const std::vector<u32>& parts)
{
    QuadTreeDesc t;
    t.name = name ? name : "";
    t.zoneIndex = zoneIndex;
    InnerNodeDesc root;
    root.outer = box;
    root.cell = box;
    root.children[0] = -2;
    t.inner.push_back(root);
    LeafDesc leaf;
    leaf.outer = box;
    leaf.cell = box;
    leaf.geometry = box;
    leaf.parts = parts;
    t.leaves.push_back(leaf);
    return t;
}

// A rectangle in a plane of constant x. Its facing follows from the order of the points, so
// exchanging z0 and z1 reverses that order and turns the portal round.
PortalDesc MakeQuadPortal(u32 front, u32 back, float x, float y0, float z0, float y1, float z1, u8 kind)
{
    PortalDesc p;
    p.front = front;
    p.back = back;
    p.kind = kind;
    p.points = {Vec3(x, y0, z0), Vec3(x, y1, z0), Vec3(x, y1, z1), Vec3(x, y0, z1)};
    return p;
}

// The normals point inwards, and a point is inside when n . p >= d for all six planes. For x from
// 2 to 10 the first two planes have d = 2 and d = -10; x = 5 passes with 5 >= 2 and -5 >= -10.
std::vector<Plane> MakeBoxHull(const Aabb& b)
{
    const auto plane = [](const Vec3& n, float d) {
        Plane p;
        p.normal = n;
        p.d = d;
        return p;
    };
    return {plane({1, 0, 0}, b.min.x),  plane({-1, 0, 0}, -b.max.x), plane({0, 1, 0}, b.min.y),
            plane({0, -1, 0}, -b.max.y), plane({0, 0, 1}, b.min.z),  plane({0, 0, -1}, -b.max.z)};
}

PortalDesc MakeQuadPortalZ(u32 front, u32 back, float z, float x0, float y0, float x1, float y1, bool facingMinusZ,
                           u8 kind)
{
    PortalDesc p;
    p.front = front;
    p.back = back;
    p.kind = kind;
    // Counter-clockwise as seen from the side the portal faces.
    p.points = {Vec3(x1, y0, z), Vec3(x1, y1, z), Vec3(x0, y1, z), Vec3(x0, y0, z)};
    // Reversing the points reverses the winding, and the loader derives the plane from the points,
    // so the portal then faces plus z.
    if (!facingMinusZ)
        std::reverse(p.points.begin(), p.points.end());
    return p;
}

} // namespace zel::scenefile
