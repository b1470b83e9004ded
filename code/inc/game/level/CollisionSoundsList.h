// CollisionSoundsList: the frame's collision and break sounds. Contacts and breaking
// objects can ask for dozens of sounds in one frame; the list keeps them until the game
// update plays them, drops far requests, merges a script asked for again at the same
// place, keeps at most 16 of each kind and plays the four that matter most with a slight
// random pitch:
//
//     CollisionSoundsList::Register();                      // game logic boot
//     RequestCollisionSound("impact_wood", hit, 0.7f, 0);   // any entity, any time
//     CollisionSoundsList::PlayCollisionSounds();            // once per frame, then
//     CollisionSoundsList::PlayBreakSounds();
//     CollisionSoundsList::Unregister();                     // shutdown
//
// Fixed arrays, no heap; main thread only.
#pragma once

#include "game/entities/GameMaterial.h"
#include "kernel/MathVec3.h"

namespace zel {
class SoundScript;
}

namespace zel::ai {

constexpr int COLLISION_SOUNDS_MAX = 16;
constexpr int COLLISION_SOUNDS_PLAYED = 4;
constexpr float COLLISION_SOUND_MAX_DISTANCE_SQ = 900.0f; // 30 m
constexpr float BREAK_SOUND_MAX_DISTANCE_SQ = 2500.0f;    // 50 m
constexpr float COLLISION_SOUND_MERGE_DISTANCE_SQ = 0.04f; // 0.2 m
constexpr float COLLISION_SOUND_EQUAL_DISTANCE_SQ = 0.001f;

class CollisionSoundsList {
public:
    using RandomFn = int (*)(); // 0..32767

    struct Request {
        SoundScript* script = nullptr;
        Vec3 position;
        float volume = 0.0f;
        int priority = 0;
    };

    static void AddCollisionSound(const Vec3& position, const char* script, float volume, int priority);
    static void AddBreakSound(const char* script, const Vec3& position);
    static void PlayCollisionSounds();
    static void PlayBreakSounds();
    // Both lists emptied unplayed (a level reset).
    static void Clear();

    // The list becomes the game materials' collision sound list, and leaves it.
    static void Register();
    static void Unregister();

    // The pitch draws; null restores the game's generator.
    static void SetRandomSource(RandomFn fn);
    // One draw of a played sound's pitch: 0.97 to 1.0 for collisions, 0.98 to 1.0 for
    // breaks.
    static float DrawPitch(bool breakSound);

    static int GetCollisionCount();
    static int GetBreakCount();
    static const Request& GetCollision(int i);
    static const Request& GetBreak(int i);
};

} // namespace zel::ai
