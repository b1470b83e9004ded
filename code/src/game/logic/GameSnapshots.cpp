// Snapshots: the server's delta-coded replication of the networked entities to each
// client, the client's reading, interpolation and prediction check, and the record pools
// that keep both sides' baselines. A packet comes from the server, which a client trusts
// no further than its bytes: every read is checked, an entity is spawned only from a
// definition index inside the list and under a free network id, and a failure drops the
// rest of the packet with one ERROR.
#include <cfloat>
#include <cmath>
#include <new>

#include "game/entities/BaseEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/logic/GameLogic.h"
#include "game/logic/NetworkSystem.h"
#include "game/logic/Player.h"
#include "game/vehicles/Vehicle.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Timer.h"
#include "net/NetDeltaContext.h"
#include "net/NetHost.h"
#include "physics/PhysicsActor.h"

namespace zel {
CVar sv_updateRate("sv_updateRate", CVAR_INT, "20", CVAR_ARCHIVE, 10, 40);
CVar cl_interpolate("cl_interpolate", CVAR_INT, "1", CVAR_ARCHIVE, 0, 1);
CVar cl_interp("cl_interp", CVAR_FLOAT, "0.1", CVAR_ARCHIVE);
} // namespace zel

namespace zel::ai {

// --- pools ------------------------------------------------------------------------------

template <class T, T* T::*Link>
bool SnapshotPool<T, Link>::NewBlock()
{
    MemoryTagScope tag("Net/Snapshots");
    void* memory = ::operator new(HEADER_BYTES + PER_BLOCK * sizeof(T), std::nothrow);
    if (!memory)
        return false;
    Block* block = static_cast<Block*>(memory);
    block->next = m_blocks;
    block->used = PER_BLOCK;
    m_blocks = block;
    ++m_blockCount;
    T* records = reinterpret_cast<T*>(static_cast<u8*>(memory) + HEADER_BYTES);
    for (u32 i = PER_BLOCK; i-- > 0;) {
        T* record = new (&records[i]) T();
        record->*Link = m_free;
        m_free = record;
    }
    return true;
}

template <class T, T* T::*Link>
void SnapshotPool<T, Link>::Init()
{
    if (!m_blocks)
        NewBlock();
}

template <class T, T* T::*Link>
T* SnapshotPool<T, Link>::Alloc()
{
    if (!m_free && !NewBlock())
        return nullptr;
    T* record = m_free;
    m_free = record->*Link;
    record->*Link = nullptr;
    ++m_live;
    return record;
}

template <class T, T* T::*Link>
void SnapshotPool<T, Link>::Free(T* record)
{
    if (!record)
        return;
    record->*Link = m_free;
    m_free = record;
    --m_live;
}

template <class T, T* T::*Link>
void SnapshotPool<T, Link>::FreeBlocks()
{
    while (m_blocks) {
        Block* block = m_blocks;
        m_blocks = block->next;
        T* records = reinterpret_cast<T*>(reinterpret_cast<u8*>(block) + HEADER_BYTES);
        for (u32 i = 0; i < block->used; ++i)
            records[i].~T();
        ::operator delete(block);
    }
    m_free = nullptr;
    m_blockCount = 0;
    m_live = 0;
}

// --- the store --------------------------------------------------------------------------

SnapshotStore::~SnapshotStore()
{
    FreePools();
}

void SnapshotStore::InitPools()
{
    m_headers.Init();
    m_records.Init();
}

void SnapshotStore::FreePools()
{
    DropAll();
    m_headers.FreeBlocks();
    m_records.FreeBlocks();
}

SnapshotHeader* SnapshotStore::PushHeader(int list, float time)
{
    if (list < 0 || list >= SNAPSHOT_LISTS)
        return nullptr;
    SnapshotHeader* header = m_headers.Alloc();
    if (!header)
        return nullptr;
    m_timesInOrder[list] = !m_heads[list] || (m_timesInOrder[list] && !(time < m_heads[list]->time));
    header->time = time;
    if (++m_headerSerial == 0)
        m_headerSerial = 1;
    header->serial = m_headerSerial;
    header->records = nullptr;
    header->lastRecord = nullptr;
    header->older = m_heads[list];
    m_heads[list] = header;
    return header;
}

EntitySnapshot* SnapshotStore::NewRecord(i32 networkId)
{
    EntitySnapshot* record = m_records.Alloc();
    if (!record)
        return nullptr;
    record->networkId = networkId;
    if (++m_recordSerial == 0)
        m_recordSerial = 1;
    record->serial = m_recordSerial;
    record->previous = nullptr;
    record->previousSerial = 0;
    record->headerSerial = 0;
    record->state.Rewind();
    record->next = nullptr;
    return record;
}

void SnapshotStore::FreeRecord(EntitySnapshot* record)
{
    Release(record);
}

void SnapshotStore::Release(EntitySnapshot* record)
{
    if (record)
        record->serial = 0;
    m_records.Free(record);
}

void SnapshotStore::AddRecord(SnapshotHeader* header, EntitySnapshot* record)
{
    record->next = nullptr;
    record->headerSerial = header->serial;
    if (header->lastRecord)
        header->lastRecord->next = record;
    else
        header->records = record;
    header->lastRecord = record;
}

void SnapshotStore::Drop(int list, float olderThan, bool all)
{
    Prune(list, olderThan, all, 0);
}

void SnapshotStore::Cap(int list)
{
    Prune(list, -FLT_MAX, false, SNAPSHOT_MAX_HEADERS);
}

void SnapshotStore::Prune(int list, float olderThan, bool all, int keepNewest)
{
    if (list < 0 || list >= SNAPSHOT_LISTS)
        return;
    EntityContainer* container = EntityContainer::Get();
    const int baselineSlot = list < 8 ? list : -1;
    SnapshotHeader** link = &m_heads[list];
    int position = 0;
    while (SnapshotHeader* header = *link) {
        const bool beyondCap = keepNewest > 0 && position++ >= keepNewest;
        if (!(header->time < olderThan) && !beyondCap) {
            link = &header->older;
            continue;
        }
        EntitySnapshot* kept = nullptr;
        EntitySnapshot* keptLast = nullptr;
        EntitySnapshot* record = header->records;
        while (record) {
            EntitySnapshot* next = record->next;
            BaseEntity* entity = record->networkId != SNAPSHOT_RULES_ID && container
                                     ? container->FindNetworkEntity(record->networkId)
                                     : nullptr;
            const bool current = entity && baselineSlot >= 0 && entity->m_netBaselines[baselineSlot] == record;
            if (!all && current) {
                record->next = nullptr;
                if (keptLast)
                    keptLast->next = record;
                else
                    kept = record;
                keptLast = record;
            } else {
                if (baselineSlot >= 0 && m_rulesBaselines[baselineSlot] == record)
                    m_rulesBaselines[baselineSlot] = nullptr;
                if (current)
                    entity->m_netBaselines[baselineSlot] = nullptr;
                Release(record);
            }
            record = next;
        }
        header->records = kept;
        header->lastRecord = keptLast;
        if (!kept) {
            *link = header->older;
            m_headers.Free(header);
        } else {
            link = &header->older;
        }
    }
}

void SnapshotStore::DropAll()
{
    for (int list = 0; list < SNAPSHOT_LISTS; ++list)
        Drop(list, FLT_MAX, true);
    for (EntitySnapshot*& rules : m_rulesBaselines)
        rules = nullptr;
}

void GameLogicSeams::InitSnapshotPools()
{
    if (GameLogic* logic = GameLogic::Get())
        logic->GetSnapshots().InitPools();
}

void GameLogicSeams::FreeSnapshotPools()
{
    if (GameLogic* logic = GameLogic::Get())
        logic->GetSnapshots().FreePools();
}

// --- the server's writer ----------------------------------------------------------------

namespace {

u16 SnapshotDefIndex(const BaseEntity* e)
{
    const EntityDef* def = e->GetDef();
    return def && def->index >= 0 && def->index < 0xFFFF ? static_cast<u16>(def->index) : u16(0xFFFF);
}

// A live entry of the network table under the id's slot, whatever its generation.
bool NetworkIdTaken(EntityContainer& container, i32 id)
{
    return container.GetNetworkTable().GetNode(id & ENTITY_SLOT_MASK).valid;
}

bool SnapshotSkips(const BaseEntity* e)
{
    return e->HasFlags(ENTITY_DEAD) || e->HasFlags(ENTITY_REMOVED);
}

// The local player and what it holds directly (its vehicle): their states are the
// client's own, the server's records do not move them. Anything deeper (the vehicle's
// guns) follows the server like every other entity.
bool IsLocalPlayerPart(BaseEntity* e, const Player* local)
{
    return local && e && (e == local || e->GetParent() == local);
}

// A vehicle its player gives throttle or brake: it is starting or stopping, not at rest,
// whatever its speed this frame.
bool IsDriven(BaseEntity* e)
{
    const Vehicle* v = DynamicCast<Vehicle>(e);
    return v && (v->m_throttle != 0.0f || v->m_brake != 0.0f);
}

} // namespace

void GameLogic::WriteSnapshot(int slot, BitStream& out)
{
    if (slot < 0 || slot >= GAME_PLAYER_SLOTS || !GetPlayer(slot))
        return;
    EntityContainer* container = EntityContainer::Get();
    if (!container)
        return;
    const float now = Timer::GetRealTime();
    m_snapshots.Drop(slot, now - 1.0f, false);
    m_snapshots.Cap(slot);
    out.WriteBits(&now, 32);
    const SnapshotHeader* previous = m_snapshots.GetHead(slot);
    const float baseTime = previous ? previous->time : 0.0f;
    SnapshotHeader* header = m_snapshots.PushHeader(slot, now);
    EntityInnerContainer& table = container->GetNetworkTable();
    for (i32 n = table.GetHead(); header && n >= 0; n = table.GetNode(n).next) {
        BaseEntity* e = table.GetNode(n).object;
        if (!e || SnapshotSkips(e))
            continue;
        const i32 mark = out.GetBitsUsed();
        const bool noInterpolation = e->m_netReset;
        e->m_netReset = false;
        bool full = e->m_netResetTime + 0.001f > baseTime;
        EntitySnapshot* record = nullptr;
        NetDeltaContext ctx;
        // A record that outgrew the client's baseline (equipment added since) goes out
        // whole: the second pass has no baseline to run out of.
        for (int pass = 0; pass < 2; ++pass) {
            out.Truncate(mark);
            if (record)
                m_snapshots.FreeRecord(record);
            out.WriteInt32(e->m_networkId);
            out.WriteBit(noInterpolation);
            out.WriteBit(full);
            if (full)
                e->m_netBaselines[slot] = nullptr;
            EntitySnapshot* baseline = static_cast<EntitySnapshot*>(e->m_netBaselines[slot]);
            record = m_snapshots.NewRecord(e->m_networkId);
            if (!record)
                break;
            ctx = NetDeltaContext();
            if (baseline) {
                baseline->state.SetReadOffset(0);
                ctx.baseline = &baseline->state;
            }
            ctx.newBaseline = &record->state;
            ctx.deltaOut = &out;
            ctx.WriteUInt16(SnapshotDefIndex(e));
            e->WriteSnapshot(ctx);
            if (!ctx.baselineEnded)
                break;
            full = true;
        }
        if (!record) {
            out.Truncate(mark);
            break;
        }
        if (ctx.changed) {
            SnapshotStore::AddRecord(header, record);
            e->m_netBaselines[slot] = record;
        } else {
            out.Truncate(mark);
            m_snapshots.FreeRecord(record);
        }
    }
    out.WriteInt32(-1);
    if (header)
        RulesRecord(slot, header, &out, nullptr);
}

void NetworkSystem::SendSnapshots()
{
    const float now = Timer::GetRealTime();
    const int rate = sv_updateRate.GetInt() > 0 ? sv_updateRate.GetInt() : 20;
    if (!(now > m_lastSnapshotTime + 1.0f / static_cast<float>(rate)))
        return;
    m_lastSnapshotTime = now;
    if (!IsServer())
        return;
    // One stream for every client: its buffer grows once and is reused.
    static BitStream stream;
    for (int slot = GetStartSlot(); slot < NET_SLOTS; ++slot) {
        if (m_slots[slot].state != NET_SLOT_IN_GAME)
            continue;
        stream.Rewind();
        const u8 kind = NET_MSG_SNAPSHOT;
        stream.WriteBits(&kind, 8);
        m_side->WriteSnapshot(slot, stream);
        if (stream.GetBytesUsed() > 1)
            SendRaw(stream, slot, 0);
    }
}

// --- the client's reader ----------------------------------------------------------------

void GameLogic::ReadSnapshot(BitStream& in)
{
    const int slot = m_localSlot;
    EntityContainer* container = EntityContainer::Get();
    EntityDefs* defs = EntityDefs::Get();
    float time = 0.0f;
    if (slot < 0 || slot >= GAME_PLAYER_SLOTS || !container || !in.ReadBits(&time, 32))
        return;
    if (!std::isfinite(time)) {
        ZEL_LOG_ERROR("client: snapshot with a bad time dropped");
        return;
    }
    // Both clocks count from their own program's start: the client's time of the server's
    // times is learnt from the snapshots (the first into an empty list starts afresh).
    const float receivedAt = Timer::GetRealTime();
    const float shift = receivedAt - time;
    if (!m_snapshots.GetHead(slot) || !m_snapshots.m_serverTimeShiftSet || shift < m_snapshots.m_serverTimeShift)
        m_snapshots.m_serverTimeShift = shift;
    else
        m_snapshots.m_serverTimeShift += (shift - m_snapshots.m_serverTimeShift) * SNAPSHOT_TIME_SHIFT_RISE;
    m_snapshots.m_serverTimeShiftSet = true;
    m_snapshots.Drop(slot, time - 1.0f, false);
    m_snapshots.Cap(slot);
    m_snapshots.m_lastReceptionTime = receivedAt;
    SnapshotHeader* header = m_snapshots.PushHeader(slot, time);
    if (!header)
        return;
    const Player* local = GetLocalPlayer();
    const bool interpolate = cl_interpolate.GetInt() != 0;
    bool entitiesEnded = false;
    while (in.GetBitsLeft() > 0) {
        i32 id = -1;
        if (!in.ReadBits(&id, 32))
            id = -1;
        if (id == -1) {
            entitiesEnded = true;
            break;
        }
        bool noInterpolation = false;
        bool full = false;
        if (!in.ReadBit(noInterpolation) || !in.ReadBit(full))
            return;
        BaseEntity* e = container->FindNetworkEntity(id);
        EntitySnapshot* baseline = full || !e ? nullptr : static_cast<EntitySnapshot*>(e->m_netBaselines[slot]);
        EntitySnapshot* record = m_snapshots.NewRecord(id);
        if (!record)
            return;
        NetDeltaContext ctx;
        if (baseline) {
            baseline->state.SetReadOffset(0);
            ctx.baseline = &baseline->state;
        }
        ctx.newBaseline = &record->state;
        ctx.deltaIn = &in;
        u16 defIndex = 0xFFFF;
        if (!ctx.ReadUInt16(defIndex)) {
            m_snapshots.FreeRecord(record);
            return;
        }
        bool spawned = false;
        if (!e) {
            const EntityDef* def = defs ? defs->GetAt(defIndex) : nullptr;
            const char* problem = nullptr;
            if (def)
                container->ReleaseStaleNetworkSlot(id);
            if (!def)
                problem = "a definition index past the list";
            else if (id < 0 || NetworkIdTaken(*container, id))
                problem = "a network id that is taken";
            if (!problem) {
                e = container->SpawnEntity(def->name.CStr(), nullptr);
                if (!e)
                    problem = "an entity the container could not make";
            }
            if (!problem) {
                e->CreatePhysics();
                if (container->AddToNetwork(id, e) == ENTITY_ID_NONE) {
                    e->Remove();
                    e = nullptr;
                    problem = "a network id that is taken";
                }
            }
            if (problem) {
                ZEL_LOG_ERROR("client: snapshot entity %d (definition %u) names %s; the rest of the snapshot is dropped",
                              id, static_cast<unsigned>(defIndex), problem);
                m_snapshots.FreeRecord(record);
                return;
            }
            spawned = true;
        }
        float blend = 1.0f;
        if (!spawned) {
            if (IsLocalPlayerPart(e, local))
                blend = 0.0f;
            else
                blend = interpolate ? 0.0f : 1.0f;
        }
        if (noInterpolation)
            blend = 1.0f;
        e->ReadSnapshot(ctx, blend);
        if (ctx.rejected) {
            // The entity logged what it refused; what follows cannot be trusted.
            m_snapshots.FreeRecord(record);
            return;
        }
        SnapshotStore::AddRecord(header, record);
        SnapshotStore::LinkPrevious(record, static_cast<EntitySnapshot*>(e->m_netBaselines[slot]));
        e->m_netBaselines[slot] = record;
    }
    if (!entitiesEnded)
        return;
    RulesRecord(slot, header, nullptr, &in);
}

// The rules' record of a snapshot: against the slot's last one, which it replaces.
void GameLogic::RulesRecord(int slot, SnapshotHeader* header, BitStream* out, BitStream* in)
{
    EntitySnapshot* rules = m_snapshots.NewRecord(SNAPSHOT_RULES_ID);
    if (!rules)
        return;
    NetDeltaContext ctx;
    if (EntitySnapshot* previousRules = m_snapshots.RulesBaseline(slot)) {
        previousRules->state.SetReadOffset(0);
        ctx.baseline = &previousRules->state;
    }
    ctx.newBaseline = &rules->state;
    ctx.deltaOut = out;
    ctx.deltaIn = in;
    SnapshotStore::AddRecord(header, rules);
    m_snapshots.RulesBaseline(slot) = rules;
    if (out)
        m_mpGame.WriteRulesState(ctx);
    else
        m_mpGame.ReadRulesState(ctx);
}

// --- interpolation and prediction -------------------------------------------------------

namespace {

// A record's full state into its entity (no baseline).
void ApplyStoredState(BaseEntity* e, EntitySnapshot* record, float blend)
{
    record->state.SetReadOffset(16); // past the definition index
    NetDeltaContext ctx;
    ctx.deltaIn = &record->state;
    ctx.replay = true;
    e->ReadSnapshot(ctx, blend);
}

// Header serials in list order, safe across the counter's wrap.
bool SerialAfter(u32 a, u32 b)
{
    return static_cast<i32>(a - b) > 0;
}

// The entity's record in the newer snapshot (b) and its newest one at or before the older
// (a), found by stepping back from its baseline through its chain: a few records, where a
// walk of the lists reads every record of every older snapshot. A chain cut by pruning
// ends there when the list's times are in order (nothing older was left); otherwise
// (snapshot times went backwards) the result is false and the lists say.
bool FindRecordsInChain(BaseEntity* e, int slot, u32 newerSerial, u32 olderSerial, bool cutEnds, EntitySnapshot*& a,
                        EntitySnapshot*& b)
{
    bool broken = false;
    EntitySnapshot* r = static_cast<EntitySnapshot*>(e->m_netBaselines[slot]);
    if (r && r->networkId != e->m_networkId)
        r = nullptr;
    while (r && SerialAfter(r->headerSerial, newerSerial))
        r = SnapshotStore::Previous(r, broken);
    b = r && r->headerSerial == newerSerial ? r : nullptr;
    while (r && SerialAfter(r->headerSerial, olderSerial))
        r = SnapshotStore::Previous(r, broken);
    a = r;
    return !broken || cutEnds;
}

// The lists' answer, for entities whose chain is cut: the records of the two snapshots by
// network table slot, filled once in a frame that needs them.
struct InterpolationSlot {
    u32 stamp = 0;
    EntitySnapshot* older = nullptr;
    EntitySnapshot* newer = nullptr;
};

InterpolationSlot g_interpolationSlots[ENTITY_MAX_OBJECTS];
u32 g_interpolationStamp = 0;

u32 FillInterpolationSlots(SnapshotHeader* older, SnapshotHeader* newer)
{
    if (++g_interpolationStamp == 0)
        g_interpolationStamp = 1;
    const u32 stamp = g_interpolationStamp;
    InterpolationSlot* slots = g_interpolationSlots;
    for (SnapshotHeader* h = older; h; h = h->older)
        for (EntitySnapshot* r = h->records; r; r = r->next) {
            if (r->networkId == SNAPSHOT_RULES_ID)
                continue;
            InterpolationSlot& s = slots[r->networkId & ENTITY_SLOT_MASK];
            if (s.stamp != stamp) {
                s.stamp = stamp;
                s.newer = nullptr;
                s.older = r;
            } else if (!s.older) {
                s.older = r;
            }
        }
    for (EntitySnapshot* r = newer->records; r; r = r->next) {
        if (r->networkId == SNAPSHOT_RULES_ID)
            continue;
        InterpolationSlot& s = slots[r->networkId & ENTITY_SLOT_MASK];
        if (s.stamp != stamp) {
            s.stamp = stamp;
            s.older = nullptr;
        }
        s.newer = r;
    }
    return stamp;
}

void FindRecordsInLists(const BaseEntity* e, u32 stamp, EntitySnapshot*& a, EntitySnapshot*& b)
{
    const InterpolationSlot& s = g_interpolationSlots[e->m_networkId & ENTITY_SLOT_MASK];
    a = b = nullptr;
    if (s.stamp != stamp)
        return;
    a = s.older && s.older->networkId == e->m_networkId ? s.older : nullptr;
    b = s.newer && s.newer->networkId == e->m_networkId ? s.newer : nullptr;
}

// Moves the entity's body by delta, keeping its turn and velocities.
void ShiftBody(BaseEntity* e, const Vec3& delta)
{
    PhysicsActor* w = e->m_actor;
    if (!w || !w->actor)
        return;
    Matrix4 pose = w->pose;
    pose.SetTranslation(pose.GetTranslation() + delta);
    if (w->IsStaticOrKinematic()) {
        w->MoveKinematic(pose);
    } else {
        PhysicsActor::SetGlobalPose(w->actor, pose);
        w->pose = pose;
    }
    e->SyncFromActor(w);
}

} // namespace

void GameLogic::InterpolateSnapshots()
{
    const int slot = m_localSlot;
    if (cl_interpolate.GetInt() == 0 || slot < 0 || slot >= GAME_PLAYER_SLOTS)
        return;
    SnapshotHeader* newest = m_snapshots.GetHead(slot);
    EntityContainer* container = EntityContainer::Get();
    if (!newest || !container)
        return;
    float render = (Timer::GetRealTime() - m_snapshots.m_lastReceptionTime) + newest->time - cl_interp.GetFloat();
    SnapshotHeader* older = nullptr;
    SnapshotHeader* newer = nullptr;
    SnapshotHeader* oldest = newest;
    for (SnapshotHeader* h = newest; h; h = h->older) {
        oldest = h;
        if (h->time < render) {
            older = h;
            break;
        }
        newer = h;
    }
    if (older == newest)
        return; // the render time is past the newest snapshot
    if (!older) {
        older = newer = oldest;
        render = oldest->time;
    }
    const float span = newer->time - older->time;
    const float t = span > 0.0f ? (render - older->time) / span : 1.0f;
    const Player* local = GetLocalPlayer();
    u32 listsStamp = 0; // the lists' answer, once some entity needs it
    const bool cutEnds = m_snapshots.TimesInOrder(slot);
    EntityInnerContainer& table = container->GetNetworkTable();
    for (i32 n = table.GetHead(); n >= 0; n = table.GetNode(n).next) {
        BaseEntity* e = table.GetNode(n).object;
        if (!e || e->HasFlags(ENTITY_REMOVED))
            continue;
        EntitySnapshot* a = nullptr;
        EntitySnapshot* b = nullptr;
        if (!FindRecordsInChain(e, slot, newer->serial, older->serial, cutEnds, a, b)) {
            if (!listsStamp)
                listsStamp = FillInterpolationSlots(older, newer);
            FindRecordsInLists(e, listsStamp, a, b);
        }
        if (!a && !b)
            continue;
        // The local player and its vehicle are driven here and corrected by the
        // prediction check; the server's past states would pull them back every frame.
        if (IsLocalPlayerPart(e, local))
            continue;
        if (!a || !b || a == b) {
            ApplyStoredState(e, a ? a : b, 1.0f);
            continue;
        }
        ApplyStoredState(e, a, 1.0f);
        ApplyStoredState(e, b, t);
    }
}

void GameLogic::CheckPrediction()
{
    const int slot = m_localSlot;
    Player* local = GetLocalPlayer();
    BaseEntity* vehicle = local ? local->GetVehicle() : nullptr;
    if (!vehicle || vehicle->HasFlags(ENTITY_DEAD) || vehicle->HasFlags(ENTITY_REMOVED) ||
        vehicle->m_networkId == ENTITY_ID_NONE || slot < 0 || slot >= GAME_PLAYER_SLOTS)
        return;
    const i32 id = vehicle->m_networkId;
    const float now = Timer::GetRealTime();
    float roundTrip = 0.0f;
    if (NetworkSystem* net = NetworkSystem::Get())
        if (const NetPeer* peer = net->GetSlot(0).peer)
            roundTrip = static_cast<float>(peer->roundTripTime) * 0.001f;
    SnapshotHeader* present = m_snapshots.PushHeader(SNAPSHOT_PREDICTION_LIST, now);
    EntitySnapshot* own = present ? m_snapshots.NewRecord(id) : nullptr;
    if (own) {
        NetDeltaContext ctx;
        ctx.newBaseline = &own->state;
        vehicle->WriteSnapshot(ctx);
        SnapshotStore::AddRecord(present, own);
    }
    // Half a second of history, or a round trip and a quarter second more on a slow link
    // (at most two seconds): the moment the check looks for is a round trip back.
    float kept = roundTrip + 0.25f;
    kept = kept < 0.5f ? 0.5f : (kept > 2.0f ? 2.0f : kept);
    if (present)
        m_snapshots.Drop(SNAPSHOT_PREDICTION_LIST, present->time - kept, true);
    // The server's newest state of the vehicle is its baseline; a snapshot leaves out an
    // entity that did not change, so that state still held at the newest snapshot's time
    // (a truck parked for seconds has no record in the last second's snapshots).
    SnapshotHeader* newest = m_snapshots.GetHead(slot);
    EntitySnapshot* server = static_cast<EntitySnapshot*>(vehicle->m_netBaselines[slot]);
    if (!newest || !server || server->networkId != id)
        return;
    // The moment of the client's own history that state answers: the snapshot's time in
    // this clock, less the inputs' way up and the state's way down (one round trip).
    const float shift = m_snapshots.m_serverTimeShiftSet ? m_snapshots.m_serverTimeShift : 0.0f;
    const float t0 = newest->time + shift - roundTrip;
    EntitySnapshot* history = nullptr;
    for (SnapshotHeader* h = m_snapshots.GetHead(SNAPSHOT_PREDICTION_LIST); h; h = h->older)
        if (h->time < t0 && h->records) {
            history = h->records;
            break;
        }
    if (!history)
        return;
    Vec3 predicted, actual;
    NetDeltaContext historyRead;
    history->state.SetReadOffset(0);
    historyRead.deltaIn = &history->state;
    NetDeltaContext serverRead;
    server->state.SetReadOffset(16);
    serverRead.deltaIn = &server->state;
    if (!historyRead.ReadVec3(predicted) || !serverRead.ReadVec3(actual))
        return;
    const Vec3 offset = actual - predicted;
    const float error = offset.LengthSquared();
    const bool resting = vehicle->GetLinearVelocity().LengthSquared() < SNAPSHOT_REST_SPEED_SQ && !IsDriven(vehicle);
    if (error > SNAPSHOT_PREDICTION_ERROR_SQ) {
        ApplyStoredState(vehicle, server, 0.5f);
    } else if (resting && error > SNAPSHOT_REST_ERROR_SQ) {
        // At rest the server's state is the present one too: moved toward it whole.
        ApplyStoredState(vehicle, server, SNAPSHOT_REST_BLEND);
    } else if (!resting && error > SNAPSHOT_DRIVE_ERROR_SQ && vehicle->m_actor) {
        // Moving, the server's state is a round trip old: the error found at the matching
        // moment is carried into the present position, a part each frame.
        const float frame = static_cast<float>(Timer::GetRealFrameTime());
        float part = frame / (roundTrip + SNAPSHOT_DRIVE_SETTLE);
        if (!(part > 0.0f))
            return;
        if (part > 0.5f)
            part = 0.5f;
        ShiftBody(vehicle, offset * part);
    }
}

void GameLogic::DumpSnapshots()
{
    ZEL_LOG_INFO("**************** Dumping entity snapshots *************************************\n");
    for (int list = 0; list < SNAPSHOT_LISTS; ++list) {
        SnapshotHeader* head = m_snapshots.GetHead(list);
        if (!head)
            continue;
        ZEL_LOG_INFO("Client id: %d", list);
        ZEL_LOG_INFO("{");
        int headers = 0;
        for (SnapshotHeader* h = head; h; h = h->older) {
            ZEL_LOG_INFO("\tSnapshot timestamp: %f", static_cast<double>(h->time));
            ZEL_LOG_INFO("\tEntities:");
            int count = 0;
            for (EntitySnapshot* r = h->records; r; r = r->next, ++count)
                ZEL_LOG_INFO("\t\tEntity network id: %d", r->networkId);
            ZEL_LOG_INFO("\tEntities count: %d\n", count);
            ++headers;
        }
        ZEL_LOG_INFO("\tSnapshots count: %d", headers);
        ZEL_LOG_INFO("}");
    }
    ZEL_LOG_INFO("**************** End dumping entity snapshots *********************************");
}

} // namespace zel::ai
