/*
 * Leaves exactly one orientation bit set, with vertical winning when both or neither are given.
 */
#include "ui/windows/TList.h"

namespace zel {

u32 NormaliseListStyle(u32 style)
{
    if (!(style & LS_VERTICAL) && (style & LS_HORIZONTAL))
        return style & ~static_cast<u32>(LS_VERTICAL);
    return (style | LS_VERTICAL) & ~static_cast<u32>(LS_HORIZONTAL);
}

} // namespace zel
