// The renderer's quad command sink: the quad batch's draws, sheet bindings and blend
// pushes become mesh-renderer commands of the frame being recorded (draw a range of the
// batch geometry with a material instance, set the sheet as the instance's
// "DiffuseSampler", push and pop the blending state), and the frame's quads are copied
// into one dynamic geometry of the layout "XCT1" (65,536 vertices, 98,304 indices,
// triangles) in one lock. The draw-and-present job then draws them when it executes the
// command list:
//
//     MeshQuadSink sink;
//     sink.Init();                       // with the render device
//     QuadBatch::Get().Init(&sink);
//     ...record the frame, QuadBatch::Get().Upload(), MeshRenderer::SubmitFrame()
//
// Main thread only; the upload must come after the previous frame's draw job finished.
#pragma once

#include "rendersystem/QuadCommandSink.h"

namespace zel::rend {

class Geometry;

class MeshQuadSink final : public QuadCommandSink {
public:
    ~MeshQuadSink() override;

    // Makes the batch geometry; false (logged) when it cannot be made.
    bool Init();
    void Shutdown();
    Geometry* GetGeometry() const { return m_geometry; }

    // Nothing is recorded without the geometry or a material instance.
    void RecordDraw(MaterialInst* material, u32 firstIndex, u32 indexCount) override;
    void RecordSetSheet(MaterialInst* material, Texture* sheet) override;
    void RecordPushBlend(u32 value) override;
    void RecordPopBlend() override;
    void UploadQuads(const QuadVertex* vertices, u32 vertexCount) override;
    void RecordSetTexture(MaterialInst* material, u32 param, Texture* texture) override;
    void RecordSetPin(MaterialInst* material, u32 pin, u32 value) override;
    void RecordSetUserRows(MaterialInst* material, const float* rows, u32 count) override;
    void RecordRenderToTextureStart(Texture* target) override;
    void RecordRenderToTextureFinish() override;
    void RecordClear(u32 flags, u32 colour) override;
    void RecordFrameConstants() override;

private:
    Geometry* m_geometry = nullptr; // one reference
};

} // namespace zel::rend
