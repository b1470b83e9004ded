// Fuzz target: the spawned-effects section of a save game over arbitrary bytes. Whatever
// the bytes say, at most 1,024 instances exist, each with no more systems than its
// definition, lists of 1 to 32 chunks of at most 128 finite particles whose counts add up,
// and a few updates keep it so; then everything is cleared again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "ParticleFuzzSupport.h"
#include "kernel/FileServer.h"
#include "kernel/FileStream.h"

using namespace zel;
using fuzz::Check;

namespace {

void MakeData()
{
    char pattern[] = "/tmp/zel_fuzz_particles_XXXXXX";
    Check(zel::fuzz::MakeTempFolder(pattern) != nullptr);
    const std::string folder = pattern;
    Check(std::system(("mkdir -p '" + folder + "/data/fx'").c_str()) == 0);
    std::ofstream(folder + "/data/fx/two.fx")
        << "effect { system a { lifetime 1 } system b { lifetime 2 move_type full_inherit }\n"
           "omni_emitter e { rate 30 velocity 2 } binders { e a\n e b } }\n";
    std::ofstream(folder + "/data/fx/trail.fx")
        << "effect { cycle_time 1 system a { lifetime 0.5\n"
           "trails { segment_length 0.1 move_type full_inherit } }\n"
           "omni_emitter e { rate 40 velocity 1 } binders { e a\n } }\n";
    std::ofstream(folder + "/DataSources.txt") << folder << "/data\n";
    Check(FileServer::Get()->Initialize((folder + "/DataSources.txt").c_str()));
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (fuzz::StartParticlesOnce())
        MakeData();
    if (size > 0x100000)
        return 0;
    zel::fuzz::Reached();
    ParticlesStorage* storage = ParticlesStorage::Get();
    // Chunks are made on use, so what must come back is the count in use, not the free one.
    const u32 chunksInUse = storage->GetChunkCount() - storage->GetFreeChunkCount();
    void* copy = ::operator new(size + 1);
    if (size)
        std::memcpy(copy, data, size);
    {
        FileHandle in(MemoryFile::Create(copy, static_cast<u32>(size), 0, true), "fuzz.sav");
        storage->LoadSpawnedEffects(in);
    }
    Check(storage->GetSpawnedCount() <= PARTICLE_MAX_SPAWNED);
    for (int frame = 0; frame < 3; ++frame) {
        for (u32 i = 0; i < storage->GetSpawnedCount(); ++i)
            fuzz::CheckInstance(*storage->GetSpawned(i));
        storage->UpdateEffects(0.1f);
    }
    storage->ClearSpawnedEffects();
    Check(storage->GetChunkCount() - storage->GetFreeChunkCount() == chunksInUse);
    return 0;
}
