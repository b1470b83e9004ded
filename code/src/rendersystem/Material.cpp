/*
 * Holds the values that one material shares among its instances: the per-material parameters, the
 * pins and one sort key per technique. The constructor copies the parameters' defaults from the
 * pattern, LoadDefaults overwrites them from text, and Prepare loads the textures and then builds
 * the sort keys. Parameters are reached by their per-material index or, through the pattern's
 * common map, by a common index. A material is reference counted and leaves its pattern's list
 * when it is destroyed.
 */
#include "rendersystem/Material.h"

#include "kernel/Lexan.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "rendersystem/MaterialParams.h"
#include "rendersystem/MaterialPattern.h"
#include "rendersystem/MaterialTextures.h"
#include "rendersystem/Pins.h"
#include "rendersystem/ResourceIds.h"

namespace zel::rend {

Material::Material(MaterialPattern* pattern) : m_pattern(pattern)
{
    MemoryTagScope tag("Render/MaterialManager");
    m_paramCount = pattern->GetPerMaterialCount();
    if (m_paramCount) {
        m_params.reset(new MaterialParam[m_paramCount]);
        for (u32 i = 0; i < m_paramCount; ++i)
            m_params[i].Copy(*pattern->GetParam(pattern->GetPerMaterialDeclaration(i)));
    }
    m_maxInstances = pattern->GetMaxInstances();
    RebuildSortKeyList();
    m_materialId = TakeResourceId(RESOURCE_ID_MATERIAL);
}

Material::~Material()
{
    if (m_pattern)
        m_pattern->RemoveMaterial(this);
}

int Material::Release()
{
    const int refs = --m_refs;
    if (refs <= 0)
        delete this;
    return refs;
}

MaterialParam* Material::GetParam(u32 perMaterialIndex)
{
    // An index out of range gives null, which FindCommonParam relies on for map entries that lead
    // to no per-material parameter.
    return perMaterialIndex < m_paramCount ? &m_params[perMaterialIndex] : nullptr;
}

MaterialParam* Material::FindCommonParam(u32 common)
{
    if (!m_pattern)
        return nullptr;
    return GetParam(m_pattern->GetCommonMapEntry(common).perMaterial);
}

MaterialSortKey Material::GetSortKey(u32 technique) const
{
    return technique < m_sortKeyCount ? m_sortKeys[technique] : MaterialSortKey();
}

void Material::RebuildSortKeyList()
{
    m_sortKeyCount = m_pattern ? m_pattern->GetTechniqueCount() : 0;
    MemoryTagScope tag("Render/MaterialManager");
    // The new keys are blank until BuildSortKey fills them, so a change in the number of
    // techniques has to be followed by a new build.
    m_sortKeys.reset(m_sortKeyCount ? new MaterialSortKey[m_sortKeyCount] : nullptr);
}

// Packs the material and its first four texture stages into two words. Word b holds the low 12
// bits of the material id in bits 20 to 31, the stage 0 texture in bits 10 to 19 and stage 1 in
// bits 0 to 9. Word a holds one flag per used stage in bits 0 to 3, stage 3 in bits 4 to 13 and
// stage 2 in bits 14 to 23. Material 0x1234 thus gives b = 0x23400000 before textures.
void Material::BuildSortKey(u32 technique)
{
    if (technique >= m_sortKeyCount || !m_pattern)
        return;
    const Technique* t = m_pattern->GetTechnique(technique);
    MaterialSortKey& key = m_sortKeys[technique];
    // The top byte of a is not built here and has to survive; the lower 24 bits are cleared
    // because the loop only ORs into them.
    key.a &= 0xFF000000u;
    key.b = (m_materialId & 0xFFFu) << 20;
    if (!t)
        return;
    const MaterialTextureOps& ops = GetMaterialTextureOps();
    for (u32 i = 0; i < m_paramCount; ++i) {
        const MaterialParam& p = m_params[i];
        if (p.type != PARAM_SAMPLER)
            continue;
        const u32 stage = t->GetRegisters(m_pattern->GetPerMaterialDeclaration(i)).psRegister;
        Texture* texture = p.GetTexture();
        if (stage > 3 || !texture || !ops.isValid || !ops.isValid(texture))
            continue;
        // Each texture field is 10 bits wide, so a larger id is cut to keep it out of its
        // neighbours. A texture with id 5 on stage 2 adds 4 as its flag and 5 << 14 = 0x14000 to
        // a.
        const u32 id = (ops.mapId ? ops.mapId(texture) : 0) & 0x3FFu;
        key.a |= 1u << stage;
        switch (stage) {
        case 0:
            key.b |= id << 10;
            break;
        case 1:
            key.b |= id;
            break;
        case 2:
            key.a |= id << 14;
            break;
        default:
            key.a |= id << 4;
            break;
        }
    }
}

void Material::Prepare()
{
    if (!m_pattern)
        return;
    // Textures come before sort keys, since BuildSortKey skips a texture that is not valid yet and
    // reads its id.
    for (u32 i = 0; i < m_pattern->GetParamCount(); ++i)
        m_pattern->GetParam(i)->LoadTextures();
    for (u32 i = 0; i < m_paramCount; ++i)
        m_params[i].LoadTextures();
    // Counting down with the decrement in the test stops cleanly at zero for an unsigned index,
    // also with no techniques. Techniques not compiled yet are left out.
    for (u32 t = m_pattern->GetTechniqueCount(); t-- > 0;)
        if (m_pattern->GetTechnique(t)->IsCompiled())
            BuildSortKey(t);
}

// Reads a braced block of param and pins entries into the material. A null material is allowed:
// the text is still consumed, but nothing is stored. Input that ends before the closing brace
// counts as success here unless the lexer holds an error.
bool Material::LoadDefaults(Lexan& lexer, Material* material)
{
    LexToken token;
    if (!lexer.ReadToken(token) || token.IsNotChar('{')) {
        if (!lexer.HasError())
            lexer.Error("Expected '{'");
        return false;
    }
    MaterialPattern* pattern = material ? material->GetPattern() : nullptr;
    const char* patternName = pattern ? pattern->GetName().c_str() : "";
    for (;;) {
        if (!lexer.ReadToken(token))
            return !lexer.HasError();
        if (token.IsChar('}'))
            return true;
        if (token.Equals("param")) {
            if (!lexer.ReadToken(token))
                return !lexer.HasError();
            const u32 common = ShaderConstant::FindCommonName(token.textStart, token.Length());
            MaterialParam* record = material ? material->FindCommonParam(common) : nullptr;
            if (!record) {
                ZEL_LOG_ERROR("parameter '%s' missing or not perInstance/perMaterial in '%s'", token.Text().c_str(),
                              patternName);
                // The value block of an unknown parameter is skipped as a whole, or its contents
                // would be read as entries of this block. Peeking leaves any other token for the
                // main loop.
                if (lexer.PeekToken(token) && token.IsChar('{')) {
                    std::string ignored;
                    if (!lexer.ReadBracedText(ignored, 0))
                        return !lexer.HasError();
                }
                continue;
            }
            // A failing value block ends the default block; the result stays true.
            if (!record->ParseValueBlock(lexer))
                return true;
        } else if (token.Equals("pins")) {
            if (!lexer.ReadToken(token) || token.IsNotChar('{')) {
                if (!lexer.HasError())
                    lexer.Error("Expected '{' ");
                return false;
            }
            // Starts from the pins the material has, so fields the text doesn't name keep their
            // values.
            u32 pins = material ? material->GetPins() : 0;
            for (;;) {
                if (!lexer.ReadToken(token))
                    return false;
                if (token.IsChar('}'))
                    break;
                const u32 field = Pins::FindByName(token.textStart, token.Length());
                if (field == PIN_COUNT) {
                    lexer.Error("Unknown pin '%s'", token.Text().c_str());
                    return false;
                }
                // A pin name alone means 1, and a number after it replaces that. The number is
                // peeked at first, because the next token may be another pin name or the closing
                // brace.
                u8 value = 1;
                LexToken next;
                if (lexer.PeekToken(next) && next.IsNumber()) {
                    lexer.ReadToken(next);
                    value = static_cast<u8>(next.GetInt());
                }
                Pins::Set(pins, field, value);
            }
            // Stored only once the closing brace is reached: an error inside the block leaves the
            // material's pins as they were.
            if (material)
                material->SetPins(pins);
        } else {
            ZEL_LOG_ERROR("Unexpected token '%s' while material default property parsing from '%s'",
                          token.Text().c_str(), lexer.GetSourceName());
        }
    }
}

} // namespace zel::rend
