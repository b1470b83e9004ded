// A zone of the scene: a piece of static level geometry (the zone model) partitioned by
// a quad tree read from a zone file's quad-tree chunk. Inner nodes come first in the
// node array, then the leaves; a leaf carries the model's mesh parts, its batches for
// the decal system and the links to the scene items over it.
//
// The chunk comes from mods, so it is checked whole before anything is built: every
// count, size, offset and reference. Every traversal runs on an explicit stack or queue
// bounded by the node count, so no file can make it recurse deeply or loop.
#pragma once

#include <vector>

#include "kernel/FixedString.h"
#include "kernel/MathAabb.h"
#include "kernel/Types.h"

namespace zel {

class Frustum;
class RenderModel;
class Scene;
class SceneZone;

constexpr u32 SCENE_CHUNK_QUAD_TREE = 5;
constexpr u32 SCENE_CHUNK_PORTALS = 6;
constexpr u32 QUAD_TREE_HEADER_SIZE = 96;
// The fields every header must hold: name, index and the seven counts.
constexpr u32 QUAD_TREE_HEADER_MIN_SIZE = 64;
constexpr u32 QUAD_TREE_INNER_SIZE = 64;
constexpr u32 QUAD_TREE_LEAF_SIZE = 80;
constexpr u32 QUAD_TREE_BATCH_SIZE = 20;
constexpr u32 QUAD_TREE_HULL_PLANE_SIZE = 20;
constexpr u32 SCENE_MAX_ZONE_INDEX = 1023;
constexpr u32 SCENE_ZONE_INDEX_LIMIT = 1024;

// A set of zone indices 0 to 1023 with constant-time rank.
class ZoneIndexSet {
public:
    void Insert(u32 index);
    bool Contains(u32 index) const
    {
        return index < SCENE_ZONE_INDEX_LIMIT && (m_bits[index >> 5] >> (index & 31)) & 1u;
    }
    // The number of members below index (also when index is not a member).
    u32 Rank(u32 index) const;
    void Assign(const u32 (&words)[32]);
    u32 GetCount() const { return m_prefix[32]; }
    void Clear() { *this = ZoneIndexSet(); }

private:
    void RecomputeFrom(u32 word);

    u8 m_prefix[33] = {};
    u32 m_bits[32] = {};
};

// One batch of a leaf: what the decal system needs of the leaf's geometry.
struct QuadTreeBatch {
    u16 lightmap = 0;      // into the zone's lightmap textures
    u16 decalGeometry = 0; // into the zone model's decal geometry records
    u16 firstTriangle = 0;
    u16 triangleCount = 0;
    float radiusSquared = 0.0f; // the largest squared triangle radius
    u32 surfaceType = 0;
};

struct QuadTreeNode {
    SceneZone* zone = nullptr;
    QuadTreeNode* parent = nullptr;
    Aabb outerBox = EmptyBox();
    Aabb cellBox = EmptyBox();
    QuadTreeNode* children[4] = {};
    u32 childCount = 0;
    // A leaf: the bounds of its own geometry.
    Aabb geometryBox = EmptyBox();
    u32 visibleStamp = 0;
    u32 geometryStamp = 0;
    u32 projectorStamp = 0;
    u32 projectorPins = 0;
    u32 projectorMask = 0;
    // A leaf: its scene-wide id and (later) its dynamic light count. An inner node: the
    // smallest and largest leaf id below it (0xFFFF, 0 when none).
    u16 firstLeaf = 0xFFFF;
    u16 lastLeaf = 0;
    bool isLeaf = false;
    u8 lightsChanged = 0;
    u8 hasLitArray = 0;
    // A leaf's mesh parts (indices into the zone model's meshes) and batches, as ranges
    // of the zone's arrays.
    u32 firstPart = 0;
    u32 partCount = 0;
    u32 firstBatch = 0;
    u32 batchCount = 0;
    i32 decalList = -1;
    i32 firstItemLink = -1;

    static Aabb EmptyBox()
    {
        constexpr float big = 3.4028235e38f;
        return Aabb(Vec3(big, big, big), Vec3(-big, -big, -big));
    }
};

class SceneZone {
public:
    // The zone takes a reference to the model (which may be null: no meshes and no
    // decal geometry to refer to).
    SceneZone(Scene* scene, RenderModel* model);
    ~SceneZone();
    SceneZone(const SceneZone&) = delete;
    SceneZone& operator=(const SceneZone&) = delete;

    // Reads a quad-tree chunk; fileName names it in messages. The leaf counter numbers
    // the leaves and is advanced only on success. False, with nothing built, when any
    // part of the chunk is inconsistent.
    bool LoadQuadTree(const u8* chunk, u32 size, const char* fileName, u16& leafCounter);

    // Frustum marking from the root: nodes and leaves get the frame stamp.
    void MarkVisible(Frustum& frustum, u32 frame);
    // Leaves whose cell (outer) box overlaps the box, breadth first from the root, into
    // out; the queue is the caller's scratch of at least GetNodeCount() + 1 words. out
    // parent is the deepest node under which the first leaves were found.
    u32 CollectLeavesInCellBox(const Aabb& box, u32* queue, std::vector<QuadTreeNode*>& out,
                               QuadTreeNode** outParent) const;
    u32 CollectLeavesInOuterBox(const Aabb& box, u32* queue, std::vector<QuadTreeNode*>& out,
                                QuadTreeNode** outParent) const;
    // The same below a node of this zone.
    u32 CollectLeavesInCellBoxFrom(const QuadTreeNode* start, const Aabb& box, u32* queue,
                                   std::vector<QuadTreeNode*>& out, QuadTreeNode** outParent) const;
    u32 CountVisibleNodes(u32 frame) const;
    u32 CountVisibleLeaves(u32 frame) const;
    // Every node forgets its static decal list.
    void ResetDecalIds();

    bool IsInsideHull(const Vec3& p) const;
    const char* GetName() const { return m_name.CStr(); }
    u32 GetIndex() const { return m_index; }
    u32 GetNodeCount() const { return u32(m_nodes.size()); }
    u32 GetInnerCount() const { return m_innerCount; }
    QuadTreeNode* GetRoot() { return m_nodes.empty() ? nullptr : &m_nodes[0]; }
    const QuadTreeNode* GetRoot() const { return m_nodes.empty() ? nullptr : &m_nodes[0]; }
    QuadTreeNode& GetNode(u32 i) { return m_nodes[i]; }
    const QuadTreeNode& GetNode(u32 i) const { return m_nodes[i]; }
    const std::vector<Plane>& GetHullPlanes() const { return m_hullPlanes; }
    const std::vector<Vec3>& GetHullPoints() const { return m_hullPoints; }
    const ZoneIndexSet& GetNeighbours() const { return m_neighbours; }
    const std::vector<u32>& GetParts() const { return m_parts; }
    const std::vector<QuadTreeBatch>& GetBatches() const { return m_batches; }
    const std::vector<FixedPath>& GetLightmapNames() const { return m_lightmaps; }
    RenderModel* GetModel() const { return m_model; }
    Scene* GetScene() const { return m_scene; }

private:
    u32 CollectLeaves(u32 start, const Aabb& box, bool outer, u32* queue, std::vector<QuadTreeNode*>& out,
                      QuadTreeNode** outParent) const;
    void ComputeLeafRanges();

    Scene* m_scene = nullptr;
    RenderModel* m_model = nullptr;
    std::vector<QuadTreeNode> m_nodes;
    u32 m_innerCount = 0;
    std::vector<Plane> m_hullPlanes;
    std::vector<Vec3> m_hullPoints;
    u32 m_index = 0;
    ZoneIndexSet m_neighbours;
    std::vector<u32> m_parts;
    std::vector<QuadTreeBatch> m_batches;
    // The lightmap texture names; their bindings come with the zone drawing.
    std::vector<FixedPath> m_lightmaps;
    FixedString<32> m_name;
};

} // namespace zel
