/*
 * Starts and stops the text system as a whole: the font manager, the quad batch with its mesh
 * sink, two UI material instances and the debug text. Init hands the batch and materials to the
 * fonts and the debug text, then hooks the debug quads into the mesh renderer. Shutdown unhooks
 * first and frees the shared objects last, after their users have stopped.
 */
#include "rendersystem/TextStartup.h"

#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "rendersystem/DebugText.h"
#include "rendersystem/Device.h"
#include "rendersystem/FontManager.h"
#include "rendersystem/MaterialInst.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MaterialPattern.h"
#include "rendersystem/MeshQuadSink.h"
#include "rendersystem/MeshRendererOps.h"
#include "rendersystem/QuadBatch.h"

namespace zel::rend {

namespace {

CVar fnt_patternsFile("fnt_patternsFile", CVAR_STRING, "Fonts/FontPatterns.txt", CVAR_NONE);
CVar fnt_fontsFile("fnt_fontsFile", CVAR_STRING, "Fonts/Fonts.txt", CVAR_NONE);

constexpr const char* UI_PATTERN_NAME = "misc\\UI";

MeshQuadSink* s_sink = nullptr;
MaterialInst* s_textMaterial = nullptr;
MaterialInst* s_debugMaterial = nullptr;

// The restore-state command first draws the debug text's pending quads.
void SubmitDebugQuads()
{
    QuadBatch::Get().Submit(DebugText::Get().GetMaterial());
}

void ReleaseInst(MaterialInst*& inst)
{
    if (inst)
        inst->Release();
    inst = nullptr;
}

} // namespace

// Returns null when the manager or the pattern is missing. The caller owns the added reference and
// must release it.
MaterialInst* CreateUiMaterialInst()
{
    MaterialManager* materials = MaterialManager::Get();
    MaterialPattern* pattern = materials ? materials->FindPattern(UI_PATTERN_NAME) : nullptr;
    if (!pattern)
        return nullptr;
    MaterialInst* inst = MaterialInst::Create(pattern->CreateMaterial());
    if (inst)
        inst->AddRef();
    return inst;
}

bool InitFontsAndText()
{
    FontManager* fonts = FontManager::Create();
    if (!fonts)
        return false;
    QuadBatch& batch = QuadBatch::Get();
    // Later failures only clear this flag, so the remaining parts still start and the caller
    // learns of the trouble at the end.
    bool ok = true;
    {
        MemoryTagScope tag("Font");
        // Without a device no sink is made and the batch is started with null. Sink and materials
        // from an earlier call are kept.
        if (!s_sink && GetGfxDevice()) {
            s_sink = new MeshQuadSink();
            if (!s_sink->Init()) {
                delete s_sink;
                s_sink = nullptr;
                ok = false;
            }
        }
        if (!s_textMaterial)
            s_textMaterial = CreateUiMaterialInst();
        if (!s_debugMaterial)
            s_debugMaterial = CreateUiMaterialInst();
    }
    fonts->SetDrawTarget(&batch, s_textMaterial);
    // The call stands left of &&, so it runs even when ok is already false.
    ok = fonts->Init(fnt_patternsFile.GetText(), fnt_fontsFile.GetText()) && ok;
    {
        MemoryTagScope tag("Font");
        ok = batch.Init(s_sink) && ok;
    }
    if (!DebugText::Get().Init(fonts, &batch, s_debugMaterial)) {
        ZEL_LOG_ERROR("InitFontsAndText: the debug text has no font");
        ok = false;
    }
    // The whole table is read, changed and written back, which keeps the other hooks.
    MeshRendererHooks hooks = GetMeshRendererHooks();
    hooks.submitTextQuads = &SubmitDebugQuads;
    SetMeshRendererHooks(hooks);
    return ok;
}

void ShutdownFontsAndText()
{
    MeshRendererHooks hooks = GetMeshRendererHooks();
    // Clears the hook only if it is still ours, so another owner's function survives.
    if (hooks.submitTextQuads == &SubmitDebugQuads) {
        hooks.submitTextQuads = nullptr;
        SetMeshRendererHooks(hooks);
    }
    DebugText::Get().Shutdown();
    QuadBatch::Get().Shutdown();
    delete FontManager::Get();
    ReleaseInst(s_textMaterial);
    ReleaseInst(s_debugMaterial);
    delete s_sink;
    s_sink = nullptr;
}

} // namespace zel::rend
