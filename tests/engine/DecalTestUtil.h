// Decal test helpers: clip meshes of the four source layouts built triangle by triangle,
// box requests, and the records of queued draws.
#pragma once

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/DecalClip.h"
#include "engine/DecalsSystem.h"

namespace zel::test {

// A clip mesh that owns its arrays. Triangles are wound so that the selection's normal
// ((q2 - q0) x (q1 - q0)) points along `facing`.
struct TestDecalMesh {
    u32 format = DECAL_FORMAT_XNPTN;
    std::vector<u8> vertices;
    std::vector<u16> indices;
    std::vector<u16> render;
    std::vector<float> centres;
    DecalMesh mesh;

    explicit TestDecalMesh(u32 f = DECAL_FORMAT_XNPTN) : format(f) {}

    // The format must not change once a vertex is in, since offsets and indices are worked out
    // from this stride.
    u32 Stride() const { return DecalClip::SourceStride(format); }

    void AddVertex(const Vec3& p, const Vec3& n, u8 bone = 0)
    {
        const size_t at = vertices.size();
        vertices.resize(at + Stride(), 0);
        // Taken after the resize, which may move the array. Bytes not written below stay zero.
        u8* v = vertices.data() + at;
        std::memcpy(v, &p.x, 12);
        if (format == DECAL_FORMAT_XNPTN) {
            // Maps -1..1 to a byte: -1 gives 0, 0 gives 128 and 1 gives 255.
            for (u32 k = 0; k < 3; ++k)
                v[12 + k] = u8(std::lround((n[k] * 0.5f + 0.5f) * 255.0f));
            v[15] = 255;
            const i16 lm[2] = {1000, 2000};
            std::memcpy(v + 16, lm, 4);
        } else {
            const i16 s[4] = {i16(n.x * 32767.0f), i16(n.y * 32767.0f), i16(n.z * 32767.0f), 0};
            std::memcpy(v + 12, s, 8);
            if (format == DECAL_FORMAT_XNI || format == DECAL_FORMAT_XNIW)
                v[20] = bone;
            if (format == DECAL_FORMAT_XNIW) {
                // The first bone takes the whole weight.
                const i16 w[4] = {32767, 0, 0, 0};
                std::memcpy(v + 24, w, 8);
            }
        }
    }

    void AddTriangle(Vec3 a, Vec3 b, Vec3 c, const Vec3& facing)
    {
        // For the GL test's wall, a (-4, 4), b (4, 4), c (-4, -4), the product points to +z;
        // facing is -z, so b and c change places.
        if ((c - a).Cross(b - a).Dot(facing) < 0.0f)
            std::swap(b, c);
        const Vec3 n = (c - a).Cross(b - a).GetNormalized();
        // Corners are not shared, so a triangle adds three vertices, and 16-bit indices limit a
        // mesh to 21,845 triangles.
        const u16 first = u16(vertices.size() / Stride());
        for (const Vec3& p : {a, b, c})
            AddVertex(p, n);
        for (u16 k = 0; k < 3; ++k) {
            indices.push_back(u16(first + k));
            render.push_back(u16(first + k));
        }
        const Vec3 centre = (a + b + c) * (1.0f / 3.0f);
        centres.insert(centres.end(), {centre.x, centre.y, centre.z});
        // The largest squared distance from a triangle's centre to its corners, over the whole
        // mesh.
        for (const Vec3& p : {a, b, c})
            mesh.maxRadiusSq = std::max(mesh.maxRadiusSq, centre.DistanceSquared(p));
    }

    // A square of two triangles in the plane y = height, facing +y.
    void AddFloor(float x0, float z0, float x1, float z1, float height = 0.0f)
    {
        const Vec3 up(0, 1, 0);
        AddTriangle(Vec3(x0, height, z0), Vec3(x1, height, z0), Vec3(x1, height, z1), up);
        AddTriangle(Vec3(x0, height, z0), Vec3(x1, height, z1), Vec3(x0, height, z1), up);
    }

    const DecalMesh* Get()
    {
        // The pointers lead into the vectors, so call Get again after adding triangles or copying
        // the struct; older pointers may dangle.
        mesh.format = format;
        mesh.vertices = vertices.data();
        mesh.indices = indices.data();
        mesh.renderIndices = render.data();
        mesh.centres = centres.data();
        mesh.triangleCount = u32(indices.size() / 3);
        return &mesh;
    }
};

inline DecalRequest BoxRequest(const DecalMesh* mesh, const Vec3& position, float size,
                               const Vec3& normal = Vec3(0, 1, 0), const Vec3& tangent = Vec3(1, 0, 0),
                               const char* name = nullptr)
{
    // The size is half the box's width: 1 puts the side faces at -1 and +1 along the tangent. The
    // mesh and name are borrowed and must outlive the request's use.
    DecalRequest r;
    r.name = name;
    r.position = position;
    r.normal = normal;
    r.tangent = tangent;
    r.size = size;
    r.mesh = mesh;
    return r;
}

// One output vertex read back from the scratch.
struct DecalOut {
    Vec3 p;
    // The whole part of u carries the opacity, 512 for full and 256 for half, and its fraction the
    // atlas coordinate.
    float u = 0.0f, v = 0.0f;
};

inline std::vector<DecalOut> ReadDecalVertices(const u8* scratch, u32 count, u32 outputFormat)
{
    // Both output layouts keep the position at 0 and u, v at 20 and 24, so only the stride
    // differs. The values are copied out, and the result outlasts the next clip.
    const u32 stride = outputFormat == DECAL_FORMAT_XNPAPT1TN ? DECAL_STATIC_VERTEX_SIZE : DECAL_ENTITY_VERTEX_SIZE;
    std::vector<DecalOut> out(count);
    for (u32 i = 0; i < count; ++i) {
        const u8* v = scratch + size_t(i) * stride;
        std::memcpy(&out[i].p.x, v, 12);
        std::memcpy(&out[i].u, v + 20, 4);
        std::memcpy(&out[i].v, v + 24, 4);
    }
    return out;
}

} // namespace zel::test
