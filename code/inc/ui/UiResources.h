// UiResources: the UI's resource manager over files. Load-info files list items {file,
// type, group}; LoadGroup loads every item of a group type by type through the loader of
// the type, each resource becomes a slot of its type's table and is handed out as a
// handle (type index << 24 | serial << 16 | slot) with one reference per holder. The UI
// manager takes it through the UiResourceManager interface; tests give it their own
// texture source so that no device is needed.
//
// Everything read comes from data (mods in a player's copy): names are data names of the
// file server, a syntax error stops that file only, nothing is written, and every table
// is bounded.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rendersystem/MemoryBudget.h"
#include "ui/UiResourceManager.h"
#include "ui/misc/UiResource.h"

namespace zel {

constexpr u32 UI_RESOURCE_TYPE_COUNT = 10;
constexpr u32 UI_RESOURCE_MAX_SLOTS = 65535;
constexpr u32 UI_RESOURCE_MAX_SERIAL = 255;       // a slot that reached it is not reused
constexpr u32 UI_LOADINFO_FILE_MAX = 128;         // characters of a resource file name
constexpr u32 UI_LOADINFO_GROUP_MAX = 32;         // characters of a group name
constexpr u32 UI_LOADINFO_MAX_ITEMS = 4096;       // items of one type over all load-info files
constexpr u32 UI_TEXTURE_RECT_CHARS = 19;         // a rect text is cut to this before splitting
// The texture memory all the UI's dynamic textures (render targets) may take together;
// one past it is refused with an ERROR naming its file.
constexpr u64 UI_DYN_TEXTURE_BUDGET_BYTES = rend::UI_TARGETS_SHARE_BYTES;
constexpr u64 UI_DYN_TEXTURE_TEXEL_BYTES = 4;

// Where textures come from; the default goes to the renderer's texture manager.
class IUiTextureSource {
public:
    virtual ~IUiTextureSource() = default;
    // A binding with one reference for the caller, null when the file cannot be loaded.
    virtual void* Load(const char* fileName, bool quiet, bool wrapH, bool wrapV) = 0;
    virtual void* CreateDynamic(const char* name, u32 width, u32 height) = 0;
    virtual void AddRef(void* binding) = 0;
    virtual void Release(void* binding) = 0;
    virtual void GetSize(void* binding, u32& width, u32& height) = 0;
    // The largest texture side the device accepts.
    virtual u32 GetMaxSize() = 0;
    // Makes every later load of the file name give the binding's image.
    virtual bool Remap(const char* fileName, void* binding) { return false; }
    // The device image behind a binding (the hardware cursor's), or null.
    virtual gfx::ITexture* GetDeviceTexture(void* binding) { return nullptr; }
};

class UiResources : public UiResourceManager {
public:
    // Takes the texture source (null: the renderer's).
    explicit UiResources(IUiTextureSource* textures = nullptr);
    ~UiResources() override;

    bool Init() override;
    void Shutdown() override;
    bool ParseLoadInfo(const char* path) override;
    bool LoadGroup(const char* groupName) override;
    bool UnloadGroup(const char* groupName) override { return UnloadGroup(groupName, false); }
    bool UnloadGroup(const char* groupName, bool force);
    void ReloadLoadedGroups(u32 typeMask) override { ReloadResources(typeMask); }
    void ReloadResources(u32 typeMask);
    bool LoadResources(const UiLoadInfo& info, u32 type);

    static i32 GetResourceTypeByName(const char* name);
    static const char* GetResourceTypeName(i32 type);
    // 0 for values below 2, else the smallest i with 2^i >= v.
    static u32 TypeIndex(u32 type);

    // Registers a resource (the manager takes a reference); its handle, or -1 and the
    // caller still owns (and destroys) it.
    i32 AddResource(IUiResource* resource);
    i32 GetResourceHandleByName(const char* name, u32 type);
    void ReferenceResourceHandle(i32 handle);
    void ReleaseResourceHandle(i32 handle);
    bool IsResourceHandleValid(i32 handle) const;
    IUiResource* GetResourceByHandle(i32 handle) const
    {
        const Slot* s = At(handle);
        return s ? s->resource : nullptr;
    }
    void UnloadResource(i32 handle, bool force);

    // Textures: a cut of an image file, shared binding per (file, addressing).
    i32 CreateTextureInternal(const char* fileName, const char* name, const UiRect& rect, bool wrapH, bool wrapV,
                              bool dontSpew, const UiLoadInfo* info);
    // Inline: the drawer resolves every quad's texture.
    const UiTextureValue* GetTextureValue(i32 handle) const
    {
        IUiResource* r = GetResourceByHandle(handle);
        const i32 type = r ? r->GetResourceType() : -1;
        if (type != static_cast<i32>(UIRES_TEXTURE) && type != static_cast<i32>(UIRES_DYN_TEXTURE))
            return nullptr;
        return &static_cast<UiResourceTexture*>(r)->value;
    }
    IUiTextureSource* GetTextureSource() { return m_textures; }

    // Slots in use or retired of one type (the table's length).
    u32 GetSlotCount(u32 type) const;

    // The UiResourceManager interface.
    i32 GetHandleByName(const char* name, u32 type) override { return GetResourceHandleByName(name, type); }
    bool IsValid(i32 handle) const override { return IsResourceHandleValid(handle); }
    u32 GetType(i32 handle) const override;
    void Reference(i32 handle) override { ReferenceResourceHandle(handle); }
    void Release(i32 handle) override { ReleaseResourceHandle(handle); }
    zelUnk* GetResource(i32 handle) override { return GetResourceByHandle(handle); }
    zelUnk* GetCursorObject(i32 handle) override;
    zelUnk* GetWndFrame(i32 handle) override;
    const char* GetString(i32 handle) const override;
    i32 GetObjHandle(i32 handle) const override;
    u32 GetColor(i32 handle) const override;
    bool GetCursor(i32 handle, UiCursorInfo& out) const override;
    // The texture binding of a TEXTURE or DYN_TEXTURE resource.
    void* GetTexture(i32 handle) override;
    i32 LoadTexture(const char* name, const char* fileName, const UiRect& rect, bool wrapH, bool wrapV,
                    bool dontSpew) override;
    void UnloadTexture(i32 handle, bool force) override { UnloadResource(handle, force); }

private:
    struct Slot {
        u32 serial = 0;
        IUiResource* resource = nullptr;
    };
    struct TypeTable {
        std::vector<UiLoadInfo*> items;    // sorted by group after each load-info file
        std::vector<Slot> slots;
        std::vector<u32> freeSlots;        // emptied slots below the last serial
        std::map<std::string, i32> names;
    };

    bool LoadTypeOfGroup(u32 type, const char* group);
    void UnloadSlot(u32 slot, u32 typeIndex, bool force);
    void DestroyResource(IUiResource* resource);
    const Slot* At(i32 handle) const
    {
        if (handle < 0)
            return nullptr;
        const u32 index = static_cast<u32>(handle) >> 24;
        const u32 serial = (static_cast<u32>(handle) >> 16) & 0xFFu;
        const u32 slot = static_cast<u32>(handle) & 0xFFFFu;
        if (index >= UI_RESOURCE_TYPE_COUNT || slot >= m_types[index].slots.size())
            return nullptr;
        const Slot& s = m_types[index].slots[slot];
        return s.resource && s.serial == serial ? &s : nullptr;
    }
    void WaitForDrawJob();

    bool LoadStrings(const UiLoadInfo& info);
    bool LoadTextures(const UiLoadInfo& info);
    bool LoadDynTextures(const UiLoadInfo& info);
    // Bytes of the UI's live dynamic textures (render targets), at 4 per texel.
    u64 GetDynTextureBytes() const;
    bool LoadFrames(const UiLoadInfo& info);
    bool LoadCursors(const UiLoadInfo& info);
    bool LoadColors(const UiLoadInfo& info);
    bool LoadSounds(const UiLoadInfo& info);
    bool RunScript(const UiLoadInfo& info);
    // OBJ and PROTOTYPE: each string token names a script table the UI manager creates an
    // object from; the resource holds the object and destroys it when unloaded.
    bool LoadUiObjects(const UiLoadInfo& info, u32 type);
    // Adds a resource, destroying it when refused.
    bool AddOrDestroy(IUiResource* resource);
    // A new resource of kind R with its name, load info and type; fill sets its payload.
    // Added, or destroyed when refused.
    template <class R, class Fill>
    bool AddNew(const char* name, const UiLoadInfo& info, i32 type, Fill&& fill);

    IUiTextureSource* m_textures;
    bool m_ownsTextures;
    TypeTable m_types[UI_RESOURCE_TYPE_COUNT];
    std::vector<std::unique_ptr<UiLoadInfo>> m_loadInfos;
    std::vector<std::string> m_loadedGroups;
    bool m_everythingLoaded = false;
};

} // namespace zel
