// Shared by the particle fuzz targets: the kernel, a null device and the particle storage
// once per process, and the invariants every particle list keeps whatever its input was.
#pragma once

#include <cmath>
#include <memory>

#include "FuzzSupport.h"
#include "engine/ParticleEffect.h"
#include "engine/ParticleEffectInstance.h"
#include "engine/ParticleSystem.h"
#include "engine/ParticleTrails.h"
#include "engine/ParticlesStorage.h"
#include "kernel/Lexan.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"

namespace zel::fuzz {

// True on the first call, after the storage was made.
inline bool StartParticlesOnce()
{
    // StartKernelOnce gives true only the first time, so a later call returns false here and makes
    // no second device or storage; false means already started, not failed.
    if (!StartKernelOnce())
        return false;
    LexanPools::Create();
    Check(rend::InitWith(std::make_unique<gfx::NullGfxSystem>()) &&
          rend::CreateDevice(gfx::WindowHandle{}, 1024, 768, false));
    Check(ParticlesStorage::Create());
    return true;
}

// Adds up the counts of the chunks in use and compares the sum with the list's own total.
inline void CheckList(const ParticleList& list)
{
    // Even a list without particles must have one chunk.
    Check(list.chunkCount >= 1 && list.chunkCount <= PARTICLE_LIST_MAX_CHUNKS);
    u32 sum = 0;
    for (u32 c = 0; c < list.chunkCount; ++c) {
        // Comes before the particle loop because count bounds the index into the chunk's
        // particles.
        Check(list.chunks[c].count <= PARTICLES_PER_CHUNK);
        for (u32 i = 0; i < list.chunks[c].count; ++i) {
            const Particle& p = list.chunks[c].particles[i];
            Check(IsFinite(p.position) && IsFinite(p.velocity) && std::isfinite(p.age) && std::isfinite(p.lifetime));
            Check(std::isfinite(p.scaleX) && std::isfinite(p.scaleY) && std::isfinite(p.twist) &&
                  std::isfinite(p.propPP) && std::isfinite(p.frameIdx));
        }
        sum += list.chunks[c].count;
    }
    // Chunks holding 3 and 2 particles need a total of 5.
    Check(sum == list.total && sum <= PARTICLE_LIST_MAX);
}

inline void CheckInstance(const ParticleEffectInstance& inst)
{
    // An instance without a definition must have no systems; the return also keeps the null
    // definition from being read below.
    if (!inst.definition) {
        Check(inst.systemCount == 0);
        return;
    }
    Check(inst.systemCount <= inst.definition->systemCount);
    for (u32 i = 0; i < inst.systemCount; ++i) {
        const ParticleSystemInstance& si = *inst.systems[i];
        CheckList(si.particles);
        if (const ParticleTrails* trails = si.system->trails) {
            const ParticleTrailBlock* b = trails->FindBlock(si.particles);
            // The null test must come first. Nodes may be fewer than the particles but not more:
            // with 5 particles, 6 nodes fail.
            Check(b && b->nodeCount <= PARTICLE_TRAIL_MAX_NODES && b->nodeCount <= si.particles.total);
            for (u32 n = 0; n < b->nodeCount; ++n) {
                // head must stay below the limit, while pointCount may equal it.
                Check(b->nodes[n].head < PARTICLE_TRAIL_POINTS && b->nodes[n].pointCount >= 1 &&
                      b->nodes[n].pointCount <= PARTICLE_TRAIL_POINTS);
                // Goes over all of points, not just pointCount of them, so unused entries must be
                // finite too.
                for (const Vec3& p : b->nodes[n].points)
                    Check(IsFinite(p));
            }
        }
    }
}

} // namespace zel::fuzz
