// The corners of a mesh file's meshes as the particle systems read them
// (RenderModel::ReadMeshVertices): the input is the ".mdl" file, read for meshes 0 to 3.
// Checks that a read that succeeds gives as many normals and uv pairs as positions, every
// position finite, and indices that all name a vertex; nothing may crash or leak. A
// broken invariant traps.
#include <cmath>
#include <cstdint>
#include <string>

#include "DataFolderFuzzSupport.h"
#include "engine/RenderModel.h"
#include "kernel/Lexan.h"

using namespace zel;

namespace {

std::string g_meshFile;

bool StartMeshVerticesOnce()
{
    fuzz::StartKernelOnce();
    LexanPools::Create();
    std::string data;
    if (!fuzz::StartDataFolder("meshverts", {{"models/v.mdl", ""}}, data))
        return false;
    g_meshFile = data + "models/v.mdl";
    return true;
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    static const bool ready = StartMeshVerticesOnce();
    fuzz::Check(ready);
    if (size > (4u << 20) || !fuzz::WriteDataText(g_meshFile, data, size))
        return 0;
    zel::fuzz::Reached();
    for (u32 mesh = 0; mesh < 4; ++mesh) {
        ModelMeshVertices v;
        if (!RenderModel::ReadMeshVertices("models/v.mdl", mesh, v)) {
            fuzz::Check(v.positions.empty() && v.indices.empty());
            continue;
        }
        fuzz::Check(v.normals.size() == v.positions.size() && v.uvs.size() == 2 * v.positions.size());
        for (const Vec3& p : v.positions)
            fuzz::Check(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
        for (u16 i : v.indices)
            fuzz::Check(i < v.positions.size());
    }
    return 0;
}
