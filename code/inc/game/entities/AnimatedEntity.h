// AnimatedEntity: the entity that plays its model's sequences. A caller asks for an
// activity (one of the model system's named activities); the entity picks a sequence of
// its render model for it (a weighted random choice, or a transition sequence from the
// activity playing), advances it each frame, cross-fades from the previous sequence when
// the model asks for a blend time, loops or ends it, moves the entity by the motion of
// the model's mover bone, poses the bones and fires the sequence's timed events (sounds,
// particle effects, attached effect entities).
//
// Vehicles, guns, turrets, characters, levers and more derive from it; their Update
// calls AnimatedEntity::Update first:
//
//     void Lever::Update()
//     {
//         AnimatedEntity::Update();
//         if (m_pulled && IsActivityFinished())
//             SetActivity(ANIM_ACTIVITY_IDLE, true, true);
//     }
//
// The pose is built in one shared buffer of 256 bones, valid during one entity's pose
// step: main thread only, and no allocation per update.
#pragma once

#include <vector>

#include "engine/Sequence.h"
#include "game/entities/BaseEntity.h"
#include "sound/SoundChannel.h"

namespace zel {
class RenderModel;
}

namespace zel::ai {

// Activities by their place in the model system's activity table.
constexpr i32 ANIM_ACTIVITY_NONE = 0;
constexpr i32 ANIM_ACTIVITY_IDLE = 1;
constexpr i32 ANIM_ACTIVITY_TRANSITION = 3;

// What PostSpawn starts (m_isPlayed).
enum AnimPlayedAtSpawn : i32 {
    ANIM_PLAY_NOTHING = 0,
    ANIM_PLAY_IDLE_ONCE = 1,
    ANIM_PLAY_IDLE_LOOPED = 2,
};

// The time a sequence holds when it wraps or ends: the float below 1 with the bits
// 0x3f7fffef.
constexpr float ANIM_LAST_FRAME_TIME = 0.99999899f;
// Blend times up to this start no fade.
constexpr float ANIM_MIN_BLEND_TIME = 0.001f;

class AnimatedEntity : public BaseEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;

    // The class's create function: a new entity from the global heap, null on failure.
    static BaseEntity* Create();

    AnimatedEntity();
    ~AnimatedEntity() override;

    const MemberList* GetMembers() const override;
    void Update() override;
    void Remove() override;
    bool PostSpawn() override;
    // The save record: the base record, then the current and blend sequences by name, the
    // mover delta, the pose parameters and the posed-bone mask. A loaded sequence name the
    // model lacks leaves no sequence; after a load with a sequence the pose is applied once.
    bool SaveBinary(FileHandle& out) override;
    bool LoadBinary(FileHandle& in) override;

    // Slot 44: animation debug text for the entity anim_dbgAttachEntity names; nothing
    // here, derived classes print their activities.
    virtual void DrawAnimDebugInfo();
    // The 2-D debug pass: DrawAnimDebugInfo of the entity whose handle anim_dbgAttachEntity
    // holds, when that is an animated entity; nothing for -1 or any other handle.
    static void DrawAttachedAnimDebugInfo();
    // Slot 45: one timed event of the current sequence (its text is the event's
    // argument, empty for none).
    virtual void HandleSequenceEvent(const FrameCommand& event, const char* text);

    // Starts a sequence for the activity: a transition from the activity playing when the
    // model has one, else a weighted choice; none (also without a render model) stops the
    // animation with activity 0.
    void SetActivity(i32 activity, bool looped, bool resetTime);
    // SetActivity for another activity; for the one playing only the loop flags change.
    void ChangeActivity(i32 activity, bool looped, bool resetTime);
    bool IsActivityFinished() const { return m_currentActivity == ANIM_ACTIVITY_NONE || m_lastFrame; }
    // The mover bone's velocity turned into world space.
    Vec3 GetWorldMoverVelocity();
    // Poses the bones from the current sequence (and the fade) at their times.
    // moveEntity false: the bones only; the mover's step of this frame (root motion) is not
    // applied again, as after a load, where the saved place already holds it.
    void ApplyPose(bool moveEntity = true);

    const Sequence* GetSequence() const { return m_sequence; }
    const Sequence* GetBlendSequence() const { return m_blendSequence; }
    SoundChannel GetAnimSoundChannel() const { return m_animSound; }

    void ActionSetActivity(ActionCall* call);
    void ActionSetActivityLooped(ActionCall* call);
    // Activity number of a script's or action's name; logs "Wrong activity" and answers
    // false for a name that matches none.
    static bool ActivityFromNameForScripts(const char* name, i32& out);

    // Fields in the order of the class's layout.
    i32 m_isPlayed = ANIM_PLAY_NOTHING;
    i32 m_currentActivity = ANIM_ACTIVITY_NONE;
    const Sequence* m_sequence = nullptr;
    float m_localTime = 0.0f;
    float m_prevLocalTime = 0.0f;
    float m_speedFactor = 1.0f;
    bool m_cycled = false;
    bool m_queuedCycleFlag = false;
    Vec3 m_moverBoneVel;
    const Sequence* m_blendSequence = nullptr;
    float m_blendSequenceTime = 0.0f;
    Vec3 m_blendMoverSpeed;
    float m_blendSpeedFactor = 0.0f;
    float m_blendFactor = 0.0f;
    float m_blendLength = 0.0f;
    bool m_blendCycled = false;
    bool m_lastFrame = false;
    bool m_playOneFrame = false;
    bool m_playingLastFrame = false;
    Vec3 m_moverDeltaPosition;
    Quaternion m_moverDeltaRotation;
    PoseParameters m_poseParameters = {};
    Bitset256 m_posedBones;
    SoundChannel m_animSound;

private:
    // Takes the model the sequences come from (one reference held, so that no other
    // model can reuse its address while the sequences point into it): the sequences of
    // the model held before are dropped, and the bind pose is read anew.
    void HoldModel(RenderModel* model);
    // True when the entity's model is still the one its sequences belong to; otherwise
    // the animation stops (activity 0) and the old model is let go.
    bool CheckModel();

    // The model of m_sequence, m_blendSequence and m_bindPose.
    RenderModel* m_animModel = nullptr;
    // Each bone's bind pose relative to its parent.
    std::vector<PoseEntry> m_bindPose;

    // Fires the current sequence's events between the two times (wrapping when the
    // previous time is the later one).
    void FireSequenceEvents(float previous, float current);
    void SetActivityByName(const char* name, bool looped);
};

} // namespace zel::ai
