// Animation: one keyframe animation of a window. Keys give values at points of the
// animation's length, values in between are interpolated and applied to the window's
// rectangle, to one of its layers or through a script function; action keys call script
// functions as play passes them. The window owns its animations and advances the playing
// ones each frame with the real or the game frame time.
//
// Callbacks and key functions are called with the window's script table and the
// animation. Everything that needs the window resolves its UI handle first: an animation
// whose window is gone does nothing.
#pragma once

#include <initializer_list>
#include <vector>

#include "kernel/ClassRegistry.h"
#include "kernel/FixedString.h"
#include "kernel/Variant.h"
#include "script/ScriptTable.h"
#include "ui/UiDefs.h"

namespace zel {

class Wnd;

// What a parameter animates.
enum AnimationParamType : i32 {
    ANIM_WND_LEFT = 0,
    ANIM_WND_TOP = 1,
    ANIM_WND_WIDTH = 2,
    ANIM_WND_HEIGHT = 3,
    ANIM_LAYER_LEFT = 4,
    ANIM_LAYER_TOP = 5,
    ANIM_LAYER_WIDTH = 6,
    ANIM_LAYER_HEIGHT = 7,
    ANIM_LAYER_ALPHA = 8,
    ANIM_LAYER_COLOR = 9,
    ANIM_TEX_U0 = 10,
    ANIM_TEX_V0 = 11,
    ANIM_TEX_U1 = 12,
    ANIM_TEX_V1 = 13,
    ANIM_USER = 14,
};

enum AnimationInterpolation : i32 {
    ANIM_LINEAR = 0,
    ANIM_COLOR = 1,
    ANIM_STEP = 2,
};

// A key array adds parameters for at most this many ids at once (each id makes its own
// parameters, and the ids come from scripts).
constexpr i32 ANIM_MAX_KEY_IDS = 256;
// Parameters and keys one animation may hold.
constexpr i32 ANIM_MAX_PARAMS = 4096;
constexpr i32 ANIM_MAX_KEYS = 65536;

struct AnimationKey {
    float time = 0.0f;     // fraction of the length
    float timeSec = -1.0f; // seconds; -1 when not given
    Variant value;
    ScriptDict timeFunc;
    ScriptDict timeSecFunc;
    ScriptDict func; // the value function, or the action of an action key
};

struct AnimationParam {
    FixedString<UI_NAME_LENGTH> name;
    i32 layer = -1;
    i32 appearance = 0;
    i32 type = ANIM_USER;
    i32 interpolation = ANIM_LINEAR;
    ScriptDict setVal;
    std::vector<AnimationKey> keys;
    bool keysSorted = true;
    VariantType valType = VALUE_FLOAT;
    i32 id = -1;
    bool active = true;
};

struct AnimationInfo {
    FixedString<UI_NAME_LENGTH> name;
    float length = 0.0f;
    ScriptDict lengthFunc;
    bool loop = false;
    std::vector<AnimationParam> params;
    std::vector<AnimationKey> actionKeys;
    bool actionKeysSorted = true;
    ScriptDict onStart, onStop, onInit, onUpdate;
    bool gameTimeRelated = false;

    // Reads the description (name, length, loop, callbacks, "keys", "paramInfo"); false
    // when something was logged, with what loaded kept.
    bool LoadFromScript(const char* animName, const ScriptDict& table, const char* wndName);
    // Adds the keys of the array keysName of table, offset by startTimeSec, once per id
    // firstId..lastId (-1..-1: the definition's own parameters).
    bool LoadKeys(const char* keysName, const ScriptDict& table, const char* wndName, float startTimeSec, i32 firstId,
                  i32 lastId);
};

class Animation : public zelUnk {
public:
    static ClassDesc s_classDesc;

    Animation();
    ~Animation() override;

    // Stores owner and id, reads the description and initialises; false when the owner
    // is not a live window or initialisation failed.
    bool LoadFromScript(i32 owner, i32 id, const ScriptDict& table, const char* name);
    // A copy of another animation's description for a new owner, initialised.
    bool InitFromPrototype(i32 owner, i32 id, const Animation& prototype);
    bool Init();

    // keyTime: the fraction of the length to begin at.
    void Start(float keyTime);
    void Stop();
    void Update(float dt);
    void Enable(bool enable);

    bool IsPlaying() const { return m_playing; }
    bool IsEnabled() const { return m_enabled; }
    bool IsInitialised() const { return m_initialised; }
    bool IsGameTimeRelated() const { return m_info.gameTimeRelated; }
    bool IsLooped() const { return m_info.loop; }
    const char* GetName() const { return m_info.name.CStr(); }
    i32 GetId() const { return m_id; }
    i32 GetOwner() const { return m_owner; }
    float GetLength() const { return m_info.length; }
    float GetCurrentTime() const { return m_time; }
    const AnimationInfo& GetInfo() const { return m_info; }
    // A script called by this animation is running.
    bool IsBusy() const { return m_callDepth > 0; }

    void SetLength(float seconds);
    void RecalcLength();
    void RecalcTimes();
    void RecalcKeys();
    float GetLengthToFit() const;
    bool AddKeys(const char* keysName, float startTimeSec, i32 firstId, i32 lastId);
    void ClearKeys();
    void ClearKeysById(i32 firstId, i32 lastId);
    void ActivateKeys(i32 firstId, i32 lastId, bool deactivateOthers);
    void DeactivateKeys(i32 firstId, i32 lastId);
    void BeginDynamicInit() { m_dynamicInit = true; }
    void EndDynamicInit();

private:
    Wnd* Owner() const;
    // Calls fn(windowTable, animation, extra...) ; false on a script error (logged with
    // the format, which takes window name, animation name and the error).
    bool CallScript(const ScriptDict& fn, const char* errorFormat, Variant* result, std::initializer_list<Variant> extra);
    void TimesToRel();
    void ResetCurrentKeys();
    void SizeValues();
    void RecalcKeyValue(size_t p, size_t k);
    void Apply(size_t p, float t);
    void SetCurValue(const AnimationParam& param, const Variant& value);
    void FireActions(float t);

    AnimationInfo m_info;
    i32 m_owner = UI_HANDLE_NONE;
    i32 m_id = -1;
    float m_time = 0.0f;
    std::vector<i32> m_currentKeys;
    i32 m_lastAction = -1;
    std::vector<std::vector<Variant>> m_values;
    bool m_playing = false;
    bool m_initialised = false;
    bool m_enabled = true;
    bool m_dynamicInit = false;
    bool m_timesChanged = false;
    i32 m_callDepth = 0;
};

} // namespace zel
