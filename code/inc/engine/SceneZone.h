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

#include "engine/DecalsSystem.h"
#include "kernel/FixedString.h"
#include "kernel/MathAabb.h"
#include "kernel/Types.h"

namespace zel {

class Frustum;
struct Matrix4;
class RenderModel;
struct LitArray;
struct ProjectorSet;
namespace rend {
class MaterialInst;
class Texture;
}
class Scene;
class SceneZone;

// The ranges of a box's corners within which every overlap test of a walk against node
// boxes comes out as it did: on each axis min in (minAbove, minUpTo] and max in
// [maxFrom, maxBelow). Pure comparisons of the same floats, so exact.
struct BoxTestBounds {
    float minAbove[3];
    float minUpTo[3];
    float maxFrom[3];
    float maxBelow[3];

    void Reset();
    // The overlap test: box.min <= node.max and box.max >= node.min on each axis.
    void NoteOverlap(const Aabb& node, const Aabb& box);
    bool Holds(const Aabb& box) const;
};

// What a sphere search notes of its tests, so that a later search with the centre
// moved a little can be known to come out the same: the box tests that came out within
// `close` metres of the other way, with their outcomes (up to `capacity`; these are
// tested again), and the least margin (metres) of every other test.
struct SphereTestNotes {
    struct BoxTest {
        Aabb box;
        float margin = 0.0f; // how near the test came to the other outcome, metres
        bool met = false;
    };
    std::vector<BoxTest>* kept = nullptr;
    u32 capacity = 0;
    double close = 0.0;
    double slack = 1e30;

    void Note(const Aabb& box, bool met, double margin)
    {
        if (margin < close && kept && kept->size() < capacity)
            kept->push_back({box, float(margin), met});
        else if (margin < slack)
            slack = margin;
    }
};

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
    // A leaf's projector pin state: the frame its set was given, the pin value and the
    // pin mask its instances take when it is drawn.
    u32 projectorStamp = 0;
    u32 projectorPins = 0;
    u32 projectorMask = 0;
    // The projector pass: the frame the leaf was first reached and the visible projectors
    // that reach it.
    u32 projectorVisit = 0;
    u32 projectorBits = 0;
    const ProjectorSet* projectorSet = nullptr; // valid in the frame projectorStamp
    // A leaf: its scene-wide id and (later) its dynamic light count. An inner node: the
    // smallest and largest leaf id below it (0xFFFF, 0 when none).
    u16 firstLeaf = 0xFFFF;
    u16 lastLeaf = 0;
    bool isLeaf = false;
    // A leaf's mesh parts (indices into the zone model's meshes) and batches, as ranges
    // of the zone's arrays.
    u32 firstPart = 0;
    u32 partCount = 0;
    u32 firstBatch = 0;
    u32 batchCount = 0;
    i32 decalList = -1;
    // A leaf's dynamic lights and items, side by side in 16 bytes (so in one cache
    // line): moving a light over its leaves reads nothing else of them.
    alignas(16) LitArray* litArray = nullptr;
    i32 firstItemLink = -1;
    u8 lightsChanged = 0;
    u8 lightCount = 0;   // dynamic lights listed in the lit array
    u8 lightWritten = 0; // of those, written into its constants (pin Light)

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

    // Frustum marking from the root: nodes and leaves get the frame stamp. Runs on a
    // stack sized at load, so a frame allocates nothing.
    void MarkVisible(Frustum& frustum, u32 frame);
    // Queues every mesh part of the leaves whose geometry is visible in the frame, after
    // refreshing their light constants and projector pins.
    void QueueVisibleGeometry(u32 frame);
    // The material instance of a part (null when its mesh has no material).
    rend::MaterialInst* GetPartInstance(u32 part) const { return part < m_instances.size() ? m_instances[part] : nullptr; }
    // Leaves whose outer box the sphere meets, breadth first from the node, with the
    // tracked parent as the box collections. With notes, every box test is noted, its
    // margin the difference between the radius and the box's distance.
    u32 CollectLeavesInSphere(const QuadTreeNode* start, const Vec3& centre, float radius, u32* queue,
                              std::vector<QuadTreeNode*>& out, QuadTreeNode** outParent,
                              SphereTestNotes* notes = nullptr) const;
    // How far (metres) the point lies from the nearest hull plane: inside, the least
    // distance to a plane; outside, the largest distance past one.
    double HullSlack(const Vec3& p) const;
    // Depth first with the frustum's plane mask, nodes visible in the frame only: leaves
    // reached get the bit in their projector bits (first reach this frame clears them
    // and appends the leaf to out).
    void CollectProjectorLeaves(Frustum& frustum, u32 bit, u32 frame, std::vector<QuadTreeNode*>& out);
    // Leaves whose cell (outer) box overlaps the box, breadth first from the root, into
    // out; the queue is the caller's scratch of at least GetNodeCount() + 1 words. out
    // parent is the deepest node under which the first leaves were found.
    u32 CollectLeavesInCellBox(const Aabb& box, u32* queue, std::vector<QuadTreeNode*>& out,
                               QuadTreeNode** outParent) const;
    u32 CollectLeavesInOuterBox(const Aabb& box, u32* queue, std::vector<QuadTreeNode*>& out,
                                QuadTreeNode** outParent) const;
    // The same below a node of this zone.
    // With bounds, every test of the walk is noted in them.
    u32 CollectLeavesInCellBoxFrom(const QuadTreeNode* start, const Aabb& box, u32* queue,
                                   std::vector<QuadTreeNode*>& out, QuadTreeNode** outParent,
                                   BoxTestBounds* bounds = nullptr) const;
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

    // Dynamic lights of a leaf: at most 16 (a further one is not listed); the first
    // takes a lit array from the scene.
    static void AddLight(QuadTreeNode& leaf, u16 light);
    static void RemoveLight(QuadTreeNode& leaf, u16 light);
    // What RemoveLight and then AddLight leave: a listed light moves to the end of the
    // list.
    static void RelistLight(QuadTreeNode& leaf, u16 light);
    // Writes the leaf's lit array (positions, colours, attenuation of up to four lights
    // that light the static geometry), binds it and sets pin Light; a leaf without lights
    // gives its array back.
    static void UpdateLightConstants(QuadTreeNode& leaf);
    // The leaf's projector pin value and parameters for this frame.
    static void SetProjectors(QuadTreeNode& leaf, const ProjectorSet& set, u32 frame);
    // Static decals (SceneZoneDecals.cpp): the leaf takes a zone decal list on its first
    // decal and queues the request once per batch, with the batch's clip mesh, lightmap
    // and surface type. Nothing without a decal system.
    static void QueueStaticDecal(QuadTreeNode& leaf, const DecalRequest& request);
    static void QueueSkidDecal(QuadTreeNode& leaf, const DecalProjector& projector);
    // The clip mesh and lightmap of batch b (of all leaves, in leaf order).
    const DecalMesh* GetBatchDecalMesh(u32 b) const { return b < m_decalMeshes.size() ? &m_decalMeshes[b] : nullptr; }
    rend::Texture* GetBatchLightmap(u32 b) const;

    // Developer drawing: the visible nodes at depth |scene_drawQtDepth| - 1 (and visible
    // leaves above it) as boxes in the zone's colour, and with scene_showZoneName the
    // zone's index and name at the centre of its cell on the screen (viewProj: the
    // frame's view-projection).
    void DrawDebug(u32 frame, const Matrix4& viewProj) const;
    static u32 GetDebugColour(u32 zoneIndex);

private:
    template <typename Test>
    u32 CollectLeaves(u32 start, Test&& test, u32* queue, std::vector<QuadTreeNode*>& out,
                      QuadTreeNode** outParent) const;
    void ComputeLeafRanges();
    void CreateInstances();
    void BuildDecalMeshes();
    void ReleaseDecalMeshes();
    static void ApplyProjectorPins(QuadTreeNode& leaf, u32 frame);

    Scene* m_scene = nullptr;
    RenderModel* m_model = nullptr;
    std::vector<QuadTreeNode> m_nodes;
    u32 m_innerCount = 0;
    std::vector<Plane> m_hullPlanes;
    std::vector<Vec3> m_hullPoints;
    u32 m_index = 0;
    ZoneIndexSet m_neighbours;
    std::vector<u32> m_parts;
    std::vector<rend::MaterialInst*> m_instances; // one reference per part, parallel to m_parts
    std::vector<QuadTreeBatch> m_batches;
    std::vector<DecalMesh> m_decalMeshes;           // one per batch
    std::vector<rend::Texture*> m_lightmapTextures; // one reference per lightmap name
    // The traversal stack of MarkVisible and the walks: each node is pushed at most once.
    struct StackEntry {
        QuadTreeNode* node;
        u32 mask;
        bool whole;
    };
    mutable std::vector<StackEntry> m_stack;
    // The lightmap texture names; their bindings come with the zone drawing.
    std::vector<FixedPath> m_lightmaps;
    FixedString<32> m_name;
};

} // namespace zel
