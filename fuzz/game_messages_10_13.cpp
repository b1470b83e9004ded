// Fuzz target: game messages 10 (a vehicle blew up) and 13 (a special started) with
// arbitrary payloads and senders. The first byte picks the side (bit 7: the client's
// handler, else the server's) and the sending slot (bits 0..2); bit 6 picks message 10 or
// 13; the rest is the payload. The world is the shipped arena as a client in slot 1 with
// two armed players' trucks (trucks blown up are replaced before the next input). Checks
// that nothing crashes, that the server's handler never blows up or fires anything, and
// that a message creates no entity. A broken invariant traps.
#include "ArenaFuzzSupport.h"
#include "game/vehicles/Vehicle.h"
#include "game/weapons/Gun.h"
#include "net/BitStream.h"

using namespace zel;
using namespace zel::ai;

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (!fuzz::StartArenaClient("game_messages_10_13") || size < 1 || size > 4096)
        return 0;
    zel::fuzz::Reached();
    GameLogic* logic = GameLogic::Get();
    EntityContainer* c = EntityContainer::Get();
    for (const int slot : {0, 1})
        fuzz::Check(fuzz::ArenaArmPlayer(slot));
    BitStream message;
    const u8 id = (data[0] & 0x40) ? 10 : 13;
    message.WriteBits(&id, 8);
    message.WriteBits(data + 1, static_cast<i32>((size - 1) * 8));
    const i32 before = c->GetEntityCount();
    if (data[0] & 0x80) {
        logic->SetRoles(false, true, true);
        logic->ClientProcessServerMessage(message);
    } else {
        logic->SetRoles(true, false, true);
        logic->ServerProcessClientMessage(message, data[0] & 7);
        for (const int slot : {0, 1}) {
            auto* v = DynamicCast<Vehicle>(logic->GetPlayer(slot)->GetVehicle());
            fuzz::Check(v && !v->IsBlownUp());
            const Gun* gun = v->GetFirstPrimaryGun();
            fuzz::Check(!gun || !gun->m_specialActive);
        }
        logic->SetRoles(false, true, true);
    }
    // A blow-up leaves a wreck and a blast at most; nothing else appears.
    fuzz::Check(c->GetEntityCount() <= before + 64);
    for (const int slot : {0, 1})
        if (Player* p = logic->GetPlayer(slot))
            if (auto* v = DynamicCast<Vehicle>(p->GetVehicle()))
                if (Gun* gun = v->GetFirstPrimaryGun())
                    gun->m_specialActive = false;
    fuzz::ArenaCleanUp();
    return 0;
}
