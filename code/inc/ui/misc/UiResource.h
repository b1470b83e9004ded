// The named resources of the user interface. Each kind is one UiResourceT over the value
// it holds (a text, a texture cut, a frame, a cursor, a UI object, a colour, a sound);
// the resource manager creates them from the resource files, holds one reference to each
// and destroys them on unload. Users never keep these pointers across a script call:
// they keep the resource handle and ask the manager again, since a script may unload
// what it does not own.
#pragma once

#include <string>

#include "kernel/ClassRegistry.h"
#include "kernel/Types.h"
#include "sound/SoundScriptInstance.h"

namespace zel {

class Lexan;
class UiResources;
class WndFrame;

constexpr u32 UI_RESOURCE_NAME_MAX = 32; // characters of a resource name (longer ones are cut)

struct UiLoadInfo {
    std::string fileName; // at most 128 characters
    std::string group;    // at most 32 characters
};

// What every kind answers; the manager drops its pointer when the resource is destroyed.
class IUiResource : public zelUnk {
public:
    static ClassDesc s_classDesc;
    IUiResource() { SetClassDesc(&s_classDesc); }
    ~IUiResource() override;

    const char* GetName() const { return m_name.c_str(); }
    // Cut to UI_RESOURCE_NAME_MAX characters.
    void SetName(const char* name);
    i32 GetResourceType() const { return m_type; }
    void SetResourceType(i32 type) { m_type = type; }
    const UiLoadInfo* GetLoadInfo() const { return m_loadInfo; }
    void SetLoadInfo(const UiLoadInfo* info) { m_loadInfo = info; }
    const char* GetLoadGroup() const { return m_loadInfo ? m_loadInfo->group.c_str() : nullptr; }
    const char* GetFileName() const { return m_loadInfo ? m_loadInfo->fileName.c_str() : nullptr; }
    i32 GetRefCount() const { return m_refCount; }
    i32 AddRef() { return ++m_refCount; }
    // Never destroys: the manager does.
    i32 Release() { return --m_refCount; }

private:
    std::string m_name;
    const UiLoadInfo* m_loadInfo = nullptr;
    i32 m_refCount = 0;
    i32 m_type = -1;
};

// The payload of TEXTURE and DYN_TEXTURE: an opaque texture binding of the texture source
// (one reference held) and the sub-rectangle it covers in the image, 0 to 1.
struct UiTextureValue {
    void* binding = nullptr;
    std::string key; // normalised file name, for sharing one binding between cuts
    bool wrapH = false;
    bool wrapV = false;
    u32 width = 0; // image size in pixels
    u32 height = 0;
    float u0 = 0.0f, v0 = 0.0f, u1 = 1.0f, v1 = 1.0f;
};

// A CURSOR resource's object: an image cut, its size and the hot spot inside it.
class Cursor : public zelUnk {
public:
    static ClassDesc s_classDesc;
    Cursor() { SetClassDesc(&s_classDesc); }
    ~Cursor() override;
    // Reads the block after its "{" up to the closing brace; looks the texture up through
    // the manager (one reference held until destruction). True when it has a name.
    bool Load(Lexan& lex, UiResources& resources);
    // Drops the texture reference (the manager re-resolves it after a texture reload).
    void ReleaseTexture();
    void ResolveTexture();

    std::string name;
    std::string textureName;
    i32 texture = -1;
    float width = 0.0f, height = 0.0f;
    float spotX = 0.0f, spotY = 0.0f;
    UiResources* owner = nullptr;
};

// The payload of SOUND: the sound script's instance (its sounds held until unload).
struct UiSoundValue {
    std::string scriptName;
    SoundScriptInstance instance;
};

// Each kind is its own script class (derived from IUiResource), so a script reaches the
// kind's methods on what GetResourceByHandle gives.
template <class T>
class UiResourceT final : public IUiResource {
public:
    static ClassDesc s_classDesc;
    UiResourceT() { SetClassDesc(&s_classDesc); }
    T value{};
    T* GetValuePtr() { return &value; }
    const T& GetValue() const { return value; }
};

using UiResourceString = UiResourceT<std::string>;
using UiResourceTexture = UiResourceT<UiTextureValue>;
using UiResourceColor = UiResourceT<u32>;
using UiResourceObj = UiResourceT<i32>;
using UiResourceSound = UiResourceT<UiSoundValue>;
template <> ClassDesc UiResourceString::s_classDesc;
template <> ClassDesc UiResourceTexture::s_classDesc;
template <> ClassDesc UiResourceColor::s_classDesc;
template <> ClassDesc UiResourceObj::s_classDesc;
template <> ClassDesc UiResourceSound::s_classDesc;

// Owning kinds: the frame or cursor dies with the resource.
class UiResourceCursor final : public IUiResource {
public:
    static ClassDesc s_classDesc;
    UiResourceCursor() { SetClassDesc(&s_classDesc); }
    ~UiResourceCursor() override;
    Cursor* cursor = nullptr;
};

class UiResourceWndFrame final : public IUiResource {
public:
    static ClassDesc s_classDesc;
    UiResourceWndFrame() { SetClassDesc(&s_classDesc); }
    ~UiResourceWndFrame() override;
    WndFrame* frame = nullptr;
};

} // namespace zel
