// A material instance: what drawing code holds and draws with. It refers to a material,
// carries its own copies of the pattern's per-instance parameters (showing the
// material's values until it sets its own) and its own pins word, and remembers which
// of the pattern's techniques its pins select:
//
//     MaterialInst* inst = MaterialInst::Create(material);
//     inst->AddRef();
//     inst->SetFloat4(COMMON_USER_PARAM0_FLOAT4, color);
//     inst->SelectTechniques();          // before every draw; cheap when nothing changed
//     inst->Release();
//
// Instances come from a pool of 24000-byte blocks with a free list, so making and
// dropping them costs no heap call after the first block. Main thread only.
#pragma once

#include "kernel/Types.h"
#include "rendersystem/MaterialParams.h"
#include "rendersystem/MaterialPattern.h"
#include "rendersystem/RenderResource.h"

namespace zel::rend {

class Material;
class Texture;

constexpr u32 MATERIAL_INST_POOL_BLOCK = 24000;
constexpr u32 MATERIAL_INST_INLINE_PARAMS = 4;

class MaterialInst final : public RenderResource {
public:
    // Memory for one instance: the free list first, then the current block, then a new one.
    static void* Alloc();
    // Alloc and construct.
    static MaterialInst* Create(Material* material);
    // The pool's first block (made with the material manager), and its blocks freed
    // (with the manager) once no instance lives.
    static void ReservePool();
    static void FreePool();
    static u32 GetLiveCount();

    explicit MaterialInst(Material* material);
    MaterialInst(const MaterialInst&) = delete;
    MaterialInst& operator=(const MaterialInst&) = delete;

    // At zero the instance is destroyed and its slot goes back to the pool.
    i32 Release() override;
    bool IsValid() const override { return true; }

    // The instance's record of a common parameter, or null when the pattern declares it
    // not per instance.
    MaterialParam* GetCommonParam(u32 common);
    u32 GetParamCount() const { return m_paramCount; }
    MaterialParam* GetParam(u32 perInstanceIndex);

    // Refreshes the selected techniques when the selection generation or the pins changed.
    void SelectTechniques();
    u32 GetSelectedCount() const { return m_selectedCount; }
    u16 GetSelected(u32 i) const { return i < m_selectedCount ? m_selected[i] : 0; }

    u32 GetPins() const { return m_pins; }
    Material* GetMaterial() const { return m_material; }
    MaterialPattern* GetPattern() const { return m_pattern; }

    // Parameter writes of the renderer's material commands; a common parameter the
    // pattern does not declare per instance is ignored.
    void SetPin(u32 field, u8 value);
    void SetTexture(u32 common, Texture* texture);
    // The first count textures into a samplers array ("ProjLightsSamplers").
    void SetTextureArray(u32 common, Texture* const* textures, u32 count);
    void SetFloat(u32 common, float value);
    void SetFloat4(u32 common, const float* value);
    // The recorded command's form: the four floats without changing the parameter's type.
    void CopyFloat4Value(u32 common, const float* value);
    // Rows held by the caller for the frame (the command list's slots).
    void SetFloat4Array(u32 common, const float* rows, u32 count);

private:
    ~MaterialInst() override;

    MaterialParam* m_params = nullptr;
    u32 m_paramCount = 0;
    u32 m_pins = 0;
    Material* m_material;
    MaterialPattern* m_pattern;
    u16 m_selected[MAX_SELECTED_TECHNIQUES] = {};
    u32 m_selectedCount = 0;
    i32 m_stamp = -1;
    alignas(MaterialParam) unsigned char m_inline[MATERIAL_INST_INLINE_PARAMS * sizeof(MaterialParam)];
};

} // namespace zel::rend
