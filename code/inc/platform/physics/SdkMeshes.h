// Cooked collision meshes of the physics layer: convex hulls ("ZCVX") and triangle meshes
// ("ZTRI") in byte layouts of our own, little-endian, read field by field with every
// length checked. The cooker makes them from points (a hull) or points and triangles.
//
//     std::vector<u8> bytes;
//     CookConvexMesh(points, count, bytes);
//     ConvexMesh* hull = ConvexMesh::Read(bytes.data(), bytes.size(), output);   // null: refused
//     ...shape desc .convexMesh = hull...
//     hull->Release();
//
// Meshes are counted references: every shape that uses one holds a reference.
#pragma once

#include <vector>

#include "platform/physics/SdkTypes.h"

namespace zel::sdk {

class IOutputStream;

constexpr u32 CONVEX_MIN_POINTS = 4;
constexpr u32 CONVEX_MAX_POINTS = 256;
constexpr u32 MESH_MIN_POINTS = 3;
constexpr u32 MESH_MAX_POINTS = 1u << 20;
constexpr u32 MESH_MAX_TRIANGLES = 1u << 21;
constexpr u16 COOKED_VERSION = 1;
constexpr u32 CONVEX_HEADER_BYTES = 56;
constexpr u32 MESH_HEADER_BYTES = 44;
constexpr u16 MESH_FLAG_32BIT = 0x1;
constexpr u16 MESH_FLAG_MATERIALS = 0x2;
constexpr float HULL_MARGIN = 0.01f; // the hull's points are moved in by it at cook time

class ConvexMesh {
public:
    static ConvexMesh* Read(const u8* data, size_t size, IOutputStream* output);
    void AddRef() { ++m_refs; }
    void Release();

    const std::vector<Vec3>& GetPoints() const { return m_points; }
    float GetVolume() const { return m_volume; }        // at unit density, its mass
    Vec3 GetCentroid() const { return m_centroid; }
    // About the centroid at unit density: xx, yy, zz, xy, xz, yz.
    const float* GetInertia() const { return m_inertia; }

private:
    ConvexMesh() = default;
    std::vector<Vec3> m_points;
    float m_volume = 0.0f;
    Vec3 m_centroid;
    float m_inertia[6] = {};
    u32 m_refs = 1;
};

class TriangleMesh {
public:
    static TriangleMesh* Read(const u8* data, size_t size, IOutputStream* output);
    void AddRef() { ++m_refs; }
    void Release();

    const std::vector<float>& GetPoints() const { return m_points; }       // x, y, z each
    const std::vector<u32>& GetTriangles() const { return m_triangles; }   // three indices each
    const std::vector<u16>& GetMaterials() const { return m_materials; }   // per triangle, may be empty
    Vec3 GetBoundsMin() const { return m_min; }
    Vec3 GetBoundsMax() const { return m_max; }

private:
    TriangleMesh() = default;
    std::vector<float> m_points;
    std::vector<u32> m_triangles;
    std::vector<u16> m_materials;
    Vec3 m_min, m_max;
    u32 m_refs = 1;
};

// The hull of the points, moved in by HULL_MARGIN, with its volume, centroid and inertia.
// False when the points span no volume or the hull has more than 256 points.
bool CookConvexMesh(const Vec3* points, u32 count, std::vector<u8>& out);
// Indices are written in 16 bits when every one fits; materials are optional (null).
bool CookTriangleMesh(const Vec3* points, u32 pointCount, const u32* triangles, u32 triangleCount,
                      const u16* materials, std::vector<u8>& out);

} // namespace zel::sdk
