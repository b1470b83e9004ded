/*
 * Reads a technique from pattern text, turns it into a vertex and a pixel shader, and maps the
 * shaders' constants to the pattern's parameters. Parse fills the shader files, profiles, defines,
 * condition and render states. Compile then takes the shaders from the material manager and ends
 * in BindConstants, which builds the register table that GetRegisters serves; SetShaders hands
 * both shaders to the device. The order matters: Compile empties the define lists, so a second
 * Compile without a new Parse would ask for shaders without them.
 */
#include "rendersystem/Technique.h"
#include "rendersystem/RenderState.h"

#include <algorithm>
#include <cstring>

#include "kernel/Lexan.h"
#include "kernel/Log.h"
#include "platform/gfx/GfxDevice.h"
#include "rendersystem/Device.h"
#include "rendersystem/HlslShader.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MaterialPattern.h"
#include "rendersystem/ResourceIds.h"
#include "rendersystem/ShaderCache.h"

namespace zel::rend {

namespace {

// The index in this table is the pass number that FindTechniquePass returns and Parse stores in
// m_pass, so moving a name renumbers its pass.
const char* const PASS_NAMES[TECHNIQUE_PASS_COUNT] = {
    "ui",      "shadow",    "water_reflection", "water_refraction", "image_processing", "depth",    "opacity",
    "occlusion", "skydome", "decals",           "pre_transparency", "transparency",     "projectors", "heathaze"};

const ParamRegisters NO_REGISTERS;

struct VersionName {
    const char* text;
    u32 profile;
};
const VersionName VERTEX_VERSIONS[] = {{"2.0", PROFILE_VS_2_0}, {"3.0", PROFILE_VS_3_0}, {"1.1", PROFILE_VS_1_1}};
const VersionName PIXEL_VERSIONS[] = {{"2.0", PROFILE_PS_2_0}, {"2.a", PROFILE_PS_2_A}, {"2.b", PROFILE_PS_2_B},
                                      {"3.0", PROFILE_PS_3_0}, {"1.1", PROFILE_PS_1_1}, {"1.3", PROFILE_PS_1_3},
                                      {"1.4", PROFILE_PS_1_4}};

bool ExpectOpenBrace(Lexan& lexer)
{
    LexToken token;
    if (!lexer.ReadToken(token) || token.IsNotChar('{')) {
        // An error the lexer already holds is kept, so this general message does not replace the
        // first cause.
        if (!lexer.HasError())
            lexer.Error("Expected '{' ");
        return false;
    }
    return true;
}

// "{" entries "}": entry() reads one entry each time the next token is not "}".
template <class Entry>
bool ReadList(Lexan& lexer, Entry entry)
{
    if (!ExpectOpenBrace(lexer))
        return false;
    LexToken token;
    // The token is only peeked, so that entry() can read it itself. Each entry must consume at
    // least one token, or the loop would meet the same one again and again.
    for (;;) {
        if (!lexer.PeekToken(token))
            return ReportUnexpectedEnd(lexer);
        if (token.IsChar('}')) {
            lexer.ReadToken(token);
            return true;
        }
        if (!entry())
            return false;
    }
}

u8 RegisterByte(u32 v)
{
    // Clamped one below the byte's maximum, so 255 cannot come out as a register number: 254 and
    // 300 both give 254.
    return static_cast<u8>(v > 254 ? 254 : v);
}

u8 CountByte(u32 v)
{
    return static_cast<u8>(v > 255 ? 255 : v);
}

} // namespace

const char* GetTechniquePassName(u32 pass)
{
    return pass < TECHNIQUE_PASS_COUNT ? PASS_NAMES[pass] : "";
}

// The text need not end in a null, since length bounds it. Lengths are compared first, which keeps
// memcmp inside both strings. An unknown name gives TECHNIQUE_PASS_COUNT, which is no valid index.
u32 FindTechniquePass(const char* name, u32 length)
{
    for (u32 i = 0; i < TECHNIQUE_PASS_COUNT; ++i)
        if (std::strlen(PASS_NAMES[i]) == length && std::memcmp(PASS_NAMES[i], name, length) == 0)
            return i;
    return TECHNIQUE_PASS_COUNT;
}

Technique::Technique(MaterialPattern* pattern) : m_pattern(pattern)
{
    m_techniqueId = TakeResourceId(RESOURCE_ID_TECHNIQUE);
}

Technique::~Technique()
{
    ReleaseShaders();
}

void Technique::ReleaseShaders()
{
    if (m_vertexShader)
        m_vertexShader->Release();
    if (m_pixelShader)
        m_pixelShader->Release();
    // Cleared so that a later call, such as the destructor's, does not release the same reference
    // twice.
    m_vertexShader = nullptr;
    m_pixelShader = nullptr;
}

const ParamRegisters& Technique::GetRegisters(u32 declaration) const
{
    return declaration < m_registerCount ? m_registers[declaration] : NO_REGISTERS;
}

void Technique::RefreshSortWord()
{
    // Only the low 16 bits of an id go into the sort fields: 0x12345 becomes 0x2345.
    m_sortTechniqueId = m_techniqueId & 0xFFFF;
    m_sortPixelShaderId = m_pixelShader ? (m_pixelShader->GetId() & 0xFFFF) : SHADER_ID_NONE;
}

// One loop reads the whole body, and section tells which block it is in. A '}' inside
// vertex_states or pixel_states leads back to the global section; a '}' there ends the technique.
// Unknown words and unknown passes only warn and parsing goes on, while an error returns false and
// leaves the fields read so far in place.
bool Technique::Parse(Lexan& lexer)
{
    m_compiled = false;
    m_stateMask = 0;
    m_condition = PinsCondition();
    m_vertexDefines.count = 0;
    m_pixelDefines.count = 0;
    m_defineText = 0;

    LexToken token;
    if (!lexer.ReadToken(token)) {
        return ReportUnexpectedEnd(lexer);
    }
    m_name = token.Text();
    if (!ExpectOpenBrace(lexer))
        return false;
    Section section = SECTION_GLOBAL;
    for (;;) {
        if (!lexer.ReadToken(token)) {
            return ReportUnexpectedEnd(lexer);
        }
        if (token.IsChar('}')) {
            if (section == SECTION_GLOBAL)
                return true;
            section = SECTION_GLOBAL;
        } else if (token.Equals("vertex_states") || token.Equals("pixel_states")) {
            if (!ExpectOpenBrace(lexer))
                return false;
            // ExpectOpenBrace reads into a token of its own, so this one still holds the keyword.
            section = token.Equals("vertex_states") ? SECTION_VERTEX : SECTION_PIXEL;
        } else if (token.Equals("conditions") || token.Equals("condition")) {
            if (!Pins::ParseBlock(lexer, m_condition.value, m_condition.mask))
                return false;
        } else if (token.Equals("shader")) {
            if (section == SECTION_GLOBAL) {
                lexer.Error("Unexpected 'shader' in global section");
                return false;
            }
            if (!ParseShader(lexer, section))
                return false;
        } else if (token.Equals("define") || token.Equals("defines")) {
            const bool several = token.Equals("defines");
            if (section == SECTION_GLOBAL) {
                lexer.Error(several ? "Unexpected 'defines' in global section" : "Unexpected 'define' in global section");
                return false;
            }
            if (!several) {
                if (!AddDefine(lexer, section))
                    return false;
                continue;
            }
            if (!ReadList(lexer, [&] { return AddDefine(lexer, section); }))
                return false;
        } else if (token.Equals("state")) {
            if (!ParseState(lexer))
                return false;
        } else if (token.Equals("states")) {
            if (!ReadList(lexer, [&] { return ParseState(lexer); }))
                return false;
        } else if (token.Equals("pass")) {
            if (!lexer.ReadToken(token))
                return false;
            const u32 pass = FindTechniquePass(token.textStart, token.Length());
            if (pass == TECHNIQUE_PASS_COUNT)
                lexer.Warning("Unknown render pass '%s'", token.Text().c_str());
            else
                m_pass = pass;
        } else {
            lexer.Warning("Undeclared identifier '%s'", token.Text().c_str());
        }
    }
}

// The version is optional. 'shader 3.0 water' gives the 3.0 profile and the file water; in 'shader
// water' the first token matches no version, so it is itself the file and the profile stays 2.0.
bool Technique::ParseShader(Lexan& lexer, Section section)
{
    LexToken token;
    if (!lexer.ReadToken(token))
        return false;
    const bool vertex = section == SECTION_VERTEX;
    // "2.a" and "2.b" are no numbers to the lexer: they may stand in quotes.
    u32 profile = vertex ? PROFILE_VS_2_0 : PROFILE_PS_2_0;
    bool version = false;
    const VersionName* names = vertex ? VERTEX_VERSIONS : PIXEL_VERSIONS;
    const size_t count = vertex ? std::size(VERTEX_VERSIONS) : std::size(PIXEL_VERSIONS);
    for (size_t i = 0; i < count; ++i) {
        if (token.Equals(names[i].text)) {
            profile = names[i].profile;
            version = true;
            break;
        }
    }
    if (version && !lexer.ReadToken(token)) {
        return ReportUnexpectedEnd(lexer);
    }
    (vertex ? m_vertexFile : m_pixelFile) = token.Text();
    (vertex ? m_vertexProfile : m_pixelProfile) = profile;
    return true;
}

bool Technique::AddDefine(Lexan& lexer, Section section)
{
    LexToken token;
    if (!lexer.ReadToken(token)) {
        return ReportUnexpectedEnd(lexer);
    }
    Define define;
    define.name = token.Text();
    // Only a number is taken as the value. In 'A 2 B C 3', A becomes 2, B becomes 1 because C is
    // left for the next entry, and C becomes 3.
    if (lexer.PeekToken(token) && token.IsNumber()) {
        lexer.ReadToken(token);
        define.value = token.Text();
    } else {
        define.value.assign(1, '1');
    }
    DefineList& list = section == SECTION_VERTEX ? m_vertexDefines : m_pixelDefines;
    if (list.count == MAX_TECHNIQUE_DEFINES) {
        lexer.Error("Too many defines in technique '%s' (at most %u per shader)", m_name.c_str(),
                    MAX_TECHNIQUE_DEFINES);
        return false;
    }
    // 'FOG' with the value '1' costs 3 + 1 + 2 = 6 bytes. This total is shared by the vertex and
    // pixel lists, whereas the limit on the count holds for each list alone.
    const u32 text = static_cast<u32>(define.name.size() + define.value.size() + 2);
    if (m_defineText + text > TECHNIQUE_DEFINE_TEXT) {
        lexer.Error("Define text of technique '%s' exceeds %u bytes", m_name.c_str(), TECHNIQUE_DEFINE_TEXT);
        return false;
    }
    m_defineText += text;
    list.slots[list.count++] = std::move(define);
    return true;
}

bool Technique::ParseState(Lexan& lexer)
{
    LexToken token;
    // Peeked, not read, because ParseRenderState has to read the keyword itself.
    if (!lexer.PeekToken(token)) {
        return ReportUnexpectedEnd(lexer);
    }
    const std::string keyword = token.Text();
    u32 kind = 0;
    u32 value = 0;
    if (!ParseRenderState(lexer, kind, value)) {
        if (!lexer.HasError())
            lexer.Error("Unknown render state '%s'", keyword.c_str());
        return false;
    }
    // A state given twice keeps its last value. Kind 5 sets mask bit 0x20; a kind must stay below
    // 32 for the shift to be valid.
    m_stateValues[kind] = value;
    m_stateMask |= 1u << kind;
    return true;
}

HlslShader* Technique::GetShader(bool vertex)
{
    MaterialManager* manager = MaterialManager::Get();
    if (!manager)
        return nullptr;
    DefineList& list = vertex ? m_vertexDefines : m_pixelDefines;
    // Sorting by name makes the same defines, written in another order, reach the manager as the
    // same list. It has to come before the pointers are taken below, since it moves the strings.
    std::sort(list.slots, list.slots + list.count,
              [](const Define& a, const Define& b) { return a.name < b.name; });
    ShaderDefine defines[MAX_TECHNIQUE_DEFINES];
    for (u32 i = 0; i < list.count; ++i)
        defines[i] = {list.slots[i].name.c_str(), list.slots[i].value.c_str()};
    const std::string& file = vertex ? m_vertexFile : m_pixelFile;
    HlslShader* shader = manager->GetShader(file.c_str(), vertex ? "vs_main" : "ps_main",
                                            vertex ? m_vertexProfile : m_pixelProfile, defines, list.count);
    // The default shader in answer to a file of another name means a fallback, and m_usesDefault
    // records it. A technique that asks for "default" itself is not marked.
    if (shader && shader == manager->GetDefaultShader(vertex) && ShaderCache::NormalizeName(file.c_str()) != "default")
        m_usesDefault = true;
    // The technique holds its own reference, which ReleaseShaders gives back.
    if (shader)
        shader->AddRef();
    return shader;
}

// The result is that of BindConstants alone: a stage without a shader is skipped there and does
// not make it false. m_compiled is set either way.
bool Technique::Compile()
{
    m_usesDefault = false;
    ReleaseShaders();
    m_vertexShader = GetShader(true);
    m_pixelShader = GetShader(false);
    m_compiled = true;
    RefreshSortWord();
    // Defines live only until the shaders are made; the next parse brings them again.
    for (DefineList* list : {&m_vertexDefines, &m_pixelDefines}) {
        for (u32 i = 0; i < list->count; ++i)
            list->slots[i] = Define();
        list->count = 0;
    }
    m_defineText = 0;
    return BindConstants();
}

bool Technique::BindConstants()
{
    m_registerCount = m_pattern ? std::min(m_pattern->GetParamCount(), MAX_PATTERN_PARAMS) : 0;
    // Every entry is reset, not just the first m_registerCount, so no register of an earlier
    // compile stays behind.
    for (ParamRegisters& r : m_registers)
        r = ParamRegisters();
    bool result = true;
    for (int stage = 0; stage < 2; ++stage) {
        const bool vertex = stage == 0;
        HlslShader* shader = vertex ? m_vertexShader : m_pixelShader;
        const gfx::ShaderReflection* table = shader ? shader->GetConstantTable() : nullptr;
        if (!table)
            continue;
        // A name used by both stages fills both halves of one entry: vertex register 4 and pixel
        // register 7 end up in the same ParamRegisters. A name without a parameter makes the
        // result false, but the loops go on, so that each such name is logged.
        auto bind = [&](const std::string& name, u32 reg, u32 count) {
            const int index = m_pattern ? m_pattern->FindParamIndex(name.c_str()) : -1;
            if (index < 0 || static_cast<u32>(index) >= m_registerCount) {
                ZEL_LOG_WARNING(vertex ? "Vertex shader parameter '%s' not assigned to any of material constants in '%s'"
                                       : "Pixel shader parameter '%s' not assigned to any of material constants in '%s'",
                                name.c_str(), m_pattern ? m_pattern->GetName().c_str() : "");
                result = false;
                return;
            }
            ParamRegisters& r = m_registers[index];
            (vertex ? r.vsRegister : r.psRegister) = RegisterByte(reg);
            (vertex ? r.vsCount : r.psCount) = CountByte(count);
        };
        for (const gfx::ShaderConstant& c : table->constants)
            bind(c.name, c.registerIndex, c.registerCount);
        for (const gfx::ShaderSampler& s : table->samplers)
            bind(s.name, s.registerIndex, s.count);
    }
    return result;
}

void Technique::SetShaders() const
{
    gfx::IGfxDevice* device = GetGfxDevice();
    if (!device)
        return;
    // A stage without a shader passes null to the device; the call is not skipped.
    SetLastResult(device->SetVertexShader(m_vertexShader ? m_vertexShader->GetShader() : nullptr));
    SetLastResult(device->SetPixelShader(m_pixelShader ? m_pixelShader->GetShader() : nullptr));
    CountSwitch(SWITCH_VERTEX_SHADER);
    CountSwitch(SWITCH_PIXEL_SHADER);
}

} // namespace zel::rend
