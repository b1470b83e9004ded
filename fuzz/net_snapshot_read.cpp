// Fuzz target: a client reads a snapshot packet from a hostile server. The client's world
// is the shipped arena over the shipped data and the generated models: the local player
// in slot 1 with its truck, another player with a truck, and a smoke column, all with
// network ids. The input is the packet after its kind byte; then 30 frames of
// interpolation and the prediction check run. Checks that nothing crashes, that every
// networked entity keeps a finite position, that a packet spawns no more entities than
// its bits can name, and that the snapshot history stays bounded. Entities a packet made
// are removed before the next input. A broken invariant traps.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>

#include "FuzzSupport.h"
#include "engine/ModelManager.h"
#include "game/entities/EntityContainer.h"
#include "game/logic/GameLogic.h"
#include "game/logic/Player.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "kernel/Timer.h"
#include "kernel/XmlFile.h"
#include "net/BitStream.h"
#include "physics/PhysicsWorld.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "script/ScriptServer.h"

using namespace zel;
using namespace zel::ai;

namespace {

std::set<i32> g_world; // the entity ids of the client's own world
u64 g_snapshotTicks = 1000;

u64 SnapshotCounter()
{
    return g_snapshotTicks;
}

bool WriteSnapshotFile(const std::string& path, const std::string& text)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

BaseEntity* Networked(const char* def)
{
    EntityContainer* c = EntityContainer::Get();
    BaseEntity* e = c->SpawnEntity(def, nullptr);
    if (!e)
        return nullptr;
    e->CreatePhysics();
    c->AddToNetwork(ENTITY_ID_NONE, e);
    return e;
}

bool StartSnapshots()
{
    static bool ready = false;
    if (!fuzz::StartKernelOnce())
        return ready;
    static char root[] = "/tmp/brakmor_fuzz_snapshots_XXXXXX";
    if (!zel::fuzz::MakeTempFolder(root))
        return false;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    });
    const std::string source = ZEL_SOURCE_DIR;
    const std::string list = std::string(root) + "/DataSources.txt";
    if (!WriteSnapshotFile(std::string(root) + "/data/readme.txt", "fuzz data\n") ||
        !WriteSnapshotFile(list, "data\n" + source + "/data/gamedata\n" + source + "/data_gen\n"))
        return false;
    char previous[4096];
    if (!::getcwd(previous, sizeof(previous)) || ::chdir(root) != 0)
        return false;
    const bool files = FileServer::Get()->Initialize("DataSources.txt");
    if (::chdir(previous) != 0 || !files || !FileServer::Get()->FileExists("models/vehicles/truck.mdl")) {
        std::fprintf(stderr, "net_snapshot_read: the generated truck is not found (is data_gen/ made?)\n");
        std::abort();
    }
    ClassRegistry::Init();
    if (!ScriptServer::Get()->Initialize())
        return false;
    XmlFile::InitLibrary();
    if (!PhysicsWorld::Init())
        return false;
    if (!rend::InitWith(std::make_unique<gfx::NullGfxSystem>()) ||
        !rend::CreateDevice(gfx::WindowHandle{}, 320, 240, false))
        return false;
    rend::MaterialManager::Get()->LoadPatterns();
    ModelManager::Create();
    Timer::SetCounter(&SnapshotCounter, 1000);
    GameLogic* logic = GameLogic::Create();
    if (!logic || !logic->Init())
        return false;
    logic->ResetLevel();
    if (!logic->LoadMap("levels\\mparena\\mparena\\", false, true, false, false) || !logic->InitPhysicsScene())
        return false;
    logic->SetLocalSlot(1);
    for (const int slot : {0, 1}) {
        Player* p = logic->CreatePlayer(slot, nullptr);
        if (!p)
            return false;
        EntityContainer::Get()->AddToNetwork(ENTITY_ID_NONE, p);
        BaseEntity* truck = Networked("Vehicle_New_MP");
        if (!truck)
            return false;
        truck->SetPosition(Vec3(static_cast<float>(slot) * 10.0f, 1.0f, 0.0f));
        p->SetVehicle(truck);
    }
    if (!Networked("SmokeColumn"))
        return false;
    EntityContainer* c = EntityContainer::Get();
    EntityInnerContainer& table = c->GetMainTable();
    for (i32 n = table.GetHead(); n >= 0; n = table.GetNode(n).next)
        if (BaseEntity* e = table.GetNode(n).object)
            g_world.insert(e->GetId());
    ready = true;
    return ready;
}

void Frame()
{
    g_snapshotTicks += 16;
    Timer::Update();
    Timer::Tick();
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (!StartSnapshots() || size > 16384)
        return 0;
    zel::fuzz::Reached();
    GameLogic* logic = GameLogic::Get();
    EntityContainer* c = EntityContainer::Get();
    const i32 before = c->GetNetworkTable().GetCount();
    BitStream packet;
    packet.WriteBits(data, static_cast<i32>(size * 8));
    logic->ReadSnapshot(packet);
    // An entry takes at least 50 bits (id, two flags, the definition index).
    fuzz::Check(c->GetNetworkTable().GetCount() <= before + static_cast<i32>(size * 8 / 50) + 1);
    for (int frame = 0; frame < 30; ++frame) {
        Frame();
        logic->InterpolateSnapshots();
        logic->CheckPrediction();
    }
    EntityInnerContainer& table = c->GetNetworkTable();
    for (i32 n = table.GetHead(); n >= 0; n = table.GetNode(n).next) {
        BaseEntity* e = table.GetNode(n).object;
        const Vec3 p = e->GetPosition();
        fuzz::Check(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    }
    fuzz::Check(logic->GetSnapshots().GetLiveHeaders() <= 2 * SNAPSHOT_MAX_HEADERS + 64);
    // The packet's own entities go; the client's world stays.
    EntityInnerContainer& all = c->GetMainTable();
    for (i32 n = all.GetHead(); n >= 0; n = all.GetNode(n).next) {
        BaseEntity* e = all.GetNode(n).object;
        if (e && !g_world.count(e->GetId()) && !e->HasFlags(ENTITY_REMOVED) && !e->GetParent())
            e->Remove();
    }
    c->PurgeRemoved();
    return 0;
}
