/*
 * Implements a texture as sampler settings plus a counted reference to a TexMap, which holds the
 * image and can be shared by several textures. A name is looked up in TextureManager, a new map is
 * registered when none is found, and LoadTexMap then loads it or binds the fallback image. Apply
 * sends the map and the settings to a device stage. The remaining methods move texels between the
 * map, caller memory, other textures, the render target and disk. InstallMaterialTextureOps
 * exposes part of this to the material code through a table of functions.
 */
#include "rendersystem/Texture.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "ResourcePool.h"
#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "kernel/Lexan.h"
#include "kernel/Log.h"
#include "kernel/SystemPaths.h"
#include "platform/gfx/GfxBuffers.h"
#include "platform/gfx/GfxDevice.h"
#include "platform/gfx/GfxFormats.h"
#include "platform/gfx/GfxImage.h"
#include "platform/gfx/ImageFile.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialTextures.h"
#include "rendersystem/RenderState.h"
#include "rendersystem/TexMap.h"
#include "rendersystem/TextureManager.h"

namespace zel::rend {

using gfx::Format;
using gfx::Result;

// Both variables are read in Apply on each call, so a change takes effect the next time a texture
// is applied.
CVar r_forceAniso("r_forceAniso", CVAR_INT, "1", CVAR_NONE);
CVar r_anisoLevel("r_anisoLevel", CVAR_INT, "16", CVAR_NONE);

namespace {

constexpr u32 TOP_DISABLE = 1; // texture-stage operation "disable"
// Stored with a mip filter of None. A negative bias moves sampling towards the larger mip levels.
constexpr float NO_MIP_BIAS = -16.0f;

ResourcePool& Pool()
{
    // Built on first use, so a call during static initialisation still finds a constructed pool.
    static ResourcePool pool(sizeof(Texture), 64, TEXTURE_MEMORY_TAG);
    return pool;
}

u32 FilterValue(u32 v)
{
    return v;
}

u32 FloatBits(float f)
{
    // Sampler states travel as u32, so a float is passed by its bit pattern and not its value:
    // -16.0f becomes 0xC1800000.
    return __builtin_bit_cast(u32, f);
}

bool IsFileKind(u32 kind)
{
    return kind == TEXMAP_FILE_2D || kind == TEXMAP_FILE_CUBE || kind == TEXMAP_FILE_VOLUME;
}

// Cuts the name before its extension when its last dot follows the last separator.
void CutExtension(FixedPath& name)
{
    // Scans back from the end, so whichever of dot or separator comes last decides. "ui\logo.dds"
    // becomes "ui\logo", while "set.v2\wall" stays whole because the backslash is met first.
    for (u32 i = name.Length(); i > 0; --i) {
        const char c = name[i - 1];
        if (c == '\\' || c == '/')
            return;
        if (c == '.') {
            name.Truncate(i - 1);
            return;
        }
    }
}

} // namespace

// ParseSampler puts script names through this before it compares or registers them. Load passes
// its name on without this step.
void NormalizeTextureName(const char* text, FixedPath& out)
{
    out.Assign(text);
    out.NormalizePath();
    CutExtension(out);
}

// Pairs construction and destruction with the pool, which deals only in raw memory. Delete has to
// run the destructor by hand before the slot goes back, or the map reference would never be
// released.
class TexturePoolAccess {
public:
    static Texture* New()
    {
        void* memory = Pool().Take();
        return memory ? new (memory) Texture() : nullptr;
    }
    static void Delete(Texture* t)
    {
        t->~Texture();
        Pool().Give(t);
    }
};

void PrepareTexturePool()
{
    Pool().Prepare();
}

// Returns null when the pool has no memory to give. The new texture has no map and is not yet
// registered with TextureManager; the create operation of the material table does that.
Texture* Texture::Create()
{
    return TexturePoolAccess::New();
}

// Copies the settings and flags but shares the image: both textures then hold a reference to the
// same TexMap. The reference count is left alone, as it belongs to each object.
void Texture::Clone(const Texture& source)
{
    if (&source == this)
        return;
    m_addressU = source.m_addressU;
    m_addressV = source.m_addressV;
    m_addressW = source.m_addressW;
    m_magFilter = source.m_magFilter;
    m_minFilter = source.m_minFilter;
    m_mipFilter = source.m_mipFilter;
    m_maxAnisotropy = source.m_maxAnisotropy;
    m_mipMapLodBias = source.m_mipMapLodBias;
    m_maxMipLevel = source.m_maxMipLevel;
    m_flags = source.m_flags;
    BindMap(source.m_texMap);
}

i32 Texture::Release()
{
    // The count is kept in a local because the object may be gone by the return. Callers must not
    // touch the texture after a result of zero or less.
    const i32 count = --m_refCount;
    if (count <= 0)
        TexturePoolAccess::Delete(this);
    return count;
}

Texture::~Texture()
{
    // Gives back the map reference, then takes the texture off the manager's list so that no
    // pointer to a freed pool slot remains there.
    BindMap(nullptr);
    TextureManager::RemoveBinding(this);
}

bool Texture::IsValid() const
{
    return m_texMap && m_texMap->IsValid();
}

void Texture::BindMap(TexMap* map)
{
    // The new map gains its reference before the old one loses its own. If both are the same map
    // with a count of 1, it goes to 2 and back to 1; the other order would reach zero and could
    // destroy the map being bound.
    if (map)
        map->AddRef();
    if (m_texMap)
        m_texMap->Release();
    m_texMap = map;
}

// ---------------------------------------------------------------------------------------
// Sampler settings

void Texture::SetSamplerState(SamplerSetting setting, u32 value)
{
    const u32 point = static_cast<u32>(TextureFilter::Point);
    const u32 linear = static_cast<u32>(TextureFilter::Linear);
    const u32 aniso = static_cast<u32>(TextureFilter::Anisotropic);
    const u32 none = static_cast<u32>(TextureFilter::None);
    switch (setting) {
    // One mode sets three filters at once. Bilinear, for example, stores linear for magnification
    // and minification and point between mips, and GetSamplerState recognises that same triple
    // when asked for the mode.
    case SamplerSetting::Filter:
        switch (static_cast<FilterMode>(value)) {
        case FilterMode::Linear:
            m_magFilter = linear, m_minFilter = linear, m_mipFilter = none;
            break;
        case FilterMode::Anisotropic:
            m_magFilter = linear, m_minFilter = aniso, m_mipFilter = linear;
            // The flag makes Apply use this texture's own minification filter and m_maxAnisotropy
            // instead of the console values. No setter clears it again; Load and Clone overwrite
            // the flags as a whole.
            m_flags |= TEXFLAG_FORCE_NO_ANISO;
            break;
        case FilterMode::Bilinear:
            m_magFilter = linear, m_minFilter = linear, m_mipFilter = point;
            break;
        case FilterMode::Trilinear:
            m_magFilter = linear, m_minFilter = linear, m_mipFilter = linear;
            break;
        // Point and unknown modes end up here.
        default:
            m_magFilter = point, m_minFilter = point, m_mipFilter = none;
            m_flags |= TEXFLAG_FORCE_NO_ANISO;
            break;
        }
        break;
    case SamplerSetting::MinFilter:
        if (value == aniso)
            m_flags |= TEXFLAG_FORCE_NO_ANISO;
        // Minification cannot be switched off, so 0 becomes Point, as does a value above
        // Anisotropic.
        m_minFilter = (value == 0 || value > aniso) ? point : value;
        break;
    case SamplerSetting::MagFilter:
        // Anisotropic magnification is no filter of its own: stored as Point, as every
        // value outside 1..2.
        m_magFilter = (value == point || value == linear) ? value : point;
        break;
    case SamplerSetting::MipFilter:
        // Unlike the other two filters, None is allowed here and means no mip sampling.
        // Anisotropic and anything above it become Point.
        m_mipFilter = value <= linear ? value : point;
        break;
    case SamplerSetting::AddressU:
    case SamplerSetting::AddressV:
    case SamplerSetting::AddressW: {
        // Accepts the three values ParseSampler knows as Wrap (1), Clamp (3) and Border (4).
        // Others, such as 2, fall back to Wrap.
        const u32 v = (value == 1 || value == 3 || value == 4) ? value : 1;
        (setting == SamplerSetting::AddressU   ? m_addressU
         : setting == SamplerSetting::AddressV ? m_addressV
                                               : m_addressW) = v;
        break;
    }
    case SamplerSetting::MipMapLodBias:
        // The integer setter takes the bias as float bits, matching what GetSamplerState returns.
        // Callers with a plain float should use SetSamplerStateF.
        m_mipMapLodBias = __builtin_bit_cast(float, value);
        break;
    case SamplerSetting::MaxMipLevel:
        m_maxMipLevel = value;
        break;
    case SamplerSetting::MaxAnisotropy:
        m_maxAnisotropy = static_cast<i32>(value);
        break;
    }
}

void Texture::UseScreenFilter()
{
    SetSamplerState(SamplerSetting::Filter, static_cast<u32>(FilterMode::Linear));
    // Linear alone does not set this flag, so with r_forceAniso on, Apply would replace the
    // minification filter by the anisotropic one.
    m_flags |= TEXFLAG_FORCE_NO_ANISO;
}

void Texture::SetSamplerStateF(SamplerSetting setting, float value)
{
    // The bias keeps its fraction and sign here. Other settings are cut to an integer first, so
    // 2.7 is stored as 2.
    if (setting == SamplerSetting::MipMapLodBias)
        m_mipMapLodBias = value;
    else
        SetSamplerState(setting, static_cast<u32>(value));
}

u32 Texture::GetSamplerState(SamplerSetting setting) const
{
    switch (setting) {
    case SamplerSetting::Filter: {
        const u32 p = 1, l = 2, a = 3, n = 0;
        // The mode is not stored but worked out from the three filters. After Bilinear, setting
        // MinFilter to Point leaves 2, 1, 1 for mag, min and mip, which matches no preset and
        // reads back as Custom.
        FilterMode mode = FilterMode::Custom;
        if (m_magFilter == p && m_minFilter == p && m_mipFilter == n)
            mode = FilterMode::Point;
        else if (m_magFilter == l && m_minFilter == l && m_mipFilter == n)
            mode = FilterMode::Linear;
        else if (m_magFilter == l && m_minFilter == l && m_mipFilter == p)
            mode = FilterMode::Bilinear;
        else if (m_magFilter == l && m_minFilter == l && m_mipFilter == l)
            mode = FilterMode::Trilinear;
        else if (m_magFilter == l && m_minFilter == a && m_mipFilter == l)
            mode = FilterMode::Anisotropic;
        return static_cast<u32>(mode);
    }
    case SamplerSetting::MinFilter: return m_minFilter;
    case SamplerSetting::MipFilter: return m_mipFilter;
    case SamplerSetting::MagFilter: return m_magFilter;
    case SamplerSetting::AddressU: return m_addressU;
    case SamplerSetting::AddressV: return m_addressV;
    case SamplerSetting::AddressW: return m_addressW;
    case SamplerSetting::MipMapLodBias: return FloatBits(m_mipMapLodBias);
    case SamplerSetting::MaxMipLevel: return m_maxMipLevel;
    case SamplerSetting::MaxAnisotropy: return static_cast<u32>(m_maxAnisotropy);
    }
    return 0;
}

float Texture::GetSamplerStateF(SamplerSetting setting) const
{
    if (setting == SamplerSetting::MipMapLodBias)
        return m_mipMapLodBias;
    // Gives the stored integer as a number, so an address mode of 3 reads as 3.0.
    return static_cast<float>(GetSamplerState(setting));
}

// Fails without a map, for a stage out of range or when the device rejects the texture; in these
// cases no sampler state is sent.
bool Texture::Apply(u32 stage) const
{
    if (!m_texMap || stage >= TEXTURE_APPLY_STAGES)
        return false;
    gfx::ITexture* texture = m_texMap->GetTexture();
    // Skips binding a texture that is already there. The sampler states below are still sent,
    // because another Texture may have used the same map on this stage with different settings.
    if (GetBoundTexture(stage) != texture) {
        rend::SetTexture(stage, texture);
        if (!gfx::Succeeded(GetLastResult()))
            return false;
    }
    rend::SetSamplerState(stage, gfx::SAMP_ADDRESSU, m_addressU);
    rend::SetSamplerState(stage, gfx::SAMP_ADDRESSV, m_addressV);
    rend::SetSamplerState(stage, gfx::SAMP_ADDRESSW, m_addressW);
    // With r_forceAniso at 1, r_anisoLevel at 16 and the flag clear, the stage gets an anisotropic
    // minification filter with level 16. The stored members are not changed, so turning the
    // variable off brings the texture's own values back.
    const bool forced = r_forceAniso.GetInt() != 0 && !(m_flags & TEXFLAG_FORCE_NO_ANISO);
    rend::SetSamplerState(stage, gfx::SAMP_MAXANISOTROPY,
                    forced ? static_cast<u32>(r_anisoLevel.GetInt()) : static_cast<u32>(m_maxAnisotropy));
    rend::SetSamplerState(stage, gfx::SAMP_MINFILTER, forced ? gfx::TEXF_ANISOTROPIC : FilterValue(m_minFilter));
    rend::SetSamplerState(stage, gfx::SAMP_MAGFILTER, m_magFilter);
    rend::SetSamplerState(stage, gfx::SAMP_MIPFILTER, m_mipFilter);
    rend::SetSamplerState(stage, gfx::SAMP_MIPMAPLODBIAS, FloatBits(m_mipMapLodBias));
    rend::SetSamplerState(stage, gfx::SAMP_MAXMIPLEVEL, m_maxMipLevel);
    return true;
}

// Reads a braced block of keys and applies each one as it is met, so a later key overrides an
// earlier one and settings made before an error remain. The texture name is only noted during the
// loop and bound at the end. The image is not loaded here; LoadTexMap does that.
bool Texture::ParseSampler(Lexan& lexer)
{
    LexToken token;
    if (!lexer.ReadToken(token) || !token.IsChar('{')) {
        lexer.Error("Expected '{' ");
        return false;
    }
    struct Named {
        const char* name;
        u32 value;
    };
    // The numbers match what SetSamplerState stores or switches on. An unreadable value becomes 1,
    // which means Wrap for addresses and Point for filters and modes.
    static const Named kAddress[] = {{"Wrap", 1}, {"Clamp", 3}, {"Border", 4}};
    static const Named kFilter[] = {{"Point", 1}, {"Linear", 2}, {"None", 0}, {"Anisotropic", 3}};
    static const Named kMode[] = {{"Point", 1}, {"Linear", 2}, {"Anisotropic", 3}, {"Bilinear", 4}, {"Trilinear", 5}};
    // The value name after a key; an unknown one is reported and read as 1.
    const auto readValue = [&](const Named* table, u32 count) -> u32 {
        LexToken value;
        if (!lexer.ReadToken(value))
            return 1;
        for (u32 i = 0; i < count; ++i)
            if (value.Equals(table[i].name))
                return table[i].value;
        lexer.Error("Can't parse %s ", value.Text().c_str());
        return 1;
    };
    FixedPath textureName;
    bool hasName = false;
    // The loop also ends when the tokens run out, and what was read up to then is kept. A key that
    // is not listed is skipped without a message.
    while (lexer.ReadToken(token) && !token.IsChar('}')) {
        if (token.Equals("texture")) {
            LexToken name;
            if (!lexer.ReadToken(name))
                break;
            const std::string text = name.Text();
            NormalizeTextureName(text.c_str(), textureName);
            hasName = true;
        } else if (token.Equals("addressU")) {
            SetSamplerState(SamplerSetting::AddressU, readValue(kAddress, 3));
        } else if (token.Equals("addressV")) {
            SetSamplerState(SamplerSetting::AddressV, readValue(kAddress, 3));
        } else if (token.Equals("addressW")) {
            SetSamplerState(SamplerSetting::AddressW, readValue(kAddress, 3));
        } else if (token.Equals("magFilter")) {
            SetSamplerState(SamplerSetting::MagFilter, readValue(kFilter, 4));
        } else if (token.Equals("mipFilter")) {
            SetSamplerState(SamplerSetting::MipFilter, readValue(kFilter, 4));
        } else if (token.Equals("minFilter")) {
            SetSamplerState(SamplerSetting::MinFilter, readValue(kFilter, 4));
        } else if (token.Equals("filter")) {
            SetSamplerState(SamplerSetting::Filter, readValue(kMode, 5));
        } else if (token.Equals("mipMapLodBias")) {
            float bias = 0.0f;
            if (!lexer.ExpectFloat(bias)) {
                lexer.Error("Expected float value");
                return false;
            }
            m_mipMapLodBias = bias;
        } else if (token.Equals("maxAnisotropy")) {
            int aniso = 0;
            if (!lexer.ExpectInt(aniso)) {
                lexer.Error("Expected int value");
                return false;
            }
            m_maxAnisotropy = aniso;
        } else if (token.Equals("forceNoAniso")) {
            // This key and the next take no value; their presence sets the flag.
            m_flags |= TEXFLAG_FORCE_NO_ANISO;
        } else if (token.Equals("noNeedAlpha")) {
            m_flags |= TEXFLAG_NO_NEED_ALPHA;
        }
    }
    // Skips the lookup when the block names no texture or names the one already bound, so parsing
    // again keeps the current map.
    if (hasName && !(m_texMap && m_texMap->GetName().EqualsCStr(textureName.CStr()))) {
        TexMap* map = TextureManager::FindTexMap(textureName.CStr());
        if (!map) {
            map = TexMap::Create();
            if (!map || !TextureManager::AddTexMap(map)) {
                if (map)
                    map->Release();
                // Registration failed, so the texture is left without a map but parsing still
                // succeeds. A later LoadTexMap then binds the fallback.
                BindMap(nullptr);
                return true;
            }
            // Naming the registered map lets the next texture with this name find and share it
            // instead of making a second one.
            map->SetName(textureName.CStr());
        }
        BindMap(map);
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Loading

bool Texture::Load(const char* name, u32 flags)
{
    // Replaces all flags, including any set earlier by ParseSampler or a filter setter, and does
    // so even when the name already matches.
    m_flags = flags;
    // A matching name ends the call with the mip filter and bias as they were. A null name
    // compares as empty.
    if (m_texMap && m_texMap->GetName().EqualsCStr(name ? name : ""))
        return true;
    BindMap(nullptr);
    // The mip filter chosen here decides the mode LoadTexMap passes to the map, so it must be set
    // before that call.
    if (flags & TEXFLAG_MIP_MASK) {
        m_mipFilter = static_cast<u32>(TextureFilter::Point);
    } else {
        m_mipFilter = static_cast<u32>(TextureFilter::None);
        m_mipMapLodBias = NO_MIP_BIAS;
    }
    TexMap* map = TextureManager::FindTexMap(name);
    if (!map) {
        map = TexMap::Create();
        if (!map || !TextureManager::AddTexMap(map)) {
            if (map)
                map->Release();
            // With no map bound, LoadTexMap goes straight to the fallback image.
            return LoadTexMap();
        }
        map->SetName(name);
    }
    BindMap(map);
    return LoadTexMap();
}

// True means that some map is bound, not that the requested image was loaded, since the fallback
// counts too. It returns false only when the fallback can be neither registered nor created.
bool Texture::LoadTexMap()
{
    if (m_texMap && m_texMap->IsValid())
        return true;
    if (m_texMap) {
        // The load mode follows the mip filter: None gives 0, Point gives 1 and anything else 2.
        // Two texture flags are then added, so a Point texture with TEXFLAG_NO_NEED_ALPHA passes 1
        // combined with that bit.
        u32 mode = 2;
        if (m_mipFilter == static_cast<u32>(TextureFilter::None)) {
            mode = 0;
            m_mipMapLodBias = NO_MIP_BIAS;
        } else if (m_mipFilter == static_cast<u32>(TextureFilter::Point)) {
            mode = 1;
        }
        mode |= m_flags & (TEXFLAG_LOAD_0x10 | TEXFLAG_NO_NEED_ALPHA);
        if (m_texMap->Load(mode))
            return true;
        if (!m_texMap->WasRefused()) // else its one ERROR says why
            ZEL_LOG_ERROR("texmap failed to load: %s", m_texMap->GetName().CStr());
        // Drops this texture's reference to the failed map before the fallback takes its place.
        BindMap(nullptr);
    }
    TexMap* fallback = TextureManager::FindTexMap(FALLBACK_TEXTURE_NAME);
    if (!fallback) {
        fallback = TexMap::Create();
        if (!fallback || !TextureManager::AddTexMap(fallback)) {
            if (fallback)
                fallback->Release();
            ZEL_LOG_FATAL("Failed to load default texture from: %s", FALLBACK_TEXTURE_NAME);
            return false;
        }
        fallback->SetName(FALLBACK_TEXTURE_NAME);
        fallback->AddRef(); // held while it loads, so a failure destroys it below
        // A mod may replace the fallback image too (with one that is refused): the
        // fallback is then made in memory, with one ERROR, and every later failed load
        // finds it by name.
        if (!fallback->Load(2)) {
            if (!fallback->CreateDynamic(DYNTEX_ARGB, FALLBACK_TEXTURE_MEMORY_SIZE, FALLBACK_TEXTURE_MEMORY_SIZE,
                                         false)) {
                fallback->Release();
                ZEL_LOG_FATAL("Failed to load default texture from: %s", FALLBACK_TEXTURE_NAME);
                return false;
            }
            ZEL_LOG_ERROR("Failed to load default texture from: %s; a blank one is made in its place",
                          FALLBACK_TEXTURE_NAME);
        }
        // Binding adds the texture's own reference, so the temporary one can go without destroying
        // the map.
        BindMap(fallback);
        fallback->Release();
        return true;
    }
    BindMap(fallback);
    return true;
}

bool Texture::CreateDynamic(const char* name, u32 width, u32 height, u32 type, bool withMips)
{
    // Each call makes a new map and never looks for an existing one of the same name. The old map
    // stays bound until the new one is ready, so a failure leaves the texture as it was.
    TexMap* map = TexMap::Create();
    if (!map)
        return false;
    if (!TextureManager::AddTexMap(map)) {
        map->Release();
        return false;
    }
    // A temporary reference keeps the map alive during creation. On failure its release destroys
    // the map; on success it is dropped once BindMap holds its own.
    map->AddRef();
    if (!map->CreateDynamic(type, width, height, withMips)) {
        map->Release(); // leaves the registry
        return false;
    }
    BindMap(map);
    map->Release();
    m_mipFilter = static_cast<u32>(withMips ? TextureFilter::Point : TextureFilter::None);
    // The prefix keeps made textures apart from file names in the registry: "shadow" is registered
    // as "dyntexture_shadow", and a null name leaves just the prefix.
    FixedPath full("dyntexture_");
    full.Append(name ? name : "");
    map->SetName(full.CStr());
    return true;
}

// ---------------------------------------------------------------------------------------
// Texels

void Texture::GetSize(u32& width, u32& height) const
{
    // Both sizes stay 0 without a map or for a kind beyond the dynamic volume, so callers can test
    // for zero.
    width = height = 0;
    if (!m_texMap)
        return;
    const u32 kind = m_texMap->GetKind();
    if (kind > TEXMAP_DYNAMIC_VOLUME)
        return;
    width = m_texMap->GetLevelDesc().width;
    height = m_texMap->GetLevelDesc().height;
}

// Returns the top level's memory and its row length in bytes, or null with a pitch of 0. Each
// successful call must be followed by UnlockLevel0.
void* Texture::LockLevel0(u32& pitch)
{
    pitch = 0;
    gfx::ITexture* t = m_texMap ? m_texMap->GetTexture() : nullptr;
    gfx::ISurface* s = nullptr;
    gfx::LockedRect lr;
    if (t && gfx::Succeeded(t->GetSurfaceLevel(0, &s))) {
        const Result r = s->LockRect(lr, nullptr, gfx::LOCK_NOSYSLOCK);
        // Only the surface reference ends here, not the lock. UnlockLevel0 fetches the same level
        // again to unlock it.
        s->Release();
        SetLastResult(r);
        if (gfx::Succeeded(r)) {
            pitch = static_cast<u32>(lr.pitch);
            return lr.bits;
        }
    }
    ZEL_LOG_ERROR("Texture::LockLevel0: cannot lock texture surface");
    return nullptr;
}

void Texture::UnlockLevel0()
{
    gfx::ITexture* t = m_texMap ? m_texMap->GetTexture() : nullptr;
    gfx::ISurface* s = nullptr;
    if (t && gfx::Succeeded(t->GetSurfaceLevel(0, &s))) {
        s->UnlockRect();
        s->Release();
    }
}

// The texels are 32-bit and tightly packed, width to a row. They are converted to the map's
// format, and nothing is written for a format outside the list.
void Texture::WritePixels(u32 width, u32 height, const u32* texels)
{
    if (!m_texMap || !texels)
        return;
    u32 pitch = 0;
    u8* bits = static_cast<u8*>(LockLevel0(pitch));
    if (!bits)
        return;
    const Format format = m_texMap->GetLevelDesc().format;
    // Clips the copy to the texture while rows still step by the caller's width. With 256-wide
    // data and a 128-wide texture, 128 texels of each row are written and row 1 starts at texel
    // 256.
    const u32 w = std::min(width, m_texMap->GetLevelDesc().width);
    const u32 h = std::min(height, m_texMap->GetLevelDesc().height);
    switch (format) {
    case Format::A8R8G8B8:
    case Format::X8R8G8B8:
    case Format::R5G6B5:
    case Format::X1R5G5B5:
    case Format::A1R5G5B5:
    case Format::A4R4G4B4:
    case Format::X4R4G4B4:
        for (u32 y = 0; y < h; ++y)
            gfx::EncodePixels(format, texels + static_cast<size_t>(y) * width, w, bits + static_cast<size_t>(y) * pitch);
        break;
    default:
        break; // no conversion for this format: nothing is written
    }
    UnlockLevel0();
}

// Copies level 0 into a temporary image and scales that to the requested size, so width and height
// need not match the texture. The caller's buffer must hold width times height texels.
bool Texture::ReadPixels(u32 width, u32 height, u32* out)
{
    gfx::ISurface* source = m_texMap ? m_texMap->GetSurfaceLevel0() : nullptr;
    if (!source || !out) {
        // The surface may have been obtained although out is null, and must then be given back.
        if (source)
            source->Release();
        ZEL_LOG_ERROR("Texture::ReadPixels: cannot get surface for tex");
        return false;
    }
    gfx::Image image;
    const Result r = gfx::ReadSurfaceImage(GetGfxDevice(), source, image);
    source->Release();
    SetLastResult(r);
    if (!gfx::Succeeded(r)) {
        ZEL_LOG_ERROR("Texture::ReadPixels: Cannot get out texture");
        return false;
    }
    gfx::ScaleImage(image.pixels.data(), image.width, image.height, out, width, height, gfx::FILTER_BOX);
    return true;
}

// Fills one level of this texture from the source's level 0. The whole surfaces are used, so
// differing sizes are scaled with the triangle filter.
bool Texture::CopyFrom(u32 level, Texture* source)
{
    gfx::ITexture* dst = m_texMap ? m_texMap->GetTexture() : nullptr;
    gfx::ITexture* src = source && source->m_texMap ? source->m_texMap->GetTexture() : nullptr;
    gfx::ISurface* d = nullptr;
    gfx::ISurface* s = nullptr;
    // The tests run left to right, so when the source's surface fails the destination's may
    // already be held. That is why only d is released below.
    if (!dst || !src || !gfx::Succeeded(dst->GetSurfaceLevel(level, &d)) ||
        !gfx::Succeeded(src->GetSurfaceLevel(0, &s))) {
        if (d)
            d->Release();
        ZEL_LOG_ERROR("Texture::CopyFrom: Cannot acquire surfaces to copy");
        return false;
    }
    const Result r = gfx::LoadSurfaceFromSurface(GetGfxDevice(), d, nullptr, s, nullptr, gfx::FILTER_TRIANGLE);
    SetLastResult(r);
    s->Release();
    d->Release();
    if (!gfx::Succeeded(r)) {
        ZEL_LOG_ERROR("Texture::CopyFrom: texcopy failed, result = %s", GetErrorName(r));
        return false;
    }
    return true;
}

// Copies a rectangle as large as the volume's level 0, taken from the source at x, y, into one
// depth slice. Nothing is scaled or clipped: a rectangle that does not fit is refused.
bool Texture::CopyToVolumeSlice(u32 slice, Texture* source, u32 x, u32 y)
{
    gfx::ITexture* volume = m_texMap ? m_texMap->GetTexture() : nullptr;
    if (!volume || volume->GetType() != gfx::ResourceType::VolumeTexture) {
        ZEL_LOG_ERROR("Texture::CopyToVolumeSlice: cannot get volume texture level");
        return false;
    }
    gfx::ISurface* s = source && source->m_texMap ? source->m_texMap->GetSurfaceLevel0() : nullptr;
    gfx::Image image;
    // A missing surface is turned into an error result, so it shares the failure path with a
    // failed read.
    const Result read = s ? gfx::ReadSurfaceImage(GetGfxDevice(), s, image) : Result::InvalidCall;
    if (s)
        s->Release();
    if (!gfx::Succeeded(read)) {
        ZEL_LOG_ERROR("Texture::CopyToVolumeSlice: cannot lock texture surface");
        return false;
    }
    gfx::SurfaceDesc d;
    volume->GetLevelDesc(0, d);
    // The rectangle must lie inside the source and the slice inside the volume.
    if (slice >= d.depth || static_cast<u64>(x) + d.width > image.width || static_cast<u64>(y) + d.height > image.height ||
        !gfx::CanConvertPixels(d.format)) {
        ZEL_LOG_ERROR("Texture::CopyToVolumeSlice: texcopy failed, result = %s", GetErrorName(Result::InvalidCall));
        return false;
    }
    // The box ends one past the last slice, so slice 3 covers 3 to 4 and the other slices stay
    // unlocked.
    const gfx::Box box{0, 0, d.width, d.height, slice, slice + 1};
    gfx::LockedBox locked;
    const Result r = volume->LockBox(0, locked, &box, 0);
    SetLastResult(r);
    if (!gfx::Succeeded(r)) {
        ZEL_LOG_ERROR("Texture::CopyToVolumeSlice: texcopy failed, result = %s", GetErrorName(r));
        return false;
    }
    // Source rows step by the image's width in texels and target rows by the locked pitch in
    // bytes, as the two rarely agree.
    for (u32 row = 0; row < d.height; ++row)
        gfx::EncodePixels(d.format, image.pixels.data() + static_cast<size_t>(y + row) * image.width + x, d.width,
                          static_cast<u8*>(locked.bits) + static_cast<size_t>(row) * locked.rowPitch);
    volume->UnlockBox(0);
    return true;
}

bool Texture::CopyFromBackBuffer()
{
    // Four zeros ask for the whole surface.
    return CopyFromBackBufferRect(0, 0, 0, 0);
}

// Copies from the current render target 0, whatever surface that is at the time of the call. The
// result goes to SetLastResult, except when the device or this texture's surface is missing.
bool Texture::CopyFromBackBufferRect(u32 x, u32 y, u32 width, u32 height)
{
    gfx::IGfxDevice* device = GetGfxDevice();
    gfx::ISurface* dest = m_texMap ? m_texMap->GetSurfaceLevel0() : nullptr;
    if (!device || !dest)
        return false;
    gfx::ISurface* back = nullptr;
    Result r = device->GetRenderTarget(0, &back);
    if (gfx::Succeeded(r)) {
        // The rectangle holds edges and not sizes: x of 16 with a width of 64 gives a right edge
        // of 80.
        const gfx::Rect rect{static_cast<i32>(x), static_cast<i32>(y), static_cast<i32>(x + width),
                             static_cast<i32>(y + height)};
        const bool whole = x == 0 && y == 0 && width == 0 && height == 0;
        // Maps with usage 1 are copied by the device itself; others go through the surface loader.
        // Neither path filters.
        if (m_texMap->GetUsage() == 1)
            r = device->StretchRect(back, whole ? nullptr : &rect, dest, nullptr, gfx::TEXF_NONE);
        else
            r = gfx::LoadSurfaceFromSurface(device, dest, nullptr, back, whole ? nullptr : &rect, gfx::FILTER_NONE);
        back->Release();
    }
    dest->Release();
    SetLastResult(r);
    return gfx::Succeeded(r);
}

// Copies the top left corner at its own size. The same rectangle serves source and target, so
// texels are not stretched.
bool Texture::CopyFromBackBufferCorner(u32 width, u32 height)
{
    gfx::IGfxDevice* device = GetGfxDevice();
    gfx::ISurface* dest = m_texMap ? m_texMap->GetSurfaceLevel0() : nullptr;
    if (!device || !dest)
        return false;
    gfx::ISurface* back = nullptr;
    Result r = device->GetRenderTarget(0, &back);
    if (gfx::Succeeded(r)) {
        const gfx::SurfaceDesc bd = back->GetDesc();
        const gfx::SurfaceDesc dd = dest->GetDesc();
        // The smallest of the three sizes wins: 1024 asked, 800 in the render target and 512 in
        // the texture give 512. This keeps the rectangle inside both surfaces.
        const i32 w = static_cast<i32>(std::min({width, bd.width, dd.width}));
        const i32 h = static_cast<i32>(std::min({height, bd.height, dd.height}));
        const gfx::Rect rect{0, 0, w, h};
        // An empty rectangle is reported as an invalid call and never reaches the device.
        if (w <= 0 || h <= 0)
            r = Result::InvalidCall;
        else if (m_texMap->GetUsage() == 1)
            r = device->StretchRect(back, &rect, dest, &rect, gfx::TEXF_NONE);
        else
            r = gfx::LoadSurfaceFromSurface(device, dest, &rect, back, &rect, gfx::FILTER_NONE);
        back->Release();
    }
    dest->Release();
    SetLastResult(r);
    return gfx::Succeeded(r);
}

// Refills the smaller levels from level 0, so it belongs after a change to the top level. A
// failure part way leaves the levels already written in their new state.
bool Texture::RebuildMips()
{
    gfx::ITexture* t = m_texMap ? m_texMap->GetTexture() : nullptr;
    if (!t || t->GetType() == gfx::ResourceType::VolumeTexture) {
        ZEL_LOG_ERROR("Texture::RebuildMips: Cannot acquire surfaces to copy");
        return false;
    }
    // A cube map has a separate mip chain for each of its six sides. Other textures go through the
    // same loop once, as face 0.
    const u32 faces = t->GetType() == gfx::ResourceType::CubeTexture ? 6 : 1;
    for (u32 f = 0; f < faces; ++f) {
        gfx::ISurface* top = nullptr;
        if (!gfx::Succeeded(t->GetCubeMapSurface(f, 0, &top))) {
            ZEL_LOG_ERROR("Texture::RebuildMips: Cannot acquire surfaces to copy");
            return false;
        }
        for (u32 level = 1; level < t->GetLevelCount(); ++level) {
            gfx::ISurface* s = nullptr;
            if (!gfx::Succeeded(t->GetCubeMapSurface(f, level, &s))) {
                top->Release();
                ZEL_LOG_ERROR("Texture::RebuildMips: Cannot acquire surfaces to copy");
                return false;
            }
            // Each level is taken from the top one and not from the level before it, which is why
            // top stays held through the inner loop. Point sampling picks texels without blending
            // them.
            const Result r = gfx::LoadSurfaceFromSurface(GetGfxDevice(), s, nullptr, top, nullptr, gfx::FILTER_POINT);
            s->Release();
            SetLastResult(r);
            if (!gfx::Succeeded(r)) {
                top->Release();
                ZEL_LOG_ERROR("Texture::RebuildMips: texcopy failed, result = %s", GetErrorName(r));
                return false;
            }
        }
        top->Release();
    }
    return true;
}

// The image is encoded in memory before the file is opened, so a failed encode does not touch an
// existing file.
bool Texture::SaveToFile(const char* path, u32 format)
{
    if (!m_texMap || !m_texMap->GetTexture())
        return false;
    // Maps that came from a file can be saved only from the managed pool. Dynamic maps are not
    // held to this.
    if (IsFileKind(m_texMap->GetKind()) && m_texMap->GetPool() != TEXMAP_POOL_MANAGED)
        return false;
    // An unknown format value is written as BMP. The path's extension plays no part in the choice.
    const gfx::ImageFileType type = format == IMAGE_FILE_JPG   ? gfx::ImageFileType::JPG
                                    : format == IMAGE_FILE_TGA ? gfx::ImageFileType::TGA
                                    : format == IMAGE_FILE_DDS ? gfx::ImageFileType::DDS
                                                               : gfx::ImageFileType::BMP;
    // Names come from level data and commands: only below the user folder.
    FixedPath full;
    if (!GetUserFilePath("Texture::SaveToFile", path, full))
        return false;
    std::vector<u8> bytes;
    Result r = gfx::SaveTextureToMemory(GetGfxDevice(), m_texMap->GetTexture(), type, bytes);
    bool written = false;
    if (gfx::Succeeded(r)) {
        FileHandle file = FileServer::Get()->Open(full.CStr(), FILE_OPEN_WRITE, FILE_ACCESS_TRUSTED);
        // A short write counts as a failure, not just a file that would not open.
        written = file.IsOpen() && file.Write(bytes.data(), static_cast<u32>(bytes.size())) == bytes.size();
    }
    if (!written) {
        ZEL_LOG_ERROR("Cannot export texture '%s' to file '%s'", m_texMap->GetName().CStr(), full.CStr());
        return false;
    }
    // The new file is registered before the reload, so that the file server knows of it when
    // textures are read again.
    FileServer::Get()->RegisterDiskFile(full.CStr());
    TextureManager::ReloadAll();
    return true;
}

void InstallMaterialTextureOps()
{
    // A table installed before the device (a test's stand-in bindings) stays in place.
    if (GetMaterialTextureOps().create)
        return;
    MaterialTextureOps ops;
    ops.addRef = [](Texture* t) { t->AddRef(); };
    ops.release = [](Texture* t) { t->Release(); };
    // Makes a texture, registers it with the manager and copies the source's settings if one is
    // given. A texture that cannot be registered is released at once, and the caller gets null.
    ops.create = [](Texture* source) -> Texture* {
        Texture* t = Texture::Create();
        if (!t)
            return nullptr;
        if (!TextureManager::AddBinding(t)) {
            t->Release();
            return nullptr;
        }
        if (source)
            t->Clone(*source);
        return t;
    };
    ops.parseSampler = [](Lexan& lexer, Texture* t) { return t->ParseSampler(lexer); };
    ops.apply = [](Texture* t, u32 stage) { return t->Apply(stage); };
    ops.loadTexMap = [](Texture* t) { return t->LoadTexMap(); };
    ops.isValid = [](const Texture* t) { return t->IsValid(); };
    // Keeps the low 10 bits of the resource id, so 1025 gives 1 and different maps can share a
    // value. A texture without a map gives 0.
    ops.mapId = [](const Texture* t) { return t->GetTexMap() ? t->GetTexMap()->GetResourceId() & 0x3FFu : 0u; };
    SetMaterialTextureOps(ops);
}

void UnbindAllTextures()
{
    // Touches just the stages with something bound, sparing the device needless calls.
    for (u32 stage = 0; stage < TEXTURE_APPLY_STAGES; ++stage)
        if (GetBoundTexture(stage))
            rend::SetTexture(stage, nullptr);
    SetTextureStageState(0, gfx::TSS_COLOROP, TOP_DISABLE);
    SetTextureStageState(0, gfx::TSS_ALPHAOP, TOP_DISABLE);
}

} // namespace zel::rend
