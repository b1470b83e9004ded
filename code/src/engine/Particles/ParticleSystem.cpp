// Particle lists in chunks from the storage, and the system instance's update: emission,
// attractors, integration and in-place death.
#include "engine/ParticleSystem.h"

#include <cmath>
#include <cstring>

#include "engine/ParticleEmitter.h"
#include "engine/ParticleTrails.h"
#include "engine/ParticlesStorage.h"
#include "kernel/FileServer.h"
#include "kernel/Log.h"
#include "kernel/MathMatrix.h"
#include "engine/Particles/ParticleSaveStream.h"

namespace zel {

using namespace particles;

// Keeps a system's particles in fixed-size chunks from the storage and takes them from emission to
// death. Add appends to the last chunk, removal closes gaps without changing the order, and slots
// past a chunk's count hold the template, so a new particle has its defaults the moment it is
// counted. An update emits, applies attractors, integrates, drops the dead, updates trails and
// returns empty chunks, in that order. Trail nodes are matched to particles by list index, so
// births and deaths must reach the trails in list order. Update, Move, Save and Load need the
// system pointer that Create sets.
bool ParticleList::Init(const Particle& t)
{
    chunkCount = 0;
    total = 0;
    // Set before the allocation, because FillTemplate copies from templ. If the allocation fails,
    // the list stays without chunks and Add returns null.
    templ = t;
    Particle* records = ParticlesStorage::Get()->AllocChunk();
    if (!records)
        return false;
    chunks[0] = {0, records};
    chunkCount = 1;
    FillTemplate(0, 0);
    return true;
}

void ParticleList::FillTemplate(u32 chunk, u32 firstSlot)
{
    Particle* p = chunks[chunk].particles;
    for (u32 i = firstSlot; i < PARTICLES_PER_CHUNK; ++i)
        p[i] = templ;
}

Particle* ParticleList::Add()
{
    if (chunkCount == 0)
        return nullptr;
    // Only the last chunk is tried, so free slots in earlier chunks stay unused. Filling them
    // would put a new particle in the middle of the list and break the match between particle and
    // trail node indices.
    if (chunks[chunkCount - 1].count == PARTICLES_PER_CHUNK) {
        if (chunkCount == PARTICLE_LIST_MAX_CHUNKS)
            return nullptr;
        Particle* records = ParticlesStorage::Get()->AllocChunk();
        if (!records)
            return nullptr;
        chunks[chunkCount] = {0, records};
        FillTemplate(chunkCount, 0);
        ++chunkCount;
    }
    ParticleChunk& c = chunks[chunkCount - 1];
    ++total;
    // The slot already holds the template, so the caller writes just the fields that differ. The
    // pointer is good until a removal moves records or the chunk goes back to the storage.
    return &c.particles[c.count++];
}

// The indices must be ascending, unique and below the chunk's count, because one cursor walks them
// beside the read position. With 5 particles and indices 1 and 3, particle 2 moves to slot 1 and
// particle 4 to slot 2, and the chunk shrinks to 3. Trail nodes are not touched here.
void ParticleList::RemoveIndices(u32 chunk, const u32* indices, u32 count)
{
    if (count == 0)
        return;
    ParticleChunk& c = chunks[chunk];
    u32 write = indices[0];
    u32 next = 0;
    for (u32 read = indices[0]; read < c.count; ++read) {
        if (next < count && indices[next] == read) {
            ++next;
            continue;
        }
        c.particles[write++] = c.particles[read];
    }
    Shrink(chunk, write);
}

void ParticleList::Shrink(u32 chunk, u32 newCount)
{
    ParticleChunk& c = chunks[chunk];
    // Slots past the old count already hold the template: only the freed ones are refilled.
    for (u32 i = newCount; i < c.count; ++i)
        c.particles[i] = templ;
    // Unsigned arithmetic: newCount must not be above the old count, or the total would wrap.
    total -= c.count - newCount;
    c.count = newCount;
}

// Leaves templ as it is, which Clear relies on to start the list again. Calling it on a list
// without chunks just zeroes the total.
void ParticleList::ReleaseAll()
{
    ParticlesStorage* storage = ParticlesStorage::Get();
    while (chunkCount > 0) {
        --chunkCount;
        storage->FreeChunk(chunks[chunkCount].particles);
        chunks[chunkCount] = {};
    }
    total = 0;
}

void ParticleList::Clear()
{
    ReleaseAll();
    Init(templ);
}

void ParticleList::ReturnEmptyChunks()
{
    // Runs from the back, so closing the gap at i shifts only chunks that were already looked at.
    // One chunk stays even when it is empty, because Add refuses a list that has none.
    for (u32 i = chunkCount; i-- > 0 && chunkCount > 1;) {
        if (chunks[i].count != 0)
            continue;
        ParticlesStorage::Get()->FreeChunk(chunks[i].particles);
        for (u32 j = i; j + 1 < chunkCount; ++j)
            chunks[j] = chunks[j + 1];
        --chunkCount;
        chunks[chunkCount] = {};
    }
}

void ParticleList::PrefetchForSave() const
{
    // The start of each run: the hardware follows a run once it has begun.
    constexpr u32 lines = 8;
    for (u32 c = 0; c < chunkCount; ++c) {
        const char* run = reinterpret_cast<const char*>(chunks[c].particles);
        const u32 bytes = chunks[c].count * PARTICLE_RECORD_BYTES;
        for (u32 at = 0; at < bytes && at < lines * 64; at += 64)
            __builtin_prefetch(run + at);
    }
    __builtin_prefetch(&total);
    // This is the last byte of the template, so its final cache line is asked for too.
    __builtin_prefetch(reinterpret_cast<const char*>(&templ + 1) - 1);
}

void ParticleList::Save(SaveBytes& out) const
{
    out.U32(chunkCount);
    for (u32 c = 0; c < chunkCount; ++c) {
        out.U32(chunks[c].count);
        WriteParticles(out, chunks[c].particles, chunks[c].count);
    }
    // The total repeats the sum of the chunk counts. Load compares the two to catch a damaged
    // record.
    out.U32(total);
    WriteParticles(out, &templ, 1);
}

bool ParticleList::Load(SaveReader& in)
{
    u32 savedChunks = 0;
    // The count comes from the save data and sizes the loops below, so it is held to the chunk
    // array's bounds before use.
    if (!in.U32(savedChunks) || savedChunks < 1 || savedChunks > PARTICLE_LIST_MAX_CHUNKS) {
        ZEL_LOG_ERROR("ParticleList::Load: %u chunks in a particle list record", savedChunks);
        return false;
    }
    while (chunkCount < savedChunks) {
        Particle* records = ParticlesStorage::Get()->AllocChunk();
        if (!records)
            return false;
        chunks[chunkCount] = {0, records};
        FillTemplate(chunkCount, 0);
        ++chunkCount;
    }
    u32 sum = 0;
    for (u32 c = 0; c < savedChunks; ++c) {
        u32 k = 0;
        // Checked before any record is read, since k particles are written straight into the
        // chunk's fixed storage.
        if (!in.U32(k) || k > PARTICLES_PER_CHUNK) {
            ZEL_LOG_ERROR("ParticleList::Load: %u particles in one chunk of a particle list record", k);
            return false;
        }
        for (u32 i = 0; i < k; ++i)
            if (!in.ReadParticle(chunks[c].particles[i])) {
                ZEL_LOG_ERROR("ParticleList::Load: a particle record is cut short or not finite");
                return false;
            }
        chunks[c].count = k;
        sum += k;
    }
    u32 savedTotal = 0;
    Particle t{};
    if (!in.U32(savedTotal) || savedTotal != sum || !in.ReadParticle(t)) {
        ZEL_LOG_ERROR("ParticleList::Load: the total %u does not match the chunks' %u, or the template is bad",
                      savedTotal, sum);
        return false;
    }
    total = sum;
    templ = t;
    // The loaded template may differ from the one the free slots were filled with, so they are
    // filled again from each chunk's count on.
    for (u32 c = 0; c < chunkCount; ++c)
        FillTemplate(c, chunks[c].count);
    return true;
}

bool ParticleSystemInstance::Create(ParticleSystem* sys)
{
    system = sys;
    active = 1;
    burstDone = 0;
    emissionRemainder = 0.0f;
    particles.chunkCount = 0;
    particles.total = 0;
    if (!particles.Init(sys->MakeTemplate()))
        return false;
    // A failure here is not fatal: without a block the trail calls find nothing to work on, and
    // the particles live on as usual.
    if (sys->trails && !sys->trails->RegisterNodes(particles))
        ZEL_LOG_WARNING("ParticleSystemInstance::Create: no memory for trails; the particles are drawn without");
    return true;
}

void ParticleSystemInstance::BuildTemplate()
{
    particles.templ = system->MakeTemplate();
    if (particles.chunkCount)
        particles.FillTemplate(particles.chunkCount - 1, particles.chunks[particles.chunkCount - 1].count);
}

// Clear swaps the chunks for one fresh chunk with the same template. RegisterNodes then finds the
// block this list already has and sets its node count to 0, so no old trail is tied to a new
// particle.
void ParticleSystemInstance::Restart()
{
    active = 1;
    burstDone = 0;
    particles.Clear();
    if (system && system->trails)
        system->trails->RegisterNodes(particles);
}

void ParticleSystemInstance::Release()
{
    if (system && system->trails)
        system->trails->ReleaseNodes(particles);
    particles.ReleaseAll();
}

// Copies the system's fixed particles into the list, turning velocities as directions and
// positions as points. Returns how many found room.
u32 ParticleSystemInstance::EmitExplicit(const Matrix4& transform)
{
    u32 n = 0;
    for (u32 i = 0; i < system->explicitCount; ++i) {
        Particle* p = particles.Add();
        if (!p)
            break;
        *p = system->explicitParticles[i];
        p->velocity = transform.TransformVector(p->velocity);
        p->position = transform.TransformPoint(p->position);
        ++n;
    }
    // Set even if the list filled up halfway, so the remainder is not tried again on the next
    // update. Restart clears it.
    burstDone = 1;
    return n;
}

namespace {

// x * 0 is 0 for a finite x and NaN otherwise, so one sum tests every field at once: an
// attractor whose sums overflow ends its particle instead of handing inf to the drawing.
bool Dead(const Particle& p)
{
    const float z = p.lifetime * 0.0f + p.age * 0.0f + p.position.x * 0.0f + p.position.y * 0.0f +
                    p.position.z * 0.0f + p.velocity.x * 0.0f + p.velocity.y * 0.0f + p.velocity.z * 0.0f +
                    p.scaleX * 0.0f + p.scaleY * 0.0f + p.twist * 0.0f + p.propPP * 0.0f + p.frameIdx * 0.0f;
    // The age test is negated so that NaN, which fails every comparison, counts as dead.
    return !(p.age < 1.0f) || !(p.lifetime > 0.0f) || z != 0.0f;
}

// Asks for a chunk's records ahead of its update, so that fetching them overlaps the work
// on the chunk before it.
void Prefetch(const ParticleChunk& chunk)
{
    const char* const bytes = reinterpret_cast<const char*>(chunk.particles);
    const size_t size = size_t(chunk.count) * sizeof(Particle);
    for (size_t at = 0; at < size; at += 64)
        __builtin_prefetch(bytes + at);
}

} // namespace

void ParticleSystemInstance::Update(float frameTime, float cycleFraction, float frameCount, const Matrix4& transform,
                                    u32 tint, float rate)
{
    if (particles.chunkCount > 0)
        Prefetch(particles.chunks[0]);
    // 1. Emission.
    if (active && cycleFraction > system->startTime && particles.chunkCount > 0) {
        // Marks the end of the list before emission. Since Add only appends, the new particles are
        // those from firstCount on in this chunk and all those in later chunks: with firstCount 5
        // and 3 births, the creation attractors get the range 5 to 8, end excluded.
        const u32 firstChunk = particles.chunkCount - 1;
        const u32 firstCount = particles.chunks[firstChunk].count;
        u32 emitted = 0;
        if (!burstDone)
            emitted += EmitExplicit(transform);
        if (system->emitter)
            emitted += system->emitter->Emit(particles, cycleFraction, transform, rate, frameTime, emissionRemainder);
        if (emitted) {
            for (u32 a = 0; a < system->creationAttractorCount; ++a) {
                ParticleAttractor* att = system->creationAttractors[a];
                for (u32 c = firstChunk; c < particles.chunkCount; ++c) {
                    ParticleChunk& chunk = particles.chunks[c];
                    const u32 from = c == firstChunk ? firstCount : 0;
                    if (from < chunk.count)
                        att->Apply(chunk, transform, from, chunk.count, cycleFraction, frameCount);
                }
            }
            // Comes after the creation attractors, so the nodes start from the positions and
            // velocities those have left.
            if (system->trails)
                system->trails->AddNodes(particles, emitted);
        }
    }
    ParticleTrails* trails = system->trails;
    // Looked up once here, because RemoveNode would otherwise walk the block list for every death.
    ParticleTrailBlock* trailBlock = trails ? trails->FindBlock(particles) : nullptr;
    u32 firstIndex = 0; // index of the chunk's first particle over the whole list
    // 2. Attractors, integration and death, chunk by chunk.
    for (u32 c = 0; c < particles.chunkCount; ++c) {
        ParticleChunk& chunk = particles.chunks[c];
        if (chunk.count == 0)
            continue;
        if (c + 1 < particles.chunkCount)
            Prefetch(particles.chunks[c + 1]);
        // Runs before the integration, so an acceleration written by an attractor counts in this
        // same update.
        for (u32 a = 0; a < system->updateAttractorCount; ++a)
            system->updateAttractors[a]->Apply(chunk, transform, 0, chunk.count, cycleFraction, frameCount);
        // Integrate, and close the gaps of the dead in the same pass, keeping the order.
        Particle* p = chunk.particles;
        u32 write = 0;
        for (u32 i = 0; i < chunk.count; ++i) {
            Particle& q = p[i];
            // Age is the lived share of the lifetime, not seconds: with a lifetime of 2 s and
            // frames of 0.5 s it grows by 0.25 and the particle dies on the fourth update. A
            // lifetime of 0 gives infinity or NaN, which Dead catches.
            q.age += frameTime / q.lifetime;
            // Velocity is advanced before position, so an acceleration moves the particle in the
            // same frame: from rest, 10 over 0.1 s gives a speed of 1 and a step of 0.1. The
            // acceleration is then cleared, so it does not pile up over updates.
            q.velocity += q.acceleration * frameTime;
            q.position += q.velocity * frameTime;
            q.acceleration = Vec3();
            if (Dead(q)) {
                // Nodes of earlier deaths are already gone, so the node sits at the write index,
                // not at i. If particles 1 and 2 of the first chunk die, node 1 is removed twice,
                // the second time being the former node 2.
                ParticleTrails::RemoveNode(trailBlock, firstIndex + write);
                continue;
            }
            if (write != i)
                p[write] = q;
            ++write;
        }
        // The slots behind the survivors still hold old records. Shrink puts the template back and
        // corrects the counts.
        if (write != chunk.count)
            particles.Shrink(c, write);
        firstIndex += write;
    }
    if (trails)
        trails->UpdateNodes(particles, tint);
    // 4. Empty chunks go back while more than one remains.
    particles.ReturnEmptyChunks();
}

void ParticleSystemInstance::Move(const Matrix4& newTransform, const Matrix4& oldTransform)
{
    // Trail points follow by the trails' own move type.
    if (system->trails)
        system->trails->MoveNodes(particles, newTransform, oldTransform);
    const Vec3 oldPos = oldTransform.GetTranslation();
    const Vec3 newPos = newTransform.GetTranslation();
    if (system->moveType == PARTICLE_MOVE_FREE)
        return;
    Matrix4 r;
    // Only the full inherit type turns particles, so only it pays for the inverse.
    if (system->moveType == PARTICLE_MOVE_FULL_INHERIT)
        r = oldTransform.InverseAffine() * newTransform;
    for (u32 c = 0; c < particles.chunkCount; ++c) {
        ParticleChunk& chunk = particles.chunks[c];
        for (u32 i = 0; i < chunk.count; ++i) {
            Vec3& pos = chunk.particles[i].position;
            // Full inherit turns the offset from the old origin and sets it down at the new one.
            // Otherwise the particle is just shifted: if the origin goes from (0,0,0) to (5,0,0),
            // one at (1,2,0) lands on (6,2,0). Velocities are left alone in both cases.
            if (system->moveType == PARTICLE_MOVE_FULL_INHERIT)
                pos = r.TransformVector(pos - oldPos) + newPos;
            else
                pos += newPos - oldPos;
        }
    }
}

void ParticleSystemInstance::Save(SaveBytes& out) const
{
    // Load reads these fields in the same order. No flag tells whether trails follow, so the
    // system must have trails on loading exactly if it had them on saving.
    particles.Save(out);
    out.U8(active);
    out.U8(burstDone);
    out.Float(emissionRemainder);
    if (system->trails)
        system->trails->Save(particles, out);
}

bool ParticleSystemInstance::Load(SaveReader& in)
{
    if (!particles.Load(in))
        return false;
    u8 a = 0, b = 0;
    float rem = 0.0f;
    if (!in.U8(a) || !in.U8(b) || !in.F32(rem)) {
        ZEL_LOG_ERROR("ParticleSystemInstance::Load: the system instance record is cut short");
        return false;
    }
    active = a ? 1 : 0;
    burstDone = b ? 1 : 0;
    emissionRemainder = rem;
    // The particles are loaded by now, as the trails need: their Load cuts the nodes to the list's
    // total. It also fails without a block, hence the registration first.
    if (system->trails && !(system->trails->RegisterNodes(particles) && system->trails->Load(particles, in))) {
        ZEL_LOG_ERROR("ParticleSystemInstance::Load: the trails record is cut short or holds a bad value");
        return false;
    }
    return true;
}

} // namespace zel
