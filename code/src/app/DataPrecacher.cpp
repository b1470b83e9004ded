/*
 * Loads textures, models, particle effects and sound scripts ahead of their use, as a data script
 * asks for them. Init registers the script functions and then runs that script; each call passes
 * through PrecacheNative to the matching DataPrecacher method. Textures, models and sounds are
 * normalised, checked against a fixed-size list and kept there until Release, while particle
 * effects are only handed to their storage. The lists are shared by the whole file, and the
 * getters read them by index.
 */
#include "app/DataPrecacher.h"

#include <cstring>
#include <lua.hpp>

#include "engine/ModelManager.h"
#include "engine/ParticlesStorage.h"
#include "engine/RenderModel.h"
#include "kernel/QuitRequest.h"
#include "kernel/Log.h"
#include "rendersystem/Texture.h"
#include "rendersystem/TextureManager.h"
#include "script/ScriptCallContext.h"
#include "script/ScriptServer.h"
#include "sound/SoundScriptInstance.h"
#include "sound/SoundSystem.h"

namespace zel {

namespace {

// A leading '!' in a texture's name picks the second value instead of the first.
constexpr u32 TEXTURE_FLAGS_DEFAULT = 2;
constexpr u32 TEXTURE_FLAGS_BANG = 0;

// Parallel arrays of fixed size: names[i] belongs to items[i], and only indices below count are in
// use. There is no add method; a caller asks HasRoom, writes the name at count, then writes the
// item and raises count last.
template <typename T, u32 N>
struct HeldList {
    FixedPath names[N];
    T items[N] = {};
    u32 count = 0;
    bool warnedFull = false;

    // Compares byte for byte, so callers must normalise a name first or two spellings of one file
    // would take two slots.
    int Find(const FixedPath& name) const
    {
        for (u32 i = 0; i < count; ++i)
            if (std::strcmp(names[i].CStr(), name.CStr()) == 0)
                return static_cast<int>(i);
        return -1;
    }
    // Room for one more; one WARNING for the first refused name of a full list.
    bool HasRoom(const char* what, const char* name)
    {
        // Reserves nothing: the slot is taken only when the caller raises count after a successful
        // load.
        if (count < N)
            return true;
        if (!warnedFull)
            ZEL_LOG_WARNING("DataPrecache_%s: the list of %u is full; '%s' and later names are not precached", what, N,
                            name);
        warnedFull = true;
        return false;
    }
    // Resets the bookkeeping alone and releases no item, so Release must empty the slots first. It
    // also lets the full-list warning appear again.
    void Clear()
    {
        count = 0;
        warnedFull = false;
    }
};

HeldList<rend::Texture*, PRECACHE_MAX_TEXTURES> g_textures;
HeldList<RenderModel*, PRECACHE_MAX_MODELS> g_models;
HeldList<SoundScriptInstance, PRECACHE_MAX_SOUNDS> g_sounds;

// A name that fits a path; a longer one would be cut into another file's name.
bool FitsPath(const char* what, const char* name)
{
    // A name of exactly MAX_PATH_LEN characters still passes.
    if (std::strlen(name) <= MAX_PATH_LEN)
        return true;
    ZEL_LOG_WARNING("DataPrecache_%s: refused a name longer than %u characters", what, MAX_PATH_LEN);
    return false;
}

// The natives: exactly one argument, else the message as a script error.
template <bool (*Work)(const char*)>
int PrecacheNative(const ScriptCallContext& ctx, const char* usage)
{
    // The exact type is compared because lua_isstring would also accept a number.
    if (ctx.argCount != 1 || lua_type(ctx.state, 1) != LUA_TSTRING) {
        lua_pushstring(ctx.state, usage);
        return -1;
    }
    // Once the game is quitting the rest of the list loads nothing.
    if (!IsQuitRequested())
        Work(lua_tostring(ctx.state, 1));
    // The script gets no results. What Work returned is dropped, so a name that fails to load does
    // not stop the rest of the list.
    return 0;
}

int Script_DataPrecache_Texture(const ScriptCallContext& ctx)
{
    return PrecacheNative<&DataPrecacher::PrecacheTexture>(ctx, "DataPrecache_Texture: empty texture name");
}

int Script_DataPrecache_Model(const ScriptCallContext& ctx)
{
    return PrecacheNative<&DataPrecacher::PrecacheModel>(ctx, "DataPrecache_Model: empty model name");
}

int Script_DataPrecache_Particles(const ScriptCallContext& ctx)
{
    return PrecacheNative<&DataPrecacher::PrecacheParticles>(ctx, "DataPrecache_Particles: empty effect name");
}

int Script_DataPrecache_Sound(const ScriptCallContext& ctx)
{
    return PrecacheNative<&DataPrecacher::PrecacheSound>(ctx, "DataPrecache_Sound: empty sound script name");
}

} // namespace

bool DataPrecacher::Init()
{
    // The script server must exist before Init is called, as the pointer is used directly.
    ScriptServer* scripts = ScriptServer::Get();
    // Once per script state: a second Init (the state was not remade) runs the script only.
    const ScriptFunctionRecord natives[] = {
        {"Script_DataPrecache_Texture", "void Script_DataPrecache_Texture( textureName )", "precache specified texture",
         &Script_DataPrecache_Texture},
        {"Script_DataPrecache_Model", "void Script_DataPrecache_Model( modelName )", "precache specified model",
         &Script_DataPrecache_Model},
        {"Script_DataPrecache_Particles", "void Script_DataPrecache_Particles( effectName )",
         "precache specified particle effect", &Script_DataPrecache_Particles},
        {"Script_DataPrecache_Sound", "void Script_DataPrecache_Sound( sndScriptName )",
         "precache specified sound script", &Script_DataPrecache_Sound},
    };
    // Registration has to precede the run below, since the script calls these functions by name.
    for (const ScriptFunctionRecord& n : natives)
        if (scripts->Globals().GetType(n.name) != ScriptValueType::Function)
            scripts->RegisterFunction(n.name, n.signature, n.description, n.function);
    // The list comes from data: it runs under the data budgets.
    if (!scripts->RunDataFile(DATA_PRECACHE_SCRIPT)) {
        ZEL_LOG_WARNING("InitDataCache: failed to run '%s'", DATA_PRECACHE_SCRIPT);
        return false;
    }
    return true;
}

void DataPrecacher::Release()
{
    for (u32 i = 0; i < g_sounds.count; ++i) {
        g_sounds.items[i].Release();
        // The slot is overwritten with an empty instance because the array is static and would
        // otherwise keep the old one after Clear.
        g_sounds.items[i] = SoundScriptInstance();
    }
    g_sounds.Clear();
    for (u32 i = 0; i < g_textures.count; ++i) {
        // Gives back the reference that PrecacheTexture took, while count still tells which slots
        // are filled.
        g_textures.items[i]->Release();
        g_textures.items[i] = nullptr;
    }
    g_textures.Clear();
    for (u32 i = 0; i < g_models.count; ++i) {
        g_models.items[i]->Release();
        g_models.items[i] = nullptr;
    }
    g_models.Clear();
}

bool DataPrecacher::PrecacheTexture(const char* name)
{
    u32 flags = TEXTURE_FLAGS_DEFAULT;
    // The mark is stripped before the length check and the lookup, so it is not part of the key:
    // after "a" has been loaded, "!a" counts as a duplicate and the first flags stay.
    if (name[0] == '!') {
        flags = TEXTURE_FLAGS_BANG;
        ++name;
    }
    if (!FitsPath("Texture", name))
        return false;
    FixedPath normalised;
    rend::NormalizeTextureName(name, normalised);
    if (normalised.IsEmpty()) {
        ZEL_LOG_ERROR("DataPrecache_Texture: empty texture name specified");
        return false;
    }
    // The lookup comes before the room check, so repeating a held name never sets off the
    // full-list warning. False therefore also means "already held", not only a failed load.
    if (g_textures.Find(normalised) >= 0 || !g_textures.HasRoom("Texture", normalised.CStr()))
        return false;
    rend::Texture* texture = rend::TextureManager::LoadTexture(normalised.CStr(), flags);
    if (!texture)
        return false;
    // The list's own reference, which keeps the texture alive until Release; it is taken only once
    // the load is known to have succeeded.
    texture->AddRef();
    g_textures.names[g_textures.count] = normalised;
    g_textures.items[g_textures.count++] = texture;
    return true;
}

bool DataPrecacher::PrecacheModel(const char* name)
{
    ModelManager* models = ModelManager::Get();
    if (!models || !FitsPath("Model", name))
        return false;
    FixedPath normalised;
    rend::NormalizeTextureName(name, normalised); // the same rules: the model manager's key
    if (normalised.IsEmpty() || g_models.Find(normalised) >= 0 || !g_models.HasRoom("Model", normalised.CStr()))
        return false;
    RenderModel* model = models->LoadModel(normalised.CStr());
    if (!model)
        return false;
    // As with textures, this reference belongs to the list and is returned in Release.
    model->AddRef();
    g_models.names[g_models.count] = normalised;
    g_models.items[g_models.count++] = model;
    return true;
}

bool DataPrecacher::PrecacheSound(const char* name)
{
    SoundSystem* sound = SoundSystem::Get();
    if (!sound || !FitsPath("Sound", name))
        return false;
    FixedPath normalised(name);
    normalised.NormalizePath();
    if (normalised.IsEmpty() || g_sounds.Find(normalised) >= 0 || !g_sounds.HasRoom("Sound", normalised.CStr()))
        return false;
    // Neither this call nor Create below is checked, so true means that the name has taken a slot.
    sound->PrecacheScript(normalised.CStr());
    g_sounds.names[g_sounds.count] = normalised;
    g_sounds.items[g_sounds.count++] = SoundScriptInstance::Create(normalised.CStr());
    return true;
}

// No list is kept here: the name is passed on as written, repeats reach the storage again, and
// Release does not touch the effects.
bool DataPrecacher::PrecacheParticles(const char* name)
{
    ParticlesStorage* storage = ParticlesStorage::Get();
    return storage && FitsPath("Particles", name) && storage->LoadEffect(name);
}

u32 DataPrecacher::GetTextureCount()
{
    return g_textures.count;
}

u32 DataPrecacher::GetModelCount()
{
    return g_models.count;
}

u32 DataPrecacher::GetSoundCount()
{
    return g_sounds.count;
}

rend::Texture* DataPrecacher::GetTexture(u32 index)
{
    // No reference is added for the caller, so the pointer should not be kept past Release without
    // one. An index at or beyond the count gives null.
    return index < g_textures.count ? g_textures.items[index] : nullptr;
}

RenderModel* DataPrecacher::GetModel(u32 index)
{
    return index < g_models.count ? g_models.items[index] : nullptr;
}

const SoundScriptInstance* DataPrecacher::GetSound(u32 index)
{
    // Points into the static array itself; Release empties the instance behind it.
    return index < g_sounds.count ? &g_sounds.items[index] : nullptr;
}

const char* DataPrecacher::GetTextureName(u32 index)
{
    // An index out of range gives an empty string, not null, so the result can be printed
    // directly.
    return index < g_textures.count ? g_textures.names[index].CStr() : "";
}

} // namespace zel
