// A window's animations and sounds: the animations by id and name, the list of those
// playing and its update each frame, the frame-event subscriptions that keep an animated
// window updated, and the named sounds.
//
// Animation callbacks run scripts that may stop, start or destroy this window's
// animations while the list is walked: the walk takes its length once, stopped entries
// are only marked during it, and an animation whose script is running is kept in memory
// until the window goes.
#include <algorithm>
#include <cstring>
#include <string>

#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "ui/UiManager.h"
#include "ui/UiResources.h"
#include "ui/UiUtils.h"
#include "ui/misc/Animation.h"
#include "ui/misc/UiSound.h"
#include "ui/windows/Wnd.h"

namespace zel {

namespace {

// Turns the per-frame event on or off for one window. Subscriptions go by handle, so a window
// without one is left alone.
void SubscribeFrame(Wnd* w, bool on)
{
    UiManager* ui = UiManager::Get();
    if (!ui || w->GetUiHandle() == UI_HANDLE_NONE)
        return;
    if (on)
        ui->SubscribeUiObjOnEvent(w->GetUiHandle(), EV_NEW_FRAME);
    else if (ui->GetEvents())
        ui->GetEvents()->Unsubscribe(EV_NEW_FRAME, w->GetUiHandle());
}

} // namespace

// An animation's id is its slot in m_animations. A slot can be null, when loading failed or the
// animation was retired, so a valid id may still give null.
Animation* Wnd::GetAnimationById(i32 id) const
{
    return id >= 0 && id < GetNumAnimations() ? m_animations[static_cast<size_t>(id)].get() : nullptr;
}

Animation* Wnd::GetAnimationByName(const char* name) const
{
    if (!name)
        return nullptr;
    for (const auto& a : m_animations)
        if (a && std::strcmp(a->GetName(), name) == 0)
            return a.get();
    return nullptr;
}

// Starting by name demands a window on screen and an enabled animation, and logs which condition
// failed. The overload taking a pointer makes neither check itself.
void Wnd::StartAnimation(const char* name, float keyTime)
{
    const char* n = name ? name : "";
    if (!IsOnScreen()) {
        ZEL_LOG_ERROR("Wnd::StartAnimation error - window is not on screen (wndName=%s, animationName=%s)", GetName(), n);
        return;
    }
    Animation* a = GetAnimationByName(n);
    if (!a) {
        ZEL_LOG_ERROR("Wnd::StartAnimation error - cannot find animation (wndName=%s, animationName=%s)", GetName(), n);
        return;
    }
    if (!a->IsEnabled()) {
        ZEL_LOG_ERROR("Wnd::StartAnimation error - animation is disabled (wndName=%s, animationName=%s)", GetName(), n);
        return;
    }
    StartAnimation(a, keyTime);
}

void Wnd::StartAnimation(Animation* a, float keyTime)
{
    MemoryTagScope tag("UI");
    // Starting an animation that is already listed does nothing; it does not restart it.
    if (!a || std::find(m_playing.begin(), m_playing.end(), a->GetId()) != m_playing.end())
        return;
    // Read before Start, as the scripts it runs may replace the animation in that slot. The list
    // holds ids and not pointers for the same reason: an id can be looked up again after any
    // script.
    const i32 id = a->GetId();
    a->Start(keyTime);
    // Start ran scripts: the animation must still be this window's.
    if (GetAnimationById(id) != a || !a->IsPlaying() ||
        std::find(m_playing.begin(), m_playing.end(), id) != m_playing.end())
        return;
    // Listed only after Start, so an animation that ended within it is not added. If this happens
    // during an update, the new entry lies past the length that walk took and gets its first
    // update in the next one.
    m_playing.push_back(id);
    if (HasStyle(WS_UPDATE_IF_ANIMATED))
        SubscribeFrame(this, true);
}

void Wnd::StopAnimation(const char* name) { StopAnimation(GetAnimationByName(name)); }

void Wnd::StopAnimation(Animation* a)
{
    if (!a)
        return;
    const i32 id = a->GetId();
    a->Stop();
    // Called directly so that the entry is marked even if no stop event arrives. If the event did
    // arrive first, no entry with this id is left and the repeat is harmless.
    OnAnimationStopped(id);
}

void Wnd::OnAnimationStopped(i32 id)
{
    // -1 marks a stopped entry and also means "no hide animation". Let through, it would equal an
    // unset m_hidingAnimation below and trigger an unlink retry.
    if (id == -1)
        return;
    // Entries are marked and not erased, so a walk in progress keeps its place. With {2, 5, 7},
    // stopping 5 at index 1 gives {2, -1, 7} and the walk goes on to 7; erasing would move 7 to
    // index 1 and skip it.
    for (i32& entry : m_playing)
        if (entry == id)
            entry = -1;
    // Frame events stop only when nothing else plays and the window does not also want them for
    // being visible.
    if (HasStyle(WS_UPDATE_IF_ANIMATED) && !HasStyle(WS_UPDATE_IF_VISIBLE) && !IsPlayingAnimation())
        SubscribeFrame(this, false);
    if (id != m_hidingAnimation)
        return;
    // Cleared before the retry, so this window no longer counts as hiding when it runs.
    m_hidingAnimation = -1;
    // The unlink that waited for this animation may belong to this window or to an ancestor. The
    // nearest one waiting is retried, and nothing of this window is touched afterwards.
    for (Wnd* w = this; w; w = w->m_parent)
        if (w->m_delayedUnlink) {
            w->RetryDelayedUnlink();
            return;
        }
}

void Wnd::StopAllAnimations()
{
    const size_t n = m_playing.size();
    // Both limits are needed: a stop script may add entries or, through DestroyAnimations, empty
    // the list. Marked entries are skipped because -1 finds no animation.
    for (size_t i = 0; i < n && i < m_playing.size(); ++i)
        if (Animation* a = GetAnimationById(m_playing[i]))
            StopAnimation(a);
    // An update walking the list removes the marked entries when it ends.
    if (m_updatingAnimations == 0)
        m_playing.clear();
    if (HasStyle(WS_UPDATE_IF_ANIMATED) && !HasStyle(WS_UPDATE_IF_VISIBLE))
        SubscribeFrame(this, false);
}

// Advances each playing animation by one frame, then drops the entries that were marked as
// stopped. Each index is looked up afresh, since a script run by an earlier animation may have
// changed the list.
void Wnd::UpdateAnimations(float sysDt, float gameDt)
{
    if (m_playing.empty())
        return; // most windows, every frame
    // Scripts run below: objects they remove (this window too) stay in memory until the
    // walk is over.
    UiEventPass pass(UiManager::Get());
    ++m_updatingAnimations;
    const size_t n = m_playing.size();
    for (size_t i = 0; i < n && i < m_playing.size(); ++i) {
        const i32 id = m_playing[i];
        Animation* a = GetAnimationById(id);
        // Covers marked entries as well as animations that were removed or have stopped playing
        // since they were listed.
        if (!a || !a->IsPlaying())
            continue;
        // Animations tied to game time advance by its step; the others use the system step.
        a->Update(a->IsGameTimeRelated() ? gameDt : sysDt);
        // The end of an animation reaches the window through the stop event; when events
        // are switched off the entry is finished here all the same.
        if (i < m_playing.size() && m_playing[i] == id && GetAnimationById(id) == a && !a->IsPlaying())
            OnAnimationStopped(id);
    }
    // Updates can nest through scripts, so only the outermost removes the marks; an inner one
    // would shift entries under the outer walk. {2, -1, 7} becomes {2, 7}.
    if (--m_updatingAnimations == 0)
        m_playing.erase(std::remove(m_playing.begin(), m_playing.end(), -1), m_playing.end());
}

// An empty list is not the test: marked entries stay until the next update ends.
bool Wnd::IsPlayingAnimation() const
{
    return std::any_of(m_playing.begin(), m_playing.end(), [](i32 id) { return id != -1; });
}

Animation* Wnd::GetPlayingAnimation(i32 index) const
{
    if (index < 0 || index >= GetNumPlayingAnimations())
        return nullptr;
    // A marked entry gives null, so callers going through the indexes must expect gaps.
    return GetAnimationById(m_playing[static_cast<size_t>(index)]);
}

void Wnd::EnableAnimation(const char* name, bool enable)
{
    Animation* a = GetAnimationByName(name);
    if (!a) {
        ZEL_LOG_ERROR("Wnd::EnableAnimation error - cannot find animation (wndName=%s, animationName=%s)", GetName(),
                      name ? name : "");
        return;
    }
    a->Enable(enable);
}

// Drops all animations without stopping them, so callers wanting the stop handling call
// StopAllAnimations first. During an update, emptying the list makes that walk end at its size
// check.
void Wnd::DestroyAnimations()
{
    m_playing.clear();
    m_hidingAnimation = -1;
    // Moved aside before any is freed, because this may be called from a script that one of them
    // is running.
    for (auto& a : m_animations)
        if (a)
            m_retiredAnimations.push_back(std::move(a));
    m_animations.clear();
    // Animations not inside a script call are freed now; the others with the window.
    m_retiredAnimations.erase(std::remove_if(m_retiredAnimations.begin(), m_retiredAnimations.end(),
                                             [](const std::unique_ptr<Animation>& a) { return !a->IsBusy(); }),
                              m_retiredAnimations.end());
}

// Loads each entry it can and returns false if any failed. An animation whose name is already
// present is replaced in its slot; the others are appended.
bool Wnd::LoadAnimationsFromScript(const ScriptDict& animations)
{
    MemoryTagScope tag("UI");
    struct Entry {
        std::string name;
        ScriptDict table;
    };
    // The table is read in full before anything is loaded, because loading runs scripts that could
    // change the table under the iterator.
    std::vector<Entry> entries;
    bool r = true;
    {
        ScriptDictIter it(animations);
        for (bool more = it.First(); more; more = it.Next()) {
            Entry e;
            const char* ks = nullptr;
            int ki = 0;
            if (it.GetKeyString(ks) && ks) {
                e.name = ks;
            } else if (it.GetKeyInt(ki)) {
                // Entries without a string key take their number as name: key 3 becomes "3".
                e.name = std::to_string(ki);
            } else {
                ZEL_LOG_ERROR(" Wnd::LoadAnimationFromScript - invalid  table key (wnd name: %s)", GetName());
                r = false;
                continue;
            }
            if (!it.GetValueDict(e.table)) {
                ZEL_LOG_ERROR("Wnd::LoadAnimationFromScript - cannot get table for animation (wnd name: %s, animation "
                              "name: %s)",
                              GetName(), e.name.c_str());
                r = false;
                continue;
            }
            entries.push_back(std::move(e));
        }
    }
    UiManager* ui = UiManager::Get();
    const i32 self = GetUiHandle();
    for (Entry& e : entries) {
        // Loading runs the animation's onInit, which may destroy this window.
        if (ui && self != UI_HANDLE_NONE && ui->GetUiObj(self) != this)
            return false;
        // The slot starts one past the end and moves only if the name is found. With "show" and
        // "hide" loaded, "hide" gives 1 and is replaced, while a new name gives 2. Only the first
        // UI_NAME_LENGTH characters of the new name are compared.
        size_t slot = m_animations.size();
        for (size_t i = 0; i < m_animations.size(); ++i)
            if (m_animations[i] && e.name.compare(0, UI_NAME_LENGTH, m_animations[i]->GetName()) == 0)
                slot = i;
        if (slot == m_animations.size()) {
            m_animations.emplace_back();
        } else {
            StopAnimation(m_animations[slot].get());
            // Retired and not freed, as the old animation may be the one whose script asked for
            // this load.
            m_retiredAnimations.push_back(std::move(m_animations[slot]));
        }
        auto a = std::make_unique<Animation>();
        Animation* raw = a.get();
        // Put in its slot before loading, so that onInit can already find it by id or name.
        m_animations[slot] = std::move(a);
        if (!raw->LoadFromScript(self, static_cast<i32>(slot), e.table, e.name.c_str())) {
            ZEL_LOG_ERROR("Wnd::LoadAnimationFromScript - error while loading animation (wndName: %s, animation name: "
                          "%s)",
                          GetName(), e.name.c_str());
            // The slot is checked again because onInit may have replaced or removed the animation.
            // The emptied slot stays in the list, which keeps the ids of later animations
            // unchanged.
            if (slot < m_animations.size() && m_animations[slot].get() == raw)
                m_retiredAnimations.push_back(std::move(m_animations[slot]));
            r = false;
        }
    }
    // The stop event is how this window learns that an animation ended, so it is needed as soon as
    // there is one.
    if (!m_animations.empty() && ui)
        ui->SubscribeUiObjOnEvent(self, EV_ANIMATION_STOP);
    return r;
}

// Replaces this window's animations with copies of the prototype's and adds the sounds it lacks.
// Failures only lower ok; it is never set back to true.
void Wnd::CopyPrototypeAnimationsAndSounds(const Wnd* prototype, bool& ok)
{
    StopAllAnimations();
    DestroyAnimations();
    m_delayedUnlink = false;
    const i32 self = GetUiHandle();
    for (size_t i = 0; i < prototype->m_animations.size(); ++i) {
        const Animation* source = prototype->m_animations[i].get();
        if (!source) {
            // An empty slot is copied as an empty slot, so each animation keeps the id it has in
            // the prototype.
            m_animations.emplace_back();
            ok = false;
            continue;
        }
        auto a = std::make_unique<Animation>();
        // InitFromPrototype stands first so that it runs even when ok is already false; the other
        // way round, one failure would leave the remaining copies uninitialised.
        ok = a->InitFromPrototype(self, static_cast<i32>(i), *source) && ok;
        m_animations.push_back(std::move(a));
    }
    if (!m_animations.empty())
        if (UiManager* ui = UiManager::Get())
            ui->SubscribeUiObjOnEvent(self, EV_ANIMATION_STOP);
    for (const auto& s : prototype->m_sounds) {
        const char* name = s->GetSoundName();
        // A sound this window already has under that name is kept as it is.
        if (name[0] && GetSound(name))
            continue;
        auto copy = std::make_unique<UiSound>(GetLayerResources());
        copy->SetSound(name);
        m_sounds.push_back(std::move(copy));
    }
}

// ---- sounds ----

UiSound* Wnd::GetSound(const char* name) const
{
    if (!name || !*name)
        return nullptr;
    for (const auto& s : m_sounds)
        if (std::strcmp(s->GetSoundName(), name) == 0)
            return s.get();
    return nullptr;
}

UiSound* Wnd::GetSoundAt(i32 index) const
{
    return index >= 0 && index < GetNumSounds() ? m_sounds[static_cast<size_t>(index)].get() : nullptr;
}

UiSound* Wnd::AddSound(const char* name)
{
    MemoryTagScope tag("UI");
    if (!name || !*name) {
        ZEL_LOG_ERROR("Wnd::AddSound - empty sound name");
        return nullptr;
    }
    // The name is checked before a sound is made: making one takes a resource reference.
    if (UiSound* existing = GetSound(name)) {
        ZEL_LOG_ERROR("Wnd::AddSound: sound \"%s\" already exists", name);
        // A duplicate is logged, yet the caller still gets a usable sound.
        return existing;
    }
    auto s = std::make_unique<UiSound>(GetLayerResources());
    s->SetSound(name);
    m_sounds.push_back(std::move(s));
    // The list holds pointers, so the returned sound stays where it is when the list grows, until
    // it is removed or replaced.
    return m_sounds.back().get();
}

void Wnd::RemoveSound(const char* name)
{
    UiSound* s = GetSound(name);
    if (!s)
        return;
    auto it = std::find_if(m_sounds.begin(), m_sounds.end(), [s](const auto& p) { return p.get() == s; });
    // The last sound takes the freed place, so order is not kept: removing A from {A, B, C} leaves
    // {C, B}. Indexes used with GetSoundAt are not stable across this call.
    std::swap(*it, m_sounds.back());
    m_sounds.pop_back();
}

// Does nothing, and logs nothing, for an unknown name or a window off screen. StopSound has no
// such screen condition.
void Wnd::PlaySound(const char* name)
{
    if (UiSound* s = GetSound(name); s && IsOnScreen())
        s->Play();
}

void Wnd::StopSound(const char* name)
{
    if (UiSound* s = GetSound(name))
        s->Stop();
}

bool Wnd::IsSoundPlaying(const char* name) const
{
    const UiSound* s = GetSound(name);
    return s && s->IsPlaying();
}

void Wnd::StopAllSounds()
{
    for (const auto& s : m_sounds)
        if (s->IsPlaying())
            s->Stop();
}

// Reads an array of tables, each with a "name" and optional flags. A bad entry is logged and
// skipped and makes the result false; the others still load.
bool Wnd::LoadSoundsFromScript(const ScriptDict& sounds)
{
    MemoryTagScope tag("UI");
    bool r = true;
    const int count = sounds.GetLength();
    for (int i = 0; i < count; ++i) {
        ScriptDict entry;
        if (sounds.GetTypeByIndex(i) != ScriptValueType::Table || !sounds.GetDictByIndex(i, entry)) {
            ZEL_LOG_ERROR("Wnd::LoadSoundsFromScript - cannot get sound table (wnd name: %s, sound table idx: %d)",
                          GetName(), i);
            r = false;
            continue;
        }
        const char* name = nullptr;
        if (entry.GetType("name") != ScriptValueType::String || !entry.GetString("name", name) || !name) {
            ZEL_LOG_ERROR("UiSound::LoadFromScript - cannot find \"name\" field");
            ZEL_LOG_ERROR("Wnd::LoadSoundsFromScript: error while loading sound (wndName: %s, sound table idx: %d)",
                          GetName(), i);
            r = false;
            continue;
        }
        auto s = std::make_unique<UiSound>(GetLayerResources());
        s->SetSound(name);
        bool loaded = true;
        if (s->GetSound() == -1) {
            ZEL_LOG_ERROR("UiSound::LoadFromScript - cannot load sound \"%s\"", name);
            loaded = false;
        }
        // Used for both options: each setter runs only if its key could be read, so a missing key
        // leaves the sound's own default.
        bool flag = false;
        if (entry.GetBool("loop", flag))
            s->SetLooped(flag);
        if (entry.GetBool("allowInterruptPrevious", flag))
            s->AllowInterruptPrevious(flag);
        if (!loaded) {
            ZEL_LOG_ERROR("Wnd::LoadSoundsFromScript: error while loading sound (wndName: %s, sound table idx: %d)",
                          GetName(), i);
            r = false;
            continue;
        }
        // A sound of the same name is replaced in its place, so of two entries named "click" the
        // later one remains and the list does not grow.
        auto same = std::find_if(m_sounds.begin(), m_sounds.end(), [&](const auto& p) {
            return std::strcmp(p->GetSoundName(), s->GetSoundName()) == 0;
        });
        if (same != m_sounds.end())
            *same = std::move(s);
        else
            m_sounds.push_back(std::move(s));
    }
    return r;
}

} // namespace zel
