// The benchmarks of bench_entities share the one entity container. Each family fills it
// with a world of its own; a family that finds another's world there (random
// interleaving runs the families in any order) clears the container and builds its world
// again before its timed loop.
#pragma once

#include "game/entities/EntityContainer.h"

namespace zel::ai::benchworld {

enum class Owner { None, Tickers, Level, Effects, SaveGame };

inline Owner g_owner = Owner::None;

// Makes the container the owner's world: when another family filled it, clears it and
// runs build (null: an empty container is the world). False when the build failed.
inline bool Claim(Owner owner, bool (*build)())
{
    if (g_owner == owner)
        return true;
    if (EntityContainer* c = EntityContainer::Get())
        c->Clear();
    g_owner = Owner::None;
    if (build && !build())
        return false;
    g_owner = owner;
    return true;
}

// The container was cleared by its owner's teardown.
inline void Forget()
{
    g_owner = Owner::None;
}

} // namespace zel::ai::benchworld
