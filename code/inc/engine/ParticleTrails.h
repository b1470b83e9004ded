// Trails: a ribbon behind every particle of a system through the last points it passed.
// Each particle among the first 300 of a system instance has a node that keeps a ring of
// up to eight points at least one segment length apart, plus the tip at the particle
// itself. A system's trails definition holds one node block per live system instance and
// draws all of them once a frame, 26 trails of nine registers per batch on the storage's
// strip geometry.
//
//     system sparks { ... trails { segment_length 0.25 move_type free material particles/trails } }
#pragma once

#include "engine/ParticleCommon.h"
#include "kernel/MathVec3.h"
#include "kernel/Types.h"

namespace zel {

class FileHandle;
class Lexan;
struct Matrix4;
class ParticleList;
class SaveBytes;
namespace particles {
class SaveReader;
}

namespace rend {
class Material;
class MaterialInst;
}

constexpr u32 PARTICLE_TRAIL_POINTS = 8;
constexpr u32 PARTICLE_TRAIL_MAX_NODES = 300;
constexpr u32 PARTICLE_TRAILS_PER_BATCH = 26;
constexpr u32 PARTICLE_TRAIL_REGISTERS = 9;
constexpr u32 PARTICLE_TRAIL_MAX_BATCHES = 128;

// One particle's trail; 116 bytes, in the order of its save record.
struct ParticleTrailNode {
    Vec3 points[PARTICLE_TRAIL_POINTS]; // ring; the slot after head holds the tip
    u16 head;                           // newest fixed point
    u16 pointCount;                     // fixed points, 1 to 8
    u32 color;
    u32 tint;
    float scale;
    float fraction; // distance from the head point to the particle, in segment lengths
};
static_assert(sizeof(ParticleTrailNode) == 116, "a trail node is 116 bytes");

// The nodes of one system instance: node i belongs to particle i of the list, counted
// over all chunks.
struct ParticleTrailBlock {
    const ParticleList* owner = nullptr;
    u32 nodeCount = 0;
    ParticleTrailNode nodes[PARTICLE_TRAIL_MAX_NODES];
    ParticleTrailBlock* next = nullptr;
};

class ParticleTrails {
public:
    ParticleTrails() = default;
    ~ParticleTrails();
    ParticleTrails(const ParticleTrails&) = delete;
    ParticleTrails& operator=(const ParticleTrails&) = delete;

    // The block after "trails"; false fails the block (the system then has no trails).
    bool Parse(Lexan& lexer);

    // A system instance starts or ends: its node block is taken (a released one first) or
    // given back for reuse; blocks are freed with the definition.
    bool RegisterNodes(const ParticleList& list);
    void ReleaseNodes(const ParticleList& list);
    // Seeds nodes for the last `emitted` particles of the list, up to 300 nodes.
    void AddNodes(const ParticleList& list, u32 emitted);
    // The particle at index (over the whole list) died; indices past the nodes are skipped.
    void RemoveNode(const ParticleList& list, u32 index);
    static void RemoveNode(ParticleTrailBlock* block, u32 index);
    // Colour, tint and scale from the particles, and a new fixed point every segment.
    void UpdateNodes(const ParticleList& list, u32 tint);
    void MoveNodes(const ParticleList& list, const Matrix4& newTransform, const Matrix4& oldTransform);
    // The trails record of a system instance: node count, then each node field by field.
    // Loading refuses more than 300 nodes, a bad ring index or count, or a non-finite value;
    // nodes past the list's particles are dropped.
    void Save(const ParticleList& list, SaveBytes& out) const;
    bool Load(const ParticleList& list, particles::SaveReader& in);
    // All trails of this system, once a frame; the viewer position sorts the batches.
    void Draw(const Vec3& viewer);

    ParticleTrailBlock* FindBlock(const ParticleList& list) const;
    u32 GetMaterialInstanceCount() const { return m_instanceCount; }
    rend::MaterialInst* GetMaterialInstance(u32 i) const { return i < m_instanceCount ? m_instances[i] : nullptr; }

    i32 moveType = 2; // 0 full_inherit, 1 inherit_position, 2 free
    float segmentLength = 0.0f;
    u32 batchesDrawn = 0; // in the latest Draw

private:
    void EnsureMaterialInstances(u32 count);

    ParticleTrailBlock* m_blocks = nullptr;
    ParticleTrailBlock* m_free = nullptr; // released blocks, reused by the next instance
    rend::Material* m_material = nullptr;
    rend::MaterialInst* m_instances[PARTICLE_TRAIL_MAX_BATCHES] = {};
    u32 m_instanceCount = 0;
};

// Whether trails are drawn (console variable g_drawTrails).
bool ParticleTrailsDrawn();

} // namespace zel
