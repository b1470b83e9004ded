/*
 * Plays a model's animation sequences on an entity. SetActivity picks a sequence for an activity,
 * with an optional transition and a fade from the old one; Update then advances the time, has
 * ApplyPose write the bone matrices and move the entity, and fires the frame events that were
 * passed. Sequence times are fractions of the duration, from 0 to 1. The sequence pointers belong
 * to the held model, so HoldModel and CheckModel clear them whenever the model changes. Saving
 * stores sequences by name and loading finds them again in the restored model.
 */
#include "game/entities/AnimatedEntity.h"

#include <cmath>
#include <new>

#include "engine/RenderEntity.h"
#include "engine/RenderModel.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityEffects.h"
#include "game/entities/Members.h"
#include "game/entities/SaveGame.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Tokenizer.h"
#include "script/ScriptObject.h"
#include "sound/SoundSystem.h"

namespace zel::ai {

namespace {

// The entity whose animation debug text the debug view draws (-1: none).
CVar anim_dbgAttachEntity("anim_dbgAttachEntity", CVAR_INT, "-1", CVAR_NOSAVE);

// The shared pose of one entity's pose step (main thread only).
Pose g_pose;

zelUnk* CreateAnimatedObject()
{
    return AnimatedEntity::Create();
}

AnimatedEntity* Self(IScriptCall& call)
{
    return static_cast<AnimatedEntity*>(call.GetObject(0, &AnimatedEntity::s_classDesc));
}

// Argument 0 is the object itself, so the script's own arguments start at 1. An unknown name is
// logged and leaves the current activity running.
int Script_SetActivity(IScriptCall& call)
{
    AnimatedEntity* e = Self(call);
    const char* name = call.GetString(1);
    const bool cycled = call.GetBool(2);
    i32 activity = 0;
    if (e && AnimatedEntity::ActivityFromNameForScripts(name, activity))
        e->SetActivity(activity, cycled, true);
    return 0;
}

int Script_IsActivityFinished(IScriptCall& call)
{
    AnimatedEntity* e = Self(call);
    // A missing entity answers false.
    call.PushBool(e && e->IsActivityFinished());
    return 1;
}

const ScriptMethodRecord ANIMATED_METHODS[] = {
    {"SetActivity", &Script_SetActivity, "void", "const char* activityName, bool cycled", "set animation activity"},
    {"IsActivityFinished", &Script_IsActivityFinished, "bool", "", "is any activity present"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// State that SaveBinary does not write itself: it adds the sequences, the mover's step, the pose
// parameters and the posed bones.
const MemberInfo ANIMATED_MEMBERS[] = {
    ZEL_MEMBER_FIELD(AnimatedEntity, m_isPlayed, MEMBER_INT, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "isPlayed"),
    ZEL_MEMBER_FIELD(AnimatedEntity, m_currentActivity, MEMBER_INT, MEMBER_SAVED, nullptr),
    ZEL_MEMBER_FIELD(AnimatedEntity, m_localTime, MEMBER_FLOAT, MEMBER_SAVED, nullptr),
    ZEL_MEMBER_FIELD(AnimatedEntity, m_prevLocalTime, MEMBER_FLOAT, MEMBER_SAVED, nullptr),
    ZEL_MEMBER_FIELD(AnimatedEntity, m_speedFactor, MEMBER_FLOAT, MEMBER_SAVED, nullptr),
    ZEL_MEMBER_FIELD(AnimatedEntity, m_cycled, MEMBER_BOOL, MEMBER_SAVED, nullptr),
    ZEL_MEMBER_FIELD(AnimatedEntity, m_queuedCycleFlag, MEMBER_BOOL, MEMBER_SAVED, nullptr),
    ZEL_MEMBER_FIELD(AnimatedEntity, m_moverBoneVel, MEMBER_VECTOR, MEMBER_SAVED, nullptr),
    ZEL_MEMBER_FIELD(AnimatedEntity, m_blendSequenceTime, MEMBER_FLOAT, MEMBER_SAVED, nullptr),
    ZEL_MEMBER_FIELD(AnimatedEntity, m_blendMoverSpeed, MEMBER_VECTOR, MEMBER_SAVED, nullptr),
    ZEL_MEMBER_FIELD(AnimatedEntity, m_blendSpeedFactor, MEMBER_FLOAT, MEMBER_SAVED, nullptr),
    ZEL_MEMBER_FIELD(AnimatedEntity, m_blendFactor, MEMBER_FLOAT, MEMBER_SAVED, nullptr),
    ZEL_MEMBER_FIELD(AnimatedEntity, m_blendLength, MEMBER_FLOAT, MEMBER_SAVED, nullptr),
    ZEL_MEMBER_FIELD(AnimatedEntity, m_blendCycled, MEMBER_BOOL, MEMBER_SAVED, nullptr),
    ZEL_MEMBER_FIELD(AnimatedEntity, m_lastFrame, MEMBER_BOOL, MEMBER_SAVED, nullptr),
    ZEL_MEMBER_FIELD(AnimatedEntity, m_playOneFrame, MEMBER_BOOL, MEMBER_SAVED, nullptr),
    ZEL_MEMBER_FIELD(AnimatedEntity, m_playingLastFrame, MEMBER_BOOL, MEMBER_SAVED, nullptr),
    ZEL_MEMBER_ACTION(AnimatedEntity, SetActivity),
    ZEL_MEMBER_ACTION(AnimatedEntity, SetActivityLooped),
};

// Wraps a looped time: 1.25 gives 0.25.
float Fraction(float t)
{
    return t - std::floor(t);
}

// Plays a sound script once at the entity; the channel, or -1.
SoundChannel PlayAtEntity(AnimatedEntity& e, const char* script)
{
    return PlaySoundScript(script, e.GetPosition(), false, 1.0f, 1.0f, e.GetLinearVelocity());
}

// Exactly two tokens of a bone-and-effect event: the bone and the effect.
using EventTokens = Tokenizer<3, SEQUENCE_TEXT_STORE + 1>;

// A bone's local matrix from its pose: the rotation's matrix (as Quaternion::ToMatrix
// makes it) and the position, written into the bone's own matrix rather than through a
// returned copy, which the processor would read back before the stores of it land.
inline void WritePoseMatrix(const Quaternion& q, const Vec3& position, Matrix4& out)
{
    // Expects a unit quaternion. A quarter turn about z has z = w = 0.7071, so zz and wz are 0.5
    // and the first row becomes (0, 1, 0): x turns into y. The rows are the turned axes, and the
    // position fills the last one.
    const float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
    const float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
    const float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    float* m = out.m;
    m[0] = 1.0f - 2.0f * (yy + zz);
    m[1] = 2.0f * (xy + wz);
    m[2] = 2.0f * (xz - wy);
    m[3] = 0.0f;
    m[4] = 2.0f * (xy - wz);
    m[5] = 1.0f - 2.0f * (xx + zz);
    m[6] = 2.0f * (yz + wx);
    m[7] = 0.0f;
    m[8] = 2.0f * (xz + wy);
    m[9] = 2.0f * (yz - wx);
    m[10] = 1.0f - 2.0f * (xx + yy);
    m[11] = 0.0f;
    m[12] = position.x;
    m[13] = position.y;
    m[14] = position.z;
    m[15] = 1.0f;
}

} // namespace

ClassDesc AnimatedEntity::s_classDesc = {"AnimatedEntity", sizeof(AnimatedEntity), &CreateAnimatedObject,
                                         &zelUnk::Destroy, &BaseEntity::s_classDesc, -1, -1, 0xFFFFFFFFu,
                                         ANIMATED_METHODS};

const MemberList AnimatedEntity::s_members = {ANIMATED_MEMBERS, sizeof(ANIMATED_MEMBERS) / sizeof(ANIMATED_MEMBERS[0]),
                                              "AnimatedEntity", &BaseEntity::s_members};

BaseEntity* AnimatedEntity::Create()
{
    return new (std::nothrow) AnimatedEntity();
}

AnimatedEntity::AnimatedEntity()
{
    SetClassDesc(&s_classDesc);
    // Set from the start, because the animation advances in Update.
    m_flags |= ENTITY_UPDATING;
}

AnimatedEntity::~AnimatedEntity()
{
    // Gives back the reference taken in HoldModel.
    if (m_animModel)
        m_animModel->Release();
}

const MemberList* AnimatedEntity::GetMembers() const
{
    return &s_members;
}

// Starts a sequence for the activity. A transition from the running activity is tried first, and
// without one a sequence is chosen by weight. If the model has neither, or there is no model, the
// entity ends up with no sequence and no activity.
void AnimatedEntity::SetActivity(i32 activity, bool looped, bool resetTime)
{
    RenderModel* model = GetModelData();
    // Must precede any use of m_sequence: if the model has changed, this clears the pointers into
    // the old one.
    HoldModel(model);
    const Sequence* next = nullptr;
    bool transition = false;
    if (model && m_sequence) {
        next = model->FindTransition(m_sequence->activity, activity);
        transition = next != nullptr;
    }
    if (model && !next)
        next = model->SelectWeightedSequence(activity);
    if (!next) {
        m_sequence = nullptr;
        m_currentActivity = ANIM_ACTIVITY_NONE;
        return;
    }
    if (m_sequence) {
        const float blend = m_sequence->GetBlendTimeTo(next->activity);
        // The running state is copied before it is overwritten below, so the old sequence can fade
        // out from where it stood. At or below the minimum the switch is a hard cut.
        if (blend > ANIM_MIN_BLEND_TIME) {
            m_blendSequence = m_sequence;
            m_blendSequenceTime = m_localTime;
            m_blendSpeedFactor = m_speedFactor;
            m_blendMoverSpeed = m_moverBoneVel;
            m_blendFactor = 1.0f;
            m_blendCycled = m_cycled;
            m_blendLength = blend;
        }
    }
    m_sequence = next;
    // Holds the requested activity even while a transition plays; Update reads it to know what
    // comes after the transition.
    m_currentActivity = activity;
    if (resetTime)
        m_localTime = m_prevLocalTime = 0.0f;
    m_speedFactor = 1.0f;
    m_queuedCycleFlag = looped;
    // A transition runs once, whatever the caller asked. The wish to loop waits in
    // m_queuedCycleFlag for the activity that follows.
    m_cycled = looped && !transition;
    m_lastFrame = false;
}

// Unlike SetActivity, does not restart an activity that is already current and only changes
// whether it loops.
void AnimatedEntity::ChangeActivity(i32 activity, bool looped, bool resetTime)
{
    if (activity != m_currentActivity) {
        SetActivity(activity, looped, resetTime);
        return;
    }
    m_queuedCycleFlag = looped;
    m_cycled = looped && !(m_sequence && m_sequence->activity == ANIM_ACTIVITY_TRANSITION);
}

// Runs one frame in a fixed order: end a finished sequence, advance the time, fade the old
// sequence, pose the bones, fire events. Events come after the pose so that effects start from
// this frame's bone matrices.
void AnimatedEntity::Update()
{
    const float dt = EntityContainer::s_frameTime;
    m_moverDeltaPosition = Vec3();
    m_moverDeltaRotation = Quaternion();
    if (!CheckModel() || !m_sequence)
        return;
    // The flag was set in the previous update, so the last frame has been shown once before the
    // sequence is dropped.
    if (m_lastFrame) {
        m_lastFrame = false;
        m_sequence = nullptr;
        m_currentActivity = ANIM_ACTIVITY_NONE;
        return;
    }
    m_prevLocalTime = m_localTime;
    m_playingLastFrame = false;
    // A sequence without a length (which the step divides by) ends at once.
    const float duration = m_sequence->duration;
    // With a duration of 2, a speed of 1 and a frame of 0.1 the time grows by 0.05. Without a
    // duration, 2.0 forces the end branch below.
    const float t = duration > 0.0f ? m_localTime + m_speedFactor * dt / duration : 2.0f;
    m_localTime = t;
    if (t > 1.0f) {
        if (m_cycled && duration > 0.0f) {
            const float f = Fraction(t);
            // SetActivity copies m_localTime as the start of the fade, so it must hold the end of
            // the sequence at that moment. The part beyond the end, 0.05 for a time of 1.05, is
            // put in afterwards because SetActivity resets the time to 0.
            m_localTime = ANIM_LAST_FRAME_TIME;
            // May pick another sequence of the activity, fading from this one at its end.
            SetActivity(m_sequence->activity, true, true);
            m_localTime = f;
        } else {
            m_localTime = ANIM_LAST_FRAME_TIME;
            m_lastFrame = true;
            // A step from just past the held time must not read as a wrap, which would
            // fire the whole sequence's events again.
            if (m_prevLocalTime > ANIM_LAST_FRAME_TIME)
                m_prevLocalTime = ANIM_LAST_FRAME_TIME;
        }
        // Tells ApplyPose that the time was wrapped or clamped, so the difference of two samples
        // would not give a real step.
        m_playingLastFrame = true;
    }
    if (m_playOneFrame) {
        // Shows the current frame and drops the sequence in the next update.
        m_lastFrame = true;
        m_playOneFrame = false;
    }
    if (m_blendSequence) {
        // A sequence that did not loop stays frozen at the time the fade began.
        if (m_blendCycled && m_blendSequence->duration > 0.0f) {
            m_blendSequenceTime += m_blendSpeedFactor * dt / m_blendSequence->duration;
            if (m_blendSequenceTime > 1.0f)
                m_blendSequenceTime = Fraction(m_blendSequenceTime);
        }
        // The factor falls from 1 to 0 over the blend length: with 0.2 and frames of 0.05 it goes
        // 0.75, 0.5, 0.25, 0.
        m_blendFactor -= dt / m_blendLength;
        if (m_blendFactor < 0.0f) {
            m_blendFactor = 0.0f;
            m_blendSequence = nullptr;
        }
    }
    // Restarting the looped activity above may have found no sequence.
    if (!m_sequence)
        return;
    ApplyPose();
    FireSequenceEvents(m_prevLocalTime, m_localTime);
    // A finished transition hands over to the activity it was leading to. SetActivity also clears
    // m_lastFrame, so the next update does not end the new sequence. An event handler may have
    // dropped the sequence, hence the null test.
    if (m_lastFrame && m_sequence && m_sequence->activity == ANIM_ACTIVITY_TRANSITION)
        SetActivity(m_currentActivity, m_queuedCycleFlag, true);
    // The sound follows the entity as it moves.
    if (SoundSystem::IsSoundOn() && m_animSound.IsValid() && m_animSound.IsPlaying())
        m_animSound.Set3DAttributes(GetPosition(), GetLinearVelocity());
}

// Samples the sequences at the current time and writes the result to the bones. Movement of the
// mover bone is not posed but turned into a step of the entity. With moveEntity false only the
// pose is set, which LoadBinary uses to show a saved frame without advancing it.
void AnimatedEntity::ApplyPose(bool moveEntity)
{
    // A sequence is held only together with a model, so m_animModel needs no null test of its own
    // below.
    if (!CheckModel() || !m_sequence)
        return;
    RenderModel* model = m_animModel;
    const float dt = EntityContainer::s_frameTime;
    // One bit per bone: 8 words of 32 bits make the 256 of the mask.
    u32 words[8] = {};
    Sequence::BlendIntoPose(*m_sequence, m_localTime, m_poseParameters, g_pose, words);
    Bitset256 mask = Bitset256::FromWords(words);

    const i32 mover = model->GetMoverBone();
    const bool moves = moveEntity && mover >= 0 && mask.Test(u32(mover));
    if (moves) {
        if (m_playingLastFrame) {
            // Goes on at the speed of the previous frame, since the times cannot be compared here.
            m_moverDeltaPosition = m_moverBoneVel * dt;
            m_moverDeltaRotation = Quaternion();
        } else {
            const PoseEntry now = Sequence::SampleBoneTransform(*m_sequence, u32(mover), m_localTime, m_poseParameters);
            const PoseEntry before =
                Sequence::SampleBoneTransform(*m_sequence, u32(mover), m_prevLocalTime, m_poseParameters);
            // Turning by the inverse of the earlier rotation expresses the step in the mover's own
            // frame, so it holds whichever way the entity faces.
            const Quaternion back = before.rotation.GetConjugate();
            m_moverDeltaRotation = ComposeRotation(now.rotation, back);
            m_moverDeltaPosition = back.RotateVector(now.position - before.position);
        }
    }
    if (m_blendSequence) {
        u32 blendWords[8] = {};
        Sequence::AddToPose(*m_blendSequence, m_blendSequenceTime, m_blendFactor, m_poseParameters, g_pose, blendWords);
        mask |= Bitset256::FromWords(blendWords);
        // Slides from the old sequence's speed to the new one's: a step of 0.4 against an old step
        // of 0.8 at factor 0.25 gives 0.4 + 0.4 * 0.25 = 0.5.
        if (moveEntity)
            m_moverDeltaPosition =
                m_moverDeltaPosition + (m_blendMoverSpeed * dt - m_moverDeltaPosition) * m_blendFactor;
    }
    // A frame time of 0 would divide by zero, so the last speed is kept.
    if (dt > 0.0f)
        m_moverBoneVel = m_moverDeltaPosition * (1.0f / dt);

    const ModelSkeleton& skeleton = model->GetSkeleton();
    // The smallest of the three counts bounds the loop, so neither the skeleton's bones nor the
    // entity's matrices are read past their end.
    const u32 bones = std::min(std::min(skeleton.boneCount, u32(skeleton.bones.size())), m_boneCount);
    Bitset256 changed;
    if (mover >= 0 && mask.Test(u32(mover))) {
        if (moveEntity) {
            Matrix4 delta = m_moverDeltaRotation.ToMatrix();
            delta.SetTranslation(m_moverDeltaPosition);
            // With row vectors the left factor applies first, so the step is taken in the mover's
            // frame and then placed in the world.
            SetBodyBoneMatrix(mover, delta * GetBoneMatrix(mover));
            if (m_actor)
                MovePhysicsPose();
            changed.Set(u32(mover));
        }
        // The mover leaves the mask even when the entity is not moved, because its sampled pose
        // must not be written as a local matrix.
        mask.Clear(u32(mover));
    }
    // A pivot bone's matrix is its world placement: a pose relative to the model written
    // there would carry the entity to the world's origin. Pivots move only as the mover.
    mask.Subtract(m_pivots);
    // If the last pose wrote bones 3, 4, 5 and this one covers 4, 5, 6, then 3 to 6 are written
    // and 4, 5, 6 are remembered for the next frame.
    Bitset256 written = m_posedBones;
    written.Subtract(mask); // bones no longer animated go back to their bind pose
    m_posedBones = mask;
    written |= mask;
    // What SetBoneMatrix does for one bone, done for all of them: the local matrices
    // written, then the bones and everything below them marked dirty and the draw place
    // forgotten once.
    Bitset256 posed;
    Bitset256 dirty;
    written.ForEach(bones, [&](u32 i) {
        const PoseEntry& b = m_bindPose[i];
        const PoseEntry& p = g_pose.bones[i];
        // A bone without a bind rotation skips the quaternion product, which would change nothing.
        const bool still = b.rotation.x == 0.0f && b.rotation.y == 0.0f && b.rotation.z == 0.0f && b.rotation.w == 1.0f;
        WritePoseMatrix(still ? p.rotation : ComposeRotation(b.rotation, p.rotation), p.position + b.position,
                        m_boneLocalMatrices[i]);
        posed.Set(i);
        dirty |= GetBoneDescendants(i);
    });
    if (posed.Any()) {
        m_setBones.Subtract(posed);
        ForgetDrawPlace();
        dirty |= posed;
        m_dirtyBones |= dirty;
        m_worldDirty = true;
        changed |= posed;
    }
    if (changed.Any())
        UpdateChildTransforms(changed);
}

// Keeps a reference to the model whose sequences are in use. A change of model drops both
// sequences before the release, because they point into the old model, and rebuilds the bind pose.
// Null just lets go.
void AnimatedEntity::HoldModel(RenderModel* model)
{
    if (model == m_animModel)
        return;
    m_sequence = nullptr;
    m_blendSequence = nullptr;
    m_bindPose.clear();
    if (model)
        model->AddRef();
    if (m_animModel)
        m_animModel->Release();
    m_animModel = model;
    if (!model)
        return;
    MemoryTagScope tag("AI/Entities/BoneMatrices");
    const ModelSkeleton& skeleton = model->GetSkeleton();
    const u32 n = u32(skeleton.bones.size());
    m_bindPose.assign(n, PoseEntry());
    for (u32 i = 0; i < n; ++i) {
        const ModelBone& bone = skeleton.bones[i];
        // Row vectors: local × parent = model space.
        const i32 parent = bone.parent;
        // The stored bind matrices are in model space, so the parent's part is taken out: without
        // rotation, a child at x = 12 under a parent at x = 10 has a local x of 2. A bone without
        // a valid parent keeps its bind matrix.
        const Matrix4 local = parent >= 0 && u32(parent) < n ? bone.bind * skeleton.bones[u32(parent)].inverseBind
                                                             : bone.bind;
        m_bindPose[i].rotation = local.ToQuaternion();
        m_bindPose[i].position = local.GetTranslation();
    }
}

// Returns false when the entity's model is no longer the held one, and drops all animation of the
// old model. Nothing plays after that until SetActivity or LoadBinary takes hold of the new model.
bool AnimatedEntity::CheckModel()
{
    if (GetModelData() == m_animModel)
        return true;
    if (m_sequence)
        m_currentActivity = ANIM_ACTIVITY_NONE;
    HoldModel(nullptr);
    return false;
}

void AnimatedEntity::FireSequenceEvents(float previous, float current)
{
    const Sequence* seq = m_sequence;
    if (!seq)
        return;
    for (const FrameCommand& c : seq->commands) {
        const float e = c.time;
        // The range includes its start but not its end, so consecutive steps do not fire an event
        // twice. With previous after current it covers both ends: from 0.9 to 0.1 it fires events
        // at 0.95 and 0.05.
        const bool fire = previous <= current ? previous <= e && e < current : e < current || e >= previous;
        if (!fire)
            continue;
        const char* text = seq->GetArgument(c);
        HandleSequenceEvent(c, text ? text : "");
        // A handler that changed the sequence ends the walk over the old one's events.
        if (m_sequence != seq)
            return;
    }
}

// Plain sounds are started and forgotten, while a child sound keeps its channel so that Update can
// move it and Remove can stop it. Unknown event types are ignored.
void AnimatedEntity::HandleSequenceEvent(const FrameCommand& event, const char* text)
{
    switch (event.type) {
    case frame_command::SOUND:
        if (SoundSystem::IsSoundOn())
            PlayAtEntity(*this, text);
        break;
    case frame_command::CHILD_SOUND:
        if (!SoundSystem::IsSoundOn())
            break;
        // One animation sound at a time: the old one stops before the next starts.
        if (m_animSound.IsValid())
            m_animSound.Stop();
        m_animSound = PlayAtEntity(*this, text);
        break;
    case frame_command::EFFECT:
    case frame_command::CHILD_EFFECT: {
        EventTokens tokens;
        tokens.Split(text);
        // The tokenizer has room for three tokens, so a text with one too many is noticed here and
        // skipped.
        if (tokens.GetCount() != 2)
            break;
        // Bone 0 without a render entity; a name the model lacks takes bone 0 too, so the
        // effect stays at the entity rather than at the world's origin.
        int bone = m_renderEntity ? FindBone(tokens[0]) : 0;
        if (bone < 0 || u32(bone) >= m_boneCount)
            bone = 0;
        // A plain effect is placed once at the bone's current matrix; a child effect becomes an
        // entity bound to the bone and moves with it.
        if (event.type == frame_command::EFFECT) {
            effects::SpawnEffect(tokens[1], GetBoneMatrix(bone));
        } else if (BaseEntity* child = SpawnStartedEffectEntity("EffectEntity", tokens[1], true)) {
            BindChildToBone(this, child, bone);
        }
        break;
    }
    default:
        break;
    }
}

// Empty by default; derived classes such as AnimSequencer draw their own text.
void AnimatedEntity::DrawAnimDebugInfo() {}

void AnimatedEntity::DrawAttachedAnimDebugInfo()
{
    const i32 handle = anim_dbgAttachEntity.GetInt();
    if (handle < 0)
        return;
    BaseEntity* e = EntityId(handle).GetEntity();
    // The handle is typed in by hand and may name any entity, so the class is checked before the
    // cast.
    if (e && e->IsA(&AnimatedEntity::s_classDesc))
        static_cast<AnimatedEntity*>(e)->DrawAnimDebugInfo();
}

// Turns the mover's speed into world axes, leaving out the translation. For an entity turned a
// quarter about z, whose first row is (0, 1, 0), a speed of (2, 0, 0) becomes (0, 2, 0).
Vec3 AnimatedEntity::GetWorldMoverVelocity()
{
    const Matrix4& w = GetWorldMatrix();
    return w.GetRow(0) * m_moverBoneVel.x + w.GetRow(1) * m_moverBoneVel.y + w.GetRow(2) * m_moverBoneVel.z;
}

// Writes after the base record, in the order LoadBinary expects: both sequences, the mover's step,
// the pose parameters and the posed bones.
bool AnimatedEntity::SaveBinary(FileHandle& out)
{
    if (!BaseEntity::SaveBinary(out))
        return false;
    // A byte tells whether a name follows, because a pointer would mean nothing in a later run.
    auto sequence = [&](const Sequence* seq) {
        const u8 has = seq ? 1 : 0;
        if (out.Write(&has, 1) != 1)
            return false;
        return !seq || SaveGame::WriteFixedString(seq->name, out);
    };
    if (!sequence(m_sequence) || !sequence(m_blendSequence))
        return false;
    const float mover[7] = {m_moverDeltaPosition.x, m_moverDeltaPosition.y, m_moverDeltaPosition.z,
                            m_moverDeltaRotation.x, m_moverDeltaRotation.y, m_moverDeltaRotation.z,
                            m_moverDeltaRotation.w};
    for (float v : mover)
        if (!SaveGame::WriteFloat(v, out))
            return false;
    for (float v : m_poseParameters)
        if (!SaveGame::WriteFloat(v, out))
            return false;
    for (u32 w : m_posedBones.words)
        if (!SaveGame::WriteU32(w, out))
            return false;
    return true;
}

bool AnimatedEntity::LoadBinary(FileHandle& in)
{
    // The base record goes first: the model asked for below has to be the restored one.
    if (!BaseEntity::LoadBinary(in))
        return false;
    RenderModel* model = GetModelData();
    HoldModel(model);
    auto sequence = [&](const Sequence*& seq) {
        u8 has = 0;
        if (in.Read(&has, 1) != 1)
            return false;
        seq = nullptr;
        if (!has)
            return true;
        FixedString<64> name;
        if (!SaveGame::ReadString(name, in))
            return false;
        // A name the model does not have loads as no sequence and is not an error.
        seq = model ? model->FindSequence(name.CStr()) : nullptr;
        return true;
    };
    float mover[7] = {};
    bool ok = sequence(m_sequence) && sequence(m_blendSequence);
    for (u32 i = 0; ok && i < 7; ++i)
        ok = SaveGame::ReadFloat(in, mover[i]);
    for (u32 i = 0; ok && i < 6; ++i)
        ok = SaveGame::ReadFloat(in, m_poseParameters[i]);
    for (u32 i = 0; ok && i < 8; ++i)
        ok = SaveGame::ReadU32(in, m_posedBones.words[i]);
    // The pose parameters pick animations by index and the times sample them.
    const float checked[] = {mover[0], mover[1], mover[2], mover[3], mover[4], mover[5], mover[6],
                             m_poseParameters[0], m_poseParameters[1], m_poseParameters[2], m_poseParameters[3],
                             m_poseParameters[4], m_poseParameters[5], m_localTime, m_prevLocalTime,
                             m_blendSequenceTime, m_speedFactor, m_blendFactor, m_blendLength, m_blendSpeedFactor};
    // A NaN fails every comparison, so a time holding one would never pass 1.0 in Update and the
    // sequence would not end.
    for (u32 i = 0; ok && i < sizeof(checked) / sizeof(checked[0]); ++i)
        ok = std::isfinite(checked[i]);
    if (!ok) {
        m_sequence = nullptr;
        m_blendSequence = nullptr;
        ZEL_LOG_ERROR("AnimatedEntity::LoadBinary: the record of '%s' (id %d) in '%s' is cut short or bad",
                      GetName() ? GetName() : "", m_id.value, in.GetName());
        return false;
    }
    m_moverDeltaPosition = Vec3(mover[0], mover[1], mover[2]);
    m_moverDeltaRotation = Quaternion(mover[3], mover[4], mover[5], mover[6]);
    // Keeps activity and sequence in step when the saved sequence was not found.
    if (!m_sequence)
        m_currentActivity = ANIM_ACTIVITY_NONE;
    if (!m_blendSequence)
        m_blendFactor = 0.0f;
    if (m_sequence) {
        // The saved pose shows at once; the record keeps the bones the saved entity's last
        // pose wrote (an activity changed after it poses them only from the next frame), so
        // the next frame resets and poses the same bones as it would have, and a save made
        // right after this load writes the record it was loaded from.
        const Bitset256 posed = m_posedBones;
        ApplyPose(false);
        m_posedBones = posed;
    }
    return true;
}

// The isPlayed property chooses whether the idle activity starts once or looped; any other value
// starts nothing.
bool AnimatedEntity::PostSpawn()
{
    BaseEntity::PostSpawn();
    if (m_isPlayed == ANIM_PLAY_IDLE_ONCE)
        SetActivity(ANIM_ACTIVITY_IDLE, false, true);
    else if (m_isPlayed == ANIM_PLAY_IDLE_LOOPED)
        SetActivity(ANIM_ACTIVITY_IDLE, true, true);
    return true;
}

void AnimatedEntity::Remove()
{
    if (SoundSystem::IsSoundOn() && m_animSound.IsValid()) {
        m_animSound.Stop();
        // An empty channel keeps later calls from stopping or moving the sound again.
        m_animSound = SoundChannel();
    }
    BaseEntity::Remove();
}

// Logs an unknown name and returns false, leaving `out` as it was.
bool AnimatedEntity::ActivityFromNameForScripts(const char* name, i32& out)
{
    const u32 a = activity::FromName(name);
    if (a >= activity::COUNT) {
        ZEL_LOG_ERROR("Wrong activity '%s'", name ? name : "");
        return false;
    }
    out = i32(a);
    return true;
}

void AnimatedEntity::SetActivityByName(const char* name, bool looped)
{
    i32 a = 0;
    if (ActivityFromNameForScripts(name, a))
        SetActivity(a, looped, true);
}

// A call without parameters is treated as an empty activity name.
void AnimatedEntity::ActionSetActivity(ActionCall* call)
{
    SetActivityByName(call && !call->params.IsNone() ? call->params.ToString() : "", false);
}

void AnimatedEntity::ActionSetActivityLooped(ActionCall* call)
{
    SetActivityByName(call && !call->params.IsNone() ? call->params.ToString() : "", true);
}

} // namespace zel::ai
