// Where the scene last changed, column by column and collision group by group: a query
// that found its answer at one stamp can ask later whether anything it could see (a body
// of the groups it reads: its bounds, its filter bits, its mass, a body made or removed)
// changed inside a box since, and keep its answer when nothing did. The columns are 4 m
// squares of the horizontal plane (x, z of the layer's space); a column's stamps per group,
// and one for changes of any group, are hashed into a fixed table: two of them sharing a
// slot only make a box look changed more often, never less.
//
//     const u64 stamp = scene->GetChangeStamp();
//     ... answer = the query over groups ...
//     if (!scene->ChangedSince(stamp, boxMin, boxMax, groups)) ... answer still holds ...
//
// A slot also remembers which body changed it last, so that a query that never sees one
// body (the walker's own) can look past that body's changes. A change over more columns
// than a query may cover stamps every column at once. Stamps
// come from one clock for the process: a grid starts changed everywhere, so a stamp
// taken in a scene since released never holds in the next.
#pragma once

#include "platform/physics/SdkTypes.h"

namespace zel::sdk {

class ChangeGrid {
public:
    static constexpr float COLUMN = 4.0f;
    static constexpr u32 SLOTS = 8192;
    // A box over more columns than this is answered "changed" (a query) or stamps them all
    // (a change).
    static constexpr u32 MAX_COLUMNS = 64;
    static constexpr u32 ALL_GROUPS = 0xFFFFFFFFu;

    ChangeGrid() { NoteEverywhere(); }

    // The stamp of the latest change; a box changed since s for some groups when a column
    // of it holds a stamp above s for one of them or for any group.
    u64 Now() const { return m_clock; }
    // groups: the collision groups the changed body shows to queries (ALL_GROUPS when it
    // is not known or has just changed); body: its actor id, 0 when not known.
    void Note(const Vec3& min, const Vec3& max, u32 groups, u32 body = 0);
    void NoteEverywhere();
    // ignoredBody: the id of an actor whose changes the query cannot see (0: none).
    bool ChangedSince(u64 stamp, const Vec3& min, const Vec3& max, u32 groups, u32 ignoredBody = 0) const;

private:
    // The column range of a box; false when it is not finite or spans too many columns.
    static bool Columns(const Vec3& min, const Vec3& max, i64& x0, i64& z0, i64& x1, i64& z1);
    // layer: a group 0..31, or 32 for changes of any group.
    static u32 SlotIndex(i64 x, i64 z, u32 layer);
    // The next stamp of the process's clock.
    static u64 Tick();

    u64 m_clock = 0;
    u64 m_everywhere = 0;
    struct Slot {
        u64 stamp = 0;  // the latest change
        u64 others = 0; // at least the latest change by a body other than body
        u32 body = 0;   // who made the latest change (0: not known)
    };
    void Stamp(Slot& slot, u64 stamp, u32 body);
    static bool After(const Slot& slot, u64 stamp, u32 ignoredBody);

    Slot m_slots[SLOTS];
};

} // namespace zel::sdk
