// Fuzz target: a client reads a snapshot packet from a hostile server. The client's world
// is the shipped arena over the shipped data and the generated models: the local player
// in slot 1 with its truck, another player with a truck, and a smoke column, all with
// network ids. The input is the packet after its kind byte; then 30 frames of
// interpolation and the prediction check run. Checks that nothing crashes, that every
// networked entity keeps a finite position, that a packet spawns no more entities than
// its bits can name, and that the snapshot history stays bounded. Entities a packet made
// are removed before the next input. A broken invariant traps.
#include <cmath>

#include "ArenaFuzzSupport.h"
#include "net/BitStream.h"

using namespace zel;
using namespace zel::ai;

namespace {

void Frame()
{
    fuzz::Arena().ticks += 16;
    Timer::Update();
    Timer::Tick();
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (!fuzz::StartArenaClient("net_snapshot_read") || size > 16384)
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
    fuzz::ArenaCleanUp();
    return 0;
}
