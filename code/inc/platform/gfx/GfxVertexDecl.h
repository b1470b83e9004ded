// Vertex declarations of the graphics layer: the elements of one vertex layout over up
// to five streams, described like the renderer's vertex formats describe them.
//
// On the OpenGL backend a declaration is one vertex array object; its attribute
// locations are fixed by usage so that generated shader code can name them:
//   POSITION 0, BLENDWEIGHT 1, BLENDINDICES 2, NORMAL 3, COLOR0 4, COLOR1 5,
//   TANGENT 6, BINORMAL 7, TEXCOORDn 8 + n (n below 8).
#pragma once

#include "platform/gfx/GfxDevice.h"

namespace zel::gfx {

enum DeclType : u8 {
    DECLTYPE_FLOAT1 = 0,
    DECLTYPE_FLOAT2 = 1,
    DECLTYPE_FLOAT3 = 2,
    DECLTYPE_FLOAT4 = 3,
    DECLTYPE_D3DCOLOR = 4, // packed B, G, R, A bytes
    DECLTYPE_UBYTE4 = 5,
    DECLTYPE_SHORT2 = 6,
    DECLTYPE_SHORT4 = 7,
    DECLTYPE_UBYTE4N = 8,
    DECLTYPE_SHORT2N = 9,
    DECLTYPE_SHORT4N = 10,
    DECLTYPE_USHORT2N = 11,
    DECLTYPE_USHORT4N = 12,
    DECLTYPE_UDEC3 = 13,
    DECLTYPE_DEC3N = 14,
    DECLTYPE_FLOAT16_2 = 15,
    DECLTYPE_FLOAT16_4 = 16,
    DECLTYPE_UNUSED = 17,
};

enum DeclUsage : u8 {
    DECLUSAGE_POSITION = 0,
    DECLUSAGE_BLENDWEIGHT = 1,
    DECLUSAGE_BLENDINDICES = 2,
    DECLUSAGE_NORMAL = 3,
    DECLUSAGE_PSIZE = 4,
    DECLUSAGE_TEXCOORD = 5,
    DECLUSAGE_TANGENT = 6,
    DECLUSAGE_BINORMAL = 7,
    DECLUSAGE_TESSFACTOR = 8,
    DECLUSAGE_POSITIONT = 9,
    DECLUSAGE_COLOR = 10,
    DECLUSAGE_FOG = 11,
    DECLUSAGE_DEPTH = 12,
    DECLUSAGE_SAMPLE = 13,
};

constexpr u32 MAX_VERTEX_STREAMS = 5;
constexpr u32 MAX_DECL_ELEMENTS = 64;

struct VertexElement {
    u16 stream = 0;
    u16 offset = 0;
    u8 type = DECLTYPE_UNUSED;
    u8 method = 0;
    u8 usage = 0;
    u8 usageIndex = 0;
};

// Bytes of one element of the type; 0 for types without a size.
u32 GetDeclTypeSize(u32 type);
// The attribute location of a usage (see above); -1 when the backend has none for it.
int GetAttributeLocation(u32 usage, u32 usageIndex);

class IVertexDeclaration : public IGfxResource {
public:
    virtual u32 GetElementCount() const = 0;
    virtual const VertexElement* GetElements() const = 0;
};

} // namespace zel::gfx
