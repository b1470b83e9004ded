// A quad command sink that draws straight through the render device: it keeps the draws,
// sheet bindings and blend pushes recorded during the frame and, when the frame's quads
// are uploaded, copies them into its own dynamic buffers and runs the list with a small
// textured-quad shader pair. Glyph sheets become device textures on first use. A sheet
// set for a material instance stays that instance's sheet in later frames, as a material
// parameter would; the instances are only keys here and are never used. This is how
// text reaches the screen until the mesh renderer's command list takes the same calls.
// Main thread only.
#pragma once

#include <vector>

#include "rendersystem/QuadCommandSink.h"

namespace zel::gfx {
class IGfxBuffer;
class IShader;
class IVertexDeclaration;
} // namespace zel::gfx

namespace zel::rend {

class DeviceQuadSink : public QuadCommandSink {
public:
    ~DeviceQuadSink() override;

    // Makes the buffers, the declaration and the shaders on the current device; false
    // (logged) when any of them cannot be made.
    bool Init();
    void Shutdown();
    bool IsReady() const { return m_vs != nullptr; }

    void RecordDraw(MaterialInst* material, u32 firstIndex, u32 indexCount) override;
    void RecordSetSheet(MaterialInst* material, FontSheet* sheet) override;
    void RecordPushBlend(u32 value) override;
    void RecordPopBlend() override;
    void UploadQuads(const QuadVertex* vertices, u32 vertexCount) override;

    u32 GetPendingCount() const { return static_cast<u32>(m_commands.size()); }

private:
    enum class Kind { Draw, Sheet, Push, Pop };
    struct Command {
        Kind kind;
        u32 a = 0; // first index, or the blend value
        u32 b = 0; // index count
        FontSheet* sheet = nullptr; // one reference
        MaterialInst* material = nullptr;
    };
    struct Binding {
        MaterialInst* material;
        FontSheet* sheet; // one reference
    };
    void ClearCommands();
    void ClearBindings();
    void Bind(MaterialInst* material, FontSheet* sheet);
    FontSheet* BoundSheet(MaterialInst* material) const;
    bool Execute(u32 vertexCount);

    std::vector<Command> m_commands;
    std::vector<Binding> m_bindings;
    gfx::IGfxBuffer* m_vb = nullptr;
    gfx::IGfxBuffer* m_ib = nullptr;
    gfx::IVertexDeclaration* m_decl = nullptr;
    gfx::IShader* m_vs = nullptr;
    gfx::IShader* m_ps = nullptr;
};

} // namespace zel::rend
