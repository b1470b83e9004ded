// Fuzz target: text laid out, measured and drawn with random rectangles, flags and
// spacings. The first 36 bytes are the format rectangle, the clip rectangle, the flags
// and three spacings (raw floats: infinities and NaN included), one byte picks the
// buffer's size class; the rest is the text. The layout must stay inside its buffer and
// the text, and drawing inside the quad store.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"
#include "rendersystem/FontInternal.h"
#include "rendersystem/QuadBatch.h"
#include "rendersystem/TextBatcher.h"

using namespace zel;

namespace {

float FloatAt(const uint8_t* p)
{
    float f;
    std::memcpy(&f, p, 4);
    return f;
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    static rend::FontInternal* font = nullptr;
    // Kept to the process's end: the batcher holds a sheet of the texture pools, which
    // static destruction would free first.
    static rend::QuadBatch& batch = *new rend::QuadBatch();
    static rend::TextBatcher& batcher = *new rend::TextBatcher();
    if (fuzz::StartKernelOnce()) {
        // Glyph sheets are textures: a device on the null backend holds them.
        fuzz::Check(rend::InitWith(std::make_unique<gfx::NullGfxSystem>()) &&
                    rend::CreateDevice(gfx::WindowHandle{}, 1024, 768, false));
        font = new rend::FontInternal();
        rend::FontDesc desc;
        desc.fontName = "Lucida Console";
        desc.isMonospaced = true;
        desc.charset = 204;
        fuzz::Check(font->CreateFromTtf(desc, 8, false));
        batch.Init(nullptr);
        batcher.Init(&batch, nullptr);
    }
    if (size < 37 || size > 4096)
        return 0;
    zel::fuzz::Reached();
    const rend::TextRect format{FloatAt(data), FloatAt(data + 4), FloatAt(data + 8), FloatAt(data + 12)};
    const rend::TextRect clip{FloatAt(data + 16), FloatAt(data + 20), FloatAt(data + 24), FloatAt(data + 28)};
    i32 flags;
    std::memcpy(&flags, data + 32, 4);
    const u8 shape = data[36];
    const std::string text(reinterpret_cast<const char*>(data + 37), size - 37);
    const float spacings[3] = {static_cast<float>(static_cast<int8_t>(shape)) * 0.5f,
                               static_cast<float>(shape & 0x0F), static_cast<float>(shape >> 4)};

    rend::TextLayoutSlot slot;
    rend::TextLayoutBuffer::Create(slot, shape & 0x7F, shape >> 3);
    fuzz::Check(!slot.IsEmpty());
    rend::TextLayoutBuffer& buffer = *slot.Get();
    batcher.LayoutText(text.c_str(), font, format, (shape & 1) ? &clip : nullptr, 0xFFFFFFFFu, flags, spacings[0],
                       spacings[1], spacings[2], buffer);
    const i32 length = static_cast<i32>(std::strlen(text.c_str()));
    fuzz::Check(buffer.usedLines <= buffer.GetLineCapacity());
    for (u32 l = 0; l < buffer.usedLines; ++l) {
        const rend::TextLine& line = buffer.GetLine(l);
        fuzz::Check(line.usedRuns <= line.GetRunCapacity());
        for (u32 r = 0; r < line.usedRuns; ++r) {
            const rend::TextRun& run = line.GetRun(r);
            fuzz::Check(run.first >= 0 && run.first <= run.last && run.last < length);
            fuzz::Check(run.firstVisible >= run.first && run.lastVisible <= run.last);
        }
    }
    rend::TextRect bounds;
    batcher.MeasureLayout(bounds, buffer);
    batcher.DrawLayout(text.c_str(), font, buffer);
    fuzz::Check(batch.GetVertexCount() <= rend::QUAD_BATCH_MAX_VERTICES);
    batch.Upload();
    return 0;
}
