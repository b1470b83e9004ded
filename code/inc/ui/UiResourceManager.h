// The UI manager's view of its resources: named strings, textures, frames, prototypes
// (OBJ), cursors, colours and sounds loaded group by group from load-info files. A
// resource handle carries the type index in bits 24..31, the slot's serial in 16..23 and
// the slot in 0..15; every holder of a handle owns one reference.
//
// This class holds no resources: it answers every look-up with nothing and every load
// with success, so the UI runs (without resources) until the resource lists load. The
// loaders and the resource objects implement it; tests hand the UI manager their own.
#pragma once

#include "kernel/Types.h"
#include "ui/UiDefs.h"

namespace zel {

class zelUnk;
namespace gfx {
class ITexture;
}

// What the cursor code needs of a CURSOR resource.
struct UiCursorInfo {
    const char* name = "";
    float hotX = 0.0f;
    float hotY = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    gfx::ITexture* texture = nullptr; // the device image of the cursor, may be null
    i32 textureHandle = -1;           // its TEXTURE resource, for the drawn cursor
};

class UiResourceManager {
public:
    virtual ~UiResourceManager() = default;

    virtual bool Init() { return true; }
    virtual void Shutdown() {}
    // Reads a load-info file naming the groups and their resource files.
    virtual bool ParseLoadInfo(const char* path) { return true; }
    virtual bool LoadGroup(const char* groupName) { return true; }
    virtual bool UnloadGroup(const char* groupName) { return true; }
    // Loads again the resources of the given types in every group already loaded.
    virtual void ReloadLoadedGroups(u32 typeMask) {}

    // The handle of the named resource of that type, with one reference for the caller;
    // -1 when missing.
    virtual i32 GetHandleByName(const char* name, u32 type) { return -1; }
    virtual bool IsValid(i32 handle) const { return false; }
    // The type bit of a valid handle, 0 otherwise.
    virtual u32 GetType(i32 handle) const { return 0; }
    virtual void Reference(i32 handle) {}
    // Drops one reference; the manager's own last reference stays.
    virtual void Release(i32 handle) {}
    // The script-visible resource object (IUiResource), or null.
    virtual zelUnk* GetResource(i32 handle) { return nullptr; }
    virtual zelUnk* GetWndFrame(i32 handle) { return nullptr; }
    virtual zelUnk* GetCursorObject(i32 handle) { return nullptr; }
    // The text of a STRING resource; null when the handle is not one.
    virtual const char* GetString(i32 handle) const { return nullptr; }
    // The UI handle of an OBJ resource; -1 when the handle is not one.
    virtual i32 GetObjHandle(i32 handle) const { return -1; }
    virtual u32 GetColor(i32 handle) const { return 0; }
    virtual bool GetCursor(i32 handle, UiCursorInfo& out) const { return false; }
    // The render texture of a TEXTURE or DYN_TEXTURE resource.
    virtual void* GetTexture(i32 handle) { return nullptr; }
    virtual i32 LoadTexture(const char* name, const char* fileName, const UiRect& rect, bool wrapH, bool wrapV,
                            bool dontSpew)
    {
        return -1;
    }
    virtual void UnloadTexture(i32 handle, bool force) {}
};

} // namespace zel
