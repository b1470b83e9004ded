// Static decals: the batches shared by the zone leaves (one per lightmap, diffuse texture
// and surface type), the zone decal lists and the zone-batch links with their node pool,
// the zone queue and the drawing of the ranges of leaves drawn in the frame.
#include <algorithm>
#include <cstring>

#include "engine/DecalsSystem.h"
#include "engine/Scene.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Timer.h"
#include "rendersystem/Geometry.h"
#include "rendersystem/Material.h"
#include "rendersystem/MaterialInst.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MaterialParams.h"
#include "rendersystem/MaterialPattern.h"
#include "rendersystem/Pins.h"
#include "rendersystem/Texture.h"
#include "rendersystem/VertexWriter.h"

namespace zel {

namespace {

// Runs of visible ranges with fewer than this many hidden ranges between them go out as one draw.
// The hidden ranges in the gap are drawn too, in exchange for fewer draw calls.
constexpr u32 DECAL_BATCH_MERGE_GAP = 5;

// The texture map's address is preferred, so two Texture objects that share one map give the same
// key and their decals share a batch. Without a map the object itself is the key, and null stays
// null.
const void* DecalTextureKey(rend::Texture* t)
{
    if (!t)
        return nullptr;
    return t->GetTexMap() ? static_cast<const void*>(t->GetTexMap()) : static_cast<const void*>(t);
}

// Does nothing when the material, the texture or the parameter is absent, so a decal without, say,
// a normal map leaves that sampler as the material had it.
void DecalSetSampler(rend::Material* material, const char* param, rend::Texture* texture)
{
    if (!material || !texture)
        return;
    const u32 common = rend::ShaderConstant::FindCommonName(param);
    if (common == rend::COMMON_PARAM_NONE)
        return;
    if (rend::MaterialParam* p = material->FindCommonParam(common))
        p->SetTexture(texture);
}

// True when no bit is set in any of the three segments, which is when ClearSegmentRanges gives the
// link back.
bool DecalMaskEmpty(const u32 (&mask)[3][DECAL_MASK_WORDS])
{
    for (const auto& seg : mask)
        for (u32 w : seg)
            if (w)
                return false;
    return true;
}

} // namespace

// --- Node pool ------------------------------------------------------------------

i32 DecalLinkPool::AllocNode()
{
    // Freed nodes are reused before the array grows. Nodes refer to each other by index, so growth
    // does not disturb the lists. Returns -1 once DECAL_MAX_NODES exist and none is free.
    i32 i;
    if (m_freeHead >= 0) {
        i = m_freeHead;
        m_freeHead = m_nodes[size_t(i)].next;
    } else {
        if (m_nodes.size() >= DECAL_MAX_NODES)
            return -1;
        m_nodes.emplace_back();
        i = i32(m_nodes.size() - 1);
    }
    // Both links pointing at the node itself mean "in no list". List ends use -1 instead, so the
    // two states can be told apart.
    m_nodes[size_t(i)] = Node{nullptr, i, i};
    ++m_used;
    return i;
}

// Joins the neighbours and leaves the node pointing at itself. It neither returns the node to the
// free list nor updates a stored head; RemoveValue does the first and hands its caller what is
// needed for the second.
void DecalLinkPool::Detach(i32 i)
{
    if (i < 0 || size_t(i) >= m_nodes.size())
        return;
    Node& n = m_nodes[size_t(i)];
    if (n.prev >= 0 && n.prev != i)
        m_nodes[size_t(n.prev)].next = n.next == i ? -1 : n.next;
    if (n.next >= 0 && n.next != i)
        m_nodes[size_t(n.next)].prev = n.prev == i ? -1 : n.prev;
    n.prev = n.next = i;
}

// Returns the new node, which is now the head, and the caller must store it as such. The value
// given as head has to be a real head or -1, because the new node's prev is set to -1 whatever
// preceded it. On -1 the old list is unchanged.
i32 DecalLinkPool::InsertBefore(i32 head, ZoneBatchLink* value)
{
    const i32 i = AllocNode();
    if (i < 0)
        return -1;
    Node& n = m_nodes[size_t(i)];
    n.value = value;
    n.prev = -1;
    n.next = head;
    if (head >= 0)
        m_nodes[size_t(head)].prev = i;
    return i;
}

// Returns the head to store afterwards: the following node if the head was removed, otherwise the
// same head, also when the value is not found. The guard ends the walk even if the links form a
// loop.
i32 DecalLinkPool::RemoveValue(i32 head, ZoneBatchLink* value)
{
    for (i32 i = head, guard = 0; i >= 0 && guard <= i32(m_nodes.size()); i = m_nodes[size_t(i)].next, ++guard) {
        if (m_nodes[size_t(i)].value != value)
            continue;
        // Read before Detach, which overwrites the node's own links.
        const i32 next = m_nodes[size_t(i)].next;
        const i32 newHead = i == head ? next : head;
        Detach(i);
        m_nodes[size_t(i)].value = nullptr;
        // The free list is threaded through next alone. prev keeps pointing at the node itself,
        // and FindHead relies on that to recognise a free node.
        m_nodes[size_t(i)].next = m_freeHead;
        m_freeHead = i;
        --m_used;
        return newHead;
    }
    return head;
}

i32 DecalLinkPool::FindHead(i32 i) const
{
    if (i < 0 || size_t(i) >= m_nodes.size())
        return -1;
    // Detached and free nodes point back at themselves (a free one's next links the free
    // list).
    if (m_nodes[size_t(i)].prev == i)
        return -1;
    // Only a head has prev at -1. The guard limits the walk to the number of nodes.
    for (u32 guard = 0; m_nodes[size_t(i)].prev >= 0 && guard < m_nodes.size(); ++guard)
        i = m_nodes[size_t(i)].prev;
    return i;
}

// --- Zone lists and links -------------------------------------------------------

i32 DecalsSystem::AllocZoneList()
{
    // A freed index is reset and handed out again before the array grows, so an index kept after
    // FreeZoneList may come to name another zone's list.
    MemoryTagScope tag("Scene/Decals");
    if (!m_freeZoneLists.empty()) {
        const i32 i = m_freeZoneLists.back();
        m_freeZoneLists.pop_back();
        m_zoneLists[size_t(i)] = ZoneDecalList();
        return i;
    }
    m_zoneLists.emplace_back();
    return i32(m_zoneLists.size() - 1);
}

// An unknown or already freed index is ignored. Without the search a second call would put the
// index in the free list twice, and two zones would then share one list.
void DecalsSystem::FreeZoneList(i32 index)
{
    ZoneDecalList* l = GetZoneList(index);
    if (!l || std::find(m_freeZoneLists.begin(), m_freeZoneLists.end(), index) != m_freeZoneLists.end())
        return;
    // FreeLink lowers linkCount, which is what ends this loop. Taking the last link each time
    // means there are no later entries to shift. The vertices stay in their segments, but no link
    // refers to them any more.
    while (l->linkCount > 0) {
        ZoneBatchLink* link = l->links[l->linkCount - 1];
        FreeLink(u32(link->batch), link);
    }
    m_freeZoneLists.push_back(index);
}

// DrawStatic skips lists whose stamp is not the current frame counter, so a leaf has to be marked
// in the same frame, before the drawing.
void DecalsSystem::MarkZoneDrawn(i32 list)
{
    if (ZoneDecalList* l = GetZoneList(list))
        l->drawnFrame = m_frameCounter;
}

// Takes a returned link first, then the next unused entry of m_links, and gives null when both are
// exhausted. The link comes back reset and belongs to no zone list or batch yet.
ZoneBatchLink* DecalsSystem::AllocLink()
{
    if (!m_freeLinks.empty()) {
        ZoneBatchLink* l = m_freeLinks.back();
        m_freeLinks.pop_back();
        *l = ZoneBatchLink();
        return l;
    }
    if (m_linksUsed >= DECAL_MAX_LINKS)
        return nullptr;
    ZoneBatchLink* l = &m_links[m_linksUsed++];
    *l = ZoneBatchLink();
    return l;
}

// Undoes both registrations made by StoreStatic, the node in the batch's list and the entry in the
// zone list, and only then resets the link, since its zoneList field is needed for the lookup. The
// later entries of the zone list move down by one, so code walking that list must not rely on its
// position afterwards.
void DecalsSystem::FreeLink(u32 batch, ZoneBatchLink* link)
{
    if (batch < m_batches.size())
        m_batches[batch].linkHead = m_nodes.RemoveValue(m_batches[batch].linkHead, link);
    if (ZoneDecalList* zl = GetZoneList(link->zoneList)) {
        for (i32 i = 0; i < zl->linkCount; ++i) {
            if (zl->links[i] != link)
                continue;
            for (i32 k = i + 1; k < zl->linkCount; ++k)
                zl->links[k - 1] = zl->links[k];
            zl->links[--zl->linkCount] = nullptr;
            break;
        }
    }
    *link = ZoneBatchLink();
    m_freeLinks.push_back(link);
}

// Forgets which zones use the segment's ranges, because its vertex space is about to be reused or
// has faded out. Links with no range left in the other two segments are freed, which can also
// change the batch's linkHead.
void DecalsSystem::ClearSegmentRanges(u32 segment, u32 batch)
{
    DecalBatch& b = m_batches[batch];
    for (i32 i = b.linkHead; i >= 0;) {
        const DecalLinkPool::Node& node = m_nodes.GetNode(i);
        // Fetched first because FreeLink puts this node on the free list and overwrites its next.
        const i32 next = node.next;
        ZoneBatchLink* link = node.value;
        if (link) {
            std::fill(std::begin(link->ranges[segment]), std::end(link->ranges[segment]), 0u);
            if (DecalMaskEmpty(link->ranges))
                FreeLink(batch, link);
        }
        i = next;
    }
}

// --- The zone queue -------------------------------------------------------------

void DecalsSystem::QueueZoneDecal(i32 list, const DecalRequest& request)
{
    // A full queue or an unknown list drops the decal without a message.
    if (m_zoneQueueCount >= DECAL_QUEUE_SIZE || !GetZoneList(list))
        return;
    QueueEntry& e = m_zoneQueue[m_zoneQueueCount++];
    e.list = list;
    // The projector is built at once, while clipping waits for ProcessZoneQueue, so the request
    // need not outlive this call.
    DecalProjector::FromRequest(request, e.projector);
}

void DecalsSystem::QueueZoneProjector(i32 list, const DecalProjector& projector)
{
    if (m_zoneQueueCount >= DECAL_QUEUE_SIZE || !GetZoneList(list))
        return;
    QueueEntry& e = m_zoneQueue[m_zoneQueueCount++];
    e.list = list;
    e.projector = projector;
}

// Batches are told apart by lightmap, diffuse map and surface type only. The normal and second
// diffuse textures are set from the projector that created the batch and are not compared. The
// returned index stays valid as m_batches grows.
i32 DecalsSystem::FindOrAddBatch(const DecalProjector& p)
{
    const void* lightmap = DecalTextureKey(p.lightmapTexture);
    const void* diffuse = DecalTextureKey(p.diffuseTexture);
    for (size_t i = 0; i < m_batches.size(); ++i) {
        const DecalBatch& b = m_batches[i];
        if (b.lightmapKey == lightmap && b.diffuseKey == diffuse && b.surfaceType == p.surfaceType)
            return i32(i);
    }
    MemoryTagScope tag("Scene/Decals");
    DecalBatch b;
    // If the manager or the pattern is missing, the batch is still added, so later decals with the
    // same key find it instead of adding another.
    if (rend::MaterialManager* materials = rend::MaterialManager::Get())
        if (rend::MaterialPattern* pattern = materials->FindPattern("Decals")) {
            b.material = pattern->CreateMaterial();
            if (b.material) {
                b.material->AddRef();
                u32 pins = b.material->GetPins();
                // The surface type is written into the material's pins, so one material can serve
                // only one type; that is why the type is part of the key.
                rend::Pins::Set(pins, rend::PIN_TYPE, u8(p.surfaceType));
                b.material->SetPins(pins);
                DecalSetSampler(b.material, "DiffuseSampler", p.diffuseTexture);
                DecalSetSampler(b.material, "NormalSampler", p.normalTexture);
                DecalSetSampler(b.material, "Diffuse2Sampler", p.diffuse2Texture);
                DecalSetSampler(b.material, "LightmapSampler", p.lightmapTexture);
            }
        }
    b.lightmapKey = lightmap;
    b.diffuseKey = diffuse;
    b.surfaceType = p.surfaceType;
    // -1 means no segment is open. The first StoreStatic advances it to (-1 + 1) % 3 = 0.
    b.currentSegment = -1;
    b.segments[0].rangeCount = -1;
    b.linkHead = -1;
    m_batches.push_back(b);
    return i32(m_batches.size() - 1);
}

// Appends the n vertices in m_scratch to the batch's current segment and marks their range in the
// link between zone and batch. The three segments form a ring: when the current one is full, the
// next is emptied and reused. n must be above zero.
void DecalsSystem::StoreStatic(const QueueEntry& e, u32 n)
{
    ZoneDecalList* zl = GetZoneList(e.list);
    if (!zl)
        return;
    const i32 bi = FindOrAddBatch(e.projector);
    DecalBatch& b = m_batches[size_t(bi)];
    // The link first: a full list or pool drops the decal before any vertex is written.
    ZoneBatchLink* link = nullptr;
    // A zone list holds at most one link per batch, and all its decals in that batch share the
    // link's masks.
    for (i32 i = 0; i < zl->linkCount; ++i)
        if (zl->links[i]->batch == bi)
            link = zl->links[i];
    if (!link) {
        // A new link needs a slot in the zone list, a list node and a link, so all three are
        // checked together.
        if (zl->linkCount >= i32(DECAL_ZONE_LINKS) || m_nodes.GetUsedCount() >= DECAL_MAX_NODES ||
            (m_freeLinks.empty() && m_linksUsed >= DECAL_MAX_LINKS)) {
            // Limits the warning to once per frame, however many decals are dropped.
            if (m_droppedFrame != u32(m_frameCounter)) {
                m_droppedFrame = u32(m_frameCounter);
                ZEL_LOG_WARNING("DecalsSystem: no room for another zone-batch link; the decal is dropped");
            }
            return;
        }
    }
    u32 seg = b.currentSegment < 0 ? 0u : u32(b.currentSegment);
    // Starting at the capacity makes v + n too large for any n above zero, so having no open
    // segment or a full range table leads to a new segment by the same test as a lack of vertices.
    u32 v = DECAL_BATCH_VERTICES;
    if (b.currentSegment >= 0 && u32(b.segments[seg].rangeCount) < DECAL_BATCH_RANGES) {
        const DecalBatchSegment& s = b.segments[seg];
        // Ranges are packed without gaps, so the next free vertex is the end of the last range:
        // first 30 and count 12 give 42.
        v = s.rangeCount > 0 ? u32(s.ranges[s.rangeCount - 1].first) + s.ranges[s.rangeCount - 1].count : 0u;
    }
    if (v + n > DECAL_BATCH_VERTICES) {
        b.currentSegment = (b.currentSegment + 1) % 3;
        seg = u32(b.currentSegment);
        DecalBatchSegment& s = b.segments[seg];
        // Geometry and material instance are made on a segment's first use and kept when the ring
        // comes round again.
        if (!s.geometry) {
            MemoryTagScope tag("Scene/Decals");
            s.geometry = rend::Geometry::Create(DECAL_BATCH_VERTICES, 0, rend::PRIM_TRIANGLES, DECAL_FORMAT_XNPAPT1TN);
            if (s.geometry)
                s.geometry->AddRef();
            if (b.material) {
                s.instance = rend::MaterialInst::Create(b.material);
                if (s.instance)
                    s.instance->AddRef();
            }
        }
        // The segment after the one just opened is the next to be reused, so its fade-out starts
        // now.
        b.segments[(seg + 1) % 3].fade = 1.0f;
        s.rangeCount = 0;
        if (s.instance)
            s.instance->SetFloat(rend::COMMON_TRANSPARENCY, 1.0f);
        // A negative fade means the segment is not fading; DrawStatic only steps values above
        // zero. The transparency is set back to 1 because a finished fade leaves it at 0.
        s.fade = -1.0f;
        ClearSegmentRanges(seg, u32(bi));
        v = 0;
        // Clearing may have freed this list's link to the batch.
        link = nullptr;
        for (i32 i = 0; i < zl->linkCount; ++i)
            if (zl->links[i]->batch == bi)
                link = zl->links[i];
    }
    DecalBatchSegment& s = b.segments[seg];
    if (s.geometry) {
        rend::VertexWriter* w = s.geometry->Lock(i32(n), v, 0, 0, 0);
        if (w && w->GetVertexBase())
            w->AppendVertices(m_scratch.data(), n);
        if (w)
            s.geometry->Unlock();
    }
    if (!link) {
        link = AllocLink();
        const i32 node = link ? m_nodes.InsertBefore(b.linkHead, link) : -1;
        // The link is in no list yet, so on failure it goes straight back to the free links and
        // FreeLink is not needed.
        if (!link || node < 0) {
            if (link) {
                *link = ZoneBatchLink();
                m_freeLinks.push_back(link);
            }
            return;
        }
        link->zoneList = e.list;
        link->batch = bi;
        link->node = node;
        b.linkHead = node;
        zl->links[zl->linkCount++] = link;
    }
    const u32 r = u32(s.rangeCount);
    s.ranges[r] = {u16(v), u16(n)};
    // Bit r of the segment's mask: range 37 is bit 5 of word 1.
    link->ranges[seg][r >> 5] |= 1u << (r & 31);
    ++s.rangeCount;
    // The fuller of two measures, with factors of 1/144 per range and 1/2016 per vertex. For r =
    // 72 and v = 504 they are 0.5 and 0.25, so the oldest segment's fade is cut to at most 0.5. It
    // thus disappears as its replacement fills, and is never raised here.
    const float f = std::max(float(r) * 0.0069444445f, float(v) * 0.0004960318f);
    DecalBatchSegment& oldest = b.segments[(seg + 1) % 3];
    if (oldest.fade > 1.0f - f)
        oldest.fade = 1.0f - f;
}

// Clips and stores the queued decals in the order they were queued. StoreStatic reads m_scratch,
// so each decal has to be stored before the next is clipped.
void DecalsSystem::ProcessZoneQueue()
{
    m_maxZoneQueue = std::max(m_maxZoneQueue, m_zoneQueueCount);
    for (u32 q = 0; q < m_zoneQueueCount; ++q) {
        const QueueEntry& e = m_zoneQueue[q];
        const u32 n = Clip(e.projector, DECAL_FORMAT_XNPAPT1TN);
        if (n == 0)
            continue;
        ++m_clippedStatic;
        const float c = float(m_clippedStatic);
        // Running mean without a stored sum: a mean of 10 after one decal and a second with 20
        // vertices give 10 * 1/2 + 20/2 = 15.
        m_meanVertices = m_meanVertices * (c - 1.0f) / c + float(n) / c;
        StoreStatic(e, n);
    }
    m_zoneQueueCount = 0;
}

// --- Drawing --------------------------------------------------------------------

void DecalsSystem::DrawStatic(float frameTime)
{
    const auto queue = Scene::GetQueueFunction();
    for (u32 bi = 0; bi < m_batches.size(); ++bi) {
        DecalBatch& b = m_batches[bi];
        for (u32 i = 0; i < 3; ++i) {
            // Starts with the segment after the current one, so the oldest decals are queued first
            // and the newest last. With currentSegment 1 the order is 2, 0, 1.
            const u32 si = u32(b.currentSegment + 1 + i32(i)) % 3;
            DecalBatchSegment& s = b.segments[si];
            if (!s.geometry)
                continue;
            u32 mask[DECAL_MASK_WORDS] = {};
            bool any = false;
            // Collects the ranges of the zones drawn this frame into one mask, so that
            // neighbouring ranges from different zones can share a draw.
            for (i32 n = b.linkHead; n >= 0; n = m_nodes.GetNode(n).next) {
                const ZoneBatchLink* link = m_nodes.GetNode(n).value;
                const ZoneDecalList* zl = link ? GetZoneList(link->zoneList) : nullptr;
                if (!zl || zl->drawnFrame != m_frameCounter)
                    continue;
                for (u32 w = 0; w < DECAL_MASK_WORDS; ++w) {
                    mask[w] |= link->ranges[si][w];
                    any |= link->ranges[si][w] != 0;
                }
            }
            // This comes before the fade step, so a segment with nothing in view does not fade
            // further this frame.
            if (!any)
                continue;
            // Runs of set bits, then runs closer than five ranges merged.
            struct Run {
                u32 start, length;
            } runs[DECAL_BATCH_RANGES];
            u32 runCount = 0;
            u32 bit = 0;
            constexpr u32 total = DECAL_MASK_WORDS * 32;
            while (bit < total) {
                // Shifts the current bit to position 0. The zero test must come first, as
                // __builtin_ctz is undefined for 0; an empty rest of a word skips to the next one,
                // for example from bit 37 to 64.
                const u32 w = mask[bit >> 5] >> (bit & 31);
                if (w == 0) {
                    bit = ((bit >> 5) + 1) << 5;
                    continue;
                }
                bit += u32(__builtin_ctz(w));
                const u32 start = bit;
                while (bit < total) {
                    const u32 off = bit & 31;
                    // The trailing zeros of the inverted word count the consecutive ones. A fully
                    // set word inverts to 0 and is taken as 32. With off 28 and the top four bits
                    // set, ones is 4, and 28 + 4 = 32 carries the run on into the next word.
                    const u32 inv = ~(mask[bit >> 5] >> off);
                    u32 ones = inv ? u32(__builtin_ctz(inv)) : 32u;
                    ones = std::min(ones, 32u - off);
                    bit += ones;
                    if (off + ones < 32)
                        break;
                }
                // After a run over ranges 0 to 2, one starting at 7 has a gap of 4 and is merged,
                // while one starting at 8 has a gap of 5 and stays separate.
                if (runCount > 0 && start - (runs[runCount - 1].start + runs[runCount - 1].length) < DECAL_BATCH_MERGE_GAP)
                    runs[runCount - 1].length = bit - runs[runCount - 1].start;
                else
                    runs[runCount++] = Run{start, bit - start};
            }
            if (s.fade > 0.0f) {
                // With m_fadeTime 2 and frameTime 0.5, each drawn frame takes 0.25 off.
                s.fade -= m_fadeTime > 0.0f ? frameTime / m_fadeTime : 1.0f;
                if (s.fade < 0.0f) {
                    s.fade = -1.0f;
                    if (s.instance)
                        s.instance->SetFloat(rend::COMMON_TRANSPARENCY, 0.0f);
                    s.rangeCount = 0;
                    // The link list was fully walked above, so freeing links here cannot upset
                    // that loop.
                    ClearSegmentRanges(si, bi);
                } else if (s.instance) {
                    s.instance->SetFloat(rend::COMMON_TRANSPARENCY, s.fade);
                }
            }
            if (s.rangeCount <= 0)
                continue; // emptied by the fade that just ended
            for (u32 r = 0; r < runCount; ++r) {
                // rangeCount is above zero here and a run holds at least one range, so the
                // subtraction cannot wrap below zero.
                const u32 lastRange = std::min(runs[r].start + runs[r].length, u32(s.rangeCount)) - 1;
                if (runs[r].start > lastRange)
                    continue;
                const u32 first = s.ranges[runs[r].start].first;
                // One span can cover the whole run because ranges lie back to back in the vertex
                // buffer. If the first range starts at 20 and the last is {32, 9}, vertices 20 to
                // 40 are drawn.
                const u32 end = u32(s.ranges[lastRange].first) + s.ranges[lastRange].count;
                if (s.instance && end > first)
                    queue(s.instance, s.geometry, u16(first), u16(end - first), 0.0f);
                // The length includes hidden ranges that merging took in.
                m_rangesDrawn += runs[r].length;
                ++m_drawCalls;
            }
        }
    }
}

// Counts ranges held in the segments, whether or not their zones are in view; rangeCount can be
// -1, hence the test for above zero.
u32 DecalsSystem::GetStoredRangeCount() const
{
    u32 n = 0;
    for (const DecalBatch& b : m_batches)
        for (const DecalBatchSegment& s : b.segments)
            if (s.geometry && s.rangeCount > 0)
                n += u32(s.rangeCount);
    return n;
}

// At most three per batch. An emptied segment still counts, since its geometry is kept for reuse.
u32 DecalsSystem::GetSegmentGeometryCount() const
{
    u32 n = 0;
    for (const DecalBatch& b : m_batches)
        for (const DecalBatchSegment& s : b.segments)
            if (s.geometry)
                n += 1;
    return n;
}

} // namespace zel
