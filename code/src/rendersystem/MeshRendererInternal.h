// What the mesh renderer's files share: the techniques an instance draws with, through
// the material system's table or, until one is installed, the stand-in technique.
#pragma once

#include "rendersystem/MeshRendererOps.h"

namespace zel::rend::mesh {

struct ChosenTechnique {
    const Technique* technique;
    u16 index;
};

// The techniques of the instance (at most MAX_CHOSEN_TECHNIQUES).
u32 Choose(MaterialInst* inst, ChosenTechnique* out);
const Technique* TechniqueAt(MaterialInst* inst, u32 index);
const Material* MaterialOf(MaterialInst* inst);
u32 PassOf(const Technique* t);
u32 StateMask(const Technique* t);
u32 StateValue(const Technique* t, u32 kind);
void SetShaders(const Technique* t);
u32 ShaderKey(const Technique* t);
u64 MaterialKey(MaterialInst* inst, u32 index);
void ApplyTechniqueParams(MaterialInst* inst, const Technique* t, GlobalParamMarks& marks);
void ApplyMaterialParams(MaterialInst* inst, const Technique* t);
void ApplyInstanceParams(MaterialInst* inst, const Technique* t);
const char* PatternName(MaterialInst* inst);
const char* TechniqueName(const Technique* t);
// Sets the state kinds of t and sets back to recorded[] those of the previous mask that
// t does not set; returns t's mask.
u32 ApplyTechniqueStates(const Technique* t, u32 previousMask, const u32* recorded);
// Releases the stand-in technique's shaders (renderer shutdown).
void ReleaseStandIn();

// The dynamic targets of the targets file: 4 x 4 placeholders (without a device none),
// their release, and the depth target made again when the back buffer changed size.
void CreatePlaceholderTargets();
void ReleaseTargets();
void RecreateDepthTargetAfterReset();

// Frame constants and occlusion queries of the passes file, used by the commands file.
void ShutdownPasses();
void BeginItemQuery(u16 index);
void EndItemQuery(u16 index);
u16 TakePendingQuery();
// The frame's queue let go undrawn (a device that draws no frame): a requested dump is
// written and the items' occlusion queries are answered, then the queue is emptied.
void LetPassesGo();
// Forgets the passes and shader keys the queue looked up, as the material functions changed.
void ForgetTechniqueInfo();

} // namespace zel::rend::mesh
