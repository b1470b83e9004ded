// The fade-out list of dead entities.
#include "game/entities/AutoFadeRemoveList.h"

#include <cmath>

#include "engine/Scene.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityView.h"
#include "game/entities/SaveGame.h"
#include "kernel/Log.h"

namespace zel::ai {

namespace {

// Live entries are the first g_fadeCount slots, in the order they were added; slots past that hold
// stale data.
AutoFadeEntry g_fadeEntries[AUTOFADE_MAX_ENTRIES];
u32 g_fadeCount = 0;

// True holds back the unseen countdown in Update, so with no scene, an always-visible entity or
// the scene's own item the delay does not run.
bool FadeListSceneInView(BaseEntity* e)
{
    Scene* scene = Scene::Get();
    if (!scene || (e->m_flags & ENTITY_ALWAYS_VISIBLE) || e->m_sceneItem == scene->GetOwnItem())
        return true;
    return scene->IsItemVisible(e->m_sceneItem, GetEntityView().frame);
}

AutoFadeRemoveList::InViewFn g_fadeInView = &FadeListSceneInView;

// The exact descriptor is compared, so a class with a descriptor of its own does not count, even
// if derived from EffectEntity. Null gives false.
bool FadeListIsEffect(const BaseEntity* e)
{
    return e && e->GetClassDesc() == &EffectEntity::s_classDesc;
}

// Needs i < g_fadeCount. The next entry slides into slot i, so a caller that is looping must not
// advance: dropping 1 of 4 moves 2 and 3 down to 1 and 2.
void FadeListDrop(u32 i)
{
    for (u32 j = i + 1; j < g_fadeCount; ++j)
        g_fadeEntries[j - 1] = g_fadeEntries[j];
    --g_fadeCount;
}

// Children nest at most as deep as the container has slots; the walk is bounded.
void FadeListAdd(BaseEntity* entity, float delay, float fadeTime, u32 depth)
{
    if (!entity || depth > ENTITY_MAX_OBJECTS)
        return;
    if (g_fadeCount >= AUTOFADE_MAX_ENTRIES) {
        ZEL_LOG_ERROR("Too many entities in the AutoRemoveList, specified entity will be removed immediately");
        entity->Remove();
        return;
    }
    const EntityId id = entity->GetId();
    // An entity already listed keeps its first timing, and its children are not walked again.
    for (u32 i = 0; i < g_fadeCount; ++i)
        if (g_fadeEntries[i].entity == id)
            return;
    // A short positive time is raised to a full fade. Zero passes through and makes the entity due
    // on the next Update; a negative time means no timed fade.
    if (fadeTime > 0.0f && fadeTime < AUTOFADE_FADE_SECONDS)
        fadeTime = AUTOFADE_FADE_SECONDS;
    AutoFadeEntry& e = g_fadeEntries[g_fadeCount++];
    e.entity = id;
    e.delay = delay;
    e.remaining = delay;
    e.fadeTime = fadeTime;
    e.seen = false;
    e.isEffect = FadeListIsEffect(entity);
    u32 steps = 0;
    // The step limit ends the walk even if the sibling links form a ring.
    for (BaseEntity* c = entity->GetFirstChild(); c && steps < ENTITY_MAX_OBJECTS; c = c->GetNextSibling(), ++steps)
        FadeListAdd(c, delay, fadeTime, depth + 1);
}

} // namespace

void AutoFadeRemoveList::Add(BaseEntity* entity, float delay, float fadeTime)
{
    FadeListAdd(entity, delay, fadeTime, 0);
}

// An entity goes either when it has been out of view longer than its delay or when its fade time
// runs out. A second pass then starts fades if too many stay in view.
void AutoFadeRemoveList::Update(float dt)
{
    u32 lingering = 0;
    u32 i = 0;
    while (i < g_fadeCount) {
        AutoFadeEntry& entry = g_fadeEntries[i];
        BaseEntity* e = entry.entity.GetEntity();
        if (!e) {
            FadeListDrop(i);
            continue;
        }
        const bool inView = g_fadeInView(e);
        bool due = false;
        bool fading = false;
        if (inView) {
            // One frame in view restores the whole delay: with a delay of 5, four seconds unseen
            // and then a glimpse means waiting the full 5 again.
            entry.remaining = entry.delay;
            entry.seen = true;
        } else {
            entry.remaining -= dt;
            due = entry.remaining < 0.0f;
        }
        if (entry.fadeTime >= 0.0f) {
            entry.fadeTime -= dt;
            // Crossing zero is caught in the same pass, so an expired time is not later taken for
            // the negative "no fade" value.
            if (entry.fadeTime <= 0.0f) {
                due = true;
            } else if (entry.fadeTime < AUTOFADE_FADE_SECONDS) {
                // An effect is stopped and forgotten here instead of having its opacity lowered.
                if (entry.isEffect) {
                    EffectEntity* effect = static_cast<EffectEntity*>(e);
                    effect->Stop();
                    effect->KillAfterPlay();
                    FadeListDrop(i);
                    continue;
                }
                // Opacity is half the seconds left: 1.0 gives 0.5, 0.2 gives 0.1.
                e->SetOpacity(entry.fadeTime * 0.5f);
                fading = true;
            }
        }
        if (due) {
            FadeListDrop(i);
            e->Remove();
            continue;
        }
        if (inView && !fading)
            ++lingering;
        ++i;
    }
    if (lingering > AUTOFADE_MAX_LINGERING) {
        u32 excess = lingering - AUTOFADE_MAX_LINGERING;
        for (u32 k = 0; k < g_fadeCount && excess > 0; ++k) {
            AutoFadeEntry& entry = g_fadeEntries[k];
            // The earliest added go first. An entry qualifies if it was seen at any time, even if
            // hidden now, and is not already at or below the fade length; the next Update begins
            // its fade.
            if (entry.seen && (entry.fadeTime < 0.0f || entry.fadeTime > AUTOFADE_FADE_SECONDS)) {
                entry.fadeTime = AUTOFADE_FADE_SECONDS;
                --excess;
            }
        }
    }
}

void AutoFadeRemoveList::Clear()
{
    // Only the list is forgotten; the entities themselves stay.
    g_fadeCount = 0;
}

void AutoFadeRemoveList::SetInViewTest(InViewFn fn)
{
    g_fadeInView = fn ? fn : &FadeListSceneInView;
}

// The field order must match LoadBinary. isEffect is left out because loading works it out from
// the entity.
bool AutoFadeRemoveList::SaveBinary(FileHandle& out)
{
    if (!SaveGame::WriteU32(g_fadeCount, out))
        return false;
    for (u32 i = 0; i < g_fadeCount; ++i) {
        const AutoFadeEntry& e = g_fadeEntries[i];
        const u8 seen = e.seen ? 1 : 0;
        if (!SaveGame::WriteU32(static_cast<u32>(e.entity.value), out) || !SaveGame::WriteFloat(e.delay, out) ||
            !SaveGame::WriteFloat(e.remaining, out) || !SaveGame::WriteFloat(e.fadeTime, out) ||
            out.Write(&seen, 1) != 1)
            return false;
    }
    return true;
}

// Entries are appended to those already listed, and the ones read before a failure stay.
bool AutoFadeRemoveList::LoadBinary(FileHandle& in)
{
    u32 count = 0;
    if (!SaveGame::ReadU32(in, count)) {
        ZEL_LOG_ERROR("AutoFadeRemoveList::LoadBinary: the list is cut short");
        return false;
    }
    for (u32 i = 0; i < count; ++i) {
        if (g_fadeCount >= AUTOFADE_MAX_ENTRIES) {
            ZEL_LOG_ERROR("AutoFadeRemoveList::LoadBinary: %u entries, the list keeps %u", count,
                          AUTOFADE_MAX_ENTRIES);
            return false;
        }
        u32 handle = 0;
        AutoFadeEntry e;
        u8 seen = 0;
        if (!SaveGame::ReadU32(in, handle) || !SaveGame::ReadFloat(in, e.delay) ||
            !SaveGame::ReadFloat(in, e.remaining) || !SaveGame::ReadFloat(in, e.fadeTime) || in.Read(&seen, 1) != 1) {
            ZEL_LOG_ERROR("AutoFadeRemoveList::LoadBinary: entry %u is cut short", i);
            return false;
        }
        // Update's comparisons are all false for NaN, so such an entry would not come due, and an
        // infinite time would not run down.
        if (!std::isfinite(e.delay) || !std::isfinite(e.remaining) || !std::isfinite(e.fadeTime)) {
            ZEL_LOG_ERROR("AutoFadeRemoveList::LoadBinary: entry %u holds a value that is not a number", i);
            return false;
        }
        e.entity = EntityId(static_cast<i32>(handle));
        e.seen = seen != 0;
        e.isEffect = FadeListIsEffect(e.entity.GetEntity());
        g_fadeEntries[g_fadeCount++] = e;
    }
    return true;
}

u32 AutoFadeRemoveList::GetCount()
{
    return g_fadeCount;
}

// The pointer is to a slot, not to an entity: after a drop the same slot can hold another entry.
const AutoFadeEntry* AutoFadeRemoveList::GetEntry(u32 i)
{
    return i < g_fadeCount ? &g_fadeEntries[i] : nullptr;
}

} // namespace zel::ai
