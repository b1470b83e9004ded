// Precaching of what breaking things leave behind: a breakable definition with its
// broken pieces (each definition once however often it is named), the item it drops and
// the physical explosion it sets off. Vehicles' wreck parts, level breakables and
// constructions share these.
//
//     PrecacheBreakableDef("Crate_Breakable");  // model, sounds, effects, pieces, item, blast
#pragma once

#include "kernel/MathMatrix.h"
#include "kernel/Types.h"

namespace zel {
class ScriptDict;
}

namespace zel::ai {

class BaseEntity;
class EntityContainer;

// Breakable definitions one precache visits at most; deeper chains are not precached.
constexpr u32 BREAKABLE_PRECACHE_MAX_DEFS = 64;
// Entries of a definition's "broken_defs" read when a prop or vehicle breaks: the pieces
// one break makes, each a body that starts inside the others, so that a break stays one
// frame's work.
constexpr int BREAKABLE_MAX_PARTS = 64;

// The definition by name: model, children and effect as any definition, then
// "break_effect", "break_sound", the game material's effects, the definitions of
// "broken_defs" and "broken_def" (recursively), "drop_item", "explosion", "burn_sound"
// and "burn_effect". False (ERROR) for an unknown name.
bool PrecacheBreakableDef(const char* name);
// The pieces a definition table lists under "broken_defs", each as above.
void PrecacheBreakableParts(const ScriptDict& table);
// An item definition by name: "model", "touch_sound", "touch_effect". False (ERROR) for
// an unknown name.
bool PrecacheItemDef(const char* name);
// A physical explosion's "sound" and "effect".
void PrecachePhysExplosion(const ScriptDict& table);

// One entry of a "broken_defs" list spawned where it belongs: its "def" (a non-empty name)
// at its "pos" and "rot" (normalised) relative to the breaking entity's world matrix. The
// caller creates its physics. Null for an entry without a name, one whose placement is not
// finite (an ERROR) or a failed spawn.
BaseEntity* SpawnBrokenPart(EntityContainer& container, const ScriptDict& part, const Matrix4& world);

} // namespace zel::ai
