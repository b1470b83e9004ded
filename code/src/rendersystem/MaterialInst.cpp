/*
 * Holds the per-instance values of a material and the techniques chosen for its pins. The
 * constructor copies starting values and pins from the material, lets it prepare itself, selects
 * techniques and takes a reference that the destructor gives back. Setters reach parameters
 * through the pattern's common map. The selection is redone only when the manager's generation
 * differs from m_stamp. Instances live in pool slots, so they must end through Release and not
 * through delete.
 */
#include "rendersystem/MaterialInst.h"

#include <new>

#include "kernel/CVar.h"
#include "kernel/Memory.h"
#include "rendersystem/Material.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/Pins.h"
#include "SlotPool.h"

namespace zel::rend {

namespace {

SlotPool& Pool()
{
    static SlotPool pool(MATERIAL_INST_POOL_BLOCK, sizeof(MaterialInst), "Render/MaterialInst");
    return pool;
}

} // namespace

void* MaterialInst::Alloc()
{
    return Pool().Alloc();
}

void MaterialInst::ReservePool()
{
    Pool().Reserve();
}

void MaterialInst::FreePool()
{
    // Slots still in use keep their block: freeing it would leave the holders dangling.
    if (Pool().GetLiveCount() == 0)
        Pool().FreeAll();
}

u32 MaterialInst::GetLiveCount()
{
    return Pool().GetLiveCount();
}

MaterialInst* MaterialInst::Create(Material* material)
{
    return new (Alloc()) MaterialInst(material);
}

MaterialInst::MaterialInst(Material* material) : m_material(material), m_pattern(material->GetPattern())
{
    m_paramCount = m_pattern ? m_pattern->GetPerInstanceCount() : 0;
    // Small parameter sets live in the object itself, larger ones on the heap. The destructor
    // repeats this comparison to pick the matching cleanup, so m_paramCount must not change in
    // between.
    if (m_paramCount > MATERIAL_INST_INLINE_PARAMS) {
        MemoryTagScope tag("Render/MaterialInst");
        m_params = new MaterialParam[m_paramCount];
    } else if (m_paramCount > 0) {
        m_params = reinterpret_cast<MaterialParam*>(m_inline);
        // m_inline is raw storage, so the parameters are constructed in place here and destroyed
        // one by one in the destructor.
        for (u32 i = 0; i < m_paramCount; ++i)
            new (&m_params[i]) MaterialParam();
    }
    for (u32 i = 0; i < m_paramCount; ++i) {
        const u32 declaration = m_pattern->GetPerInstanceDeclaration(i);
        const u32 common = static_cast<u32>(m_pattern->GetParam(declaration)->commonIndex);
        // Without a per-material parameter of the same common index, the instance's own keeps its
        // default-constructed state.
        if (MaterialParam* source = material->FindCommonParam(common))
            m_params[i].Copy(*source);
    }
    // A copy: pins set on the material later don't reach this instance.
    m_pins = material->GetPins();
    material->Prepare();
    for (u32 i = 0; i < m_paramCount; ++i)
        m_params[i].LoadTextures();
    SelectTechniques();
    material->AddRef();
}

MaterialInst::~MaterialInst()
{
    if (m_paramCount > MATERIAL_INST_INLINE_PARAMS) {
        delete[] m_params;
    } else {
        for (u32 i = 0; i < m_paramCount; ++i)
            m_params[i].~MaterialParam();
    }
    m_params = nullptr;
    // This may delete the material, so it comes after the parameters are gone.
    m_material->Release();
}

i32 MaterialInst::Release()
{
    const i32 refs = --m_refCount;
    if (refs > 0)
        return refs;
    // The slot belongs to the pool, so the destructor is called by hand and the memory goes back
    // separately.
    this->~MaterialInst();
    Pool().Free(this);
    return refs;
}

MaterialParam* MaterialInst::GetParam(u32 perInstanceIndex)
{
    return perInstanceIndex < m_paramCount ? &m_params[perInstanceIndex] : nullptr;
}

MaterialParam* MaterialInst::GetCommonParam(u32 common)
{
    if (!m_pattern)
        return nullptr;
    return GetParam(m_pattern->GetCommonMapEntry(common).perInstance);
}

void MaterialInst::SelectTechniques()
{
    MaterialManager* manager = MaterialManager::Get();
    const i32 generation = manager ? manager->GetSelectionGeneration() : 0;
    // Nothing to do while the stamp matches, which makes repeated calls cheap. Without a manager
    // the generation counts as 0.
    if (m_stamp == generation || !m_pattern)
        return;
    m_stamp = generation;
    u32 pins = m_pins;
    CVar* viewMode = CVar::Find("r_viewMode");
    // Set in a local copy, so the view mode never sticks in m_pins. Only the lowest bit counts: a
    // value of 3 gives 1, and 2 gives 0.
    Pins::Set(pins, PIN_VIEW_MODE, static_cast<u8>(viewMode ? (viewMode->GetInt() & 1) : 0));
    m_selectedCount = m_pattern->SelectTechniques(pins, m_selected, MAX_SELECTED_TECHNIQUES);
}

void MaterialInst::SetPin(u32 field, u8 value)
{
    Pins::Set(m_pins, field, value);
    // Differs from the manager's generation, so the next SelectTechniques call chooses again.
    // Nothing is selected here, which lets several pins change at the cost of one selection.
    m_stamp = -1;
}

void MaterialInst::SetTexture(u32 common, Texture* texture)
{
    // A parameter that the pattern doesn't have per instance is passed over silently, here and in
    // the setters below.
    if (MaterialParam* p = GetCommonParam(common))
        p->SetTexture(texture);
}

void MaterialInst::SetTextureArray(u32 common, Texture* const* textures, u32 count)
{
    if (MaterialParam* p = GetCommonParam(common))
        p->SetTextureArray(textures, count);
}

void MaterialInst::SetFloat(u32 common, float value)
{
    if (MaterialParam* p = GetCommonParam(common))
        p->SetFloat(value);
}

void MaterialInst::SetFloat4(u32 common, const float* value)
{
    if (MaterialParam* p = GetCommonParam(common))
        p->SetFloat4(value);
}

void MaterialInst::CopyFloat4Value(u32 common, const float* value)
{
    if (MaterialParam* p = GetCommonParam(common))
        p->CopyFloat4Value(value);
}

void MaterialInst::SetFloat4Array(u32 common, const float* rows, u32 count)
{
    if (MaterialParam* p = GetCommonParam(common))
        p->SetExternalRows(rows, count);
}

} // namespace zel::rend
