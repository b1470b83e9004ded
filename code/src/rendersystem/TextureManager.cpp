/*
 * Keeps three lists that the static methods share: texture maps, the bindings that show them, and
 * override maps that take the place of others by name. Maps and bindings are stored without a
 * reference and have to be removed before they die, while an override entry owns one. LoadTexture
 * and CreateDynamicTexture enter a new binding before they fill it; FindTexMap answers name
 * lookups, overrides first. On a device reset the listener sends OnDeviceLost and later RestoreAll
 * over the registered maps. Shutdown empties overrides, then bindings, then maps.
 */
#include "rendersystem/TextureManager.h"
#include "rendersystem/ResourceCategory.h"

#include <cstring>

#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "platform/gfx/GfxDevice.h"
#include "rendersystem/Device.h"
#include "rendersystem/TexMap.h"
#include "rendersystem/Texture.h"

namespace zel::rend {

void PrepareTexturePool(); // Texture.cpp
void PrepareTexMapPool();  // TexMap.cpp
void InstallMaterialTextureOps(); // Texture.cpp

namespace {

// In each list the entries below the count must be non-null and the slots from the count on are
// null. Removal has to keep this, because FindTexMap, ReloadAll and other loops call through the
// entries without a check.
struct Registry {
    TexMap* maps[TEXMAP_REGISTRY_SIZE] = {};
    u32 mapCount = 0;
    Texture* bindings[TEXTURE_BINDING_LIST_SIZE] = {};
    u32 bindingCount = 0;
    TexMap* overrides[TEXTURE_OVERRIDE_LIST_SIZE] = {};
    u32 overrideCount = 0;
};

Registry& Reg()
{
    // Built at first use, so code running before main can register, and never deleted, so objects
    // destroyed at exit can still take themselves out.
    static Registry* registry = new Registry(); // lives to the end of the process
    return *registry;
}

// Drops default-pool textures before a reset and makes them again after it.
class TextureResetListener final : public IDeviceResetListener {
public:
    void ReleaseDeviceObjects() override { TextureManager::OnDeviceLost(); }
    void RecreateDeviceObjects() override { TextureManager::RestoreAll(); }
};
TextureResetListener s_resetListener;

bool SameName(const TexMap* map, const char* name)
{
    return map->GetName().EqualsCStr(name ? name : "");
}

} // namespace

void InitResourcePools()
{
    PrepareTexturePool();
    PrepareTexMapPool();
    // The material system reaches the bindings through this table.
    InstallMaterialTextureOps();
}

Texture* TextureManager::LoadTexture(const char* name, u32 flags)
{
    MemoryTagScope tag(TEXTURE_MEMORY_TAG);
    FixedPath normal;
    NormalizeTextureName(name, normal);
    Texture* binding = Texture::Create();
    if (!binding)
        return nullptr;
    if (!AddBinding(binding) || !binding->Load(normal.CStr(), flags)) {
        binding->Release(); // count 0: destroyed, and out of the list
        return nullptr;
    }
    return binding;
}

Texture* TextureManager::CreateDynamicTexture(const char* name, u32 width, u32 height, u32 type, bool withMips)
{
    MemoryTagScope tag(TEXTURE_MEMORY_TAG);
    // Render targets count as such unless their maker named another category.
    const u32 category = GetResourceCategory();
    ResourceCategoryScope scope(category == RESOURCE_CATEGORY_UNDEFINED ? u32(RESOURCE_CATEGORY_RENDER_TARGETS) : category);
    Texture* binding = Texture::Create();
    if (!binding)
        return nullptr;
    if (!AddBinding(binding) || !binding->CreateDynamic(name, width, height, type, withMips)) {
        binding->Release();
        return nullptr;
    }
    return binding;
}

void TextureManager::CountCategory(u32 category, u32& count, u64& bytes)
{
    Registry& r = Reg();
    count = 0;
    bytes = 0;
    for (u32 i = 0; i < r.mapCount; ++i) {
        const TexMap* map = r.maps[i];
        const u32 c = map ? map->GetCategory() : 0;
        // Asking for the undefined category also gathers maps whose category is out of range, so
        // these still show in some total. With any other category the match is exact.
        if (map && (c == category || (category == RESOURCE_CATEGORY_UNDEFINED && c >= RESOURCE_CATEGORY_COUNT))) {
            ++count;
            bytes += map->GetMemorySize();
        }
    }
}

// Overrides are searched first because a replaced map can stay registered under the same name and
// would otherwise be found instead of its replacement. The result carries no added reference.
TexMap* TextureManager::FindTexMap(const char* name)
{
    Registry& r = Reg();
    for (u32 i = 0; i < r.overrideCount; ++i)
        if (SameName(r.overrides[i], name))
            return r.overrides[i];
    for (u32 i = 0; i < r.mapCount; ++i)
        if (SameName(r.maps[i], name))
            return r.maps[i];
    return nullptr;
}

// Puts the map of binding in place of whatever answers to name, or takes the override away when
// binding is null. A binding without a map, or with the map already in place, changes nothing.
// After a removal the bindings keep the map they show; they are moved only when a replacement goes
// in.
void TextureManager::ReplaceTexture(const char* name, Texture* binding)
{
    Registry& r = Reg();
    FixedPath normal;
    NormalizeTextureName(name, normal);
    // Looked up before SetName below: once renamed, the new map could itself be found under this
    // name.
    TexMap* old = FindTexMap(normal.CStr());
    TexMap* map = binding ? binding->GetTexMap() : nullptr;
    if (binding && (!map || map == old))
        return;
    // The old map may lose its last reference below; keep it until the bindings moved.
    if (old)
        old->AddRef();
    if (map) {
        map->SetName(normal.CStr());
        map->AddRef(); // the override list's reference
    }
    u32 found = r.overrideCount;
    for (u32 i = 0; i < r.overrideCount; ++i)
        if (SameName(r.overrides[i], normal.CStr()) && r.overrides[i] != map) {
            found = i;
            break;
        }
    if (found < r.overrideCount) {
        TexMap* entry = r.overrides[found];
        if (!map) {
            // Shifts the tail down rather than swapping in the last entry, so the search order of
            // the remaining overrides stays.
            for (u32 i = found + 1; i < r.overrideCount; ++i)
                r.overrides[i - 1] = r.overrides[i];
            r.overrides[--r.overrideCount] = nullptr;
            entry->Release();
            if (old)
                old->Release();
            return;
        }
        r.overrides[found] = map;
        entry->Release();
    } else {
        if (!map || r.overrideCount == TEXTURE_OVERRIDE_LIST_SIZE) {
            if (map) {
                ZEL_LOG_ERROR("TextureManager::ReplaceTexture: the override list is full (%u), '%s' not replaced",
                              TEXTURE_OVERRIDE_LIST_SIZE, normal.CStr());
                map->Release();
            }
            if (old)
                old->Release();
            return;
        }
        r.overrides[r.overrideCount++] = map;
    }
    if (old) {
        // Every binding of the old map shows the new one.
        for (u32 i = 0; i < r.bindingCount; ++i)
            if (r.bindings[i]->GetTexMap() == old)
                r.bindings[i]->SetTexMap(map);
        old->Release();
    }
}

// Runs three full passes, so no map is restored or reloaded until every registered map has been
// through OnDeviceLost. Returns how many maps reported a successful Reload.
u32 TextureManager::ReloadAll()
{
    Registry& r = Reg();
    for (u32 i = 0; i < r.mapCount; ++i)
        r.maps[i]->OnDeviceLost();
    for (u32 i = 0; i < r.mapCount; ++i)
        r.maps[i]->Restore();
    u32 reloaded = 0;
    for (u32 i = 0; i < r.mapCount; ++i)
        if (r.maps[i]->Reload())
            ++reloaded;
    return reloaded;
}

void TextureManager::RestoreAll()
{
    Registry& r = Reg();
    for (u32 i = 0; i < r.mapCount; ++i)
        r.maps[i]->Restore();
}

void TextureManager::OnDeviceLost()
{
    Registry& r = Reg();
    for (u32 i = 0; i < r.mapCount; ++i)
        r.maps[i]->OnDeviceLost();
}

void TextureManager::ClearOverrides()
{
    Registry& r = Reg();
    while (r.overrideCount > 0) {
        TexMap* map = r.overrides[--r.overrideCount];
        // The slot is emptied before Release, so code that runs from a map's destruction no longer
        // sees it in the list.
        r.overrides[r.overrideCount] = nullptr;
        map->Release();
    }
}

void TextureManager::ShowMips()
{
    Texture* mips = LoadTexture("textures//misc//mips.dds", 2);
    if (!mips)
        return;
    // The new binding starts at count 0, so this reference holds it through the loop and is given
    // back by the Release at the end.
    mips->AddRef();
    Registry& r = Reg();
    for (u32 i = 0; i < r.mapCount; ++i) {
        TexMap* map = r.maps[i];
        if (!map->IsValid() || map->GetKind() != TEXMAP_FILE_2D || map == mips->GetTexMap())
            continue;
        const u32 levels = map->GetTexture()->GetLevelCount();
        for (u32 level = 0; level < levels; ++level)
            TexMap::CopyMipLevel(map, mips->GetTexMap(), level);
        map->SetFileSize(FILE_STAMP_FORCE_RELOAD);
    }
    mips->Release();
}

const char* TextureManager::FormatName(gfx::Format format)
{
    switch (format) {
    case gfx::Format::A8:
    case gfx::Format::L8:
    case gfx::Format::P8:
    case gfx::Format::A2B10G10R10:
    case gfx::Format::A8B8G8R8:
    case gfx::Format::X8B8G8R8:
    case gfx::Format::A2R10G10B10:
    case gfx::Format::D32:
    case gfx::Format::D16:
    case gfx::Format::A32B32G32R32F:
        return "unknown"; // names the statistics never listed
    default:
        return gfx::GetFormatName(format);
    }
}

// Stores the pointer without a reference; false means the list is full and the map is not
// registered. The reset listener is attached here, so device resets reach textures from the first
// map on, until Shutdown detaches it.
bool TextureManager::AddTexMap(TexMap* map)
{
    Registry& r = Reg();
    if (r.mapCount == TEXMAP_REGISTRY_SIZE) {
        ZEL_LOG_ERROR("TextureManager::AddTexMap: the texture map registry is full (%u)", TEXMAP_REGISTRY_SIZE);
        return false;
    }
    r.maps[r.mapCount++] = map;
    AddDeviceResetListener(&s_resetListener, RELEASE_TEXTURE_MAPS, RECREATE_RENDER_TARGETS);
    return true;
}

void TextureManager::RemoveTexMap(TexMap* map)
{
    Registry& r = Reg();
    for (u32 i = 0; i < r.mapCount; ++i)
        if (r.maps[i] == map) {
            // The last entry fills the gap: removing B from A, B, C, D leaves A, D, C. An index
            // passed to GetTexMap may therefore mean another map afterwards.
            r.maps[i] = r.maps[--r.mapCount];
            r.maps[r.mapCount] = nullptr;
            return;
        }
}

bool TextureManager::AddBinding(Texture* binding)
{
    Registry& r = Reg();
    if (r.bindingCount == TEXTURE_BINDING_LIST_SIZE) {
        ZEL_LOG_ERROR("TextureManager::AddBinding: the texture binding list is full (%u)", TEXTURE_BINDING_LIST_SIZE);
        return false;
    }
    r.bindings[r.bindingCount++] = binding;
    return true;
}

void TextureManager::RemoveBinding(Texture* binding)
{
    Registry& r = Reg();
    for (u32 i = 0; i < r.bindingCount; ++i)
        if (r.bindings[i] == binding) {
            r.bindings[i] = r.bindings[--r.bindingCount];
            r.bindings[r.bindingCount] = nullptr;
            return;
        }
}

u32 TextureManager::GetTexMapCount()
{
    return Reg().mapCount;
}

TexMap* TextureManager::GetTexMap(u32 index)
{
    return index < Reg().mapCount ? Reg().maps[index] : nullptr;
}

u32 TextureManager::GetBindingCount()
{
    return Reg().bindingCount;
}

u32 TextureManager::GetOverrideCount()
{
    return Reg().overrideCount;
}

void TextureManager::Shutdown()
{
    Registry& r = Reg();
    ClearOverrides();
    // Each release may remove entries (swapping in the last), so always take the last.
    while (r.bindingCount > 0) {
        Texture* binding = r.bindings[r.bindingCount - 1];
        // Releases the same object until it leaves the end of the list, so references held
        // elsewhere are used up too: a binding with three references gets three calls. The
        // condition compares the pointer without reading through it, since the object may be gone.
        while (r.bindingCount > 0 && r.bindings[r.bindingCount - 1] == binding)
            binding->Release();
    }
    while (r.mapCount > 0) {
        TexMap* map = r.maps[r.mapCount - 1];
        while (r.mapCount > 0 && r.maps[r.mapCount - 1] == map)
            map->Release();
    }
    RemoveDeviceResetListener(&s_resetListener);
}

} // namespace zel::rend
