// The activity and pose parameter name tables; game code stores both by index.
#include <cstring>

#include "engine/RenderModel.h"

namespace zel {

namespace {

// The position of a name is its activity value, for GetName and for the hash index alike. Adding,
// removing or moving a name has to be matched in the activity constants, or names and values drift
// apart.
const char* const ACTIVITY_NAMES[activity::COUNT] = {
    "NONE", "IDLE", "ACTIVE", "TRANSITION", "FAKE", "IN", "OUT", "OPEN", "CLOSE", "WALK", "RUN", "ROT_LEFT",
    "ROT_RIGHT", "FALL", "ATTACK", "FIRE", "SPEC_ATTACK", "STAND_JUMP", "STAND_JUMP_STOP", "STAND_LANDING",
    "STAND_ATTACK", "STAND_ATTACK2", "STAND_ATTACK3", "STAND_ATTACK4", "ATTACK_ROT_LEFT", "ATTACK_ROT_RIGHT",
    "ATTACK_ROT_BACK_LEFT", "ATTACK_ROT_BACK_RIGHT", "STAND_FIRE", "STAND_BLOCK", "WALK_BLOCK", "KNOCK_DOWN",
    "KNOCK_DOWN_LEFT", "KNOCK_DOWN_RIGHT", "HARVEST_START", "HARVEST_WAIT", "HARVEST_LEAVE", "STAND_AIM",
    "STAND_AIM_FIRE", "STAND_AIM_LEAVE", "RUN_AIM_LEAVE", "STAND_AIM_AG", "STAND_AIM_FIRE_AG",
    "STAND_AIM_FIRE_CYCLE_AG", "RUN_AIM_AG", "RUN_AIM_FIRE_AG", "RUN_AIM_FIRE_CYCLE_AG", "SIT_AIM_FIRE_AG",
    "STAND_RELOAD_AG", "RUN_RELOAD_AG", "STAND_RELOADED_AG", "RUN_RELOADED_AG", "STAND_AG", "RUN_AG", "ROT_LEFT_AG",
    "ROT_RIGHT_AG", "RUN_JUMP", "RUN_JUMP_FALL", "RUN_LANDING", "RUN_STOP_LANDING", "RUN_ATTACK", "RUN_FIRE",
    "RUN_AIM", "RUN_AIM_FIRE", "RUN_JUMP_AG", "RUN_JUMP_FALL_AG", "RUN_LANDING_AG", "RUN_STOP_LANDING_AG",
    "STAND_JUMP_AG", "FALL_AG", "STAND_LANDING_AG", "CASTED_AWAY", "KNEE_DOWN", "PAIN", "PAIN1", "PAIN2", "PAIN3",
    "BLOCK", "EVADE", "EVADE_BACK", "EVADE_LEFT", "EVADE_RIGHT", "AGGRESSIVE_IDLE", "THREAT", "TELEPORT_START",
    "TELEPORT_FINISH", "ATTACK_STEP1", "ATTACK_STEP2", "ATTACK_STEP3", "RUN_ATTACK_STEP1", "RUN_ATTACK_STEP2",
    "RUN_ATTACK_STEP3", "SIT_DOWN", "SIT_IDLE", "STAND_UP", "AIM_ROT_LEFT", "AIM_ROT_RIGHT", "ROT_BACK_LEFT",
    "ROT_BACK_RIGHT", "DEVOUR", "DEATH1", "DEATH2", "DEATH3", "CUSTOM1", "CUSTOM1_START", "CUSTOM1_LOOP",
    "CUSTOM1_END", "HANDBRAKE", "AGGR_HANDBRAKE", "HORN", "AGGR_HORN", "HEADLIGHT", "AGGR_HEADLIGHT", "TAUNT",
    "TAUNT1", "TAUNT2", "TAUNT3", "NITRO", "CRASH", "CRASH_SOUND", "EVIL", "EVIL_SOUND", "PEACE", "PEACE_SOUND",
    "BONUS", "BONUS_SOUND", "CRIT_DONE", "CRIT_DONE_SOUND", "KILL_ENEMY", "KILL_ENEMY_SOUND", "KILL_HUMAN",
    "KILL_HUMAN_SOUND", "KILL_TRAFFIC", "KILL_TRAFFIC_SOUND",
};

const char* const POSE_PARAMETER_NAMES[pose_parameter::COUNT] = {"MoveYaw",  "AimYaw",     "AimPitch",
                                                                 "MoveRoll", "LeftButton", "RightButton"};

// A linear search that returns count when the name is null or absent, so callers must compare the
// result with count before using it as an index.
u32 Find(const char* const* table, u32 count, const char* name)
{
    if (!name)
        return count;
    for (u32 i = 0; i < count; ++i)
        if (std::strcmp(table[i], name) == 0)
            return i;
    return count;
}

// The activities by name: game code asks for them by name every frame, so a name is
// found by its hash in an open-addressed table (one or two compares) rather than by
// comparing it with up to 134 names.
constexpr u32 ACTIVITY_SLOTS = 512; // a power of two, under 30% full
// The first condition guarantees empty slots, without which a search for an unknown name would not
// end. The second keeps activity + 1 within a u8.
static_assert(activity::COUNT < ACTIVITY_SLOTS / 2 && activity::COUNT < 0xFF);

// Bytes are read as unsigned char, so the hash does not depend on whether char is signed. The
// multiplication wraps modulo 2^32 as intended. The name must not be null.
u32 NameHash(const char* name)
{
    u32 h = 2166136261u; // FNV-1a
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name); *c; ++c)
        h = (h ^ *c) * 16777619u;
    return h;
}

struct ActivityIndex {
    u8 slots[ACTIVITY_SLOTS]; // activity + 1, 0 for an empty slot
    ActivityIndex() : slots{}
    {
        for (u32 a = 0; a < activity::COUNT; ++a) {
            // The mask replaces a modulo, which works because the slot count is a power of two. A
            // taken slot moves the name on to the next one, and slot 511 wraps to (511 + 1) & 511
            // = 0.
            u32 s = NameHash(ACTIVITY_NAMES[a]) & (ACTIVITY_SLOTS - 1);
            while (slots[s])
                s = (s + 1) & (ACTIVITY_SLOTS - 1);
            slots[s] = u8(a + 1);
        }
    }
    u32 Find(const char* name) const
    {
        if (!name)
            return activity::COUNT;
        // Follows the same probe order as the constructor. Slots are never emptied, so reaching an
        // empty one proves the name is not in the table. The string compare is still needed, since
        // different names can share a slot.
        for (u32 s = NameHash(name) & (ACTIVITY_SLOTS - 1); slots[s]; s = (s + 1) & (ACTIVITY_SLOTS - 1))
            if (std::strcmp(ACTIVITY_NAMES[slots[s] - 1], name) == 0)
                return slots[s] - 1u;
        return activity::COUNT;
    }
};

} // namespace

u32 activity::FromName(const char* name)
{
    // Built on the first call, with initialization guarded by the language. Later calls just read
    // it.
    static const ActivityIndex index;
    return index.Find(name);
}

const char* activity::GetName(u32 a)
{
    // The argument is unsigned, so a negative value cast by a caller becomes a large one and also
    // yields the empty string.
    return a < COUNT ? ACTIVITY_NAMES[a] : "";
}

u32 pose_parameter::FromName(const char* name)
{
    return Find(POSE_PARAMETER_NAMES, COUNT, name);
}

} // namespace zel
