// The sounds the monsters hear: a pool of 64 records apart from the audio system.
// Whoever makes a noise the AI should notice inserts a record; the game frame expires old
// ones; a listening monster walks the live records with its own rules and takes the
// best one:
//
//     AISoundPool::Get()->InsertSound(shooter, muzzle, 30.0f, AI_SOUND_COMBAT, 0.5f, nullptr);
//     const AISoundNode* heard = AISoundPool::Get()->FindBest(listener);
//
// Fixed storage; main thread only. Times are world time.
#pragma once

#include "game/entities/EntityId.h"
#include "kernel/MathVec3.h"

namespace zel::ai {

class BaseEntity;

constexpr u32 AI_SOUND_POOL_SIZE = 64;

// Kinds by bit: footsteps (1) are ignored within 4 m; monsters hear kinds 4 and 8.
enum AISoundKind : u32 {
    AI_SOUND_FOOTSTEP = 1,
    AI_SOUND_WORLD = 2,
    AI_SOUND_COMBAT = 4,
    AI_SOUND_DANGER = 8,
};

struct AISoundNode {
    EntityId source;
    EntityId other;
    float loudness = 0.0f;
    u32 kind = 0;
    float expireTime = 0.0f;
    Vec3 position;
    i32 next = -1;
};

// A listener's rules for the pool's search.
class SoundListener {
public:
    virtual ~SoundListener() = default;
    // True skips the node.
    virtual bool IgnoreSound(const AISoundNode& node) const = 0;
    // Whether the node may become the first candidate.
    virtual bool IsInRange(const Vec3& position, float loudness) const = 0;
    virtual float DistanceSq(const Vec3& position) const = 0;
    // Whether the node replaces the current best.
    virtual bool IsBetter(const AISoundNode& node, const AISoundNode& best) const = 0;
};

class AISoundPool {
public:
    // Under the memory tag "AI"; null when the heap refuses. Get is the one made last.
    static AISoundPool* Create();
    static void Destroy();
    static AISoundPool* Get() { return s_instance; }

    AISoundPool() { Reset(); }
    // Every node free, handed out in index order.
    void Reset();
    // False, with two WARNINGs, when all 64 nodes are in use.
    bool InsertSound(const BaseEntity* source, const Vec3& position, float loudness, u32 kind, float duration,
                     const BaseEntity* other);
    // Frees the nodes whose time is up (now >= expireTime); their number.
    u32 Update(float now);
    // Newest first: ignored nodes skipped, the first in range becomes the best, later ones
    // replace it when the listener says they are better. Null for none.
    const AISoundNode* FindBest(const SoundListener& listener) const;

    u32 GetUsedCount() const;
    const AISoundNode& GetNode(u32 i) const { return m_nodes[i]; }

private:
    static AISoundPool* s_instance;
    AISoundNode m_nodes[AI_SOUND_POOL_SIZE];
    i32 m_free = -1;
    i32 m_used = -1;
};

} // namespace zel::ai
