#include "rendersystem/TextStartup.h"

#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "rendersystem/DebugText.h"
#include "rendersystem/Device.h"
#include "rendersystem/DeviceQuadSink.h"
#include "rendersystem/FontManager.h"
#include "rendersystem/QuadBatch.h"

namespace zel::rend {

namespace {

CVar fnt_patternsFile("fnt_patternsFile", CVAR_STRING, "Fonts/FontPatterns.txt", CVAR_NONE);
CVar fnt_fontsFile("fnt_fontsFile", CVAR_STRING, "Fonts/Fonts.txt", CVAR_NONE);

DeviceQuadSink* s_sink = nullptr;

// Until the material system hands out the "misc\UI" instances, the text batcher and the
// debug text each use one of these as the key of their sheet binding; nothing reads them.
char s_textMaterialKey;
char s_debugMaterialKey;
MaterialInst* MaterialKey(char& key) { return reinterpret_cast<MaterialInst*>(&key); }

} // namespace

bool InitFontsAndText()
{
    FontManager* fonts = FontManager::Create();
    if (!fonts)
        return false;
    QuadBatch& batch = QuadBatch::Get();
    fonts->SetDrawTarget(&batch, MaterialKey(s_textMaterialKey));
    bool ok = fonts->Init(fnt_patternsFile.GetText(), fnt_fontsFile.GetText());
    {
        MemoryTagScope tag("Font");
        if (!s_sink && GetGfxDevice()) {
            s_sink = new DeviceQuadSink();
            if (!s_sink->Init()) {
                delete s_sink;
                s_sink = nullptr;
            }
        }
        ok = batch.Init(s_sink) && ok;
    }
    if (!DebugText::Get().Init(fonts, &batch, MaterialKey(s_debugMaterialKey))) {
        ZEL_LOG_ERROR("InitFontsAndText: the debug text has no font");
        ok = false;
    }
    return ok;
}

void ShutdownFontsAndText()
{
    DebugText::Get().Shutdown();
    QuadBatch::Get().Shutdown();
    delete FontManager::Get();
    delete s_sink;
    s_sink = nullptr;
}

} // namespace zel::rend
