// Fuzz target: arbitrary bytes as a model's mesh file (mesh, skeleton and decal geometry
// chunks) on the null device. A refused file leaves no mesh and no geometry behind; an
// accepted one keeps every mesh's bones inside its skeleton and every decal record inside
// its blocks, parents before children, and no more meshes or decal bytes than the file
// can hold (a table listing one chunk many times is refused by the chunk reader).
#include <cstdint>
#include <memory>

#include "FuzzSupport.h"
#include "engine/RenderModel.h"
#include "kernel/Lexan.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"
#include "rendersystem/Geometry.h"

using namespace zel;
using fuzz::Check;

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (fuzz::StartKernelOnce()) {
        LexanPools::Create();
        Check(rend::InitWith(std::make_unique<gfx::NullGfxSystem>()) &&
              rend::CreateDevice(gfx::WindowHandle{}, 1024, 768, false));
    }
    if (size > 0xFFFFFFFFu)
        return 0;
    zel::fuzz::Reached();
    const u32 before = rend::Geometry::GetCount();
    {
        RenderModel model;
        if (!RenderModel::LoadMeshImage(model, "fuzz.mdl", data, u32(size))) {
            Check(model.GetMeshCount() == 0 && model.GetSkeleton().boneCount == 0);
            Check(rend::Geometry::GetCount() == before);
            return 0;
        }
        const u32 bones = model.GetSkeleton().boneCount;
        Check(bones <= MODEL_MAX_BONES && model.GetSkeleton().bones.size() == bones);
        // Parents come before their children: no parent chain can loop.
        for (u32 b = 0; b < bones; ++b)
            Check(model.GetSkeleton().bones[b].parent < i32(b));
        // What was built is bounded by what the file holds: a mesh chunk is at least its
        // header, and decal blocks are copies of the chunk's bytes.
        Check(u64(model.GetMeshCount()) * MESH_HEADER_SIZE <= size);
        Check(model.GetMaterialCount() >= 1 && model.GetMaterialCount() <= MODEL_MAX_MATERIALS);
        for (u32 i = 0; i < model.GetMeshCount(); ++i) {
            const ModelMesh& m = model.GetMesh(i);
            const u64 first = m.firstBone < 0 ? 0 : u64(m.firstBone);
            Check(m.geometry && first + m.boneCount <= bones && m.material < model.GetMaterialCount());
        }
        const DecalGeometry& d = model.GetDecalGeometry();
        Check(d.vertices.size() + 2 * d.indices.size() + 2 * d.second.size() + 4 * d.centres.size() <= size);
        for (const DecalGeometryRecord& r : d.records) {
            Check(r.vertices >= d.vertices.data() && r.vertices <= d.vertices.data() + d.vertices.size());
            Check(r.indices >= d.indices.data() && r.indices + 3ull * r.triangleCount <= d.indices.data() + d.indices.size());
            Check(r.centres + 3ull * r.triangleCount <= d.centres.data() + d.centres.size());
        }
    }
    Check(rend::Geometry::GetCount() == before);
    return 0;
}
