// The visualizer block: the kind from its type name, the material and its default
// properties, and the "Type" pin that tells the material's shaders the kind. Then the
// sprite kinds' drawing: records into frame blocks, one queued quad draw per batch.
#include "engine/ParticleVisualizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "kernel/Lexan.h"
#include "kernel/Log.h"
#include "engine/ParticleSystem.h"
#include "engine/ParticlesStorage.h"
#include "kernel/Memory.h"
#include "rendersystem/Material.h"
#include "rendersystem/MaterialInst.h"
#include "rendersystem/MaterialParams.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MaterialPattern.h"
#include "rendersystem/Pins.h"
#include "engine/Particles/ParticleParse.h"

namespace zel {

// The position of each name is the value of its ParticleVisKind: CreateParticleVisualizer casts
// the index to the kind and ParseBlock indexes back for its message, so the order must follow the
// enum. The strings are compared byte for byte with the name in the effect text, so a changed
// spelling refuses the effects that use the old one.
const char* const PARTICLE_VIS_KIND_NAMES[PARTICLE_VIS_KIND_COUNT] = {
    "sprites",      "streaks",           "sprites_rotation",     "sprites_sizable",
    "sprites_rotation_sizable", "models", "anim_sprites",        "anim_sprites_rotation",
    "anim_sprites_sizeble",     "anim_sprites_rotation_sizable"};

// The caller owns the result. Null comes back for a null name, an unknown name or lack of memory,
// and only the unknown name is logged here.
ParticleVisualizer* CreateParticleVisualizer(const char* typeName)
{
    if (!typeName)
        return nullptr;
    // Only Models has a class of its own; the other kinds share ParticleVisualizer and are told
    // apart by m_kind in its switches.
    for (u32 i = 0; i < PARTICLE_VIS_KIND_COUNT; ++i)
        if (std::strcmp(typeName, PARTICLE_VIS_KIND_NAMES[i]) == 0)
            return static_cast<ParticleVisKind>(i) == ParticleVisKind::Models
                       ? new (std::nothrow) ParticleVisModels()
                       : new (std::nothrow) ParticleVisualizer(static_cast<ParticleVisKind>(i));
    ZEL_LOG_ERROR("CreateParticleVisualizer: Unsupported particle system visualizer '%s'", typeName);
    return nullptr;
}

ParticleVisualizer::~ParticleVisualizer()
{
    // The instances go first, last made to first, because they were created from the material
    // released below. Each Release pairs with the AddRef in MakeMaterialInstances.
    for (u32 i = m_instanceCount; i-- > 0;)
        m_instances[i]->Release();
    if (m_material)
        m_material->Release();
}

namespace particles {

rend::MaterialParam* InstanceData(rend::MaterialInst* inst)
{
    // The name is looked up once, on the first call, and the number is kept for all visualizers.
    // Callers test the result, since a null instance gives null.
    static const u32 common = rend::ShaderConstant::FindCommonName("InstanceData");
    return inst ? inst->GetCommonParam(common) : nullptr;
}

// Grows the array to count entries and does not shrink it: with have at 1 and count 3, entries 1
// and 2 are made. The batch limit or a failed Create can leave fewer than asked, so callers go by
// have and not by count.
void MakeMaterialInstances(rend::Material* material, rend::MaterialInst** instances, u32& have, u32 count)
{
    if (!material)
        return;
    MemoryTagScope tag("Particles");
    while (have < count && have < PARTICLE_VIS_MAX_BATCHES) {
        rend::MaterialInst* inst = rend::MaterialInst::Create(material);
        if (!inst)
            return;
        inst->AddRef();
        // have moves only after a whole instance is stored, so entries [0, have) are valid even
        // when a later Create fails.
        instances[have++] = inst;
    }
}

// An unknown pattern is not a parse error here: the result is true with material left null, and
// such a visualizer draws nothing. False means that the name is missing or that the property block
// could not be read.
bool ReadMaterial(Lexan& lexer, rend::Material*& material)
{
    LexToken tok;
    if (!lexer.ReadToken(tok)) {
        lexer.Error("Expected a material pattern name");
        return false;
    }
    const std::string pattern = tok.Text();
    // A second "material" key in one block replaces the first, so the reference held on the
    // earlier material is given back before the pointer is overwritten.
    if (material) {
        material->Release();
        material = nullptr;
    }
    if (rend::MaterialManager* materials = rend::MaterialManager::Get()) {
        if (rend::MaterialPattern* p = materials->FindPattern(pattern.c_str())) {
            material = p->CreateMaterial();
            if (material)
                material->AddRef();
        }
    }
    LexToken next;
    // The property block is optional. Peeking leaves any other token in place for ParseBlock's
    // loop, which would otherwise lose its next key or its closing brace.
    if (lexer.PeekToken(next) && next.IsChar('{')) {
        if (material)
            return rend::Material::LoadDefaults(lexer, material);
        // Headless (no renderer): the properties are read and dropped.
        std::string skipped;
        return lexer.ReadBracedText(skipped, 0);
    }
    return true;
}

} // namespace particles

using particles::InstanceData;

namespace {

// Written values are finite: a packing that overflows (a huge scale times 128) gives 0.
inline void Put(float* out, float a, float b, float c, float d)
{
    out[0] = std::isfinite(a) ? a : 0.0f;
    out[1] = std::isfinite(b) ? b : 0.0f;
    out[2] = std::isfinite(c) ? c : 0.0f;
    out[3] = std::isfinite(d) ? d : 0.0f;
}

// trunc(a * k), toward zero, in floating point (no integer cast to overflow).
inline float T(float a, float k)
{
    // For example, T(0.3, 128) is trunc(38.4) = 38, and T(-0.3, 128) is -38.
    return std::trunc(a * k);
}

inline float Sign(float a)
{
    // Zero counts as positive, so a frame fraction multiplied by the sign is kept when the
    // coordinate is 0.
    return a < 0.0f ? -1.0f : 1.0f;
}

// The most a sprite's size may be, by its distance from the viewer; a negative size draws
// the quad turned over, as large.
inline float SizeCap(const Vec3& position, const Vec3& viewer)
{
    // The floor keeps the cap from shrinking to nothing at the viewer's position. It is also the
    // first argument of std::max on purpose: with a NaN distance the comparison fails and the
    // floor is returned.
    return std::max(PARTICLE_SPRITE_SIZE_FLOOR, PARTICLE_SPRITE_SIZE_PER_METRE * (position - viewer).Length());
}

// The bits of a colour byte in red, green, blue, alpha order.
constexpr u32 CHANNEL_SHIFTS[4] = {16, 8, 0, 24};

} // namespace

void ParticleVisualizer::EnsureMaterialInstances(u32 count)
{
    particles::MakeMaterialInstances(m_material, m_instances, m_instanceCount, count);
}

// Takes a frame block for the next batch and binds it to the material instance with index
// batchesDrawn. Null means no storage, no instance left or no block left; m_block is then null
// too, so a following SubmitBatch does nothing.
float* ParticleVisualizer::BeginBatch()
{
    m_block = nullptr;
    ParticlesStorage* storage = ParticlesStorage::Get();
    if (!storage || batchesDrawn >= m_instanceCount)
        return nullptr;
    u8* block = storage->AllocFrameBlock();
    if (!block)
        return nullptr;
    m_block = reinterpret_cast<float*>(block);
    // Bound with 0 rows for now; SubmitBatch sets the true number once the records are written.
    if (rend::MaterialParam* data = InstanceData(m_instances[batchesDrawn]))
        data->SetExternalRows(m_block, 0);
    return m_block;
}

// Closes the batch opened by BeginBatch. With a count of 0 nothing is queued and batchesDrawn
// stays, so the same material instance serves the next batch.
void ParticleVisualizer::SubmitBatch(u32 count, float distanceSquared)
{
    if (!m_block || count == 0)
        return;
    rend::MaterialInst* inst = m_instances[batchesDrawn];
    // The length is in registers of four floats: 10 records of two registers make 20 rows. It is
    // set before the draw is queued.
    if (rend::MaterialParam* data = InstanceData(inst))
        data->SetExternalRows(m_block, count * GetRegisters());
    QueueBatch(inst, count, distanceSquared);
    ++batchesDrawn;
    m_block = nullptr;
}

void ParticleVisualizer::QueueBatch(rend::MaterialInst* inst, u32 count, float distanceSquared)
{
    ParticlesStorage* storage = ParticlesStorage::Get();
    // Six indices draw one quad of the shared sprite geometry, and quad i reads record i. The
    // count must therefore stay within the geometry's 234 quads, whose 1404 indices also fit the
    // u16.
    rend::MeshRenderer::QueueMesh(inst, storage ? storage->GetSpriteQuads() : nullptr, 0,
                                  static_cast<u16>(count * 6), distanceSquared);
}

// Each colour component is 2 x the colour byte + 0.9999 x the tint byte / 255, in the
// order red, green, blue, alpha; the tint's term is worked out once per draw.
ParticleVisualizer::TintTerms ParticleVisualizer::MakeTintTerms(u32 tint)
{
    TintTerms t{};
    // The factor 0.9999 keeps the term below 1: a tint byte of 255 gives 0.9999 and a byte of 0
    // gives 0.
    for (u32 ch = 0; ch < 4; ++ch)
        t.channel[ch] = 0.9999f * static_cast<float>((tint >> CHANNEL_SHIFTS[ch]) & 0xFFu) / 255.0f;
    return t;
}

// One float carries two values: the whole part is twice the colour byte, the fraction is the tint.
// A colour byte of 200 with a tint byte of 128 gives 400 + 0.5019 = 400.5019. A tint term of 1 or
// more would spill into the colour.
void ParticleVisualizer::PutColour(u32 color, const TintTerms& tint, float* out)
{
    // Bytes and a tint term: always finite.
    for (u32 ch = 0; ch < 4; ++ch)
        out[ch] = 2.0f * static_cast<float>((color >> CHANNEL_SHIFTS[ch]) & 0xFFu) + tint.channel[ch];
}

namespace {

template <ParticleVisKind K>
constexpr bool Animated()
{
    // Relies on the enum's order: AnimSprites is the first animated kind and the others follow it,
    // with no plain kind after them.
    return static_cast<u32>(K) >= static_cast<u32>(ParticleVisKind::AnimSprites);
}

// The records of one kind for a run of particles, newest first; n is the kind value.
template <ParticleVisKind K>
void WriteKind(const Particle* newest, u32 count, const ParticleVisualizer::TintTerms& tint, float n, float* out,
               const Vec3* viewer)
{
    // Must equal GetRegisters() * 4, the step by which DrawBatches moves through the block;
    // otherwise the records of one run overlap the next or leave gaps.
    constexpr u32 FLOATS = K == ParticleVisKind::Streaks ? 12 : 8;
    for (u32 k = 0; k < count; ++k, out += FLOATS) {
        // Steps back through the chunk, so newest must have at least count - 1 particles before it
        // in the same array.
        const Particle& p = *(newest - k);
        const float x = p.position.x, y = p.position.y, z = p.position.z;
        float sx = p.scaleX, sy = p.scaleY;
        const float tw = p.twist;
        // The clamp keeps the sign, which turns the quad over: with a cap of 2, a size of -5
        // becomes -2. Models keep their full size.
        if (viewer && K != ParticleVisKind::Models) {
            const float cap = SizeCap(p.position, *viewer);
            sx = std::clamp(sx, -cap, cap);
            sy = std::clamp(sy, -cap, cap);
        }
        // Taking a little off N keeps the last frame from running over: with N = 4 and frameIdx =
        // 1 the product 3.999999 is cut to 3 and gives 0.75, where a plain 4 would give 1. Kinds
        // without frames leave this at 0.
        float frame = 0.0f;
        // Frame f of N and its fraction f / N; N is above 0 for every animated kind.
        if constexpr (Animated<K>())
            frame = std::trunc((n - 0.000001f) * p.frameIdx) / n;
        // Two values share a float where a kind needs more than four. A size goes in as steps of
        // 1/128 times 128, so sx = 0.5 with sy = 0.25 gives 64 * 128 + 0.25 = 8192.25; the second
        // value stays distinct only below 128. A height is kept in steps of 1/512 with the frame
        // as its fraction: y = -2.5 with frame 0.25 gives -1280.25. The sign makes the fraction
        // point away from zero, so cutting it off returns the height.
        if constexpr (K == ParticleVisKind::Sprites || K == ParticleVisKind::Streaks || K == ParticleVisKind::Models)
            Put(out, x, y, z, sx);
        else if constexpr (K == ParticleVisKind::SpritesRotation)
            Put(out, x, y, z, T(sx, 128) * 128 + tw);
        else if constexpr (K == ParticleVisKind::SpritesSizable)
            Put(out, x, y, z, T(sx, 128) * 128 + sy);
        else if constexpr (K == ParticleVisKind::SpritesRotationSizable)
            Put(out, x, T(y, 128) * 128 + tw, z, T(sx, 128) * 128 + sy);
        else if constexpr (K == ParticleVisKind::AnimSprites)
            Put(out, x, y, z, T(sx, 128) * 128 + frame);
        else if constexpr (K == ParticleVisKind::AnimSpritesRotation)
            Put(out, x, T(y, 512) + Sign(y) * frame, z, T(sx, 128) * 128 + tw);
        else if constexpr (K == ParticleVisKind::AnimSpritesSizable)
            Put(out, x, T(y, 512) + Sign(y) * frame, z, T(sx, 128) * 128 + sy);
        else
            Put(out, x, T(y, 512) + Sign(y) * frame, T(z, 128) * 128 + Sign(z) * sy, T(sx, 128) * 128 + tw);
        ParticleVisualizer::PutColour(p.color, tint, out + 4);
        if constexpr (K == ParticleVisKind::Streaks) {
            const Vec3& v = p.velocity;
            const float vv = v.Dot(v);
            // The small term keeps a particle at rest from dividing by zero; its direction comes
            // out as 0, 0, 0.
            const float inv = 1.0f / std::sqrt(vv + 1.1920929e-07f);
            // The fourth float is the tail's length: speed 3 with a tail_size of 5 gives 3 * 5 *
            // 0.0667 = 1. CoverOf repeats this formula and must change with it.
            Put(out + 8, v.x * inv, v.y * inv, v.z * inv, std::sqrt(vv) * n * 0.06666667f);
        }
    }
}

} // namespace

// Chooses the writer once per run, so the loop over particles has no branch on the kind. The block
// at out must have room for count records. Sizes are limited only after DrawBatches has set the
// viewer.
void ParticleVisualizer::WriteRecords(const Particle* newest, u32 count, const TintTerms& tint, float* out) const
{
    const float n = kindValue;
    const Vec3* viewer = m_sizeBounded ? &m_sizeViewer : nullptr;
    switch (m_kind) {
    case ParticleVisKind::Sprites:
        return WriteKind<ParticleVisKind::Sprites>(newest, count, tint, n, out, viewer);
    case ParticleVisKind::Streaks:
        return WriteKind<ParticleVisKind::Streaks>(newest, count, tint, n, out, viewer);
    case ParticleVisKind::SpritesRotation:
        return WriteKind<ParticleVisKind::SpritesRotation>(newest, count, tint, n, out, viewer);
    case ParticleVisKind::SpritesSizable:
        return WriteKind<ParticleVisKind::SpritesSizable>(newest, count, tint, n, out, viewer);
    case ParticleVisKind::SpritesRotationSizable:
        return WriteKind<ParticleVisKind::SpritesRotationSizable>(newest, count, tint, n, out, viewer);
    case ParticleVisKind::Models:
        return WriteKind<ParticleVisKind::Models>(newest, count, tint, n, out, viewer);
    case ParticleVisKind::AnimSprites:
        return WriteKind<ParticleVisKind::AnimSprites>(newest, count, tint, n, out, viewer);
    case ParticleVisKind::AnimSpritesRotation:
        return WriteKind<ParticleVisKind::AnimSpritesRotation>(newest, count, tint, n, out, viewer);
    case ParticleVisKind::AnimSpritesSizable:
        return WriteKind<ParticleVisKind::AnimSpritesSizable>(newest, count, tint, n, out, viewer);
    case ParticleVisKind::AnimSpritesRotationSizable:
        return WriteKind<ParticleVisKind::AnimSpritesRotationSizable>(newest, count, tint, n, out, viewer);
    }
}

// Estimates the share of the screen a particle's quad takes, for the frame's draw bound. Sizes are
// taken without sign because a turned-over quad covers as much, and sprites get the same cap as in
// their records, so that the charge matches what is drawn.
float ParticleVisualizer::CoverOf(const Particle& p) const
{
    float sx = std::fabs(p.scaleX);
    float sy = std::fabs(p.scaleY);
    if (m_sizeBounded) {
        const float cap = SizeCap(p.position, m_sizeViewer);
        sx = std::min(sx, cap);
        sy = std::min(sy, cap);
    }
    switch (m_kind) {
    case ParticleVisKind::Streaks: {
        // The quad runs from its size ahead of the particle back along its path by the size
        // and the tail, turned to face the viewer about that line (as the shader makes it):
        // its own area on the screen, however it lies.
        const float speed = std::sqrt(p.velocity.Dot(p.velocity));
        // A streak without a usable speed has no direction and is counted as a square. The negated
        // test also catches a NaN speed.
        if (!(speed > 1e-6f) || !std::isfinite(speed))
            return m_screen.Cover(p.position, sx, sx, sx, sx, 0.0f);
        const Vec3 dir = p.velocity * (1.0f / speed);
        const float tail = std::fabs(speed * kindValue * 0.06666667f);
        return m_screen.CoverRibbon(p.position - dir * (sx + tail), p.position + dir * sx, sx, m_sizeViewer);
    }
    case ParticleVisKind::SpritesRotation:
    case ParticleVisKind::AnimSpritesRotation:
        // The area stays that of the unturned square, but a turned corner reaches out by half the
        // diagonal, 1.4142 times the half size. The last two extents are this reach, used for the
        // part on the screen.
        return m_screen.Cover(p.position, sx, sx, sx * 1.4142136f, sx * 1.4142136f, 0.0f);
    case ParticleVisKind::SpritesSizable:
    case ParticleVisKind::AnimSpritesSizable:
        return m_screen.Cover(p.position, sx, sy, sx, sy, 0.0f);
    case ParticleVisKind::SpritesRotationSizable:
    case ParticleVisKind::AnimSpritesRotationSizable: {
        // Half the diagonal of the rectangle, the farthest a corner gets at any angle: half sizes
        // 3 and 4 reach 5.
        const float r = std::sqrt(sx * sx + sy * sy);
        return m_screen.Cover(p.position, sx, sy, r, r, 0.0f);
    }
    default: return m_screen.Cover(p.position, sx, sx, sx, sx, 0.0f);
    }
}

// Charges the particles to the frame's bounds one by one, newest first, and stops at the first
// refusal. A result below count means that a bound is reached. The taken ones are already counted,
// so the caller must draw exactly that many.
u32 ParticleVisualizer::TakeDraws(ParticlesStorage& storage, const Particle* newest, u32 count) const
{
    for (u32 k = 0; k < count; ++k)
        if (!storage.TakeDraw(CoverOf(*(newest - k))))
            return k;
    return count;
}

void ParticleVisualizer::Draw(const ParticleList& particles, const Matrix4& /*transform*/, u32 tint,
                              float distanceSquared)
{
    DrawBatches(particles, GetBatchSize(), tint, distanceSquared);
}

// Fills blocks with records from the newest particle to the oldest and submits each block when it
// is full: 250 particles at 100 per batch make batches of 100, 100 and 50. When batches, blocks or
// the frame's bounds run out, it is the oldest particles that go undrawn.
void ParticleVisualizer::DrawBatches(const ParticleList& particles, u32 perBatch, u32 tint, float distanceSquared)
{
    // Without a material nothing can be bound.
    if (!m_material || particles.total == 0 || perBatch == 0)
        return;
    const u32 floats = GetRegisters() * 4;
    // Whole batches only: an empty last batch would be queued with a count of 0, which
    // draws the whole geometry.
    u32 batches = (particles.total + perBatch - 1) / perBatch;
    // batchesDrawn runs on over the whole frame until UpdateEffects resets it, so earlier draws
    // through this visualizer reduce what is left for this one.
    const u32 room = batchesDrawn < PARTICLE_VIS_MAX_BATCHES ? PARTICLE_VIS_MAX_BATCHES - batchesDrawn : 0;
    if (batches > room)
        batches = room;
    if (batches == 0)
        return;
    const u32 last = batchesDrawn + batches;
    // May make fewer instances than asked; BeginBatch then returns null and the loops below end
    // early.
    EnsureMaterialInstances(last);
    ParticlesStorage* storage = ParticlesStorage::Get();
    if (!storage)
        return;
    // The viewer and the screen must be set before the loop, since both CoverOf and WriteRecords
    // read them.
    m_sizeBounded = true;
    m_sizeViewer = storage->GetViewerPosition();
    m_screen.FromRenderState();
    const TintTerms terms = MakeTintTerms(tint);
    float* block = BeginBatch();
    u32 written = 0;
    u32 drawn = 0;
    bool bounded = false;
    for (u32 c = particles.chunkCount; c-- > 0 && block && !bounded;) {
        const ParticleChunk& chunk = particles.chunks[c];
        // Particles [0, left) of the chunk are still to be written, the newest at left - 1.
        u32 left = chunk.count;
        while (left > 0 && block) {
            // A run ends at the start of the chunk or at the end of the block, whichever comes
            // first. With 80 of 100 written and 50 left, the run is 20; the other 30 go into the
            // next block.
            const u32 run = std::min(left, perBatch - written);
            // The frame's draw bounds take the run's newest particles, perhaps not all.
            const u32 taken = TakeDraws(*storage, chunk.particles + (left - 1), run);
            if (taken > 0)
                WriteRecords(chunk.particles + (left - 1), taken, terms, block + written * floats);
            left -= taken;
            written += taken;
            drawn += taken;
            if (taken < run) {
                bounded = true;
                break;
            }
            if (written == perBatch) {
                SubmitBatch(written, distanceSquared);
                written = 0;
                // No block is taken beyond the last allowed batch. The null pointer ends both
                // loops and skips the final submit.
                block = batchesDrawn < last ? BeginBatch() : nullptr;
            }
        }
    }
    // The last, partly filled batch. If nothing was written into it, SubmitBatch queues nothing.
    if (block)
        SubmitBatch(written, distanceSquared);
    // Reported only when the frame's draw bounds stopped the loop, not when batches or blocks ran
    // out.
    if (bounded)
        storage->HoldBack(particles.total - drawn);
}

// kindValue has one meaning per kind: the tail factor for streaks, the frame count for animated
// kinds. An unknown key and an unreadable number both give false, and ParseBlock refuses the block
// for either.
bool ParticleVisualizer::ParseKey(const LexToken& token, Lexan& lexer)
{
    if (m_kind == ParticleVisKind::Streaks && token.Equals("tail_size"))
        return particles::ReadFiniteFloat(lexer, kindValue);
    if (IsAnimated() && token.Equals("num_frames"))
        return particles::ReadFiniteFloat(lexer, kindValue);
    return false;
}

// Runs after the whole block is read, because "num_frames" may stand before or after "material".
void ParticleVisualizer::Setup()
{
    if (!m_material)
        return;
    // The pins are read, changed in one place and written back, so the material's other pins keep
    // their values.
    u32 pins = m_material->GetPins();
    rend::Pins::Set(pins, rend::PIN_TYPE, static_cast<u8>(m_kind));
    m_material->SetPins(pins);
    if (!IsAnimated())
        return;
    // The frame's share of the sheet: 4 frames give 0.25. ParseBlock has already refused a count
    // of 0 or less, so the division holds. A material without this parameter is reported but kept.
    if (rend::MaterialParam* frameSize = m_material->FindCommonParam(rend::COMMON_USER_PARAM0_FLOAT)) {
        frameSize->SetFloat(1.0f / kindValue);
        return;
    }
    // Indexed by the kind minus AnimSprites, so the four names must stay in the enum's order.
    static const char* const kClass[] = {"ParticleVisAnim", "ParticleVisAnimTwisted", "ParticleVisAnimRect",
                                         "ParticleVisAnimTwistedRect"};
    ZEL_LOG_ERROR("ParticleVisualizer::Setup: Effect contain incompatible material for %s visualizer",
                  kClass[static_cast<u32>(m_kind) - static_cast<u32>(ParticleVisKind::AnimSprites)]);
}

// Reads keys up to the closing brace, checks the values, then prepares the material. It succeeds
// without a material as well, since Setup and EnsureMaterialInstances accept a null one.
bool ParticleVisualizer::ParseBlock(Lexan& lexer)
{
    if (!particles::OpenBrace(lexer))
        return false;
    LexToken tok;
    while (lexer.ReadToken(tok) && tok.IsNotChar('}')) {
        if (tok.Equals("material")) {
            if (!particles::ReadMaterial(lexer, m_material))
                return false;
        } else if (!ParseKey(tok, lexer)) {
            ZEL_LOG_ERROR("ParticleVisualizer::ParseBlock: Unknown/bad token or material parameter '%s'",
                          tok.Text().c_str());
            return false;
        }
    }
    // The loop also ends when no further token can be read, so a lexer error has to be told apart
    // from the closing brace here.
    if (lexer.HasError())
        return false;
    // The frame size is 1 / num_frames, and the records divide by it.
    if (IsAnimated() && !(kindValue > 0.0f)) {
        ZEL_LOG_ERROR("ParticleVisualizer::ParseBlock: %s needs num_frames above 0 in '%s'",
                      PARTICLE_VIS_KIND_NAMES[static_cast<u32>(m_kind)], lexer.GetSourceName());
        return false;
    }
    // Setup comes before the first instance, so that the instance is made from a material whose
    // pin and frame size are set. Further instances are made by DrawBatches when it needs them.
    Setup();
    EnsureMaterialInstances(1);
    return true;
}

} // namespace zel
