/*
 * Loads the quad tree of one zone from a scene chunk, then answers visibility and overlap queries
 * on it. LoadQuadTree checks the whole chunk before it changes a member, then builds one flat node
 * array with the inner nodes first and the leaves behind them. Each frame MarkVisible stamps what
 * the frustum reaches, and CollectProjectorLeaves, QueueVisibleGeometry, the counters and
 * DrawDebug follow those stamps, so they need the same frame number and must run after it. These
 * walks share m_stack, so none may start while another is running. The overlap queries ignore the
 * stamps and work on a queue that the caller supplies.
 */
#include "engine/SceneZone.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <cmath>
#include <cstring>

#include "../Models/ByteCursor.h"
#include "engine/RenderModel.h"
#include "engine/Scene.h"
#include "kernel/Frustum.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/CVar.h"
#include "kernel/MathMatrix.h"
#include "rendersystem/DebugText.h"
#include "rendersystem/Device.h"
#include "rendersystem/HelperDraw.h"
#include "rendersystem/MaterialInst.h"
#include "rendersystem/MaterialParams.h"
#include "rendersystem/Pins.h"

namespace zel {

using models::ByteCursor;

// --- ZoneIndexSet ---

void ZoneIndexSet::RecomputeFrom(u32 word) {
  // m_prefix[w + 1] is the number of set bits in words 0 to w, so m_prefix[32] is the size of the
  // set. Only entries behind the changed word are redone, which relies on m_prefix[word] being
  // right already.
  for (u32 w = word; w < 32; ++w)
    m_prefix[w + 1] = u8(m_prefix[w] + std::popcount(m_bits[w]));
}

// Index 37 goes to word 1, bit 5. An index at or over the limit is dropped silently, and a
// repeated one changes neither bits nor counts.
void ZoneIndexSet::Insert(u32 index) {
  if (index >= SCENE_ZONE_INDEX_LIMIT)
    return;
  m_bits[index >> 5] |= 1u << (index & 31);
  RecomputeFrom(index >> 5);
}

// Counts the members smaller than index, which need not be a member itself. With {3, 35, 40},
// Rank(40) adds m_prefix[1] = 1 to the one bit below bit 8 of word 1 and gives 2. An index over
// the limit gives the size of the whole set.
u32 ZoneIndexSet::Rank(u32 index) const {
  if (index >= SCENE_ZONE_INDEX_LIMIT)
    return m_prefix[32];
  const u32 below = m_bits[index >> 5] & ((1u << (index & 31)) - 1u);
  return m_prefix[index >> 5] + u32(std::popcount(below));
}

void ZoneIndexSet::Assign(const u32 (&words)[32]) {
  std::memcpy(m_bits, words, sizeof(m_bits));
  // RecomputeFrom reads this entry but never writes it, so it has to be set first.
  m_prefix[0] = 0;
  RecomputeFrom(0);
}

// --- SceneZone ---

SceneZone::SceneZone(Scene *scene, RenderModel *model)
    : m_scene(scene), m_model(model) {
  // The zone keeps its own reference to the model until the destructor gives it back.
  if (m_model)
    m_model->AddRef();
}

// The lit arrays are handed back to the scene, so the scene has to outlive its zones. The model
// reference goes last, after the instances made from its materials.
SceneZone::~SceneZone() {
  ReleaseDecalMeshes();
  for (rend::MaterialInst *inst : m_instances)
    if (inst)
      inst->Release();
  for (QuadTreeNode &node : m_nodes)
    if (node.litArray && m_scene)
      m_scene->FreeLitArray(node.litArray);
  if (m_model)
    m_model->Release();
}

namespace {

// Put together from single bytes, so p needs no alignment and the byte order of the host does not
// matter.
u16 ReadU16LE(const u8 *p) { return u16(p[0] | (p[1] << 8)); }

// Refuses NaN as well as infinity. A NaN in a box would make each comparison with it false and so
// spoil the overlap tests.
bool Finite(const float *f, u32 n) {
  for (u32 i = 0; i < n; ++i)
    if (!std::isfinite(f[i]))
      return false;
  return true;
}

// Six floats in file order: the minimum corner, then the maximum corner.
Aabb BoxFrom(const float *f) {
  return Aabb(Vec3(f[0], f[1], f[2]), Vec3(f[3], f[4], f[5]));
}

struct Section {
  const u8 *data = nullptr;
  u32 size = 0;
};

// The next section: its u32 size and that many bytes, all inside the chunk.
bool TakeSection(ByteCursor &c, Section &out) {
  out.size = c.U32();
  out.data = c.Take(out.size);
  return c.Ok();
}

} // namespace

// On failure the members and leafCounter stay as they were. On success leafCounter moves on by the
// number of leaves, so zones loaded one after the other with the same counter get consecutive leaf
// numbers.
bool SceneZone::LoadQuadTree(const u8 *chunk, u32 size, const char *fileName,
                             u16 &leafCounter) {
  MemoryTagScope tag("Scene/QT-nodes");
  const char *file = fileName ? fileName : "";
  ByteCursor c(chunk, size);
  auto corrupted = [file]() {
    ZEL_LOG_ERROR("Quad tree chunk data of '%s' corrupted", file);
    return false;
  };

  // Header.
  const u32 headerSize = c.U32();
  if (!c.Ok() || headerSize < QUAD_TREE_HEADER_MIN_SIZE)
    return corrupted();
  // Another header size is logged but does not stop the load. The whole stated size is taken, so
  // the sections start at the right place behind a longer header.
  if (headerSize != QUAD_TREE_HEADER_SIZE)
    ZEL_LOG_ERROR(
        "Wrong quad-tree header (may scene file '%s' format out of date?)",
        file);
  const u8 *header = c.Take(headerSize);
  if (!header)
    return corrupted();
  // One byte more than the field, so that a name filling all 32 bytes still ends in a zero.
  char name[33] = {};
  std::memcpy(name, header, 32);
  ByteCursor h(header + 32, headerSize - 32);
  const u32 zoneIndex = h.U32();
  const u32 innerCount = h.U32();
  const u32 leafCount = h.U32();
  const u32 partCount = h.U32();
  const u32 textureCount = h.U32();
  const u32 planeCount = h.U32();
  const u32 pointCount = h.U32();
  const u32 neighbourCount = h.U32();
  // Node 0 is the root and is always an inner node, so a tree needs at least one.
  if (innerCount < 1)
    return corrupted();
  // Leaf numbers are u16 and 0xFFFF stands for an empty range in ComputeLeafRanges, so the highest
  // number a leaf can get is 0xFFFE.
  if (u64(leafCounter) + leafCount > 0xFFFFu)
    return corrupted();

  // Sections, each exactly its records (the batches: at least the leaves'
  // batches).
  Section textures, pool, planes, points, neighbours, inner, leaves, parts,
      batches;
  // Counts are widened before they are multiplied. In 32 bits a count of 0x40000001 times 4 would
  // wrap to 4 and match a tiny section.
  if (!TakeSection(c, textures) ||
      u64(textures.size) != u64(textureCount) * 4 || !TakeSection(c, pool))
    return corrupted();
  // Planes, points and neighbours have a section only if their count is not zero. Taking one
  // regardless would swallow the section that follows, while the other sections carry their size
  // field even when empty.
  if (planeCount &&
      (!TakeSection(c, planes) ||
       u64(planes.size) != u64(planeCount) * QUAD_TREE_HULL_PLANE_SIZE))
    return corrupted();
  if (pointCount &&
      (!TakeSection(c, points) || u64(points.size) != u64(pointCount) * 12))
    return corrupted();
  if (neighbourCount && (!TakeSection(c, neighbours) ||
                         u64(neighbours.size) != u64(neighbourCount) * 4))
    return corrupted();
  if (!TakeSection(c, inner) ||
      u64(inner.size) != u64(innerCount) * QUAD_TREE_INNER_SIZE)
    return corrupted();
  if (!TakeSection(c, leaves) ||
      u64(leaves.size) != u64(leafCount) * QUAD_TREE_LEAF_SIZE)
    return corrupted();
  if (!TakeSection(c, parts) || u64(parts.size) != u64(partCount) * 4 ||
      !TakeSection(c, batches))
    return corrupted();

  // Texture names: offsets inside the pool, each name ends inside it.
  for (u32 i = 0; i < textureCount; ++i) {
    const u32 off = ReadU32LE(textures.data + i * 4);
    if (off >= pool.size || !std::memchr(pool.data + off, 0, pool.size - off))
      return corrupted();
  }
  for (u32 i = 0; i < planeCount; ++i) {
    float f[5];
    ByteCursor p(planes.data + u64(i) * QUAD_TREE_HULL_PLANE_SIZE,
                 QUAD_TREE_HULL_PLANE_SIZE);
    p.Floats(f, 4);
    if (!Finite(f, 4))
      return corrupted();
  }
  for (u32 i = 0; i < neighbourCount; ++i)
    if (ReadU32LE(neighbours.data + i * 4) > SCENE_MAX_ZONE_INDEX)
      return corrupted();

  // Inner nodes: finite boxes; children name existing nodes, never the root,
  // and no node has two parents, so what hangs below the root is a tree.
  const u64 nodeCount = u64(innerCount) + leafCount;
  std::vector<u8> hasParent(nodeCount, 0);
  for (u32 i = 0; i < innerCount; ++i) {
    ByteCursor n(inner.data + u64(i) * QUAD_TREE_INNER_SIZE,
                 QUAD_TREE_INNER_SIZE);
    float f[12];
    n.Floats(f, 12);
    if (!Finite(f, 12))
      return corrupted();
    for (u32 k = 0; k < 4; ++k) {
      // A reference of 0 or more is an inner node, -1 ends the list, and -2 downwards are leaves:
      // -2 is leaf 0 and -5 is leaf 3, which is node innerCount + 3. The step through i64 keeps
      // the negation defined for the lowest i32.
      const i32 ref = n.I32();
      if (ref == -1)
        break;
      const u64 child =
          ref >= 0 ? u64(ref) : u64(innerCount) + u64(-(i64(ref) + 2));
      // Needed besides the nodeCount test below, because an inner reference that is too large
      // could otherwise land on a leaf.
      if (ref >= 0 && u64(ref) >= innerCount)
        return corrupted();
      if (child >= nodeCount || child == 0 || hasParent[child])
        return corrupted();
      hasParent[child] = 1;
    }
  }
  // Leaves: finite boxes, part counts summing to the part section, batches
  // inside theirs.
  const RenderModel *model = m_model;
  // Without a model the mesh count is 0 and there are no decal records, so a chunk that has parts
  // or batches is refused.
  const u32 meshCount = model ? model->GetMeshCount() : 0;
  const std::vector<DecalGeometryRecord> *decals =
      model ? &model->GetDecalGeometry().records : nullptr;
  u64 partSum = 0;
  u64 batchSum = 0;
  for (u32 k = 0; k < leafCount; ++k) {
    ByteCursor n(leaves.data + u64(k) * QUAD_TREE_LEAF_SIZE,
                 QUAD_TREE_LEAF_SIZE);
    float f[18];
    n.Floats(f, 18);
    if (!Finite(f, 18))
      return corrupted();
    partSum += n.U32();
    batchSum += n.U32();
  }
  // The part counts must use up the part section exactly, while the batch section may be longer
  // than the leaves need. The sums are u64, so large counts cannot wrap into a match.
  if (partSum != partCount || batchSum * QUAD_TREE_BATCH_SIZE > batches.size)
    return corrupted();
  for (u32 i = 0; i < partCount; ++i)
    if (ReadU32LE(parts.data + i * 4) >= meshCount)
      return corrupted();
  for (u64 b = 0; b < batchSum; ++b) {
    const u8 *p = batches.data + b * QUAD_TREE_BATCH_SIZE;
    const u16 lightmap = ReadU16LE(p);
    const u16 decal = ReadU16LE(p + 2);
    // Both values come from u16 but are held as u32, so their sum below cannot wrap. First 10 with
    // count 5 needs a decal geometry of at least 15 triangles.
    const u32 first = ReadU16LE(p + 4);
    const u32 count = ReadU16LE(p + 6);
    if (lightmap >= textureCount || !decals || decal >= decals->size() ||
        first + count > (*decals)[decal].triangleCount)
      return corrupted();
  }

  // Everything checked: build.
  m_name.Assign(name);
  m_index = zoneIndex;
  m_innerCount = innerCount;
  // The array gets its final size here. Parent and child links are pointers into it, so a later
  // resize would leave them dangling.
  m_nodes.assign(nodeCount, QuadTreeNode());
  for (QuadTreeNode &node : m_nodes)
    node.zone = this;
  m_lightmaps.clear();
  // File order is kept, since a batch names its lightmap by position in this list.
  for (u32 i = 0; i < textureCount; ++i)
    m_lightmaps.emplace_back(reinterpret_cast<const char *>(
        pool.data + ReadU32LE(textures.data + i * 4)));
  m_hullPlanes.resize(planeCount);
  for (u32 i = 0; i < planeCount; ++i) {
    ByteCursor p(planes.data + u64(i) * QUAD_TREE_HULL_PLANE_SIZE,
                 QUAD_TREE_HULL_PLANE_SIZE);
    Plane &plane = m_hullPlanes[i];
    plane.normal.x = p.F32();
    plane.normal.y = p.F32();
    plane.normal.z = p.F32();
    plane.d = p.F32();
  }
  m_hullPoints.resize(pointCount);
  for (u32 i = 0; i < pointCount; ++i) {
    ByteCursor p(points.data + u64(i) * 12, 12);
    // One read per statement: argument order is unspecified.
    const float x = p.F32();
    const float y = p.F32();
    const float z = p.F32();
    m_hullPoints[i] = Vec3(x, y, z);
  }
  m_neighbours.Clear();
  for (u32 i = 0; i < neighbourCount; ++i)
    m_neighbours.Insert(ReadU32LE(neighbours.data + i * 4));

  for (u32 i = 0; i < innerCount; ++i) {
    ByteCursor n(inner.data + u64(i) * QUAD_TREE_INNER_SIZE,
                 QUAD_TREE_INNER_SIZE);
    float f[12];
    n.Floats(f, 12);
    QuadTreeNode &node = m_nodes[i];
    node.outerBox = BoxFrom(f);
    node.cellBox = BoxFrom(f + 6);
    // The references passed the checks above, so they index without further tests. The assign
    // above reset childCount to 0, and at most four children are added.
    for (u32 k = 0; k < 4; ++k) {
      const i32 ref = n.I32();
      if (ref == -1)
        break;
      const u32 child = ref >= 0 ? u32(ref) : innerCount + u32(-(i64(ref) + 2));
      m_nodes[child].parent = &node;
      node.children[node.childCount++] = &m_nodes[child];
    }
  }
  m_parts.assign(partCount, 0);
  for (u32 i = 0; i < partCount; ++i)
    m_parts[i] = ReadU32LE(parts.data + i * 4);
  m_batches.resize(batchSum);
  for (u64 b = 0; b < batchSum; ++b) {
    const u8 *p = batches.data + b * QUAD_TREE_BATCH_SIZE;
    QuadTreeBatch &batch = m_batches[b];
    batch.lightmap = ReadU16LE(p);
    batch.decalGeometry = ReadU16LE(p + 2);
    batch.firstTriangle = ReadU16LE(p + 4);
    batch.triangleCount = ReadU16LE(p + 6);
    batch.radiusSquared = models::ReadF32At(p + 8);
    batch.surfaceType = ReadU32LE(p + 12);
  }
  // Leaves own consecutive runs of parts and batches in leaf order. Part counts of 3, 0 and 2 give
  // firstPart 0, 3 and 3.
  u32 nextPart = 0;
  u32 nextBatch = 0;
  for (u32 k = 0; k < leafCount; ++k) {
    ByteCursor n(leaves.data + u64(k) * QUAD_TREE_LEAF_SIZE,
                 QUAD_TREE_LEAF_SIZE);
    float f[18];
    n.Floats(f, 18);
    QuadTreeNode &leaf = m_nodes[innerCount + k];
    leaf.isLeaf = true;
    leaf.outerBox = BoxFrom(f);
    leaf.cellBox = BoxFrom(f + 6);
    leaf.geometryBox = BoxFrom(f + 12);
    leaf.firstLeaf = u16(leafCounter + k);
    // A leaf keeps its number in firstLeaf alone. ComputeLeafRanges reads that field for both ends
    // of the range.
    leaf.lastLeaf = 0;
    leaf.firstPart = nextPart;
    leaf.partCount = n.U32();
    leaf.firstBatch = nextBatch;
    leaf.batchCount = n.U32();
    nextPart += leaf.partCount;
    nextBatch += leaf.batchCount;
  }
  // The ranges need the leaf numbers set just above, and the instances need m_parts.
  ComputeLeafRanges();
  CreateInstances();
  BuildDecalMeshes();
  m_stack.reserve(m_nodes.size());
  leafCounter = u16(leafCounter + leafCount);
  return true;
}

// m_instances runs parallel to m_parts. A slot stays null if the mesh has no material or no
// instance could be made, so users of an instance have to test it. Instances from an earlier call
// are released first.
void SceneZone::CreateInstances() {
  // One instance per part, so that a leaf's lights and projectors set its own
  // parameters and pins.
  for (rend::MaterialInst *inst : m_instances)
    if (inst)
      inst->Release();
  m_instances.assign(m_parts.size(), nullptr);
  if (!m_model)
    return;
  MemoryTagScope tag("Scene/QT-nodes");
  for (size_t i = 0; i < m_parts.size(); ++i) {
    if (m_parts[i] >= m_model->GetMeshCount())
      continue;
    rend::Material *material =
        m_model->GetSkinMaterial(0, m_model->GetMesh(m_parts[i]).material);
    rend::MaterialInst *inst =
        material ? rend::MaterialInst::Create(material) : nullptr;
    if (!inst)
      continue;
    // This is the zone's reference, matched by the Release at the top of this method or in the
    // destructor.
    inst->AddRef();
    m_instances[i] = inst;
  }
}

// Gives each inner node below and including the root the lowest and highest leaf number under it.
// Leaf 7 and an inner child with 9 to 12 make 7 to 12. A node with no leaves under it ends with
// 0xFFFF and 0.
void SceneZone::ComputeLeafRanges() {
  // Post order on an explicit stack: a node's range once all its children have
  // theirs. Below the root every node has one parent, so each is pushed once.
  std::vector<std::pair<QuadTreeNode *, bool>> stack;
  stack.reserve(m_nodes.size());
  stack.emplace_back(&m_nodes[0], false);
  while (!stack.empty()) {
    auto [node, expanded] = stack.back();
    stack.pop_back();
    if (node->isLeaf)
      continue;
    if (!expanded) {
      // The node goes back beneath its children, so it comes up again only after all of them are
      // done.
      stack.emplace_back(node, true);
      for (u32 i = 0; i < node->childCount; ++i)
        stack.emplace_back(node->children[i], false);
      continue;
    }
    node->firstLeaf = 0xFFFF;
    node->lastLeaf = 0;
    for (u32 i = 0; i < node->childCount; ++i) {
      const QuadTreeNode *child = node->children[i];
      const u16 first = child->firstLeaf;
      const u16 last = child->isLeaf ? child->firstLeaf : child->lastLeaf;
      if (first < node->firstLeaf)
        node->firstLeaf = first;
      // An empty child still has 0xFFFF as its first leaf and must not add to the range.
      if (first != 0xFFFF && last > node->lastLeaf)
        node->lastLeaf = last;
    }
  }
}

// Stamps each node that is not outside the frustum and passes the plane mask left by its test on
// to its children. An outside node ends its branch, so everything below it keeps an older stamp.
void SceneZone::MarkVisible(Frustum &frustum, u32 frame) {
  if (m_nodes.empty())
    return;
  // Each node is pushed at most once (one parent each), and the stack was
  // reserved for all of them at load.
  std::vector<StackEntry> &stack = m_stack;
  stack.clear();
  const u32 savedMask = frustum.GetActiveMask();
  stack.push_back({&m_nodes[0], savedMask, false});
  while (!stack.empty()) {
    const StackEntry e = stack.back();
    stack.pop_back();
    QuadTreeNode *node = e.node;
    bool whole = e.whole;
    u32 mask = e.mask;
    if (!whole) {
      // The frustum still holds the mask of the node tested last, which may be from another
      // branch, so the mask saved for this node is put back before its test.
      frustum.SetActiveMask(mask);
      const int result = frustum.TestBoxMasked(node->outerBox);
      mask = frustum.GetActiveMask();
      if (result == FRUSTUM_OUTSIDE)
        continue;
      // Once a box is fully inside, nothing below it is tested again. This relies on the boxes of
      // the children lying within the box of their parent.
      whole = result == FRUSTUM_INSIDE;
    }
    node->visibleStamp = frame;
    if (node->isLeaf) {
      // The geometry has its own box and stamp. If only the outer box is in view, the leaf's items
      // and decals are still marked but its parts are not queued.
      if (whole || frustum.TestBox(node->geometryBox) != FRUSTUM_OUTSIDE)
        node->geometryStamp = frame;
      if (node->decalList >= 0)
        if (DecalsSystem *decals = DecalsSystem::Get())
          decals->MarkZoneDrawn(node->decalList);
      // The near plane is passed only for a leaf that is partly inside; null means that the leaf
      // lies wholly in the frustum.
      if (m_scene)
        m_scene->StampLeafItems(
            *node, frame, whole ? nullptr : &frustum.GetPlane(FRUSTUM_NEAR));
      continue;
    }
    for (u32 i = 0; i < node->childCount; ++i)
      stack.push_back({node->children[i], mask, whole});
  }
  // The walk changed the mask of the caller's frustum, so the old one is restored.
  frustum.SetActiveMask(savedMask);
}

// Meant to be called per projector, with a bit below 32, after MarkVisible for the same frame. The
// first call to reach a leaf in a frame clears its bits and appends it to out; later ones only add
// theirs, so bits 2 and 5 leave 0x24.
void SceneZone::CollectProjectorLeaves(Frustum &frustum, u32 bit, u32 frame,
                                       std::vector<QuadTreeNode *> &out) {
  if (m_nodes.empty())
    return;
  std::vector<StackEntry> &stack = m_stack;
  stack.clear();
  const u32 savedMask = frustum.GetActiveMask();
  stack.push_back({&m_nodes[0], savedMask, false});
  while (!stack.empty()) {
    const StackEntry e = stack.back();
    stack.pop_back();
    QuadTreeNode *node = e.node;
    if (node->visibleStamp != frame)
      continue;
    u32 mask = e.mask;
    bool whole = e.whole;
    if (!whole) {
      frustum.SetActiveMask(mask);
      const int result = frustum.TestBoxMasked(node->cellBox);
      mask = frustum.GetActiveMask();
      if (result == FRUSTUM_OUTSIDE)
        continue;
      whole = result == FRUSTUM_INSIDE;
    }
    if (node->isLeaf) {
      if (node->projectorVisit != frame) {
        node->projectorVisit = frame;
        node->projectorBits = 0;
        out.push_back(node);
      }
      node->projectorBits |= 1u << bit;
      continue;
    }
    // Reversed, so that children are met in order.
    for (u32 i = node->childCount; i-- > 0;)
      stack.push_back({node->children[i], mask, whole});
  }
  frustum.SetActiveMask(savedMask);
}

// Run this once per leaf and frame, since it uses up the value. Pins of 3 stamped for frame 10 are
// set in frame 10 and cleared in the leaf, frame 11 sets the instances to 0 and drops the mask,
// and from frame 12 on it returns early.
void SceneZone::ApplyProjectorPins(QuadTreeNode &leaf, u32 frame) {
  if (leaf.projectorStamp != frame)
    leaf.projectorPins = 0;
  if (leaf.projectorMask == 0)
    return;
  SceneZone *zone = leaf.zone;
  for (u32 i = 0; i < leaf.partCount; ++i)
    if (rend::MaterialInst *inst = zone->GetPartInstance(leaf.firstPart + i))
      inst->SetPin(rend::PIN_PROJ_LIGHTS, u8(leaf.projectorPins));
  // A value is applied once more as 0 on a later frame, then the mask goes.
  if (leaf.projectorPins != 0)
    leaf.projectorPins = 0;
  else
    leaf.projectorMask = 0;
}

// Queues the parts of leaves whose geometry MarkVisible stamped in this frame, going down only
// through stamped nodes.
void SceneZone::QueueVisibleGeometry(u32 frame) {
  if (m_nodes.empty())
    return;
  const Scene::QueueFn queue = Scene::GetQueueFunction();
  std::vector<StackEntry> &stack = m_stack;
  stack.clear();
  stack.push_back({&m_nodes[0], 0, false});
  while (!stack.empty()) {
    QuadTreeNode *node = stack.back().node;
    stack.pop_back();
    if (node->visibleStamp != frame)
      continue;
    if (!node->isLeaf) {
      for (u32 i = node->childCount; i-- > 0;)
        stack.push_back({node->children[i], 0, false});
      continue;
    }
    if (node->geometryStamp != frame)
      continue;
    // The leaf's light constants and pins are brought up to date before its instances are queued.
    // A leaf that is not drawn is skipped, and its pending changes are left for a frame in which
    // it is.
    if (node->lightsChanged)
      UpdateLightConstants(*node);
    ApplyProjectorPins(*node, frame);
    for (u32 i = 0; i < node->partCount; ++i) {
      const u32 part = node->firstPart + i;
      rend::MaterialInst *inst = GetPartInstance(part);
      rend::Geometry *geometry =
          m_model ? m_model->GetMesh(m_parts[part]).geometry : nullptr;
      if (inst && geometry)
        queue(inst, geometry, 0, 0, 0.0f);
    }
  }
}

// Walks breadth first from start, drops the branch of a node that fails the test, appends the
// passing leaves to out without clearing it and returns how many it added. The queue needs room
// for as many entries as the zone has nodes.
template <typename Test>
u32 SceneZone::CollectLeaves(u32 start, Test &&test, u32 *queue,
                             std::vector<QuadTreeNode *> &out,
                             QuadTreeNode **outParent) const {
  QuadTreeNode *parent = nullptr;
  u32 run = 0;
  u32 found = 0;
  // Callers pass the node count to say that they have no valid start. An empty zone ends here too,
  // even with start 0.
  if (start >= m_nodes.size() || !queue) {
    if (outParent)
      *outParent = nullptr;
    return 0;
  }
  // Each node below the root has one parent, so the queue never holds more than
  // the node count.
  u32 head = 0;
  u32 tail = 0;
  queue[tail++] = start;
  while (head < tail) {
    QuadTreeNode *node = const_cast<QuadTreeNode *>(&m_nodes[queue[head++]]);
    if (!test(*node))
      continue;
    // Siblings sit next to each other in the queue, so run counts the passing children of one
    // parent. The first parent with two of them is kept; until then the parent follows the walk
    // down. If the root passes only A, and A passes A1 and A2, the result is A. If only the root
    // passes, it is null.
    if (node->parent == parent) {
      ++run;
    } else if (run < 2) {
      parent = node->parent;
      run = 1;
    }
    if (node->isLeaf) {
      out.push_back(node);
      ++found;
      continue;
    }
    for (u32 i = 0; i < node->childCount; ++i)
      queue[tail++] = u32(node->children[i] - m_nodes.data());
  }
  if (outParent)
    *outParent = parent;
  return found;
}

namespace {

// Boxes that merely touch count as overlapping. BoxTestBounds relies on these exact comparisons.
bool BoxesOverlap(const Aabb &a, const Aabb &b) {
  return a.min.x <= b.max.x && a.max.x >= b.min.x && a.min.y <= b.max.y &&
         a.max.y >= b.min.y && a.min.z <= b.max.z && a.max.z >= b.min.z;
}

} // namespace

u32 SceneZone::CollectLeavesInSphere(const QuadTreeNode *start,
                                     const Vec3 &centre, float radius,
                                     u32 *queue,
                                     std::vector<QuadTreeNode *> &out,
                                     QuadTreeNode **outParent,
                                     SphereTestNotes *notes) const {
  // A start that is null or belongs to another zone becomes the node count, so nothing is found
  // and outParent is set to null.
  const u32 index = start && start->zone == this ? u32(start - m_nodes.data())
                                                 : u32(m_nodes.size());
  const Sphere sphere{centre, radius};
  if (notes) {
    // Every test that the walk makes, passed or not, stays as it came out while
    // the centre moves less than the gap between the box's distance and the radius.
    return CollectLeaves(
        index,
        [&sphere, notes](const QuadTreeNode &n) {
          // Squared distance from the centre to the box, where an axis on which the centre lies
          // within the box adds nothing. If only x is outside, at 13 against a maximum of 10, the
          // distance is 3, and a radius of 5 leaves a gap of 2.
          double e2 = 0.0;
          const float c[3] = {sphere.centre.x, sphere.centre.y, sphere.centre.z};
          const float lo[3] = {n.outerBox.min.x, n.outerBox.min.y, n.outerBox.min.z};
          const float hi[3] = {n.outerBox.max.x, n.outerBox.max.y, n.outerBox.max.z};
          for (u32 i = 0; i < 3; ++i) {
            const double e = c[i] < lo[i] ? double(lo[i]) - c[i]
                                          : (c[i] > hi[i] ? double(c[i]) - hi[i] : 0.0);
            e2 += e * e;
          }
          // The same test as in the walk without notes, so taking notes does not change which
          // leaves are found.
          const bool met = sphere.IntersectsBox(n.outerBox);
          notes->Note(n.outerBox, met, std::fabs(std::sqrt(e2) - double(sphere.radius)));
          return met;
        },
        queue, out, outParent);
  }
  return CollectLeaves(
      index,
      [&sphere](const QuadTreeNode &n) {
        return sphere.IntersectsBox(n.outerBox);
      },
      queue, out, outParent);
}

u32 SceneZone::CollectLeavesInCellBox(const Aabb &box, u32 *queue,
                                      std::vector<QuadTreeNode *> &out,
                                      QuadTreeNode **outParent) const {
  return CollectLeaves(
      0, [&box](const QuadTreeNode &n) { return BoxesOverlap(n.cellBox, box); },
      queue, out, outParent);
}

// The limits start fully open, so before any test is noted Holds accepts every box with finite
// coordinates.
void BoxTestBounds::Reset() {
  constexpr float inf = std::numeric_limits<float>::infinity();
  for (u32 a = 0; a < 3; ++a) {
    minAbove[a] = maxFrom[a] = -inf;
    minUpTo[a] = maxBelow[a] = inf;
  }
}

// Narrows, per axis, the range in which the box's sides can move without changing any comparison
// made so far. With a box minimum of 4 and node maxima of 6 and 3, the minimum may lie above 3 and
// up to 6.
void BoxTestBounds::NoteOverlap(const Aabb &node, const Aabb &box) {
  for (u32 a = 0; a < 3; ++a) {
    if (box.min[a] <= node.max[a])
      minUpTo[a] = std::min(minUpTo[a], node.max[a]);
    else
      minAbove[a] = std::max(minAbove[a], node.max[a]);
    if (box.max[a] >= node.min[a])
      maxFrom[a] = std::max(maxFrom[a], node.min[a]);
    else
      maxBelow[a] = std::min(maxBelow[a], node.min[a]);
  }
}

// True means that every noted comparison would come out the same for this box, so the same walk
// would find the same leaves. False only means that some comparison changes, not that the leaves
// differ. Open and closed ends follow the comparisons in BoxesOverlap, and a NaN fails.
bool BoxTestBounds::Holds(const Aabb &box) const {
  for (u32 a = 0; a < 3; ++a)
    if (!(box.min[a] > minAbove[a] && box.min[a] <= minUpTo[a] &&
          box.max[a] >= maxFrom[a] && box.max[a] < maxBelow[a]))
      return false;
  return true;
}

u32 SceneZone::CollectLeavesInCellBoxFrom(const QuadTreeNode *start,
                                          const Aabb &box, u32 *queue,
                                          std::vector<QuadTreeNode *> &out,
                                          QuadTreeNode **outParent,
                                          BoxTestBounds *bounds) const {
  const u32 index = start && start->zone == this ? u32(start - m_nodes.data())
                                                 : u32(m_nodes.size());
  if (bounds)
    return CollectLeaves(
        index,
        [&box, bounds](const QuadTreeNode &n) {
          // Noted before the result is known, because a node that failed could pass for another
          // box and change the outcome as much as one that passed.
          bounds->NoteOverlap(n.cellBox, box);
          return BoxesOverlap(n.cellBox, box);
        },
        queue, out, outParent);
  return CollectLeaves(
      index,
      [&box](const QuadTreeNode &n) { return BoxesOverlap(n.cellBox, box); },
      queue, out, outParent);
}

u32 SceneZone::CollectLeavesInOuterBox(const Aabb &box, u32 *queue,
                                       std::vector<QuadTreeNode *> &out,
                                       QuadTreeNode **outParent) const {
  return CollectLeaves(
      0, [&box](const QuadTreeNode &n) { return BoxesOverlap(n.outerBox, box); },
      queue, out, outParent);
}

namespace {

// Visits every node reached from the root through inner nodes marked in the frame, the
// root included, on the zone's stack.
template <typename Stack, typename F>
void WalkVisibleTree(const std::vector<QuadTreeNode> &nodes, Stack &stack, u32 frame,
                     F &&visit) {
  if (nodes.empty())
    return;
  stack.clear();
  stack.push_back({const_cast<QuadTreeNode *>(&nodes[0]), 0, false});
  while (!stack.empty()) {
    const QuadTreeNode *node = stack.back().node;
    stack.pop_back();
    // Visited before its own stamp is checked, so unmarked children of marked nodes are handed
    // over as well.
    visit(*node);
    if (node->isLeaf || node->visibleStamp != frame)
      continue;
    for (u32 i = 0; i < node->childCount; ++i)
      stack.push_back({node->children[i], 0, false});
  }
}

} // namespace

// Includes the unmarked children of marked inner nodes: a marked root with four unmarked children
// counts as 5.
u32 SceneZone::CountVisibleNodes(u32 frame) const {
  u32 count = 0;
  WalkVisibleTree(m_nodes, m_stack, frame,
                  [&count](const QuadTreeNode &) { ++count; });
  return count;
}

u32 SceneZone::CountVisibleLeaves(u32 frame) const {
  u32 count = 0;
  WalkVisibleTree(m_nodes, m_stack, frame,
                  [&count, frame](const QuadTreeNode &node) {
                    // The walk also hands over unmarked leaves, so the stamp is tested again here.
                    count += node.isLeaf && node.visibleStamp == frame;
                  });
  return count;
}

void SceneZone::ResetDecalIds() {
  // MarkVisible takes a negative value as a leaf without a decal list.
  for (QuadTreeNode &node : m_nodes)
    node.decalList = -1;
}

// Tells how far p must move at least before it can cross between inside and outside of the hull.
// Inside, that is the nearest plane: distances 2 and 5 give 2. Outside, it is the plane violated
// most: 2, -3 and -1 give 3. Without usable planes the result is 1e30.
double SceneZone::HullSlack(const Vec3 &p) const {
  double inside = 1e30;
  double outside = 0.0;
  for (const Plane &plane : m_hullPlanes) {
    // Normals need not have unit length, so the distance is divided by it, and a zero normal is
    // skipped to avoid dividing by zero.
    const double n = std::sqrt(double(plane.normal.x) * plane.normal.x +
                               double(plane.normal.y) * plane.normal.y +
                               double(plane.normal.z) * plane.normal.z);
    if (n <= 0.0)
      continue;
    const double d = (double(plane.normal.x) * p.x + double(plane.normal.y) * p.y +
                      double(plane.normal.z) * p.z - plane.d) / n;
    inside = std::min(inside, std::fabs(d));
    outside = std::max(outside, -d);
  }
  return outside > 0.0 ? outside : inside;
}

// A point on a plane counts as inside, and a zone without hull planes contains every point.
bool SceneZone::IsInsideHull(const Vec3 &p) const {
  for (const Plane &plane : m_hullPlanes)
    if (plane.Distance(p) < 0.0f)
      return false;
  return true;
}

namespace {

// 0 draws no boxes, 1 the root, 2 its children and so on; DrawDebug ignores the sign.
CVar scene_drawQtDepth("scene_drawQtDepth", CVAR_INT, "0", CVAR_NOSAVE);
CVar scene_showZoneName("scene_showZoneName", CVAR_INT, "0", CVAR_NOSAVE);
// Passed to SolidBox as its alpha. At 0 or below, solid boxes are not drawn at all.
CVar scene_qtBoxAlpha("scene_qtTransparency", CVAR_FLOAT, "0", CVAR_NOSAVE);

constexpr u32 ZONE_PALETTE[18] = {0xFF00CC00, 0xFF0000CC, 0xFFCC0000, 0xFF00CCCC, 0xFFCCCC00, 0xFFCCCCCC,
                                  0xFF00FF00, 0xFF0000FF, 0xFFFF0000, 0xFFFFFF00, 0xFFFF00FF, 0xFF00FFFF,
                                  0xFFFF007F, 0xFF7F23FF, 0xFF7F7F22, 0xFFFF007F, 0xFF12557F, 0xFFFFFFFF};

} // namespace

// Colours repeat after 18 zones, so zones 2 and 20 share one.
u32 SceneZone::GetDebugColour(u32 zoneIndex) {
  return ZONE_PALETTE[zoneIndex % 18];
}

// Draws nothing, neither boxes nor name, unless MarkVisible stamped the root in this frame.
void SceneZone::DrawDebug(u32 frame, const Matrix4 &viewProj) const {
  if (m_nodes.empty() || m_nodes[0].visibleStamp != frame)
    return;
  const u32 colour = GetDebugColour(m_index);
  const int wanted = std::abs(scene_drawQtDepth.GetInt()) - 1;
  if (wanted >= 0) {
    const Matrix4 identity;
    const float alpha = scene_qtBoxAlpha.GetFloat();
    // Depth rides in the mask field of the stack entries.
    std::vector<StackEntry> &stack = m_stack;
    stack.clear();
    stack.push_back({const_cast<QuadTreeNode *>(&m_nodes[0]), 0, false});
    while (!stack.empty()) {
      const StackEntry e = stack.back();
      stack.pop_back();
      const QuadTreeNode *node = e.node;
      if (node->visibleStamp != frame)
        continue;
      // A leaf above the wanted depth is drawn as well, so shorter branches do not vanish from the
      // picture.
      if (int(e.mask) == wanted || node->isLeaf) {
        rend::HelperDraw::Box(node->outerBox.min, node->outerBox.max, identity, colour);
        if (alpha > 0.0f)
          rend::HelperDraw::SolidBox(node->outerBox.min, node->outerBox.max, identity, colour, alpha);
        continue;
      }
      for (u32 i = 0; i < node->childCount; ++i)
        stack.push_back({node->children[i], e.mask + 1, false});
    }
  }
  if (scene_showZoneName.GetInt() != 0) {
    const Vec3 c = m_nodes[0].cellBox.GetCenter();
    const float *m = viewProj.m;
    const float x = c.x * m[0] + c.y * m[4] + c.z * m[8] + m[12];
    const float y = c.x * m[1] + c.y * m[5] + c.z * m[9] + m[13];
    const float w = c.x * m[3] + c.y * m[7] + c.z * m[11] + m[15];
    // At or behind the eye w is zero or negative. Dividing by it would fail or put the name at a
    // mirrored position.
    if (w > 1e-6f) {
      const gfx::Viewport &vp = rend::GetViewport();
      rend::DebugText &dt = rend::DebugText::Get();
      // The text colour is shared state of DebugText, so it is put back after the name is printed.
      const u32 saved = dt.textColour;
      dt.textColour = colour;
      // Maps -1 to 1 onto the viewport, with y flipped because screen rows count downwards. For a
      // width of 800 and vp.x of 0, x / w = 0.5 lands at 600.
      dt.Printf(float(vp.x) + (x / w * 0.5f + 0.5f) * float(vp.width),
                float(vp.y) + (0.5f - y / w * 0.5f) * float(vp.height), "%d: %s", int(m_index), m_name.CStr());
      dt.textColour = saved;
    }
  }
}

} // namespace zel
