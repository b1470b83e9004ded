// Flares: FlareBase, its pool and the Flare map entity.
#include "game/entities/Flare.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/ParticlesStorage.h"
#include "engine/Scene.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityView.h"
#include "game/entities/EntityXml.h"
#include "game/entities/Members.h"
#include "game/entities/SaveGame.h"
#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "kernel/Log.h"
#include "kernel/MathColor.h"
#include "kernel/Memory.h"
#include "kernel/Str.h"
#include "kernel/Timer.h"
#include "kernel/Variant.h"
#include "kernel/XmlFile.h"
#include "platform/gfx/GfxDraw.h"
#include "rendersystem/Camera.h"
#include "rendersystem/HelperDraw.h"
#include "rendersystem/Material.h"
#include "rendersystem/MaterialInst.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MaterialParams.h"
#include "rendersystem/MaterialPattern.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/Pins.h"
#include "rendersystem/RenderState.h"
#include "rendersystem/Texture.h"
#include "rendersystem/TextureManager.h"
#include "script/ScriptTable.h"

namespace zel::ai {

namespace {

// The rate at which visibility closes in on its target, per second of real time: at 10, a 0.02 s
// frame covers a fifth of the gap.
CVar flares_inertness("flares_inertness", CVAR_FLOAT, "10.0", CVAR_NONE);

// One twenty-fifth, as there are 25 steps from a to z.
constexpr float FLARE_LETTER_STEP = 0.04f;
constexpr float FLARE_LETTERS_PER_SECOND = 30.0f;
// Brightness lost per radian outside the view cone, so a flare is gone an eighth of a radian past
// the edge.
constexpr float FLARE_CONE_FADE = 8.0f;
constexpr float FLARE_DEG_TO_RAD = 3.14159265f / 180.0f;
constexpr u32 FLARE_SPRITE_PARAM_POSITION = rend::COMMON_USER_PARAM0_FLOAT4 + 1;
constexpr u32 FLARE_SPRITE_PARAM_COLOUR = rend::COMMON_USER_PARAM0_FLOAT4 + 2;

// ---- The renderer's queries (or a test's) ----

int FlareRendererAlloc()
{
    return rend::MeshRenderer::AllocOcclusionQuery();
}

void FlareRendererFree(int query)
{
    rend::MeshRenderer::FreeOcclusionQuery(query);
}

// Returns true only when the result has arrived; until then samples must not be used.
bool FlareRendererRead(int query, u32& samples)
{
    gfx::IQuery* q = rend::MeshRenderer::GetOcclusionQuery(query);
    bool ready = false;
    return q && q->GetResult(samples, ready) == gfx::Result::Ok && ready;
}

const FlareQueryHooks FLARE_RENDERER_QUERIES = {&FlareRendererAlloc, &FlareRendererFree, &FlareRendererRead};
// SetFlareQueryHooks swaps null for the renderer's table, so this can be called through without a
// check.
const FlareQueryHooks* s_flareQueries = &FLARE_RENDERER_QUERIES;

// ---- The pool: 64 KB blocks {next block, next free byte}, a free list through the first
// word, and the deferred-release list ----

struct FlareBlock {
    FlareBlock* next;
    // A byte offset from the start of the block, header included.
    u32 cursor;
};

// Laid over the start of a destroyed record, so the free list needs no memory of its own.
struct FlareFree {
    FlareFree* next;
};

constexpr u32 FLARE_ALIGN = alignof(std::max_align_t);
// Rounded up so that records placed end to end all stay aligned: with an alignment of 16, a size
// of 200 would take 208 bytes.
constexpr u32 FLARE_RECORD_SIZE = (u32(sizeof(FlareBase)) + FLARE_ALIGN - 1) / FLARE_ALIGN * FLARE_ALIGN;
constexpr u32 FLARE_FIRST_RECORD = (u32(sizeof(FlareBlock)) + FLARE_ALIGN - 1) / FLARE_ALIGN * FLARE_ALIGN;
static_assert(FLARE_FIRST_RECORD + FLARE_RECORD_SIZE <= FLARE_POOL_BLOCK, "a block holds a record");

FlareBlock* s_flareBlocks = nullptr;
FlareFree* s_flareFree = nullptr;
u32 s_flareBlockCount = 0;
// Counts records handed out and not yet destroyed, including those waiting in the pending list.
u32 s_flareLive = 0;
FlareBase** s_flarePending = nullptr;
u32 s_flarePendingCount = 0;
u32 s_flarePendingCapacity = 0;

// Puts a new block at the front of the chain. Alloc carves records only from that front block.
bool FlareNewBlock()
{
    MemoryTagScope tag("AI/Entities/FlareBasePool");
    void* memory = std::aligned_alloc(FLARE_ALIGN, FLARE_POOL_BLOCK);
    if (!memory) {
        ZEL_LOG_ERROR("FlareBasePool::Alloc: no memory for a block of %u bytes", FLARE_POOL_BLOCK);
        return false;
    }
    FlareBlock* block = static_cast<FlareBlock*>(memory);
    block->next = s_flareBlocks;
    block->cursor = FLARE_FIRST_RECORD;
    s_flareBlocks = block;
    ++s_flareBlockCount;
    return true;
}

// Only ever grows the array. If realloc fails the old array is still valid, so the pointer and
// capacity are replaced only on success.
bool FlareReservePending(u32 capacity)
{
    if (capacity <= s_flarePendingCapacity)
        return true;
    MemoryTagScope tag("AI/Entities/FlareBasePool");
    auto* grown = static_cast<FlareBase**>(std::realloc(s_flarePending, capacity * sizeof(FlareBase*)));
    if (!grown)
        return false;
    s_flarePending = grown;
    s_flarePendingCapacity = capacity;
    return true;
}

int FlareIntVar(const char* name, int fallback)
{
    const CVar* v = CVar::Find(name);
    return v ? v->GetInt() : fallback;
}

// A letter's value: a is 0, z is 1; letters outside a..z count as the nearest end.
float FlareLetterValue(char c)
{
    return std::clamp(float(int(static_cast<unsigned char>(c)) - int('a')) * FLARE_LETTER_STEP, 0.0f, 1.0f);
}

bool FlareFinite(float v)
{
    return std::isfinite(v);
}

// Returns the name past the prefix, or null if it doesn't start with it. An empty or null prefix
// matches everything; with the prefix "lamp_", "lamp_size" becomes "size".
const char* FlareSkipPrefix(const char* name, const char* prefix)
{
    if (!name)
        return nullptr;
    if (!prefix || !*prefix)
        return name;
    const size_t n = StrLen(prefix);
    return std::strncmp(name, prefix, n) == 0 ? name + n : nullptr;
}

zelUnk* CreateFlareObject()
{
    return Flare::Create();
}

const MemberInfo FLARE_MEMBERS[] = {
    ZEL_MEMBER_FIELD(Flare, m_startDisabled, MEMBER_BOOL, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "start_disabled"),
    ZEL_MEMBER_ACTION(Flare, Enable),
    ZEL_MEMBER_ACTION(Flare, Disable),
};

} // namespace

// Keeps the pointer, not a copy, so the table must outlive its use. Switch while no flare holds a
// query, since a query is freed through whichever table is set at that moment.
void SetFlareQueryHooks(const FlareQueryHooks* hooks)
{
    s_flareQueries = hooks ? hooks : &FLARE_RENDERER_QUERIES;
}

// ---- FlareBasePool ----

void FlareBasePool::Init()
{
    if (!s_flareBlocks)
        FlareNewBlock();
    FlareReservePending(FLARE_DEFERRED_RESERVE);
}

// Reuses a freed record first, then carves one from the front block, and adds a block when that is
// full. Returns null when no block can be had.
FlareBase* FlareBasePool::Alloc()
{
    void* memory = nullptr;
    if (s_flareFree) {
        memory = s_flareFree;
        // The link must be read before the constructor below runs over the same bytes.
        s_flareFree = s_flareFree->next;
    } else {
        if (!s_flareBlocks || s_flareBlocks->cursor + FLARE_RECORD_SIZE > FLARE_POOL_BLOCK)
            if (!FlareNewBlock())
                return nullptr;
        memory = reinterpret_cast<u8*>(s_flareBlocks) + s_flareBlocks->cursor;
        s_flareBlocks->cursor += FLARE_RECORD_SIZE;
    }
    ++s_flareLive;
    return new (memory) FlareBase();
}

// Queues the record for ReleaseAll instead of destroying it, because a draw already queued may
// still use its materials. Each record may be handed in once; null is ignored.
void FlareBasePool::DeferRelease(FlareBase* record)
{
    if (!record)
        return;
    if (s_flarePendingCount == s_flarePendingCapacity &&
        !FlareReservePending(s_flarePendingCapacity ? s_flarePendingCapacity * 2 : 1)) {
        // The heap refused: the record stays taken rather than freed under the draw.
        ZEL_LOG_ERROR("FlareBasePool::DeferRelease: no memory to grow the deferred list; a record is kept");
        return;
    }
    s_flarePending[s_flarePendingCount++] = record;
}

// Destroys the pending records and moves them to the free list. Call it only when no queued draw
// refers to them any more.
void FlareBasePool::ReleaseAll()
{
    for (u32 i = 0; i < s_flarePendingCount; ++i) {
        FlareBase* record = s_flarePending[i];
        record->ReleaseResources();
        // The record was built by placement new, so its destructor is called by hand and the
        // memory stays in the block. The link is written only afterwards, over the dead object.
        record->~FlareBase();
        FlareFree* f = reinterpret_cast<FlareFree*>(record);
        f->next = s_flareFree;
        s_flareFree = f;
        --s_flareLive;
    }
    s_flarePendingCount = 0;
}

// Gives all memory back once no record is in use. Blocks aren't tracked per record, so a single
// live one keeps them all.
void FlareBasePool::FreeBlocks()
{
    ReleaseAll();
    if (s_flareLive != 0) {
        // Flares of another container still live in these blocks.
        ZEL_LOG_ERROR("FlareBasePool::FreeBlocks: %u flare records still live; the blocks are kept", s_flareLive);
        return;
    }
    while (s_flareBlocks) {
        FlareBlock* next = s_flareBlocks->next;
        std::free(s_flareBlocks);
        s_flareBlocks = next;
    }
    s_flareBlockCount = 0;
    // The free list lived inside the blocks and would now point into freed memory.
    s_flareFree = nullptr;
    std::free(s_flarePending);
    s_flarePending = nullptr;
    s_flarePendingCapacity = 0;
}

u32 FlareBasePool::GetBlockCount() { return s_flareBlockCount; }
u32 FlareBasePool::GetPendingCount() { return s_flarePendingCount; }
u32 FlareBasePool::GetLiveCount() { return s_flareLive; }

// ---- FlareBase ----

FlareBase::FlareBase()
{
    textureName.Assign(FLARE_DEFAULT_TEXTURE);
}

FlareBase::~FlareBase()
{
    ReleaseResources();
}

// Drops the query, materials and texture and clears the handles, so a second call, such as the
// destructor's after ReleaseAll, finds nothing to do. The dirty flag makes a later Render build
// them again.
void FlareBase::ReleaseResources()
{
    if (query >= 0)
        s_flareQueries->free(query);
    query = -1;
    if (spriteMaterial)
        spriteMaterial->Release();
    if (occluderMaterial)
        occluderMaterial->Release();
    if (texture)
        texture->Release();
    spriteMaterial = occluderMaterial = nullptr;
    texture = nullptr;
    materialsDirty = true;
}

// Sets the flicker letters and restarts the flicker. Null or empty text means a steady light at
// full intensity.
void FlareBase::SetPattern(const char* letters)
{
    u32 n = letters ? StrLen(letters) : 0;
    if (n > FLARE_PATTERN_MAX) {
        ZEL_LOG_WARNING("Flare: a flicker pattern of %u letters is cut to %u", n, FLARE_PATTERN_MAX);
        n = FLARE_PATTERN_MAX;
    }
    pattern.AssignN(letters ? letters : "", n);
    // The first letter is repeated at the end so that UpdateWithRealTime can blend the last letter
    // into the first without a wrap test: "abc" is stored as "abca", while flickerLength stays 3.
    if (n > 0)
        pattern.AppendN(letters, 1);
    flickerLength = i32(n);
    flickerPhase = 0.0f;
    flickerIntensity = n > 0 ? FlareLetterValue(pattern[0]) : 1.0f;
}

// Stores the name and loads the texture at once if there is a material manager; otherwise
// BuildMaterials loads it by name later.
void FlareBase::SetTexture(const char* name)
{
    textureName.AssignN(name ? name : "", FLARE_TEXTURE_NAME_MAX);
    rend::Texture* loaded = nullptr;
    if (rend::MaterialManager::Get())
        loaded = rend::TextureManager::LoadTexture(textureName.CStr(), 0);
    // The new reference is taken before the old one is given up, in case both are the same
    // texture.
    if (loaded)
        loaded->AddRef();
    if (texture)
        texture->Release();
    texture = loaded;
    BindTexture();
}

void FlareBase::BindTexture()
{
    if (spriteMaterial && texture)
        spriteMaterial->SetTexture(rend::COMMON_DIFFUSE_SAMPLER, texture);
}

// Advances the visible brightness and the flicker: t drives the flicker and r the fade. Only
// targetVisibility is set by Render; visibility follows it here, so the light doesn't pop when it
// is covered.
void FlareBase::UpdateWithRealTime(float t, float r)
{
    const float inertness = flares_inertness.GetFloat();
    const float next = visibility + (targetVisibility - visibility) * inertness * r;
    // A long frame can overshoot the target, hence the clamp: from 0 towards 1 with r = 0.2 the
    // sum is 2, which becomes 1. A result that is not finite jumps to the target.
    visibility = FlareFinite(next) ? std::clamp(next, 0.0f, 1.0f) : targetVisibility;
    if (flickerLength > 0) {
        const float n = float(flickerLength);
        // The phase covers the whole pattern as 0 to 1. Fifteen letters last half a second, so t =
        // 0.1 adds 0.2.
        float phase = flickerPhase + t / (n / FLARE_LETTERS_PER_SECOND);
        phase -= std::floor(phase);
        // Rounding can leave exactly 1 after the floor, which would index past the pattern, so it
        // counts as 0.
        flickerPhase = FlareFinite(phase) && phase < 1.0f ? phase : 0.0f;
        // Blends between neighbouring letters. For "az", phase 0.25 gives x = 0.5 and the value
        // halfway from a to z, 0.5; phase 0.75 gives x = 1.5 and blends z back to the repeated a,
        // again 0.5.
        const float x = flickerPhase * n;
        const i32 i = std::min(i32(std::floor(x)), flickerLength - 1);
        const float a = FlareLetterValue(pattern[u32(i)]);
        const float b = FlareLetterValue(pattern[u32(i + 1)]);
        flickerIntensity = a + (b - a) * (x - float(i));
    }
    // Render resets this counter, so reaching the limit means the flare wasn't drawn or its query
    // never answered. It then fades out, and the next Render starts a new query.
    if (updatesSinceQuery == FLARE_QUERY_DROP) {
        targetVisibility = 0.0f;
        if (query >= 0)
            s_flareQueries->free(query);
        query = -1;
    }
    ++updatesSinceQuery;
}

void FlareBase::Update(float frameTime)
{
    UpdateWithRealTime(frameTime, Timer::GetRealFrameTime());
}

// Creates the two material instances once and then brings the glow pin and texture up to date.
// Without a material manager nothing is created.
void FlareBase::BuildMaterials()
{
    rend::MaterialManager* materials = rend::MaterialManager::Get();
    if (!spriteMaterial && materials) {
        auto make = [&](const char* name) -> rend::MaterialInst* {
            rend::MaterialPattern* p = materials->FindPattern(name);
            rend::Material* m = p ? p->CreateMaterial() : nullptr;
            if (!m)
                return nullptr;
            // Holds the new material while the instance is made from it; the Release below gives
            // the reference back whether or not that worked.
            m->AddRef();
            rend::MaterialInst* inst = rend::MaterialInst::Create(m);
            if (inst)
                inst->AddRef();
            m->Release();
            return inst;
        };
        occluderMaterial = make(FLARE_OCCLUDER_PATTERN);
        spriteMaterial = make(FLARE_SPRITE_PATTERN);
    }
    if (spriteMaterial)
        spriteMaterial->SetPin(rend::PIN_USER0, glow ? 1 : 0);
    // The texture is loaded only while there is none, so a new textureName takes effect here after
    // the old texture has been dropped, as LoadBinary does.
    if (!texture && materials) {
        texture = rend::TextureManager::LoadTexture(textureName.CStr(), 0);
        if (texture)
            texture->AddRef();
    }
    BindTexture();
    materialsDirty = false;
}

// Measures how much of the flare is uncovered and queues its two quads. An occlusion query counts
// the occluder's pixels; a later call turns that count into targetVisibility and starts the next
// query, so the measure lags behind the picture by some frames.
void FlareBase::Render(const Matrix4& world)
{
    // A disabled flare goes on drawing until its fade-out is nearly done.
    if (!enabled && visibility < FLARE_HIDDEN_VISIBILITY)
        return;
    if (materialsDirty)
        BuildMaterials();
    const Vec3 p = world.GetTranslation();
    const float depth = rend::GetViewMatrix().TransformPoint(p).z;
    bool issue = false;
    // The result is asked for only after some updates. If it isn't ready the query is kept and no
    // second one is started.
    if (query >= 0 && updatesSinceQuery >= FLARE_QUERY_READ_DELAY) {
        u32 samples = 0;
        if (s_flareQueries->read(query, samples)) {
            updatesSinceQuery = 0;
            s_flareQueries->free(query);
            query = -1;
            issue = true;
            const float w = float(FlareIntVar("r_width", 1024));
            const float h = float(FlareIntVar("r_height", 768));
            const float projection = rend::GetProjectionMatrix().m[0];
            // The occluder's width in pixels when the query was issued. With w = 1024, size 1,
            // projection 1 and depth 4 it is 1024 / 8 = 128, so 16384 pixels are expected and 4096
            // counted samples give 0.25.
            const float side =
                queryDepth != 0.0f ? std::floor(w * occluderSize * projection / (2.0f * queryDepth) + 0.5f) : 0.0f;
            // Stored only after the line above has used the old depth, which belongs to the query
            // just read; the new value belongs to the query issued below.
            queryDepth = depth;
            // An occluder close to the camera can be larger than the screen, but no more than the
            // screen's pixels can be counted.
            const float maximum = std::min(side * side, w * h);
            float target = maximum > 0.0f && FlareFinite(maximum) ? std::clamp(float(samples) / maximum, 0.0f, 1.0f)
                                                                  : 0.0f;
            if (visAngle < 180.0f) {
                // The cone points along the world Z row, its opposite or, by default, the Y row;
                // zAxis wins if both flags are set.
                const Vec3 axis = zAxis ? world.GetRow(2) : (minusZAxis ? -world.GetRow(2) : world.GetRow(1));
                Vec3 toCamera = rend::GetViewMatrixInverse().GetTranslation() - p;
                const float lengths = axis.Length() * toCamera.Length();
                // Dividing by both lengths allows for a scaled matrix, and the clamp keeps
                // rounding from pushing acos out of its domain. A camera exactly at the flare
                // counts as inside the cone.
                const float cosine = lengths > 0.0f ? std::clamp(axis.Dot(toCamera) / lengths, -1.0f, 1.0f) : 1.0f;
                const float a = std::acos(cosine);
                const float limit = visAngle * FLARE_DEG_TO_RAD;
                // Full brightness inside the cone, then a linear fade: 0.0625 radians past the
                // limit gives 1 - 0.5 = 0.5.
                if (a > limit)
                    target *= 1.0f - std::clamp((a - limit) * FLARE_CONE_FADE, 0.0f, 1.0f);
            }
            targetVisibility = target;
        }
    } else if (query < 0) {
        // No query is out: this is the first draw, or Update has dropped the old one.
        updatesSinceQuery = 0;
        issue = true;
        queryDepth = depth;
    }
    // Comes after the query result so that it overrides it; the fade itself happens in
    // UpdateWithRealTime.
    if (!enabled)
        targetVisibility = 0.0f;

    const float occluderParam[4] = {p.x, p.y, p.z, occluderSize};
    if (occluderMaterial)
        occluderMaterial->SetFloat4(FLARE_SPRITE_PARAM_POSITION, occluderParam);
    const float d = std::clamp(depth, minDistance, maxDistance);
    // Growing the quad with depth keeps its size on screen steady between minDistance and
    // maxDistance; nearer or farther it scales like an ordinary object. Size 1 at depth 10 gives
    // 2.
    const float spriteParam[4] = {p.x, p.y, p.z, size * d * 0.2f};
    // Alpha is rounded to one of 256 levels: 0.5 times a flicker of 1 gives 127.5, which becomes
    // 128.
    const float alpha = std::clamp(std::round(visibility * flickerIntensity * 255.0f), 0.0f, 255.0f);
    // baseColor holds red in bits 16 to 23, green in 8 to 15 and blue in the low byte. Its top
    // byte is ignored, since alpha comes from the visibility.
    const float colour[4] = {float((baseColor >> 16) & 0xFF) / 255.0f, float((baseColor >> 8) & 0xFF) / 255.0f,
                             float(baseColor & 0xFF) / 255.0f, alpha / 255.0f};
    if (spriteMaterial) {
        spriteMaterial->SetFloat4(FLARE_SPRITE_PARAM_POSITION, spriteParam);
        spriteMaterial->SetFloat4(FLARE_SPRITE_PARAM_COLOUR, colour);
    }
    ParticlesStorage* particles = ParticlesStorage::Get();
    rend::Geometry* quad = particles ? particles->GetSpriteQuads() : nullptr;
    Scene* scene = Scene::Get();
    const Vec3 eye = scene ? scene->GetCamera().GetPosition() : rend::GetViewMatrixInverse().GetTranslation();
    const float distance = p.DistanceSquared(eye);
    // A new query belongs to the next queued mesh: the occluder. Without one to queue no
    // query is taken, or it would count another mesh's pixels.
    if (issue && quad && occluderMaterial)
        query = s_flareQueries->alloc();
    // The occluder must be queued before the sprite and directly after the query is allocated, or
    // the query would go to the wrong mesh.
    if (quad && occluderMaterial)
        Scene::GetQueueFunction()(occluderMaterial, quad, 0, 6, distance);
    if (quad && spriteMaterial)
        Scene::GetQueueFunction()(spriteMaterial, quad, 0, 6, distance);
}

// Draws the occluder's extent as three circles and, for a limited view angle, the cone as lines
// from the flare.
void FlareBase::DebugDraw(const Matrix4& world)
{
    const Vec3 p = world.GetTranslation();
    const float r = occluderSize * 0.5f;
    rend::HelperDraw::Circle(p, Vec3(1, 0, 0), r, baseColor);
    rend::HelperDraw::Circle(p, Vec3(0, 1, 0), r, baseColor);
    rend::HelperDraw::Circle(p, Vec3(0, 0, 1), r, baseColor);
    if (visAngle >= 180.0f)
        return;
    const Vec3 axis = zAxis ? Vec3(0, 0, 1) : (minusZAxis ? Vec3(0, 0, -1) : Vec3(0, 1, 0));
    // Any unit vector at right angles to the axis will do: X for the Y axis, and Y for either Z
    // axis.
    const Vec3 side = std::fabs(axis.y) > 0.5f ? Vec3(1, 0, 0) : Vec3(0, 1, 0);
    const Vec3 other = axis.Cross(side);
    const float a = visAngle * FLARE_DEG_TO_RAD;
    for (int i = 0; i < 16; ++i) {
        // Sixteen steps of 22.5 degrees make one full turn.
        const float turn = float(i) * 22.5f * FLARE_DEG_TO_RAD;
        // A unit vector tilted by a from the axis: cos(a) along it and sin(a) across it, turned
        // around it by the step's angle.
        const Vec3 local = axis * std::cos(a) + (side * std::cos(turn) + other * std::sin(turn)) * std::sin(a);
        rend::HelperDraw::Line(p, world.TransformPoint(local), baseColor);
    }
}

// Sets one value by name and returns false for an unknown name or text that is refused, leaving
// the flare as it was; Flare::SetProperty then tries the base class.
bool FlareBase::SetProperty(const char* fullName, const char* prefix, const char* value)
{
    const char* name = FlareSkipPrefix(fullName, prefix);
    if (!name || !value)
        return false;
    float* floats[] = {&size, &occluderSize, &minDistance, &maxDistance, &visAngle};
    const char* floatNames[] = {"size", "occluder_size", "min_distance", "max_distance", "vis_angle"};
    for (u32 i = 0; i < 5; ++i)
        if (StrCmp(name, floatNames[i]) == 0) {
            const float v = StrToFloat(value);
            if (!FlareFinite(v))
                return false;
            *floats[i] = v;
            return true;
        }
    if (StrCmp(name, "base_color") == 0) {
        u32 parsed = 0;
        if (!ParseColor(value, parsed))
            return false;
        baseColor = parsed;
        return true;
    }
    if (StrCmp(name, "glow") == 0) {
        glow = StrToBool(value);
        // The pin is set on the live material at once, so no rebuild is needed; without a material
        // BuildMaterials sets it.
        if (spriteMaterial)
            spriteMaterial->SetPin(rend::PIN_USER0, glow ? 1 : 0);
        return true;
    }
    if (StrCmp(name, "texture") == 0) {
        SetTexture(value);
        return true;
    }
    return false;
}

bool FlareBase::GetProperty(const char* fullName, const char* prefix, Variant& out) const
{
    const char* name = FlareSkipPrefix(fullName, prefix);
    if (!name)
        return false;
    const float floats[] = {size, occluderSize, minDistance, maxDistance, visAngle};
    const char* floatNames[] = {"size", "occluder_size", "min_distance", "max_distance", "vis_angle"};
    for (u32 i = 0; i < 5; ++i)
        if (StrCmp(name, floatNames[i]) == 0) {
            out.SetFloat(floats[i]);
            return true;
        }
    if (StrCmp(name, "base_color") == 0) {
        out.SetUInt(baseColor);
        return true;
    }
    if (StrCmp(name, "texture") == 0) {
        out.SetString(textureName.CStr());
        return true;
    }
    if (StrCmp(name, "glow") == 0) {
        out.SetBool(glow);
        return true;
    }
    return false;
}

// Writes the fields in the order LoadBinary reads them. The pattern goes out as flickerLength
// letters, without the repeated first one, so "abca" is saved as "abc".
bool FlareBase::SaveBinary(FileHandle& out) const
{
    const u8 glowByte = glow ? 1 : 0;
    const u8 enabledByte = enabled ? 1 : 0;
    return SaveGame::WriteFloat(size, out) && SaveGame::WriteFloat(occluderSize, out) &&
           SaveGame::WriteU32(baseColor, out) && SaveGame::WriteFloat(minDistance, out) &&
           SaveGame::WriteFloat(maxDistance, out) && SaveGame::WriteFloat(visAngle, out) &&
           SaveGame::WriteFixedString(textureName, out) && out.Write(&glowByte, 1) == 1 &&
           out.Write(&enabledByte, 1) == 1 && SaveGame::WriteU32(u32(flickerLength), out) &&
           out.Write(pattern.Data(), u32(flickerLength)) == u32(flickerLength);
}

// Reads and checks the whole record into locals before it changes the flare, so a false return
// leaves every field as it was.
bool FlareBase::LoadBinary(FileHandle& in)
{
    float f[6] = {};
    u32 colour = 0;
    FixedString<FLARE_TEXTURE_NAME_MAX + 1> name;
    u8 bytes[2] = {};
    u32 letters = 0;
    if (!SaveGame::ReadFloat(in, f[0]) || !SaveGame::ReadFloat(in, f[1]) || !SaveGame::ReadU32(in, colour) ||
        !SaveGame::ReadFloat(in, f[2]) || !SaveGame::ReadFloat(in, f[3]) || !SaveGame::ReadFloat(in, f[4]) ||
        !SaveGame::ReadString(name, in) || in.Read(bytes, 2) != 2 || !SaveGame::ReadU32(in, letters)) {
        ZEL_LOG_ERROR("FlareBase::LoadBinary: the record is cut short");
        return false;
    }
    for (u32 i = 0; i < 5; ++i)
        if (!FlareFinite(f[i])) {
            ZEL_LOG_ERROR("FlareBase::LoadBinary: a value is not a finite number");
            return false;
        }
    // Must come before the read below, whose buffer holds FLARE_PATTERN_MAX letters and a
    // terminator.
    if (letters > FLARE_PATTERN_MAX) {
        ZEL_LOG_ERROR("FlareBase::LoadBinary: a flicker pattern of %u letters (at most %u)", letters,
                      FLARE_PATTERN_MAX);
        return false;
    }
    char text[FLARE_PATTERN_MAX + 1] = {};
    if (in.Read(text, letters) != letters) {
        ZEL_LOG_ERROR("FlareBase::LoadBinary: the record is cut short");
        return false;
    }
    // The pattern is text: a NUL would end it short of its letter count.
    if (std::memchr(text, 0, letters) != nullptr) {
        ZEL_LOG_ERROR("FlareBase::LoadBinary: the flicker pattern holds a NUL byte");
        return false;
    }
    size = f[0];
    occluderSize = f[1];
    baseColor = colour;
    minDistance = f[2];
    maxDistance = f[3];
    visAngle = f[4];
    // The loaded texture is kept when the name is the same. Otherwise it is dropped, and
    // Flare::LoadBinary marks the materials dirty so that the next Render loads the new one.
    if (StrCmp(name.CStr(), textureName.CStr()) != 0) {
        textureName = name;
        if (texture)
            texture->Release();
        texture = nullptr;
    }
    glow = bytes[0] != 0;
    enabled = bytes[1] != 0;
    // The letters go over the pattern the definition gave; its copy of the first letter stays.
    if (letters > 0) {
        // The closing letter is taken from the pattern in place before it is overwritten: loading
        // "abc" over a pattern that starts with m stores "abcm". With no earlier pattern the
        // loaded first letter closes it.
        const char first = flickerLength > 0 ? pattern[0] : text[0];
        pattern.AssignN(text, letters);
        pattern.AppendN(&first, 1);
        flickerLength = i32(letters);
    } else {
        SetPattern("");
    }
    return true;
}

// ---- Flare ----

ClassDesc Flare::s_classDesc = {"Flare", sizeof(Flare), &CreateFlareObject, &zelUnk::Destroy,
                                &BaseEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

const MemberList Flare::s_members = {FLARE_MEMBERS, sizeof(FLARE_MEMBERS) / sizeof(FLARE_MEMBERS[0]), "Flare",
                                     &BaseEntity::s_members};

Flare* Flare::Create()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) Flare();
}

// The record comes from the pool and may be null; the entity then still exists, and the methods
// below test m_flare before using it.
Flare::Flare()
{
    SetClassDesc(&s_classDesc);
    m_flare = FlareBasePool::Alloc();
    if (!m_flare)
        ZEL_LOG_ERROR("Flare: no flare record; the entity draws nothing");
}

// The entity goes now, but its record waits in the pool's pending list until ReleaseAll.
Flare::~Flare()
{
    FlareBasePool::DeferRelease(m_flare);
    m_flare = nullptr;
}

const MemberList* Flare::GetMembers() const
{
    return &s_members;
}

// Raises the flag in any case, but registers for updates only if the entity has an id and isn't
// registered yet.
void Flare::StartUpdating()
{
    m_flags |= ENTITY_UPDATING;
    if (m_id != ENTITY_ID_NONE && m_updateId == ENTITY_ID_NONE)
        SetUpdating(true);
}

// Must run again whenever occluderSize changes. The half extent is never below 0.5: an occluder of
// 4 gives 2, and one of 0.2 gives 0.5.
void Flare::RebuildBounds()
{
    // The scene culls the flare by a small box around its light.
    const float r = m_flare ? std::max(0.5f, std::fabs(m_flare->occluderSize) * 0.5f) : 0.5f;
    SetLocalBounds(Vec3(-r, -r, -r), Vec3(r, r, r));
    UpdateSceneItem();
}

// Applies the definition over the record's defaults. A key that is absent or of another type
// leaves its default in place, so a definition need name only what it changes.
void Flare::Spawn(const ScriptDict& def)
{
    BaseEntity::Spawn(def);
    StartUpdating();
    if (!m_flare)
        return;
    FlareBase& f = *m_flare;
    const char* text = nullptr;
    if (def.GetType("flicker") == ScriptValueType::String && def.GetString("flicker", text) && text && *text)
        f.SetPattern(text);
    const char* floatKeys[] = {"size", "occluder_size", "min_distance", "max_distance", "vis_angle"};
    float* floats[] = {&f.size, &f.occluderSize, &f.minDistance, &f.maxDistance, &f.visAngle};
    for (u32 i = 0; i < 5; ++i) {
        float v = 0.0f;
        if (def.GetType(floatKeys[i]) == ScriptValueType::Float && def.GetFloat(floatKeys[i], v) && FlareFinite(v))
            *floats[i] = v;
    }
    f.glow = ScriptDict::GetBoolOr(def, "glow", f.glow);
    f.zAxis = ScriptDict::GetBoolOr(def, "z_axis", f.zAxis);
    f.minusZAxis = ScriptDict::GetBoolOr(def, "minus_z_axis", f.minusZAxis);
    // Only the name is stored; the dirty flag below makes the first Render load the texture.
    if (def.GetType("texture") == ScriptValueType::String && def.GetString("texture", text) && text && *text)
        f.textureName.AssignN(text, FLARE_TEXTURE_NAME_MAX);
    // Unlike the other keys, a colour that is present but unreadable is reported, and the old
    // colour stays.
    if (def.GetType("color") != ScriptValueType::Null) {
        const char* colour = nullptr;
        u32 parsed = 0;
        if (def.GetString("color", colour) && ParseColor(colour, parsed))
            f.baseColor = parsed;
        else
            ZEL_LOG_ERROR("'%s': Can't read color", GetDefName() ? GetDefName() : "");
    }
    f.materialsDirty = true;
}

void Flare::Update()
{
    if (m_flare)
        m_flare->Update(EntityContainer::s_frameTime);
}

// Runs the steps that need the final property values: the disabled start and the bounds, which
// depend on the occluder size that Spawn or Load may have changed.
bool Flare::PostSpawn()
{
    if (m_flare) {
        m_flare->materialsDirty = true;
        if (m_startDisabled)
            m_flare->enabled = false;
    }
    RebuildBounds();
    return BaseEntity::PostSpawn();
}

// Overrides the definition's values with the attributes present on the element. Missing or
// unreadable ones change nothing, because the readers write only on success.
bool Flare::Load(const XmlFileNode& element)
{
    if (!BaseEntity::Load(element))
        return false;
    if (!m_flare)
        return true;
    XmlFileNode node(element);
    const char* floatNames[] = {"size", "occluder_size", "min_distance", "max_distance", "vis_angle"};
    float* floats[] = {&m_flare->size, &m_flare->occluderSize, &m_flare->minDistance, &m_flare->maxDistance,
                       &m_flare->visAngle};
    for (u32 i = 0; i < 5; ++i)
        if (const char* text = node.GetAttribute(floatNames[i])) {
            const float v = StrToFloat(text);
            if (FlareFinite(v))
                *floats[i] = v;
        }
    ReadColorAttribute(element, "base_color", m_flare->baseColor);
    std::string texture;
    if (ReadStringAttribute(element, "texture", texture)) {
        m_flare->textureName.AssignN(texture.c_str(), FLARE_TEXTURE_NAME_MAX);
        m_flare->materialsDirty = true;
    }
    bool glow = false;
    if (ReadBoolAttribute(element, "glow", glow))
        m_flare->glow = glow;
    return true;
}

// Writes the attributes Load reads. Floats keep three decimals, so 0.12345 comes back as 0.123.
bool Flare::Save(XmlFileNode& node)
{
    if (!BaseEntity::Save(node))
        return false;
    if (!m_flare)
        return true;
    const FlareBase& f = *m_flare;
    char text[64];
    const char* floatNames[] = {"size", "occluder_size", "min_distance", "max_distance", "vis_angle"};
    const float floats[] = {f.size, f.occluderSize, f.minDistance, f.maxDistance, f.visAngle};
    for (u32 i = 0; i < 5; ++i) {
        std::snprintf(text, sizeof text, "%.3f", double(floats[i]));
        node.SetAttribute(floatNames[i], text);
        // Places base_color straight after occluder_size. As a single hex word it is read back
        // through the integer path of ReadColorAttribute.
        if (i == 1) {
            std::snprintf(text, sizeof text, "0x%X", f.baseColor);
            node.SetAttribute("base_color", text);
        }
    }
    node.SetAttribute("texture", f.textureName.CStr());
    node.SetAttribute("glow", f.glow ? "true" : "false");
    return true;
}

bool Flare::SaveBinary(FileHandle& out)
{
    if (!BaseEntity::SaveBinary(out))
        return false;
    return !m_flare || m_flare->SaveBinary(out);
}

bool Flare::LoadBinary(FileHandle& in)
{
    if (!BaseEntity::LoadBinary(in))
        return false;
    if (!m_flare)
        return true;
    const bool ok = m_flare->LoadBinary(in);
    // The glow flag and texture name may have changed, so the next Render must bring the materials
    // into line with them.
    m_flare->materialsDirty = true;
    return ok;
}

// Draws the flare if its scene item is visible in this frame. While it is culled Render isn't
// called, so the update counter runs up and the flare fades, then brightens again when it returns
// to view.
void Flare::UpdateVisibility()
{
    if (!m_flare || (m_flags & ENTITY_HIDDEN))
        return;
    Scene* scene = Scene::Get();
    // Without a scene item of its own the flare can't be culled on its own, so it is drawn
    // regardless.
    const bool shared = !scene || m_sceneItem < 0 || m_sceneItem == scene->GetOwnItem();
    if (shared || scene->IsItemVisible(m_sceneItem, GetEntityView().frame))
        m_flare->Render(GetWorldMatrix());
}

void Flare::DebugDraw()
{
    if (m_flare)
        m_flare->DebugDraw(GetWorldMatrix());
}

// The flare's own names are tried first and the base class gets the rest. A new occluder size also
// changes the culling box.
bool Flare::SetProperty(const char* name, const char* value)
{
    if (m_flare && m_flare->SetProperty(name, "", value)) {
        if (name && StrCmp(name, "occluder_size") == 0)
            RebuildBounds();
        return true;
    }
    return BaseEntity::SetProperty(name, value);
}

bool Flare::GetProperty(const char* name, Variant& out)
{
    if (m_flare && m_flare->GetProperty(name, "", out))
        return true;
    return BaseEntity::GetProperty(name, out);
}

void Flare::ActionEnable(ActionCall*)
{
    if (m_flare)
        m_flare->enabled = true;
}

// Only lowers the flag. Render then holds the target at 0, and the light fades out over the
// following updates instead of vanishing at once.
void Flare::ActionDisable(ActionCall*)
{
    if (m_flare)
        m_flare->enabled = false;
}

} // namespace zel::ai
