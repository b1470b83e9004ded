// Trails: node blocks per system instance, kept in step with the particle list (node i
// is particle i), and drawn once a frame per system as nine registers per trail.
#include "engine/ParticleTrails.h"

#include <cmath>
#include <cstring>
#include <new>

#include "engine/ParticleSystem.h"
#include "engine/ParticlesStorage.h"
#include "engine/Particles/ParticleParse.h"
#include "engine/Particles/ParticleSaveStream.h"
#include "kernel/CVar.h"
#include "kernel/Lexan.h"
#include "kernel/Log.h"
#include "kernel/MathMatrix.h"
#include "kernel/Memory.h"
#include "rendersystem/Device.h"
#include "rendersystem/Material.h"
#include "rendersystem/MaterialInst.h"
#include "rendersystem/MaterialParams.h"
#include "rendersystem/MeshRenderer.h"

namespace zel {

namespace {

// Gives each particle a ribbon by recording where it has been in a small ring of points. The
// particle system registers a block per list, adds nodes at birth, removes them at death and
// updates them after integration; Draw then packs the nodes of all blocks into batches. In a ring,
// head is the last fixed point, the slot after it is the live end that follows the particle, and
// the slot after that is the oldest point. Blocks move between a used and a free list, and are
// found by the address of their particle list, so a registered list must stay where it is.
CVar g_drawTrails("g_drawTrails", CVAR_INT, "1", CVAR_NOSAVE);

// Turns NaN and infinity into 0, so a bad value does not get into the registers or the sort
// distance.
inline float Finite(float v)
{
    return std::isfinite(v) ? v : 0.0f;
}

// The particle at an index counted over all chunks.
const Particle* At(const ParticleList& list, u32 index)
{
    // The index is reduced by each chunk passed: with chunks of 100 and 50 particles, index 120 is
    // slot 20 of the second.
    for (u32 c = 0; c < list.chunkCount; ++c) {
        if (index < list.chunks[c].count)
            return &list.chunks[c].particles[index];
        index -= list.chunks[c].count;
    }
    return nullptr;
}

// The part of the screen a trail's ribbon covers: each stretch between two of its points,
// as wide as the particle to either side and turned to face the viewer, as the shader
// makes it.
float TrailCover(const ParticleScreen& screen, const ParticleTrailNode& n, const Vec3& viewer)
{
    const float width = std::fabs(n.scale);
    float cover = 0.0f;
    // Walks from the oldest point, at head + 2, to the live end, at head + 1 once the ring has
    // wrapped. Starting at k = 0 would add a false stretch joining the live end to the oldest
    // point.
    for (u32 k = 1; k < PARTICLE_TRAIL_POINTS; ++k) {
        const Vec3& from = n.points[(n.head + 1 + k) % PARTICLE_TRAIL_POINTS];
        const Vec3& to = n.points[(n.head + 2 + k) % PARTICLE_TRAIL_POINTS];
        cover += screen.CoverRibbon(from, to, width, viewer);
    }
    return cover;
}

} // namespace

bool ParticleTrailsDrawn()
{
    return g_drawTrails.GetFloat() != 0.0f;
}

// Frees the used blocks as well as the spare ones, so no list may use these trails afterwards. The
// instances are released before the material they were made from.
ParticleTrails::~ParticleTrails()
{
    for (ParticleTrailBlock* list : {m_blocks, m_free}) {
        while (list) {
            ParticleTrailBlock* next = list->next;
            delete list;
            list = next;
        }
    }
    for (u32 i = m_instanceCount; i-- > 0;)
        m_instances[i]->Release();
    if (m_material)
        m_material->Release();
}

bool ParticleTrails::Parse(Lexan& lexer)
{
    if (!particles::OpenBrace(lexer))
        return false;
    LexToken tok;
    while (lexer.ReadToken(tok) && tok.IsNotChar('}')) {
        if (tok.Equals("segment_length")) {
            if (!particles::ReadFiniteFloat(lexer, segmentLength))
                return false;
        } else if (tok.Equals("move_type")) {
            LexToken kind;
            if (!lexer.ReadToken(kind))
                break;
            // The stored numbers are what MoveNodes tests: 0 turns and shifts the points, 1 shifts
            // them, 2 leaves them in place. An unknown word is logged and the former value stays.
            if (kind.Equals("inherit_position"))
                moveType = 1;
            else if (kind.Equals("full_inherit"))
                moveType = 0;
            else if (kind.Equals("free"))
                moveType = 2;
            else
                ZEL_LOG_ERROR("ParticleTrails::Parse: Unknown movement type '%s' in '%s'", kind.Text().c_str(),
                              lexer.GetSourceName());
        } else if (tok.Equals("material")) {
            if (!particles::ReadMaterial(lexer, m_material))
                return false;
        }
        // Any other word is ignored.
    }
    if (lexer.HasError())
        return false;
    // Done after the whole block is read, because the material may stand anywhere in it. Draw asks
    // for more instances when it needs more batches.
    EnsureMaterialInstances(1);
    return true;
}

void ParticleTrails::EnsureMaterialInstances(u32 count)
{
    particles::MakeMaterialInstances(m_material, m_instances, m_instanceCount, count);
}

ParticleTrailBlock* ParticleTrails::FindBlock(const ParticleList& list) const
{
    for (ParticleTrailBlock* b = m_blocks; b; b = b->next)
        if (b->owner == &list)
            return b;
    return nullptr;
}

// Calling it again for a list that has a block just empties that block, which is how a restart
// drops its trails. Returns false only if a new block can't be allocated.
bool ParticleTrails::RegisterNodes(const ParticleList& list)
{
    if (ParticleTrailBlock* b = FindBlock(list)) {
        b->nodeCount = 0;
        return true;
    }
    // Blocks of released instances are reused: effects spawn all the time.
    ParticleTrailBlock* b = m_free;
    if (b) {
        m_free = b->next;
    } else {
        MemoryTagScope tag("Scene/Particles");
        b = new (std::nothrow) ParticleTrailBlock;
        if (!b)
            return false;
    }
    b->owner = &list;
    b->nodeCount = 0;
    b->next = m_blocks;
    m_blocks = b;
    return true;
}

void ParticleTrails::ReleaseNodes(const ParticleList& list)
{
    // Walks the links rather than the blocks, so the first block is unhooked in the same way as a
    // later one. The walk must end after the move, since the block's next then leads into the free
    // list.
    for (ParticleTrailBlock** link = &m_blocks; *link; link = &(*link)->next) {
        if ((*link)->owner == &list) {
            ParticleTrailBlock* b = *link;
            *link = b->next;
            b->owner = nullptr;
            b->nodeCount = 0;
            b->next = m_free;
            m_free = b;
            return;
        }
    }
}

void ParticleTrails::AddNodes(const ParticleList& list, u32 emitted)
{
    ParticleTrailBlock* b = FindBlock(list);
    if (!b || emitted == 0)
        return;
    const u32 room = PARTICLE_TRAIL_MAX_NODES - b->nodeCount;
    if (emitted > room)
        emitted = room;
    if (emitted > list.total)
        emitted = list.total;
    for (u32 k = 0; k < emitted; ++k) {
        // The new particles are the last ones in the list: with 12 particles of which 3 are new,
        // these are 9, 10 and 11, and they follow nodes 0 to 8.
        const Particle* p = At(list, list.total - emitted + k);
        ParticleTrailNode& n = b->nodes[b->nodeCount++];
        n = ParticleTrailNode{};
        // With head on the last slot, slot 0 is the live end and slot 1 the oldest point.
        // UpdateNodes overwrites slot 0 with the particle's own position, so the points seeded
        // below run from old to new starting at slot 1.
        n.head = PARTICLE_TRAIL_POINTS - 1;
        n.pointCount = 1;
        // The node stays counted even without a particle, so the numbering of those after it
        // holds.
        if (!p)
            continue;
        n.color = p->color;
        n.scale = p->scaleX;
        // As if the particle had come along its velocity for the last 0.18 s; the small
        // drops in y keep the points apart.
        for (u32 i = 0; i < PARTICLE_TRAIL_POINTS; ++i) {
            const float back = static_cast<float>(9 - i);
            Vec3 q = p->position - p->velocity * (back * 0.02f);
            q.y -= back * 0.000002f;
            n.points[i] = q;
        }
    }
}

void ParticleTrails::RemoveNode(const ParticleList& list, u32 index)
{
    RemoveNode(FindBlock(list), index);
}

void ParticleTrails::RemoveNode(ParticleTrailBlock* b, u32 index)
{
    // Particles past the first 300 have no node.
    if (!b || index >= b->nodeCount)
        return;
    // The ranges overlap, hence memmove. Removing node 2 of 5 moves nodes 3 and 4 down by one; for
    // the last node the size is 0.
    std::memmove(&b->nodes[index], &b->nodes[index + 1], (b->nodeCount - index - 1) * sizeof(ParticleTrailNode));
    --b->nodeCount;
}

void ParticleTrails::UpdateNodes(const ParticleList& list, u32 tint)
{
    ParticleTrailBlock* b = FindBlock(list);
    if (!b)
        return;
    u32 i = 0;
    for (u32 c = 0; c < list.chunkCount && i < b->nodeCount; ++c) {
        const ParticleChunk& chunk = list.chunks[c];
        for (u32 k = 0; k < chunk.count && i < b->nodeCount; ++k, ++i) {
            const Particle& p = chunk.particles[k];
            ParticleTrailNode& n = b->nodes[i];
            n.color = p.color;
            n.tint = tint;
            n.scale = p.scaleX;
            // Measured from the last fixed point, not from the previous position, so slow
            // particles add up distance over several updates until a segment is full.
            const float d = (p.position - n.points[n.head % PARTICLE_TRAIL_POINTS]).Length();
            // A segment length of 0 or below fixes a point every update.
            n.fraction = segmentLength > 0.0f ? Finite(d / segmentLength) : 0.0f;
            // Advancing head turns the live slot into a fixed point, with the position written
            // there by the update before, and the oldest slot becomes the new live end. With a
            // segment length of 2, a distance of 0.5 gives a fraction of 0.25, while 2.5 moves
            // head on and starts again at 0.
            if (d > segmentLength) {
                if (n.pointCount < PARTICLE_TRAIL_POINTS)
                    ++n.pointCount;
                n.head = static_cast<u16>((n.head + 1) % PARTICLE_TRAIL_POINTS);
                n.fraction = 0.0f;
            }
            n.points[(n.head + 1) % PARTICLE_TRAIL_POINTS] = p.position;
        }
    }
}

void ParticleTrails::MoveNodes(const ParticleList& list, const Matrix4& newTransform, const Matrix4& oldTransform)
{
    ParticleTrailBlock* b = FindBlock(list);
    if (!b || moveType == 2)
        return;
    const Vec3 oldPos = oldTransform.GetTranslation();
    const Vec3 newPos = newTransform.GetTranslation();
    Matrix4 r;
    if (moveType == 0)
        r = oldTransform.InverseAffine() * newTransform;
    // Moves every slot of the ring, whatever its age, so the trail keeps its shape and the next
    // distance in UpdateNodes doesn't include the jump.
    for (u32 i = 0; i < b->nodeCount; ++i)
        for (Vec3& p : b->nodes[i].points)
            p = moveType == 0 ? r.TransformVector(p - oldPos) + newPos : p + (newPos - oldPos);
}

void ParticleTrails::Save(const ParticleList& list, SaveBytes& out) const
{
    const ParticleTrailBlock* b = FindBlock(list);
    const u32 count = b ? b->nodeCount : 0;
    out.U32(count);
    for (u32 i = 0; i < count; ++i) {
        const ParticleTrailNode& n = b->nodes[i];
        // The points are written in slot order, not by age, so they make sense only together with
        // head. The two 16-bit fields go out low byte first.
        for (const Vec3& p : n.points) {
            out.Float(p.x);
            out.Float(p.y);
            out.Float(p.z);
        }
        out.U8(u8(n.head));
        out.U8(u8(n.head >> 8));
        out.U8(u8(n.pointCount));
        out.U8(u8(n.pointCount >> 8));
        out.U32(n.color);
        out.U32(n.tint);
        out.Float(n.scale);
        out.Float(n.fraction);
    }
}

bool ParticleTrails::Load(const ParticleList& list, particles::SaveReader& in)
{
    ParticleTrailBlock* b = FindBlock(list);
    u32 count = 0;
    if (!b || !in.U32(count))
        return false;
    if (count > PARTICLE_TRAIL_MAX_NODES) {
        ZEL_LOG_ERROR("ParticleTrails::Load: %u trail nodes, over the limit of %u", count, PARTICLE_TRAIL_MAX_NODES);
        return false;
    }
    // Stays 0 until all nodes are read and checked, so a record that fails halfway leaves no
    // half-read trails.
    b->nodeCount = 0;
    for (u32 i = 0; i < count; ++i) {
        ParticleTrailNode& n = b->nodes[i];
        for (Vec3& p : n.points)
            if (!in.F32(p.x) || !in.F32(p.y) || !in.F32(p.z))
                return false;
        u8 h[4] = {};
        if (!in.U8(h[0]) || !in.U8(h[1]) || !in.U8(h[2]) || !in.U8(h[3]) || !in.U32(n.color) || !in.U32(n.tint) ||
            !in.F32(n.scale) || !in.F32(n.fraction))
            return false;
        n.head = static_cast<u16>(h[0] | (h[1] << 8));
        n.pointCount = static_cast<u16>(h[2] | (h[3] << 8));
        // UpdateNodes and Draw rely on these ranges: head names a ring slot, and a point count of
        // at least 1 keeps the divisor in Draw above 0.
        if (n.head >= PARTICLE_TRAIL_POINTS || n.pointCount < 1 || n.pointCount > PARTICLE_TRAIL_POINTS) {
            ZEL_LOG_ERROR("ParticleTrails::Load: trail node %u has ring index %u and %u points", i, n.head,
                          n.pointCount);
            return false;
        }
    }
    // Node i belongs to particle i: nodes without a particle are dropped.
    b->nodeCount = count < list.total ? count : list.total;
    return true;
}

void ParticleTrails::Draw(const Vec3& viewer)
{
    batchesDrawn = 0;
    u32 total = 0;
    for (ParticleTrailBlock* b = m_blocks; b; b = b->next)
        total += b->nodeCount;
    ParticlesStorage* storage = ParticlesStorage::Get();
    // The trails' vertex rows feed only the picture: none where no frame is drawn.
    if (total == 0 || !ParticleTrailsDrawn() || !m_material || !storage || !rend::DeviceDrawsFrames())
        return;
    // Rounds up, so a last partial batch is counted. Trails beyond the batch limit are not drawn
    // this frame.
    u32 batches = (total + PARTICLE_TRAILS_PER_BATCH - 1) / PARTICLE_TRAILS_PER_BATCH;
    if (batches > PARTICLE_TRAIL_MAX_BATCHES)
        batches = PARTICLE_TRAIL_MAX_BATCHES;
    EnsureMaterialInstances(batches);
    // Fewer instances than asked for may have been made, and each batch uses its own.
    if (batches > m_instanceCount)
        batches = m_instanceCount;

    ParticleScreen screen;
    screen.FromRenderState();
    u32 drawn = 0;
    bool bounded = false;
    // Block and node live outside the batch loop: a batch can take trails from several blocks, and
    // a block can go on into the next batch.
    ParticleTrailBlock* block = m_blocks;
    u32 node = 0;
    for (u32 batch = 0; batch < batches && !bounded; ++batch) {
        float* out = reinterpret_cast<float*>(storage->AllocFrameBlock());
        if (!out)
            return;
        u32 trails = 0;
        float distanceSum = 0.0f;
        while (trails < PARTICLE_TRAILS_PER_BATCH && block) {
            if (node >= block->nodeCount) {
                block = block->next;
                node = 0;
                continue;
            }
            const ParticleTrailNode& n = block->nodes[node];
            // The frame's draw bounds take the trail, or end the drawing of trails here.
            if (!storage->TakeDraw(TrailCover(screen, n, viewer))) {
                bounded = true;
                break;
            }
            ++node;
            ++drawn;
            float* r = out + trails * PARTICLE_TRAIL_REGISTERS * 4;
            for (u32 ch = 0; ch < 3; ++ch) {
                // Red, green and blue each pack two values in one float: twice the tint byte as
                // the whole part and the particle's colour as the fraction. Tint 128 with colour
                // 255 gives 256.999. The factor 0.999 keeps a full colour from reaching the next
                // whole number.
                const u32 shift = 16 - ch * 8;
                r[ch] = 2.0f * static_cast<float>((n.tint >> shift) & 0xFFu) +
                        0.999f * static_cast<float>((n.color >> shift) & 0xFFu) / 255.0f;
            }
            // Same packing, with the scale in steps of 1/2048 as the whole part and alpha as the
            // fraction: scale 0.5 with alpha 255 gives 1024.999.
            r[3] = Finite(std::ceil(2048.0f * n.scale) + 0.999f * static_cast<float>(n.color >> 24) / 255.0f);
            const u32 count = n.pointCount;
            // L scales the ribbon coordinate to the trail's present length. At 4 points and a
            // fraction of 0.5 it is 0.625 * 4.5 = 2.8125. For a ring of 8 the full value is 5, the
            // same as 0.625 * 8, so there is no jump when the last point arrives.
            const float L = count == PARTICLE_TRAIL_POINTS ? static_cast<float>(count - 3)
                                                           : 0.625f * (static_cast<float>(count) + n.fraction);
            for (u32 k = 0; k < PARTICLE_TRAIL_POINTS; ++k) {
                // Goes from the oldest point to the live end. The coordinate falls by 1 / L per
                // point and is 0 at the live end, and the fraction makes it slide smoothly while a
                // segment fills.
                const Vec3& p = n.points[(n.head + 2 + k) % PARTICLE_TRAIL_POINTS];
                float* q = r + (1 + k) * 4;
                q[0] = Finite(p.x);
                q[1] = Finite(p.y);
                q[2] = Finite(p.z);
                q[3] = k + 1 == PARTICLE_TRAIL_POINTS ? 0.0f
                                                      : Finite((6.0f + n.fraction - static_cast<float>(k)) / L);
            }
            distanceSum += (n.points[0] - viewer).LengthSquared();
            ++trails;
        }
        // Nothing was written, because the blocks ran out or the bounds refused the first trail.
        // Stopping here also avoids the division by zero below.
        if (trails == 0)
            break;
        rend::MaterialInst* inst = m_instances[batch];
        if (rend::MaterialParam* data = particles::InstanceData(inst))
            data->SetExternalRows(out, trails * PARTICLE_TRAIL_REGISTERS);
        rend::MeshRenderer::QueueMesh(inst, storage->GetStrips(), 0, static_cast<u16>(36 * trails),
                                      Finite(distanceSum / static_cast<float>(trails)));
        ++batchesDrawn;
    }
    // Reports the trails left out: with 40 in all and 25 drawn, 15.
    if (bounded)
        storage->HoldBack(total - drawn);
}

} // namespace zel
