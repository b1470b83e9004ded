/*
 * Loads a level and turns it into linked runtime data. A map text, or one zone file without it,
 * names chunk files; each gives quad-tree zones and portals that are appended in file order.
 * FinishLoad then sorts the zones by index, so that a zone's position in m_zones, its slot, equals
 * the rank of its index in m_loaded, and portals and visibility bits are rewritten from indices to
 * slots. Slots therefore mean nothing until the last zone is in and FinishLoad has run. One
 * current scene is kept for the static entry points, and the grass borrows pointers into the
 * zones' leaves.
 */
#include "engine/Scene.h"
#include "rendersystem/ResourceCategory.h"

#include "engine/Grass.h"

#include "engine/BeamRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "../Models/ByteCursor.h"
#include "engine/ModelManager.h"
#include "engine/RenderModel.h"
#include "kernel/ChunkFile.h"
#include "kernel/FileServer.h"
#include "kernel/Lexan.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/QuitRequest.h"
#include "kernel/ReadBuffers.h"
#include "rendersystem/Texture.h"
#include "rendersystem/TextureManager.h"
#include "script/GlobalScriptNatives.h"

namespace zel {

namespace {

// Create assigns this only after the constructor returns, so code run from the constructor does
// not yet find the new scene through Scene::Get.
Scene* s_scene = nullptr;

constexpr u32 MATRIX_ROW_WORDS = SCENE_ZONE_INDEX_LIMIT / 32;

// A zone index as the scene file gives it: not a number counts as 0, anything above
// the largest index as the largest.
u32 ZoneIndexOf(const LexToken& t)
{
    if (!t.IsNumber())
        return 0;
    const int v = t.GetInt();
    // A negative number also becomes the largest index: -1 gives SCENE_MAX_ZONE_INDEX, not 0. The
    // result can therefore address the bit tables without another check.
    return v < 0 || v > int(SCENE_MAX_ZONE_INDEX) ? SCENE_MAX_ZONE_INDEX : u32(v);
}

// The script services take a plain function pointer, so the scene is looked up at the time of the
// call; with no current scene the call does nothing.
void SetDefaultReflectionOfCurrentScene(const char* name)
{
    if (s_scene)
        s_scene->SetDefaultReflectionTexture(name);
}

} // namespace

Scene* Scene::Create()
{
    s_scene = new Scene();
    return s_scene;
}

void Scene::Destroy()
{
    if (!s_scene)
        return;
    // The pointer is cleared after the delete because the destructor compares s_scene with this to
    // decide whether the script callback goes.
    delete s_scene;
    s_scene = nullptr;
    // Beams held items of the scene that went.
    if (BeamRenderer* beams = BeamRenderer::Get())
        beams->ForgetSceneItems();
}

Scene* Scene::Get()
{
    return s_scene;
}

Scene::Scene()
{
    // The services are read, changed in one member and written back, which keeps the callbacks
    // that others have registered.
    GlobalNativeServices services = GetGlobalNativeServices();
    services.setDefaultReflectionTexture = &SetDefaultReflectionOfCurrentScene;
    SetGlobalNativeServices(services);
    InitFrame();
    InitItems();
    InitLights();
    InitSkidMarks();
}

Scene::~Scene()
{
    GlobalNativeServices services = GetGlobalNativeServices();
    // A scene destroyed while another one is current leaves the callback alone, since the callback
    // works on the current scene and not on this one.
    if (s_scene == this || s_scene == nullptr)
        services.setDefaultReflectionTexture = nullptr;
    SetGlobalNativeServices(services);
    ShutdownSkidMarks();
    ShutdownLights();
    ShutdownFrame();
    if (m_defaultReflection) {
        // The replacement registered under the name goes before the reference is released, so the
        // name does not keep leading to a texture this scene no longer holds.
        rend::TextureManager::ReplaceTexture(SCENE_DEFAULT_REFLECTION_NAME, nullptr);
        m_defaultReflection->Release();
        m_defaultReflection = nullptr;
    }
    // The zones were built with pointers to their models, so they are deleted before the model
    // references below are given back.
    ClearZones();
    // Each release matches the AddRef that LoadZoneImage took for a file with at least one
    // accepted zone.
    for (RenderModel* model : m_zoneModels)
        model->Release();
    m_zoneModels.clear();
}

void Scene::ClearZones()
{
    // The grass points at the zones' leaves.
    delete m_grass;
    m_grass = nullptr;
    for (ZoneEntry& entry : m_zones)
        delete entry.zone;
    m_zones.clear();
}

// Gives the position in m_zones, or -1 for an index that is not loaded. The rank is the number of
// smaller loaded indices: with 2, 5 and 9 loaded, index 5 is in slot 1. This matches the array
// only after FinishLoad has sorted it.
i32 Scene::FindSlot(u32 index) const
{
    if (!m_loaded.Contains(index))
        return -1;
    return i32(m_loaded.Rank(index));
}

// Heights are packed in index order for water zones alone, so the rank in m_water finds the entry.
// A zone without water also gives 0, so a caller that must tell it from water at height 0 has to
// ask m_water.
float Scene::GetWaterHeight(u32 index) const
{
    if (!m_water.Contains(index))
        return 0.0f;
    const u32 rank = m_water.Rank(index);
    return rank < m_waterHeights.size() ? m_waterHeights[rank] : 0.0f;
}

// A name holding a slash of either kind is taken as a full path; a bare name is placed in the
// directory of the scene path. Null arguments count as empty strings.
FixedPath Scene::ResolveZonePath(const char* zoneName, const char* scenePath)
{
    const char* name = zoneName ? zoneName : "";
    if (std::strchr(name, '/') || std::strchr(name, '\\'))
        return FixedPath(name);
    FixedPath out = FixedPath(scenePath ? scenePath : "").GetDirectory();
    out.AppendPath(name);
    return out;
}

// Resets what belongs to one level and must come before any parsing, as zone names are resolved
// against m_path. The level folder is the scene path itself used as a directory: a path ending in
// town gives a folder ending in town\.
void Scene::BeginLoad(const char* path)
{
    m_path.Assign(path ? path : "");
    m_path.NormalizePath();
    m_name = m_path.GetFileTitle();
    m_levelFolder = m_path;
    m_levelFolder.Append("\\");
    // Zones draw their leaf numbers from this counter one after another, so it restarts with the
    // level.
    m_leafCounter = 0;
    // A walk cut short is logged once per level, not once a frame.
    m_depthWarned = false;
    m_stepsWarned = false;
}

// With a map file, a zone that cannot be read is only logged and the load still succeeds. Without
// one, the path itself is loaded as the single zone, and then a failure is the result.
bool Scene::Load(const char* path)
{
    MemoryTagScope tag("Scene");
    BeginLoad(path);
    // One row per viewing zone and one bit per seen zone, both by zone index, because slots are
    // not known until all zones are in.
    std::vector<u32> matrix(SCENE_ZONE_INDEX_LIMIT * MATRIX_ROW_WORDS, 0);
    Lexan lex;
    if (lex.OpenFile(FixedPath::WithExtension(m_path.CStr(), ".map").CStr(), LexanFlags::PathNames)) {
        ParseMap(lex, matrix);
        lex.Close();
        if (IsQuitRequested())
            return false; // the game is ending: what was read is dropped with the scene
    } else if (!LoadZone(m_path.CStr())) {
        ZEL_LOG_ERROR("Can't find scene files from %s", m_path.CStr());
        return false;
    }
    FinishLoad(matrix);
    return true;
}

// Takes the map text from memory, but the zones it names are still read from files. The path
// serves to resolve their names and to label messages; there is no fall back to a single zone
// here.
bool Scene::LoadFromText(const char* path, const char* text, u32 length)
{
    MemoryTagScope tag("Scene");
    BeginLoad(path);
    std::vector<u32> matrix(SCENE_ZONE_INDEX_LIMIT * MATRIX_ROW_WORDS, 0);
    Lexan lex;
    const FixedPath source = FixedPath::WithExtension(m_path.CStr(), ".map");
    if (!lex.OpenBuffer(text, length, source.CStr(), LexanFlags::PathNames))
        return false;
    ParseMap(lex, matrix);
    lex.Close();
    FinishLoad(matrix);
    return true;
}

// Reads zone, pvs and water_zones entries and passes over other words. The zone lines must come
// before the pvs blocks that mention them, because the block is checked against the zones loaded
// so far. A missing brace ends the reading, yet what was gathered before it is kept.
void Scene::ParseMap(Lexan& lex, std::vector<u32>& matrix)
{
    u32 waterBits[32] = {};
    // Heights by zone index while the blocks are read; several blocks merge.
    std::vector<float> heights(SCENE_ZONE_INDEX_LIMIT, 0.0f);
    bool anyWater = false;
    LexToken t;
    while (lex.ReadToken(t)) {
        if (t.Equals("zone")) {
            if (!lex.ReadToken(t) || IsQuitRequested())
                break;
            const FixedPath resolved = ResolveZonePath(t.Text().c_str(), m_path.CStr());
            if (!LoadZone(resolved.CStr()))
                ZEL_LOG_ERROR("Can't read scene geometry file '%s' for scene '%s'", resolved.CStr(), m_path.CStr());
        } else if (t.Equals("pvs")) {
            if (!lex.ReadToken(t) || !t.IsChar('{')) {
                ZEL_LOG_ERROR("Expect '{' in pvs block in scene '%s'", m_path.CStr());
                break;
            }
            // The closing brace may stand on the same line as indices, where the inner loop
            // consumes it; this flag carries that to the outer loop.
            bool closed = false;
            while (!closed && lex.ReadToken(t)) {
                if (t.IsChar('}'))
                    break;
                // The first token of a line is the viewing zone and the rest are the zones it
                // sees: "3 4 7" sets bits 4 and 7 in row 3.
                const u32 viewer = ZoneIndexOf(t);
                const bool known = m_loaded.Contains(viewer);
                if (!known)
                    ZEL_LOG_ERROR("Can't find zone with '%d' index for PVS", int(viewer));
                // The rest of the line; without a loaded viewing zone it has no row to go to.
                while (lex.ReadTokenOnLine(t)) {
                    if (t.IsChar('}')) {
                        closed = true;
                        break;
                    }
                    if (!t.IsNumber() || !known)
                        continue;
                    const u32 seen = ZoneIndexOf(t);
                    // The word is index / 32 and the bit the remainder: seen zone 37 is bit 5 of
                    // word 1 in the viewer's row.
                    if (m_loaded.Contains(seen))
                        matrix[viewer * MATRIX_ROW_WORDS + (seen >> 5)] |= 1u << (seen & 31);
                }
            }
        } else if (t.Equals("water_zones")) {
            if (!lex.ReadToken(t) || !t.IsChar('{')) {
                ZEL_LOG_ERROR("Expect '{' in water_zones block in scene '%s'", m_path.CStr());
                break;
            }
            ParseWaterBlock(lex, waterBits, heights);
            anyWater = true;
        }
    }
    // The heights are packed only now, since a later block may add a smaller index and shift the
    // ranks. Water zones 9 and 4 end up as two entries, first the height of 4, then that of 9.
    if (anyWater) {
        m_water.Assign(waterBits);
        m_waterHeights.clear();
        for (u32 i = 0; i < SCENE_ZONE_INDEX_LIMIT; ++i)
            if (m_water.Contains(i))
                m_waterHeights.push_back(heights[i]);
    }
}

bool Scene::ParseWaterBlock(Lexan& lex, u32 (&waterBits)[32], std::vector<float>& heights)
{
    LexToken t;
    std::vector<LexToken> line;
    while (lex.ReadToken(t)) {
        if (t.IsChar('}'))
            return true;
        line.clear();
        // The first token goes in unconditionally, so the row is never empty and line.back() below
        // is valid.
        line.push_back(t);
        bool closed = false;
        while (lex.ReadTokenOnLine(t)) {
            if (t.IsChar('}')) {
                closed = true;
                break;
            }
            line.push_back(t);
        }
        // Every token but the last is a zone index; the last is the height, negative
        // after a "-".
        float height = line.back().IsNumber() ? line.back().GetFloat() : 0.0f;
        size_t indexCount = line.size() - 1;
        if (indexCount > 0 && line[indexCount - 1].IsChar('-')) {
            height = -height;
            --indexCount;
        }
        // A height past the float range would reach the water's planes and queries.
        if (!std::isfinite(height)) {
            ZEL_LOG_ERROR("Water zones of scene '%s': a height that is not a finite number; the row is ignored",
                          m_path.CStr());
            // Only this row is dropped: the loop below runs zero times, while a brace found on the
            // row still ends the block.
            indexCount = 0;
        }
        for (size_t i = 0; i < indexCount; ++i) {
            const u32 zone = ZoneIndexOf(line[i]);
            waterBits[zone >> 5] |= 1u << (zone & 31);
            // A zone named in several rows keeps the height of the last one.
            heights[zone] = height;
        }
        if (closed)
            return true;
    }
    return false;
}

// Turns the loaded pieces into their final form. The sort comes first because everything after it
// relies on position in m_zones being equal to rank in m_loaded. The matrix is completed in place
// with the neighbours before its rows are converted to slots.
void Scene::FinishLoad(std::vector<u32>& matrix)
{
    std::sort(m_zones.begin(), m_zones.end(),
              [](const ZoneEntry& a, const ZoneEntry& b) { return a.index < b.index; });
    // Neighbours see each other.
    for (const ZoneEntry& entry : m_zones) {
        // The bit goes into the neighbour's row. If zone 3 lists 5, then 5 sees 3; for 3 to see 5,
        // zone 5 must list 3 or a pvs line must say so. Neighbours that are not loaded are passed
        // over.
        const ZoneIndexSet& n = entry.zone->GetNeighbours();
        for (u32 i = 0; i < SCENE_ZONE_INDEX_LIMIT; ++i)
            if (n.Contains(i) && m_loaded.Contains(i))
                matrix[i * MATRIX_ROW_WORDS + (entry.index >> 5)] |= 1u << (entry.index & 31);
    }
    u32 largest = 0;
    m_totalNodes = 0;
    for (ZoneEntry& entry : m_zones) {
        entry.hasHull = !entry.zone->GetHullPlanes().empty();
        const u32* row = &matrix[entry.index * MATRIX_ROW_WORDS];
        for (u32 i = 0; i < SCENE_ZONE_INDEX_LIMIT; ++i) {
            if (!((row[i >> 5] >> (i & 31)) & 1u))
                continue;
            // One set bit is enough. PrepareOwnFrame uses this flag to add the listed zones to
            // those found through portals.
            entry.hasVisibilityList = true;
            // Rows are indexed by zone index, but the entry stores slots: with 2, 5 and 9 loaded,
            // bit 9 of the row becomes slot 2.
            const u32 slot = m_loaded.Rank(i);
            if (slot < 256)
                entry.visibleSlots[slot >> 5] |= 1u << (slot & 31);
        }
        m_totalNodes += entry.zone->GetNodeCount();
        largest = std::max(largest, entry.zone->GetNodeCount());
    }
    // Working space is sized once for the whole level. Two zones of 100 and 30 nodes give 101
    // entries here and max(200, 130) = 200 in the second buffer.
    m_scratch0.assign(size_t(largest) + 1, 0);
    m_scratch1.assign(std::max<size_t>(size_t(largest) * 2, m_totalNodes), 0);
    LinkPortals();
    BuildZoneLookup();
}

// For zones loaded directly, without a map. The matrix starts empty, so visibility bits come from
// the zones' neighbour lists alone.
void Scene::LinkLoadedZones()
{
    MemoryTagScope tag("Scene");
    std::vector<u32> matrix(SCENE_ZONE_INDEX_LIMIT * MATRIX_ROW_WORDS, 0);
    FinishLoad(matrix);
}

// The file is read twice: the model manager builds the render model from it, then the raw bytes
// are read again for the scene chunks.
bool Scene::LoadZone(const char* name)
{
    ModelManager* manager = ModelManager::Get();
    if (!manager || !name) {
        ZEL_LOG_ERROR("Scene::LoadZone: no model manager for '%s'", name ? name : "");
        return false;
    }
    rend::ResourceCategoryScope category(rend::RESOURCE_CATEGORY_STATIC_MODELS);
    RenderModel* model = manager->LoadModel(name);
    // When the manager has fallen back to its default model the requested one was not loaded, so
    // this counts as a failure.
    if (!model || manager->IsUsingDefault())
        return false;
    // Held only while the zones are being built. LoadZoneImage takes a reference of its own if it
    // accepts a zone, and this one is returned on both ways out.
    model->AddRef();
    const FixedPath file = FixedPath::WithExtension(name, ".mdl");
    void* data = nullptr;
    u32 size = 0;
    if (!FileServer::Get()->ReadFile(file.CStr(), &data, &size)) {
        ZEL_LOG_ERROR("Input file '%s' missing", file.CStr());
        model->Release();
        return false;
    }
    const bool ok = LoadZoneImage(file.CStr(), model, data, size);
    ReadBuffers::Release(data);
    model->Release();
    return ok;
}

// Returns false only when the image is not a chunk file; a bad or refused chunk is skipped and the
// rest still load. Portals are added even if their zones are refused here, because LinkPortals
// later drops those whose zones are absent.
bool Scene::LoadZoneImage(const char* fileName, RenderModel* model, const void* image, u32 size)
{
    const char* file = fileName ? fileName : "";
    ChunkFileReader reader;
    if (reader.Open(file, image, size) != CHUNK_FILE_OK) {
        ZEL_LOG_ERROR("Input file '%s' not correct chunk file", file);
        return false;
    }
    std::vector<ZoneEntry> accepted;
    for (u32 i = 0; i < reader.GetChunkCount(); ++i) {
        const ChunkTableEntry entry = reader.GetEntry(i);
        if (entry.type == SCENE_CHUNK_PORTALS) {
            LoadPortals(reader, i);
            continue;
        }
        if (entry.type != SCENE_CHUNK_QUAD_TREE)
            continue;
        auto* zone = new SceneZone(this, model);
        // The zone numbers its leaves from a copy, which is written back only on acceptance, so a
        // refused zone uses up no leaf numbers.
        u16 counter = m_leafCounter;
        if (!zone->LoadQuadTree(reader.GetChunkData(i), entry.size, file, counter)) {
            delete zone;
            continue;
        }
        const u32 index = zone->GetIndex();
        if (index > SCENE_MAX_ZONE_INDEX) {
            ZEL_LOG_ERROR("Zone with index %d incompatible. Maximum number of allowed index is %d", int(index),
                          int(SCENE_MAX_ZONE_INDEX));
            delete zone;
            continue;
        }
        // Zones accepted from this file are not in m_zones yet and must be counted too. Reaching
        // the limit ends the whole file, including portal chunks further on.
        if (m_zones.size() + accepted.size() >= SCENE_MAX_ZONES) {
            ZEL_LOG_ERROR("Too complex scene in '%s'. Cant load all zones. Maximum number of scene zones is %d",
                          file, int(SCENE_MAX_ZONES));
            delete zone;
            break;
        }
        if (m_loaded.Contains(index)) {
            ZEL_LOG_ERROR("Zone with index %d already exist", int(index));
            delete zone;
            continue;
        }
        m_leafCounter = counter;
        ZoneEntry e;
        e.zone = zone;
        e.index = index;
        accepted.push_back(e);
        // Entered at once, so that a second zone with the same index in this same file is also
        // caught.
        m_loaded.Insert(index);
    }
    if (!accepted.empty() && model) {
        model->AddRef();
        m_zoneModels.push_back(model);
    }
    m_zones.insert(m_zones.end(), accepted.begin(), accepted.end());
    return true;
}

// Expects a header, the count, the sized records and then the sized points. All sizes are checked
// and the portals gathered in a local list first, so a corrupted chunk adds nothing to the scene.
bool Scene::LoadPortals(const ChunkFileReader& reader, u32 chunk)
{
    const char* file = reader.GetFileName();
    if (chunk >= reader.GetChunkCount())
        return false;
    models::ByteCursor c(reader.GetChunkData(chunk), reader.GetEntry(chunk).size);
    const u32 header = c.U32();
    if (!c.Ok() || header != PORTALS_CHUNK_HEADER) {
        ZEL_LOG_ERROR("Wrong portals-chunk header (may scene file '%s' format out of date?)", file);
        return false;
    }
    auto corrupted = [file]() {
        ZEL_LOG_ERROR("Portals chunk data of '%s' corrupted", file);
        return false;
    };
    const u32 count = c.U32();
    const u32 recordSize = c.U32();
    // The product is taken in 64 bits. With 16-byte records a count of 0x10000001 would wrap to 16
    // in 32 bits and pass as a single record.
    if (!c.Ok() || u64(recordSize) != u64(count) * PORTAL_RECORD_SIZE)
        return corrupted();
    const u8* records = c.Take(recordSize);
    const u32 pointSize = c.U32();
    const u8* points = c.Take(pointSize);
    if (!c.Ok())
        return corrupted();
    // Every record's points inside the point data; a polygon of 3 to 16 points.
    u64 needed = 0;
    for (u32 i = 0; i < count; ++i) {
        const u32 n = ReadU32LE(records + u64(i) * PORTAL_RECORD_SIZE);
        if (n < PORTAL_MIN_POINTS || n > PORTAL_MAX_POINTS)
            return corrupted();
        // A point is three floats, so a portal of four points needs 48 bytes.
        needed += u64(n) * 12;
    }
    if (needed > pointSize)
        return corrupted();
    std::vector<Portal> fresh;
    fresh.reserve(std::min<u32>(count, PORTALS_INLINE_CAPACITY));
    models::ByteCursor pc(points, pointSize);
    u32 selfPortals = 0;
    for (u32 i = 0; i < count; ++i) {
        const u8* r = records + u64(i) * PORTAL_RECORD_SIZE;
        Portal p;
        p.pointCount = ReadU32LE(r);
        p.front = ReadU32LE(r + 4);
        p.back = ReadU32LE(r + 8);
        p.kind = r[12];
        for (u32 k = 0; k < p.pointCount; ++k) {
            // One read per statement: argument order is unspecified.
            const float x = pc.F32();
            const float y = pc.F32();
            const float z = pc.F32();
            p.polygon.AddPoint(Vec3(x, y, z));
        }
        // A portal from a zone into itself leads the walk round in a circle.
        if (p.front == p.back && !p.IsOccluder()) {
            // The check stands after the point loop because the points of all portals form one
            // stream: a refused portal must still consume its own, or the next would read the
            // wrong ones.
            ++selfPortals;
            continue;
        }
        // The plane is not stored in the file; it is derived from the points, so their order
        // decides which side the portal faces.
        p.polygon.ComputePlane();
        p.centre = p.polygon.ComputeCenter();
        p.radius = p.polygon.GetMaxDistance(p.centre);
        fresh.push_back(p);
    }
    if (selfPortals > 0)
        ZEL_LOG_ERROR("Portals chunk data of '%s': %u portals lead from a zone into the same zone; they are refused",
                      file, selfPortals);
    m_portals.insert(m_portals.end(), fresh.begin(), fresh.end());
    return true;
}

// Runs once for a set of portals: front and back change here from zone indices to slots, and a
// second run would take the slots for indices.
void Scene::LinkPortals()
{
    // Portals to zones that did not load go; the others keep their order.
    std::erase_if(m_portals, [this](const Portal& p) { return !m_loaded.Contains(p.front) || !m_loaded.Contains(p.back); });
    for (Portal& p : m_portals) {
        p.front = m_loaded.Rank(p.front);
        p.back = m_loaded.Rank(p.back);
    }
    // Groups portals by front zone with plain portals ahead of occluders, so each zone needs only
    // a start and a count for either kind.
    std::stable_sort(m_portals.begin(), m_portals.end(), [](const Portal& a, const Portal& b) {
        if (a.front != b.front)
            return a.front < b.front;
        return !a.IsOccluder() && b.IsOccluder();
    });
    u32 occluders = 0;
    // Each pass handles one run with equal zone and kind. If slot 0 has three portals and two
    // occluders, it gets portals from 0, count 3, and occluders from 3, count 2.
    for (u32 i = 0; i < m_portals.size();) {
        const Portal& p = m_portals[i];
        u32 n = 1;
        while (i + n < m_portals.size() && m_portals[i + n].front == p.front &&
               m_portals[i + n].IsOccluder() == p.IsOccluder())
            ++n;
        if (p.front < m_zones.size()) {
            ZoneEntry& e = m_zones[p.front];
            if (p.IsOccluder()) {
                e.firstOccluder = i;
                e.occluderCount = n;
                occluders += n;
            } else {
                e.firstPortal = i;
                e.portalCount = n;
            }
        }
        i += n;
    }
    // The spare half is for zones entered more than once along one path. The result is cut to a
    // whole number, so 5 occluders give 7 entries; the walk takes no more once they are used up.
    m_occluderPoolSize = u32(occluders * 1.5);
    m_occluders.assign(m_occluderPoolSize, ScreenOccluder());
}

// The old texture stays in use when the new one cannot be loaded.
void Scene::SetDefaultReflectionTexture(const char* name)
{
    // An empty name would load the fallback texture: it names no reflection.
    rend::Texture* texture = name && *name ? rend::TextureManager::LoadTexture(name, 2) : nullptr;
    if (!texture || !texture->IsValid()) {
        ZEL_LOG_ERROR("Scene::SetDefaultReflectionTexture: bad texture name '%s'", name ? name : "");
        // A bad texture that nobody holds has a count of 0; taking and returning one reference
        // lets it go.
        if (texture && texture->GetRefCount() == 0) {
            texture->AddRef();
            texture->Release();
        }
        return;
    }
    // The new reference is taken before the old one is released, so setting the same texture again
    // cannot free it in between.
    texture->AddRef();
    if (m_defaultReflection)
        m_defaultReflection->Release();
    m_defaultReflection = texture;
    rend::TextureManager::ReplaceTexture(SCENE_DEFAULT_REFLECTION_NAME, texture);
}

// Needs the zones loaded, since it hands their leaves to the grass. Any earlier grass is deleted
// first, and on failure the scene is left without any.
bool Scene::LoadGrass()
{
    delete m_grass;
    m_grass = nullptr;
    // A leaf holds the instances inside its cell (x and z) and within its contents'
    // height, a metre either way.
    std::vector<GrassSceneLeaf> leaves;
    for (ZoneEntry& entry : m_zones) {
        SceneZone& zone = *entry.zone;
        for (u32 i = 0; i < zone.GetNodeCount(); ++i) {
            QuadTreeNode& node = zone.GetNode(i);
            if (!node.isLeaf)
                continue;
            GrassSceneLeaf leaf;
            leaf.box = Aabb(Vec3(node.cellBox.min.x, node.outerBox.min.y - 1.0f, node.cellBox.min.z),
                            Vec3(node.cellBox.max.x, node.outerBox.max.y + 1.0f, node.cellBox.max.z));
            // Points at the node's own stamp, so the grass can tell which leaves the current frame
            // has marked. The nodes must outlive the grass for this.
            leaf.drawnFrame = &node.visibleStamp;
            leaves.push_back(std::move(leaf));
        }
    }
    FixedPath path(m_levelFolder.CStr());
    path.Append("Grass.dat");
    m_grass = new Grass();
    if (!m_grass->Load(path.CStr(), leaves.data(), u32(leaves.size()))) {
        delete m_grass;
        m_grass = nullptr;
        return false;
    }
    return true;
}

// The union of the zones' root boxes, grown from an empty box. A scene without zones gets a set
// box so that callers still have a usable extent.
Aabb Scene::GetBounds() const
{
    if (m_zones.empty())
        return Aabb(Vec3(-1000.0f, -50.0f, -1000.0f), Vec3(1000.0f, 1000.0f, 1000.0f));
    Aabb box = QuadTreeNode::EmptyBox();
    for (const ZoneEntry& e : m_zones) {
        const Aabb& b = e.zone->GetRoot()->outerBox;
        box.min = Vec3(std::min(box.min.x, b.min.x), std::min(box.min.y, b.min.y), std::min(box.min.z, b.min.z));
        box.max = Vec3(std::max(box.max.x, b.max.x), std::max(box.max.y, b.max.y), std::max(box.max.z, b.max.z));
    }
    return box;
}

// Zones, portals and models stay loaded; only what play has added is cleared.
void Scene::ResetForReload()
{
    for (ZoneEntry& e : m_zones)
        e.zone->ResetDecalIds();
    m_skidCount = 0;
    m_freeSkids.clear();
    // The list was filled by the entities the reload destroyed.
    ClearProjectors();
}

} // namespace zel
