// The frame's collision and break sounds, merged, limited and played once per frame.
#include "game/level/CollisionSoundsList.h"

#include <cmath>

#include "kernel/Log.h"
#include "kernel/Random.h"
#include "sound/SoundScript.h"
#include "sound/SoundScriptInstance.h"
#include "sound/SoundSystem.h"

namespace zel::ai {

namespace {

using Request = CollisionSoundsList::Request;

// Queues sound requests in two fixed arrays, one for collisions and one for breaks, and plays the
// best few of each when asked. Requests are filtered by distance and script lookup as they come
// in; collision requests are also merged, and can push out less important ones when the array is
// full. Playing sorts the queue, starts a limited number of sounds and empties it. Other code can
// reach the queues through an installed interface object that forwards to the static methods.
Request g_collisions[COLLISION_SOUNDS_MAX];
int g_collisionCount = 0;
Request g_breaks[COLLISION_SOUNDS_MAX];
int g_breakCount = 0;
CollisionSoundsList::RandomFn g_collisionRandom = nullptr;

int CollisionRand()
{
    return g_collisionRandom ? g_collisionRandom() : Rand();
}

// Without a sound system the origin stands in for the listener; the script lookup then fails as
// well, so nothing is queued.
Vec3 CollisionListener()
{
    SoundSystem* sound = SoundSystem::Get();
    return sound ? sound->GetListenerPosition() : Vec3(0.0f, 0.0f, 0.0f);
}

SoundScript* CollisionFindScript(const char* name)
{
    SoundSystem* sound = SoundSystem::Get();
    return sound && name ? sound->FindScript(name) : nullptr;
}

// True when a plays before b: higher priority first, then nearer to the listener.
bool CollisionPlaysBefore(const Request& a, const Request& b, const Vec3& listener, bool byPriority)
{
    if (byPriority && a.priority != b.priority)
        return a.priority > b.priority;
    const float da = listener.DistanceSquared(a.position);
    const float db = listener.DistanceSquared(b.position);
    // Nearly equal distances count as a tie, and the sort then keeps the order of arrival. Such a
    // tolerance is not a strict weak ordering, so this test does not meet the requirements of
    // std::sort.
    if (std::fabs(da - db) < COLLISION_SOUND_EQUAL_DISTANCE_SQ)
        return false;
    return da < db;
}

// Plays the first four of the sorted order, skipping a script that repeats the one
// before it, and empties the list.
void CollisionPlayList(Request* list, int& count, bool collisions)
{
    if (count <= 0)
        return;
    const Vec3 listener = CollisionListener();
    int order[COLLISION_SOUNDS_MAX];
    for (int i = 0; i < count; ++i)
        order[i] = i;
    // Insertion sort of at most 16 indices.
    for (int i = 1; i < count; ++i) {
        const int v = order[i];
        int j = i - 1;
        while (j >= 0 && CollisionPlaysBefore(list[v], list[order[j]], listener, collisions)) {
            order[j + 1] = order[j];
            --j;
        }
        order[j + 1] = v;
    }
    const int played = count < COLLISION_SOUNDS_PLAYED ? count : COLLISION_SOUNDS_PLAYED;
    for (int n = 0; n < played; ++n) {
        const Request& r = list[order[n]];
        if (n > 0 && list[order[n - 1]].script == r.script)
            continue;
        SoundScriptInstance instance = SoundScriptInstance::Create(r.script ? r.script->name.CStr() : nullptr);
        if (!instance.HasSounds()) {
            const char* name = r.script ? r.script->name.CStr() : "";
            if (collisions)
                ZEL_LOG_DEBUG("Failed to play collision sound script '%s'", name);
            else
                ZEL_LOG_DEBUG("Failed to play break sound script '%s'", name);
            continue;
        }
        const float pitch = CollisionSoundsList::DrawPitch(!collisions);
        SoundChannel channel = instance.Play(r.position, false, pitch, Vec3(0.0f, 0.0f, 0.0f), false, -1);
        // The volume can be set once the channel exists, so it follows Play.
        if (channel.IsValid() && SoundSystem::IsSoundOn())
            channel.SetVolume(r.volume, false);
    }
    // Requests that were not played are discarded too, so they do not sound late in a later frame.
    // The reset also clears the script pointers.
    for (int i = 0; i < count; ++i)
        list[i] = Request();
    count = 0;
}

// Adapter for callers that know just the interface. The script and position change places on the
// way to AddCollisionSound.
class CollisionListSeam final : public ICollisionSoundList {
public:
    void AddCollisionSound(const char* script, const Vec3& position, float volume, int priority) override
    {
        CollisionSoundsList::AddCollisionSound(position, script, volume, priority);
    }
    void AddBreakSound(const char* script, const Vec3& position) override
    {
        CollisionSoundsList::AddBreakSound(script, position);
    }
};

CollisionListSeam g_collisionSeam;

} // namespace

void CollisionSoundsList::AddCollisionSound(const Vec3& position, const char* script, float volume, int priority)
{
    if (CollisionListener().DistanceSquared(position) > COLLISION_SOUND_MAX_DISTANCE_SQ)
        return;
    SoundScript* found = CollisionFindScript(script);
    if (!found)
        return;
    for (int i = 0; i < g_collisionCount; ++i) {
        Request& r = g_collisions[i];
        // The same script close by counts as one sound. The stronger priority takes over place and
        // volume; on a tie the earlier request stays, even if the new one is louder.
        if (r.script == found && r.position.DistanceSquared(position) <= COLLISION_SOUND_MERGE_DISTANCE_SQ) {
            if (r.priority < priority) {
                r.position = position;
                r.volume = volume;
                r.priority = priority;
            }
            return;
        }
    }
    const Request request{found, position, volume, priority};
    if (g_collisionCount < COLLISION_SOUNDS_MAX) {
        g_collisions[g_collisionCount++] = request;
        return;
    }
    // When full, the first entry of lower priority is replaced, not the lowest: a new 3 against 2,
    // 0, 1 takes the place of the 2. If there is none lower, the new request is lost.
    for (int i = 0; i < g_collisionCount; ++i)
        if (g_collisions[i].priority < priority) {
            g_collisions[i] = request;
            return;
        }
}

// Break requests are not merged here, and once the array is full new ones are dropped. Two
// successive requests for one script and spot stay adjacent in the sorted order, so playback skips
// the second. Volume and priority are fixed, as breaks are sorted by distance alone.
void CollisionSoundsList::AddBreakSound(const char* script, const Vec3& position)
{
    if (g_breakCount >= COLLISION_SOUNDS_MAX)
        return;
    SoundScript* found = CollisionFindScript(script);
    if (!found || CollisionListener().DistanceSquared(position) > BREAK_SOUND_MAX_DISTANCE_SQ)
        return;
    g_breaks[g_breakCount++] = Request{found, position, 1.0f, 0};
}

void CollisionSoundsList::PlayCollisionSounds()
{
    CollisionPlayList(g_collisions, g_collisionCount, true);
}

void CollisionSoundsList::PlayBreakSounds()
{
    CollisionPlayList(g_breaks, g_breakCount, false);
}

void CollisionSoundsList::Clear()
{
    for (int i = 0; i < COLLISION_SOUNDS_MAX; ++i)
        g_collisions[i] = g_breaks[i] = Request();
    g_collisionCount = g_breakCount = 0;
}

void CollisionSoundsList::Register()
{
    SetCollisionSoundList(&g_collisionSeam);
}

// Removes the interface object just when it is still the installed one, so a list set by other
// code meanwhile stays. The queues are emptied either way.
void CollisionSoundsList::Unregister()
{
    if (GetCollisionSoundList() == &g_collisionSeam)
        SetCollisionSoundList(nullptr);
    Clear();
}

void CollisionSoundsList::SetRandomSource(RandomFn fn)
{
    g_collisionRandom = fn;
}

float CollisionSoundsList::DrawPitch(bool breakSound)
{
    const float r = float(CollisionRand());
    // Draws from 0 to 32767 lower the pitch slightly for variety: breaks get 0.98 to 1.0 and
    // collisions 0.97 to 1.0. A draw of 16384 gives about 0.99 and 0.985.
    return breakSound ? 0.98f + r * 0.02f / 32767.0f : 0.97f + r * 0.03f / 32767.0f;
}

int CollisionSoundsList::GetCollisionCount()
{
    return g_collisionCount;
}

int CollisionSoundsList::GetBreakCount()
{
    return g_breakCount;
}

// The index is not checked, so callers must keep it from 0 to below the count. The reference
// points into the queue, and its content is reset on playback.
const Request& CollisionSoundsList::GetCollision(int i)
{
    return g_collisions[i];
}

const Request& CollisionSoundsList::GetBreak(int i)
{
    return g_breaks[i];
}

} // namespace zel::ai
