// Keyframe animations of windows: the description read from a window's "animations"
// table, key times and values computed when play starts, and the per-frame step that
// interpolates and applies them. Definitions and key functions come from mods: key
// counts and id ranges are bounded, and times that are not finite numbers are never
// sorted or searched.
#include "ui/misc/Animation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "script/ScriptObject.h"
#include "ui/UiManager.h"
#include "ui/UiUtils.h"
#include "ui/windows/Wnd.h"

namespace zel {

namespace {

zelUnk* CreateAnimation() { return new Animation(); }

// A time read from a script: a value that is not finite becomes the fallback.
float FiniteOr(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

// A key position of a number given as a time or a function.
bool ReadTime(const ScriptDict& key, const char* name, float& out, ScriptDict& fn, bool& found)
{
    // The return value and found are the same answer. A function is only stored here; RecalcTimes
    // calls it when play starts. A number that is not finite becomes -1, which as timeSec means
    // that no time in seconds is given.
    const ScriptValueType type = key.GetType(name);
    if (type == ScriptValueType::Function)
        return found = key.GetFunction(name, fn);
    if (type == ScriptValueType::Float || type == ScriptValueType::Int) {
        float v = 0.0f;
        found = key.GetFloat(name, v);
        out = FiniteOr(v, -1.0f);
        return found;
    }
    return found = false;
}

// The keys around t in a list: next is the first key at or after t within the length;
// prev is the same key when it lies exactly at t, else the one before. Without a next
// key prev is the last key within the length.
void FindKeys(const std::vector<AnimationKey>& keys, bool sorted, float t, i32& prev, i32& next)
{
    // -1 stands for no key.
    prev = next = -1;
    // The binary search is valid only on sorted keys. An unsorted list skips it and falls through
    // to the last key within the length.
    if (sorted) {
        auto it = std::lower_bound(keys.begin(), keys.end(), t,
                                   [](const AnimationKey& k, float value) { return k.time < value; });
        // Times above 1 lie past the end and are never returned, which is why 2.0 serves elsewhere
        // as the time of a key that must not play.
        if (it != keys.end() && it->time <= 1.0f) {
            next = static_cast<i32>(it - keys.begin());
            // With keys at 0, 0.5 and 1, t = 0.25 gives prev 0 and next 1, while t = 0.5 gives 1
            // for both. Before the first key next is 0 and prev stays -1, so callers must test
            // prev.
            prev = it->time == t ? next : next - 1;
            return;
        }
    }
    for (size_t i = keys.size(); i-- > 0;)
        if (keys[i].time <= 1.0f) {
            prev = static_cast<i32>(i);
            return;
        }
}

// Each of the four bytes is blended by itself, since blending the packed number would carry from
// one channel into the next. From 0x00 to 0xFF at f = 0.5 a byte becomes 127.
Variant InterpolateColour(const Variant& a, const Variant& b, float f)
{
    const u32 ca = static_cast<u32>(a.ToInt());
    const u32 cb = static_cast<u32>(b.ToInt());
    u32 out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const float pa = static_cast<float>((ca >> shift) & 0xFF);
        const float pb = static_cast<float>((cb >> shift) & 0xFF);
        const i32 c = static_cast<i32>(pa + (pb - pa) * f); // toward zero
        out |= static_cast<u32>(std::clamp(c, 0, 255)) << shift;
    }
    Variant v;
    v.SetUInt(out);
    return v;
}

// The comparison is a valid order only for finite times; a NaN would break std::sort. FiniteOr
// guards the places where times come from scripts. Keys with equal times have no guaranteed order
// afterwards.
void SortKeys(std::vector<AnimationKey>& keys)
{
    std::sort(keys.begin(), keys.end(), [](const AnimationKey& a, const AnimationKey& b) { return a.time < b.time; });
}

} // namespace

// Declared ahead because the class description points to this table, which needs the script
// functions defined at the end.
extern const ScriptMethodRecord ANIMATION_METHODS[];

ClassDesc Animation::s_classDesc = {"Animation", sizeof(Animation), &CreateAnimation, &zelUnk::Destroy,
                                    &zelUnk::s_classDesc, -1, -1, 0xFFFFFFFFu, ANIMATION_METHODS};

Animation::Animation() { SetClassDesc(&s_classDesc); }

// Destroying a playing animation still ends it properly: Stop runs onStop and posts the stop
// events.
Animation::~Animation() { Stop(); }

// The window is held as a handle and looked up each time, because scripts can destroy it. Callers
// must test for null and must not keep the pointer across a script call.
Wnd* Animation::Owner() const
{
    UiManager* ui = UiManager::Get();
    return ui && m_owner != UI_HANDLE_NONE ? ui->GetWnd(m_owner) : nullptr;
}

bool Animation::CallScript(const ScriptDict& fn, const char* errorFormat, Variant* result,
                           std::initializer_list<Variant> extra)
{
    // Runs a script function with the window's table, this animation and then the extra arguments.
    // Returns true only if the function ran. When there is no window or function, or the call
    // cannot begin, result is left as it was; when the run fails, it is reset to none.
    Wnd* w = Owner();
    if (!w || !fn.IsValid())
        return false;
    // The name is kept: the call may destroy the window.
    const std::string wndName = w->GetName();
    UiScriptCall call;
    if (!call.BeginFunction(fn))
        return false;
    // Counts the running script calls of this animation. The destructor lowers the count again on
    // every way out of the function.
    struct Depth {
        i32& d;
        explicit Depth(i32& v) : d(v) { ++d; }
        ~Depth() { --d; }
    } depth(m_callDepth);
    // A window without a table still gets a placeholder as first argument, so that the animation
    // stays the second.
    const ScriptDict table = w->GetScriptTable();
    if (table.IsValid())
        call.PushDict(table);
    else
        call.PushString(nullptr);
    call.PushObject(this);
    for (const Variant& v : extra)
        call.PushVariant(v);
    // One return value is requested only if the caller wants a result.
    if (!call.Run(result ? 1 : 0)) {
        // errorFormat must take exactly three strings: window name, animation name and error text,
        // in this order.
        ZEL_LOG_ERROR(errorFormat, wndName.c_str(), GetName(), call.GetError());
        if (result)
            result->Reset();
        return false;
    }
    // A function that ran but gave no readable value still counts as success, with a result of
    // none. RecalcKeyValue tells the two cases apart.
    if (result && !call.PopVariant(*result))
        result->Reset();
    return true;
}

// ---- description ----

bool AnimationInfo::LoadFromScript(const char* animName, const ScriptDict& table, const char* wndName)
{
    if (!animName || !*animName) {
        ZEL_LOG_ERROR("AnimationInfo::LoadFromScript - empty animation name");
        return false;
    }
    name.Assign(animName);
    // A length function is only stored; RecalcLength calls it, at the latest when play starts.
    if (table.GetType("length") == ScriptValueType::Function) {
        table.GetFunction("length", lengthFunc);
    } else {
        float l = 0.0f;
        if (table.GetFloat("length", l))
            length = FiniteOr(l, 0.0f);
    }
    table.GetBool("loop", loop);
    table.GetFunction("onInit", onInit);
    table.GetFunction("onStart", onStart);
    table.GetFunction("onStop", onStop);
    table.GetFunction("onUpdate", onUpdate);
    table.GetBool("gameTimeRelated", gameTimeRelated);
    // The id range -1..-1 makes one pass with id -1, which keeps the parameter names without a
    // suffix.
    return LoadKeys("keys", table, wndName, 0.0f, -1, -1);
}

bool AnimationInfo::LoadKeys(const char* keysName, const ScriptDict& table, const char* wndName, float startTimeSec,
                             i32 firstId, i32 lastId)
{
    MemoryTagScope tag("UI");
    const char* an = name.CStr();
    ScriptDict keys;
    // No key table is not an error: an animation may consist of its callbacks alone. AddKeys
    // therefore also succeeds, adding nothing, for a name that does not exist.
    if (!keysName || !table.GetDict(keysName, keys))
        return true;
    // Computed in 64 bits because the difference of two extreme 32-bit ids would overflow. A range
    // with lastId below firstId passes: it makes no parameters, but its action keys are still
    // added.
    if (static_cast<i64>(lastId) - firstId + 1 > ANIM_MAX_KEY_IDS) {
        ZEL_LOG_ERROR("AnimationInfo::LoadKeys - too many ids (wnd name: %s, animation: %s, ids: %d..%d, most: %d)",
                      wndName, an, firstId, lastId, ANIM_MAX_KEY_IDS);
        return false;
    }
    ScriptDict paramInfo;
    table.GetDict("paramInfo", paramInfo);
    // A bad entry only turns the result to false. It is logged and skipped, and the rest still
    // loads.
    bool r = true;
    bool capped = false;
    // Keys from earlier loads count too, so repeated AddKeys calls cannot pass ANIM_MAX_KEYS.
    size_t keyCount = actionKeys.size();
    for (const AnimationParam& p : params)
        keyCount += p.keys.size();
    const int count = keys.GetLength();
    for (int i = 0; i < count; ++i) {
        ScriptDict element;
        if (keys.GetTypeByIndex(i) != ScriptValueType::Table || !keys.GetDictByIndex(i, element)) {
            ZEL_LOG_ERROR("AnimationInfo::LoadFromScript - invalid key (wnd name: %s, animation: %s, key idx: %d)",
                          wndName, an, i);
            r = false;
            continue;
        }
        AnimationKey base;
        bool found = false;
        // timeSec wins when both are given; time is looked at only if timeSec is missing or
        // unreadable.
        bool isSec = ReadTime(element, "timeSec", base.timeSec, base.timeSecFunc, found);
        if (!found && !ReadTime(element, "time", base.time, base.timeFunc, found)) {
            ZEL_LOG_ERROR("AnimationInfo::LoadFromScrip - none of keys \"time\" or \"timeSec\" was found (wnd name: "
                          "%s, animation: %s, key idx: %d)",
                          wndName, an, i);
            r = false;
            continue;
        }
        // Shifts the key by the start time in its own unit. With startTimeSec = 2 and a length of
        // 4, a time of 0.25 becomes 0.75. Times given as functions are not shifted, as their
        // values do not exist yet.
        if (isSec && !base.timeSecFunc.IsValid())
            base.timeSec = startTimeSec + base.timeSec;
        else if (!isSec && !base.timeFunc.IsValid() && length != 0.0f)
            base.time = FiniteOr(startTimeSec / length + base.time, 2.0f);
        // The pairs are read first: making parameters below touches no script.
        struct Pair {
            std::string key;
            Variant value;
            ScriptDict fn;
            bool ok = true;
        };
        std::vector<Pair> pairs;
        {
            ScriptDictIter it(element);
            for (bool more = it.First(); more; more = it.Next()) {
                Pair p;
                const char* ks = nullptr;
                int ki = 0;
                if (it.GetKeyString(ks) && ks) {
                    p.key = ks;
                } else if (it.GetKeyInt(ki)) {
                    // A numeric table key becomes its decimal text, so entry 1 names a parameter
                    // "1".
                    p.key = std::to_string(ki);
                } else {
                    ZEL_LOG_ERROR("AnimationInfo::LoadFromScript - invalid table key (wnd name: %s, animation: %s, "
                                  "time: %f)",
                                  wndName, an, static_cast<double>(base.time));
                    r = false;
                    continue;
                }
                if (p.key == "time" || p.key == "timeSec")
                    continue;
                if (!it.GetValueFunction(p.fn)) {
                    p.ok = ScriptTableVal2Variant(it, p.value);
                    // Numbers are floats; a colour such as 0xFF0000FF does not fit one, so
                    // large whole numbers keep their exact bits.
                    const VariantType t = p.value.GetType();
                    float f = 0.0f;
                    int bits = 0;
                    if (p.ok && (t == VALUE_INT || t == VALUE_UINT || t == VALUE_FLOAT) && it.GetValueFloat(f) &&
                        it.GetValueInt(bits)) {
                        // 16777216 is 2 to the power 24, up to which a float holds every whole
                        // number. 0xFF0000FF would round to 0xFF000100 and lose its low byte. The
                        // negated comparison also sends a NaN to the integer branch.
                        if (!(std::fabs(f) < 16777216.0f))
                            f < 0.0f ? p.value.SetInt(bits) : p.value.SetUInt(static_cast<u32>(bits));
                        else
                            p.value.SetFloat(f);
                    }
                }
                pairs.push_back(std::move(p));
            }
        }
        for (Pair& p : pairs) {
            if (p.key == "action") {
                if (!p.fn.IsValid()) {
                    ZEL_LOG_ERROR("AnimationInfo::LoadFromScript - invalid \"action\" function (wnd name: %s, "
                                  "animation: %s, time: %f)",
                                  wndName, an, static_cast<double>(base.time));
                    r = false;
                    continue;
                }
                // Reaching a limit only sets the flag. The message after the loop then appears
                // once and not for every key left out.
                if (keyCount >= static_cast<size_t>(ANIM_MAX_KEYS)) {
                    capped = true;
                    continue;
                }
                AnimationKey k = base;
                k.func = p.fn;
                if (!actionKeys.empty() && k.time < actionKeys.back().time)
                    actionKeysSorted = false;
                actionKeys.push_back(std::move(k));
                ++keyCount;
                continue;
            }
            if (!p.fn.IsValid() && !p.ok) {
                ZEL_LOG_ERROR("AnimationInfo::LoadFromScript - invalid value (wnd name: %s, animation: %s, time: %f, "
                              "param: %s)",
                              wndName, an, static_cast<double>(base.time), p.key.c_str());
                r = false;
                continue;
            }
            // The counter has 64 bits so that ++id cannot overflow when lastId is the largest
            // 32-bit value. Each id gets its own parameter with a copy of the key: "alpha" with
            // ids 3..4 fills "alpha_3" and "alpha_4".
            for (i64 id = firstId; id <= lastId; ++id) {
                char paramName[UI_NAME_LENGTH * 2];
                if (id == -1)
                    std::snprintf(paramName, sizeof paramName, "%s", p.key.c_str());
                else
                    std::snprintf(paramName, sizeof paramName, "%s_%d", p.key.c_str(), static_cast<i32>(id));
                // The name is cut to the stored length before the search. Comparing the uncut name
                // would never match a long one and would add a new parameter for every key.
                FixedString<UI_NAME_LENGTH> n;
                n.AssignN(paramName, static_cast<u32>(std::min<size_t>(std::strlen(paramName), UI_NAME_LENGTH)));
                AnimationParam* param = nullptr;
                // Keys of one name and id gather in one parameter, also across several loads.
                for (AnimationParam& q : params)
                    if (q.id == id && std::strcmp(q.name.CStr(), n.CStr()) == 0)
                        param = &q;
                if (keyCount >= static_cast<size_t>(ANIM_MAX_KEYS) ||
                    (!param && params.size() >= static_cast<size_t>(ANIM_MAX_PARAMS))) {
                    capped = true;
                    break;
                }
                if (!param) {
                    // This may move the whole vector, so param is taken after it and used only
                    // until the next id.
                    params.emplace_back();
                    param = &params.back();
                    param->name = n;
                    param->id = static_cast<i32>(id);
                }
                AnimationKey k = base;
                // Value and function are both stored; RecalcKeyValue uses the function if there is
                // one.
                k.value = p.value;
                k.func = p.fn;
                if (!param->keys.empty() && k.time < param->keys.back().time)
                    param->keysSorted = false;
                param->keys.push_back(std::move(k));
                ++keyCount;
            }
        }
    }
    if (capped) {
        ZEL_LOG_ERROR("AnimationInfo::LoadKeys - too many keys or parameters (wnd name: %s, animation: %s, most: %d "
                      "keys, %d parameters)",
                      wndName, an, ANIM_MAX_KEYS, ANIM_MAX_PARAMS);
        r = false;
    }
    // Goes over all parameters, including those of earlier loads, so a later AddKeys applies
    // paramInfo to them again.
    for (AnimationParam& p : params) {
        std::string lookup = p.name.CStr();
        // Names with an id share the entry of their plain name. Only the last underscore is cut,
        // so "my_alpha_3" is looked up as "my_alpha".
        if (p.id != -1)
            if (const size_t us = lookup.rfind('_'); us != std::string::npos)
                lookup.resize(us);
        ScriptDict info;
        if (!paramInfo.IsValid() || !paramInfo.GetDict(lookup.c_str(), info))
            continue;
        info.GetInt("type", p.type);
        const char* vt = nullptr;
        const VariantType named = info.GetString("valType", vt) && vt ? Variant::TypeFromName(vt) : VALUE_NONE;
        // An explicit, known valType wins. Otherwise colours are unsigned integers and everything
        // else is a float.
        p.valType = named != VALUE_NONE ? named : p.type == ANIM_LAYER_COLOR ? VALUE_UINT : VALUE_FLOAT;
        if (!info.GetInt("interpolation", p.interpolation))
            p.interpolation = p.type == ANIM_LAYER_COLOR ? ANIM_COLOR : ANIM_LINEAR;
        info.GetInt("layer", p.layer);
        info.GetInt("appearance", p.appearance);
        info.GetFunction("setVal", p.setVal);
        // Plain numbers were stored as floats above, so a parameter declared as integer has its
        // key values converted here.
        if (p.valType == VALUE_INT || p.valType == VALUE_UINT)
            for (AnimationKey& k : p.keys)
                if (k.value.GetType() == VALUE_FLOAT) {
                    const i32 v = k.value.ToInt();
                    if (p.valType == VALUE_UINT)
                        k.value.SetUInt(static_cast<u32>(v));
                    else
                        k.value.SetInt(v);
                }
        if (p.type == ANIM_USER && !p.setVal.IsValid()) {
            ZEL_LOG_ERROR("AnimationInfo::LoadFromScript - cannot find \"setVal\" function for user param (wnd name: "
                          "%s, animation: %s, param: %s)",
                          wndName, an, p.name.CStr());
            r = false;
        }
    }
    return r;
}

// ---- the animation ----

bool Animation::LoadFromScript(i32 owner, i32 id, const ScriptDict& table, const char* name)
{
    m_owner = owner;
    m_id = id;
    Wnd* w = Owner();
    if (!w)
        return false;
    // The result is not used: an animation with some bad keys is still set up with those that
    // loaded.
    m_info.LoadFromScript(name, table, w->GetName());
    return Init();
}

bool Animation::InitFromPrototype(i32 owner, i32 id, const Animation& prototype)
{
    m_owner = owner;
    m_id = id;
    // Copies the whole description, keys and functions included, so nothing is read from the
    // script table again. Values and playing state are not taken over.
    m_info = prototype.m_info;
    m_enabled = prototype.m_enabled;
    return Init();
}

bool Animation::Init()
{
    if (m_owner == UI_HANDLE_NONE || m_id == -1) {
        ZEL_LOG_ERROR("Animation::Init error - invalid params");
        return false;
    }
    // Runs before the lists are sized, so that keys added or removed by the callback are counted.
    // m_initialised is not yet set for a new animation, so a Start from here does nothing.
    if (m_info.onInit.IsValid() && Owner())
        CallScript(m_info.onInit, "Animation::Init - script error (wndName: %s, animation: %s, error: %s", nullptr, {});
    SizeValues();
    ResetCurrentKeys();
    // With a length function the length is not known yet; Start converts the times once it has
    // been computed.
    if (!m_info.lengthFunc.IsValid())
        TimesToRel();
    m_initialised = true;
    return true;
}

// Keeps m_values parallel to the parameters and their keys, one slot each. Every slot is emptied,
// so RecalcKeys must follow before the animation can show anything.
void Animation::SizeValues()
{
    m_values.resize(m_info.params.size());
    for (size_t p = 0; p < m_info.params.size(); ++p)
        m_values[p].assign(m_info.params[p].keys.size(), Variant());
}

// Must be called whenever the number of parameters changes, since Apply indexes this list by
// parameter. With -1 everywhere, stepped parameters are set again and actions fire from the first.
void Animation::ResetCurrentKeys()
{
    m_currentKeys.assign(m_info.params.size(), -1);
    m_lastAction = -1;
}

// Turns times in seconds into fractions of the length: 1 s of 4 becomes 0.25. timeSec itself is
// kept, so the conversion can be repeated whenever the length changes.
void Animation::TimesToRel()
{
    m_timesChanged = false;
    Wnd* w = Owner();
    if (!w)
        return;
    const float length = m_info.length;
    auto convert = [&](AnimationKey& k, const char* paramName) {
        // A negative timeSec marks a key given as a fraction, whose time stays as it is. A
        // negative length converts nothing.
        if (k.timeSec < 0.0f || length < 0.0f)
            return;
        // A key of an animation without length lies at its end (0 seconds) or past it.
        k.time = length > 0.0f ? k.timeSec / length : (k.timeSec > 0.0f ? 2.0f : 0.0f);
        // Such a key is reported but kept. Its time is above 1, so FindKeys passes over it and
        // RecalcKeyValue computes no value for it.
        if (k.timeSec > length)
            ZEL_LOG_ERROR("Animation::TimesToRel - key time is greater than animation length (wndName: %s, animation: "
                          "%s, param: %s, timeSec: %f, anim length: %f)",
                          w->GetName(), GetName(), paramName, static_cast<double>(k.timeSec),
                          static_cast<double>(length));
    };
    for (AnimationParam& p : m_info.params)
        if (p.active)
            for (AnimationKey& k : p.keys)
                convert(k, p.name.CStr());
    for (AnimationKey& k : m_info.actionKeys)
        convert(k, "action");
}

void Animation::RecalcTimes()
{
    // Functions may change the keys: every index is checked again after a call.
    const char* err = "Animation::RecalcTimes - script error (wndName: %s, animation: %s, error: %s";
    // list fetches the key vector afresh from its owner, because a script call may have moved or
    // removed it. An owner of SIZE_MAX stands for the action keys, any other number for a
    // parameter index.
    auto recalc = [&](std::vector<AnimationKey>* (*list)(AnimationInfo&, size_t), size_t owner, i32 argId) {
        for (size_t k = 0;; ++k) {
            std::vector<AnimationKey>* keys = list(m_info, owner);
            if (!keys || k >= keys->size())
                return;
            AnimationKey& key = (*keys)[k];
            if (!key.timeFunc.IsValid() && !key.timeSecFunc.IsValid())
                continue;
            // Set before the call, so Start converts the times even if the function fails.
            m_timesChanged = true;
            const bool sec = key.timeSecFunc.IsValid();
            // A copy, since the reference into the key may be invalid as soon as the script runs.
            const ScriptDict fn = sec ? key.timeSecFunc : key.timeFunc;
            Variant v;
            v.SetFloat(sec ? key.timeSec : key.time);
            Variant arg;
            arg.SetInt(argId);
            // On a script error the key keeps its old time.
            if (!CallScript(fn, err, &v, {arg}))
                continue;
            keys = list(m_info, owner);
            if (!keys || k >= keys->size())
                return;
            // The new time may break the order; clearing the flag makes Start sort this list.
            if (owner == SIZE_MAX)
                m_info.actionKeysSorted = false;
            else
                m_info.params[owner].keysSorted = false;
            // A value that is not finite becomes -1 seconds, which means none given, or fraction
            // 2, which lies past the end.
            if (sec)
                (*keys)[k].timeSec = FiniteOr(v.ToFloat(), -1.0f);
            else
                (*keys)[k].time = FiniteOr(v.ToFloat(), 2.0f);
        }
    };
    // An inactive or vanished parameter gives null, which ends its loop.
    auto paramKeys = [](AnimationInfo& info, size_t p) -> std::vector<AnimationKey>* {
        return p < info.params.size() && info.params[p].active ? &info.params[p].keys : nullptr;
    };
    auto actionKeys = [](AnimationInfo& info, size_t) -> std::vector<AnimationKey>* { return &info.actionKeys; };
    // The size is read again for every parameter because the functions can add or remove some.
    // Each function receives the id of its parameter.
    for (size_t p = 0; p < m_info.params.size(); ++p)
        recalc(paramKeys, p, m_info.params[p].id);
    // Action keys belong to no parameter, so their functions receive -1.
    recalc(actionKeys, SIZE_MAX, -1);
}

void Animation::RecalcLength()
{
    if (!Owner() || !m_info.lengthFunc.IsValid())
        return;
    Variant v;
    v.SetFloat(m_info.length);
    // If the function fails, the old length stays and nothing is converted.
    if (!CallScript(m_info.lengthFunc, "Animation::RecalcLength - script error (wndName: %s, animation: %s, error: %s",
                    &v, {}))
        return;
    m_info.length = FiniteOr(v.ToFloat(), 0.0f);
    // During a dynamic init the conversion is only noted, so that several changes lead to one
    // conversion at the end.
    if (m_dynamicInit)
        m_timesChanged = true;
    else
        TimesToRel();
}

void Animation::SetLength(float seconds)
{
    // With a length function this value lasts only until RecalcLength next succeeds, so converting
    // the times now would be wasted.
    m_info.length = FiniteOr(seconds, 0.0f);
    if (m_info.lengthFunc.IsValid())
        return;
    if (m_dynamicInit)
        m_timesChanged = true;
    else
        TimesToRel();
}

// Counts only active parameters and keys with a time in seconds. Action keys and keys given as
// fractions have no influence, and without any fitting key the result is 0.
float Animation::GetLengthToFit() const
{
    float most = 0.0f;
    for (const AnimationParam& p : m_info.params)
        if (p.active)
            for (const AnimationKey& k : p.keys)
                most = std::max(most, k.timeSec);
    return most;
}

void Animation::RecalcKeyValue(size_t p, size_t k)
{
    // Both lists are checked, as a script may have changed the keys since the values were sized.
    if (p >= m_values.size() || k >= m_values[p].size() || p >= m_info.params.size() ||
        k >= m_info.params[p].keys.size())
        return;
    // Emptied first, so every early return below leaves the slot at none and not at a stale value.
    m_values[p][k].Reset();
    const AnimationParam& param = m_info.params[p];
    const AnimationKey& key = param.keys[k];
    Wnd* w = Owner();
    // A key past the end is never shown, so its function is not called.
    if (key.time > 1.0f || !w)
        return;
    if (!key.func.IsValid()) {
        if (!key.value.IsNone())
            m_values[p][k] = key.value;
        return;
    }
    Variant previous;
    // A key function receives the value of the key before it, or 0 for the first. Three keys that
    // each return the previous value plus 10 give 10, 20 and 30. This is why keys must be computed
    // in ascending order, after sorting.
    if (k == 0)
        previous.SetFloat(0.0f);
    else
        previous = m_values[p][k - 1];
    Variant id;
    id.SetInt(param.id);
    // Names and function are copied because the call may destroy the window or change the
    // parameters. param and key must not be used after it.
    const std::string wndName = w->GetName();
    const std::string paramName = param.name.CStr();
    const ScriptDict fn = key.func;
    Variant result;
    switch (param.valType) {
    case VALUE_INT: result.SetInt(0); break;
    case VALUE_UINT: result.SetUInt(0); break;
    case VALUE_STRING: result.SetString(""); break;
    case VALUE_BOOL: result.SetBool(false); break;
    case VALUE_VECTOR3: result.SetVec3(0, 0, 0); break;
    case VALUE_QUATERNION: result.SetQuaternion(0, 0, 0, 0); break;
    default: result.SetFloat(0.0f); break;
    }
    const bool ran = CallScript(fn, "Animation::RecalcKeyValue - script error (wndName: %s, animation: %s, error: %s",
                                &result, {previous, id});
    // A failed run was already logged by CallScript, so only a missing value is reported here. In
    // both cases the slot stays at none.
    if (!ran || result.IsNone()) {
        if (ran)
            ZEL_LOG_ERROR("RecalcKeyValueInternal: cannot calculate value (window: %s, animation: %s, param: %s, "
                          "keyId: %d)",
                          wndName.c_str(), GetName(), paramName.c_str(), static_cast<i32>(k));
        return;
    }
    // Checked again because the function may have shortened the lists.
    if (p < m_values.size() && k < m_values[p].size())
        m_values[p][k] = result;
}

// Ascending key order matters, since each function builds on the value before. All bounds are read
// anew on every step, because the functions can change the parameters.
void Animation::RecalcKeys()
{
    for (size_t p = 0; p < m_info.params.size(); ++p)
        if (m_info.params[p].active)
            for (size_t k = 0; p < m_info.params.size() && k < m_info.params[p].keys.size(); ++k)
                RecalcKeyValue(p, k);
}

// Prepares and begins play. The order is fixed: times and length from their functions, conversion
// to fractions, sorting, then values. keyTime is a fraction of the length, not seconds.
void Animation::Start(float keyTime)
{
    // Starting a playing animation does nothing; it must be stopped first to begin again.
    if (!m_initialised || m_playing)
        return;
    // Scripts run below: objects they remove stay in memory until this returns.
    UiEventPass pass(UiManager::Get());
    if (m_info.onStart.IsValid()) {
        if (!Owner())
            return;
        CallScript(m_info.onStart, "Animation::Start - script error (wndName: %s, animation: %s, error: %s", nullptr,
                   {});
        if (m_playing)
            return; // the callback started it
    }
    // While this is set, a SetLength, RecalcLength or AddKeys called from the functions below only
    // notes that times changed. The conversion then happens once, with the final length.
    m_dynamicInit = true;
    RecalcTimes();
    RecalcLength();
    m_dynamicInit = false;
    if (m_timesChanged)
        TimesToRel();
    // Sorting must come before the values are computed: they are stored by key position, and a key
    // function depends on the key before it.
    for (AnimationParam& p : m_info.params)
        if (p.active && !p.keysSorted) {
            SortKeys(p.keys);
            p.keysSorted = true;
        }
    if (!m_info.actionKeysSorted) {
        SortKeys(m_info.actionKeys);
        m_info.actionKeysSorted = true;
    }
    SizeValues();
    RecalcKeys();
    ResetCurrentKeys();
    // With a length of 4, a keyTime of 0.5 starts at 2 seconds.
    m_time = m_info.length * FiniteOr(keyTime, 0.0f);
    m_playing = true;
    // Shows the starting values at once and not only in the next frame. m_playing must already be
    // true, or Update would return. An animation of length 0 that does not loop ends within this
    // call.
    Update(0.0f);
}

void Animation::Update(float dt)
{
    if (!m_initialised || !m_playing || !Owner())
        return;
    UiEventPass pass(UiManager::Get());
    // A step that is not finite counts as 0, so it cannot spoil m_time for good.
    m_time += FiniteOr(dt, 0.0f);
    const float length = m_info.length;
    // An animation without length counts as finished, which also avoids dividing by 0.
    double t = length == 0.0f ? 1.0 : static_cast<double>(m_time) / length;
    // Keeps only the part of a lap: a time of 5 with a length of 2 gives t = 2.5, then 0.5, and
    // m_time becomes 1. The reset lets the actions fire again in the new lap.
    if (t >= 1.0 && m_info.loop) {
        t -= std::floor(t);
        m_time = static_cast<float>(t * length);
        ResetCurrentKeys();
    }
    // Without a loop the last frame may pass the end. At t = 1.1 FindKeys finds no next key, so
    // the last keys within the length give the exact final values.
    const float tf = static_cast<float>(t);
    FireActions(tf);
    // An action may have stopped the animation, in which case no more values are set.
    if (m_playing)
        for (size_t p = 0; p < m_info.params.size(); ++p)
            if (m_info.params[p].active)
                Apply(p, tf);
    if (m_info.onUpdate.IsValid()) {
        Variant d;
        d.SetFloat(dt);
        CallScript(m_info.onUpdate, "Animation::Update - script error (wndName: %s, animation: %s, error: %s", nullptr,
                   {d});
    }
    // Comes last, so the final values are applied before the end is announced. The test prevents a
    // stop when a script has already stopped it.
    if (m_playing && t >= 1.0)
        Stop();
}

// Runs every action passed since the last frame, in order, so a long frame skips none: with action
// 0 done and key 3 reached, 1, 2 and 3 run.
void Animation::FireActions(float t)
{
    std::vector<AnimationKey>& keys = m_info.actionKeys;
    if (keys.empty() || !Owner())
        return;
    i32 prev = -1;
    i32 next = -1;
    FindKeys(keys, m_info.actionKeysSorted, t, prev, next);
    if (prev < 0 || prev == m_lastAction)
        return;
    const i32 from = m_lastAction + 1;
    // Recorded before the calls. An Update made from within an action then does not fire the same
    // keys again, and the reset done by a Stop is not overwritten.
    m_lastAction = prev;
    for (i32 i = from; i <= prev && static_cast<size_t>(i) < m_info.actionKeys.size(); ++i) {
        // A copy, because the action may change the key list while it runs.
        const ScriptDict fn = m_info.actionKeys[static_cast<size_t>(i)].func;
        CallScript(fn, "Animation::DoAction - script error (wndName: %s, animation: %s, error: %s", nullptr, {});
        if (!m_playing)
            return;
    }
}

void Animation::Apply(size_t p, float t)
{
    // The three lists run parallel, but a script may have changed one of them during this frame.
    if (p >= m_info.params.size() || p >= m_values.size() || p >= m_currentKeys.size())
        return;
    const AnimationParam& param = m_info.params[p];
    i32 prev = -1;
    i32 next = -1;
    FindKeys(param.keys, param.keysSorted, t, prev, next);
    // Before the first key nothing is set, and the window keeps what it has.
    if (prev < 0 || static_cast<size_t>(prev) >= m_values[p].size())
        return;
    const std::vector<Variant>& values = m_values[p];
    Variant value;
    // Past the last key, or with steps, the value of the previous key is held.
    if (next < 0 || static_cast<size_t>(next) >= values.size() || param.interpolation == ANIM_STEP) {
        value = values[static_cast<size_t>(prev)];
    } else {
        const float tp = param.keys[static_cast<size_t>(prev)].time;
        const float tn = param.keys[static_cast<size_t>(next)].time;
        // Covers prev and next being the same key, and keys so close that the division below would
        // be by nearly 0.
        if (std::fabs(tn - tp) <= 0.001f) {
            value = values[static_cast<size_t>(prev)];
        } else {
            // Between keys at 0.2 and 0.6, t = 0.3 gives f = 0.25. Linear values of 10 and 50 then
            // give 20.
            const float f = (t - tp) / (tn - tp);
            const Variant& a = values[static_cast<size_t>(prev)];
            const Variant& b = values[static_cast<size_t>(next)];
            if (param.interpolation == ANIM_LINEAR)
                value = Variant::Add(a, Variant::Scale(Variant::Sub(b, a), f));
            else if (param.interpolation == ANIM_COLOR)
                value = InterpolateColour(a, b, f);
        }
    }
    // A stepped parameter is set only when a new key is reached, so changes made by others in
    // between survive. The other kinds are set in every frame.
    const bool skip = param.interpolation == ANIM_STEP && prev == m_currentKeys[p];
    // Stored before the setter runs, since the setter may stop the animation and reset this list.
    m_currentKeys[p] = prev;
    if (!skip) {
        const AnimationParam copy = param; // the setter may change the parameters
        SetCurValue(copy, value);
    }
}

void Animation::SetCurValue(const AnimationParam& param, const Variant& value)
{
    Wnd* w = Owner();
    if (!w)
        return;
    // A setVal function takes precedence over the built-in types and receives the value and the
    // parameter's id.
    if (param.setVal.IsValid()) {
        Variant id;
        id.SetInt(param.id);
        CallScript(param.setVal, "Animation::SetCurValue - script error (wndName: %s, animation: %s, error: %s",
                   nullptr, {value, id});
        return;
    }
    const i32 li = param.layer;
    const i32 la = param.appearance;
    switch (param.type) {
    case ANIM_WND_LEFT:
    case ANIM_WND_TOP:
    case ANIM_WND_WIDTH:
    case ANIM_WND_HEIGHT: {
        UiRect r = w->GetRect();
        // The type picks the field by its distance from ANIM_WND_LEFT, so the four constants must
        // stay consecutive in the order left, top, width, height. The other three fields keep
        // their current values, which lets separate parameters move them independently.
        float* f[] = {&r.x, &r.y, &r.w, &r.h};
        *f[param.type - ANIM_WND_LEFT] = value.ToFloat();
        w->SetRect(r);
        return;
    }
    case ANIM_LAYER_LEFT:
    case ANIM_LAYER_TOP:
    case ANIM_LAYER_WIDTH:
    case ANIM_LAYER_HEIGHT: {
        const WndLayer* l = w->FindLayer(LAYER_DUMMY, li, la);
        if (!l)
            return;
        UiRect r = l->GetRect();
        // The same scheme with the ANIM_LAYER constants, which must also stay consecutive in this
        // order.
        float* f[] = {&r.x, &r.y, &r.w, &r.h};
        *f[param.type - ANIM_LAYER_LEFT] = value.ToFloat();
        w->SetLayerRect(r, li, la);
        return;
    }
    case ANIM_LAYER_ALPHA: {
        const WndLayer* l = w->FindLayer(LAYER_DUMMY, li, la);
        const u32 current = l ? l->GetColor() : 0xFFFFFFFFu;
        // Replaces only the top byte: 128 on 0xFF336699 gives 0x80336699. If no layer was found,
        // the colour part is white.
        w->SetColor((static_cast<u32>(value.ToInt()) << 24) | (current & 0xFFFFFFu), li, la);
        return;
    }
    case ANIM_LAYER_COLOR: w->SetColor(static_cast<u32>(value.ToInt()), li, la); return;
    case ANIM_TEX_U0:
    case ANIM_TEX_V0:
    case ANIM_TEX_U1:
    case ANIM_TEX_V1: {
        // The cast relies on asking for LAYER_TEXTURE; another kind of layer must not be read this
        // way.
        const auto* l = static_cast<const TextureLayer*>(w->FindLayer(LAYER_TEXTURE, li, la));
        if (!l)
            return;
        float uv[] = {l->u0, l->v0, l->u1, l->v1};
        // Needs U0, V0, U1 and V1 to be consecutive constants in the order of the array.
        uv[param.type - ANIM_TEX_U0] = value.ToFloat();
        w->SetTextureCoordinates(uv[0], uv[1], uv[2], uv[3], li, la);
        return;
    }
    // Reached only without a setVal function, since one would have been called above.
    case ANIM_USER:
        ZEL_LOG_ERROR("Animation::SetCurValue error - Cannot set value - no function found for user param (wndName=%s, "
                      "animaition: %s, aParamName=%s)",
                      w->GetName(), GetName(), param.name.CStr());
        return;
    default: return;
    }
}

void Animation::Stop()
{
    // Makes repeated calls harmless: the destructor, Enable, Update and scripts can all end up
    // here.
    if (!m_initialised || !m_playing)
        return;
    // The state is cleared before onStop runs, so the callback finds a stopped animation and can
    // start it again. The window keeps the values set last.
    m_time = 0.0f;
    ResetCurrentKeys();
    m_playing = false;
    if (m_info.onStop.IsValid() && Owner())
        CallScript(m_info.onStop, "Animation::Stop - script error (wndName: %s, animation: %s, error: %s", nullptr, {});
    UiManager* ui = UiManager::Get();
    if (!ui || m_owner == UI_HANDLE_NONE)
        return;
    Variant p0;
    p0.SetInt(m_id);
    // Both events carry the animation's id: one is delivered at once, the other in the next frame.
    ui->PostUiEvent(DELIVER_IMMEDIATE, EV_ANIMATION_STOP, UI_HANDLE_NONE, m_owner, p0, Variant());
    ui->PostUiEvent(DELIVER_NEXT_FRAME, EV_AFTER_ANIMATION_STOP, UI_HANDLE_NONE, m_owner, p0, Variant());
}

void Animation::Enable(bool enable)
{
    m_enabled = enable;
    // Either value of enable stops a playing animation.
    if (m_playing)
        Stop();
}

bool Animation::AddKeys(const char* keysName, float startTimeSec, i32 firstId, i32 lastId)
{
    // Refused while playing, because values and current keys are indexed by the lists that loading
    // changes.
    if (m_playing) {
        ZEL_LOG_ERROR("Animation::AddKeys: trying to add keys during animation playing");
        return false;
    }
    Wnd* w = Owner();
    if (!w)
        return false;
    ScriptDict animations;
    ScriptDict own;
    // The keys come from the entry named after this animation in the window's own "animations"
    // table. A window whose table lacks that entry can add none, even if the animation itself was
    // copied from a prototype.
    if (!w->GetScriptTable().IsValid() || !w->GetScriptTable().GetDict("animations", animations) ||
        !animations.GetDict(GetName(), own))
        return false;
    const bool r = m_info.LoadKeys(keysName, own, w->GetName(), FiniteOr(startTimeSec, 0.0f), firstId, lastId);
    // Done whatever the result, since a load that reports an error may still have added keys.
    ResetCurrentKeys();
    SizeValues();
    // New keys in seconds need their fractions. With a length function, Start takes care of it.
    if (!m_info.lengthFunc.IsValid()) {
        if (m_dynamicInit)
            m_timesChanged = true;
        else
            TimesToRel();
    }
    return r;
}

void Animation::ClearKeys()
{
    if (m_playing) {
        ZEL_LOG_ERROR("Animation::AddKeys: trying to clear keys during animation playing");
        return;
    }
    // Empties every parallel list together, leaving an animation without keys that can be filled
    // again by AddKeys. The description's callbacks and length stay.
    m_info.params.clear();
    m_info.actionKeys.clear();
    m_info.actionKeysSorted = true;
    m_currentKeys.clear();
    m_values.clear();
    m_lastAction = -1;
}

// Both ends of the range are included, and -1 covers the parameters without a suffix. Action keys
// have no id and are kept.
void Animation::ClearKeysById(i32 firstId, i32 lastId)
{
    if (m_playing) {
        ZEL_LOG_ERROR("Animation::AddKeys: trying to clear keys during animation playing");
        return;
    }
    auto& params = m_info.params;
    params.erase(std::remove_if(params.begin(), params.end(),
                                [&](const AnimationParam& p) { return p.id >= firstId && p.id <= lastId; }),
                 params.end());
    // Resizing drops all computed values, also those of the remaining parameters; the next Start
    // computes them again.
    SizeValues();
    ResetCurrentKeys();
}

// Ids outside the range keep their state unless deactivateOthers is set.
void Animation::ActivateKeys(i32 firstId, i32 lastId, bool deactivateOthers)
{
    for (AnimationParam& p : m_info.params) {
        if (p.id >= firstId && p.id <= lastId)
            p.active = true;
        else if (deactivateOthers)
            p.active = false;
    }
}

// An inactive parameter keeps its keys, but its times and values are not computed and Update does
// not apply it.
void Animation::DeactivateKeys(i32 firstId, i32 lastId)
{
    for (AnimationParam& p : m_info.params)
        if (p.id >= firstId && p.id <= lastId)
            p.active = false;
}

void Animation::EndDynamicInit()
{
    // Without an open dynamic init there is nothing to end, and the times are not converted a
    // second time.
    if (!m_dynamicInit)
        return;
    m_dynamicInit = false;
    if (!m_info.lengthFunc.IsValid())
        TimesToRel();
}

// ---- script methods ----

namespace {

// Argument 0 is the animation itself, so a method's own arguments start at 1. The wrappers test
// the result for null.
Animation* ASelf(IScriptCall& c) { return static_cast<Animation*>(c.GetObject(0, &Animation::s_classDesc)); }

// Defines a script function without results. Call is pasted behind the pointer, so it can read its
// arguments from c.
#define ZEL_ANIM_VOID(Name, Call)                                                                                      \
    int Anim_##Name(IScriptCall& c)                                                                                    \
    {                                                                                                                  \
        if (Animation* a = ASelf(c))                                                                                   \
            a->Call;                                                                                                   \
        return 0;                                                                                                      \
    }
// Pushes one result in every case. Without an animation it is Empty, so the script always gets a
// value.
#define ZEL_ANIM_GET(Name, Push, Expr, Empty)                                                                          \
    int Anim_##Name(IScriptCall& c)                                                                                    \
    {                                                                                                                  \
        Animation* a = ASelf(c);                                                                                       \
        c.Push(a ? a->Expr : Empty);                                                                                   \
        return 1;                                                                                                      \
    }

ZEL_ANIM_VOID(Stop, Stop())
ZEL_ANIM_GET(IsPlaying, PushBool, IsPlaying(), false)
ZEL_ANIM_VOID(Update, Update(c.GetFloat(1)))
ZEL_ANIM_GET(GetName, PushString, GetName(), nullptr)
ZEL_ANIM_GET(IsLooped, PushBool, IsLooped(), false)
ZEL_ANIM_VOID(Enable, Enable(c.GetBool(1)))
ZEL_ANIM_GET(IsEnabled, PushBool, IsEnabled(), false)
ZEL_ANIM_GET(GetLength, PushFloat, GetLength(), 0.0f)
ZEL_ANIM_VOID(RecalcLength, RecalcLength())
ZEL_ANIM_VOID(SetLength, SetLength(c.GetFloat(1)))
ZEL_ANIM_GET(GetLengthToFit, PushFloat, GetLengthToFit(), 0.0f)
ZEL_ANIM_VOID(RecalcKeys, RecalcKeys())
ZEL_ANIM_VOID(RecalcTimes, RecalcTimes())
ZEL_ANIM_VOID(AddKeys, AddKeys(c.GetString(1), c.GetFloat(2), c.GetInt(3), c.GetInt(4)))
ZEL_ANIM_VOID(ClearKeys, ClearKeys())
ZEL_ANIM_VOID(ClearKeysById, ClearKeysById(c.GetInt(1), c.GetInt(2)))
ZEL_ANIM_VOID(ActivateKeys, ActivateKeys(c.GetInt(1), c.GetInt(2), c.GetBool(3)))
ZEL_ANIM_VOID(DeactivateKeys, DeactivateKeys(c.GetInt(1), c.GetInt(2)))
ZEL_ANIM_GET(GetId, PushInt, GetId(), -1)
ZEL_ANIM_VOID(BeginDynamicInit, BeginDynamicInit())
ZEL_ANIM_VOID(EndDynamicInit, EndDynamicInit())
ZEL_ANIM_GET(IsGameTimeRelated, PushBool, IsGameTimeRelated(), false)

#undef ZEL_ANIM_VOID
#undef ZEL_ANIM_GET

} // namespace

// Script name and function are made from the same token, so the two cannot drift apart.
#define ZEL_ANIM_RECORD(Name, Ret, Args, Doc) {#Name, &Anim_##Name, Ret, Args, Doc}

// The row of null pointers marks the end, as the table carries no count; new methods go before it.
// Each row needs a matching Anim_ function from the macros above.
extern const ScriptMethodRecord ANIMATION_METHODS[] = {
    ZEL_ANIM_RECORD(Stop, "void", "void", "stops playing"),
    ZEL_ANIM_RECORD(IsPlaying, "bool", "void", "the animation plays"),
    ZEL_ANIM_RECORD(Update, "void", "float deltaTime", "advances the animation"),
    ZEL_ANIM_RECORD(GetName, "const char*", "void", "the name"),
    ZEL_ANIM_RECORD(IsLooped, "bool", "void", "the animation loops"),
    ZEL_ANIM_RECORD(Enable, "void", "bool bEnable", "enables or disables; stops a playing animation"),
    ZEL_ANIM_RECORD(IsEnabled, "bool", "void", "the animation may start"),
    ZEL_ANIM_RECORD(GetLength, "float", "void", "the length in seconds"),
    ZEL_ANIM_RECORD(RecalcLength, "void", "void", "computes the length from its function"),
    ZEL_ANIM_RECORD(SetLength, "void", "float timeSec", "sets the length"),
    ZEL_ANIM_RECORD(GetLengthToFit, "float", "void", "the latest key time in seconds"),
    ZEL_ANIM_RECORD(RecalcKeys, "void", "void", "computes the key values"),
    ZEL_ANIM_RECORD(RecalcTimes, "void", "void", "computes the key times"),
    ZEL_ANIM_RECORD(AddKeys, "void", "const char* keysName, float startTimeSec, int firstId, int lastId",
                    "loads another key array"),
    ZEL_ANIM_RECORD(ClearKeys, "void", "void", "removes every key"),
    ZEL_ANIM_RECORD(ClearKeysById, "void", "int firstId, int lastId", "removes the parameters of the ids"),
    ZEL_ANIM_RECORD(ActivateKeys, "void", "int firstId, int lastId, bool bDeactivateOthers", "activates parameters"),
    ZEL_ANIM_RECORD(DeactivateKeys, "void", "int firstId, int lastId", "deactivates parameters"),
    ZEL_ANIM_RECORD(GetId, "int", "void", "the index in the window's animations"),
    ZEL_ANIM_RECORD(BeginDynamicInit, "void", "void", "defers key time conversion"),
    ZEL_ANIM_RECORD(EndDynamicInit, "void", "void", "converts the deferred key times"),
    ZEL_ANIM_RECORD(IsGameTimeRelated, "bool", "void", "advanced by game time"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

#undef ZEL_ANIM_RECORD

} // namespace zel
