// The generated models: the default model that stands in for models that do not load.
#include "engine/ModelFileWriter.h"
#include "engine/RenderModel.h"
#include "tools/ContentGenerator.h"

namespace zel::contentgen {

bool DefaultModel(const Recipes&, std::vector<GeneratedFile>& out)
{
    models::SkeletonDesc skeleton;
    skeleton.bones.push_back(models::MakeBone("root", -1));
    models::MeshDesc box = models::MakeBoxMesh("no_model", Vec3(-0.5f, 0.0f, -0.5f), Vec3(0.5f, 1.0f, 0.5f), 0);
    out.push_back({"models/misc/no_model.mdl",
                   models::WriteModelFile({{MODEL_CHUNK_SKELETON, models::WriteSkeletonChunk(skeleton)},
                                           {MODEL_CHUNK_MESH, models::WriteMeshChunk(box)}})});
    const std::string skin = "materials {\n"
                             "    material misc\\common3d { param UserParam0_Float4 { default (1 0 1 1) } }\n"
                             "}\n";
    out.push_back({"models/misc/no_model.mdf", std::vector<u8>(skin.begin(), skin.end())});
    return true;
}

} // namespace zel::contentgen
