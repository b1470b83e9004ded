// What the backends' draw calls share: the checks that a draw reads only inside the
// bound buffers, so a wrong count fails with InvalidCall instead of reading past them.
#pragma once

#include "platform/gfx/GfxBuffers.h"
#include "platform/gfx/GfxDraw.h"
#include "platform/gfx/GfxVertexDecl.h"

namespace zel::gfx {

struct DrawBindings {
    IVertexDeclaration* decl = nullptr;
    const StreamSource* streams = nullptr; // MAX_VERTEX_STREAMS entries
    IGfxBuffer* indices = nullptr;
    // MAX_VERTEX_STREAMS bytes read per vertex as GetStreamEnds gives them for decl; when
    // null the checks work them out from decl on every draw.
    const u32* streamEnds = nullptr;
};

// Per stream, the end of the last element the declaration reads from a vertex (0 for a
// stream it does not read).
void GetStreamEnds(const IVertexDeclaration* decl, u32* ends);

// Ok when the type is known, the count not 0, a declaration is bound and every stream it
// reads holds vertices first .. first + vertexCount - 1.
Result CheckVertexRange(const DrawBindings& b, PrimitiveType type, u32 primitiveCount, u64 firstVertex,
                        u64 vertexCount);
Result CheckDraw(const DrawBindings& b, PrimitiveType type, u32 startVertex, u32 primitiveCount);
// As above for the vertices baseVertex + minIndex .. + vertexCount - 1, and the index
// buffer holds the primitives' indices from startIndex.
Result CheckIndexedDraw(const DrawBindings& b, PrimitiveType type, i32 baseVertex, u32 minIndex, u32 vertexCount,
                        u32 startIndex, u32 primitiveCount);

} // namespace zel::gfx
