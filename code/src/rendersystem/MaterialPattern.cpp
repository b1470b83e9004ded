/*
 * Turns the text of a material pattern into techniques, parameter declarations and vertex formats,
 * and keeps the materials made from it up to date. Load and Reload run the same keyword loop, but
 * Load fills the members while Reload parses into locals and swaps the techniques in at the end. A
 * 'params' line has to come before the 'param' entries, because it allocates the array they fill.
 * Techniques compile on first selection, and a successful compile rebuilds that technique's sort
 * key in the registered materials.
 */
#include "rendersystem/MaterialPattern.h"

#include <algorithm>
#include <cstring>

#include "kernel/Lexan.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "rendersystem/Material.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/ValueTable.h"
#include "rendersystem/VertexFormat.h"

namespace zel::rend {

namespace {

// Returned by reference for an index outside the common table, so it needs static lifetime.
const CommonMapEntry NO_ENTRY;

// The technique slots a load fills: reaching this many fails it.
constexpr u32 TECHNIQUE_SLOTS = MAX_PATTERN_TECHNIQUES + 1;

// After a false result the lexer holds an error: a plain end of input is turned into one here, so
// callers can just return false.
bool ReadTokenOrReport(Lexan& lexer, LexToken& token)
{
    if (lexer.ReadToken(token))
        return true;
    if (!lexer.HasError())
        lexer.Error("Unexpected end of file");
    return false;
}

// A number token (optionally signed) or, for any other token, 0 with the token consumed.
int ReadIntOrZero(Lexan& lexer)
{
    LexToken token;
    if (!lexer.PeekToken(token))
        return 0;
    int n = 0;
    // The token is only peeked at so far, so ExpectInt still sees the sign and reads "-3" as one
    // number.
    if (token.IsNumber() || token.IsChar('-')) {
        if (!lexer.ExpectInt(n))
            return 0;
        return n;
    }
    // Left unread, this token would be taken by the keyword loop as the next identifier.
    lexer.ReadToken(token);
    return 0;
}

// Skips a "{ ... }" block with nested braces when the next token opens one.
bool SkipBlock(Lexan& lexer)
{
    LexToken token;
    // A missing block counts as success and the peeked token stays for the caller; only a lexer
    // error fails.
    if (!lexer.PeekToken(token) || token.IsNotChar('{'))
        return !lexer.HasError();
    std::string ignored;
    return lexer.ReadBracedText(ignored, 0);
}

} // namespace

MaterialPattern::~MaterialPattern()
{
    if (!m_materials.empty()) {
        ZEL_LOG_WARNING("Not all materials or material instances of pattern '%s' released", m_name.c_str());
        // The materials outlive the pattern and are detached, not deleted. DetachPattern must not
        // lead back to RemoveMaterial, which would erase from the list being walked.
        for (Material* m : m_materials)
            m->DetachPattern();
    }
    m_techniques.clear();
    m_params.reset();
}

const CommonMapEntry& MaterialPattern::GetCommonMapEntry(u32 common) const
{
    return common < COMMON_PARAM_COUNT ? m_commonMap[common] : NO_ENTRY;
}

// Resolves the name to its common index first, then searches the declarations for it. The result
// is -1 both for a name outside the common table and for one this pattern does not declare.
int MaterialPattern::FindParamIndex(const char* name) const
{
    const u32 common = ShaderConstant::FindCommonName(name);
    if (common == COMMON_PARAM_NONE)
        return -1;
    for (u32 i = 0; i < m_paramCount; ++i)
        if (m_params[i].commonIndex == static_cast<i32>(common))
            return static_cast<int>(i);
    return -1;
}

// The pointer goes into m_params, which Reload leaves alone, so it stays valid until the pattern
// is destroyed or a load allocates the array again.
const MaterialParam* MaterialPattern::FindParam(const char* name) const
{
    const int i = FindParamIndex(name);
    return i >= 0 ? &m_params[i] : nullptr;
}

bool MaterialPattern::ParseTechnique(Lexan& lexer, TechniqueList& list)
{
    auto technique = std::make_unique<Technique>(this);
    if (!technique->Parse(lexer))
        return false;
    list.push_back(std::move(technique));
    // The check follows the push, so MAX_PATTERN_TECHNIQUES entries pass and the next one fails.
    // The list belongs to the caller, which drops it on failure.
    if (list.size() >= TECHNIQUE_SLOTS) {
        ZEL_LOG_ERROR("Material pattern '%s' contain too many technique", m_name.c_str());
        return false;
    }
    return true;
}

// On a first load this sizes the declaration array; on a reload it only checks that the number
// still equals the declarations kept, and changes nothing.
bool MaterialPattern::ParseParamsCount(Lexan& lexer, bool reload)
{
    const int n = ReadIntOrZero(lexer);
    if (lexer.HasError())
        return false;
    const u32 count = n < 0 ? 0u : static_cast<u32>(n);
    if (reload) {
        if (count != m_paramCount) {
            ZEL_LOG_ERROR("You cannot change number of parameters while reloading pattern %s", m_name.c_str());
            return false;
        }
        return true;
    }
    // A second 'params' line would replace the array and lose the declarations already parsed into
    // it.
    if (m_paramsSeen) {
        lexer.Error("Doubling of 'params'");
        return false;
    }
    // A technique binds at most this many declarations to registers.
    if (count > MAX_PATTERN_PARAMS) {
        lexer.Error("Too many params %u (at most %u)", count, MAX_PATTERN_PARAMS);
        return false;
    }
    m_paramsSeen = true;
    m_paramsDeclared = count;
    MemoryTagScope tag("Render/MaterialManager");
    // A count of 0 leaves the array null. ParseParam does not index it then, because its test for
    // a full array already holds at 0 == 0.
    m_params.reset(count ? new MaterialParam[count] : nullptr);
    m_paramCount = 0;
    return true;
}

// Parses into the first free slot, m_params[m_paramCount], and raises the count only once the
// record is accepted. Surplus and repeated declarations are reported but do not fail the load.
bool MaterialPattern::ParseParam(Lexan& lexer)
{
    if (m_paramCount == m_paramsDeclared) {
        lexer.Warning("Too many param descriptions");
        LexToken token;
        // Consumes the name and its optional block, so that parsing resumes at the next keyword.
        return ReadTokenOrReport(lexer, token) && SkipBlock(lexer);
    }
    MaterialParam& record = m_params[m_paramCount];
    if (!record.ParseDeclaration(lexer))
        return false;
    // The first declaration of a constant wins. With "params 3" and the declarations A, B, A, the
    // count ends at 2 and Load warns about 3 against 2.
    for (u32 i = 0; i < m_paramCount; ++i) {
        if (m_params[i].commonIndex == record.commonIndex) {
            ZEL_LOG_ERROR("Parameter '%s' in '%s' pattern describe more than once",
                          ShaderConstant::GetCommon(static_cast<u32>(record.commonIndex)).name, m_name.c_str());
            // The slot is used again by the next declaration.
            record.Clear();
            record.commonIndex = COMMON_PARAM_NONE;
            record.type = PARAM_BOOL;
            record.storage = STORAGE_GLOBAL;
            return true;
        }
    }
    // Comes after the duplicate test, so a discarded record is not handed to the binder. With no
    // binder set, the record stays as parsed.
    if (record.storage == STORAGE_GLOBAL) {
        if (GlobalParamBinder binder = GetGlobalParamBinder())
            binder(record);
    }
    ++m_paramCount;
    return true;
}

// With keep false the entry is parsed only to move the lexer past it, which is how Reload leaves
// the vertex types of the first load unchanged.
bool MaterialPattern::ParseVertex(Lexan& lexer, bool keep)
{
    LexToken token;
    if (!ReadTokenOrReport(lexer, token))
        return false;
    // Copied out because the token is overwritten by the peek below.
    const std::string typeName = token.Text();
    const u32 format = VertexFormat::FromName(typeName.c_str());
    // Format 0 means an unknown name. The rest of the entry is still parsed, but nothing is
    // stored.
    if (format == 0)
        lexer.Warning("Unknown vertex type '%s'", typeName.c_str());
    if (lexer.PeekToken(token) && (token.Equals("conditions") || token.Equals("condition"))) {
        lexer.ReadToken(token);
        ConditionalVertexType type;
        if (!Pins::ParseBlock(lexer, type.value, type.mask))
            return false;
        type.format = format;
        if (!keep || format == 0)
            return true;
        if (m_vertexTypeCount == MAX_CONDITIONAL_VERTEX_TYPES) {
            lexer.Error("Too many conditional vertex types (at most %u)", MAX_CONDITIONAL_VERTEX_TYPES);
            return false;
        }
        m_vertexTypes[m_vertexTypeCount++] = type;
        return true;
    }
    // Of several entries without conditions, the last known format becomes the default.
    if (keep && format != 0)
        m_defaultVertexType = format;
    return !lexer.HasError();
}

void MaterialPattern::ParseMaxInstances(Lexan& lexer, i32& out)
{
    out = ReadIntOrZero(lexer);
}

void MaterialPattern::ParseTable(Lexan& lexer)
{
    if (MaterialManager* manager = MaterialManager::Get()) {
        manager->ReadValueTable(lexer);
        return;
    }
    // Without a manager the table is still parsed, into a temporary, so that its tokens are not
    // mistaken for keywords.
    ValueTable dropped;
    dropped.Parse(lexer);
}

// Techniques are collected in a local list and installed only on success, while the other keywords
// write to the members as they are read, so a failed load can leave those partly filled.
// m_paramsSeen is not reset here: to read the text again, use Reload.
bool MaterialPattern::Load(const char* name, Lexan& lexer)
{
    m_name = name ? name : "";
    TechniqueList techniques;
    LexToken token;
    while (lexer.ReadToken(token)) {
        bool ok = true;
        if (token.Equals("technique"))
            ok = ParseTechnique(lexer, techniques);
        else if (token.Equals("params"))
            ok = ParseParamsCount(lexer, false);
        else if (token.Equals("param"))
            ok = ParseParam(lexer);
        else if (token.Equals("vertex"))
            ok = ParseVertex(lexer, true);
        else if (token.Equals("maxInstances"))
            ParseMaxInstances(lexer, m_maxInstances);
        else if (token.Equals("table"))
            ParseTable(lexer);
        else
            ZEL_LOG_WARNING("Undeclared identifier '%s' in %s(%d)", token.Text().c_str(), m_name.c_str(),
                            token.line);
        if (!ok)
            return false;
    }
    // The loop ends both at the end of the text and on a lexer error; this tells them apart.
    if (lexer.HasError())
        return false;
    if (m_paramCount != m_paramsDeclared)
        ZEL_LOG_WARNING("Mentioned 'params' count = %d not equal of total param descriptions = %d in %s",
                        static_cast<int>(m_paramsDeclared), static_cast<int>(m_paramCount), m_name.c_str());
    m_techniques = std::move(techniques);
    BuildIndexMaps();
    return true;
}

// Derives the lookup lists from the declarations. A per-instance parameter also gets a
// per-material slot. For declarations 0 global, 1 per material and 2 per instance, m_perMaterial
// becomes {1, 2} and m_perInstance {2}, and the entry for declaration 2 holds perMaterial 1 and
// perInstance 0.
void MaterialPattern::BuildIndexMaps()
{
    m_perMaterial.clear();
    m_perInstance.clear();
    for (CommonMapEntry& e : m_commonMap)
        e = CommonMapEntry();
    for (u32 i = 0; i < m_paramCount; ++i) {
        const MaterialParam& p = m_params[i];
        if (p.commonIndex < 0 || p.commonIndex >= static_cast<i32>(COMMON_PARAM_COUNT))
            continue;
        CommonMapEntry& e = m_commonMap[p.commonIndex];
        // Indices are stored as u8, so MAX_PATTERN_PARAMS has to stay within that type's range.
        e.declaration = static_cast<u8>(i);
        if (p.storage == STORAGE_PER_MATERIAL || p.storage == STORAGE_PER_INSTANCE) {
            e.perMaterial = static_cast<u8>(m_perMaterial.size());
            m_perMaterial.push_back(static_cast<u8>(i));
        }
        if (p.storage == STORAGE_PER_INSTANCE) {
            e.perInstance = static_cast<u8>(m_perInstance.size());
            m_perInstance.push_back(static_cast<u8>(i));
        }
    }
}

// Replaces the techniques and maxInstances while the parameter declarations stay. The pattern's
// own members change only after the whole text has parsed and the needed techniques have compiled,
// so a false return leaves them as they were.
bool MaterialPattern::Reload(Lexan& lexer)
{
    TechniqueList fresh;
    // Starts from the current value, so a text without 'maxInstances' keeps it.
    i32 maxInstances = m_maxInstances;
    u32 counted = 0;
    LexToken token;
    while (lexer.ReadToken(token)) {
        bool ok = true;
        if (token.Equals("technique")) {
            ok = ParseTechnique(lexer, fresh);
        } else if (token.Equals("params")) {
            ok = ParseParamsCount(lexer, true);
        } else if (token.Equals("param")) {
            // Declarations are counted and skipped, not compared with the ones in use.
            if (counted == m_paramCount)
                lexer.Warning("Too many param descriptions");
            else
                ++counted;
            ok = ReadTokenOrReport(lexer, token) && SkipBlock(lexer);
        } else if (token.Equals("vertex")) {
            ok = ParseVertex(lexer, false);
        } else if (token.Equals("maxInstances")) {
            ParseMaxInstances(lexer, maxInstances);
        } else if (token.Equals("table")) {
            ParseTable(lexer);
        } else {
            ZEL_LOG_WARNING("Undeclared identifier '%s' in %s(%d)", token.Text().c_str(), m_name.c_str(),
                            token.line);
        }
        if (!ok)
            return false;
    }
    if (lexer.HasError())
        return false;
    // The declarations of the first load stay, and so does their count: materials hold
    // records of every one of them.
    if (counted != m_paramCount)
        ZEL_LOG_WARNING("Mentioned 'params' count = %d not equal of total param descriptions = %d in %s",
                        static_cast<int>(m_paramCount), static_cast<int>(counted), m_name.c_str());

    // What was compiled is compiled again before anything changes, so that a shader
    // that no longer compiles leaves the old techniques in place.
    for (size_t i = 0; i < fresh.size() && i < m_techniques.size(); ++i) {
        // Old and new techniques are paired by position, not by name. One that was not compiled
        // before is left to compile on first selection.
        if (!m_techniques[i]->IsCompiled())
            continue;
        fresh[i]->Compile();
        // Falling back to the default shader is the sign of failure here. A technique that already
        // used it may go on doing so.
        if (fresh[i]->UsesDefaultShader() && !m_techniques[i]->UsesDefaultShader()) {
            ZEL_LOG_ERROR("MaterialPattern::Reload: technique '%s' of '%s' lost its shaders, the pattern is kept",
                          fresh[i]->GetName().c_str(), m_name.c_str());
            return false;
        }
    }
    m_techniques.swap(fresh);
    // Destroys the old techniques, so a Technique pointer must not be held across a reload.
    fresh.clear();
    m_maxInstances = maxInstances;
    for (Material* m : m_materials) {
        // The key list has to cover the new technique count before keys are built by index.
        // Techniques not yet compiled get their keys from CompileTechnique.
        if (m->GetSortKeyCount() < m_techniques.size())
            m->RebuildSortKeyList();
        for (u32 t = 0; t < m_techniques.size(); ++t)
            if (m_techniques[t]->IsCompiled())
                m->BuildSortKey(t);
    }
    return true;
}

// The pattern keeps a plain pointer and does not delete the material. Being in m_materials is what
// lets Reload and CompileTechnique refresh its sort keys, so it must be taken out with
// RemoveMaterial before it is freed.
Material* MaterialPattern::CreateMaterial()
{
    MemoryTagScope tag("Render/MaterialManager");
    auto* material = new Material(this);
    m_materials.push_back(material);
    return material;
}

void MaterialPattern::RemoveMaterial(Material* material)
{
    auto it = std::find(m_materials.begin(), m_materials.end(), material);
    if (it != m_materials.end())
        m_materials.erase(it);
}

// Returns true at once for a compiled technique. After a fresh compile the sort keys for this
// index are rebuilt in the registered materials; a failed compile leaves them alone.
bool MaterialPattern::CompileTechnique(u32 index)
{
    Technique* t = GetTechnique(index);
    if (!t)
        return false;
    if (t->IsCompiled())
        return true;
    const bool ok = t->Compile();
    if (ok)
        for (Material* m : m_materials)
            m->BuildSortKey(index);
    return ok;
}

// Writes the indices of the matching techniques in ascending order and returns how many were
// written. Conditions are tested before compiling, so a technique that does not match costs no
// compile here.
u32 MaterialPattern::SelectTechniques(u32 pins, u16* out, u32 capacity)
{
    u32 n = 0;
    for (u32 i = 0; i < m_techniques.size(); ++i) {
        Technique* t = m_techniques[i].get();
        if (!t->GetCondition().Matches(pins))
            continue;
        if (!t->IsCompiled())
            CompileTechnique(i);
        // A technique that failed to compile is left out, and tried again on the next call.
        if (!t->IsCompiled())
            continue;
        // Reached only when one more technique qualifies: with a capacity of 4, four matches pass
        // silently and the fifth is reported, once per pattern, and dropped.
        if (n == capacity) {
            if (!m_warnedSelection)
                ZEL_LOG_ERROR("MaterialPattern::SelectTechniques: more than %u techniques of '%s' match pins 0x%08x",
                              capacity, m_name.c_str(), pins);
            m_warnedSelection = true;
            break;
        }
        out[n++] = static_cast<u16>(i);
    }
    return n;
}

// Goes on after a failure so that each broken technique is logged. Those that succeed stay
// compiled for later selection.
bool MaterialPattern::ValidateTechniques()
{
    bool result = true;
    for (u32 i = 0; i < m_techniques.size(); ++i) {
        if (!CompileTechnique(i)) {
            ZEL_LOG_ERROR("Validation of technique '%s' in '%s' material fail", m_techniques[i]->GetName().c_str(),
                          m_name.c_str());
            result = false;
        }
    }
    return result;
}

} // namespace zel::rend
