// The particle service: effect definitions by name, spawned effects, the pools and the
// drawing geometry.
#include "engine/ParticlesStorage.h"
#include "rendersystem/ResourceCategory.h"
#include "engine/ParticleTrails.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/ParticleEffect.h"
#include "engine/ParticleEffectInstance.h"
#include "engine/ParticleEmitter.h"
#include "engine/ParticleSystem.h"
#include "engine/ParticleVisualizer.h"
#include "kernel/ByteOrder.h"
#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "kernel/Lexan.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Random.h"
#include "kernel/Timer.h"
#include "rendersystem/Geometry.h"
#include "rendersystem/RenderState.h"
#include "rendersystem/VertexWriter.h"
#include "engine/Particles/ParticleSaveStream.h"

namespace zel {

using namespace particles;

namespace {

// At 0 spawned effects are neither updated nor drawn: they stand still and continue when it is
// switched on again.
CVar g_drawEffects("g_drawEffects", CVAR_INT, "1", CVAR_NOSAVE);
// Every this many frames one INFO line with the most of each frame's particle figures
// over them (0: none).
CVar g_logParticleFrames("g_logParticleFrames", CVAR_INT, "0", CVAR_NOSAVE, 0, 100000);

// Null means the kernel's Rand().
ParticleRandomFn g_random = nullptr;

constexpr u32 QUAD_FORMAT = 0x17; // position and a two-component index element
// Must equal 9 * STRIP_GROUPS (26 * 9 = 234): BuildGeometry steps through this number by nines to
// fill the strip groups.
constexpr u32 SPRITE_QUADS = 234;
constexpr u32 STRIP_GROUPS = 26;
constexpr u32 STRIP_QUADS = 6;
// The four leading bytes hold the chunk's own index, which FreeChunk reads back.
constexpr u32 CHUNK_BYTES = 4 + PARTICLES_PER_CHUNK * PARTICLE_RECORD_BYTES;
constexpr u32 POOL_HEADER = 16; // the page link, rounded for alignment

u32 RoundUp16(u32 n)
{
    // 20 becomes 32, and 32 stays 32.
    return (n + 15u) & ~15u;
}

// Must order names just as the comparison in Lookup does, or its binary search misses effects that
// are loaded.
bool NameLess(const ParticleEffect* a, const ParticleEffect* b)
{
    return std::strcmp(a->name.CStr(), b->name.CStr()) < 0;
}

} // namespace

void SetParticleRandom(ParticleRandomFn fn)
{
    // Null brings back the kernel's generator.
    g_random = fn;
}

int ParticleRand()
{
    return g_random ? g_random() : Rand();
}

ParticlesStorage* ParticlesStorage::s_storage = nullptr;

bool ParticlesStorage::DrawEffectsOn()
{
    return g_drawEffects.GetFloat() != 0.0f;
}

// ---- Pools ----

void ParticlePool::Init(u32 objectSize)
{
    // Needed before the first Alloc. Rounding to 16 keeps the objects at multiples of 16 from the
    // page's start and leaves room in each for the free list's pointer.
    m_objectSize = RoundUp16(objectSize);
}

// Puts a new page at the head of the page list and carves from it. What was left at the end of the
// page before stays unused.
bool ParticlePool::NewPage()
{
    u8* page = new (std::nothrow) u8[PARTICLE_POOL_PAGE_BYTES];
    if (!page)
        return false;
    // The page's first bytes hold the address of the page before; FreePages follows these links.
    std::memcpy(page, &m_pages, sizeof(u8*));
    m_pages = page;
    m_cursor = page + POOL_HEADER;
    m_end = page + PARTICLE_POOL_PAGE_BYTES;
    ++m_pageCount;
    return true;
}

// Gives raw memory for one object, from the free list first and then from the current page. The
// caller constructs the object in it; null means that no page could be made.
void* ParticlePool::Alloc()
{
    if (m_free) {
        void* p = m_free;
        // A free object holds the address of the next free one in its first bytes.
        std::memcpy(&m_free, p, sizeof(void*));
        --m_freeCount;
        return p;
    }
    // Without a page both pointers are null after FreePages, the difference is 0, and a page is
    // made.
    if (static_cast<u32>(m_end - m_cursor) < m_objectSize && !NewPage())
        return nullptr;
    void* p = m_cursor;
    m_cursor += m_objectSize;
    ++m_carved;
    return p;
}

// Overwrites the object's first bytes with the list's link, so its destructor must have run
// before. The memory stays in the pool and is the next to be handed out.
void ParticlePool::Free(void* object)
{
    if (!object)
        return;
    std::memcpy(object, &m_free, sizeof(void*));
    m_free = object;
    ++m_freeCount;
}

// Drops all the memory at once and runs no destructors, so every pointer taken from the pool is
// dead afterwards. The pool can be used again without another Init, as the object size is kept.
void ParticlePool::FreePages()
{
    while (m_pages) {
        u8* prev = nullptr;
        // The link lies inside the page, so it is read before the page is deleted.
        std::memcpy(&prev, m_pages, sizeof(u8*));
        delete[] m_pages;
        m_pages = prev;
    }
    m_cursor = m_end = nullptr;
    m_free = nullptr;
    m_pageCount = 0;
    m_carved = 0;
    m_freeCount = 0;
}

// ---- Where quads fall on the screen ----

void ParticleScreen::FromRenderState()
{
    Set(rend::GetViewProjMatrix(), rend::GetProjectionMatrix());
}

// Keeps the three columns that give clip x, y and w for a position taken as a row vector. Clip z
// is not needed, since the near plane is tested against w.
void ParticleScreen::Set(const Matrix4& viewProjection, const Matrix4& projection)
{
    for (u32 r = 0; r < 4; ++r) {
        m_x[r] = viewProjection.At(r, 0);
        m_y[r] = viewProjection.At(r, 1);
        m_w[r] = viewProjection.At(r, 3);
    }
    // Taken without sign, so a mirrored projection still gives positive extents.
    m_scaleX = std::fabs(projection.At(0, 0));
    m_scaleY = std::fabs(projection.At(1, 1));
    // A perspective projection divides by the view depth; its near plane is where that
    // depth maps to 0.
    m_perspective = projection.At(2, 3) != 0.0f;
    // Depth d maps to d * m22 + m32, which is 0 at -m32 / m22: with 1.001 and -0.1001 the near
    // plane lies at 0.1.
    m_near = m_perspective && projection.At(2, 2) != 0.0f ? -projection.At(3, 2) / projection.At(2, 2) : 0.0f;
    // Orthographic projections and unusable results get a small positive distance, because Cover
    // divides by a depth clamped to it.
    if (!(m_near > 0.0f) || !std::isfinite(m_near))
        m_near = 0.01f;
}

// Returns the share of the screen, from 0 to 1, that a quad around c takes. hx and hy are the half
// sizes that give its area, rx and ry how far its corners reach, and depth how far it may come
// towards the viewer.
float ParticleScreen::Cover(const Vec3& c, float hx, float hy, float rx, float ry, float depth) const
{
    const float x = c.x * m_x[0] + c.y * m_x[1] + c.z * m_x[2] + m_x[3];
    const float y = c.x * m_y[0] + c.y * m_y[1] + c.z * m_y[2] + m_y[3];
    const float w = c.x * m_w[0] + c.y * m_w[1] + c.z * m_w[2] + m_w[3];
    float z = 1.0f;
    if (m_perspective) {
        if (w + depth <= m_near)
            return 0.0f; // wholly behind the near plane
        // Using the nearest depth overstates the size instead of understating it.
        z = std::max(w - depth, m_near); // the nearest the quad comes
    } else if (w > 0.0f) {
        z = w;
    }
    // Half extents on the screen, in units of half the screen.
    const float ax = hx * m_scaleX / z;
    const float ay = hy * m_scaleY / z;
    const float whole = ax * ay; // of the screen, were the quad all on it
    // A centre with w at or below 0 has no place on the screen, so its full area is charged, up to
    // one screen. The negated comparison turns a NaN area into a whole screen.
    if (!(w > 0.0f) || !(whole >= 0.0f))
        return !(whole >= 0.0f) || whole > 1.0f ? 1.0f : whole;
    const float cx = x / w;
    const float cy = y / w;
    const float bx = rx * m_scaleX / z;
    const float by = ry * m_scaleY / z;
    // The overlap of the quad's reach with the screen's range -1 to 1, as a share: a centre at 0.9
    // with a reach of 0.3 spans 0.6 to 1, which is 0.4 of 2, so 0.2.
    const float ox = std::clamp(std::min(1.0f, cx + bx) - std::max(-1.0f, cx - bx), 0.0f, 2.0f) * 0.5f;
    const float oy = std::clamp(std::min(1.0f, cy + by) - std::max(-1.0f, cy - by), 0.0f, 2.0f) * 0.5f;
    const float onScreen = ox * oy;
    // NaN (a quad without bounds) counts as the whole screen.
    if (!(onScreen >= 0.0f))
        return 1.0f;
    // Both are upper estimates. A turned square wholly on the screen has a reaching box of twice
    // its area, so its own area is the smaller; near an edge the box cut by the screen can be.
    return std::min(whole, onScreen);
}

// Returns the share of the screen taken by a convex polygon, by clipping it against five planes
// and measuring what is left. The corners must go around its outline in order, and only the first
// four are used.
float ParticleScreen::CoverPolygon(const Vec3* corners, u32 count) const
{
    // Clip space x, y and w of each corner; each cut by a plane adds at most one corner.
    // In doubles: a mod's huge quad cut at the screen's edges neither overflows nor loses
    // its area.
    struct Clip {
        double x, y, w;
    };
    // Four corners and one more for each of the five planes.
    constexpr u32 MOST = 4 + 5;
    Clip a[MOST];
    Clip b[MOST];
    u32 n = count < 4 ? count : 4;
    for (u32 i = 0; i < n; ++i) {
        const Vec3& c = corners[i];
        const double x = c.x, y = c.y, z = c.z;
        a[i] = {x * m_x[0] + y * m_x[1] + z * m_x[2] + m_x[3], x * m_y[0] + y * m_y[1] + z * m_y[2] + m_y[3],
                x * m_w[0] + y * m_w[1] + z * m_w[2] + m_w[3]};
        if (!std::isfinite(a[i].x) || !std::isfinite(a[i].y) || !std::isfinite(a[i].w))
            return 1.0f; // a quad without bounds counts as the whole screen
    }
    // Without perspective the plane is put so far back that it cuts nothing.
    const double nearW = m_perspective ? double(m_near) : -1e300;
    // The part of the polygon on the inner side of each plane (distance >= 0) in turn:
    // the near plane, then the screen's four edges.
    Clip* in = a;
    // The two arrays swap roles after each plane: what one plane leaves is the input of the next.
    Clip* out = b;
    for (u32 plane = 0; plane < 5 && n > 0; ++plane) {
        const auto distance = [&](const Clip& p) {
            switch (plane) {
            case 0: return p.w - nearW;
            case 1: return p.w - p.x;
            case 2: return p.w + p.x;
            case 3: return p.w - p.y;
            default: return p.w + p.y;
            }
        };
        u32 m = 0;
        for (u32 i = 0; i < n; ++i) {
            const Clip& p = in[i];
            const Clip& q = in[(i + 1) % n];
            const double dp = distance(p);
            const double dq = distance(q);
            // A corner on the inner side is kept, and an edge whose ends lie on different sides
            // adds the point where it crosses. A square with one corner outside so becomes a
            // five-sided polygon.
            if (dp >= 0.0)
                out[m++] = p;
            if ((dp >= 0.0) != (dq >= 0.0) && m < MOST) {
                // The crossing's place along the edge: distances 3 and -1 give 3 / 4 = 0.75 of the
                // way from p to q.
                const double t = dp / (dp - dq);
                Clip cut = {p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t, p.w + (q.w - p.w) * t};
                // On the plane exactly: a huge quad's corners would leave it far off.
                switch (plane) {
                case 0: cut.w = nearW; break;
                case 1: cut.x = cut.w; break;
                case 2: cut.x = -cut.w; break;
                case 3: cut.y = cut.w; break;
                default: cut.y = -cut.w; break;
                }
                out[m++] = cut;
            }
        }
        n = m;
        std::swap(in, out);
    }
    // Fewer than three corners enclose no area: the quad is off the screen or behind the near
    // plane.
    if (n < 3)
        return 0.0f;
    // The area on the screen (x and y from -1 to 1: the whole screen is 4).
    double twice = 0.0;
    for (u32 i = 0; i < n; ++i) {
        const Clip& p = in[i];
        const Clip& q = in[(i + 1) % n];
        // Where all edges meet, w can be 0; the tiny value stands in so that the division is
        // defined.
        const double pw = p.w > 0.0 ? p.w : 1e-300;
        const double qw = q.w > 0.0 ? q.w : 1e-300;
        twice += (p.x / pw) * (q.y / qw) - (q.x / qw) * (p.y / pw);
    }
    // The sum is twice the area, and the whole screen is 4, hence 1 / 8: a full screen sums to 8
    // and gives 1. The sign only tells which way the corners run, so it is dropped.
    const float cover = static_cast<float>(std::fabs(twice) * 0.125);
    // A NaN sum counts as the whole screen, as in Cover.
    if (!(cover >= 0.0f))
        return 1.0f;
    return cover < 1.0f ? cover : 1.0f;
}

// Builds the flat quad that runs between the two points and faces the viewer. Its width lies
// across both the line and the direction to the viewer, which is what the cross product gives.
float ParticleScreen::CoverRibbon(const Vec3& from, const Vec3& to, float halfWidth, const Vec3& viewer) const
{
    const Vec3 along = to - from;
    Vec3 side = along.Cross((to + from) * 0.5f - viewer);
    const float length = side.Length();
    // A line that points straight at the viewer, or has no length, gives no such direction, so a
    // fixed one is used.
    if (!(length > 1e-12f))
        side = Vec3(0.0f, 1.0f, 0.0f);
    else
        side = side * (1.0f / length);
    const Vec3 edge = side * std::fabs(halfWidth);
    // The corners run around the outline, both at one end and then both at the other in reverse
    // order. Any other order would make the polygon cross itself and spoil its area.
    const Vec3 corners[4] = {to + edge, to - edge, from - edge, from + edge};
    return CoverPolygon(corners, 4);
}

// ---- Creation and destruction ----

bool ParticlesStorage::Create()
{
    // A second call is harmless and reports success.
    if (s_storage)
        return true;
    MemoryTagScope tag("Scene/Particles");
    s_storage = new (std::nothrow) ParticlesStorage;
    if (!s_storage) {
        ZEL_LOG_ERROR("ParticlesStorage::Create: no memory for the storage");
        return false;
    }
    // The pointer is already set at this point, so Destroy finds the half-made storage and
    // releases what Init got done.
    if (!s_storage->Init()) {
        Destroy();
        return false;
    }
    return true;
}

// Makes the two fixed geometries that the particle draws share. Their vertices hold only a corner
// and register numbers; sizes and places come from the records bound to the material.
bool ParticlesStorage::BuildGeometry()
{
    using rend::Geometry;
    m_spriteQuads = Geometry::Create(SPRITE_QUADS * 4, SPRITE_QUADS * 6, rend::PRIM_TRIANGLES, QUAD_FORMAT);
    m_strips = Geometry::Create(STRIP_GROUPS * STRIP_QUADS * 4, STRIP_GROUPS * STRIP_QUADS * 6, rend::PRIM_TRIANGLES,
                                QUAD_FORMAT);
    if (!m_spriteQuads || !m_strips)
        return false;
    // These references last until the destructor releases them.
    m_spriteQuads->AddRef();
    m_strips->AddRef();
    if (rend::VertexWriter* w = m_spriteQuads->Lock(SPRITE_QUADS * 4, 0, 0, SPRITE_QUADS * 6, 0)) {
        static const float corners[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
        for (u32 i = 0; i < SPRITE_QUADS; ++i)
            for (const auto& c : corners) {
                w->WriteElement(rend::SLOT_POSITION, c[0], c[1], 0.0f, 1.0f);
                // The first register of record i, for records of two and of three registers: quad
                // 5 carries 10 and 15.
                w->WriteElement(rend::SLOT_BLENDINDICES, float(2 * i), float(3 * i), 0.0f, 1.0f);
            }
        w->AddQuadIndices(SPRITE_QUADS);
        m_spriteQuads->Unlock();
    }
    if (rend::VertexWriter* w = m_strips->Lock(STRIP_GROUPS * STRIP_QUADS * 4, 0, 0, STRIP_GROUPS * STRIP_QUADS * 6, 0)) {
        static const float corners[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
        // Each group owns nine registers and draws six quads in a row. Quad k joins register b + 2
        // + k to the one after it, so neighbours share an end: in the group at 9 the first quad
        // joins 11 and 12 and the last 16 and 17, the group's final register. The second index
        // carries the group's start.
        for (u32 b = 0; b < SPRITE_QUADS; b += 9)
            for (u32 k = 0; k < STRIP_QUADS; ++k)
                for (u32 v = 0; v < 4; ++v) {
                    w->WriteElement(rend::SLOT_POSITION, corners[v][0], corners[v][1], 0.0f, 1.0f);
                    const u32 first = v < 2 ? b + 2 + k : b + 3 + k;
                    w->WriteElement(rend::SLOT_BLENDINDICES, float(first), float(b), 0.0f, 1.0f);
                }
        w->AddQuadIndices(STRIP_GROUPS * STRIP_QUADS);
        m_strips->Unlock();
    }
    return true;
}

// Fails as a whole if the geometry, the pools or the built-in effect cannot be made; Create then
// destroys the storage.
bool ParticlesStorage::Init()
{
    ParticleEffectInstance::NewFrame();
    if (!BuildGeometry()) {
        ZEL_LOG_ERROR("ParticlesStorage::Create: the sprite and strip geometry cannot be made");
        return false;
    }
    // Particle chunks are made as systems first ask for them (AllocChunk), up to
    // PARTICLE_MAX_CHUNKS, and reused from then on: a level without effects holds none.
    m_effectPool.Init(sizeof(ParticleEffectInstance));
    m_systemPool.Init(sizeof(ParticleSystemInstance));
    // One object of each kind is taken and given back, so both pools have their first page and a
    // lack of memory shows here and not at the first spawn.
    void* a = m_effectPool.Alloc();
    void* b = m_systemPool.Alloc();
    if (!a || !b) {
        ZEL_LOG_ERROR("ParticlesStorage::Create: no memory for the instance pools");
        return false;
    }
    m_effectPool.Free(a);
    m_systemPool.Free(b);
    m_spawned.reserve(100);

    // FindEffect hands out this effect for names it does not know, so the storage does not start
    // without it.
    ParticleEffect* def = new (std::nothrow) ParticleEffect;
    Lexan lexer;
    const bool read = def && lexer.OpenBuffer(PARTICLE_DEFAULT_EFFECT_TEXT,
                                              static_cast<u32>(std::strlen(PARTICLE_DEFAULT_EFFECT_TEXT)),
                                              PARTICLE_DEFAULT_EFFECT_NAME, LexanFlags::PathNames) &&
                      def->Parse(lexer, PARTICLE_DEFAULT_EFFECT_NAME);
    lexer.Close();
    if (!read) {
        delete def;
        ZEL_LOG_ERROR("ParticlesStorage::Create: the built-in effect cannot be read");
        return false;
    }
    m_defaultEffect = def;
    // The list owns the effect and deletes it; m_defaultEffect is only a second pointer to it.
    m_effects.push_back(def);
    return true;
}

ParticlesStorage::~ParticlesStorage()
{
    m_spawned.clear(); // their memory goes with the pool pages
    m_effectPool.FreePages();
    m_systemPool.FreePages();
    for (ParticleEffect* def : m_effects)
        delete def;
    m_effects.clear();
    if (m_spriteQuads)
        m_spriteQuads->Release();
    if (m_strips)
        m_strips->Release();
    for (u32 i = 0; i < m_frameBlockCount; ++i)
        delete[] m_frameBlocks[i];
    for (u32 i = 0; i < m_chunkCount; ++i)
        delete[] m_chunks[i];
}

// The static pointer is cleared only after the delete, so it still points to the storage while the
// destructor runs.
void ParticlesStorage::Destroy()
{
    ParticlesStorage* s = s_storage;
    if (!s)
        return;
    delete s;
    s_storage = nullptr;
}

// ---- Chunks and frame blocks ----

Particle* ParticlesStorage::AllocChunk()
{
    u32 index;
    // The chunk freed last is reused first. Its old records are not cleared, so the caller must
    // fill a record before reading it.
    if (m_freeCount > 0) {
        index = m_freeChunks[--m_freeCount];
    } else {
        // The warning comes at most once between two calls of UpdateEffects, which clears the
        // flag.
        if (m_chunkCount == PARTICLE_MAX_CHUNKS) {
            if (!m_warnedChunks)
                ZEL_LOG_WARNING("ParticlesStorage::AllocChunk: all %u particle chunks are in use", PARTICLE_MAX_CHUNKS);
            m_warnedChunks = true;
            return nullptr;
        }
        MemoryTagScope tag("Scene/Particles_NewPool");
        u8* block = new (std::nothrow) u8[CHUNK_BYTES];
        if (!block)
            return nullptr;
        index = m_chunkCount;
        // Written once: the index stays in front of the records for the chunk's whole life,
        // through every reuse.
        WriteU32LE(block, index);
        m_chunks[m_chunkCount++] = block;
    }
    return reinterpret_cast<Particle*>(m_chunks[index] + 4);
}

// Takes the pointer that AllocChunk returned and no other, since the index is read from the four
// bytes before it. The memory is kept for the next AllocChunk and deleted only with the storage.
void ParticlesStorage::FreeChunk(Particle* records)
{
    if (!records)
        return;
    const u32 index = ReadU32LE(reinterpret_cast<const u8*>(records) - 4);
    if (index < m_chunkCount && m_freeCount < PARTICLE_MAX_CHUNKS)
        m_freeChunks[m_freeCount++] = index;
}

// Blocks are handed out in order and are not given back one by one. UpdateEffects sets the used
// count to 0, so a block's contents hold only until then. New memory is taken only when a frame
// needs more blocks than any frame before it.
u8* ParticlesStorage::AllocFrameBlock()
{
    if (m_frameBlocksUsed == m_frameBlockCount) {
        if (m_frameBlockCount == PARTICLE_MAX_FRAME_BLOCKS) {
            if (!m_warnedBlocks)
                ZEL_LOG_WARNING("ParticlesStorage::AllocFrameBlock: all %u frame blocks are in use in this frame",
                                PARTICLE_MAX_FRAME_BLOCKS);
            m_warnedBlocks = true;
            return nullptr;
        }
        MemoryTagScope tag("Scene/Particles");
        u8* block = new (std::nothrow) u8[PARTICLE_FRAME_BLOCK_BYTES];
        if (!block)
            return nullptr;
        m_frameBlocks[m_frameBlockCount++] = block;
    }
    return m_frameBlocks[m_frameBlocksUsed++];
}

// Constructs the instance in pool memory, so it must go back through DeleteInstance and not
// through delete.
ParticleEffectInstance* ParticlesStorage::NewInstance()
{
    MemoryTagScope tag("Scene/Particles");
    void* mem = m_effectPool.Alloc();
    return mem ? new (mem) ParticleEffectInstance : nullptr;
}

void ParticlesStorage::DeleteInstance(ParticleEffectInstance* instance)
{
    if (!instance)
        return;
    // The destructor has to run first, as Free writes its link into the object's memory.
    instance->~ParticleEffectInstance();
    m_effectPool.Free(instance);
}

// ---- Effects by name ----

ParticleEffect* ParticlesStorage::Lookup(const char* normalized)
{
    // The binary search holds only while the list is in order. LoadEffect appends and clears the
    // flag, so until the next FindEffect the names are searched one by one.
    if (m_sorted) {
        auto it = std::lower_bound(m_effects.begin(), m_effects.end(), normalized,
                                   [](const ParticleEffect* e, const char* n) { return std::strcmp(e->name.CStr(), n) < 0; });
        return it != m_effects.end() && std::strcmp((*it)->name.CStr(), normalized) == 0 ? *it : nullptr;
    }
    for (ParticleEffect* e : m_effects)
        if (std::strcmp(e->name.CStr(), normalized) == 0)
            return e;
    return nullptr;
}

namespace {

// A name longer than a path would be cut and could name another file: refused.
bool NameFits(const char* name, const char* who)
{
    if (name && std::strlen(name) > PARTICLE_NAME_MAX) {
        ZEL_LOG_ERROR("%s: an effect name of %zu characters is over the limit of %u", who, std::strlen(name),
                      PARTICLE_NAME_MAX);
        return false;
    }
    return true;
}

} // namespace

// Reads an effect into the list under its normalized path. An effect already there counts as
// success and is not read again, so pointers to it stay valid.
bool ParticlesStorage::LoadEffect(const char* name)
{
    MemoryTagScope tag("Scene/Particles");
    rend::ResourceCategoryScope category(rend::RESOURCE_CATEGORY_PARTICLES);
    if (!NameFits(name, "ParticlesStorage::LoadEffect"))
        return false;
    FixedPath normalized(name ? name : "");
    normalized.NormalizePath();
    if (Lookup(normalized.CStr()))
        return true;
    ParticleEffect* def = new (std::nothrow) ParticleEffect;
    if (!def || !def->Load(normalized.CStr())) {
        delete def;
        ZEL_LOG_ERROR("ParticlesStorage::LoadEffect: Failed to load particle effect '%s'", name ? name : "");
        return false;
    }
    m_effects.push_back(def);
    m_sorted = false;
    return true;
}

// Returns an effect even for an unknown or overlong name: the built-in one. It does not load
// anything, so LoadEffect must have come first.
ParticleEffect* ParticlesStorage::FindEffect(const char* name)
{
    // Sorting waits until the first search after a load, so a level that loads many effects in a
    // row pays for one sort.
    if (!m_sorted) {
        std::sort(m_effects.begin(), m_effects.end(), NameLess);
        m_sorted = true;
    }
    if (!NameFits(name, "ParticlesStorage::FindEffect"))
        return m_defaultEffect;
    FixedPath normalized(name ? name : "");
    normalized.NormalizePath();
    if (ParticleEffect* e = Lookup(normalized.CStr()))
        return e;
    ZEL_LOG_ERROR("ParticlesStorage::FindEffect: Effect '%s' not precached or unavailable", name ? name : "");
    return m_defaultEffect;
}

// ---- Spawned effects ----

Vec3 ParticlesStorage::GetViewerPosition() const
{
    return m_scene ? m_scene->GetViewerPosition() : m_viewer;
}

void ParticlesStorage::SetScene(IParticleScene* scene)
{
    // The same scene again changes nothing, so the items keep their indices.
    if (scene == m_scene)
        return;
    // An item index means nothing to another scene: kept, it would hide an effect or,
    // removed there, unlink someone else's item.
    for (ParticleEffectInstance* inst : m_spawned) {
        // The old items must go while m_scene is still the old scene; the new ones are added only
        // after the pointer has changed.
        if (m_scene)
            m_scene->RemoveItem(inst->sceneItem);
        inst->sceneItem = -1;
    }
    m_scene = scene;
    for (ParticleEffectInstance* inst : m_spawned)
        inst->sceneItem = AddSceneItem(inst->transform.GetTranslation());
}

// Gives the item's index, or -1 when there is no scene. The first box reaches one unit to each
// side of the position, so the item has an extent before the effect's first update.
i32 ParticlesStorage::AddSceneItem(const Vec3& position)
{
    if (!m_scene)
        return -1;
    const i32 item = m_scene->AddItem();
    if (item != -1)
        m_scene->UpdateItem(item, position - Vec3(1, 1, 1), position + Vec3(1, 1, 1));
    return item;
}

// Starts an effect that the storage owns; the caller gets no handle. An unknown name plays the
// built-in effect, and a spawn that is refused or fails leaves nothing behind.
void ParticlesStorage::SpawnEffect(const char* name, const Matrix4& transform)
{
    if (m_spawned.size() >= PARTICLE_MAX_SPAWNED) {
        if (!m_warnedSpawn)
            ZEL_LOG_WARNING("ParticlesStorage::SpawnEffect: %u spawned effects are running; '%s' and further spawns "
                            "in this frame are refused",
                            PARTICLE_MAX_SPAWNED, name ? name : "");
        m_warnedSpawn = true;
        return;
    }
    MemoryTagScope tag("Scene/Particles");
    const i32 item = AddSceneItem(transform.GetTranslation());
    ParticleEffect* def = FindEffect(name);
    ParticleEffectInstance* inst = NewInstance();
    // On failure the instance and the scene item taken above are both undone. DeleteInstance
    // accepts null, so a failed NewInstance takes the same path.
    if (!inst || !inst->Init(def, item, transform, PARTICLE_SPAWN_DISTANCE)) {
        DeleteInstance(inst);
        if (m_scene)
            m_scene->RemoveItem(item);
        return;
    }
    inst->tint = 0;
    inst->killAfterPlay = 1;
    // Only a fully initialised instance enters the list. From here UpdateEffects advances it and
    // retires it once it has finished.
    m_spawned.push_back(inst);
}

void ParticlesStorage::SpawnEffectAt(const char* name, const Vec3& position)
{
    SpawnEffect(name, Matrix4::Translation(position));
}

// Closes the gap in the list, so the next instance moves to this index and UpdateEffects must not
// step on after the call.
void ParticlesStorage::Retire(u32 index)
{
    ParticleEffectInstance* inst = m_spawned[index];
    if (m_scene)
        m_scene->RemoveItem(inst->sceneItem);
    DeleteInstance(inst);
    m_spawned.erase(m_spawned.begin() + index);
}

// Asks leave to draw one particle and charges it to the frame. A refusal charges nothing. The
// cover test is written so that a NaN is refused: with 9.5 of a bound of 10 used, 0.4 is taken,
// while 1 and NaN are not.
bool ParticlesStorage::TakeDraw(float cover)
{
    if (m_frame.drawn >= PARTICLE_MAX_DRAWN_PER_FRAME || !(m_frame.cover + cover <= PARTICLE_MAX_FRAME_COVER))
        return false;
    ++m_frame.drawn;
    m_frame.cover += cover;
    return true;
}

void ParticlesStorage::HoldBack(u32 particles)
{
    if (particles == 0)
        return;
    m_frame.heldBack += particles;
    const u32 frame = Timer::GetFrameCount();
    // Every call is counted above, but the warning is spaced out. The unsigned difference stays
    // right when the frame counter wraps round.
    if (m_drawReported && frame - m_drawReportedFrame < PARTICLE_DRAW_REPORT_FRAMES)
        return;
    ZEL_LOG_WARNING("Particle effects: this frame's drawing reached its bound (%u particles, %.0f screens covered); "
                    "the frame's further particles are not drawn (one WARNING for %u frames)",
                    PARTICLE_MAX_DRAWN_PER_FRAME, double(PARTICLE_MAX_FRAME_COVER), PARTICLE_DRAW_REPORT_FRAMES);
    m_drawReported = true;
    m_drawReportedFrame = frame;
}

// Closes the finished frame's figures, then folds them into the logging window. With
// g_logParticleFrames at 60, a line comes after every 60th frame.
void ParticlesStorage::EndFrameStats()
{
    m_lastFrame = m_frame;
    m_frame = ParticleFrameStats();
    const int window = g_logParticleFrames.GetInt();
    // Switching the log off drops a window that was begun, so old figures do not enter the next
    // one.
    if (window <= 0) {
        m_windowFrames = 0;
        m_window = ParticleFrameStats();
        return;
    }
    m_window.mostInSystem = std::max(m_window.mostInSystem, m_lastFrame.mostInSystem);
    m_window.drawn = std::max(m_window.drawn, m_lastFrame.drawn);
    m_window.cover = std::max(m_window.cover, m_lastFrame.cover);
    // The only sum; the other figures are the highest of a single frame.
    m_window.heldBack += m_lastFrame.heldBack;
    m_window.work = std::max(m_window.work, m_lastFrame.work);
    if (++m_windowFrames < static_cast<u32>(window))
        return;
    ZEL_LOG_INFO("Particle frames: %u frames up to frame %u, the most alive in one system %u (bound %u), the most "
                 "drawn %u (bound %u), the most screens covered %.2f (bound %.0f), %u held back, the most updates "
                 "%llu (bound %llu)",
                 m_windowFrames, Timer::GetFrameCount(), m_window.mostInSystem, PARTICLE_MAX_PER_SYSTEM,
                 m_window.drawn, PARTICLE_MAX_DRAWN_PER_FRAME, double(m_window.cover),
                 double(PARTICLE_MAX_FRAME_COVER), m_window.heldBack, static_cast<unsigned long long>(m_window.work),
                 static_cast<unsigned long long>(PARTICLE_MAX_FRAME_WORK));
    m_windowFrames = 0;
    m_window = ParticleFrameStats();
}

// Call once a frame, before anything is drawn: it recycles the blocks that the previous frame's
// draws read from.
void ParticlesStorage::UpdateEffects(float frameTime)
{
    // The frame before has drawn: its figures are complete.
    EndFrameStats();
    // The resets stand before the test of g_drawEffects, so blocks, warnings and the emitters'
    // budget start afresh even while effects are switched off.
    m_frameBlocksUsed = 0;
    m_warnedChunks = m_warnedBlocks = m_warnedSpawn = false;
    Emitter::ResetFrameBudget();
    if (!DrawEffectsOn())
        return;
    // The visualizers belong to the definitions and are shared by all instances, so their batch
    // counts are set back here, once, and not as each instance draws.
    for (ParticleEffect* def : m_effects)
        for (u32 i = 0; i < def->systemCount; ++i)
            if (def->systems[i]->visualizer)
                def->systems[i]->visualizer->batchesDrawn = 0;
    for (u32 i = 0; i < m_spawned.size();) {
        ParticleEffectInstance* inst = m_spawned[i];
        // An effect that has stopped playing stays until its last particle is gone, and one
        // suspended for its distance stays even with none.
        if (inst->playing || inst->distanceSuspended || inst->GetParticleCount() > 0) {
            inst->Update(frameTime);
            ++i;
        } else {
            // No step forward here: Retire has moved the next instance to index i.
            Retire(i);
        }
    }
    // The spawned effects come last in a frame: the next frame's particle work starts here.
    m_frame.work = ParticleEffectInstance::GetFrameWork();
    ParticleEffectInstance::NewFrame();
}

// Submits the spawned effects first. The trails belong to the definitions, so they are drawn once
// per system after the instances and not once for each.
void ParticlesStorage::DrawEffects()
{
    if (!DrawEffectsOn())
        return;
    for (ParticleEffectInstance* inst : m_spawned)
        inst->SubmitForRender();
    // Every system's trails at once, all its instances together.
    const Vec3 viewer = GetViewerPosition();
    for (ParticleEffect* def : m_effects)
        for (u32 i = 0; i < def->systemCount; ++i)
            if (ParticleTrails* trails = def->systems[i]->trails)
                trails->Draw(viewer);
}

// Removes the effects at once, whether or not they have finished. The scene item goes first,
// because its index is stored in the instance that is then destroyed.
void ParticlesStorage::ClearSpawnedEffects()
{
    for (ParticleEffectInstance* inst : m_spawned) {
        if (m_scene)
            m_scene->RemoveItem(inst->sceneItem);
        DeleteInstance(inst);
    }
    m_spawned.clear();
}

u32 ParticlesStorage::CountParticles() const
{
    u32 n = 0;
    for (const ParticleEffectInstance* inst : m_spawned)
        n += inst->GetParticleCount();
    return n;
}

// Writes the count and then each instance, the order in which LoadSpawnedEffects reads them.
// Success is known only from Flush.
bool ParticlesStorage::SaveSpawnedEffects(FileHandle& out) const
{
    SaveBytes records(out);
    records.U32(static_cast<u32>(m_spawned.size()));
    for (const ParticleEffectInstance* inst : m_spawned)
        inst->Save(records);
    const bool ok = records.Flush();
    if (!ok)
        ZEL_LOG_ERROR("ParticlesStorage::SaveSpawnedEffects: the stream refused a write");
    return ok;
}

// Adds the saved effects to those already running; a caller that wants only the saved ones clears
// the list first. If one record is bad, reading stops and false is returned, but the effects read
// before it stay.
bool ParticlesStorage::LoadSpawnedEffects(FileHandle& in)
{
    SaveReader reader(in);
    u32 count = 0;
    if (!reader.U32(count)) {
        ZEL_LOG_ERROR("ParticlesStorage::LoadSpawnedEffects: the count is cut short");
        return false;
    }
    const u32 room = PARTICLE_MAX_SPAWNED - static_cast<u32>(m_spawned.size());
    // Checked before the reserve, so a damaged count cannot ask for a huge list. An effect needs
    // at least one byte, so a count above the bytes left cannot be true.
    if (count > room || count > reader.Left()) {
        ZEL_LOG_ERROR("ParticlesStorage::LoadSpawnedEffects: %u spawned effects saved, room for %u in %u bytes", count,
                      room, reader.Left());
        return false;
    }
    m_spawned.reserve(m_spawned.size() + count);
    for (u32 i = 0; i < count; ++i) {
        ParticleEffectInstance* inst = NewInstance();
        if (!inst || !inst->Load(reader)) {
            DeleteInstance(inst);
            ZEL_LOG_ERROR("ParticlesStorage::LoadSpawnedEffects: spawned effect %u of %u is bad; %u kept", i + 1,
                          count, i);
            return false;
        }
        // The item is made anew in the current scene, since an index from the time of saving means
        // nothing now.
        inst->sceneItem = AddSceneItem(inst->transform.GetTranslation());
        m_spawned.push_back(inst);
    }
    return true;
}

} // namespace zel
