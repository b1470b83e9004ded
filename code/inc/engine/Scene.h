// The scene: a loaded level's static world for rendering. Zones
// (engine/SceneZone.h) come from the zone files that the level's ".map" text
// lists, with the portals and occluders between them, the potentially-visible
// sets and the water zones. One scene exists at a time, reached through
// Scene::Get (null when no level is loaded).
//
//     Scene* scene = Scene::Create();
//     if (!scene->Load("levels/testtrack"))   // reads "levels/testtrack.map"
//         ...
//     Scene::Destroy();
//
// Zone files come from mods: every count, offset and reference is checked, and
// a bad zone or portal chunk is refused whole with one ERROR line while the
// rest loads.
#pragma once

#include <memory>
#include <vector>

#include "engine/RenderEntity.h"
#include "engine/SceneZone.h"
#include "kernel/ConvexPolygon.h"
#include "kernel/FixedString.h"
#include "kernel/Frustum.h"
#include "kernel/MathMatrix.h"

namespace zel {

class ChunkFileReader;
class Grass;
class Lexan;
struct Matrix4;
class RenderEntity;
class RenderModel;
namespace rend {
class Camera;
class Material;
class MaterialInst;
class Texture;
} // namespace rend

constexpr const char *SCENE_DEFAULT_REFLECTION_NAME =
    "textures/default_reflection";

constexpr u32 SCENE_MAX_ZONES = 255;
constexpr u32 PORTAL_MIN_POINTS = 3;
constexpr u32 PORTAL_MAX_POINTS = CONVEX_POLYGON_MAX_POINTS;
constexpr u32 PORTAL_RECORD_SIZE = 16;
constexpr u32 PORTALS_CHUNK_HEADER = 4;
constexpr u32 PORTALS_INLINE_CAPACITY = 256;

struct Portal {
  u32 pointCount = 0;
  // Zone indices as read; zone slots after linking.
  u32 front = 0;
  u32 back = 0;
  u8 kind = 0; // 0 portal, otherwise occluder
  ConvexPolygon polygon;
  Vec3 centre;
  float radius = 0.0f;

  bool IsOccluder() const { return kind != 0; }
};

// Items: the scene's records of dynamic things (entity models, effects, beams),
// linked to the quad-tree leaves whose cells their bounds overlap. Owners keep
// the index.
constexpr u32 SCENE_ITEM_RESERVE = 1024;
// An item usually overlaps one to four leaves: the link pools start with room for
// four links an item, so that items moving across leaf borders do not grow them.
constexpr u32 SCENE_ITEM_LINK_RESERVE = 4 * SCENE_ITEM_RESERVE;
// Hard bounds of the pools, so that a runaway owner cannot grow them without
// end.
constexpr u32 SCENE_MAX_ITEMS = 65536;
constexpr u32 SCENE_MAX_ITEM_LINKS = 1u << 20;
// The view stamp of an item that no frame has seen: a fresh or a freed index. The
// frame counter steps over it, so it never equals a frame.
constexpr u32 SCENE_ITEM_UNSEEN = ~0u;

struct SceneItem {
  void *owner = nullptr;
  RenderEntity *renderEntity = nullptr;
  Aabb bounds = QuadTreeNode::EmptyBox();
  i32 firstLink = -1; // into the item-link pool
  u32 leafCount = 0;
  // The node below which all the item's leaves lie; null when it spans zones.
  QuadTreeNode *home = nullptr;
  u32 homeSlot = 0; // its zone's slot
  // When the links came from a walk below keepStart (null: they did not): the
  // ranges of the bounds in which that walk finds the same leaves.
  QuadTreeNode *keepStart = nullptr;
  BoxTestBounds keep;
  // The view stamp is kept apart, in the scene's dense stamp array (GetItemStamps).
  u32 queryStamp = 0;
  i32 ownProjector = -1;
  // The projectors that light it in the frame projectorFrame.
  const ProjectorSet *projectors = nullptr;
  u32 projectorFrame = 0;
  bool shadowCast = false;
  bool inUse = false;
};

// One item-leaf pair: the leaf, the matching node of the leaf's list and the
// item's chain.
struct ItemLeafLink {
  QuadTreeNode *leaf = nullptr;
  i32 leafNode = -1;
  i32 prev = -1;
  i32 next = -1;
};

// A node of a leaf's item list.
struct LeafItemNode {
  i32 item = -1;
  i32 prev = -1;
  i32 next = -1;
};

// An array of nodes that grows by one when its free list is empty; freed nodes
// are reused. The free list always has room for every node, so that freeing
// never allocates: the pool allocates only when it grows past its high mark.
template <typename T> class LinkListPool {
public:
  void Reserve(u32 n) {
    m_nodes.reserve(n);
    m_free.reserve(m_nodes.capacity());
  }
  // -1 when the pool is at its bound.
  i32 Alloc(u32 bound) {
    if (!m_free.empty()) {
      const i32 i = m_free.back();
      m_free.pop_back();
      m_nodes[size_t(i)] = T();
      return i;
    }
    if (m_nodes.size() >= bound)
      return -1;
    m_nodes.emplace_back();
    if (m_free.capacity() < m_nodes.capacity())
      m_free.reserve(m_nodes.capacity());
    return i32(m_nodes.size() - 1);
  }
  void Free(i32 i) { m_free.push_back(i); }
  T &operator[](i32 i) { return m_nodes[size_t(i)]; }
  const T &operator[](i32 i) const { return m_nodes[size_t(i)]; }
  u32 GetNodeCount() const { return u32(m_nodes.size()); }
  u32 GetFreeCount() const { return u32(m_free.size()); }

private:
  std::vector<T> m_nodes;
  std::vector<i32> m_free;
};

// A rectangle of normalised device coordinates (x right, y up).
struct ScreenRect {
  float minX = -1.0f;
  float minY = -1.0f;
  float maxX = 1.0f;
  float maxY = 1.0f;

  bool Overlaps(const ScreenRect &o) const {
    return minX <= o.maxX && maxX >= o.minX && minY <= o.maxY && maxY >= o.minY;
  }
};

// An occluder of one portal-traversal step, projected to the screen: its
// rectangle, points, edge vectors and the edge codes that pick the corner of a
// rectangle farthest outside each edge.
struct ScreenOccluder {
  ScreenRect rect;
  float px[CONVEX_POLYGON_CAPACITY] = {};
  float py[CONVEX_POLYGON_CAPACITY] = {};
  float ex[CONVEX_POLYGON_CAPACITY] = {};
  float ey[CONVEX_POLYGON_CAPACITY] = {};
  u8 codes[CONVEX_POLYGON_CAPACITY] = {};
  u32 count = 0;
};

// Shadow maps: caster points are taken while fewer than SHADOW_MAX_CAST_POINTS
// are stored, so the store has room for one more item's most: 5 extra points
// and 6 faces clipped to at most CONVEX_POLYGON_CAPACITY points each.
constexpr u32 SHADOW_MAX_CAST_POINTS = 4048;
constexpr u32 SHADOW_ITEM_MAX_POINTS =
    FRUSTUM_PYRAMID_POINTS + 6 * CONVEX_POLYGON_CAPACITY;
constexpr u32 SHADOW_CAST_POINT_STORE =
    SHADOW_MAX_CAST_POINTS + SHADOW_ITEM_MAX_POINTS;
// Five frustum planes and the eight edges of the receiving pyramid.
constexpr u32 SHADOW_MAX_CASTER_PLANES = 13;
constexpr float SHADOW_RECEIVER_NEAR = 1.0f;
constexpr float SHADOW_RECEIVER_FAR = 100.0f;
constexpr u32 SHADOW_MAP_TEXELS = 1024;
constexpr float SHADOW_MIN_DEPTH_SCALE = 1e-7f;
constexpr float SHADOW_MAX_DEPTH_SCALE = 1e-3f;

// Portal chains deeper than this are a loop in the data.
constexpr u32 SCENE_MAX_PORTAL_DEPTH = 45;
// Zone visits of one frame's portal walk: portals that lead back and forth several ways
// would otherwise multiply the visits at every level below the depth limit.
constexpr u32 SCENE_MAX_PORTAL_STEPS = 4096;

// --- Dynamic lights and projectors ---
constexpr u32 SCENE_MAX_LIGHTS = 128;
constexpr u16 SCENE_NO_LIGHT = 0xFFFF;
constexpr u32 LEAF_MAX_LIGHTS = 16;
constexpr u32 LEAF_LIT_LIGHTS = 4; // lights written into a leaf's constants
constexpr u32 LIT_ARRAY_BLOCK = 512;
constexpr float LIGHT_MIN_RADIUS = 0.001f;
constexpr u32 SCENE_MAX_VISIBLE_PROJECTORS = 32;
constexpr u32 PROJECTOR_RESERVE = 32;
constexpr u32 PROJECTOR_ARENA_BLOCK = 16384;
constexpr u32 PROJECTOR_SHADER_MAX = 3; // projectors a shader variant takes

enum SceneLightChange : u32 {
  LIGHT_CHANGE_POSITION = 0x1,
  LIGHT_CHANGE_INNER = 0x2,
  LIGHT_CHANGE_OUTER = 0x4,
  LIGHT_CHANGE_COLOR = 0x8,
  LIGHT_CHANGE_COLOR2 = 0x10,
  LIGHT_CHANGE_INTENSITY = 0x20,
  LIGHT_CHANGE_STATIC = 0x40,
};

// What the caller describes of a point light.
struct SceneLightDesc {
  Vec3 position;
  float innerRadius = 0.0f;
  float outerRadius = 0.0f;
  u32 color = 0xFFFFFFFFu;  // 0xAARRGGBB
  u32 color2 = 0xFFFFFFFFu; // 0xAARRGGBB
  float intensity = 1.0f;
  u8 lightsStatic = 1; // 0: render entities only, not the world geometry
};

struct SceneLight {
  SceneLightDesc desc;
  // The node below which all the light's leaves lie; null when they span zones.
  QuadTreeNode *home = nullptr;
  bool inUse = false;
};

// The shader constants of one lit leaf (LightsPos, LightsColors, LightsSize) and
// its light list; carved LIT_ARRAY_BLOCK at a time, never moved.
struct LitArray {
  u16 lights[LEAF_MAX_LIGHTS] = {};
  float positions[LEAF_LIT_LIGHTS * 4] = {};
  float attenuation[8] = {};
  float colors[LEAF_LIT_LIGHTS * 8] = {};
  LitArray *nextFree = nullptr;
};

struct ProjectorRecord {
  float tanHalfFov = 0.0f;
  float aspect = 1.0f;
  float zNear = 0.0f;
  float zFar = 0.0f;
  rend::Texture *texture = nullptr;
  Aabb bounds;
  Vec3 position;
  Matrix4 orientation; // rows right, up, forward
  Frustum frustum;
  float constants[16] = {};
  u32 zones[8] = {}; // the zone slots it reaches this frame
  // Who added it (null: nobody said). The scene does not own the texture: an
  // owner that lets its texture go before the next Render withdraws its
  // records first (Scene::RemoveProjectors), which leaves them in the list,
  // so that the indices items were given stay, but applied to nothing.
  const void *owner = nullptr;
  bool withdrawn = false;
};

// The projectors of one mask: count textures, then count blocks of 16 floats.
// Lives in the projector arena until the next frame.
struct ProjectorSet {
  u32 mask = 0;
  u32 count = 0;
  rend::Texture **textures = nullptr;
  float *constants = nullptr;
};

// Counters of the developer statistics block.
struct SceneStats {
  i32 cameraZone = -1;
  u32 zones = 0;
  u32 nodes = 0;
  u32 leaves = 0;
  u32 portals = 0;
  u32 visZones = 0;
  u32 visNodes = 0;
  u32 visLeaves = 0;
  u32 items = 0;
  u32 visItems = 0;
  u32 visRenderItems = 0;
  u32 lights = 0;
  u32 litArraysInUse = 0;
  u32 projectorsTotal = 0;
  u32 projectorsVisible = 0;
  u32 projectorLeaves = 0;
  u32 projectorItems = 0;
  u32 castPoints = 0;
  u32 skidmarks = 0;
};

struct ZoneEntry {
  SceneZone *zone = nullptr; // owned
  u32 index = 0;
  u32 visibleSlots[8] = {};
  bool hasVisibilityList = false;
  bool hasHull = false;
  // Ranges of the scene's portal array.
  u32 firstPortal = 0;
  u32 portalCount = 0;
  u32 firstOccluder = 0;
  u32 occluderCount = 0;

  bool IsSlotVisible(u32 slot) const {
    return slot < 256 && (visibleSlots[slot >> 5] >> (slot & 31)) & 1u;
  }
};

// A skidding wheel's track.
constexpr u32 SKID_MAX_TRACKS = 128;
constexpr u32 SKID_NAME_SIZE = 36; // including the terminating zero
constexpr u32 SKID_TAIL_FLOATS = 28;
constexpr u32 SKID_TAILS_PER_DRAW = 33;
constexpr u32 SKID_INSTANCES = 8;
constexpr float SKID_BEND_LIMIT = 0.035f;
constexpr float SKID_FADE_RATE = 0.3f; // intensity per unit of path

struct SkidMarkTrack {
  Vec3 point, normal, direction;
  Vec3 leftEdge, rightEdge;
  Vec3 pendingPoint, pendingNormal, pendingDirection;
  char name[SKID_NAME_SIZE] = {};
  float vPhase = 0.0f;
  float halfWidth = 0.0f;
  float intensity = 0.0f;
  u8 active = 0;
  u8 fadingOut = 0;
  u8 fadingIn = 0;
  bool inUse = false;
};

class Scene {
public:
  using QueueFn = RenderEntity::QueueFn;

  // Makes the current scene (the caller destroys any old one first).
  static Scene *Create();
  // Destroys the current scene, if any.
  static void Destroy();
  static Scene *Get();

  Scene();
  ~Scene();
  Scene(const Scene &) = delete;
  Scene &operator=(const Scene &) = delete;

  // Reads path + ".map" and its zone files; without that file, path itself as
  // the only zone file. False only when neither can be read.
  bool Load(const char *path);
  // The same from ".map" text in memory (path names the scene and its folder).
  bool LoadFromText(const char *path, const char *text, u32 length);
  // One zone file: its model from the model manager, then its quad-tree and
  // portals chunks. True also when no zone of it was accepted.
  bool LoadZone(const char *name);
  // The chunks of a zone file image (the model, which may be null, gives the
  // meshes and decal geometry the zones refer to).
  bool LoadZoneImage(const char *fileName, RenderModel *model,
                     const void *image, u32 size);
  bool LoadPortals(const ChunkFileReader &reader, u32 chunk);
  // After zone images were loaded directly (tools, benchmarks): sorts the zones,
  // notes their hulls and links the portals, as Load does after its zone files.
  void LinkLoadedZones();
  // After loading: portals to zones that are not loaded are dropped, the others
  // are sorted by front zone slot (portals before occluders) and given to their
  // zones.
  void LinkPortals();
  // A zone name without a folder sits in the scene file's folder.
  static FixedPath ResolveZonePath(const char *zoneName, const char *scenePath);
  // Replaces the grass with the level folder's "Grass.dat" over the loaded zones'
  // leaves; false, with no grass, when the file is missing or bad.
  bool LoadGrass();
  Grass *GetGrass() const { return m_grass; }
  // The union of the zone roots' outer boxes; a fixed box without zones.
  Aabb GetBounds() const;
  // After the decal system was recreated on a map reload: the zones' decal
  // lists, the skid tracks and the frame's projectors of the old entities go.
  void ResetForReload();
  // Loads the texture and registers it as "textures/default_reflection" while
  // the scene lives; a name that does not load keeps the old one. Scripts reach
  // it through "RenderSetDefaultReflection".
  void SetDefaultReflectionTexture(const char *name);

  u32 GetZoneCount() const { return u32(m_zones.size()); }
  const ZoneEntry &GetZoneEntry(u32 slot) const { return m_zones[slot]; }
  SceneZone *GetZone(u32 slot) const { return m_zones[slot].zone; }
  // The slot of a loaded zone index, or -1.
  i32 FindSlot(u32 index) const;
  const ZoneIndexSet &GetLoadedZones() const { return m_loaded; }
  u32 GetPortalCount() const { return u32(m_portals.size()); }
  const Portal &GetPortal(u32 i) const { return m_portals[i]; }
  u32 GetOccluderPoolSize() const { return m_occluderPoolSize; }
  u16 GetLeafCount() const { return m_leafCounter; }
  u32 GetTotalNodeCount() const { return m_totalNodes; }
  bool IsWaterZone(u32 index) const { return m_water.Contains(index); }
  // The water height of a water zone (0 for others).
  float GetWaterHeight(u32 index) const;
  const char *GetName() const { return m_name.CStr(); }
  const char *GetLevelFolder() const { return m_levelFolder.CStr(); }
  u32 GetScratchSize(u32 which) const {
    return u32(which == 0 ? m_scratch0.size() : m_scratch1.size());
  }

  // Registers an item (unlinked until its first update); -1 when the item pool
  // is full.
  i32 AddItem(void *owner, RenderEntity *renderEntity, bool shadowCast);
  // Unlinks the item and frees its index. -1 and the scene's own item are
  // ignored; any other index that is out of range or already free is ignored
  // with a WARNING.
  void RemoveItem(i32 index);
  // Stores the bounds and relinks the item, below its home node when it can.
  void UpdateItem(i32 index, const Aabb &bounds);
  void SetItemShadowCast(i32 index, bool shadowCast);
  bool IsItemVisible(i32 index, u32 frame) const;
  // The owners of items whose bounds overlap the world bounds of the box, each
  // once.
  u32 FindItemsInBox(const Aabb &localBox, const Matrix4 &world,
                     std::vector<void *> &owners);
  // A static decal on the world geometry around the point: the request (its
  // type name and textures; may be null) goes to every leaf whose outer box meets
  // the box point ± radius (SceneSkidMarks.cpp).
  void AddDecal(const Vec3 &point, const Vec3 &normal, const Vec3 &tangent,
                float radius, const DecalRequest *request);
  // The zone slots that the box lies in: the first hull zone holding its centre
  // and the zones behind that zone's portals that the box touches.
  void FindZonesOfBox(const Aabb &bounds, u32 (&slots)[8]) const;
  // Leaves of all zones whose cell box overlaps the box, in slot order (the
  // scene's scratch, valid until the next query).
  const std::vector<QuadTreeNode *> &CollectLeavesInCellBox(const Aabb &box);

  // --- The frame (main thread): PrepareFrame marks what is visible from the
  // renderer's current camera, Render queues the visible static geometry. Both
  // work on the current scene and do nothing without one.
  static void PrepareFrame();
  static void Render();
  // The statistics block (while scene_showStats is on), one line per 10 units
  // below y; y is moved past it.
  static void DrawStats(float &y);
  // The developer drawing of the frame, by console variable.
  static void DrawDebug();
  // Installed for the passes shadow, water_reflection, water_refraction,
  // image_processing, opacity and occlusion while the scene lives.
  static bool PassHook(u32 pass, u32 subpass, u32 phase, u32 itemCount,
                       void *user);
  // Where Render's meshes go: the mesh renderer's queue; tests record instead.
  static void SetQueueFunction(QueueFn fn);
  static QueueFn GetQueueFunction();

  // The slot of the zone holding the point: hull zones first, then the root
  // cell boxes of the others; -1 for none.
  i32 FindCameraZone(const Vec3 &point) const;
  // The portal recursion of one zone visit.
  void TraversePortals(u32 slot, const ScreenRect &rect, const Plane &clip,
                       u32 view, u32 pool, u32 depth);
  void GetStats(SceneStats &out) const;
  bool IsItemVisible(i32 index) const;
  float GetDistanceSqToCamera(const Vec3 &point) const;
  void GetViewDirection(Vec3 &out) const;
  u32 GetFrame() const { return m_frame; }
  i32 GetCameraZone() const { return m_cameraZone; }
  bool IsWaterVisible() const { return m_waterVisible; }
  rend::Camera &GetCamera() { return *m_camera; }
  // The frame's camera, null before the scene has one.
  const rend::Camera *FindCamera() const { return m_camera; }
  const Matrix4 &GetViewProjection() const { return m_viewProj; }
  rend::Texture *GetWaterReflection() const { return m_waterReflection; }

  // --- Dynamic lights (Scene::AddLight gives SCENE_NO_LIGHT when all records
  // are in use; every light operation ignores it).
  u16 AddLight(const SceneLightDesc &desc);
  void UpdateLight(u16 index, const SceneLightDesc &desc, u32 changes);
  void RemoveLight(u16 index);
  const SceneLight *GetLight(u16 index) const;
  u32 GetLightsInUse() const;
  // The leaves a light reaches (the scene's scratch, valid until the next
  // query) and the node below which they all lie. With notes, every test of
  // the search is noted (the leaf and node tests as SphereTestNotes says; the
  // zone tests only in its slack).
  const std::vector<QuadTreeNode *> &CollectLightLeaves(const Vec3 &centre,
                                                        float radius,
                                                        QuadTreeNode **home,
                                                        SphereTestNotes *notes = nullptr);
  // The first zone slot (in slot order) whose hull holds the point, or -1;
  // found through a grid of the hulls' bounds. With slack, it is lowered to how
  // far the point may move before the answer could change.
  i32 FindHullZone(const Vec3 &point, double *slack = nullptr) const;
  LitArray *AllocLitArray();
  void FreeLitArray(LitArray *array);
  u32 GetLitArraysInUse() const;
  // The render entity's lights follow the item's leaves and bounds.
  void UpdateItemLights(i32 index);

  // --- Projectors of this frame (applied and dropped by Render). The list is
  // filled after one frame's Render and applied by the next, so whatever
  // leaves the level in between must leave the list with it: the scene keeps
  // the texture as the caller's binding, without a reference of its own. An
  // owner that goes (removed, destroyed) or drops its texture calls
  // RemoveProjectors first; a level reload empties the list
  // (ResetForReload).
  i32 AddProjector(const Matrix4 &orientation, const Vec3 &position, float fov,
                   float aspect, float zNear, float zFar,
                   rend::Texture *texture, const void *owner = nullptr);
  // Withdraws this frame's projectors of the owner (null: none): they light
  // nothing and their textures are no longer read.
  void RemoveProjectors(const void *owner);
  // Empties this frame's list.
  void ClearProjectors() { m_projectors.clear(); }
  // The records of this frame's list (withdrawn ones included).
  const ProjectorRecord &GetProjector(u32 i) const { return m_projectors[i]; }
  // The caller's item emits the projector: it does not light it.
  void SetItemOwnProjector(i32 item, i32 projector);
  void DrawProjectors();
  void *AllocProjectorMemory(u32 size);
  u32 GetProjectorCount() const { return u32(m_projectors.size()); }
  u32 GetProjectorArenaBlocks() const { return u32(m_arena.size()); }
  const ProjectorSet *GetItemProjectors(i32 item) const;

  // --- Skid marks (SceneSkidMarks.cpp): one track per marking wheel, its path
  // emitted as static decal segments when it bends (or on a flush), the piece
  // since the last segment drawn every frame as a tail. Tracks are named by
  // index; a free or out-of-range index changes nothing (one WARNING).
  // -1 when all SKID_MAX_TRACKS are in use or the name is longer than 35.
  i32 BeginSkidMark(const Vec3 &point, const Vec3 &normal,
                    const Vec3 &direction, float width, const char *name);
  void AddSkidMarkPoint(i32 track, const Vec3 &point, const Vec3 &normal,
                        const Vec3 &direction, bool force);
  // The wheel skids again / stops skidding.
  void FadeInSkidMark(i32 track);
  void FadeOutSkidMark(i32 track);
  void EndSkidMark(i32 track);
  // The tails of the active tracks, 33 to a draw (the scene's render).
  void BuildSkidMarks() { DrawSkidMarkTails(); }
  void DrawSkidMarkTails();
  u32 GetSkidMarkCount() const {
    return m_skidCount - u32(m_freeSkids.size());
  }
  const SkidMarkTrack *GetSkidMark(i32 track) const;
  // What the tails of the last DrawSkidMarkTails wrote: floats and batches.
  const float *GetSkidTailData() const { return m_skidTails; }
  u32 GetSkidTailCount() const { return m_skidTailCount; }
  rend::MaterialInst *GetSkidInstance(u32 i) const {
    return i < SKID_INSTANCES ? m_skidInstances[i] : nullptr;
  }
  // Where emitted segments go (tests record them); null: the zones' leaves.
  using SkidSegmentFn = void (*)(const DecalProjector &segment);
  static void SetSkidSegmentFunction(SkidSegmentFn fn);
  // The tracks' edges and pending pieces (scene_showSkidmarks).
  void DrawSkidMarksDebug() const;

  // --- Places of systems this engine does not have yet: they do nothing.
  // Grass and its wind: the frame's grass batches, and the wind advanced to the game
  // time (both nothing without grass).
  void DrawGrass();
  void UpdateWind(float time);

  // --- Shadow maps of the sun (SceneShadows.cpp). PrepareShadows runs at the
  // end of PrepareFrame: it gathers the corners of the visible casters that can
  // throw a shadow into the 100 m in front of the camera and fits the light's
  // perspective projection around them.
  void PrepareShadows();
  // The caster points of the last PrepareShadows.
  u32 GetCastPointCount() const { return m_castPointCount; }
  const Vec3 *GetCastPoints() const { return m_castPoints.get(); }
  bool AreShadowsDrawn() const { return m_shadowsDrawn; }
  // The light direction of the console variables (g_lightDir azimuth and
  // g_lightDirVert from the vertical, degrees): where the light travels.
  static Vec3 ComputeLightDirection();
  // Builds the receiving volume (the camera's view from 1 to 100 m) and the
  // volume whose objects can shadow it, for the light direction.
  void BuildShadowVolumes(const Vec3 &light);
  // Adds the points an item's bounds contribute, tested against the volumes of
  // BuildShadowVolumes; the number added.
  u32 AddShadowCaster(const Aabb &bounds);
  // Fits the shadow projection, the texture matrix, the blur widths and the
  // depth scale around the caster points; false without points.
  bool ComputeShadowProjection(const Vec3 &light);
  const Matrix4 &GetShadowProjection() const { return m_shadowProj; }
  const Matrix4 &GetShadowTextureMatrix() const { return m_shadowTexMatrix; }
  float GetShadowDepthScale() const { return m_shadowDepthScale; }
  float GetShadowBlurWidth(u32 axis) const { return m_shadowBlur[axis & 1]; }
  const Frustum &GetShadowFrustum() const { return m_shadowFrustum; }
  const Vec3 &GetShadowEye() const { return m_shadowEye; }
  u32 GetCasterPlaneCount() const { return m_casterPlaneCount; }
  const Plane &GetCasterPlane(u32 i) const { return m_casterPlanes[i]; }
  u32 GetShadowExtraPointCount() const { return m_shadowExtraCount; }
  // The two "shadowblur" instances (null until the first blur).
  rend::MaterialInst *GetShadowBlurInstance(u32 i) const {
    return m_shadowBlurInst[i & 1];
  }
  // Tests: starts the next item's points after count points (below the store).
  void SetCastPointCountForTest(u32 count);

  // Frustum marking of a leaf: its items get the frame's view stamp, unless a
  // clip plane is given and their bounds lie wholly in front of it.
  void StampLeafItems(const QuadTreeNode &leaf, u32 frame, const Plane *clip);

  i32 GetOwnItem() const { return m_ownItem; }
  u32 GetItemCapacity() const { return u32(m_items.size()); }
  const SceneItem &GetItem(i32 index) const { return m_items[size_t(index)]; }
  // The frame in which view 0 last found each item visible, by item index
  // (GetItemCapacity entries; SCENE_ITEM_UNSEEN for fresh and freed indices).
  // Kept apart from the records so that a pass over many owners reads 4 bytes
  // for each: item i is visible in the frame f when i is below the capacity and
  // stamps[i] == f.
  const u32 *GetItemStamps() const { return m_itemStamps.data(); }
  // The leaves an item is linked to, in chain order.
  void GetItemLeaves(i32 index, std::vector<const QuadTreeNode *> &out) const;
  u32 GetItemLinkPoolSize() const { return m_itemLinks.GetNodeCount(); }
  u32 GetLeafNodePoolSize() const { return m_leafNodes.GetNodeCount(); }

private:
  void InitItems();
  void InitFrame();
  void ShutdownFrame();
  void InitLights();
  void ShutdownLights();
  void PrepareOwnFrame();
  void RenderOwnFrame();
  void DrawStatsOf(float &y) const;
  void DrawDebugOwn();
  bool OnPass(u32 pass, u32 phase, u32 itemCount);
  bool OnShadowPass(u32 phase, u32 itemCount);
  bool OnShadowBlurPass(u32 phase);
  void ShutdownShadows();
  void DrawShadowDebug(int mask, const Vec3 &light) const;
  bool AcceptOccluder(const Portal &occluder, const ScreenRect &rect,
                      ScreenOccluder &out) const;
  bool ProjectRect(const ConvexPolygon &polygon, ScreenRect &out) const;
  // The zones a sphere (radius >= 0) or a box reaches through portals from
  // the hull zone of the centre, and the hull-less zones it meets.
  // With slack (spheres only), as CollectLightLeaves.
  void FloodZones(const Vec3 &centre, float radius, const Aabb *box,
                  u32 (&slots)[8], double *slack = nullptr);
  // Builds the hull lookup of FindHullZone and the list of hull-less zones.
  void BuildZoneLookup();
  // False after zones were added without LinkLoadedZones: look-ups test every
  // zone then.
  bool IsZoneLookupCurrent() const {
    return m_hullBoxed.size() == m_zones.size();
  }
  // A light's leaves again, from its link list: what LinkLight does after the
  // search.
  void ListLight(u16 index);
  // After a move that keeps the light's leaves: off and back on them and their
  // items' entities, in one pass.
  void RelistLight(u16 index);
  void LinkLight(u16 index);
  void UnlinkLight(u16 index);
  void MarkLightChanged(u16 index);
  void SyncEntityLight(u16 index);
  void LinkItemsToLight(u16 index);
  const ProjectorSet *FindProjectorSet(u32 mask) const;
  SceneItem *CheckItem(i32 index, const char *method);
  void UnlinkItem(i32 index);
  u32 LinkItemToZone(i32 index, QuadTreeNode *start, i32 &tail,
                     QuadTreeNode **parent, BoxTestBounds *keep = nullptr);
  // Each of the item's nodes goes first in its leaf's list, where a relink to
  // the same leaves puts it.
  void RelistItem(i32 index);
  void LinkItemToZones(i32 index);
  u32 LinkItemToSlots(i32 index, const u32 (&slots)[8]);
  bool TouchesPortalsOf(u32 slot, const Aabb &bounds, u32 (*slots)[8]) const;

  void BeginLoad(const char *path);
  void ParseMap(Lexan &lex, std::vector<u32> &matrix);
  bool ParseWaterBlock(Lexan &lex, u32 (&waterBits)[32],
                       std::vector<float> &heights);
  void FinishLoad(std::vector<u32> &matrix);
  void ClearZones();

  std::vector<ZoneEntry> m_zones;
  u16 m_leafCounter = 0;
  ZoneIndexSet m_loaded;
  std::vector<u32> m_scratch0;
  std::vector<u32> m_scratch1;
  std::vector<Portal> m_portals;
  u32 m_occluderPoolSize = 0;
  u32 m_totalNodes = 0;
  FixedPath m_name;
  FixedPath m_path;
  FixedPath m_levelFolder;
  ZoneIndexSet m_water;
  std::vector<float> m_waterHeights;
  std::vector<RenderModel *> m_zoneModels;
  rend::Texture *m_defaultReflection = nullptr;

  std::vector<SceneItem> m_items;
  std::vector<u32> m_itemStamps; // view-0 stamps, beside m_items
  std::vector<i32> m_freeItems;
  LinkListPool<ItemLeafLink> m_itemLinks;
  LinkListPool<LeafItemNode> m_leafNodes;
  std::vector<QuadTreeNode *> m_leafScratch;
  u32 m_queryCounter = 0;
  i32 m_ownItem = -1;
  bool m_linkPoolWarned = false;

  // Frame state.
  u32 m_frame = 0;
  rend::Camera *m_camera = nullptr; // owned
  Grass *m_grass = nullptr;          // owned; goes with the zones
  float m_halfWidth = 1.0f;         // near-plane half extents at depth 1
  float m_halfHeight = 1.0f;
  Matrix4 m_viewProj;
  i32 m_cameraZone = -1;
  bool m_waterVisible = false;
  bool m_shadowsDrawn = false;
  bool m_depthWarned = false;
  bool m_stepsWarned = false;
  u32 m_portalSteps = 0;
  std::vector<ScreenOccluder> m_occluders;
  rend::Texture *m_waterReflection = nullptr;

  // Shadow maps.
  std::unique_ptr<Vec3[]> m_castPoints; // SHADOW_CAST_POINT_STORE
  // The caster points turned into the light frame, without its translation (the
  // projection fit's scratch, as large as m_castPoints).
  std::unique_ptr<Vec3[]> m_castTurned;
  u32 m_castPointCount = 0;
  Frustum m_shadowReceiver;
  Vec3 m_shadowCentroid;
  Vec3 m_shadowLight;
  Plane m_casterPlanes[SHADOW_MAX_CASTER_PLANES];
  u32 m_casterPlaneCount = 0;
  Vec3 m_shadowExtra[FRUSTUM_PYRAMID_POINTS];
  u32 m_shadowExtraCount = 0;
  Matrix4 m_shadowProj;
  Matrix4 m_shadowTexMatrix;
  Frustum m_shadowFrustum;
  Vec3 m_shadowEye;
  Aabb m_shadowLightBounds; // the caster points in the light frame
  Matrix4 m_shadowLightFrame; // world to light frame
  float m_shadowBlur[2] = {};
  float m_shadowDepthScale = 0.0f;
  rend::MaterialInst *m_shadowBlurInst[2] = {};
  bool m_shadowBlurMissing = false;

  // Lights.
  SceneLight m_lights[SCENE_MAX_LIGHTS];
  EntityLight m_entityLights[SCENE_MAX_LIGHTS];
  u32 m_lightHighWater = 0;
  std::vector<u16> m_freeLights;
  std::vector<std::unique_ptr<LitArray[]>> m_litBlocks;
  LitArray *m_freeLit = nullptr;
  u32 m_freeLitCount = 0;
  std::vector<QuadTreeNode *> m_lightLeaves;
  struct FloodEntry {
    u32 slot;
    u32 dirCount;
    bool fromStart; // the zone of the centre: every portal lies ahead
    Vec3 dirs[CONVEX_POLYGON_CAPACITY];
  };
  // What a light was linked to by its last search: every leaf collected (also
  // those whose list was full), in order, and the centre and radius searched
  // with. Within slack metres of that centre at the same radius every test of
  // the search but the close ones comes out the same; when those do too, the
  // search would find the same leaves (slack 0: search on every move).
  struct LightLinks {
    std::vector<QuadTreeNode *> leaves;
    std::vector<SphereTestNotes::BoxTest> close;
    Vec3 centre;
    float radius = 0.0f;
    double slack = 0.0;
  };
  LightLinks m_lightLinks[SCENE_MAX_LIGHTS];
  // The hull lookup: each hull zone's bounds (by slot; only those with
  // boxed set are trusted, the others are tested at every look-up, from
  // m_unboxedHulls), a grid over x and z whose cells list the slots of the
  // boxes reaching into them, ascending (m_hullCells: offsets into
  // m_hullCellSlots, one past the last cell at the end), and the hull-less
  // slots.
  std::vector<Aabb> m_hullBounds;
  std::vector<u8> m_hullBoxed;
  std::vector<u32> m_unboxedHulls;
  std::vector<u32> m_hullLessZones;
  std::vector<u32> m_hullCells;
  std::vector<u32> m_hullCellSlots;
  float m_hullGridX = 0.0f, m_hullGridZ = 0.0f;
  float m_hullCellX = 1.0f, m_hullCellZ = 1.0f;
  u32 m_hullGridW = 0, m_hullGridH = 0;
  // The absolute float error (metres) that slack keeps clear of, from the
  // scene's extent.
  double m_slackError = 0.0;
  std::vector<FloodEntry> m_flood;

  // Skid marks.
  void InitSkidMarks();
  void ShutdownSkidMarks();
  SkidMarkTrack *CheckSkid(i32 track, const char *method);
  void EmitSkidSegment(SkidMarkTrack &t, const Vec3 &q, const Vec3 &n,
                       Vec3 dir);
  void FlushSkid(SkidMarkTrack &t, float minDistanceSq);
  SkidMarkTrack m_skids[SKID_MAX_TRACKS];
  u32 m_skidCount = 0;
  std::vector<u16> m_freeSkids;
  rend::Texture *m_skidTexture = nullptr;
  rend::Texture *m_skidBump = nullptr;
  rend::Material *m_skidMaterial = nullptr;
  rend::MaterialInst *m_skidInstances[SKID_INSTANCES] = {};
  float *m_skidTails = nullptr; // in the projector arena, this frame
  u32 m_skidTailCount = 0;

  // Projectors.
  std::vector<ProjectorRecord> m_projectors;
  u32 m_visibleProjectors[SCENE_MAX_VISIBLE_PROJECTORS] = {};
  struct ArenaBlock {
    std::unique_ptr<u8[]> bytes;
    u32 used = 0;
  };
  std::vector<ArenaBlock> m_arena;
  u32 m_arenaCurrent = 0;
  std::vector<QuadTreeNode *> m_projectorLeaves;
  std::vector<i32> m_projectorItems;
  std::vector<u32> m_projectorItemMasks;
  std::vector<u32> m_masks;
  std::vector<const ProjectorSet *> m_sets;
  u32 m_projectorStats[4] = {}; // added, visible, leaves, items
};

} // namespace zel
