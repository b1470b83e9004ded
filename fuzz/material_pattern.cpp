// Fuzz target: arbitrary text as a material pattern file (".mmp", which mods may
// replace), loaded, reloaded from the same text, used for a material and an instance
// and selected with a few pins words. Nothing may crash, and every fixed array of the
// pattern must stay within its limit.
#include <cstdint>

#include "FuzzSupport.h"
#include "kernel/Lexan.h"
#include "rendersystem/Material.h"
#include "rendersystem/MaterialInst.h"
#include "rendersystem/MaterialPattern.h"

using namespace zel;
using fuzz::Check;

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (fuzz::StartKernelOnce())
        LexanPools::Create();
    zel::fuzz::Reached();
    const char* text = reinterpret_cast<const char*>(data);
    rend::MaterialPattern pattern;
    {
        Lexan lexer;
        if (!lexer.OpenBuffer(text, static_cast<u32>(size), "fuzz.mmp", LexanFlags::PathNames))
            return 0;
        if (!pattern.Load("fuzz", lexer))
            return 0;
    }
    Check(pattern.GetParamCount() <= rend::MAX_PATTERN_PARAMS);
    Check(pattern.GetTechniqueCount() <= rend::MAX_PATTERN_TECHNIQUES);
    Check(pattern.GetConditionalVertexTypeCount() <= rend::MAX_CONDITIONAL_VERTEX_TYPES);
    Check(pattern.GetPerMaterialCount() <= pattern.GetParamCount());
    Check(pattern.GetPerInstanceCount() <= pattern.GetPerMaterialCount());

    rend::Material* material = pattern.CreateMaterial();
    material->AddRef();
    rend::MaterialInst* inst = rend::MaterialInst::Create(material);
    inst->AddRef();
    const u32 techniques = pattern.GetTechniqueCount();
    {
        Lexan lexer;
        if (lexer.OpenBuffer(text, static_cast<u32>(size), "fuzz.mmp", LexanFlags::PathNames))
            pattern.Reload(lexer);
    }
    Check(pattern.GetTechniqueCount() <= rend::MAX_PATTERN_TECHNIQUES);
    Check(material->GetSortKeyCount() >= pattern.GetTechniqueCount() || pattern.GetTechniqueCount() == techniques);
    for (u32 pins : {0u, 0xFFFFFFFFu, 0x80u, 0x1234u}) {
        u16 selected[rend::MAX_SELECTED_TECHNIQUES];
        Check(pattern.SelectTechniques(pins, selected) <= rend::MAX_SELECTED_TECHNIQUES);
    }
    inst->Release();
    material->Release();
    return 0;
}
