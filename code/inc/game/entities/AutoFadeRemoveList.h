// AutoFadeRemoveList: wrecks, corpses, gibs and debris that must not pile up. Code that
// leaves such an entity behind hands it over with a delay and a fade time:
//
//     AutoFadeRemoveList::Add(wreck, 5.0f, 30.0f);  // gone after 5 s out of view, or 30 s
//
// An entity is removed once it has stayed out of view for the delay, or when its fade
// time runs out; over the last two seconds of the fade time its opacity goes to zero
// (effect entities finish their particles instead). When more than 30 listed entities
// are in view and not fading, the surplus starts its fade early. The list is a fixed
// array of 500 entries in static storage: adding and updating allocate nothing. Main
// thread only.
#pragma once

#include "game/entities/EntityId.h"

namespace zel {
class FileHandle;
}

namespace zel::ai {

class BaseEntity;

constexpr u32 AUTOFADE_MAX_ENTRIES = 500;
constexpr u32 AUTOFADE_MAX_LINGERING = 30;
constexpr float AUTOFADE_FADE_SECONDS = 2.0f;

struct AutoFadeEntry {
    EntityId entity;
    float delay = 0.0f;
    float remaining = 0.0f;
    float fadeTime = -1.0f;
    bool seen = false;
    bool isEffect = false;
};

class AutoFadeRemoveList {
public:
    // The entity and, recursively, its children. A full list removes the entity at once
    // (ERROR) and visits no child.
    static void Add(BaseEntity* entity, float delay, float fadeTime);
    // One pass with the container's frame time.
    static void Update(float dt);
    static void Clear();

    // Whether the entity counts as in view this frame; the scene's visibility by default,
    // tests give their own.
    using InViewFn = bool (*)(BaseEntity* entity);
    static void SetInViewTest(InViewFn fn);

    // The save-game form. LoadBinary appends behind the entries there are and stops, with
    // an ERROR, at 500 entries or a record that does not read (false).
    static bool SaveBinary(FileHandle& out);
    static bool LoadBinary(FileHandle& in);

    static u32 GetCount();
    static const AutoFadeEntry* GetEntry(u32 i);
};

} // namespace zel::ai
