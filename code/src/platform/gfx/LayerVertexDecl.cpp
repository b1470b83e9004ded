/*
 * Validates vertex element lists and gives each usage a fixed attribute slot, so that different
 * declarations agree on where an attribute sits. Check relies on the two lookup functions: a type
 * size of 0 or a location of -1 marks an element it must refuse. Release ends the object through
 * the backend's hook.
 */
#include "platform/gfx/LayerVertexDecl.h"

namespace zel::gfx {

u32 GetDeclTypeSize(u32 type)
{
    switch (type) {
    case DECLTYPE_FLOAT1: return 4;
    case DECLTYPE_FLOAT2: return 8;
    case DECLTYPE_FLOAT3: return 12;
    case DECLTYPE_FLOAT4: return 16;
    case DECLTYPE_D3DCOLOR: return 4;
    case DECLTYPE_UBYTE4: return 4;
    case DECLTYPE_SHORT2: return 4;
    case DECLTYPE_SHORT4: return 8;
    case DECLTYPE_UBYTE4N: return 4;
    case DECLTYPE_SHORT2N: return 4;
    case DECLTYPE_SHORT4N: return 8;
    case DECLTYPE_USHORT2N: return 4;
    case DECLTYPE_USHORT4N: return 8;
    case DECLTYPE_UDEC3: return 4;
    case DECLTYPE_DEC3N: return 4;
    case DECLTYPE_FLOAT16_2: return 4;
    case DECLTYPE_FLOAT16_4: return 8;
    default: return 0;
    }
}

// Locations run from 0 to 15 without overlap: COLOR 1 gives 5, TEXCOORD 7 gives 15, and a usage
// index past its range gives -1.
int GetAttributeLocation(u32 usage, u32 usageIndex)
{
    switch (usage) {
    case DECLUSAGE_POSITION: return usageIndex == 0 ? 0 : -1;
    case DECLUSAGE_BLENDWEIGHT: return usageIndex == 0 ? 1 : -1;
    case DECLUSAGE_BLENDINDICES: return usageIndex == 0 ? 2 : -1;
    case DECLUSAGE_NORMAL: return usageIndex == 0 ? 3 : -1;
    case DECLUSAGE_COLOR: return usageIndex < 2 ? 4 + static_cast<int>(usageIndex) : -1;
    case DECLUSAGE_TANGENT: return usageIndex == 0 ? 6 : -1;
    case DECLUSAGE_BINORMAL: return usageIndex == 0 ? 7 : -1;
    case DECLUSAGE_TEXCOORD: return usageIndex < 8 ? 8 + static_cast<int>(usageIndex) : -1;
    default: return -1;
    }
}

Result LayerVertexDecl::Check(const VertexElement* elements, u32 count)
{
    if (!elements || count == 0 || count > MAX_DECL_ELEMENTS)
        return Result::InvalidCall;
    u32 used = 0;
    for (u32 i = 0; i < count; ++i) {
        const VertexElement& e = elements[i];
        const int location = GetAttributeLocation(e.usage, e.usageIndex);
        if (e.stream >= MAX_VERTEX_STREAMS || GetDeclTypeSize(e.type) == 0)
            return Result::InvalidCall;
        // The sign test comes first because shifting by -1 is undefined. Two elements of COLOR 1
        // both map to bit 5 (0x20), so the second is refused.
        if (location < 0 || (used & (1u << location)) != 0)
            return Result::InvalidCall;
        used |= 1u << location;
    }
    return Result::Ok;
}

void LayerVertexDecl::Release()
{
    if (--m_refs == 0) {
        OnFinalRelease();
        delete this;
    }
}

} // namespace zel::gfx
