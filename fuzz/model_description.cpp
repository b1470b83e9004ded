// Fuzz target: a model description text and a skin file text, split at the input's first
// zero byte. The description is loaded from memory in a data folder that holds a mesh file
// ("body": three meshes over a skeleton of four bones) and the skin text as "fuzz.mdf";
// whatever it says, a loaded model holds a material in every slot of every skin and at most
// 32 hit boxes with bones of its skeleton, and a refused one holds nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "engine/ModelFileWriter.h"
#include "engine/RenderModel.h"
#include "kernel/FileServer.h"
#include "kernel/Lexan.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"
#include "rendersystem/Geometry.h"

using namespace zel;
using fuzz::Check;

namespace {

std::string g_folder;

void Write(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

void MakeData()
{
    char pattern[] = "/tmp/zel_fuzz_model_XXXXXX";
    Check(zel::fuzz::MakeTempFolder(pattern) != nullptr);
    g_folder = pattern;
    const std::string models = g_folder + "/data/models";
    Check(std::system(("mkdir -p '" + models + "/f'").c_str()) == 0);
    models::SkeletonDesc skeleton;
    for (int i = 0; i < 4; ++i)
        skeleton.bones.push_back(models::MakeBone(i == 2 ? "hand" : ("bone" + std::to_string(i)).c_str(), i - 1));
    const std::vector<u8> mdl = models::WriteModelFile(
        {{MODEL_CHUNK_MESH, models::WriteMeshChunk(models::MakeBoxMesh("a", Vec3(0, 0, 0), Vec3(1, 1, 1), 0))},
         {MODEL_CHUNK_MESH, models::WriteMeshChunk(models::MakeBoxMesh("b", Vec3(0, 0, 0), Vec3(1, 1, 1), 1))},
         {MODEL_CHUNK_SKELETON, models::WriteSkeletonChunk(skeleton)}});
    Write(models + "/f/body.mdl", std::string(mdl.begin(), mdl.end()));
    Write(models + "/f/fuzz.mdf", "");
    Write(g_folder + "/DataSources.txt", g_folder + "/data\n");
    Check(FileServer::Get()->Initialize((g_folder + "/DataSources.txt").c_str()));
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (fuzz::StartKernelOnce()) {
        LexanPools::Create();
        Check(rend::InitWith(std::make_unique<gfx::NullGfxSystem>()) &&
              rend::CreateDevice(gfx::WindowHandle{}, 1024, 768, false));
        MakeData();
    }
    if (size == 0 || size > 0x100000)
        return 0;
    zel::fuzz::Reached();
    const char* text = reinterpret_cast<const char*>(data);
    const void* zero = std::memchr(data, 0, size);
    const size_t split = zero ? size_t(static_cast<const uint8_t*>(zero) - data) : size;
    Write(g_folder + "/data/models/f/fuzz.mdf", zero ? std::string(text + split + 1, size - split - 1) : "");
    const u32 before = rend::Geometry::GetCount();
    {
        RenderModel model;
        if (split == 0 || !model.LoadFromText("models/f/fuzzed", text, u32(split))) {
            Check(model.GetMeshCount() == 0 && model.GetSkinCount() == 0 && model.GetHitBoxCount() == 0);
        } else {
            Check(model.GetSkinCount() > 0 && model.GetMaterialCount() > 0);
            for (u32 k = 0; k < model.GetSkinCount(); ++k)
                for (u32 i = 0; i < model.GetMaterialCount(); ++i)
                    Check(model.GetSkinMaterial(k, i) != nullptr);
            Check(model.GetHitBoxCount() <= MODEL_MAX_HITBOXES);
            for (u32 i = 0; i < model.GetHitBoxCount(); ++i)
                Check(model.GetHitBox(i).bone >= 0 && u32(model.GetHitBox(i).bone) < model.GetSkeleton().boneCount);
        }
    }
    Check(rend::Geometry::GetCount() == before);
    return 0;
}
