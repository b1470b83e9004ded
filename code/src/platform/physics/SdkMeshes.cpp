// Cooked mesh records: the bounded reader, the cooker, the hull's mass properties.
#include "platform/physics/SdkMeshes.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <LinearMath/btConvexHullComputer.h>

#include "platform/physics/SdkNative.h"

namespace zel::sdk {

namespace {

// Reads little-endian fields; every read checks what is left and sets a sticky failure.
class Reader {
public:
    Reader(const u8* data, size_t size) : m_data(data), m_size(size) {}
    bool Ok() const { return m_ok; }
    size_t Offset() const { return m_pos; }
    u16 U16()
    {
        u8 b[2] = {};
        Bytes(b, 2);
        return u16(b[0] | b[1] << 8);
    }
    // Widening each byte to u32 before the shift keeps a high byte of 0x80 or more out of the sign
    // bit. Bytes 01 02 00 00 give 513.
    u32 U32()
    {
        u8 b[4] = {};
        Bytes(b, 4);
        return u32(b[0]) | u32(b[1]) << 8 | u32(b[2]) << 16 | u32(b[3]) << 24;
    }
    // NaN and infinity count as failed reads, so once Ok() is checked no caller needs to test
    // floats again.
    float F32()
    {
        const u32 bits = U32();
        float f;
        std::memcpy(&f, &bits, 4);
        if (!std::isfinite(f))
            m_ok = false;
        return f;
    }
    Vec3 V3()
    {
        // Separate declarators are evaluated in order. Three F32() calls as constructor arguments
        // could run in any order and swap the coordinates.
        const float x = F32(), y = F32(), z = F32();
        return Vec3(x, y, z);
    }
    void Skip(size_t n) { n <= m_size - m_pos ? (void)(m_pos += n) : (void)(m_ok = false); }
    void Align4() { Skip((4 - m_pos % 4) % 4); }

private:
    // Comparing against the remaining size relies on m_pos never passing m_size, and cannot
    // overflow for a large n. On failure out is left alone, so the callers' zeroed buffers make a
    // failed read yield 0.
    void Bytes(u8* out, size_t n)
    {
        if (!m_ok || n > m_size - m_pos) {
            m_ok = false;
            return;
        }
        std::memcpy(out, m_data + m_pos, n);
        m_pos += n;
    }
    // Borrowed: the buffer must outlive the reader.
    const u8* m_data;
    size_t m_size;
    size_t m_pos = 0;
    bool m_ok = true;
};

// Counterpart of Reader: appends the same little-endian fields whatever the host's byte order.
// Constructing one empties the target vector, so the cookers do it only after their last refusal,
// and a failed cook leaves the caller's buffer as it was.
class Writer {
public:
    explicit Writer(std::vector<u8>& out) : m_out(out) { m_out.clear(); }
    void U16(u16 v) { m_out.insert(m_out.end(), {u8(v), u8(v >> 8)}); }
    void U32(u32 v) { m_out.insert(m_out.end(), {u8(v), u8(v >> 8), u8(v >> 16), u8(v >> 24)}); }
    void F32(float f)
    {
        u32 bits;
        std::memcpy(&bits, &f, 4);
        U32(bits);
    }
    void V3(const Vec3& v)
    {
        F32(v.x);
        F32(v.y);
        F32(v.z);
    }
    void Magic(const char* m)
    {
        // Byte by byte: GCC 12 mistakes a range insert of four chars for an overflow.
        for (int i = 0; i < 4; ++i)
            m_out.push_back(static_cast<u8>(m[i]));
    }
    void Align4()
    {
        while (m_out.size() % 4)
            m_out.push_back(0);
    }
    // Overwrites four bytes already written; at + 4 must not exceed Size().
    void PatchU32(size_t at, u32 v)
    {
        for (int i = 0; i < 4; ++i)
            m_out[at + size_t(i)] = u8(v >> (8 * i));
    }
    size_t Size() const { return m_out.size(); }

private:
    std::vector<u8>& m_out;
};

void Refuse(IOutputStream* output, const char* what)
{
    if (output) {
        char text[160];
        std::snprintf(text, sizeof(text), "cooked mesh refused: %s", what);
        output->ReportError(4, text, __FILE__, __LINE__);
    }
}

bool Magic(const u8* data, size_t size, const char* m)
{
    return size >= 4 && std::memcmp(data, m, 4) == 0;
}

} // namespace

ConvexMesh* ConvexMesh::Read(const u8* data, size_t size, IOutputStream* output)
{
    if (!data || !Magic(data, size, "ZCVX")) {
        Refuse(output, "not a convex record");
        return nullptr;
    }
    Reader r(data, size);
    r.Skip(4);
    const u16 version = r.U16();
    const u16 flags = r.U16();
    const u32 count = r.U32();
    const u32 recordSize = r.U32();
    // The count is bounded here, before it sizes the points array, so a damaged header cannot ask
    // for a huge allocation.
    if (!r.Ok() || version != COOKED_VERSION || flags != 0 || count < CONVEX_MIN_POINTS || count > CONVEX_MAX_POINTS) {
        Refuse(output, "convex header");
        return nullptr;
    }
    // The size must match the count exactly, while the buffer itself may be longer than the
    // record.
    if (recordSize != CONVEX_HEADER_BYTES + 12u * count || recordSize > size) {
        Refuse(output, "convex record size");
        return nullptr;
    }
    ConvexMesh* mesh = new ConvexMesh;
    mesh->m_volume = r.F32();
    mesh->m_centroid = r.V3();
    for (float& v : mesh->m_inertia)
        v = r.F32();
    mesh->m_points.resize(count);
    for (Vec3& p : mesh->m_points)
        p = r.V3();
    // One check covers all the reads above because a failure sticks. Zero and negative volumes are
    // refused too.
    if (!r.Ok() || !(mesh->m_volume > 0.0f)) {
        Refuse(output, "convex values");
        delete mesh;
        return nullptr;
    }
    return mesh;
}

void ConvexMesh::Release()
{
    if (--m_refs == 0)
        delete this;
}

TriangleMesh* TriangleMesh::Read(const u8* data, size_t size, IOutputStream* output)
{
    if (!data || !Magic(data, size, "ZTRI")) {
        Refuse(output, "not a triangle record");
        return nullptr;
    }
    Reader r(data, size);
    r.Skip(4);
    const u16 version = r.U16();
    const u16 flags = r.U16();
    const u32 points = r.U32();
    const u32 triangles = r.U32();
    const u32 recordSize = r.U32();
    if (!r.Ok() || version != COOKED_VERSION || (flags & ~(MESH_FLAG_32BIT | MESH_FLAG_MATERIALS)) ||
        points < MESH_MIN_POINTS || points > MESH_MAX_POINTS || triangles < 1 || triangles > MESH_MAX_TRIANGLES) {
        Refuse(output, "triangle header");
        return nullptr;
    }
    // Computed in 64 bits so that a large count cannot wrap round to a matching size. Each block
    // is padded to four bytes: 3 triangles with 16-bit indices take 18 bytes, stored as 20, and
    // their materials take 6, stored as 8.
    const u64 indexBytes = u64(triangles) * ((flags & MESH_FLAG_32BIT) ? 12u : 6u);
    const u64 materialBytes = (flags & MESH_FLAG_MATERIALS) ? u64(triangles) * 2u : 0u;
    const u64 expected =
        MESH_HEADER_BYTES + 12ull * points + ((indexBytes + 3) & ~3ull) + ((materialBytes + 3) & ~3ull);
    if (recordSize != expected || recordSize > size) {
        Refuse(output, "triangle record size");
        return nullptr;
    }
    TriangleMesh* mesh = new TriangleMesh;
    mesh->m_min = r.V3();
    mesh->m_max = r.V3();
    mesh->m_points.resize(size_t(points) * 3);
    for (float& f : mesh->m_points)
        f = r.F32();
    mesh->m_triangles.resize(size_t(triangles) * 3);
    bool inRange = true;
    for (u32& i : mesh->m_triangles) {
        // A failed read yields index 0, so running out of data is reported through Ok() and not as
        // a bad index.
        i = (flags & MESH_FLAG_32BIT) ? r.U32() : r.U16();
        inRange = inRange && i < points;
    }
    // Only an odd number of 16-bit triangles leaves padding here, since what precedes the indices
    // is a multiple of four bytes.
    r.Align4();
    if (flags & MESH_FLAG_MATERIALS) {
        mesh->m_materials.resize(triangles);
        for (u16& m : mesh->m_materials)
            m = r.U16();
    }
    if (!r.Ok() || !inRange) {
        Refuse(output, inRange ? "triangle values" : "triangle index past the points");
        delete mesh;
        return nullptr;
    }
    return mesh;
}

void TriangleMesh::Release()
{
    if (--m_refs == 0)
        delete this;
}

bool CookConvexMesh(const Vec3* points, u32 count, std::vector<u8>& out)
{
    if (!points || count < CONVEX_MIN_POINTS)
        return false;
    // Mass properties of the hull itself; its points are then moved in by the margin,
    // which the library's margin puts back.
    btConvexHullComputer hull, shrunk;
    // The final 0 leaves the shrink unclamped, so a hull too thin for the margin can come back
    // negative and is refused. The point limits apply to the shrunk hull, not to the input count.
    if (hull.compute(&points[0].x, sizeof(Vec3), int(count), 0.0f, 0.0f) < 0.0f ||
        shrunk.compute(&points[0].x, sizeof(Vec3), int(count), HULL_MARGIN, 0.0f) < 0.0f ||
        shrunk.vertices.size() < int(CONVEX_MIN_POINTS) || shrunk.vertices.size() > int(CONVEX_MAX_POINTS))
        return false;
    // Volume, centroid and second moments by tetrahedra from the origin over each face fan.
    double volume = 0.0, c[3] = {0, 0, 0}, m[3][3] = {};
    // Each face is fanned from its first vertex a: every later edge b to d gives a triangle, until
    // an edge returns to a. A four-sided face gives two.
    for (int f = 0; f < hull.faces.size(); ++f) {
        const btConvexHullComputer::Edge* first = &hull.edges[hull.faces[f]];
        const btConvexHullComputer::Edge* e = first->getNextEdgeOfFace();
        const btVector3 a = hull.vertices[first->getSourceVertex()];
        while (e->getTargetVertex() != first->getSourceVertex()) {
            const btVector3 b = hull.vertices[e->getSourceVertex()];
            const btVector3 d = hull.vertices[e->getTargetVertex()];
            // Six times the signed volume of the tetrahedron (origin, a, b, d). Signs make the
            // parts outside the hull cancel, so the origin may lie anywhere.
            const double det = double(a.dot(b.cross(d)));
            volume += det / 6.0;
            const btVector3 s = a + b + d;
            for (int i = 0; i < 3; ++i)
                c[i] += det / 24.0 * double(s[i]);
            // For corners (1,0,0), (0,1,0), (0,0,1) det is 1: volume 1/6, first moment 1/24 per
            // axis, so centroid 1/4, and m[0][0] is 2/120.
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    m[i][j] += det / 120.0 *
                               (double(a[i]) * a[j] + double(b[i]) * b[j] + double(d[i]) * d[j] + double(s[i]) * s[j]);
            e = e->getNextEdgeOfFace();
        }
    }
    // Flat hulls and NaN both stop here, before the division by the volume.
    if (!(volume > 0.0))
        return false;
    for (double& v : c)
        v /= volume;
    // Moves the second moments from the origin to the centroid (parallel axis theorem).
    double cov[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            cov[i][j] = m[i][j] - volume * c[i] * c[j];
    const double trace = cov[0][0] + cov[1][1] + cov[2][2];
    Writer w(out);
    w.Magic("ZCVX");
    w.U16(COOKED_VERSION);
    w.U16(0);
    w.U32(u32(shrunk.vertices.size()));
    w.U32(CONVEX_HEADER_BYTES + 12u * u32(shrunk.vertices.size()));
    w.F32(float(volume));
    w.V3(Vec3(float(c[0]), float(c[1]), float(c[2])));
    // Inertia tensor about the centroid at density one, in the order xx, yy, zz, xy, xz, yz. The
    // xx entry is the trace less cov[0][0], which leaves the y and z spreads; the products are
    // negated.
    for (float v : {trace - cov[0][0], trace - cov[1][1], trace - cov[2][2], -cov[0][1], -cov[0][2], -cov[1][2]})
        w.F32(float(v));
    for (int i = 0; i < shrunk.vertices.size(); ++i)
        w.V3(FromBt(shrunk.vertices[i]));
    return true;
}

bool CookTriangleMesh(const Vec3* points, u32 pointCount, const u32* triangles, u32 triangleCount,
                      const u16* materials, std::vector<u8>& out)
{
    if (!points || !triangles || pointCount < MESH_MIN_POINTS || pointCount > MESH_MAX_POINTS || triangleCount < 1 ||
        triangleCount > MESH_MAX_TRIANGLES)
        return false;
    for (u32 i = 0; i < triangleCount * 3; ++i)
        if (triangles[i] >= pointCount)
            return false;
    // With 65535 points the highest index is 65534, which fits 16 bits. The reader picks the index
    // width from the flag alone.
    const bool wide = pointCount > 0xFFFF;
    const u16 flags = u16((wide ? MESH_FLAG_32BIT : 0) | (materials ? MESH_FLAG_MATERIALS : 0));
    Vec3 lo = points[0], hi = points[0];
    for (u32 i = 1; i < pointCount; ++i) {
        lo = Vec3(std::min(lo.x, points[i].x), std::min(lo.y, points[i].y), std::min(lo.z, points[i].z));
        hi = Vec3(std::max(hi.x, points[i].x), std::max(hi.y, points[i].y), std::max(hi.z, points[i].z));
    }
    Writer w(out);
    w.Magic("ZTRI");
    w.U16(COOKED_VERSION);
    w.U16(flags);
    w.U32(pointCount);
    w.U32(triangleCount);
    w.U32(0); // the record size, patched at the end
    w.V3(lo);
    w.V3(hi);
    for (u32 i = 0; i < pointCount; ++i)
        w.V3(points[i]);
    for (u32 i = 0; i < triangleCount * 3; ++i)
        wide ? w.U32(triangles[i]) : w.U16(u16(triangles[i]));
    w.Align4();
    if (materials) {
        for (u32 i = 0; i < triangleCount; ++i)
            w.U16(materials[i]);
        w.Align4();
    }
    // Offset 16 follows the magic (4), version and flags (2 + 2) and the two counts (4 + 4).
    // Patching comes last so that the size includes the padding, as the reader expects.
    w.PatchU32(16, u32(w.Size()));
    return true;
}

} // namespace zel::sdk
