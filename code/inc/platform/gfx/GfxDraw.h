// Draw calls and occlusion queries of the graphics layer.
//
// Primitive types keep the numbers the renderer's geometry maps its own types to; a
// draw's count is in primitives (points n, lines n / 2, line strip n - 1, triangles
// n / 3, triangle strip n - 2 of n vertices or indices).
//
// An occlusion query counts the samples that pass the depth and stencil tests between
// its Begin and End; the count arrives later, so GetResult says whether it is ready and
// never waits for the device:
//
//     gfx::IQuery* q = nullptr;
//     device->CreateQuery(gfx::QueryKind::Occlusion, &q);
//     q->Begin(); ...draw... q->End();
//     u32 samples = 0; bool ready = false;
//     q->GetResult(samples, ready);     // later frames, until ready
#pragma once

#include "platform/gfx/GfxDevice.h"

namespace zel::gfx {

enum class PrimitiveType : u32 {
    PointList = 1,
    LineList = 2,
    LineStrip = 3,
    TriangleList = 4,
    TriangleStrip = 5,
};

enum class QueryKind : u32 {
    Occlusion = 9,
};

// The number of vertices (or indices) that count primitives of the type read.
u64 GetPrimitiveElementCount(PrimitiveType type, u32 count);

class IQuery : public IGfxResource {
public:
    // InvalidCall for a Begin while a query of the device is open, or an End without it.
    virtual Result Begin() = 0;
    virtual Result End() = 0;
    // ready false (Ok) while the device has not finished the counted draws; InvalidCall
    // before the first End.
    virtual Result GetResult(u32& samples, bool& ready) = 0;
};

} // namespace zel::gfx
