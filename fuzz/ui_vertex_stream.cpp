// Fuzz target: random vertex stream calls with random indices and sizes. The stream
// never grows past a frame's vertices and nothing writes outside it (the sanitizers
// watch), and a draw takes only whole quads into the batch.
#include <cstdint>
#include <cstring>

#include "FileFuzzSupport.h"
#include "FuzzSupport.h"
#include "rendersystem/QuadBatch.h"
#include "ui/VertexStream.h"

using namespace zel;

// Each step decodes its operands before the operation is known: two 16-bit indices, a rect of four
// floats, then a byte taken modulo 18. Operations that need more read it themselves. The loop ends
// when the input runs dry or after 2000 steps, which bounds the work of one input.
extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    fuzz::StartKernelOnce();
    zel::fuzz::Reached();
    fuzz::ByteReader in(data, size);
    VertexStream s(nullptr);
    rend::QuadBatch batch;
    batch.Init(nullptr);
    // Floats come from raw bits, so NaN, infinities and denormals reach the stream as well as
    // ordinary numbers.
    const auto f = [&in] {
        float v;
        const u32 bits = in.U32();
        std::memcpy(&v, &bits, sizeof v);
        return v;
    };
    for (int step = 0; step < 2000 && !in.Empty(); ++step) {
        const u32 a = in.U16(), b = in.U16();
        const UiRect r{f(), f(), f(), f()};
        switch (in.U8() % 18) {
        case 0: s.SetCapacity(in.U32() % 70000); break;
        case 1: s.SetSize(in.U32() % 70000); break;
        case 2: s.Clear(); break;
        case 3: s.PushVertex(f(), f(), f(), a, f(), f()); break;
        case 4: s.PushQuad(r, a, 0, 0, 1, 1); break;
        case 5: s.PopVertices(a); break;
        // The count keeps all 32 bits: 0x40000000 quads times four vertices wraps to 0 in 32-bit
        // arithmetic.
        case 6: s.PopQuads(in.U32()); break;
        case 7: s.SwapVertices(a, b); break;
        case 8: s.SwapQuads(a, b); break;
        case 9: s.SetVertex(a, f(), f(), f(), b, f(), f()); break;
        case 10: s.SetQuad(a, r, b, 0, 0, 1, 1); break;
        case 11: s.SetPos(a, f(), f(), f()); break;
        case 12: s.SetQuadRect(a, r); break;
        case 13: s.SetColorOnRange(a, b, 7); break;
        case 14: s.SetQuadColor(in.U32(), 7); break;
        case 15: s.SetQuadTcs(a, 0, 0, 1, 1); break;
        case 16: s.SetTcs(a, f(), f()); break;
        default: {
            const u32 before = batch.GetVertexCount();
            // The division drops an unfinished quad: seven vertices give one quad. Nothing here
            // empties the batch between draws, so repeated draws push it towards its limit.
            batch.AddQuads(s.GetData(), s.GetSize() / 4);
            fuzz::Check(batch.GetVertexCount() % 4 == 0 && batch.GetVertexCount() >= before);
            fuzz::Check(batch.GetVertexCount() <= rend::QUAD_BATCH_MAX_VERTICES);
            break;
        }
        }
        fuzz::Check(s.GetSize() <= VERTEX_STREAM_MAX_VERTICES);
    }
    batch.Shutdown();
    return 0;
}
