// The mesh and collision pieces the generated models and levels share: a builder of
// rigid XNT1 meshes and the mirror into physics space.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/ModelFileWriter.h"
#include "kernel/Math.h"
#include "physics/PhysicsModel.h"
#include "platform/physics/SdkTypes.h"

namespace zel::contentgen {

// Position (3 floats), normal (4 normalised shorts), one texture coordinate (2 floats).
constexpr u32 FORMAT_XNT1 = 14;
constexpr u32 XNT1_SIZE = 28;
constexpr u32 CYLINDER_SIDES = 16;

struct Vertex {
    Vec3 p, n;
    float u = 0.0f, v = 0.0f;
};

// The triangles of one mesh; faces are wound so that the cross product of their first
// two edges points out, as the engine's own meshes are.
class MeshBuilder {
public:
    // A flat convex polygon with the outward normal n; texture coordinates from the two
    // axes across it.
    void Face(std::initializer_list<Vec3> points, const Vec3& n)
    {
        std::vector<Vec3> p(points);
        if ((p[1] - p[0]).Cross(p[2] - p[0]).Dot(n) < 0.0f)
            std::reverse(p.begin(), p.end());
        const u16 first = static_cast<u16>(m_vertices.size());
        const bool alongX = std::fabs(n.x) > 0.5f;
        for (const Vec3& q : p) {
            const Vec3 t = (q - m_uvOrigin) * m_uvScale;
            m_vertices.push_back({q, n, alongX ? t.z : t.x, alongX || std::fabs(n.y) < 0.5f ? -t.y : t.z});
        }
        for (u16 i = 1; size_t(i) + 1 < p.size(); ++i)
            Triangle(first, static_cast<u16>(first + i), static_cast<u16>(first + i + 1));
    }
    u16 Add(const Vertex& v)
    {
        m_vertices.push_back(v);
        return static_cast<u16>(m_vertices.size() - 1);
    }
    void Triangle(u16 a, u16 b, u16 c) { m_indices.insert(m_indices.end(), {a, b, c}); }

    // Faces take texture coordinates from (position - origin) x scale.
    void SetTexturing(const Vec3& origin, float scale)
    {
        m_uvOrigin = origin;
        m_uvScale = scale;
    }
    u32 VertexCount() const { return static_cast<u32>(m_vertices.size()); }
    bool Empty() const { return m_indices.empty(); }

    // A rigid mesh on the bone; bone -1 gives a world-space mesh on no bone.
    models::MeshDesc Make(const std::string& name, i32 bone, u32 material) const
    {
        models::MeshDesc m;
        m.name = name;
        m.material = material;
        m.format = FORMAT_XNT1;
        m.vertexSize = XNT1_SIZE;
        m.vertexCount = static_cast<u32>(m_vertices.size());
        m.firstBone = bone;
        m.boneCount = bone >= 0 ? 1u : 0u;
        m.min = m.max = m_vertices.front().p;
        models::MeshStreamDesc s;
        s.stride = XNT1_SIZE;
        for (const Vertex& v : m_vertices) {
            for (u32 i = 0; i < 3; ++i) {
                m.min[i] = std::min(m.min[i], v.p[i]);
                m.max[i] = std::max(m.max[i], v.p[i]);
            }
            auto f32 = [&s](float x) {
                u32 bits;
                std::memcpy(&bits, &x, 4);
                s.bytes.insert(s.bytes.end(), {u8(bits), u8(bits >> 8), u8(bits >> 16), u8(bits >> 24)});
            };
            auto s16 = [&s](float x) {
                const u16 bits = static_cast<u16>(static_cast<i16>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767.0f)));
                s.bytes.insert(s.bytes.end(), {u8(bits), u8(bits >> 8)});
            };
            f32(v.p.x);
            f32(v.p.y);
            f32(v.p.z);
            s16(v.n.x);
            s16(v.n.y);
            s16(v.n.z);
            s16(0.0f);
            f32(v.u);
            f32(v.v);
        }
        m.streams.push_back(std::move(s));
        m.indices = m_indices;
        return m;
    }

private:
    Vec3 m_uvOrigin;
    float m_uvScale = 1.0f;
    std::vector<Vertex> m_vertices;
    std::vector<u16> m_indices;
};

// Physics space mirrors z: (x, y, z) is (x, y, -z) there. A mirror turns a triangle's
// winding, so triangles change their order on the way.
inline sdk::Vec3 ToPhysics(const Vec3& v)
{
    return sdk::Vec3(v.x, v.y, -v.z);
}

struct ModelPartRecipe;
struct ModelSkinRecipe;

// The faces of a part (box, wedge or cylinder) added to the builder.
void PartFaces(MeshBuilder& b, const ModelPartRecipe& part);

// The part's corners relative to origin, in physics space, cooked into a hull; false
// when they span no volume.
bool CookPartHull(const ModelPartRecipe& part, const Vec3& origin, std::vector<u8>& out);
// The part's triangles relative to origin, in physics space with their order reversed
// (normals still point out), cooked into a triangle mesh.
bool CookPartTriangles(const ModelPartRecipe& part, const Vec3& origin, std::vector<u8>& out);
// The pattern of models drawn through render entities, and that of a level's zones,
// whose shader reads the light rows a lit leaf binds.
inline constexpr const char* MODEL_PATTERN = "models\\standard";
inline constexpr const char* ZONE_PATTERN = "levels\\zone";
// Grass models: batches of tufts bent by the wind.
inline constexpr const char* GRASS_PATTERN = "grass";
inline constexpr const char* TWO_SIDED_PATTERN = "models\\twosided";
// A skin file: one material of the pattern per slot, drawing its texture.
std::string SkinText(const ModelSkinRecipe& skin, const char* pattern = MODEL_PATTERN);
std::vector<u8> TextBytes(const std::string& s);
// A body record of flags 0, the body builders' default dampings and the mass.
void StoreBodyParams(PhysicsModelBodyParams& params, float mass);

} // namespace zel::contentgen
