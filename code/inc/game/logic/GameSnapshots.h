// The snapshot history both sides of a multiplayer game keep. The server writes, for
// each client in game, the networked entities that changed against what that client last
// received, and remembers each written state as the client's new baseline; the client
// reads them against the same baselines, interpolates between the two snapshots around a
// render time slightly in the past and checks its own vehicle against the server's.
//
// One list of snapshot headers per slot (newest first) and list 8, the client's
// prediction history of its own vehicle. Each header holds the entity records written or
// read in it; a record's stream is the full, non-delta state. Headers and records come
// from two pools of 4096-byte blocks that return to the heap only at the game logic's
// shutdown, so a running game writes and reads without heap traffic.
// Main thread only.
#pragma once

#include "kernel/Types.h"
#include "net/BitStream.h"

namespace zel::ai {

constexpr int SNAPSHOT_LISTS = 9;
constexpr int SNAPSHOT_PREDICTION_LIST = 8;
constexpr u32 SNAPSHOT_POOL_BLOCK = 4096;
constexpr i32 SNAPSHOT_RULES_ID = -1;
// Headers a list keeps at most: an honest peer sends at most 40 a second and a list
// keeps one second; a peer whose times do not move on cannot grow it past this.
constexpr int SNAPSHOT_MAX_HEADERS = 128;
// Squared distance between the predicted and the server's position that corrects the
// local vehicle (5 units).
constexpr float SNAPSHOT_PREDICTION_ERROR_SQ = 25.0f;
// A local vehicle at rest (slower than 0.5 m/s, no throttle or brake) whose position differs from the server's
// by more than 0.1 m is moved a fifth of the way to the server's state each frame: a small
// error that the 5-unit rule leaves alone would otherwise stay for good.
constexpr float SNAPSHOT_REST_SPEED_SQ = 0.25f;
constexpr float SNAPSHOT_REST_ERROR_SQ = 0.01f;
constexpr float SNAPSHOT_REST_BLEND = 0.2f;
// A moving local vehicle whose position differs from the server's by more than 0.25 m (at
// the same moment of its inputs) is moved by a part of that error each frame: frame time /
// (round trip + SNAPSHOT_DRIVE_SETTLE seconds), so that the corrections made before the
// server's answer to them arrives (one round trip of frames that still measure the old
// error) add up to less than the error, and it settles without overshooting.
constexpr float SNAPSHOT_DRIVE_ERROR_SQ = 0.0625f;
constexpr float SNAPSHOT_DRIVE_SETTLE = 0.25f;
// The server's snapshot times in the client's clock: the smallest (client time of
// reception - snapshot time) seen, which is the clocks' difference plus the quickest way
// down; it rises by this part of a larger sample per snapshot, to follow a drift.
constexpr float SNAPSHOT_TIME_SHIFT_RISE = 0.01f;

// The links a walk follows come first, on the record's first cache line with the start of
// its state; the state's inline buffer fills the rest.
struct EntitySnapshot {
    i32 networkId = SNAPSHOT_RULES_ID;
    // Which use of the pooled record this is: 0 while it is free, a new number each time
    // the store hands it out. A link to a record holds the serial it had.
    u32 serial = 0;
    EntitySnapshot* next = nullptr;
    // The client's chain of an entity's records in its slot's list: the record this one
    // replaced as the entity's baseline. It is that record only while its serial is still
    // previousSerial (a pruned record is freed and its number changes).
    EntitySnapshot* previous = nullptr;
    u32 previousSerial = 0;
    u32 headerSerial = 0; // its header's serial: records of later headers have larger ones
    BitStream state;
};

struct SnapshotHeader {
    float time = 0.0f;
    u32 serial = 0; // the list's order: each header pushed gets a larger one
    EntitySnapshot* records = nullptr;
    EntitySnapshot* lastRecord = nullptr; // records stay in the order they were added
    SnapshotHeader* older = nullptr;
};

// A pool of T in 4096-byte blocks, each block led by its link; a record that does not
// fit the current block starts a new one. Records are built once, when their block is
// made, and stay built; freed ones wait on a free list linked through their Link member.
template <class T, T* T::*Link>
class SnapshotPool {
public:
    SnapshotPool() = default;
    ~SnapshotPool() { FreeBlocks(); }
    SnapshotPool(const SnapshotPool&) = delete;
    SnapshotPool& operator=(const SnapshotPool&) = delete;

    // Gives the pool its first block (when it has none).
    void Init();
    T* Alloc();
    void Free(T* record);
    // Every record goes with its block; records still in use must be forgotten first.
    void FreeBlocks();
    u32 GetBlockCount() const { return m_blockCount; }
    u32 GetLiveCount() const { return m_live; }

private:
    struct Block {
        Block* next;
        u32 used; // records built in the block
    };
    static constexpr u32 HEADER_BYTES = (sizeof(Block) + alignof(T) - 1) / alignof(T) * alignof(T);
    static constexpr u32 PER_BLOCK = SNAPSHOT_POOL_BLOCK > HEADER_BYTES + sizeof(T)
                                         ? (SNAPSHOT_POOL_BLOCK - HEADER_BYTES) / sizeof(T)
                                         : 1;
    bool NewBlock();

    Block* m_blocks = nullptr;
    T* m_free = nullptr;
    u32 m_blockCount = 0;
    u32 m_live = 0;
};

class SnapshotStore {
public:
    SnapshotStore() = default;
    ~SnapshotStore();
    SnapshotStore(const SnapshotStore&) = delete;
    SnapshotStore& operator=(const SnapshotStore&) = delete;

    void InitPools();
    // Frees every list and the pools' blocks.
    void FreePools();

    SnapshotHeader* PushHeader(int list, float time);
    EntitySnapshot* NewRecord(i32 networkId);
    void FreeRecord(EntitySnapshot* record);
    static void AddRecord(SnapshotHeader* header, EntitySnapshot* record);
    // Chains the record, which becomes an entity's baseline, to the one it replaces
    // (null: the entity had none).
    static void LinkPrevious(EntitySnapshot* record, EntitySnapshot* replaced)
    {
        record->previous = replaced;
        record->previousSerial = replaced ? replaced->serial : 0;
    }
    // The record before this one in its entity's chain; null at the chain's start, and
    // null with `broken` set when that record has been pruned since.
    static EntitySnapshot* Previous(const EntitySnapshot* record, bool& broken)
    {
        EntitySnapshot* p = record->previous;
        if (p && p->serial == record->previousSerial)
            return p;
        broken = broken || p;
        return nullptr;
    }
    // The walk of the pruning rules: headers older than the time lose every record but
    // the entities' current baselines (all: every record); empty headers go.
    void Drop(int list, float olderThan, bool all);
    // Beyond the newest SNAPSHOT_MAX_HEADERS headers, records go as in Drop (current
    // baselines stay).
    void Cap(int list);
    // Every list dropped completely and the rules baselines cleared.
    void DropAll();

    SnapshotHeader* GetHead(int list) const { return list >= 0 && list < SNAPSHOT_LISTS ? m_heads[list] : nullptr; }
    // No header of the list is older than a header pushed after it (since the list was last
    // empty). Pruning then takes the oldest headers first, so a record pruned from an
    // entity's chain has no older record left behind it.
    bool TimesInOrder(int list) const { return list >= 0 && list < SNAPSHOT_LISTS && m_timesInOrder[list]; }
    EntitySnapshot*& RulesBaseline(int slot) { return m_rulesBaselines[slot & 7]; }
    float m_lastReceptionTime = 0.0f;
    // Client time minus server time of the snapshots (SNAPSHOT_TIME_SHIFT_RISE); set with
    // the first snapshot into an empty list.
    float m_serverTimeShift = 0.0f;
    bool m_serverTimeShiftSet = false;
    u32 GetHeaderBlocks() const { return m_headers.GetBlockCount(); }
    u32 GetRecordBlocks() const { return m_records.GetBlockCount(); }
    u32 GetLiveRecords() const { return m_records.GetLiveCount(); }
    u32 GetLiveHeaders() const { return m_headers.GetLiveCount(); }

private:
    void Prune(int list, float olderThan, bool all, int keepNewest);
    // Back to the pool; links that named it no longer match.
    void Release(EntitySnapshot* record);

    SnapshotHeader* m_heads[SNAPSHOT_LISTS] = {};
    bool m_timesInOrder[SNAPSHOT_LISTS] = {};
    EntitySnapshot* m_rulesBaselines[8] = {};
    SnapshotPool<SnapshotHeader, &SnapshotHeader::older> m_headers;
    SnapshotPool<EntitySnapshot, &EntitySnapshot::next> m_records;
    u32 m_recordSerial = 0;
    u32 m_headerSerial = 0;
};

} // namespace zel::ai
