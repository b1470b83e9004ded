// Fuzz target: arbitrary bytes read as a cooked convex or triangle record. An accepted
// record must hold what its header promised: every point finite, every index in range.
#include <cmath>
#include <cstdint>

#include "FuzzSupport.h"
#include "platform/physics/SdkMeshes.h"

using namespace zel;

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (sdk::ConvexMesh* hull = sdk::ConvexMesh::Read(data, size, nullptr)) {
        fuzz::Check(hull->GetPoints().size() >= sdk::CONVEX_MIN_POINTS && hull->GetVolume() > 0.0f);
        for (const sdk::Vec3& p : hull->GetPoints())
            fuzz::Check(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
        hull->Release();
    }
    if (sdk::TriangleMesh* mesh = sdk::TriangleMesh::Read(data, size, nullptr)) {
        const size_t points = mesh->GetPoints().size() / 3;
        for (u32 i : mesh->GetTriangles())
            fuzz::Check(i < points);
        fuzz::Check(mesh->GetMaterials().empty() || mesh->GetMaterials().size() * 3 == mesh->GetTriangles().size());
        mesh->Release();
    }
    return 0;
}
