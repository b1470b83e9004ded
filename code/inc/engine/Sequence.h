// Animation sequences of a model: the `anim` statements of its description, each one
// bone animation or a grid of them blended by pose parameters, with an activity, a
// weight, a speed, blend times, additive layers and timed frame commands; and the pose
// operations that sample sequences into a pose.
//
//     anim walk walk RUN 3          // one-line form: file, activity, weight
//     anim move
//     {
//         files { left mid right }
//         poseParameter MoveYaw -1 1
//         activity RUN
//         addLayer breathe
//         fc { frame 12 sound steps }
//     }
//
// The blending functions share module-level scratch poses: main thread only.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/ModelSkeleton.h"
#include "kernel/FixedString.h"
#include "kernel/Types.h"

namespace zel {

class Lexan;
class RenderModel;

constexpr u32 SEQUENCE_TEXT_STORE = 1024; // argument texts of one sequence's frame commands
constexpr u32 SEQUENCE_MAX_FILES = 64;    // names of one `files` list
constexpr u32 SEQUENCE_MAX_LAYERS = 32;   // layers after flattening
constexpr u32 SEQUENCE_MAX_COMMANDS = 256;
constexpr u32 SEQUENCE_MAX_BLEND_TO = 134;
constexpr u32 FRAME_COMMAND_TYPES = 32;
constexpr float SEQUENCE_NO_DURATION = 3.4028235e38f;

namespace frame_command {
enum : i32 { EVENT = 0, SOUND = 1, EFFECT = 2, CHILD_SOUND = 3, CHILD_EFFECT = 4 };
// -1 when unknown.
i32 FromName(const char* name);
const char* GetName(i32 type);
} // namespace frame_command

struct FrameCommand {
    float time = 0.0f; // fraction of the shortest animation once the statement is read
    i32 type = 0;
    i32 argument = -1; // offset into the sequence's text store, -1 for none
};

// Decoded animation bytes one model's sequences may hold, over all its files.
constexpr u64 MODEL_MAX_ANIMATION_BYTES = 64ull << 20;

// The animation files one model's sequences have opened: a file named by many sequences
// (or many times in one `files` list) is read once and shared, and the bytes of all of
// them count against MODEL_MAX_ANIMATION_BYTES.
struct AnimationFiles {
    std::unordered_map<std::string, std::shared_ptr<SourceAnimation>> opened; // by normalised path
    u64 bytes = 0;
};

struct BlendTo {
    i32 activity = 0;
    float time = 0.0f;
};

// What frame commands precache. Sound goes to the sound system (null while sound is off,
// which is no error); particle effects to the particle storage. Tests swap in counting
// fakes.
struct SequenceServices {
    void* (*precacheSound)(const char* name);
    void (*loadEffect)(const char* name);
    static SequenceServices& Get();
    static void Reset();
};

// Pose parameter values indexed by pose_parameter (MoveYaw .. RightButton).
using PoseParameters = float[6];

struct AnimationChoice {
    u32 count = 0;   // 1, 2 or 4
    u32 index[4] = {};
    float fx = 0.0f;
    float fy = 0.0f;
};

class Sequence {
public:
    Sequence() = default;
    Sequence(const Sequence&) = delete;
    Sequence& operator=(const Sequence&) = delete;

    // One `anim` statement after its keyword; modelDirectory joins the file names.
    // files (may be null: the statement's own) shares the animation files of a model.
    static bool Parse(Sequence& seq, Lexan& lex, const char* modelDirectory, const RenderModel& model,
                      AnimationFiles* files = nullptr);
    static bool ParseAnimBlock(Sequence& seq, Lexan& lex, const char* modelDirectory, const RenderModel& model,
                               AnimationFiles* files = nullptr);
    static void ParseFrameCommands(Sequence& seq, Lexan& lex);
    static float ComputeDuration(const Sequence& seq);

    float GetBlendTimeTo(i32 activity) const;
    bool UsesMoveYaw() const;
    const char* GetArgument(const FrameCommand& c) const
    {
        return c.argument < 0 ? nullptr : m_texts + c.argument;
    }
    // The shortest animation's length (0 without animations).
    float GetShortestLength() const;

    // --- pose blending ---
    static AnimationChoice SelectAnimations(const Sequence& seq, const PoseParameters values);
    static void AddAnimationsToPose(const Sequence& seq, const PoseParameters values, float time, Pose& pose,
                                    u32 maskA[8], u32 maskB[8]);
    static void BlendIntoPose(const Sequence& seq, float time, const PoseParameters values, Pose& pose,
                              u32 mask[8]);
    static void AddToPose(const Sequence& seq, float time, float weight, const PoseParameters values, Pose& pose,
                          u32 mask[8]);
    static PoseEntry SampleBoneTransform(const Sequence& seq, u32 bone, float time, const PoseParameters values);

    FixedString<64> name;
    i32 activity = 134;
    i32 transitionFrom = 134;
    i32 transitionTo = 134;
    u32 weight = 1;
    std::vector<std::shared_ptr<SourceAnimation>> animations; // shared with the model's other sequences
    std::vector<const Sequence*> layers;
    float duration = SEQUENCE_NO_DURATION;
    float speed = 1.0f;
    float defaultBlendTime = 0.1f;
    std::vector<BlendTo> blendTo;
    u32 poseX = 6;
    u32 poseY = 6;
    float xMin = 0.0f, yMin = 0.0f, xMax = 0.0f, yMax = 0.0f;
    std::vector<FrameCommand> commands;

private:
    i32 StoreText(const char* text, u32 length);
    char m_texts[SEQUENCE_TEXT_STORE] = {};
    u32 m_textUsed = 0;
    bool m_storeFullWarned = false;
};

// Per-bone pose operations over the masked bones.
namespace pose {
// a toward b by t: rotation Slerp(a, b, t), position a + (b - a) t.
void BlendToward(Pose& a, const Pose& b, float t, const u32 mask[8]);
// p × slerp(s1, s2, t), position p + lerp(s1, s2, t).
void AddBlended(Pose& p, const Pose& s1, const Pose& s2, float t, const u32 mask[8]);
} // namespace pose

} // namespace zel
