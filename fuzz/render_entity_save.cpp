// Fuzz target: a render entity's 165-byte save record loaded onto an entity of a model
// with two skins, then drawn on the null device. A skin index that is not -1 or below the
// skin count is refused; the record saved again after loading holds the same bytes except
// for a refused skin and the colours-at-once flag, which loads as 0 or 1.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <memory>

#include "FuzzSupport.h"
#include "engine/ModelFileWriter.h"
#include "engine/RenderEntity.h"
#include "engine/RenderModel.h"
#include "kernel/FileServer.h"
#include "kernel/Lexan.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"

using namespace zel;
using fuzz::Check;

namespace {

RenderModel* g_model = nullptr;

void QueueNothing(rend::MaterialInst*, rend::Geometry*, u16, u16, float) {}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (fuzz::StartKernelOnce()) {
        LexanPools::Create();
        Check(rend::InitWith(std::make_unique<gfx::NullGfxSystem>()) &&
              rend::CreateDevice(gfx::WindowHandle{}, 1024, 768, false));
        char pattern[] = "/tmp/zel_fuzz_entity_XXXXXX";
        Check(zel::fuzz::MakeTempFolder(pattern) != nullptr);
        const std::string folder = pattern;
        Check(std::system(("mkdir -p '" + folder + "/data/models/f'").c_str()) == 0);
        models::SkeletonDesc skeleton;
        skeleton.bones.push_back(models::MakeBone("root", -1));
        const std::vector<u8> mdl = models::WriteModelFile(
            {{MODEL_CHUNK_MESH, models::WriteMeshChunk(models::MakeBoxMesh("a", Vec3(0, 0, 0), Vec3(1, 1, 1), 0))},
             {MODEL_CHUNK_SKELETON, models::WriteSkeletonChunk(skeleton)}});
        std::ofstream(folder + "/data/models/f/body.mdl", std::ios::binary)
            .write(reinterpret_cast<const char*>(mdl.data()), std::streamsize(mdl.size()));
        std::ofstream(folder + "/data/models/f/body.mdf") << "materials { material defaultmaterial { } }\n";
        std::ofstream(folder + "/DataSources.txt") << folder << "/data\n";
        Check(FileServer::Get()->Initialize((folder + "/DataSources.txt").c_str()));
        g_model = new RenderModel();
        const char* text = "mesh body\nskin a body\nskin b body\n";
        Check(g_model->LoadFromText("models/f/entity", text, u32(std::strlen(text))));
        g_model->AddRef();
        RenderEntity::SetQueueFunction(&QueueNothing);
    }
    if (size != RENDER_ENTITY_SAVE_SIZE)
        return 0;
    zel::fuzz::Reached();
    RenderEntity e;
    e.SetModel(g_model, -1);
    e.Load(data);
    u8 again[RENDER_ENTITY_SAVE_SIZE];
    e.Save(again);
    i32 skin;
    std::memcpy(&skin, data, 4);
    const bool taken = skin == -1 || (skin >= 0 && u32(skin) < g_model->GetSkinCount());
    Check(std::memcmp(again + 4, data + 4, 132) == 0);
    Check(again[136] == (data[136] != 0 ? 1 : 0));
    Check(std::memcmp(again + 137, data + 137, RENDER_ENTITY_SAVE_SIZE - 137) == 0);
    i32 saved;
    std::memcpy(&saved, again, 4);
    Check(saved == (taken ? skin : -1));
    Matrix4 bone;
    e.DrawTimed(&bone, 1, 0.0f, 0.016f);
    return 0;
}
