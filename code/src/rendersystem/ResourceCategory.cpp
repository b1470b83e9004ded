/*
 * Keeps a stack of resource categories per thread, its top being the current one. The depth counts
 * on past the array's end so that pushes and pops stay paired; meanwhile the last stored category
 * answers.
 */
#include "rendersystem/ResourceCategory.h"

namespace zel::rend {

namespace {

thread_local u32 t_categoryStack[RESOURCE_CATEGORY_STACK_DEPTH] = {};
thread_local u32 t_categoryDepth = 0;

} // namespace

void PushResourceCategory(u32 category)
{
    if (t_categoryDepth < RESOURCE_CATEGORY_STACK_DEPTH)
        t_categoryStack[t_categoryDepth] = category;
    ++t_categoryDepth;
}

void PopResourceCategory()
{
    if (t_categoryDepth > 0)
        --t_categoryDepth;
}

u32 GetResourceCategory()
{
    if (t_categoryDepth == 0)
        return RESOURCE_CATEGORY_UNDEFINED;
    const u32 top = t_categoryDepth <= RESOURCE_CATEGORY_STACK_DEPTH ? t_categoryDepth : RESOURCE_CATEGORY_STACK_DEPTH;
    return t_categoryStack[top - 1];
}

} // namespace zel::rend
