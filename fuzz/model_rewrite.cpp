// The ".model" rewrite: the input is a model description that a data folder holds as
// "models/f/rw.model" beside a mesh file ("body": one mesh over eight bones) and
// animation files "a" to "d". A model that loads from it writes its sequences back into
// the file (RenderModel::SaveDescription, as the developer's edit menu does). Checks that
// a rewrite leaves one file and no temporary beside it, that the rewritten text is no
// larger than the input and a bounded amount per sequence, and that it loads again with
// as many sequences; nothing may crash or leak. A broken invariant traps.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "DataFolderFuzzSupport.h"
#include "engine/ModelFileWriter.h"
#include "engine/RenderModel.h"
#include "kernel/FileServer.h"
#include "kernel/Lexan.h"

using namespace zel;

namespace {

std::string g_modelsDir;

bool WriteBytes(const std::string& path, const std::vector<u8>& bytes)
{
    return fuzz::WriteDataText(path, bytes.data(), bytes.size());
}

bool StartRewriteOnce()
{
    fuzz::StartKernelOnce();
    LexanPools::Create();
    std::string data;
    if (!fuzz::StartDataFolder("rewrite", {{"models/f/rw.model", ""}, {"models/f/body.mdf",
                                                                       "materials { material defaultmaterial { } }\n"}},
                               data))
        return false;
    g_modelsDir = data + "models/f/";
    models::SkeletonDesc skeleton;
    for (int i = 0; i < 8; ++i)
        skeleton.bones.push_back(models::MakeBone(("bone" + std::to_string(i)).c_str(), i - 1));
    bool ok = WriteBytes(g_modelsDir + "body.mdl",
                         models::WriteModelFile({{MODEL_CHUNK_MESH, models::WriteMeshChunk(models::MakeBoxMesh(
                                                                        "a", Vec3(0, 0, 0), Vec3(1, 1, 1), 0))},
                                                 {MODEL_CHUNK_SKELETON, models::WriteSkeletonChunk(skeleton)}}));
    FileServer::Get()->RegisterDiskFile((g_modelsDir + "body.mdl").c_str());
    const char* names[] = {"a", "b", "c", "d"};
    for (u32 k = 0; k < 4; ++k) {
        models::AnimationDesc d;
        d.length = float(k + 1) * 0.5f;
        for (u32 b = k; b < 8; b += 2)
            d.tracks.push_back({b, k % 3, {{0.0f, Vec3(float(b), 0, 0), Quaternion()}, {d.length, Vec3(0, 1, 0),
                                                                                     Quaternion(0, 1, 0, 0)}}});
        const std::string path = g_modelsDir + names[k] + ".anim";
        ok = ok && WriteBytes(path, models::WriteModelFile({{MODEL_CHUNK_ANIMATION, models::WriteAnimationChunk(d)}}));
        FileServer::Get()->RegisterDiskFile(path.c_str());
    }
    return ok;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    static const bool ready = StartRewriteOnce();
    fuzz::Check(ready);
    if (size == 0 || size > 0x10000)
        return 0;
    const std::string path = g_modelsDir + "rw.model";
    if (!fuzz::WriteDataText(path, data, size))
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    zel::fuzz::Reached();
    u32 sequences = 0;
    {
        RenderModel model;
        if (!model.LoadFromText("models/f/rw", text.data(), u32(text.size())))
            return 0;
        sequences = model.GetSequenceCount();
        if (!model.SaveDescription())
            return 0;
    }
    for (const auto& entry : std::filesystem::directory_iterator(g_modelsDir)) {
        const std::string name = entry.path().filename().string();
        fuzz::Check(name == "rw.model" || name == "body.mdl" || name == "body.mdf" ||
                    (name.size() == 6 && name.compare(1, 5, ".anim") == 0));
    }
    const std::string rewritten = ReadAll(path);
    fuzz::Check(rewritten.size() <= text.size() + 4096 + size_t(sequences) * 4096);
    RenderModel again;
    fuzz::Check(again.LoadFromText("models/f/rw", rewritten.data(), u32(rewritten.size())));
    fuzz::Check(again.GetSequenceCount() == sequences);
    return 0;
}
