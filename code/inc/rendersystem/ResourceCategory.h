// The renderer's resource category stack: subsystems push the category of the render
// resources they are about to make, and a texture keeps the category on top when it is
// made, so the memory page can count texture memory by pool category:
//
//     ResourceCategoryScope scope(RESOURCE_CATEGORY_UI);
//     Texture* t = TextureManager::LoadTexture(name, 0);
//
// One stack per thread; an empty stack reads 0 ("Undefined").
#pragma once

#include "kernel/Types.h"

namespace zel::rend {

enum ResourceCategory : u32 {
    RESOURCE_CATEGORY_UNDEFINED = 0,
    RESOURCE_CATEGORY_RENDER_TARGETS = 1,
    RESOURCE_CATEGORY_POST_EFFECTS = 2,
    RESOURCE_CATEGORY_STATIC_MODELS = 3,
    RESOURCE_CATEGORY_DYNAMIC_MODELS = 4,
    RESOURCE_CATEGORY_PARTICLES = 5,
    RESOURCE_CATEGORY_UI = 6,
    RESOURCE_CATEGORY_COUNT = 7,
};

constexpr u32 RESOURCE_CATEGORY_STACK_DEPTH = 16;

// Pushes beyond the depth are counted and popped without effect.
void PushResourceCategory(u32 category);
void PopResourceCategory();
u32 GetResourceCategory();

class ResourceCategoryScope {
public:
    explicit ResourceCategoryScope(u32 category) { PushResourceCategory(category); }
    ~ResourceCategoryScope() { PopResourceCategory(); }
    ResourceCategoryScope(const ResourceCategoryScope&) = delete;
    ResourceCategoryScope& operator=(const ResourceCategoryScope&) = delete;
};

} // namespace zel::rend
