// A ".map" whose zones load: the input is the map text of a level whose folder holds two
// zone files ("zone_a": zone 0, and "parts/zone_b": zones 1 and 2, with portals between
// them), so its pvs and water_zones rows meet loaded zones. Checks that the zones loaded
// are the known ones, that a visibility row is kept only for a loaded zone and names
// only loaded zones' slots, that water heights follow the water set and stay finite,
// and that the scene goes again without leaking geometry; nothing may crash. A broken
// invariant traps.
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DataFolderFuzzSupport.h"
#include "engine/ModelFileWriter.h"
#include "engine/ModelManager.h"
#include "engine/RenderModel.h"
#include "engine/Scene.h"
#include "engine/SceneFileWriter.h"
#include "engine/SceneZone.h"
#include "kernel/Lexan.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"

using namespace zel;

namespace {

std::string ZoneFile(const std::vector<scenefile::QuadTreeDesc>& zones, const std::vector<scenefile::PortalDesc>& portals)
{
    std::vector<std::pair<u32, std::vector<u8>>> chunks;
    chunks.push_back(
        {MODEL_CHUNK_MESH, models::WriteMeshChunk(models::MakeBoxMesh("box", Vec3(0, 0, 0), Vec3(1, 1, 1), 0))});
    for (const scenefile::QuadTreeDesc& z : zones)
        chunks.push_back({SCENE_CHUNK_QUAD_TREE, scenefile::WriteQuadTreeChunk(z)});
    if (!portals.empty())
        chunks.push_back({SCENE_CHUNK_PORTALS, scenefile::WritePortalsChunk(portals)});
    const std::vector<u8> bytes = models::WriteModelFile(chunks);
    return std::string(bytes.begin(), bytes.end());
}

bool StartMapZonesOnce()
{
    fuzz::StartKernelOnce();
    LexanPools::Create();
    if (!rend::InitWith(std::make_unique<gfx::NullGfxSystem>()) ||
        !rend::CreateDevice(gfx::WindowHandle{}, 1024, 768, false))
        return false;
    using scenefile::MakeBoxZone;
    const std::string a = ZoneFile({MakeBoxZone("a", 0, Aabb(Vec3(0, 0, 0), Vec3(10, 10, 10)), {0})}, {});
    const std::string b =
        ZoneFile({MakeBoxZone("b", 1, Aabb(Vec3(10, 0, 0), Vec3(20, 10, 10)), {0}),
                  MakeBoxZone("c", 2, Aabb(Vec3(20, 0, 0), Vec3(30, 10, 10)), {0})},
                 {scenefile::MakeQuadPortal(1, 2, 20, 0, 0, 10, 10), scenefile::MakeQuadPortal(2, 1, 20, 0, 0, 10, 10),
                  scenefile::MakeQuadPortal(0, 1, 10, 0, 0, 10, 10)});
    const std::vector<u8> noModel = models::WriteModelFile(
        {{MODEL_CHUNK_MESH, models::WriteMeshChunk(models::MakeBoxMesh("box", Vec3(0, 0, 0), Vec3(1, 1, 1), 0))}});
    std::string data;
    if (!fuzz::StartDataFolder("mapzones",
                               {{"levels/fuzz/zone_a.mdl", a.c_str()}, {"parts/zone_b.mdl", b.c_str()}},
                               data))
        return false;
    // Binary files: written again whole (the texts above stop at their first zero byte).
    bool ok = fuzz::WriteDataText(data + "levels/fuzz/zone_a.mdl", a.data(), a.size()) &&
              fuzz::WriteDataText(data + "parts/zone_b.mdl", b.data(), b.size()) &&
              fuzz::WriteDataText(data + "models/misc/no_model.mdl", noModel.data(), noModel.size());
    FileServer::Get()->RegisterDiskFile((data + "models/misc/no_model.mdl").c_str());
    return ok && ModelManager::Create() != nullptr;
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    static const bool ready = StartMapZonesOnce();
    fuzz::Check(ready);
    if (size > (64u << 10))
        return 0;
    zel::fuzz::Reached();
    {
        Scene* scene = Scene::Create();
        scene->LoadFromText("levels/fuzz/fuzz", reinterpret_cast<const char*>(data), u32(size));
        const u32 zones = scene->GetZoneCount();
        fuzz::Check(zones <= 3);
        for (u32 slot = 0; slot < zones; ++slot) {
            const ZoneEntry& entry = scene->GetZoneEntry(slot);
            fuzz::Check(entry.index <= 2 && scene->FindSlot(entry.index) == i32(slot));
            for (u32 s = zones; s < 256; ++s)
                fuzz::Check(!entry.IsSlotVisible(s));
        }
        for (u32 i = 0; i < SCENE_ZONE_INDEX_LIMIT; ++i) {
            const float h = scene->GetWaterHeight(i);
            fuzz::Check(std::isfinite(h));
            if (!scene->IsWaterZone(i))
                fuzz::Check(h == 0.0f);
        }
        for (u32 i = 0; i < scene->GetPortalCount(); ++i)
            fuzz::Check(scene->GetPortal(i).front < zones && scene->GetPortal(i).back < zones);
        Scene::Destroy();
    }
    ModelManager::Get()->ReleaseUnused();
    return 0;
}
