// Dynamic lights and projectors: the leaves and items each reaches, the leaves' light
// lists with their shader constants (lit arrays) and the frame's projector sets.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/Scene.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "rendersystem/Camera.h"
#include "rendersystem/HelperDraw.h"
#include "rendersystem/MaterialInst.h"
#include "rendersystem/MaterialParams.h"
#include "rendersystem/Pins.h"

namespace zel {

namespace {

// At 0, DrawProjectors drops the frame's records without building any sets; the records are
// cleared at the end of the call in either case.
CVar g_drawProjectors("g_drawProjectors", CVAR_INT, "1", CVAR_NOSAVE);
// Nonzero draws the frustum, bounds and position of each projector not withdrawn, culled ones
// included. It has no effect while g_drawProjectors is 0, as DrawProjectors has returned by then.
CVar scene_showProjectors("scene_showProjectors", CVAR_INT, "0", CVAR_NOSAVE);

constexpr u32 PROJECTOR_DEBUG_COLOUR = 0xFFC0F9F0;
constexpr u32 FLOOD_RESERVE = 256;
// The close tests of a light's search that a move tries again; past these the
// others' margins bound the move.
constexpr u32 LIGHT_CLOSE_TESTS = 32;

// The set holds 256 zone slots in eight words: slot 70 is bit 6 of word 2. A slot from 256 up is
// dropped here, and HasSlot reports it as absent.
void SetSlot(u32 (&slots)[8], u32 slot)
{
    if (slot < 256)
        slots[slot >> 5] |= 1u << (slot & 31);
}

bool HasSlot(const u32 (&slots)[8], u32 slot)
{
    return slot < 256 && (slots[slot >> 5] >> (slot & 31)) & 1u;
}

// The comparisons include equality, so boxes that only share a face, edge or corner count as
// overlapping.
bool BoxesOverlap(const Aabb& a, const Aabb& b)
{
    return a.min.x <= b.max.x && a.max.x >= b.min.x && a.min.y <= b.max.y && a.max.y >= b.min.y &&
           a.min.z <= b.max.z && a.max.z >= b.min.z;
}

// Only the flagged fields are read from the source, so a caller need fill in no others; the rest
// of the target stays as it was.
void CopyFields(SceneLightDesc& to, const SceneLightDesc& from, u32 changes)
{
    if (changes & LIGHT_CHANGE_POSITION)
        to.position = from.position;
    if (changes & LIGHT_CHANGE_INNER)
        to.innerRadius = from.innerRadius;
    if (changes & LIGHT_CHANGE_OUTER)
        to.outerRadius = from.outerRadius;
    if (changes & LIGHT_CHANGE_COLOR)
        to.color = from.color;
    if (changes & LIGHT_CHANGE_COLOR2)
        to.color2 = from.color2;
    if (changes & LIGHT_CHANGE_INTENSITY)
        to.intensity = from.intensity;
    if (changes & LIGHT_CHANGE_STATIC)
        to.lightsStatic = from.lightsStatic;
}

// Unpacks ARGB into r, g, b, a order and scales all four, alpha too, without clamping. 0xFF804000
// at intensity 2 gives about 1.004, 0.502, 0 and 2.
void ColourTimes(u32 argb, float intensity, float* out)
{
    out[0] = float((argb >> 16) & 0xFF) / 255.0f * intensity;
    out[1] = float((argb >> 8) & 0xFF) / 255.0f * intensity;
    out[2] = float(argb & 0xFF) / 255.0f * intensity;
    out[3] = float(argb >> 24) / 255.0f * intensity;
}

} // namespace

// --- The leaves' side ---

void SceneZone::AddLight(QuadTreeNode& leaf, u16 light)
{
    if (leaf.lightCount >= LEAF_MAX_LIGHTS)
        return;
    // Leaves hold no lit array until their first light. The count goes up only once there is an
    // array, so a count above zero implies one.
    if (!leaf.litArray) {
        Scene* scene = leaf.zone ? leaf.zone->GetScene() : nullptr;
        leaf.litArray = scene ? scene->AllocLitArray() : nullptr;
        if (!leaf.litArray)
            return;
    }
    leaf.litArray->lights[leaf.lightCount++] = light;
    leaf.lightsChanged = 1;
}

// Closes the gap rather than swapping in the last entry, because order matters:
// UpdateLightConstants gives its few slots to the first static lights in the list. The array stays
// with the leaf even at zero lights and goes back to the pool when the constants are next updated.
void SceneZone::RemoveLight(QuadTreeNode& leaf, u16 light)
{
    if (!leaf.litArray)
        return;
    u16* lights = leaf.litArray->lights;
    for (u32 i = 0; i < leaf.lightCount; ++i) {
        if (lights[i] != light)
            continue;
        // Moves only the entries after the removed one: with 5 lights and i = 1, that is 3
        // entries.
        std::memmove(lights + i, lights + i + 1, (leaf.lightCount - i - 1) * sizeof(u16));
        --leaf.lightCount;
        leaf.lightsChanged = 1;
        return;
    }
}

// Turns the leaf's light list into shader constants and hands them to the material instance of
// each of its parts. This is the step that answers lightsChanged, which the list edits and
// MarkLightChanged set.
void SceneZone::UpdateLightConstants(QuadTreeNode& leaf)
{
    SceneZone* zone = leaf.zone;
    Scene* scene = zone ? zone->GetScene() : nullptr;
    // Cleared ahead of the early return, so a leaf without a zone or scene is not left marked.
    leaf.lightsChanged = 0;
    if (!zone || !scene)
        return;
    LitArray* lit = leaf.litArray;
    u32 written = 0;
    if (leaf.lightCount == 0) {
        // The instances stop reading the array before it goes back to the pool.
        if (lit) {
            scene->FreeLitArray(lit);
            leaf.litArray = nullptr;
        }
        lit = nullptr;
    } else if (lit) {
        // The instances are given the whole arrays whatever the number of lights, so unused slots
        // must read as zero. Arrays from the pool also still hold the numbers of their last leaf.
        std::fill(std::begin(lit->positions), std::end(lit->positions), 0.0f);
        std::fill(std::begin(lit->attenuation), std::end(lit->attenuation), 0.0f);
        std::fill(std::begin(lit->colors), std::end(lit->colors), 0.0f);
        // Where each slot's scale and offset go in the two attenuation vectors.
        static constexpr u8 SCALE_AT[LEAF_LIT_LIGHTS] = {0, 1, 5, 4};
        static constexpr u8 OFFSET_AT[LEAF_LIT_LIGHTS] = {3, 2, 6, 7};
        for (u32 i = 0; i < leaf.lightCount && written < LEAF_LIT_LIGHTS; ++i) {
            const SceneLight* light = scene->GetLight(lit->lights[i]);
            // A skipped light takes no slot, so the next static light moves up. The loop may
            // therefore pass over more than LEAF_LIT_LIGHTS entries before the slots are full.
            if (!light || !light->desc.lightsStatic)
                continue;
            const SceneLightDesc& d = light->desc;
            float* pos = lit->positions + written * 4;
            pos[0] = d.position.x;
            pos[1] = d.position.y;
            pos[2] = d.position.z;
            pos[3] = 0.0f;
            // Equal radii would divide by zero: a hard edge instead.
            const float range = std::max(d.outerRadius - d.innerRadius, 1e-4f);
            // Distance times scale less offset is 0 at the inner radius and 1 at the outer. Radii
            // 2 and 6 give a range of 4, a scale of 0.25 and an offset of 0.5: 2 * 0.25 - 0.5 = 0
            // and 6 * 0.25 - 0.5 = 1.
            lit->attenuation[SCALE_AT[written]] = 1.0f / range;
            lit->attenuation[OFFSET_AT[written]] = d.innerRadius / range;
            // Each slot takes eight floats, color then color2, which is why the colours are passed
            // on as LEAF_LIT_LIGHTS * 2 vectors.
            ColourTimes(d.color, d.intensity, lit->colors + written * 8);
            ColourTimes(d.color2, d.intensity, lit->colors + written * 8 + 4);
            ++written;
        }
    }
    for (u32 i = 0; i < leaf.partCount; ++i) {
        rend::MaterialInst* inst = zone->GetPartInstance(leaf.firstPart + i);
        if (!inst)
            continue;
        if (lit) {
            inst->SetFloat4Array(rend::COMMON_LIGHTS_POS, lit->positions, LEAF_LIT_LIGHTS);
            inst->SetFloat4Array(rend::COMMON_LIGHTS_COLORS, lit->colors, LEAF_LIT_LIGHTS * 2);
            inst->SetFloat4Array(rend::COMMON_LIGHTS_SIZE, lit->attenuation, 2);
        }
        inst->SetPin(rend::PIN_LIGHT, u8(written));
    }
    leaf.lightWritten = u8(written);
}

// Leaves the list as a removal followed by an addition would: relisting 7 in 3, 7, 9 gives 3, 9,
// 7. The count does not change when the light is found, so the capacity test cannot drop it.
void SceneZone::RelistLight(QuadTreeNode& leaf, u16 light)
{
    if (leaf.litArray) {
        u16* lights = leaf.litArray->lights;
        for (u32 i = 0; i < leaf.lightCount; ++i) {
            if (lights[i] != light)
                continue;
            if (i + 1 < leaf.lightCount) {
                std::memmove(lights + i, lights + i + 1, (leaf.lightCount - i - 1) * sizeof(u16));
                lights[leaf.lightCount - 1] = light;
            }
            leaf.lightsChanged = 1;
            return;
        }
    }
    // Reached when the light is linked to this leaf but not on its list, as after an addition that
    // met a full list. There may be room by now.
    AddLight(leaf, light);
}

// Keeps a pointer to the set, not a copy, so the set's memory must last as long as the leaf's
// pointer is used; the stamp tells which frame it belongs to. Projectors past PROJECTOR_SHADER_MAX
// are cut, which drops those with the highest bits in the mask.
void SceneZone::SetProjectors(QuadTreeNode& leaf, const ProjectorSet& set, u32 frame)
{
    const u32 count = std::min(set.count, PROJECTOR_SHADER_MAX);
    leaf.projectorPins = count;
    leaf.projectorMask = rend::Pins::FieldMask(rend::PIN_PROJ_LIGHTS);
    leaf.projectorStamp = frame;
    leaf.projectorSet = &set;
    SceneZone* zone = leaf.zone;
    if (!zone || count == 0)
        return;
    for (u32 i = 0; i < leaf.partCount; ++i) {
        rend::MaterialInst* inst = zone->GetPartInstance(leaf.firstPart + i);
        if (!inst)
            continue;
        // A projector has 16 floats of constants, so it takes four float4 entries but only one
        // texture.
        inst->SetFloat4Array(rend::COMMON_PROJ_LIGHTS, set.constants, count * 4);
        inst->SetTextureArray(rend::COMMON_PROJ_LIGHTS_SAMPLERS, set.textures, count);
    }
}

// --- The scene's side ---

void Scene::InitLights()
{
    MemoryTagScope tag("Scene");
    m_freeLights.reserve(SCENE_MAX_LIGHTS);
    m_flood.reserve(FLOOD_RESERVE);
    m_projectors.reserve(PROJECTOR_RESERVE);
    EntityLightTable& table = EntityLightTable::Get();
    table.lights = m_entityLights;
    table.count = SCENE_MAX_LIGHTS;
}

void Scene::ShutdownLights()
{
    EntityLightTable& table = EntityLightTable::Get();
    // The table may have been pointed at another scene's array since; only the scene that still
    // owns the entry clears it.
    if (table.lights == m_entityLights) {
        table.lights = nullptr;
        table.count = 0;
    }
}

// Null for an index not yet handed out and for one that has been freed. The pointer is into a slot
// that is reused, so it may describe another light after a removal and an addition.
const SceneLight* Scene::GetLight(u16 index) const
{
    return index < m_lightHighWater && m_lights[index].inUse ? &m_lights[index] : nullptr;
}

// Each freed index lies below the high water mark: 10 handed out and 3 free leaves 7 in use.
u32 Scene::GetLightsInUse() const
{
    return m_lightHighWater - u32(m_freeLights.size());
}

// Takes the head of a free list threaded through the arrays themselves and adds a block when it is
// empty. The contents are not reset: the leaf's lightCount says which list entries count, and
// UpdateLightConstants fills the rest.
LitArray* Scene::AllocLitArray()
{
    if (!m_freeLit) {
        MemoryTagScope tag("Scene/LitArrays");
        std::unique_ptr<LitArray[]> block(new LitArray[LIT_ARRAY_BLOCK]);
        for (u32 i = 0; i < LIT_ARRAY_BLOCK; ++i)
            block[i].nextFree = i + 1 < LIT_ARRAY_BLOCK ? &block[i + 1] : nullptr;
        m_freeLit = &block[0];
        m_freeLitCount += LIT_ARRAY_BLOCK;
        // Moving the unique_ptr leaves the arrays where they are, so m_freeLit and the links set
        // above stay valid, as they do when the vector of blocks grows.
        m_litBlocks.push_back(std::move(block));
    }
    LitArray* a = m_freeLit;
    m_freeLit = a->nextFree;
    a->nextFree = nullptr;
    --m_freeLitCount;
    return a;
}

// The array becomes the next one handed out, so the caller must drop its pointer. Blocks are not
// released here, and null is ignored.
void Scene::FreeLitArray(LitArray* array)
{
    if (!array)
        return;
    array->nextFree = m_freeLit;
    m_freeLit = array;
    ++m_freeLitCount;
}

u32 Scene::GetLitArraysInUse() const
{
    return u32(m_litBlocks.size()) * LIT_ARRAY_BLOCK - m_freeLitCount;
}

namespace {

double PlaneNormalLength(const Plane& plane)
{
    return std::sqrt(double(plane.normal.x) * plane.normal.x + double(plane.normal.y) * plane.normal.y +
                     double(plane.normal.z) * plane.normal.z);
}

// The distance a point at p would have to move along the normal for its plane value to reach the
// given one. The division corrects for normals that are not unit length: normal (0,0,2), d = 4,
// p.z = 5 and value 0 give |10 - 4| / 2 = 3. A zero or NaN normal gives 1e30, too large to limit
// any slack.
double PlaneGap(const Plane& plane, const Vec3& p, double value)
{
    const double n = PlaneNormalLength(plane);
    return n > 0.0 ? std::fabs(double(plane.normal.x) * p.x + double(plane.normal.y) * p.y +
                               double(plane.normal.z) * p.z - plane.d - value) / n
                   : 1e30;
}

} // namespace

// Marks the zones that a sphere, or a box seen from centre, can reach. Zones with hulls are
// flooded through portals from the one that holds the centre; those without are tested by their
// root box alone, even if no start zone is found. Where slack is given, each test lowers it to the
// distance the centre could move before that test might change its answer, so the caller must pass
// in a starting value.
void Scene::FloodZones(const Vec3& centre, float radius, const Aabb* box, u32 (&slots)[8], double* slack)
{
    std::fill(std::begin(slots), std::end(slots), 0u);
    // The margins below are worked out for the sphere tests only, so a box search reports none.
    if (box)
        slack = nullptr;
    const i32 start = FindHullZone(centre, slack);
    if (start >= 0) {
        // Each zone is pushed once, so the stack holds at most the zone count.
        m_flood.clear();
        FloodEntry first;
        first.slot = u32(start);
        first.dirCount = 0;
        first.fromStart = true;
        m_flood.push_back(first);
        SetSlot(slots, u32(start));
        while (!m_flood.empty()) {
            // Copied before the pop, since the pushes below write over that place in the stack or
            // move the whole of it.
            const FloodEntry e = m_flood.back();
            m_flood.pop_back();
            const ZoneEntry& zone = m_zones[e.slot];
            for (u32 i = 0; i < zone.portalCount; ++i) {
                const Portal& portal = m_portals[zone.firstPortal + i];
                if (HasSlot(slots, portal.back))
                    continue;
                const Plane& plane = portal.polygon.plane;
                // From the centre's own zone every portal lies ahead (a zero direction,
                // which only a normal that is not a number fails).
                bool ahead = e.fromStart && Vec3(0.0f, 0.0f, 0.0f).Dot(plane.normal) <= 0.0f;
                // One direction that passes is enough and ends the loop. The margins gathered are
                // those of the directions that failed and the one that passed; while these keep
                // their answers, the ones not tried cannot change the result.
                for (u32 k = 0; k < e.dirCount && !ahead; ++k) {
                    const float along = e.dirs[k].Dot(plane.normal);
                    ahead = along <= 0.0f;
                    if (slack) {
                        // The direction is a portal point less the centre.
                        const double n = PlaneNormalLength(plane);
                        if (n > 0.0)
                            *slack = std::min(*slack, std::fabs(double(e.dirs[k].x) * plane.normal.x +
                                                                double(e.dirs[k].y) * plane.normal.y +
                                                                double(e.dirs[k].z) * plane.normal.z) / n);
                    }
                }
                if (!ahead)
                    continue;
                if (box) {
                    if (plane.ClassifyBox(*box) == 0 || !Sphere{portal.centre, portal.radius}.IntersectsBox(*box))
                        continue;
                } else {
                    const Vec3 d = centre - portal.centre;
                    const bool behind = plane.Distance(centre) > radius;
                    // Taken before the early out, because a portal turned down now could be let
                    // through after a move: rejections bound the slack as much as acceptances do.
                    if (slack)
                        *slack = std::min(*slack, PlaneGap(plane, centre, radius));
                    if (behind)
                        continue;
                    const float far = std::sqrt(d.Dot(d));
                    if (slack)
                        *slack = std::min(*slack, std::fabs(std::sqrt(double(d.x) * d.x + double(d.y) * d.y +
                                                                      double(d.z) * d.z) -
                                                            (double(portal.radius) + radius)));
                    // A sphere that just touches the portal's sphere does not pass.
                    if (far >= portal.radius + radius)
                        continue;
                }
                FloodEntry next;
                next.slot = portal.back;
                // The points of this portal, seen from the centre, are what the next zone's
                // portals are tested against. The count is held to the size of the fixed array in
                // the entry.
                next.dirCount = std::min(portal.polygon.count, CONVEX_POLYGON_CAPACITY);
                next.fromStart = false;
                for (u32 k = 0; k < next.dirCount; ++k)
                    next.dirs[k] = portal.polygon.points[k] - centre;
                // Marked on the push, not on the pop, so a second portal into the same zone cannot
                // stack it again while it waits.
                SetSlot(slots, portal.back);
                m_flood.push_back(next);
            }
        }
    }
    const Sphere sphere{centre, radius};
    const bool current = IsZoneLookupCurrent();
    // The short list of zones without hulls is used only while the lookup is current; otherwise
    // the loop covers all zones and the hasHull test below sorts them out.
    const u32 count = current ? u32(m_hullLessZones.size()) : u32(m_zones.size());
    for (u32 i = 0; i < count; ++i) {
        const u32 slot = current ? m_hullLessZones[i] : i;
        const QuadTreeNode* root = m_zones[slot].zone->GetRoot();
        if (m_zones[slot].hasHull || !root)
            continue;
        if (slack) {
            const Aabb& b = root->cellBox;
            // The gap along each axis, zero where the centre lies within the box's extent. With x
            // from 0 to 10, a centre at x = 13 and inside on y and z, and a radius of 5, the
            // distance is 3 and the margin 2.
            const double dx = centre.x < b.min.x ? double(b.min.x) - centre.x
                                                 : (centre.x > b.max.x ? double(centre.x) - b.max.x : 0.0);
            const double dy = centre.y < b.min.y ? double(b.min.y) - centre.y
                                                 : (centre.y > b.max.y ? double(centre.y) - b.max.y : 0.0);
            const double dz = centre.z < b.min.z ? double(b.min.z) - centre.z
                                                 : (centre.z > b.max.z ? double(centre.z) - b.max.z : 0.0);
            *slack = std::min(*slack, std::fabs(std::sqrt(dx * dx + dy * dy + dz * dz) - double(radius)));
        }
        if (box ? BoxesOverlap(root->cellBox, *box) : sphere.IntersectsBox(root->cellBox))
            SetSlot(slots, slot);
    }
}

// Gathers the leaves that the sphere reaches in the flooded zones, in rising slot order. The
// result is a shared member, overwritten by the next call, which is why LinkLight copies it. home
// is set only when exactly one zone contributes leaves, and is null otherwise.
const std::vector<QuadTreeNode*>& Scene::CollectLightLeaves(const Vec3& centre, float radius, QuadTreeNode** home,
                                                            SphereTestNotes* notes)
{
    m_lightLeaves.clear();
    if (home)
        *home = nullptr;
    // Written as a negation so that a NaN radius also ends here, with no leaves.
    if (!(radius >= LIGHT_MIN_RADIUS))
        return m_lightLeaves;
    u32 slots[8];
    FloodZones(centre, radius, nullptr, slots, notes ? &notes->slack : nullptr);
    u32 contributing = 0;
    QuadTreeNode* found = nullptr;
    for (u32 w = 0; w < 8; ++w)
        for (u32 bits = slots[w]; bits; bits &= bits - 1) {
            const u32 slot = w * 32 + u32(__builtin_ctz(bits));
            // Bits come in rising order, so the remaining ones in this word are out of range too.
            if (slot >= m_zones.size())
                break;
            SceneZone* zone = m_zones[slot].zone;
            if (m_scratch0.size() < size_t(zone->GetNodeCount()) + 1)
                m_scratch0.resize(size_t(zone->GetNodeCount()) + 1, 0);
            QuadTreeNode* parent = nullptr;
            if (zone->CollectLeavesInSphere(zone->GetRoot(), centre, radius, m_scratch0.data(), m_lightLeaves, &parent,
                                            notes)) {
                ++contributing;
                found = parent;
            }
        }
    if (home && contributing == 1)
        *home = found;
    return m_lightLeaves;
}

// Keeps the entity-side copy in step with the description. It runs before entities are told of an
// addition or a change, so that they do not find the old values in the table.
void Scene::SyncEntityLight(u16 index)
{
    const SceneLight& l = m_lights[index];
    EntityLight& e = m_entityLights[index];
    e.position = l.desc.position;
    e.innerRadius = l.desc.innerRadius;
    e.outerRadius = l.desc.outerRadius;
    e.colors[0] = l.desc.color;
    e.colors[1] = l.desc.color2;
    e.intensity = l.desc.intensity;
    e.isStatic = l.desc.lightsStatic != 0;
}

// The leaves only narrow the search; an entity gets the light if the sphere meets the item's own
// bounds. An item can be linked to several leaves, so it is stamped with a fresh counter value on
// the first visit and passed over on later ones.
void Scene::LinkItemsToLight(u16 index)
{
    const Sphere sphere{m_lights[index].desc.position, m_lights[index].desc.outerRadius};
    ++m_queryCounter;
    for (QuadTreeNode* leaf : m_lightLinks[index].leaves) {
        for (i32 n = leaf->firstItemLink; n >= 0; n = m_leafNodes[n].next) {
            SceneItem& item = m_items[size_t(m_leafNodes[n].item)];
            if (!item.renderEntity || item.queryStamp == m_queryCounter)
                continue;
            item.queryStamp = m_queryCounter;
            if (sphere.IntersectsBox(item.bounds))
                item.renderEntity->AddLight(index);
        }
    }
}

// Runs the full search from the light's present description and stores what UpdateLight needs to
// avoid the next one. It overwrites the link list, so a light that is already listed must go
// through UnlinkLight first, or its old leaves would keep it.
void Scene::LinkLight(u16 index)
{
    SceneLight& light = m_lights[index];
    LightLinks& links = m_lightLinks[index];
    QuadTreeNode* home = nullptr;
    // Tests within a few metres of the other way are kept to be tried again, nearest
    // first: a light that moves a little is rarely farther from every other, and one
    // that moves less than a kept test's margin need not try it.
    links.close.clear();
    SphereTestNotes notes;
    notes.kept = &links.close;
    notes.capacity = LIGHT_CLOSE_TESTS;
    // Half the outer radius, held between 0.5 and 4: a radius of 6 keeps tests with margins up to
    // 3, one of 20 up to 4 and one of 0.4 up to 0.5.
    notes.close = std::clamp(0.5 * double(light.desc.outerRadius), 0.5, 4.0);
    CollectLightLeaves(light.desc.position, light.desc.outerRadius, &home, &notes);
    // Kept tests answer only for margins within the close limit, so the slack may not go beyond it
    // even when no other test came near.
    const double slack = std::min(notes.slack, notes.close);
    light.home = home;
    links.leaves.assign(m_lightLeaves.begin(), m_lightLeaves.end());
    links.centre = light.desc.position;
    links.radius = light.desc.outerRadius;
    // Clear of the float rounding of the tests, and of rounding in the radius.
    const double error = m_slackError + 4e-6 * std::fabs(double(links.radius));
    links.slack = std::max(slack - error, 0.0);
    // A margin can fall below zero here; such a test is then tried again on every move within the
    // slack.
    for (SphereTestNotes::BoxTest& test : links.close)
        test.margin = float(double(test.margin) - error);
    // Rising order lets UpdateLight stop at the first margin that is larger than the move.
    std::sort(links.close.begin(), links.close.end(),
              [](const SphereTestNotes::BoxTest& a, const SphereTestNotes::BoxTest& b) { return a.margin < b.margin; });
    ListLight(index);
}

// The description must hold the new position already, since the sphere is built from it. The
// centre and slack in the links are left alone, as they belong to the last full search.
void Scene::RelistLight(u16 index)
{
    // Leaf by leaf, and entity by entity, the same as going off every leaf and entity
    // and back on: each leaf's list and each entity's lights are their own.
    const Sphere sphere{m_lights[index].desc.position, m_lights[index].desc.outerRadius};
    ++m_queryCounter;
    for (QuadTreeNode* leaf : m_lightLinks[index].leaves) {
        SceneZone::RelistLight(*leaf, index);
        for (i32 n = leaf->firstItemLink; n >= 0; n = m_leafNodes[n].next) {
            SceneItem& item = m_items[size_t(m_leafNodes[n].item)];
            if (!item.renderEntity || item.queryStamp == m_queryCounter)
                continue;
            item.queryStamp = m_queryCounter;
            // Taken off first in every case: an entity the light has moved away from then stays
            // without it, and one still reached gets it back.
            item.renderEntity->RemoveLight(index);
            if (sphere.IntersectsBox(item.bounds))
                item.renderEntity->AddLight(index);
        }
    }
}

void Scene::ListLight(u16 index)
{
    for (QuadTreeNode* leaf : m_lightLinks[index].leaves)
        SceneZone::AddLight(*leaf, index);
    LinkItemsToLight(index);
}

// Off the leaves of its last search and their items' entities; the link list stays
// for the caller.
void Scene::UnlinkLight(u16 index)
{
    const std::vector<QuadTreeNode*>& leaves = m_lightLinks[index].leaves;
    for (QuadTreeNode* leaf : leaves)
        SceneZone::RemoveLight(*leaf, index);
    ++m_queryCounter;
    for (QuadTreeNode* leaf : leaves) {
        for (i32 n = leaf->firstItemLink; n >= 0; n = m_leafNodes[n].next) {
            SceneItem& item = m_items[size_t(m_leafNodes[n].item)];
            if (!item.renderEntity || item.queryStamp == m_queryCounter)
                continue;
            item.queryStamp = m_queryCounter;
            // There is no bounds test here: each entity in the leaves is asked to drop the light,
            // whether or not the sphere met it.
            item.renderEntity->RemoveLight(index);
        }
    }
}

// For changes that leave the set of leaves as it is, such as colour, intensity, inner radius or
// the static flag. Lists stay put; leaves and entities are only marked so that their light values
// are worked out again.
void Scene::MarkLightChanged(u16 index)
{
    const std::vector<QuadTreeNode*>& leaves = m_lightLinks[index].leaves;
    for (QuadTreeNode* leaf : leaves)
        leaf->lightsChanged = 1;
    ++m_queryCounter;
    for (QuadTreeNode* leaf : leaves) {
        for (i32 n = leaf->firstItemLink; n >= 0; n = m_leafNodes[n].next) {
            SceneItem& item = m_items[size_t(m_leafNodes[n].item)];
            if (!item.renderEntity || item.queryStamp == m_queryCounter)
                continue;
            item.queryStamp = m_queryCounter;
            item.renderEntity->MarkLightsChanged();
        }
    }
}

// Reuses the index freed last before taking a new one, and returns SCENE_NO_LIGHT when all are
// taken. The slot is reset first because a former light's fields may still be in it, and the
// description must be stored before LinkLight, which reads it from there.
u16 Scene::AddLight(const SceneLightDesc& desc)
{
    MemoryTagScope tag("Scene");
    u16 index;
    if (!m_freeLights.empty()) {
        index = m_freeLights.back();
        m_freeLights.pop_back();
    } else if (m_lightHighWater < SCENE_MAX_LIGHTS) {
        index = u16(m_lightHighWater++);
    } else {
        ZEL_LOG_ERROR("Scene::AddLight: all %u lights in use", SCENE_MAX_LIGHTS);
        return SCENE_NO_LIGHT;
    }
    SceneLight& light = m_lights[index];
    light = SceneLight();
    light.desc = desc;
    light.inUse = true;
    SyncEntityLight(index);
    LinkLight(index);
    return index;
}

namespace {

// SCENE_NO_LIGHT is turned away without a warning, so the result of a failed AddLight can be
// passed on as it is. Any other bad index is logged under the caller's name.
bool CheckLight(const Scene& scene, u16 index, const char* method)
{
    if (index == SCENE_NO_LIGHT)
        return false;
    if (!scene.GetLight(index)) {
        ZEL_LOG_WARNING("%s: light %u is out of range or not in use", method, unsigned(index));
        return false;
    }
    return true;
}

} // namespace

// Moves and outer radius changes can alter which leaves are reached, so they relink the light, or
// relist it when the search would find the same leaves. Other changes only mark what the light is
// already on.
void Scene::UpdateLight(u16 index, const SceneLightDesc& desc, u32 changes)
{
    if (!CheckLight(*this, index, "Scene::UpdateLight"))
        return;
    SceneLight& light = m_lights[index];
    if (changes & (LIGHT_CHANGE_POSITION | LIGHT_CHANGE_OUTER)) {
        // Within its slack the search would find the same leaves (and home): the light
        // goes off them and back on, as a relink leaves it, without the search.
        const LightLinks& links = m_lightLinks[index];
        const Vec3 to = changes & LIGHT_CHANGE_POSITION ? desc.position : light.desc.position;
        const float radius = changes & LIGHT_CHANGE_OUTER ? desc.outerRadius : light.desc.outerRadius;
        // Measured from the centre of the last full search, not from the last position, so small
        // steps add up. With a slack of 1 and steps of 0.4 in a straight line, the first two (0.4
        // and 0.8) keep the leaves and the third (1.2) searches again.
        const double dx = double(to.x) - links.centre.x;
        const double dy = double(to.y) - links.centre.y;
        const double dz = double(to.z) - links.centre.z;
        const double moved2 = dx * dx + dy * dy + dz * dz;
        // The margins hold for the radius they were measured with, so any change of it forces a
        // search. Comparing squares leaves the root for moves that pass.
        bool keeps = radius == links.radius && links.slack > 0.0 && moved2 < links.slack * links.slack;
        if (keeps) {
            const double moved = std::sqrt(moved2);
            const Sphere sphere{to, radius};
            for (const SphereTestNotes::BoxTest& test : links.close) {
                // With margins 0.1, 0.25 and 0.5 and a move of 0.3, the first two boxes are tried
                // and the loop stops at the third, which the move cannot have flipped.
                if (double(test.margin) > moved)
                    break;
                // A single box with a different answer means the set of leaves may differ, so the
                // light goes through the full search.
                if (sphere.IntersectsBox(test.box) != test.met) {
                    keeps = false;
                    break;
                }
            }
        }
        if (keeps) {
            CopyFields(light.desc, desc, changes);
            SyncEntityLight(index);
            RelistLight(index);
            return;
        }
        MemoryTagScope tag("Scene");
        // Must come before LinkLight, which replaces the list of leaves that this walks.
        UnlinkLight(index);
        CopyFields(light.desc, desc, changes);
        SyncEntityLight(index);
        LinkLight(index);
        return;
    }
    CopyFields(light.desc, desc, changes);
    SyncEntityLight(index);
    MarkLightChanged(index);
}

// The leaves and entities let go of the light while its links still name them; only then are the
// links emptied and the index put up for reuse. From here GetLight returns null for the index
// until AddLight hands it out again.
void Scene::RemoveLight(u16 index)
{
    if (!CheckLight(*this, index, "Scene::RemoveLight"))
        return;
    UnlinkLight(index);
    m_lightLinks[index].leaves.clear();
    m_lightLinks[index].slack = 0.0;
    m_lightLinks[index].close.clear();
    m_lights[index].home = nullptr;
    m_lights[index].inUse = false;
    m_entityLights[index] = EntityLight();
    m_freeLights.push_back(index);
}

// Brings one entity's lights in line with the leaves its item is linked to, so the item's links
// and bounds must be up to date. Lights that stay are not touched.
void Scene::UpdateItemLights(i32 index)
{
    SceneItem& item = m_items[size_t(index)];
    if (!item.renderEntity)
        return;
    u32 old[4] = {};
    item.renderEntity->CollectLights(old);
    u32 candidates[4] = {};
    for (i32 l = item.firstLink; l >= 0; l = m_itemLinks[l].next) {
        const QuadTreeNode* leaf = m_itemLinks[l].leaf;
        if (!leaf->litArray)
            continue;
        for (u32 i = 0; i < leaf->lightCount; ++i) {
            const u16 light = leaf->litArray->lights[i];
            if (light < SCENE_MAX_LIGHTS)
                candidates[light >> 5] |= 1u << (light & 31);
        }
    }
    // Being listed on a shared leaf does not mean the light reaches the item, so each candidate is
    // tested against the item's bounds. The loop runs on a copy of the word, which lets bits be
    // cleared in the original.
    for (u32 w = 0; w < 4; ++w) {
        for (u32 bits = candidates[w]; bits; bits &= bits - 1) {
            const u16 light = u16(w * 32 + u32(__builtin_ctz(bits)));
            const SceneLight* l = GetLight(light);
            if (!l || !Sphere{l->desc.position, l->desc.outerRadius}.IntersectsBox(item.bounds))
                candidates[w] &= ~(1u << (light & 31));
        }
    }
    for (u32 w = 0; w < 4; ++w) {
        // With old lights 0110 and candidates 1100 in binary, 0010 is removed, 1000 is added and
        // 0100 is left alone.
        for (u32 gone = old[w] & ~candidates[w]; gone; gone &= gone - 1)
            item.renderEntity->RemoveLight(u16(w * 32 + u32(__builtin_ctz(gone))));
        for (u32 fresh = candidates[w] & ~old[w]; fresh; fresh &= fresh - 1)
            item.renderEntity->AddLight(u16(w * 32 + u32(__builtin_ctz(fresh))));
    }
}

// --- Projectors ---

i32 Scene::AddProjector(const Matrix4& orientation, const Vec3& position, float fov, float aspect, float zNear,
                        float zFar, rend::Texture* texture, const void* owner)
{
    MemoryTagScope tag("Scene/Projectors");
    m_projectors.emplace_back();
    ProjectorRecord& p = m_projectors.back();
    // Half the height of the image at distance 1, with the angle in radians. A 90 degree angle
    // gives 1, so the half height at distance 10 is 10.
    p.tanHalfFov = std::tan(fov * 0.5f);
    p.aspect = aspect;
    p.zNear = zNear;
    p.zFar = zFar;
    p.texture = texture;
    p.owner = owner;
    p.position = position;
    p.orientation = orientation;
    const Vec3 axes[3] = {orientation.GetRow(0), orientation.GetRow(1), orientation.GetRow(2)};
    Matrix4 view; // the axes as columns
    for (u32 r = 0; r < 3; ++r)
        for (u32 c = 0; c < 3; ++c)
            view.At(r, c) = axes[c][r];
    p.frustum.SetPerspective(position, view, fov, aspect, zNear, zFar);
    Aabb bounds = QuadTreeNode::EmptyBox();
    // The bounds enclose the eight corners of the near and far planes; the stretch from the
    // position to the near plane is not covered on its own account.
    for (float z : {zNear, zFar}) {
        const float h = z * p.tanHalfFov;
        const float w = h * aspect;
        for (float sx : {-1.0f, 1.0f})
            for (float sy : {-1.0f, 1.0f}) {
                const Vec3 c = position + axes[0] * (sx * w) + axes[1] * (sy * h) + axes[2] * z;
                bounds.min = Vec3(std::min(bounds.min.x, c.x), std::min(bounds.min.y, c.y), std::min(bounds.min.z, c.z));
                bounds.max = Vec3(std::max(bounds.max.x, c.x), std::max(bounds.max.y, c.y), std::max(bounds.max.z, c.z));
            }
    }
    p.bounds = bounds;
    // Three rows that take a world point into the projector's space: the dot product with an axis,
    // less the position's own share along it.
    for (u32 r = 0; r < 3; ++r) {
        p.constants[r * 4 + 0] = axes[r].x;
        p.constants[r * 4 + 1] = axes[r].y;
        p.constants[r * 4 + 2] = axes[r].z;
        p.constants[r * 4 + 3] = -position.Dot(axes[r]);
    }
    const float depth = zFar - zNear;
    // Scales for x/z and y/z that bring the image's edges to -0.5 and 0.5. At the right edge x/z
    // is tanHalfFov * aspect, and the product is 0.5. A zero extent gives a zero scale instead of
    // a division by zero.
    p.constants[12] = p.tanHalfFov * aspect != 0.0f ? 0.5f / (p.tanHalfFov * aspect) : 0.0f;
    p.constants[13] = p.tanHalfFov != 0.0f ? 0.5f / p.tanHalfFov : 0.0f;
    // Maps depth to 0 at the near plane and 1 at the far: for 1 and 11 the scale is 0.1 and the
    // offset -0.1, so z = 11 gives 1.1 - 0.1 = 1.
    p.constants[14] = depth != 0.0f ? 1.0f / depth : 0.0f;
    p.constants[15] = depth != 0.0f ? -zNear / depth : 0.0f;
    return i32(m_projectors.size() - 1);
}

// Records are marked, not erased, because AddProjector's indices and the items' ownProjector count
// positions in the list. Null is refused, as it would match every record that has no owner.
void Scene::RemoveProjectors(const void* owner)
{
    if (!owner)
        return;
    for (ProjectorRecord& p : m_projectors)
        if (p.owner == owner) {
            p.withdrawn = true;
            p.owner = nullptr;
            p.texture = nullptr;
        }
}

// Keeps the given projector from lighting this item. The value is a record index from
// AddProjector, and DrawProjectors puts it back to -1 once it has applied it.
void Scene::SetItemOwnProjector(i32 item, i32 projector)
{
    if (SceneItem* it = CheckItem(item, "Scene::SetItemOwnProjector"))
        it->ownProjector = projector;
}

// Hands out memory from the current block by moving its fill mark, in steps of 16 bytes: 20 bytes
// take 32. Pieces are not freed one by one. A request larger than a block returns null, which the
// caller must handle.
void* Scene::AllocProjectorMemory(u32 size)
{
    size = (size + 15u) & ~15u;
    if (size > PROJECTOR_ARENA_BLOCK)
        return nullptr;
    MemoryTagScope tag("Scene/Projectors");
    if (m_arena.empty()) {
        m_arena.push_back({std::unique_ptr<u8[]>(new u8[PROJECTOR_ARENA_BLOCK]), 0});
        m_arenaCurrent = 0;
    }
    // The rest of the block is left unused. A later block that already exists is filled from the
    // start again, and since no request is larger than a block, it fits there.
    if (m_arena[m_arenaCurrent].used + size > PROJECTOR_ARENA_BLOCK) {
        ++m_arenaCurrent;
        if (m_arenaCurrent < m_arena.size())
            m_arena[m_arenaCurrent].used = 0;
        else
            m_arena.push_back({std::unique_ptr<u8[]>(new u8[PROJECTOR_ARENA_BLOCK]), 0});
    }
    ArenaBlock& block = m_arena[m_arenaCurrent];
    void* out = block.bytes.get() + block.used;
    block.used += size;
    return out;
}

// A binary search that relies on m_masks being sorted and free of duplicates, with m_sets in the
// same order. Null means either that the mask is not there or that its set could not be allocated.
const ProjectorSet* Scene::FindProjectorSet(u32 mask) const
{
    const auto it = std::lower_bound(m_masks.begin(), m_masks.end(), mask);
    if (it == m_masks.end() || *it != mask)
        return nullptr;
    return m_sets[size_t(it - m_masks.begin())];
}

const ProjectorSet* Scene::GetItemProjectors(i32 index) const
{
    if (index < 0 || size_t(index) >= m_items.size())
        return nullptr;
    const SceneItem& item = m_items[size_t(index)];
    // The pointer may be left from an earlier frame, whose arena memory can have been reused, so
    // it counts only with this frame's stamp.
    return item.projectorFrame == m_frame ? item.projectors : nullptr;
}

// Goes from projectors to zones, leaves and items, then builds the sets and hands them out. It
// reads this frame's visibility stamps on zone roots and items, so visibility must be settled
// before the call.
void Scene::DrawProjectors()
{
    MemoryTagScope tag("Scene/Projectors");
    m_projectorStats[0] = u32(std::count_if(m_projectors.begin(), m_projectors.end(),
                                            [](const ProjectorRecord& p) { return !p.withdrawn; }));
    m_projectorStats[1] = m_projectorStats[2] = m_projectorStats[3] = 0;
    if (g_drawProjectors.GetInt() == 0 || m_projectors.empty()) {
        // Cleared here as well, or the records would pile up while drawing is switched off.
        m_projectors.clear();
        return;
    }
    const Frustum& cameraFrustum = m_camera->GetFrustum();
    u32 visibleZones[8] = {};
    for (u32 slot = 0; slot < m_zones.size(); ++slot) {
        const QuadTreeNode* root = m_zones[slot].zone->GetRoot();
        if (root && root->visibleStamp == m_frame)
            SetSlot(visibleZones, slot);
    }
    u32 visible = 0;
    u32 reached[8] = {};
    for (u32 i = 0; i < m_projectors.size() && visible < SCENE_MAX_VISIBLE_PROJECTORS; ++i) {
        ProjectorRecord& p = m_projectors[i];
        if (p.withdrawn || cameraFrustum.TestBox(p.bounds) == FRUSTUM_OUTSIDE)
            continue;
        // The projector's position picks the zone the flood starts from, and the box of its volume
        // limits how far it goes; the radius plays no part.
        FloodZones(p.position, 0.0f, &p.bounds, p.zones);
        u32 any = 0;
        for (u32 w = 0; w < 8; ++w) {
            // Zones not seen this frame are dropped, and a projector left with none takes no place
            // among the visible ones.
            p.zones[w] &= visibleZones[w];
            any |= p.zones[w];
        }
        if (!any)
            continue;
        // From here on bit v of a mask stands for the record m_visibleProjectors[v], not for
        // record v.
        m_visibleProjectors[visible++] = i;
        for (u32 w = 0; w < 8; ++w)
            reached[w] |= p.zones[w];
    }
    m_projectorStats[1] = visible;

    m_projectorLeaves.clear();
    for (u32 slot = 0; slot < m_zones.size(); ++slot) {
        if (!HasSlot(reached, slot))
            continue;
        for (u32 v = 0; v < visible; ++v) {
            ProjectorRecord& p = m_projectors[m_visibleProjectors[v]];
            if (HasSlot(p.zones, slot))
                m_zones[slot].zone->CollectProjectorLeaves(p.frustum, v, m_frame, m_projectorLeaves);
        }
    }

    // Items in those leaves, visible this frame, each once.
    ++m_queryCounter;
    m_projectorItems.clear();
    m_projectorItemMasks.clear();
    for (QuadTreeNode* leaf : m_projectorLeaves) {
        for (i32 n = leaf->firstItemLink; n >= 0; n = m_leafNodes[n].next) {
            const i32 index = m_leafNodes[n].item;
            SceneItem& item = m_items[size_t(index)];
            if (!item.renderEntity || m_itemStamps[size_t(index)] != m_frame || item.queryStamp == m_queryCounter)
                continue;
            item.queryStamp = m_queryCounter;
            u32 mask = 0;
            for (u32 v = 0; v < visible; ++v)
                if (m_projectors[m_visibleProjectors[v]].frustum.TestBox(item.bounds) != FRUSTUM_OUTSIDE)
                    mask |= 1u << v;
            // The own projector is a record index and has to be turned into a bit. If records 0, 2
            // and 5 are visible, they have bits 0, 1 and 2, so own projector 2 clears bit 1.
            if (item.ownProjector != -1) {
                for (u32 v = 0; v < visible; ++v)
                    if (i32(m_visibleProjectors[v]) == item.ownProjector)
                        mask &= ~(1u << v);
                item.ownProjector = -1;
            }
            if (mask) {
                m_projectorItems.push_back(index);
                m_projectorItemMasks.push_back(mask);
            }
        }
    }
    m_projectorStats[2] += u32(m_projectorLeaves.size());
    m_projectorStats[3] += u32(m_projectorItems.size());

    // One set per distinct mask.
    m_masks.clear();
    // Leaves and items with the same mask share one set. Zero masks stay out, so looking one up
    // finds nothing.
    for (const QuadTreeNode* leaf : m_projectorLeaves)
        if (leaf->projectorBits)
            m_masks.push_back(leaf->projectorBits);
    m_masks.insert(m_masks.end(), m_projectorItemMasks.begin(), m_projectorItemMasks.end());
    std::sort(m_masks.begin(), m_masks.end());
    m_masks.erase(std::unique(m_masks.begin(), m_masks.end()), m_masks.end());
    m_sets.clear();
    for (u32 mask : m_masks) {
        const u32 count = u32(__builtin_popcount(mask));
        // One allocation holds the header, the texture pointers and the constants, each part
        // starting on a multiple of 16. With three projectors and 8-byte pointers, the pointers
        // take 24 bytes rounded to 32 and the constants 3 * 64 = 192.
        const u32 head = (u32(sizeof(ProjectorSet)) + 15u) & ~15u;
        const u32 textures = (count * u32(sizeof(rend::Texture*)) + 15u) & ~15u;
        u8* bytes = static_cast<u8*>(AllocProjectorMemory(head + textures + count * 16 * u32(sizeof(float))));
        if (!bytes) {
            m_sets.push_back(nullptr); // keeps m_sets parallel to m_masks; its leaves get no set
            continue;
        }
        ProjectorSet* set = new (bytes) ProjectorSet();
        set->mask = mask;
        set->count = count;
        set->textures = reinterpret_cast<rend::Texture**>(bytes + head);
        set->constants = reinterpret_cast<float*>(bytes + head + textures);
        u32 k = 0;
        // Packs the chosen projectors without gaps: mask 101 in binary puts visible projector 0 in
        // place 0 and visible projector 2 in place 1.
        for (u32 bits = mask; bits; bits &= bits - 1, ++k) {
            const ProjectorRecord& p = m_projectors[m_visibleProjectors[__builtin_ctz(bits)]];
            set->textures[k] = p.texture;
            std::memcpy(set->constants + k * 16, p.constants, sizeof(p.constants));
        }
        m_sets.push_back(set);
    }
    for (QuadTreeNode* leaf : m_projectorLeaves)
        if (const ProjectorSet* set = FindProjectorSet(leaf->projectorBits))
            SceneZone::SetProjectors(*leaf, *set, m_frame);
    for (size_t i = 0; i < m_projectorItems.size(); ++i) {
        const ProjectorSet* set = FindProjectorSet(m_projectorItemMasks[i]);
        SceneItem& item = m_items[size_t(m_projectorItems[i])];
        if (!set)
            continue;
        item.projectors = set;
        // Without this stamp GetItemProjectors would not return the set.
        item.projectorFrame = m_frame;
        item.renderEntity->SetProjectedLights(set->count, set->textures, set->constants);
    }

    if (scene_showProjectors.GetInt() != 0) {
        const Matrix4 identity;
        for (const ProjectorRecord& p : m_projectors) {
            if (p.withdrawn)
                continue;
            Vec3 corners[8];
            for (u32 i = 0; i < 4; ++i) {
                corners[i] = p.frustum.GetNearCorners()[i];
                corners[4 + i] = p.frustum.GetPyramid()[1 + i];
            }
            rend::HelperDraw::Frustum(corners, PROJECTOR_DEBUG_COLOUR);
            rend::HelperDraw::Box(p.bounds.min, p.bounds.max, identity, 0xFFFFFFFFu);
            const float pos[3] = {p.position.x, p.position.y, p.position.z};
            const u32 white = 0xFFFFFFFFu;
            rend::HelperDraw::Points(pos, &white, 1, 5.0f, 12, 0, identity);
        }
    }
    // The sets hold their own copies of the texture pointers and constants, so they do not depend
    // on the records cleared here.
    m_projectors.clear();
}

} // namespace zel
