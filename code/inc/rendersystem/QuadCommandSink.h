// Where the quad batch and the text drawing record their work: the frame's draw commands
// (draw a range of the batch's geometry with a material instance, set a sheet as a
// material instance's "DiffuseSampler", push and pop the blending state) and the upload
// of the frame's quads into the batch geometry. The renderer's implementation records
// mesh-renderer commands 0, 1, 6 and 7 and writes the dynamic geometry; tests record.
#pragma once

#include "kernel/Types.h"

namespace zel::rend {

class MaterialInst;
class Texture;
struct QuadVertex;

constexpr u32 DIFFUSE_SAMPLER_PARAM = 32; // "DiffuseSampler" in the common parameter table
constexpr u32 DIFFUSE2_SAMPLER_PARAM = 33; // "Diffuse2Sampler"
constexpr u32 USER2_PIN = 12;              // pin field "User2": the number of masks
constexpr u32 USER_PARAM3_FLOAT4 = 27;     // "UserParam3_Float4": mask rows
constexpr u32 BLEND_STATE_KIND = 0;       // state kind of blending

class QuadCommandSink {
public:
    virtual ~QuadCommandSink() = default;
    // Command 0: indexCount indices of the batch geometry from firstIndex, drawn as
    // triangles with the material instance.
    virtual void RecordDraw(MaterialInst* material, u32 firstIndex, u32 indexCount) = 0;
    // Command 1: the sheet becomes the material instance's parameter 32 (the command keeps
    // its own reference to the sheet until it has run).
    virtual void RecordSetSheet(MaterialInst* material, Texture* sheet) = 0;
    // Commands 6 and 7: push and pop the blending state (kind 0) with a value.
    virtual void RecordPushBlend(u32 value) = 0;
    virtual void RecordPopBlend() = 0;
    // Once a frame, also with no quads: copies vertexCount vertices (a multiple of 4) into
    // the batch geometry and writes the six indices of each quad (b, b+2, b+1, b, b+3,
    // b+2 for its first vertex b); the frame's recorded commands then run.
    virtual void UploadQuads(const QuadVertex* vertices, u32 vertexCount) = 0;

    // The user interface's other commands, in order with the draws. Sinks that only draw
    // text may ignore them.
    // Command 1 with any common parameter (33 is "Diffuse2Sampler"); the command keeps
    // its own reference to the texture.
    virtual void RecordSetTexture(MaterialInst* material, u32 param, Texture* texture) {}
    // Command 2: a pin field (12 is User2) of the material instance.
    virtual void RecordSetPin(MaterialInst* material, u32 pin, u32 value) {}
    // Command 5: count rows of four floats into the instance's "UserParam3_Float4" (27).
    virtual void RecordSetUserRows(MaterialInst* material, const float* rows, u32 count) {}
    // Commands 14 and 15: draw into the texture (one reference held by the command), back.
    virtual void RecordRenderToTextureStart(Texture* target) {}
    virtual void RecordRenderToTextureFinish() {}
    // Command 18: clear with flags and a colour; command 19: the frame constants.
    virtual void RecordClear(u32 flags, u32 colour) {}
    virtual void RecordFrameConstants() {}
};

} // namespace zel::rend
