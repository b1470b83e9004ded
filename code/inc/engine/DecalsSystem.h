// Decals: marks (impact marks, blood, tyre marks) projected onto world and model surfaces.
//
// A caller describes a mark with a DecalRequest (a named type of "GameData/decals.lua", a
// position, the projection axis, a tangent and half the edge of the square). The system
// turns it into a box (a DecalProjector), clips the target's DecalMesh against it
// (engine/DecalClip.h) and appends the triangles to a ring of three vertex segments:
//
//   - an entity decal list per render entity (dynamic decals, drawn with the entity's
//     world matrix and bone palette, vertex format XNT1IW);
//   - static batches shared by all zone leaves that use the same lightmap, diffuse
//     texture and surface type (vertex format XNpApT1Tn), with one zone decal list per
//     leaf recording which ranges belong to it.
//
// When the newest segment fills, the oldest fades out over ten seconds and is then
// overwritten; nothing is removed one by one. Requests wait in two queues of 32 and are
// clipped in Render, which draws the decals of the targets drawn in the frame:
//
//     DecalsSystem::Create();
//     if (!DecalsSystem::Get()->Init()) ...            // types from decals.lua
//     i32 list = decals->AllocEntityList();
//     decals->QueueEntityDecal(list, request);
//     decals->Render();                                  // once per frame
//     DecalsSystem::Destroy();
//
// Main thread only. One system exists at a time (made per level load).
#pragma once

#include <vector>

#include "kernel/FixedString.h"
#include "kernel/MathVec3.h"
#include "kernel/Types.h"

namespace zel {

namespace rend {
class Geometry;
class Material;
class MaterialInst;
class TexMap;
class Texture;
} // namespace rend

constexpr u32 DECAL_TYPE_NAME_SIZE = 56;
constexpr u32 DECAL_QUEUE_SIZE = 32;
constexpr u32 DECAL_SCRATCH_VERTICES = 2016;
constexpr u32 DECAL_MAX_SELECTED_TRIANGLES = 1706;
constexpr u32 DECAL_ENTITY_SEGMENT = 2001;
constexpr u32 DECAL_ENTITY_VERTICES = 3 * DECAL_ENTITY_SEGMENT;
constexpr u32 DECAL_BATCH_VERTICES = 2016;
constexpr u32 DECAL_BATCH_RANGES = 144;
constexpr u32 DECAL_MASK_WORDS = 5; // 160 bits
constexpr u32 DECAL_ZONE_LINKS = 16;
constexpr u32 DECAL_MAX_LINKS = 1024;
constexpr u32 DECAL_MAX_NODES = 1024;
constexpr float DECAL_FADE_TIME = 10.0f;
// The opacity steps carried in the integer part of the first texture coordinate.
constexpr float DECAL_OPACITY_STEPS = 512.0f;

// Basic vertex formats of the clipper.
constexpr u32 DECAL_FORMAT_XNPTN = 6;
constexpr u32 DECAL_FORMAT_XNPAPT1TN = 11;
constexpr u32 DECAL_FORMAT_XNT1IW = 16;
constexpr u32 DECAL_FORMAT_XN = 25;
constexpr u32 DECAL_FORMAT_XNI = 26;
constexpr u32 DECAL_FORMAT_XNIW = 27;
constexpr u32 DECAL_STATIC_VERTEX_SIZE = 32; // XNpApT1Tn
constexpr u32 DECAL_ENTITY_VERTEX_SIZE = 40; // XNT1IW

constexpr const char* DECALS_SCRIPT = "GameData/decals.lua";
constexpr const char* DECALS_TABLE = "Decals";

struct DecalType {
    FixedString<DECAL_TYPE_NAME_SIZE> name;
    float u0 = 0.0f;
    float v0 = 0.0f;
    float u1 = 0.0f;
    float v1 = 0.0f;
};

// The clip copy of a zone mesh or model mesh.
struct DecalMesh {
    u32 format = 0;                     // 6 XNpTn, 25 XN, 26 XNI, 27 XNIW; others give no decal
    const u8* vertices = nullptr;       // the position (three floats) leads each vertex
    const u16* indices = nullptr;       // three per triangle
    const u16* renderIndices = nullptr; // per corner: its index in the target's render vertices
    const float* centres = nullptr;     // three per triangle
    float maxRadiusSq = 0.0f;
    u32 triangleCount = 0;

    // Raises the first byte of each 4-byte entry of the corners (by render index) within
    // radius of the point: in[4 r] + round(255 × strength × (1 − d²/radius²)), at most 255.
    // Entries past outCount are left alone.
    static void AddRadialWeight(const DecalMesh& mesh, const Vec3& point, float radius, float strength,
                                const u8* in, u8* out, u32 entryCount);
};

struct DecalRequest {
    const char* name = nullptr;
    Vec3 position;
    Vec3 normal;
    Vec3 tangent;
    float size = 0.0f; // half the edge of the square
    rend::Texture* diffuseTexture = nullptr;
    rend::Texture* normalTexture = nullptr;
    rend::Texture* diffuse2Texture = nullptr;
    rend::Texture* lightmapTexture = nullptr;
    i32 surfaceType = 0;
    const DecalMesh* mesh = nullptr;
};

// Inside when normal·x − d ≥ 0.
struct DecalPlane {
    Vec3 normal;
    float d = 0.0f;

    // The line where two planes (n·x = d) meet; false for parallel planes.
    static bool IntersectLine(const DecalPlane& a, const DecalPlane& b, Vec3& point, Vec3& direction);
};

enum DecalPlaneIndex : u32 {
    DECAL_PLANE_NEAR = 0,
    DECAL_PLANE_FAR = 1,
    DECAL_PLANE_TANGENT_POS = 2,
    DECAL_PLANE_TANGENT_NEG = 3,
    DECAL_PLANE_BITANGENT_NEG = 4,
    DECAL_PLANE_BITANGENT_POS = 5,
};

struct DecalProjector {
    // A copy of the type name: the caller's text (a console argument) may be gone by the
    // time the queue is clipped.
    FixedString<DECAL_TYPE_NAME_SIZE> name;
    bool hasName = false;
    Vec3 position;
    float size = 0.0f;
    Vec3 axis;
    Vec3 tangent;
    float vScale = 1.0f;
    float vOffset = 0.0f;
    float alphaEnd = 1.0f;
    float alphaStart = 1.0f;
    DecalPlane planes[6];
    rend::Texture* diffuseTexture = nullptr;
    rend::Texture* normalTexture = nullptr;
    rend::Texture* diffuse2Texture = nullptr;
    rend::Texture* lightmapTexture = nullptr;
    i32 surfaceType = 0;
    const DecalMesh* mesh = nullptr;

    const char* GetName() const { return hasName ? name.CStr() : nullptr; }
    void SetName(const char* text);
    // The box of an ordinary decal: 4 s into the surface, 2 s out of it, ±s across.
    static void FromRequest(const DecalRequest& request, DecalProjector& out);
};

enum DecalSegmentState : i32 {
    DECAL_SEGMENT_EMPTY = 0,
    DECAL_SEGMENT_FADING = 1,
    DECAL_SEGMENT_LIVE = 2,
};

struct EntityDecalList {
    i32 drawnFrame = -1;
    rend::Geometry* geometry = nullptr;
    rend::MaterialInst* material = nullptr;
    rend::MaterialInst* fadeMaterial = nullptr;
    i32 state[3] = {};
    u16 segmentEnd[3] = {};
    u8 currentSegment = 0;
    u32 writePos = 0;
    float fade = 0.0f;
    // The entity's parameters for the instances (set by SetEntityParams).
    const float* bones = nullptr;
    u32 boneRows = 0;
    const float* world = nullptr;
    const float* lightsPos = nullptr;
    const float* lightsColors = nullptr;
    u8 influenceBones = 0;
    bool paramsSet = false;
};

// What the render entity hands over for its decal instances.
struct DecalEntityParams {
    const float* bones = nullptr; // three rows a bone
    u32 boneRows = 0;
    const float* world = nullptr; // one float4 (the reference position)
    const float* lightsPos = nullptr;
    u32 lightsPosRows = 5;
    const float* lightsColors = nullptr;
    u32 lightsColorsRows = 11;
    u8 influenceBones = 0;
};

struct ZoneBatchLink;

struct ZoneDecalList {
    i32 drawnFrame = -1;
    ZoneBatchLink* links[DECAL_ZONE_LINKS] = {};
    i32 linkCount = 0;
};

struct DecalRange {
    u16 first = 0;
    u16 count = 0;
};

struct DecalBatchSegment {
    rend::Geometry* geometry = nullptr;
    rend::MaterialInst* instance = nullptr;
    DecalRange ranges[DECAL_BATCH_RANGES];
    i32 rangeCount = 0;
    float fade = -1.0f;
};

struct DecalBatch {
    i32 linkHead = -1;
    DecalBatchSegment segments[3];
    i32 currentSegment = -1;
    rend::Material* material = nullptr;
    const void* lightmapKey = nullptr;
    const void* diffuseKey = nullptr;
    i32 surfaceType = 0;
};

struct ZoneBatchLink {
    i32 zoneList = -1;
    i32 batch = -1;
    u32 ranges[3][DECAL_MASK_WORDS] = {};
    i32 node = -1; // its node in the batch's list
};

// A doubly linked list store of link pointers; detached nodes point at themselves.
class DecalLinkPool {
public:
    struct Node {
        ZoneBatchLink* value = nullptr;
        i32 prev = -1;
        i32 next = -1;
    };
    // -1 when the pool holds DECAL_MAX_NODES nodes in use.
    i32 AllocNode();
    void Detach(i32 index);
    // The new node becomes the head; -1 when the pool is full.
    i32 InsertBefore(i32 head, ZoneBatchLink* value);
    // Frees the node of the value; returns the list's new head.
    i32 RemoveValue(i32 head, ZoneBatchLink* value);
    // The head of the list the node is in; -1 for an invalid or detached node.
    i32 FindHead(i32 index) const;
    u32 GetUsedCount() const { return m_used; }
    const Node& GetNode(i32 i) const { return m_nodes[size_t(i)]; }
    u32 GetSize() const { return u32(m_nodes.size()); }

private:
    std::vector<Node> m_nodes;
    i32 m_freeHead = -1;
    u32 m_used = 0;
};

struct DecalStats {
    u32 storedRanges = 0;
    u32 rangesDrawn = 0;
    u32 lists = 0;
    u32 drawCalls = 0;
    u32 segmentGeometries = 0;
    u32 batches = 0;
    u32 maxZoneQueue = 0;
    u32 maxEntityQueue = 0;
    float meanStaticVertices = 0.0f;
    u32 clippedStatic = 0;
};

class DecalsSystem {
public:
    // Makes the system and stores it in the global pointer (null when the heap refuses).
    static DecalsSystem* Create();
    static DecalsSystem* Get();
    // Shutdown, free, global pointer null.
    static void Destroy();

    DecalsSystem();
    ~DecalsSystem();
    DecalsSystem(const DecalsSystem&) = delete;
    DecalsSystem& operator=(const DecalsSystem&) = delete;

    // The scratch, the "DynDecals" material and the types of decals.lua; false (with an
    // ERROR) when the script fails or has no table "Decals".
    bool Init();
    void Shutdown();
    // The types of a table already in the script state (Init's last steps).
    bool LoadTypes();

    i32 AllocEntityList();
    // The list's requests still queued go with it: they name the owner's mesh, which
    // may be gone by the next Render, and the index may be another owner's by then.
    void FreeEntityList(i32 index);
    void QueueEntityDecal(i32 list, const DecalRequest& request);
    void SetEntityParams(i32 list, const DecalEntityParams& params);
    void MarkEntityDrawn(i32 list);

    i32 AllocZoneList();
    void FreeZoneList(i32 index);
    void QueueZoneDecal(i32 list, const DecalRequest& request);
    // A ready-made projector (skid marks); dropped when the queue is full.
    void QueueZoneProjector(i32 list, const DecalProjector& projector);
    void MarkZoneDrawn(i32 list);

    // (0, 0)-(1, 1) for a name that is not a type.
    void FindTypeRect(const char* name, float& u0, float& v0, float& u1, float& v1) const;

    // Clips the projector's mesh into the scratch in the output format (11 or 16): the
    // vertex count, a multiple of 3 and at most DECAL_SCRATCH_VERTICES.
    u32 Clip(const DecalProjector& projector, u32 outputFormat);
    const u8* GetScratch() const { return m_scratch.data(); }

    void Render();
    // Render with a given frame time (tests).
    void RenderTimed(float frameTime);
    void ProcessEntityQueue();
    void ProcessZoneQueue();

    // Statistics of the overlay.
    void GetStats(DecalStats& out) const;
    u32 GetStoredRangeCount() const;
    u32 GetListCount() const;
    u32 GetSegmentGeometryCount() const;

    i32 GetFrameCounter() const { return m_frameCounter; }
    u32 GetEntityQueueCount() const { return m_entityQueueCount; }
    u32 GetZoneQueueCount() const { return m_zoneQueueCount; }
    const DecalProjector& GetEntityQueueEntry(u32 i) const { return m_entityQueue[i].projector; }
    u32 GetTypeCount() const { return u32(m_types.size()); }
    const DecalType& GetType(u32 i) const { return m_types[i]; }
    EntityDecalList* GetEntityList(i32 i);
    ZoneDecalList* GetZoneList(i32 i);
    u32 GetBatchCount() const { return u32(m_batches.size()); }
    const DecalBatch& GetBatch(u32 i) const { return m_batches[i]; }
    const DecalLinkPool& GetNodePool() const { return m_nodes; }
    u32 GetLinksInUse() const { return m_linksUsed; }
    rend::Material* GetEntityMaterial() const { return m_entityMaterial; }
    void SetFadeTime(float seconds) { m_fadeTime = seconds; }

private:
    struct QueueEntry {
        i32 list = -1;
        DecalProjector projector;
    };

    void ClearSegmentRanges(u32 segment, u32 batch);
    ZoneBatchLink* AllocLink();
    void FreeLink(u32 batch, ZoneBatchLink* link);
    i32 FindOrAddBatch(const DecalProjector& p);
    void StoreStatic(const QueueEntry& entry, u32 n);
    void DrawStatic(float frameTime);
    void DrawEntities(float frameTime);
    void EnsureEntityInstances(EntityDecalList& list);
    void ApplyEntityParams(EntityDecalList& list);

    // Zone decal lists.
    std::vector<ZoneDecalList> m_zoneLists;
    std::vector<i32> m_freeZoneLists;
    // Entity decal lists.
    std::vector<EntityDecalList> m_entityLists;
    std::vector<i32> m_freeEntityLists;
    rend::Material* m_entityMaterial = nullptr;
    // Static batches.
    std::vector<DecalBatch> m_batches;
    std::vector<ZoneBatchLink> m_links; // DECAL_MAX_LINKS, never moved
    std::vector<ZoneBatchLink*> m_freeLinks;
    u32 m_linksUsed = 0;
    DecalLinkPool m_nodes;
    std::vector<u8> m_scratch;
    QueueEntry m_zoneQueue[DECAL_QUEUE_SIZE];
    QueueEntry m_entityQueue[DECAL_QUEUE_SIZE];
    u32 m_zoneQueueCount = 0;
    u32 m_entityQueueCount = 0;
    // Statistics.
    u32 m_rangesDrawn = 0;
    u32 m_drawCalls = 0;
    u32 m_maxEntityQueue = 0;
    u32 m_maxZoneQueue = 0;
    float m_meanVertices = 0.0f;
    u32 m_clippedStatic = 0;
    i32 m_frameCounter = 0;
    float m_fadeTime = DECAL_FADE_TIME;
    std::vector<DecalType> m_types;
    u32 m_droppedFrame = ~0u; // the frame of the last "dropped" WARNING
};

} // namespace zel
