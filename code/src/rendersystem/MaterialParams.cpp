/*
 * Stores material parameter values, reads them from material text and sends them to vertex and
 * pixel shader registers. A declaration starts with a name from the fixed common table, which
 * gives its index, default type and storage; the block after it may change these and fill in a
 * value. A record made by copying mostly links back to its source and reads through it until a
 * setter gives it its own value. Textures are reference counted through a table of callbacks, and
 * parsing of samplers and value tables depends on hooks installed beforehand. A separate parser at
 * the end turns render state keywords into a kind and a packed 32-bit value.
 */
#include "rendersystem/MaterialParams.h"

#include <cstring>
#include <new>

#include "kernel/Lexan.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Timer.h"
#include "platform/gfx/GfxDevice.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialTextures.h"
#include "rendersystem/RenderState.h"
#include "rendersystem/ValueTable.h"

namespace zel::rend {

namespace {

constexpr const char* ARRAY_TAG = "Render/MaterialManager/ParamsArray";

// The name must be a string literal: sizeof counts its characters plus the terminator, so
// "ViewerPos" gives 10 - 1 = 9. A pointer here would give the pointer's size instead.
#define COMMON(name, frame, type) {name, sizeof(name) - 1, frame, type}
// The position in this table is the index that FindCommonName returns and records keep as
// commonIndex, so moving an entry changes what an index means. The extra last entry answers
// lookups with an index out of range.
const CommonParamInfo COMMON_PARAMS[COMMON_PARAM_COUNT + 1] = {
    COMMON("ViewMatrixInv", true, PARAM_FLOAT4_ARRAY),
    COMMON("ViewProjMatrix", true, PARAM_FLOAT4_ARRAY),
    COMMON("ViewerPos", true, PARAM_FLOAT4),
    COMMON("GlobalTime", true, PARAM_FLOAT4),
    COMMON("ScreenSize", true, PARAM_FLOAT4),
    COMMON("WindowSize", true, PARAM_FLOAT4),
    COMMON("FogTerm", true, PARAM_FLOAT4),
    COMMON("FogColor", true, PARAM_FLOAT4),
    COMMON("LightDir", true, PARAM_FLOAT4),
    COMMON("SpecularColor", true, PARAM_FLOAT4),
    COMMON("ShadowMatrix", true, PARAM_FLOAT4_ARRAY),
    COMMON("DepthSampler", true, PARAM_SAMPLER),
    COMMON("ShadowMapSampler", true, PARAM_SAMPLER),
    COMMON("ShadowMapSampler2", true, PARAM_SAMPLER),
    COMMON("InstanceData", false, PARAM_FLOAT4_ARRAY),
    COMMON("BonesTransform", false, PARAM_FLOAT4_ARRAY),
    COMMON("WorldPosition", false, PARAM_FLOAT4),
    COMMON("LightsPos", false, PARAM_FLOAT4_ARRAY),
    COMMON("LightsColors", false, PARAM_FLOAT4_ARRAY),
    COMMON("LightsSize", false, PARAM_FLOAT4_ARRAY),
    COMMON("SpecPower", false, PARAM_FLOAT4),
    COMMON("ParallaxScaleBias", false, PARAM_FLOAT4),
    COMMON("ProjLights", false, PARAM_FLOAT4_ARRAY),
    COMMON("Transparency", false, PARAM_FLOAT),
    COMMON("UserParam0_Float4", false, PARAM_FLOAT4),
    COMMON("UserParam1_Float4", false, PARAM_FLOAT4),
    COMMON("UserParam2_Float4", false, PARAM_FLOAT4),
    COMMON("UserParam3_Float4", false, PARAM_FLOAT4),
    COMMON("UserParam0_Float", false, PARAM_FLOAT),
    COMMON("UserParam1_Float", false, PARAM_FLOAT),
    COMMON("UserParam2_Float", false, PARAM_FLOAT),
    COMMON("UserParam3_Float", false, PARAM_FLOAT),
    COMMON("DiffuseSampler", false, PARAM_SAMPLER),
    COMMON("Diffuse2Sampler", false, PARAM_SAMPLER),
    COMMON("DetailSampler", false, PARAM_SAMPLER),
    COMMON("Detail2Sampler", false, PARAM_SAMPLER),
    COMMON("NormalSampler", false, PARAM_SAMPLER),
    COMMON("EnvSampler", false, PARAM_SAMPLER),
    COMMON("AmbOcclSampler", false, PARAM_SAMPLER),
    COMMON("LightmapSampler", false, PARAM_SAMPLER),
    COMMON("ColormapSampler", false, PARAM_SAMPLER),
    COMMON("SpecularSampler", false, PARAM_SAMPLER),
    COMMON("SelfShadowSampler", false, PARAM_SAMPLER),
    COMMON("ProjLightsSamplers", false, PARAM_SAMPLERS_ARRAY),
    COMMON("UserSampler1", false, PARAM_SAMPLER),
    COMMON("UserSampler2", false, PARAM_SAMPLER),
    COMMON("", false, PARAM_BOOL), // index 46: no common name
};
#undef COMMON

// Null until SetValueTableFinder is called. ParseTableBinding treats a null finder as a table that
// was not found, so it has to be installed before materials with table defaults are parsed.
ValueTableFinder s_tableFinder = nullptr;
GlobalParamBinder s_globalBinder = nullptr;

const char* CommonName(i32 index)
{
    // A negative index turns into a very large unsigned one (-1 becomes 4294967295), which
    // GetCommon maps to the entry with the empty name, so messages can print the result directly.
    return ShaderConstant::GetCommon(static_cast<u32>(index)).name;
}

// A number token with an optional leading '-' or '+'; 0 (token consumed) when the next
// token is not a number, unless it is the closer, which is left for the caller.
float ReadNumberOrZero(Lexan& lexer, char closer)
{
    LexToken token;
    if (!lexer.PeekToken(token))
        return 0.0f;
    // The closer is only peeked, so the loop that called us still finds it and ends its block
    // normally.
    if (token.IsChar(closer))
        return 0.0f;
    float value = 0.0f;
    // The sign has only been peeked as well; ExpectFloat starts from it and reads sign and digits
    // together.
    if (token.IsNumber() || token.IsChar('-') || token.IsChar('+')) {
        if (lexer.ExpectFloat(value))
            return value;
        return 0.0f;
    }
    // Consuming the stray word keeps the caller's loop from meeting it again as a keyword.
    lexer.ReadToken(token);
    return 0.0f;
}

// Skips a "{ ... }" block with its nested braces when the next token opens one.
bool SkipBracedBlock(Lexan& lexer)
{
    LexToken token;
    // Having no block, or being at the end of the input, counts as success: there is nothing to
    // skip.
    if (!lexer.PeekToken(token) || token.IsNotChar('{'))
        return true;
    std::string ignored;
    return lexer.ReadBracedText(ignored, 0);
}

// Does nothing for a null texture or when the addRef callback is not set, so callers need no
// checks. Pair each call with one ReleaseTexture.
void AddRefTexture(Texture* t)
{
    if (t && GetMaterialTextureOps().addRef)
        GetMaterialTextureOps().addRef(t);
}

void ReleaseTexture(Texture* t)
{
    if (t && GetMaterialTextureOps().release)
        GetMaterialTextureOps().release(t);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Common names

u32 ShaderConstant::FindCommonName(const char* name)
{
    return name ? FindCommonName(name, static_cast<u32>(std::strlen(name))) : COMMON_PARAM_NONE;
}

// Takes an explicit length so that the text of a token can be looked up without a terminator.
// Lengths are compared first, which stops "ShadowMapSampler" (16) from matching
// "ShadowMapSampler2" (17) and keeps memcmp inside the table's name.
u32 ShaderConstant::FindCommonName(const char* name, u32 length)
{
    for (u32 i = 0; i < COMMON_PARAM_COUNT; ++i)
        if (COMMON_PARAMS[i].length == length && std::memcmp(COMMON_PARAMS[i].name, name, length) == 0)
            return i;
    return COMMON_PARAM_NONE;
}

const CommonParamInfo& ShaderConstant::GetCommon(u32 index)
{
    // Never fails: an index past the end, COMMON_PARAM_NONE included if it lies there, gives the
    // last entry with its empty name.
    return COMMON_PARAMS[index < COMMON_PARAM_COUNT ? index : COMMON_PARAM_COUNT];
}

// Records the error only if the lexer has none yet, so the first cause is the one reported. The
// result is always false, which lets parsers write it straight into their return statement.
bool ReportUnexpectedEnd(Lexan& lexer)
{
    if (!lexer.HasError())
        lexer.Error("Unexpected end of file");
    return false;
}

void SetValueTableFinder(ValueTableFinder finder)
{
    s_tableFinder = finder;
}

void SetGlobalParamBinder(GlobalParamBinder binder)
{
    s_globalBinder = binder;
}

GlobalParamBinder GetGlobalParamBinder()
{
    return s_globalBinder;
}

// ---------------------------------------------------------------------------------------
// Values

const MaterialParam& MaterialParam::Resolve() const
{
    // Walks the m_source links to the record that holds the value, since a copy may itself have
    // been copied. Links must never form a loop, and each source must outlive and stay at the same
    // address as long as records point to it.
    const MaterialParam* p = this;
    while (p->m_source)
        p = p->m_source;
    return *p;
}

// Drops the references held in both forms, the single m_texture and the allocated array, and frees
// the array. m_textureCapacity keeps its value; callers that want a fresh array size set it
// themselves.
void MaterialParam::ReleaseTextures()
{
    ReleaseTexture(m_texture);
    m_texture = nullptr;
    if (m_textures) {
        for (u32 i = 0; i < m_textureCount; ++i)
            ReleaseTexture(m_textures[i]);
        delete[] m_textures;
        m_textures = nullptr;
    }
    m_textureStorage = 0;
    m_textureCount = 0;
}

// Frees what the record owns and breaks its link, but leaves commonIndex, type and storage alone;
// Copy and ParseDeclaration fill those in afterwards. The external rows are only forgotten, not
// deleted, because the record borrows them.
void MaterialParam::Clear()
{
    delete[] m_rows;
    m_rows = nullptr;
    m_rowCount = 0;
    m_rowCapacity = 0;
    m_external = nullptr;
    ReleaseTextures();
    m_textureCapacity = 1;
    m_table = nullptr;
    m_source = nullptr;
    m_int = 0;
    std::memset(m_v, 0, sizeof m_v);
}

// Setters call this before or while storing a value, so that Resolve stops at this record. The row
// buffer is not freed here, which lets SetFloat4Array reuse it.
void MaterialParam::TakeOwnValue(ParamType newType)
{
    if (m_source) {
        // Arrays shown from the source stay the source's: the record starts with none.
        m_source = nullptr;
        m_rowCount = 0;
    }
    type = newType;
}

void MaterialParam::Copy(const MaterialParam& source)
{
    // Runs before anything is read from the source, so the source must be a different record.
    Clear();
    commonIndex = source.commonIndex;
    type = source.type;
    storage = source.storage;
    // The value may sit further up the chain, while type and storage are taken from the direct
    // source above.
    const MaterialParam& effective = source.Resolve();
    switch (type) {
    case PARAM_SAMPLER:
        m_texture = effective.type == PARAM_SAMPLER ? effective.m_texture : nullptr;
        // The pointer is now shared, so this record needs its own reference, which ReleaseTextures
        // gives back later.
        AddRefTexture(m_texture);
        break;
    case PARAM_TABLE_FLOAT:
        m_table = effective.m_table;
        m_scale = source.m_scale;
        m_offset = source.m_offset;
        // The table's time starts anew for the copy: its first lookup is at m_offset, wherever the
        // source has got to.
        m_start = Timer::GetGameTime();
        break;
    default:
        // Other types, arrays of samplers included, copy no data. Later changes to the source show
        // through this record until one of its own setters cuts the link.
        m_source = &source;
        break;
    }
}

void MaterialParam::SetBool(bool value)
{
    TakeOwnValue(PARAM_BOOL);
    // Bool and int share m_int; the type decides which kind of register Apply writes.
    m_int = value ? 1 : 0;
}

void MaterialParam::SetInt(int value)
{
    TakeOwnValue(PARAM_INT);
    m_int = value;
}

void MaterialParam::SetFloat(float value)
{
    TakeOwnValue(PARAM_FLOAT);
    m_v[0] = value;
}

void MaterialParam::SetFloat4(const float* value)
{
    TakeOwnValue(PARAM_FLOAT4);
    std::memcpy(m_v, value, sizeof m_v);
}

// Stores the floats but keeps the declared type, unlike SetFloat4. On a PARAM_FLOAT record Apply
// then sends just the first one.
void MaterialParam::CopyFloat4Value(const float* value)
{
    TakeOwnValue(static_cast<ParamType>(type));
    std::memcpy(m_v, value, sizeof m_v);
}

// Copies the rows into a buffer the record owns, cutting the count to MAX_FLOAT4_ROWS. With a null
// source only the count is set: a new buffer is zeroed, while a reused one keeps its old contents.
void MaterialParam::SetFloat4Array(u32 rows, const float* source)
{
    if (rows > MAX_FLOAT4_ROWS)
        rows = MAX_FLOAT4_ROWS;
    TakeOwnValue(PARAM_FLOAT4_ARRAY);
    m_external = nullptr;
    // The buffer grows but does not shrink: after 8 rows, a call with 3 reuses it and
    // m_rowCapacity stays 8. Zero rows still allocate one, so m_rows is not null afterwards.
    if (!m_rows || m_rowCapacity < rows) {
        delete[] m_rows;
        MemoryTagScope tag(ARRAY_TAG);
        m_rows = new float[static_cast<size_t>(rows ? rows : 1) * 4]();
        m_rowCapacity = rows ? rows : 1;
    }
    // A row is four 4-byte floats, hence 16 bytes; 4 rows copy 64.
    if (source && rows)
        std::memcpy(m_rows, source, static_cast<size_t>(rows) * 16);
    m_rowCount = rows;
}

// Points at the caller's rows without copying them. The memory must stay valid until another array
// is set or the record is cleared, and changes made to it are picked up by the next Apply. A null
// pointer gives an array with no rows.
void MaterialParam::SetExternalRows(const float* rows, u32 count)
{
    TakeOwnValue(PARAM_FLOAT4_ARRAY);
    delete[] m_rows;
    m_rows = nullptr;
    m_rowCapacity = 0;
    m_external = rows;
    m_rowCount = rows ? (count > MAX_FLOAT4_ROWS ? MAX_FLOAT4_ROWS : count) : 0;
}

const float* MaterialParam::GetRows(u32& rows) const
{
    const MaterialParam& r = Resolve();
    // External rows win over owned ones. SetFloat4Array clears m_external for this reason, or its
    // new rows would stay hidden.
    const float* data = r.m_external ? r.m_external : r.m_rows;
    rows = data ? r.m_rowCount : 0;
    return data;
}

// Unlike the other setters this keeps the type, and GetTexture returns the texture only for
// PARAM_SAMPLER, so the type has to be set first.
void MaterialParam::SetTexture(Texture* texture)
{
    // A samplers array given one texture holds that one, at index 0.
    if (type == PARAM_SAMPLERS_ARRAY) {
        SetTextureArray(&texture, texture ? 1u : 0u);
        return;
    }
    // The new reference is taken before the old one goes. When both are the same texture, the
    // reverse order could drop its last reference and destroy it.
    AddRefTexture(texture);
    ReleaseTexture(m_texture);
    if (m_source) {
        m_source = nullptr;
        m_rowCount = 0;
    }
    m_texture = texture;
}

// Binds up to MAX_ARRAY_SAMPLERS textures, taking a reference on each non-null one.
// m_textureCapacity is the number of slots wanted, m_textureStorage the number allocated and
// m_textureCount the number in use.
void MaterialParam::SetTextureArray(Texture* const* textures, u32 n)
{
    if (n > MAX_ARRAY_SAMPLERS)
        n = MAX_ARRAY_SAMPLERS;
    // References are taken first because the new list may contain textures that the record already
    // holds.
    for (u32 i = 0; i < n; ++i)
        AddRefTexture(textures[i]);
    // Release the old references but keep the storage: projectors rebind every frame.
    ReleaseTexture(m_texture);
    m_texture = nullptr;
    for (u32 i = 0; m_textures && i < m_textureCount; ++i) {
        ReleaseTexture(m_textures[i]);
        m_textures[i] = nullptr;
    }
    TakeOwnValue(PARAM_SAMPLERS_ARRAY);
    if (m_textureCapacity < n)
        m_textureCapacity = n;
    // One texture in an array of size 1 is kept in m_texture with no allocation. GetArrayTexture
    // recognises this form by m_textures being null.
    if (!m_textures && n == 1 && m_textureCapacity < 2) {
        m_texture = textures[0];
    } else if (n > 0) {
        // With capacity 4, a first call with 2 textures allocates 4 slots, and a later call with 3
        // fits without allocating. The old array can simply be deleted, as its references were
        // released above.
        if (!m_textures || m_textureStorage < m_textureCapacity) {
            delete[] m_textures;
            MemoryTagScope tag(ARRAY_TAG);
            m_textures = new Texture*[m_textureCapacity]();
            m_textureStorage = m_textureCapacity;
        }
        for (u32 i = 0; i < n; ++i)
            m_textures[i] = textures[i];
    }
    m_textureCount = n;
}

Texture* MaterialParam::GetTexture() const
{
    const MaterialParam& r = Resolve();
    return r.type == PARAM_SAMPLER ? r.m_texture : nullptr;
}

u32 MaterialParam::GetTextureCount() const
{
    const MaterialParam& r = Resolve();
    return r.type == PARAM_SAMPLERS_ARRAY ? r.m_textureCount : 0;
}

Texture* MaterialParam::GetArrayTexture(u32 index) const
{
    const MaterialParam& r = Resolve();
    if (r.type != PARAM_SAMPLERS_ARRAY || index >= r.m_textureCount)
        return nullptr;
    // Without an allocated array the count is at most 1, so the index can only be 0 and m_texture
    // is the entry.
    return r.m_textures ? r.m_textures[index] : r.m_texture;
}

float MaterialParam::GetTableValue(float gameTime) const
{
    const MaterialParam& r = Resolve();
    if (!r.m_table)
        return r.m_v[0];
    // With m_start 10, scale 2 and offset 0.5, game time 13 looks up (13 - 10) * 2 + 0.5 = 6.5.
    return r.m_table->Lookup((gameTime - r.m_start) * r.m_scale + r.m_offset);
}

void MaterialParam::LoadTextures() const
{
    const MaterialTextureOps& ops = GetMaterialTextureOps();
    if (!ops.loadTexMap)
        return;
    // GetTexture answers for a single sampler and GetTextureCount for an array, each giving null
    // or 0 for the other type, so no switch on the type is needed.
    if (Texture* t = GetTexture()) {
        ops.loadTexMap(t);
        ReportLoadingProgress(LOADING_PROGRESS_PER_TEXTURE);
    }
    for (u32 i = 0; i < GetTextureCount(); ++i) {
        if (Texture* t = GetArrayTexture(i)) {
            ops.loadTexMap(t);
            ReportLoadingProgress(LOADING_PROGRESS_PER_TEXTURE);
        }
    }
}

// Sends the resolved value to the vertex stage, then to the pixel stage. The same parameter may
// sit in different registers in the two, and a stage that does not use it has REGISTER_NONE and is
// skipped.
void MaterialParam::Apply(const ParamRegisters& registers) const
{
    const MaterialParam& r = Resolve();
    gfx::IGfxDevice* device = GetGfxDevice();
    const MaterialTextureOps& ops = GetMaterialTextureOps();
    for (int stage = 0; stage < 2; ++stage) {
        const bool vertex = stage == 0;
        const u8 reg = vertex ? registers.vsRegister : registers.psRegister;
        const u8 count = vertex ? registers.vsCount : registers.psCount;
        if (reg == REGISTER_NONE)
            continue;
        switch (r.type) {
        case PARAM_BOOL:
        case PARAM_INT: {
            if (!device)
                break;
            // An integer or bool register is passed as four values here, so the single one is
            // padded with zeros.
            const i32 v[4] = {r.m_int, 0, 0, 0};
            gfx::Result result;
            if (r.type == PARAM_BOOL)
                result = vertex ? device->SetVertexShaderConstantB(reg, v, 1)
                                : device->SetPixelShaderConstantB(reg, v, 1);
            else
                result = vertex ? device->SetVertexShaderConstantI(reg, v, 1)
                                : device->SetPixelShaderConstantI(reg, v, 1);
            SetLastResult(result);
            break;
        }
        case PARAM_FLOAT:
        case PARAM_FLOAT4:
        case PARAM_TABLE_FLOAT: {
            float v[4] = {r.m_v[0], r.m_v[1], r.m_v[2], r.m_v[3]};
            if (r.type != PARAM_FLOAT4) {
                // The table is read at the current game time on each call, so an animated value
                // moves on only when the parameter is applied again.
                v[0] = r.type == PARAM_TABLE_FLOAT ? r.GetTableValue(Timer::GetGameTime()) : r.m_v[0];
                v[1] = v[2] = v[3] = 0.0f;
            }
            if (vertex)
                SetVertexShaderConstants(reg, v, 1);
            else
                SetPixelShaderConstants(reg, v, 1);
            break;
        }
        case PARAM_FLOAT4_ARRAY: {
            u32 rows = 0;
            const float* data = r.GetRows(rows);
            // Limits the upload to the registers the shader reserved: 8 rows with a count of 3
            // send 3, and the registers after them keep their contents.
            const u32 n = rows < count ? rows : count;
            if (!data || n == 0)
                break;
            if (vertex)
                SetVertexShaderConstants(reg, data, n);
            else
                SetPixelShaderConstants(reg, data, n);
            break;
        }
        case PARAM_SAMPLER:
            if (r.m_texture && ops.apply)
                ops.apply(r.m_texture, reg);
            break;
        case PARAM_SAMPLERS_ARRAY: {
            const u32 n = r.m_textureCount < count ? r.m_textureCount : count;
            // Entry i goes to slot reg + i. A null entry is passed over, which leaves its slot as
            // it was and does not move the later ones.
            for (u32 i = 0; i < n && ops.apply; ++i)
                if (Texture* t = r.GetArrayTexture(i))
                    ops.apply(t, reg + i);
            break;
        }
        default:
            break;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Grammar

bool MaterialParam::ParseDeclaration(Lexan& lexer)
{
    LexToken token;
    if (!lexer.ReadToken(token))
        return ReportUnexpectedEnd(lexer);
    const u32 index = ShaderConstant::FindCommonName(token.textStart, token.Length());
    if (index == COMMON_PARAM_NONE) {
        ZEL_LOG_ERROR("Can't find common name for constant parameter '%s' in '%s'", token.Text().c_str(),
                      lexer.GetSourceName());
        return false;
    }
    // Wipes any earlier value, but only once the name is known; an unknown name leaves the record
    // untouched.
    Clear();
    const CommonParamInfo& info = ShaderConstant::GetCommon(index);
    commonIndex = static_cast<i32>(index);
    storage = info.frame ? STORAGE_GLOBAL : STORAGE_CONSTANT;
    type = info.type;
    // An array gets four zeroed rows until a float4xN word gives another count.
    if (type == PARAM_FLOAT4_ARRAY)
        SetFloat4Array(4, nullptr);
    m_textureCapacity = 1;

    // A name without a block is complete: type and storage then come from the common table.
    if (!lexer.PeekToken(token) || token.IsNotChar('{'))
        return true;
    lexer.ReadToken(token);
    for (;;) {
        if (!lexer.ReadToken(token))
            return ReportUnexpectedEnd(lexer);
        if (token.IsChar('}'))
            return true;
        if (token.Equals("bool") || token.Equals("int") || token.Equals("float") || token.Equals("float4")) {
            // Changes the type alone. The value is still the zero left by Clear unless a default
            // has been read.
            type = token.Equals("bool") ? PARAM_BOOL
                   : token.Equals("int") ? PARAM_INT
                   : token.Equals("float") ? PARAM_FLOAT
                                           : PARAM_FLOAT4;
        } else if (token.Length() > 7 && std::strncmp(token.textStart, "float4x", 7) == 0) {
            // Rows beyond a stage's register file could never be sent: refused here.
            u32 rows = 0;
            bool digits = true;
            for (const char* p = token.textStart + 7; p < token.textEnd; ++p) {
                // Leaving the loop once rows passes the limit keeps the multiplication from
                // wrapping round on a long digit string. For "float4x12" rows goes 0, 1, 12.
                if (*p < '0' || *p > '9' || rows > MAX_FLOAT4_ROWS) {
                    digits = false;
                    break;
                }
                rows = rows * 10 + static_cast<u32>(*p - '0');
            }
            if (!digits || rows == 0 || rows > MAX_FLOAT4_ROWS) {
                lexer.Error("Bad row count in '%s' (1 to %u rows)", token.Text().c_str(), MAX_FLOAT4_ROWS);
                return false;
            }
            SetFloat4Array(rows, nullptr);
        } else if (token.Equals("sampler")) {
            type = PARAM_SAMPLER;
            // A sampler that could not be made is tolerated, and parsing goes on without a
            // texture. It stops only when the lexer has recorded an error.
            if (!ParseSampler(lexer) && lexer.HasError())
                return false;
        } else if (token.Equals("samplers_array")) {
            type = PARAM_SAMPLERS_ARRAY;
            // Textures from an earlier word are dropped here because ParseSamplersArray leaves the
            // record alone when no block follows.
            ReleaseTextures();
            m_textureCapacity = 1;
            if (!ParseSamplersArray(lexer))
                return false;
        } else if (token.Equals("default")) {
            if (!ParseDefaultOrTable(lexer))
                return false;
        } else if (token.Equals("perMaterial") || token.Equals("perInstance")) {
            // A frame parameter stays global.
            if (storage != STORAGE_GLOBAL)
                storage = token.Equals("perMaterial") ? STORAGE_PER_MATERIAL : STORAGE_PER_INSTANCE;
        } else {
            // Only a warning, and just this word is skipped: the tokens after it are read as words
            // of the block.
            lexer.Warning("Undeclared identifier '%s'", token.Text().c_str());
        }
    }
}

// Reads a default such as ((1,0,0,0)(0,1,0,0)): outer brackets around one bracketed vector per
// row. The record is changed only after the closing bracket has been found.
bool MaterialParam::ParseRows(Lexan& lexer)
{
    // Uses the row count set by the declaration, so a float4x3 with two rows given gets its third
    // as zeros. With no count, four rows are assumed.
    const u32 rows = m_rowCount ? m_rowCount : 4;
    // Rows the default leaves out are zero.
    float values[MAX_FLOAT4_ROWS * 4] = {};
    LexToken token;
    if (!lexer.ReadToken(token))
        return ReportUnexpectedEnd(lexer);
    if (token.IsNotChar('(')) {
        lexer.Error("Expected '(' in default of %s", CommonName(commonIndex));
        return false;
    }
    u32 read = 0;
    for (;;) {
        if (!lexer.PeekToken(token))
            return ReportUnexpectedEnd(lexer);
        if (token.IsChar(')')) {
            lexer.ReadToken(token);
            break;
        }
        if (token.IsNotChar('(')) {
            lexer.Error("Expected '(' in default of %s", CommonName(commonIndex));
            return false;
        }
        // Checked before the read, because one more vector could land past the end of values.
        if (read == rows) {
            lexer.Error("More than %u rows in default of %s", rows, CommonName(commonIndex));
            return false;
        }
        // The '(' was only peeked above; ReadFloatVector takes it as part of the vector.
        if (!lexer.ReadFloatVector(4, values + read * 4))
            return false;
        ++read;
    }
    SetFloat4Array(rows, values);
    return true;
}

// Reads the value in the form the current type calls for. The setters used here also cut a link to
// a source, so a copied record gets its own value.
bool MaterialParam::ParseDefault(Lexan& lexer)
{
    switch (type) {
    case PARAM_BOOL:
    case PARAM_INT: {
        int value = 0;
        if (!lexer.ExpectInt(value))
            return false;
        if (type == PARAM_BOOL)
            SetBool(value != 0);
        else
            SetInt(value);
        return true;
    }
    case PARAM_FLOAT:
    case PARAM_TABLE_FLOAT:
        m_table = nullptr;
        // A parameter bound to a table becomes a plain float when given a number. "default }"
        // yields 0 and leaves the brace for the enclosing block.
        SetFloat(ReadNumberOrZero(lexer, '}'));
        return !lexer.HasError();
    case PARAM_FLOAT4: {
        float v[4] = {};
        if (!lexer.ReadFloatVector(4, v))
            return false;
        SetFloat4(v);
        return true;
    }
    case PARAM_FLOAT4_ARRAY:
        return ParseRows(lexer);
    default:
        return true; // samplers take no default value
    }
}

bool MaterialParam::ParseDefaultOrTable(Lexan& lexer)
{
    LexToken token;
    if (!lexer.PeekToken(token))
        return ReportUnexpectedEnd(lexer);
    if (!token.Equals("table"))
        return ParseDefault(lexer);
    lexer.ReadToken(token);
    return ParseTableBinding(lexer);
}

// Reads a table name and a bracketed time expression. It is not evaluated in order: '*' sets the
// scale, '+' and '-' the offset, and a repeated operator replaces the earlier value. "[time * 2 -
// 1]" gives scale 2 and offset -1.
bool MaterialParam::ParseTableBinding(Lexan& lexer)
{
    const char* name = CommonName(commonIndex);
    LexToken token;
    if (!lexer.ReadToken(token))
        return ReportUnexpectedEnd(lexer);
    const std::string tableName = token.Text();
    const ValueTable* table = s_tableFinder ? s_tableFinder(tableName.c_str()) : nullptr;
    if (!table) {
        ZEL_LOG_ERROR("Can't find value table %s from %s param", tableName.c_str(), name);
        // Skips the bracketed expression so that the lexer stands after it even though the binding
        // failed.
        if (lexer.PeekToken(token) && token.IsChar('[')) {
            while (lexer.ReadToken(token) && token.IsNotChar(']')) {
            }
        }
        m_table = nullptr;
        // Falls back to a plain float, so Apply sends the stored m_v[0] instead of looking for a
        // table.
        TakeOwnValue(PARAM_FLOAT);
        return false;
    }
    if (!lexer.ReadToken(token) || token.IsNotChar('[')) {
        ZEL_LOG_ERROR("Expect '[' in default table param %s", name);
        return false;
    }
    TakeOwnValue(PARAM_TABLE_FLOAT);
    m_table = table;
    m_scale = 1.0f;
    m_offset = 0.0f;
    for (;;) {
        if (!lexer.ReadToken(token))
            return ReportUnexpectedEnd(lexer);
        if (token.IsChar(']'))
            break;
        if (token.Equals("time"))
            continue;
        // With ']' as the closer, an operator without a number reads as 0 and the loop still sees
        // the bracket.
        if (token.IsChar('*'))
            m_scale = ReadNumberOrZero(lexer, ']');
        else if (token.IsChar('+'))
            m_offset = ReadNumberOrZero(lexer, ']');
        else if (token.IsChar('-'))
            m_offset = -ReadNumberOrZero(lexer, ']');
        else {
            ZEL_LOG_ERROR("Expect '+' or '*' in default table param %s", name);
            return false;
        }
    }
    m_start = Timer::GetGameTime();
    return true;
}

bool MaterialParam::ParseSampler(Lexan& lexer)
{
    const MaterialTextureOps& ops = GetMaterialTextureOps();
    // Without the texture callbacks the block is skipped and the record keeps its texture, so the
    // rest of the material can still be read.
    if (!ops.create || !ops.parseSampler)
        return SkipBracedBlock(lexer);
    MemoryTagScope tag("Render/Textures");
    Texture* made = ops.create(GetTexture());
    // Fails without a lexer error, which is how the callers tell a texture that could not be made
    // from bad text.
    if (!made)
        return false;
    // Holds the texture for the length of this method. SetTexture adds the record's own reference,
    // and the release at the end returns this one.
    AddRefTexture(made);
    const bool ok = ops.parseSampler(lexer, made);
    if (ok) {
        // Set before SetTexture, which would store the texture as a one-entry array if the type
        // were still PARAM_SAMPLERS_ARRAY.
        type = PARAM_SAMPLER;
        SetTexture(made);
    }
    ReleaseTexture(made); // the record's reference, or none on failure
    return ok;
}

// Gathers the samplers in a local list and stores them only when the whole block has been read. On
// failure the record keeps what it had on entry, and the collected references are released.
bool MaterialParam::ParseSamplersArray(Lexan& lexer)
{
    LexToken token;
    if (!lexer.PeekToken(token) || token.IsNotChar('{'))
        return true;
    lexer.ReadToken(token);
    const MaterialTextureOps& ops = GetMaterialTextureOps();
    Texture* collected[MAX_ARRAY_SAMPLERS] = {};
    u32 count = 0;
    u32 size = 1;
    bool ok = true;
    for (;;) {
        if (!lexer.ReadToken(token)) {
            ok = ReportUnexpectedEnd(lexer);
            break;
        }
        if (token.IsChar('}'))
            break;
        if (token.Equals("size")) {
            int n = 0;
            LexToken next;
            // "size" with no number leaves n at 0, which later becomes a capacity of 1.
            if (lexer.PeekToken(next) && next.IsNumber())
                lexer.ExpectInt(n);
            if (n < 0 || static_cast<u32>(n) > MAX_ARRAY_SAMPLERS) {
                lexer.Error("Samplers array size %d (at most %u)", n, MAX_ARRAY_SAMPLERS);
                ok = false;
                break;
            }
            size = static_cast<u32>(n);
        } else if (token.Equals("sampler")) {
            if (count == MAX_ARRAY_SAMPLERS) {
                lexer.Error("More than %u samplers in array", MAX_ARRAY_SAMPLERS);
                ok = false;
                break;
            }
            if (!ops.create || !ops.parseSampler) {
                if (!SkipBracedBlock(lexer)) {
                    ok = false;
                    break;
                }
                continue;
            }
            MemoryTagScope tag("Render/Textures");
            Texture* made = ops.create(nullptr);
            if (!made)
                continue;
            AddRefTexture(made);
            // A sampler that fails without a lexer error is left out, so those after it move down
            // one index.
            if (ops.parseSampler(lexer, made))
                collected[count++] = made;
            else
                ReleaseTexture(made);
            if (lexer.HasError()) {
                ok = false;
                break;
            }
        }
    }
    if (ok) {
        type = PARAM_SAMPLERS_ARRAY;
        // Frees the old array so that the new capacity decides the form. With size 4 and one
        // sampler, four slots are allocated; with size 1 it stays in m_texture. More samplers than
        // size raise the capacity to their number.
        ReleaseTextures();
        m_textureCapacity = size ? size : 1;
        SetTextureArray(collected, count);
    }
    // SetTextureArray took its own references, so the ones held by the list go on success as well
    // as on failure.
    for (u32 i = 0; i < count; ++i)
        ReleaseTexture(collected[i]);
    return ok;
}

// Reads new values for a record whose type is already set, so type and storage words have no
// meaning here. Unlike ParseDeclaration it requires the '{' and skips unknown words without a
// warning.
bool MaterialParam::ParseValueBlock(Lexan& lexer)
{
    LexToken token;
    if (!lexer.ReadToken(token))
        return ReportUnexpectedEnd(lexer);
    if (token.IsNotChar('{')) {
        lexer.Error("Expected '{' ");
        return false;
    }
    for (;;) {
        if (!lexer.ReadToken(token))
            return ReportUnexpectedEnd(lexer);
        if (token.IsChar('}'))
            return true;
        if (token.Equals("default")) {
            if (!ParseDefaultOrTable(lexer))
                return false;
        } else if (token.Equals("sampler")) {
            if (!ParseSampler(lexer) && lexer.HasError())
                return false;
        } else if (token.Equals("samplers_array")) {
            if (!ParseSamplersArray(lexer))
                return false;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Render states

namespace {

struct WordValue {
    const char* word;
    u32 value;
};

// Leaves out untouched when the word is missing. ParseRenderState relies on this: it sets the
// value to 0 first and ignores the result for several states.
template <size_t N>
bool FindWord(const WordValue (&table)[N], const LexToken& token, u32& out)
{
    for (const WordValue& w : table) {
        if (token.Equals(w.word)) {
            out = w.value;
            return true;
        }
    }
    return false;
}

const WordValue BLEND_MODES[] = {{"None", 0},          {"Color", 1},           {"Alpha", 2},
                                 {"ColorAdd", 15},     {"ColorAddSmooth", 17}, {"PremulAlpha", 19},
                                 {"ColorAddSigned", 26}, {"AddSqAlpha", 30},   {"ColorModulate", 91},
                                 {"ColorModulate2x", 93}};
// No entry has the value 1; ParseRenderState supplies it for a word that is not in this list.
const WordValue COMPARISONS[] = {{"Never", 0},   {"Equal", 2},        {"LessEqual", 3}, {"Greater", 4},
                                 {"NotEqual", 5}, {"GreaterEqual", 6}, {"Always", 7}};
const WordValue STENCIL_OPS[] = {{"Keep", 0},   {"Zero", 1},   {"Replace", 2}, {"IncSat", 3},
                                 {"DecSat", 4}, {"Invert", 5}, {"Inc", 6},     {"Dec", 7}};
const WordValue DEPTH_STATES[] = {{"Enable", 1}, {"Disable", 0}, {"NoWrite", 2}, {"WriteNoTest", 3}};
const WordValue CULL_MODES[] = {{"CW", 1}, {"CCW", 2}};
const WordValue FILL_MODES[] = {{"Solid", 2}, {"Wireframe", 1}};

// The fog colour keyword is spelled with a Cyrillic capital Es (0xD1 in windows-1251).
const WordValue STATE_KEYWORDS[] = {
    {"Blend", SK_BLEND},
    {"ZbState", SK_DEPTH},
    {"Cull", SK_CULL},
    {"zFunc", SK_DEPTH_FUNC},
    {"FogEnable", SK_FOG_ENABLE},
    {"Fog\xD1olor", SK_FOG_COLOR},
    {"FillMode", SK_FILL},
    {"AlphaTest", SK_ALPHA_TEST},
    {"zBias", SK_DEPTH_BIAS},
    {"zBiasSlopeScale", SK_SLOPE_DEPTH_BIAS},
    {"ColorWrite", SK_COLOR_WRITE},
    {"MSAA", SK_MULTISAMPLE},
    {"StencilEnable", SK_STENCIL_ENABLE},
    {"StencilMask", SK_STENCIL_READ_MASK},
    {"StencilRef", SK_STENCIL_REF},
    {"StencilWriteMask", SK_STENCIL_WRITE_MASK},
    {"StencilFunc", SK_STENCIL_FUNC},
    {"StencilFailOp", SK_STENCIL_FAIL},
    {"StencilZFailOp", SK_STENCIL_DEPTH_FAIL},
    {"StencilPass", SK_STENCIL_PASS},
};

// Copies the bit pattern rather than converting the number, so a float fits the u32 state value
// without loss: 1.0f becomes 0x3F800000.
u32 FloatBits(float f)
{
    u32 bits = 0;
    std::memcpy(&bits, &f, 4);
    return bits;
}

// Takes red, green, blue, alpha and packs them with alpha in the top byte, then red, green and
// blue. Fractions are cut off: (1, 0.5, 0, 1) gives 127 for green and 0xFFFF7F00 in all.
u32 PackColor(const float* c)
{
    auto channel = [](float v) { return static_cast<u32>(static_cast<i32>(v * 255.0f)) & 0xFFu; };
    return (channel(c[3]) << 24) | (channel(c[0]) << 16) | (channel(c[1]) << 8) | channel(c[2]);
}

} // namespace

u32 FindRenderStateKeyword(const char* word)
{
    for (const WordValue& w : STATE_KEYWORDS)
        if (std::strcmp(w.word, word) == 0)
            return w.value;
    // STATE_KIND_COUNT stands for "not a render state", so callers must check for it before using
    // the result as a kind.
    return STATE_KIND_COUNT;
}

// Reads one keyword and its argument. A false result can mean the end of the input, an unknown
// keyword, which has been consumed by then, or a bad argument; kind is not set when the keyword is
// unknown.
bool ParseRenderState(Lexan& lexer, u32& kind, u32& value)
{
    LexToken token;
    if (!lexer.ReadToken(token))
        return false;
    if (!FindWord(STATE_KEYWORDS, token, kind))
        return false;
    // This is also the result for depth, cull, fill and stencil operation words that are not in
    // their tables.
    value = 0;
    switch (kind) {
    case SK_FOG_COLOR: {
        float c[4] = {};
        if (!lexer.ReadFloatVector(4, c))
            return false;
        value = PackColor(c);
        return true;
    }
    case SK_DEPTH_BIAS:
    case SK_SLOPE_DEPTH_BIAS: {
        float f = 0.0f;
        if (!lexer.ExpectFloat(f))
            return false;
        // Whoever uses the value has to turn the bits back into a float.
        value = FloatBits(f);
        return true;
    }
    case SK_STENCIL_READ_MASK:
    case SK_STENCIL_REF:
    case SK_STENCIL_WRITE_MASK: {
        int n = 0;
        if (!lexer.ExpectInt(n))
            return false;
        // A negative number keeps its bit pattern, so -1 gives a mask with all 32 bits set.
        value = static_cast<u32>(n);
        return true;
    }
    case SK_ALPHA_TEST: {
        const float f = ReadNumberOrZero(lexer, '}');
        const int n = static_cast<int>(f);
        // The fraction is dropped and negatives become 0: 127.9 gives 127 and -5 gives 0.
        value = n < 0 ? 0u : static_cast<u32>(n);
        return !lexer.HasError();
    }
    default:
        break;
    }
    // The rest take one word.
    if (!lexer.ReadToken(token))
        return false;
    switch (kind) {
    case SK_BLEND:
        if (!FindWord(BLEND_MODES, token, value)) {
            ZEL_LOG_WARNING("Unsupported blend mode '%s'", token.Text().c_str());
            value = 0;
        }
        break;
    case SK_DEPTH:
        FindWord(DEPTH_STATES, token, value);
        break;
    case SK_CULL:
        FindWord(CULL_MODES, token, value);
        break;
    case SK_DEPTH_FUNC:
    case SK_STENCIL_FUNC:
        if (!FindWord(COMPARISONS, token, value))
            value = 1; // less
        break;
    case SK_FOG_ENABLE:
    case SK_STENCIL_ENABLE:
        // Only "true" switches the state on, whereas MSAA below is on for every word except "off".
        value = token.Equals("true") ? 1 : 0;
        break;
    case SK_FILL:
        FindWord(FILL_MODES, token, value);
        break;
    case SK_COLOR_WRITE:
        // "Disable" has to be tested before the letters are read, since its 'a' and 'b' would add
        // up to 8 + 4 = 12. An ordinary word such as "rgb" gives 1 + 2 + 4 = 7.
        if (!token.Equals("Disable")) {
            for (const char* p = token.textStart; p < token.textEnd; ++p)
                value |= *p == 'r' ? 1u : *p == 'g' ? 2u : *p == 'b' ? 4u : *p == 'a' ? 8u : 0u;
        }
        break;
    case SK_MULTISAMPLE:
        value = token.Equals("off") ? 0 : 1;
        break;
    case SK_STENCIL_FAIL:
    case SK_STENCIL_DEPTH_FAIL:
    case SK_STENCIL_PASS:
        FindWord(STENCIL_OPS, token, value);
        break;
    default:
        break;
    }
    // Reached for unknown argument words too, with the fallback values above; of these only a
    // blend mode logs a warning.
    return true;
}

} // namespace zel::rend
