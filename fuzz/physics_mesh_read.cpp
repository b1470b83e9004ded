// Fuzz target: arbitrary bytes read as a cooked convex or triangle record. An accepted
// record must hold what its header promised: every point finite, every index in range,
// and mass values a body can live with (no volume past a box well around the points, no
// negative moment).
#include <cmath>
#include <cstdint>

#include "FuzzSupport.h"
#include "platform/physics/SdkMeshes.h"

using namespace zel;

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    zel::fuzz::Reached();
    if (sdk::ConvexMesh* hull = sdk::ConvexMesh::Read(data, size, nullptr)) {
        fuzz::Check(hull->GetPoints().size() >= sdk::CONVEX_MIN_POINTS && hull->GetVolume() > 0.0f);
        sdk::Vec3 lo = hull->GetPoints()[0], hi = lo;
        for (const sdk::Vec3& p : hull->GetPoints()) {
            fuzz::Check(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
            lo = sdk::Vec3(std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z));
            hi = sdk::Vec3(std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z));
        }
        const sdk::Vec3 size = hi - lo;
        const double edge = 2.0 * std::fmax(size.x, std::fmax(size.y, size.z)) + 1.0;
        fuzz::Check(double(hull->GetVolume()) <= edge * edge * edge);
        for (int i = 0; i < 3; ++i)
            fuzz::Check(hull->GetInertia()[i] >= 0.0f);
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
