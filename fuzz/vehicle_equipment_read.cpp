// Fuzz target: the equipment lists of a vehicle's network record, the gun's record and the
// booster's record, on headless trucks over the shipped definitions and the generated
// models. The first byte picks the mode. Hostile reads (bit 0 clear): the rest of the
// input follows the fields a truck writes before its lists and is read as a record, whole
// or against a baseline of a fully equipped truck (bit 1); the bits are also read as a
// gun's and as a booster's record. Round trips (bit 0 set): the bytes put equipment of
// every kind on chosen bones of a truck; its record goes to a bare truck whole and then
// against the baseline. Checks that nothing crashes, that a client never carries more
// than a record may hold, and that for written records the reader accepts them and stops
// where the writer stopped. A broken invariant traps.
#include "FuzzSupport.h"
#include "WeaponsFuzzSupport.h"
#include "game/entities/EntityContainer.h"
#include "game/vehicles/JetBooster.h"
#include "game/vehicles/Vehicle.h"
#include "game/weapons/Gun.h"
#include "net/BitStream.h"
#include "net/NetDeltaContext.h"

using namespace zel;
using namespace zel::ai;

namespace {

const char* const EQUIPMENT_DEFS[] = {"MachineGun_Roof", "Cannon_Side", "Laser_Side", "MinePlacer_Back",
                                      "Spikes_Front",    "Shocker_Front", "Gadget_Armour", "JetBooster_Truck"};

void CheckCarried(Vehicle* v)
{
    fuzz::Check(v->GetGunCount() <= VEHICLE_NET_MAX_GUNS);
    fuzz::Check(v->m_spikes.size() <= VEHICLE_NET_MAX_SPIKES);
    fuzz::Check(v->m_gadgets.size() <= VEHICLE_NET_MAX_GADGETS);
}

// Writes the record (against the baseline when given); the new baseline comes back.
void WriteRecord(Vehicle* v, BitStream* baseline, BitStream& out, BitStream& newBaseline)
{
    NetDeltaContext w;
    if (baseline) {
        baseline->SetReadOffset(0);
        w.baseline = baseline;
    }
    w.newBaseline = &newBaseline;
    w.deltaOut = &out;
    v->WriteSnapshot(w);
    fuzz::Check(!w.baselineEnded || baseline);
}

void HostileRead(Vehicle* full, Vehicle* client, const uint8_t* data, size_t size, bool withBaseline)
{
    BitStream prefix, prefixBase;
    WriteRecord(client, nullptr, prefix, prefixBase);
    const i32 prefixBits = prefix.GetBitsUsed() - 4 * 16 - 1;
    BitStream packet;
    prefix.SetReadOffset(0);
    for (i32 done = 0; done < prefixBits;) {
        const i32 n = prefixBits - done < 32 ? prefixBits - done : 32;
        u32 chunk = 0;
        prefix.ReadBits(&chunk, n);
        packet.WriteBits(&chunk, n);
        done += n;
    }
    packet.WriteBits(data, static_cast<i32>(size * 8));
    BitStream baseline, baselineOut, read;
    if (withBaseline)
        WriteRecord(full, nullptr, baselineOut, baseline);
    NetDeltaContext r;
    if (withBaseline) {
        baseline.SetReadOffset(0);
        r.baseline = &baseline;
    }
    r.newBaseline = &read;
    r.deltaIn = &packet;
    client->ReadSnapshot(r, 1.0f);
    CheckCarried(client);
    // The same bits as a gun's and a booster's own records, with and without the entity.
    for (int pass = 0; pass < 2; ++pass) {
        BitStream in, scratch;
        in.WriteBits(data, static_cast<i32>(size * 8));
        NetDeltaContext g;
        g.deltaIn = &in;
        g.newBaseline = &scratch;
        Gun::ReadNetRecord(pass ? client->GetGunAt(0) : nullptr, g, 0.5f);
        JetBooster::ReadNetRecord(pass ? client->GetBooster() : nullptr, g, 0.5f);
    }
}

void RoundTrip(Vehicle* server, Vehicle* client, const uint8_t* data, size_t size)
{
    const i32 bones = static_cast<i32>(server->m_boneCount);
    for (size_t i = 0; i + 1 < size && i < 64; i += 2) {
        const char* def = EQUIPMENT_DEFS[data[i] % (sizeof(EQUIPMENT_DEFS) / sizeof(EQUIPMENT_DEFS[0]))];
        const i32 bone = bones > 1 ? 1 + data[i + 1] % (bones - 1) : 0;
        if (data[i + 1] & 0x80)
            server->RemoveGun(data[i] % VEHICLE_WEAPON_GROUPS, bone);
        else
            server->AddGun(data[i] % VEHICLE_WEAPON_GROUPS, bone, def);
    }
    BitStream serverBase, clientBase;
    for (int pass = 0; pass < 2; ++pass) {
        BitStream packet, newServer, newClient;
        WriteRecord(server, pass ? &serverBase : nullptr, packet, newServer);
        NetDeltaContext r;
        if (pass) {
            clientBase.SetReadOffset(0);
            r.baseline = &clientBase;
        }
        r.newBaseline = &newClient;
        r.deltaIn = &packet;
        client->ReadSnapshot(r, 1.0f);
        fuzz::Check(!r.rejected);
        fuzz::Check(packet.GetBitsLeft() == 0);
        CheckCarried(client);
        fuzz::Check(client->GetGunCount() == (server->GetGunCount() < VEHICLE_NET_MAX_GUNS ? server->GetGunCount()
                                                                                            : VEHICLE_NET_MAX_GUNS));
        fuzz::Check((client->GetBooster() != nullptr) == (server->GetBooster() != nullptr));
        serverBase = newServer;
        clientBase = newClient;
        // The second record differs from its baseline in a value only.
        if (pass == 0 && !server->m_guns.empty())
            server->m_guns[0].pitch = 0.3f;
    }
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (!fuzz::StartWeaponsWorld("vehicle_equipment_read") || size < 1 || size > 4096)
        return 0;
    zel::fuzz::Reached();
    EntityContainer* container = CreateEntityContainer();
    fuzz::Check(container != nullptr);
    EntityContainer::s_time = 0.0f;
    auto* server = DynamicCast<Vehicle>(container->SpawnEntity("Truck", nullptr));
    auto* client = DynamicCast<Vehicle>(container->SpawnEntity("Truck_Enemy", nullptr));
    if (server && client) {
        if (data[0] & 1)
            RoundTrip(server, client, data + 1, size - 1);
        else
            HostileRead(server, client, data + 1, size - 1, (data[0] & 2) != 0);
    }
    DestroyEntityContainer();
    return 0;
}
