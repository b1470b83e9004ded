// How the mesh renderer reaches the systems that draw through it: the material system
// (material instances, their techniques and parameters), the texture system (sampler
// bindings, back-buffer copies, render to texture) and the helpers that own command
// types of their own (debug primitives, the text quad batch). Each system installs its
// table when it starts; the renderer builds and records without them. Until a material
// table is installed every instance draws with one stand-in technique of the opacity
// pass: vertex positions through the frame's view-projection matrix, vertex colours.
#pragma once

#include "kernel/Types.h"

namespace zel::rend {

class MaterialInst; // a material with per-instance parameters and pins
class Material;
class Technique;    // one pass's states and shaders of a material pattern
class Texture;      // a sampler binding
struct RenderCommand;

constexpr u32 MAX_CHOSEN_TECHNIQUES = 8;

// Global parameters already sent since the last frame-constants command, per stage: bit
// i for global common parameter i (0..13).
struct GlobalParamMarks {
    u32 vertex = 0;
    u32 pixel = 0;
};

struct MeshMaterialOps {
    // The techniques the instance draws with for its current pins, as indices into its
    // pattern (at most max); 0 draws nothing.
    u32 (*selectTechniques)(MaterialInst* inst, u16* indices, u32 max) = nullptr;
    const Technique* (*getTechnique)(MaterialInst* inst, u32 index) = nullptr;
    const Material* (*getMaterial)(MaterialInst* inst) = nullptr;
    u32 (*getPass)(const Technique* t) = nullptr;
    // Bit k set: the technique sets state kind k to getStateValue(t, k).
    u32 (*getStateMask)(const Technique* t) = nullptr;
    u32 (*getStateValue)(const Technique* t, u32 kind) = nullptr;
    void (*setShaders)(const Technique* t) = nullptr;
    u32 (*getShaderKey)(const Technique* t) = nullptr;
    // The material's 64-bit sort key for the technique index.
    u64 (*getMaterialKey)(MaterialInst* inst, u32 index) = nullptr;
    // The pattern's global parameters not yet marked (marking them), and its constants.
    void (*applyTechniqueParams)(MaterialInst* inst, const Technique* t, GlobalParamMarks& marks) = nullptr;
    void (*applyMaterialParams)(MaterialInst* inst, const Technique* t) = nullptr;
    void (*applyInstanceParams)(MaterialInst* inst, const Technique* t) = nullptr;
    // Per-instance parameter values set by commands. setFloat4Rows copies the rows into
    // the parameter's own storage.
    void (*setTexture)(MaterialInst* inst, u32 common, Texture* texture) = nullptr;
    void (*setPin)(MaterialInst* inst, u32 field, u32 value) = nullptr;
    void (*setFloat)(MaterialInst* inst, u32 common, float value) = nullptr;
    void (*setFloat4)(MaterialInst* inst, u32 common, const float* value) = nullptr;
    void (*setFloat4Rows)(MaterialInst* inst, u32 common, const float* rows, u32 count) = nullptr;
    // Names for the render-queue dump.
    const char* (*getPatternName)(MaterialInst* inst) = nullptr;
    const char* (*getTechniqueName)(const Technique* t) = nullptr;
};

struct MeshTextureOps {
    void (*addRef)(Texture* texture) = nullptr;
    void (*release)(Texture* texture) = nullptr;
    void (*copyBackBuffer)(Texture* texture) = nullptr;
    void (*renderToTexStart)(Texture* texture, bool flag1, bool flag2) = nullptr;
    void (*renderToTexFinish)() = nullptr;
    void (*unbindAllTextures)() = nullptr;
};

struct MeshRendererHooks {
    // Executes a command of type CMD_DEBUG_PRIMITIVE.
    void (*debugPrimitive)(const RenderCommand& command) = nullptr;
    // Before the lists are swapped (pending debug vertices into their geometry).
    void (*beforeSwap)() = nullptr;
    // Submits the pending text quads of the current text batch.
    void (*submitTextQuads)() = nullptr;
};

// Install a copy (an empty table uninstalls). Main thread, while no frame is drawn.
void SetMeshMaterialOps(const MeshMaterialOps& ops);
void SetMeshTextureOps(const MeshTextureOps& ops);
void SetMeshRendererHooks(const MeshRendererHooks& hooks);
const MeshMaterialOps& GetMeshMaterialOps();
const MeshTextureOps& GetMeshTextureOps();
const MeshRendererHooks& GetMeshRendererHooks();

} // namespace zel::rend
