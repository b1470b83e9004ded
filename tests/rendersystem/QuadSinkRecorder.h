// A quad command sink that records what it is asked to do, for the quad batch, text and
// debug text tests.
#pragma once

#include <vector>

#include "rendersystem/Texture.h"
#include "rendersystem/QuadBatch.h"
#include "rendersystem/QuadCommandSink.h"

namespace zel::test {

// Commands are kept in call order. Each SetSheet entry holds one reference on its sheet, given
// back by Clear or the destructor, so a sheet stays alive while a test inspects the list.
class QuadSinkRecorder : public rend::QuadCommandSink {
public:
    enum class Kind { Draw, SetSheet, PushBlend, PopBlend };
    struct Command {
        Kind kind;
        rend::MaterialInst* material = nullptr;
        u32 first = 0; // first index, or the blend value
        u32 count = 0;
        rend::Texture* sheet = nullptr;
    };
    ~QuadSinkRecorder() override { Clear(); }
    void RecordDraw(rend::MaterialInst* material, u32 firstIndex, u32 indexCount) override
    {
        commands.push_back({Kind::Draw, material, firstIndex, indexCount, nullptr});
    }
    void RecordSetSheet(rend::MaterialInst* material, rend::Texture* sheet) override
    {
        // The sheet must not be null here; the null check in Clear is there for the other kinds of
        // command, which carry none.
        sheet->AddRef(); // as the command would
        commands.push_back({Kind::SetSheet, material, 0, 0, sheet});
    }
    void RecordPushBlend(u32 value) override { commands.push_back({Kind::PushBlend, nullptr, value, 0, nullptr}); }
    void RecordPopBlend() override { commands.push_back({Kind::PopBlend, nullptr, 0, 0, nullptr}); }
    void UploadQuads(const rend::QuadVertex* vertices, u32 vertexCount) override
    {
        // Replaces the previous contents, so uploaded shows the latest frame while uploads counts
        // them all. An upload of 0 vertices leaves it empty and is still counted.
        uploaded.assign(vertices, vertices + vertexCount);
        ++uploads;
    }
    // Releases the sheets before dropping the entries that point to them. The uploaded vertices
    // and the upload count are left as they are.
    void Clear()
    {
        for (Command& c : commands)
            if (c.sheet)
                c.sheet->Release();
        commands.clear();
    }
    u32 Count(Kind kind) const
    {
        u32 n = 0;
        for (const Command& c : commands)
            n += c.kind == kind;
        return n;
    }

    std::vector<Command> commands;
    std::vector<rend::QuadVertex> uploaded;
    u32 uploads = 0;
};

} // namespace zel::test
