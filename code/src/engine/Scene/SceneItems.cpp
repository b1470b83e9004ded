// Scene items: registration, linking to the quad-tree leaves their bounds
// overlap, cheap relinking on updates and the box query over them.
#include <algorithm>
#include <limits>

#include "engine/RenderEntity.h"
#include "engine/Scene.h"
#include "kernel/Log.h"
#include "kernel/MathMatrix.h"
#include "kernel/Memory.h"
#include "rendersystem/Pins.h"

namespace zel {

namespace {

// The comparisons are inclusive, so boxes that merely share a face overlap: one ending at x = 4
// meets one starting at x = 4.
bool Overlaps(const Aabb &a, const Aabb &b) {
  return a.min.x <= b.max.x && a.max.x >= b.min.x && a.min.y <= b.max.y &&
         a.max.y >= b.min.y && a.min.z <= b.max.z && a.max.z >= b.min.z;
}

// Also inclusive: a box equal to the outer one counts as contained.
bool ContainsBox(const Aabb &outer, const Aabb &inner) {
  return inner.min.x >= outer.min.x && inner.max.x <= outer.max.x &&
         inner.min.y >= outer.min.y && inner.max.y <= outer.max.y &&
         inner.min.z >= outer.min.z && inner.max.z <= outer.max.z;
}

// The eight words form a set of 256 slots. Slot 37 is bit 5 of word 1. A slot of 256 or more is
// dropped, as it would index past the array.
void SetSlot(u32 (&slots)[8], u32 slot) {
  if (slot < 256)
    slots[slot >> 5] |= 1u << (slot & 31);
}

// The item's flag and the entity's pin change together. Without a render entity neither is
// touched, so shadowCast keeps its former value.
void ApplyShadowCast(SceneItem &item, bool shadowCast) {
  if (!item.renderEntity)
    return;
  item.shadowCast = shadowCast;
  item.renderEntity->SetPin(rend::PIN_SHADOW_CAST, shadowCast ? 1 : 0);
  item.renderEntity->InvalidatePins();
}

} // namespace

void Scene::InitItems() {
  m_items.reserve(SCENE_ITEM_RESERVE);
  m_itemStamps.reserve(SCENE_ITEM_RESERVE);
  m_freeItems.reserve(SCENE_ITEM_RESERVE);
  m_itemLinks.Reserve(SCENE_ITEM_LINK_RESERVE);
  m_leafNodes.Reserve(SCENE_ITEM_LINK_RESERVE);
  // The leaves of one item's relink; it grows only for an item larger than any before.
  m_leafScratch.reserve(SCENE_ITEM_LINK_RESERVE / 16);
  // This item has no owner, so FindItemsInBox passes over it, and CheckItem refuses its index to
  // the public calls.
  m_ownItem = AddItem(nullptr, nullptr, false);
}

// Returns null without a warning for -1, which AddItem gives when the table is full, and for the
// scene's own item. The pointer leads into m_items, so an AddItem that grows the vector can
// invalidate it.
SceneItem *Scene::CheckItem(i32 index, const char *method) {
  if (index == -1 || index == m_ownItem)
    return nullptr;
  if (index < 0 || size_t(index) >= m_items.size() ||
      !m_items[size_t(index)].inUse) {
    ZEL_LOG_WARNING("%s: item %d is out of range or not in use", method,
                    int(index));
    return nullptr;
  }
  return &m_items[size_t(index)];
}

// Takes the most recently freed index first and grows the tables only when none is free. The new
// item is in no leaf list until UpdateItem gives it bounds.
i32 Scene::AddItem(void *owner, RenderEntity *renderEntity, bool shadowCast) {
  MemoryTagScope tag("Scene");
  i32 index;
  if (!m_freeItems.empty()) {
    index = m_freeItems.back();
    m_freeItems.pop_back();
  } else {
    if (m_items.size() >= SCENE_MAX_ITEMS) {
      ZEL_LOG_ERROR("Scene::AddItem: all %u items in use", SCENE_MAX_ITEMS);
      return -1;
    }
    index = i32(m_items.size());
    // Both arrays grow together, so an index valid in m_items is also valid in m_itemStamps.
    m_items.emplace_back();
    m_itemStamps.push_back(SCENE_ITEM_UNSEEN);
  }
  SceneItem &item = m_items[size_t(index)];
  // Wipes what the previous user of a recycled index left behind, such as its bounds and query
  // stamp.
  item = SceneItem();
  m_itemStamps[size_t(index)] = SCENE_ITEM_UNSEEN;
  item.owner = owner;
  item.renderEntity = renderEntity;
  item.inUse = true;
  ApplyShadowCast(item, shadowCast);
  return index;
}

void Scene::RemoveItem(i32 index) {
  SceneItem *item = CheckItem(index, "Scene::RemoveItem");
  if (!item)
    return;
  // Must come before the index is freed: AddItem overwrites the item, and firstLink is the only
  // way to its links.
  UnlinkItem(index);
  item->inUse = false;
  // A freed index reads as unseen, so that no owner finds it visible.
  m_itemStamps[size_t(index)] = SCENE_ITEM_UNSEEN;
  m_freeItems.push_back(index);
}

void Scene::SetItemShadowCast(i32 index, bool shadowCast) {
  if (SceneItem *item = CheckItem(index, "Scene::SetItemShadowCast"))
    ApplyShadowCast(*item, shadowCast);
}

bool Scene::IsItemVisible(i32 index, u32 frame) const {
  // Free and never-seen indices hold SCENE_ITEM_UNSEEN, which is no frame.
  return index >= 0 && size_t(index) < m_itemStamps.size() &&
         frame != SCENE_ITEM_UNSEEN && m_itemStamps[size_t(index)] == frame;
}

// Marks the leaf's items as seen in this frame, leaving out those whose box classifies as 0
// against the clip plane. An item listed in several leaves needs to pass in just one of them,
// since a failed test leaves its stamp alone.
void Scene::StampLeafItems(const QuadTreeNode &leaf, u32 frame,
                           const Plane *clip) {
  for (i32 n = leaf.firstItemLink; n >= 0; n = m_leafNodes[n].next) {
    const size_t index = size_t(m_leafNodes[n].item);
    if (!clip || clip->ClassifyBox(m_items[index].bounds) != 0)
      m_itemStamps[index] = frame;
  }
}

// Each leaf an item lies in has two records: an ItemLeafLink in the item's chain and a
// LeafItemNode in the leaf's doubly linked list. This walks the chain and releases both. An item
// without links passes through unharmed.
void Scene::UnlinkItem(i32 index) {
  SceneItem &item = m_items[size_t(index)];
  for (i32 l = item.firstLink; l >= 0;) {
    // Copies, not references, because next is still read after both records have gone back to
    // their pools.
    const ItemLeafLink link = m_itemLinks[l];
    const LeafItemNode node = m_leafNodes[link.leafNode];
    if (link.leaf->firstItemLink == link.leafNode)
      link.leaf->firstItemLink = node.next;
    if (node.prev >= 0)
      m_leafNodes[node.prev].next = node.next;
    if (node.next >= 0)
      m_leafNodes[node.next].prev = node.prev;
    m_leafNodes.Free(link.leafNode);
    m_itemLinks.Free(l);
    l = link.next;
  }
  // A null home sends the next UpdateItem to the full zone search, and a null keepStart rules out
  // its relisting shortcut.
  item.firstLink = -1;
  item.leafCount = 0;
  item.home = nullptr;
  item.keepStart = nullptr;
}

// Moves the item's node to the front of each leaf list, where unlinking and linking again would
// have put it, but without touching the pools. A list A, B, C becomes B, A, C when B is relisted.
void Scene::RelistItem(i32 index) {
  for (i32 l = m_items[size_t(index)].firstLink; l >= 0; l = m_itemLinks[l].next) {
    const ItemLeafLink &link = m_itemLinks[l];
    QuadTreeNode *leaf = link.leaf;
    const i32 n = link.leafNode;
    if (leaf->firstItemLink == n)
      continue;
    LeafItemNode &node = m_leafNodes[n];
    // Not first, so it has a previous node.
    m_leafNodes[node.prev].next = node.next;
    if (node.next >= 0)
      m_leafNodes[node.next].prev = node.prev;
    node.prev = -1;
    node.next = leaf->firstItemLink;
    // No check for -1 is needed: this node was not first, so the leaf had another head.
    m_leafNodes[node.next].prev = n;
    leaf->firstItemLink = n;
  }
}

// Links the item to the leaves that its stored bounds reach below start and returns how many links
// were made. The caller starts tail at -1 and passes it on from zone to zone, so that all links
// join one chain. If keep is given, the walk fills it for UpdateItem's later test.
u32 Scene::LinkItemToZone(i32 index, QuadTreeNode *start, i32 &tail,
                          QuadTreeNode **parent, BoxTestBounds *keep) {
  SceneZone *zone = start->zone;
  if (m_scratch0.size() < size_t(zone->GetNodeCount()) + 1)
    m_scratch0.resize(size_t(zone->GetNodeCount()) + 1, 0);
  m_leafScratch.clear();
  if (keep)
    keep->Reset();
  zone->CollectLeavesInCellBoxFrom(start, m_items[size_t(index)].bounds,
                                   m_scratch0.data(), m_leafScratch, parent,
                                   keep);
  u32 linked = 0;
  for (QuadTreeNode *leaf : m_leafScratch) {
    const i32 l = m_itemLinks.Alloc(SCENE_MAX_ITEM_LINKS);
    const i32 n = l >= 0 ? m_leafNodes.Alloc(SCENE_MAX_ITEM_LINKS) : -1;
    // A leaf gets both records or neither, so a link without a node goes back to its pool. Links
    // already made stay, and the error is logged only once.
    if (n < 0) {
      if (l >= 0)
        m_itemLinks.Free(l);
      if (!m_linkPoolWarned)
        ZEL_LOG_ERROR("Scene::LinkItemToZone: all %u item links in use",
                      SCENE_MAX_ITEM_LINKS);
      m_linkPoolWarned = true;
      break;
    }
    LeafItemNode &node = m_leafNodes[n];
    node.item = index;
    node.prev = -1;
    node.next = leaf->firstItemLink;
    if (node.next >= 0)
      m_leafNodes[node.next].prev = n;
    // New nodes go in at the head of the leaf's list, while the item's own chain grows at its
    // tail.
    leaf->firstItemLink = n;
    ItemLeafLink &link = m_itemLinks[l];
    link.leaf = leaf;
    link.leafNode = n;
    link.prev = tail;
    link.next = -1;
    if (tail >= 0)
      m_itemLinks[tail].next = l;
    else
      m_items[size_t(index)].firstLink = l;
    tail = l;
    ++linked;
  }
  // Links missing for want of room are tried again on the next move.
  if (keep && linked != m_leafScratch.size())
    keep->minAbove[0] = std::numeric_limits<float>::infinity();
  return linked;
}

u32 Scene::LinkItemToSlots(i32 index, const u32 (&slots)[8]) {
  i32 tail = -1;
  u32 total = 0;
  u32 contributing = 0;
  QuadTreeNode *home = nullptr;
  u32 homeSlot = 0;
  for (u32 slot = 0; slot < m_zones.size() && slot < 256; ++slot) {
    if (!((slots[slot >> 5] >> (slot & 31)) & 1u))
      continue;
    QuadTreeNode *root = m_zones[slot].zone->GetRoot();
    if (!root)
      continue;
    QuadTreeNode *parent = nullptr;
    // No keep is passed, so keepStart stays null and relisting becomes possible only after
    // UpdateItem has relinked the item from its home.
    const u32 n = LinkItemToZone(index, root, tail, &parent);
    if (n) {
      ++contributing;
      home = parent;
      homeSlot = slot;
      total += n;
    }
  }
  SceneItem &item = m_items[size_t(index)];
  item.leafCount = total;
  // Home is kept only when a single zone supplied all the links, because UpdateItem climbs from it
  // within one tree. With leaves in two zones it is null, and the next move searches the zones
  // again.
  item.home = contributing == 1 ? home : nullptr;
  item.homeSlot = homeSlot;
  return total;
}

// Tries the zone whose hull holds the box centre, plus its portal neighbours. If that yields no
// link, it falls back to zones without a hull whose root cell overlaps the box.
void Scene::LinkItemToZones(i32 index) {
  const Aabb bounds = m_items[size_t(index)].bounds;
  u32 slots[8] = {};
  FindZonesOfBox(bounds, slots);
  if (LinkItemToSlots(index, slots))
    return;
  std::fill(std::begin(slots), std::end(slots), 0u);
  for (u32 slot = 0; slot < m_zones.size(); ++slot) {
    const QuadTreeNode *root = m_zones[slot].zone->GetRoot();
    if (!m_zones[slot].hasHull && root && Overlaps(root->cellBox, bounds))
      SetSlot(slots, slot);
  }
  LinkItemToSlots(index, slots);
}

// With slots null this is a plain yes or no that stops at the first portal touched. Otherwise it
// looks at all portals of the zone and marks the slot behind each one touched.
bool Scene::TouchesPortalsOf(u32 slot, const Aabb &bounds,
                             u32 (*slots)[8]) const {
  const ZoneEntry &entry = m_zones[slot];
  bool touched = false;
  for (u32 i = 0; i < entry.portalCount; ++i) {
    const Portal &portal = m_portals[entry.firstPortal + i];
    if (portal.polygon.plane.ClassifyBox(bounds) == 0)
      continue;
    // The plane has no edges, so a box can pass the test above far from the opening; the sphere
    // around the portal discards it.
    if (!Sphere{portal.centre, portal.radius}.IntersectsBox(bounds))
      continue;
    touched = true;
    if (!slots)
      return true;
    SetSlot(*slots, portal.back);
  }
  return touched;
}

// Goes one portal deep from the zone holding the centre. The set stays empty when the centre lies
// in no hull.
void Scene::FindZonesOfBox(const Aabb &bounds, u32 (&slots)[8]) const {
  std::fill(std::begin(slots), std::end(slots), 0u);
  const i32 slot = FindHullZone(bounds.GetCenter());
  if (slot < 0)
    return;
  SetSlot(slots, u32(slot));
  TouchesPortalsOf(u32(slot), bounds, &slots);
}

// Tries the cheapest way first: keep the links, relist them, relink from an ancestor of home, and
// finally search the zones anew.
void Scene::UpdateItem(i32 index, const Aabb &bounds) {
  SceneItem *item = CheckItem(index, "Scene::UpdateItem");
  if (!item)
    return;
  // Stored before any relinking, since LinkItemToZone reads the box from the item.
  item->bounds = bounds;
  QuadTreeNode *home = item->home;
  if (home) {
    // The stored slot is used only while the zone lookup is current; otherwise the slot is found
    // again from the zone's index.
    const i32 slot = IsZoneLookupCurrent()
                         ? i32(item->homeSlot)
                         : FindSlot(home->zone->GetIndex());
    // A box that reaches a portal may need leaves in the next zone, which a climb through this
    // zone's tree cannot find.
    const bool straddles =
        slot >= 0 && TouchesPortalsOf(u32(slot), bounds, nullptr);
    if (!straddles) {
      // Still inside its one leaf's cell: the links stay.
      if (item->leafCount == 1 &&
          ContainsBox(m_itemLinks[item->firstLink].leaf->cellBox, bounds)) {
        if (m_itemLinks[item->firstLink].leaf->lightCount)
          UpdateItemLights(index);
        return;
      }
      // Climbs to the nearest ancestor whose cell holds the whole box. Leaving the root cell makes
      // start null and leads to the full search.
      QuadTreeNode *start = home;
      while (start && !ContainsBox(start->cellBox, bounds))
        start = start->parent;
      if (start && start == item->keepStart && item->keep.Holds(bounds)) {
        // The walk from start would find the leaves it found last time, which are
        // the item's links, and the same home.
        RelistItem(index);
        UpdateItemLights(index);
        return;
      }
      if (start) {
        MemoryTagScope tag("Scene");
        UnlinkItem(index);
        i32 tail = -1;
        QuadTreeNode *parent = nullptr;
        BoxTestBounds keep;
        const u32 n = LinkItemToZone(index, start, tail, &parent, &keep);
        // With no leaf found, control falls through to the full search, where the second
        // UnlinkItem has nothing left to release.
        if (n) {
          SceneItem &relinked = m_items[size_t(index)];
          relinked.leafCount = n;
          // Falls back to start when the walk reports no parent, so that home is set and the next
          // move can take the short paths.
          relinked.home = parent ? parent : start;
          relinked.homeSlot = u32(slot);
          relinked.keepStart = start;
          relinked.keep = keep;
          UpdateItemLights(index);
          return;
        }
      }
    }
  }
  MemoryTagScope tag("Scene");
  UnlinkItem(index);
  LinkItemToZones(index);
  UpdateItemLights(index);
}

// Gathers leaves from all zones into m_leafScratch and returns that same vector. The result lasts
// only until the next call or the next item relink, which clears it.
const std::vector<QuadTreeNode *> &
Scene::CollectLeavesInCellBox(const Aabb &box) {
  m_leafScratch.clear();
  for (const ZoneEntry &entry : m_zones) {
    if (m_scratch0.size() < size_t(entry.zone->GetNodeCount()) + 1)
      m_scratch0.resize(size_t(entry.zone->GetNodeCount()) + 1, 0);
    entry.zone->CollectLeavesInCellBox(box, m_scratch0.data(), m_leafScratch,
                                       nullptr);
  }
  return m_leafScratch;
}

// Appends the owners of items whose bounds overlap the world-space box around localBox, without
// clearing the vector, and returns the number added. That box can exceed the turned original:
// sides from -1 to 1 turned 45 degrees about y reach about 1.41 in x and z.
u32 Scene::FindItemsInBox(const Aabb &localBox, const Matrix4 &world,
                          std::vector<void *> &owners) {
  // A new counter value makes the stamps of earlier queries stale without a pass over the items.
  ++m_queryCounter;
  Aabb w = QuadTreeNode::EmptyBox();
  for (u32 c = 0; c < 8; ++c) {
    const Vec3 p = world.TransformPoint(localBox.GetCorner(c));
    w.min = Vec3(std::min(w.min.x, p.x), std::min(w.min.y, p.y),
                 std::min(w.min.z, p.z));
    w.max = Vec3(std::max(w.max.x, p.x), std::max(w.max.y, p.y),
                 std::max(w.max.z, p.z));
  }
  u32 found = 0;
  for (const QuadTreeNode *leaf : CollectLeavesInCellBox(w)) {
    for (i32 n = leaf->firstItemLink; n >= 0; n = m_leafNodes[n].next) {
      SceneItem &item = m_items[size_t(m_leafNodes[n].item)];
      // The stamp keeps an item listed in several leaves from being reported twice. The bounds
      // test is needed because a leaf's cell can meet the box while the item does not.
      if (!item.owner || item.queryStamp == m_queryCounter ||
          !Overlaps(item.bounds, w))
        continue;
      item.queryStamp = m_queryCounter;
      owners.push_back(item.owner);
      ++found;
    }
  }
  return found;
}

// Gives an empty list for a bad index, and for a freed one too, since RemoveItem has dropped its
// links.
void Scene::GetItemLeaves(i32 index,
                          std::vector<const QuadTreeNode *> &out) const {
  out.clear();
  if (index < 0 || size_t(index) >= m_items.size())
    return;
  for (i32 l = m_items[size_t(index)].firstLink; l >= 0;
       l = m_itemLinks[l].next)
    out.push_back(m_itemLinks[l].leaf);
}

} // namespace zel
