// Fuzz target: one particle effect text read, played for 60 frames and drawn on the null
// device every frame: sprites of every kind, models and trails. Whatever the text says,
// every InstanceData row a batch binds is finite and no batch goes past the frame's 128.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ParticleFuzzSupport.h"
#include "engine/ModelFileWriter.h"
#include "engine/ModelManager.h"
#include "engine/ParticleVisualizer.h"
#include "engine/RenderModel.h"
#include "kernel/FileServer.h"
#include "rendersystem/MaterialInst.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MaterialParams.h"

using namespace zel;
using fuzz::Check;

namespace {

// A data folder with a particle pattern ("particles/test") and a cube model
// ("models/fx/cube"), then the material and model managers over it.
void MakeData()
{
    // The name is a writable array because the folder's path is read back from it after the call.
    char pattern[] = "/tmp/zel_fuzz_particle_draw_XXXXXX";
    Check(zel::fuzz::MakeTempFolder(pattern) != nullptr);
    const std::string folder = pattern;
    Check(std::system(("mkdir -p '" + folder + "/data/materials/particles' '" + folder + "/data/models/fx'").c_str()) ==
          0);
    // Each stream here is a temporary that ends with its statement, so the file is flushed and
    // closed before the file server and the managers come to read it.
    std::ofstream(folder + "/data/materials/particles/test.mmp")
        << "params 3\nparam ViewMatrixInv\nparam InstanceData { float4x234 perInstance }\n"
           "param UserParam0_Float { float perMaterial default 0 }\nvertex XI2\n"
           "technique sprites {\n pass transparency\n states { Blend Alpha ZbState NoWrite }\n"
           " vertex_states { shader 2.0 misc\\common3d }\n pixel_states { shader 2.0 misc\\common3d }\n}\n";
    const std::vector<u8> cube = models::WriteModelFile(
        {{MODEL_CHUNK_MESH, models::WriteMeshChunk(models::MakeBoxMesh("cube", {-1, -1, -1}, {1, 1, 1}, 0))}});
    std::ofstream(folder + "/data/models/fx/cube.mdl", std::ios::binary)
        .write(reinterpret_cast<const char*>(cube.data()), static_cast<std::streamsize>(cube.size()));
    std::ofstream(folder + "/DataSources.txt") << folder << "/data\n";
    Check(FileServer::Get()->Initialize((folder + "/DataSources.txt").c_str()));
    rend::MaterialManager::Get()->LoadPatterns(false);
    Check(ModelManager::Create() != nullptr);
}

// Traps on a row value that is infinite or NaN. A null instance, or one without the parameter,
// leaves rows at 0 and r null, so it passes. A row is four floats: 3 rows mean 12 values tested.
void CheckRows(rend::MaterialInst* inst)
{
    static const u32 name = rend::ShaderConstant::FindCommonName("InstanceData");
    rend::MaterialParam* p = inst ? inst->GetCommonParam(name) : nullptr;
    u32 rows = 0;
    const float* r = p ? p->GetRows(rows) : nullptr;
    Check(rows <= PARTICLE_BLOCK_REGISTERS);
    for (u32 i = 0; r && i < rows * 4; ++i)
        Check(std::isfinite(r[i]));
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    // Runs ahead of the size test, so the data folder is made even when the first input is one
    // that gets refused.
    if (fuzz::StartParticlesOnce())
        MakeData();
    if (size == 0 || size > 0x40000)
        return 0;
    zel::fuzz::Reached();
    Lexan lexer;
    if (!lexer.OpenBuffer(reinterpret_cast<const char*>(data), static_cast<u32>(size), "fuzz.fx",
                          LexanFlags::PathNames))
        return 0;
    ParticleEffect effect;
    const bool ok = effect.Parse(lexer, "fuzz.fx");
    // Closed before the result is looked at, so a refused text takes the same path as an accepted
    // one.
    lexer.Close();
    if (!ok)
        return 0;
    ParticlesStorage* storage = ParticlesStorage::Get();
    ParticleEffectInstance inst;
    if (!inst.Init(&effect, -1, Matrix4::Translation({1, 2, 3}), 1e9f))
        return 0;
    // 60 steps of 1/30 s play two seconds of the effect.
    for (int frame = 0; frame < 60; ++frame) {
        // The step is zero because this call is made for the blocks; inst is moved on by its own
        // Update below.
        storage->UpdateEffects(0.0f); // the frame blocks come back
        // The counters are cleared by hand so that the limit tested after SubmitForRender applies
        // to one frame's batches, not to a running total. A system may have no visualizer.
        for (u32 i = 0; i < effect.systemCount; ++i)
            if (effect.systems[i]->visualizer)
                effect.systems[i]->visualizer->batchesDrawn = 0;
        inst.Update(1.0f / 30.0f);
        fuzz::CheckInstance(inst);
        inst.SubmitForRender();
        for (u32 i = 0; i < effect.systemCount; ++i) {
            ParticleSystem* s = effect.systems[i];
            if (ParticleVisualizer* v = s->visualizer) {
                // Tested before the loop, so b stays below the batch limit when it is used as an
                // index.
                Check(v->batchesDrawn <= PARTICLE_VIS_MAX_BATCHES);
                for (u32 b = 0; b < v->batchesDrawn; ++b)
                    CheckRows(v->GetMaterialInstance(b));
            }
            if (ParticleTrails* t = s->trails) {
                // Trails are drawn by this direct call, so their count and rows are checked only
                // after it.
                t->Draw(Vec3());
                Check(t->batchesDrawn <= PARTICLE_VIS_MAX_BATCHES);
                for (u32 b = 0; b < t->batchesDrawn; ++b)
                    CheckRows(t->GetMaterialInstance(b));
            }
        }
    }
    // Done while effect is still alive, since inst was set up with a pointer to it.
    inst.ReleaseSystems();
    return 0;
}
