/*
 * Owns the material patterns, the value tables, the shader cache and the default shaders, and
 * keeps them in step over loading, reloading and shutdown. LoadPatterns reads the cache, then the
 * tables, then the pattern files. Failed pattern or shader lookups fall back to a built-in default
 * made on first need. RequestReload only records a wish, which Update carries out. Raising the
 * generation makes instances choose their techniques again, and RenumberResourceIds hands out
 * compact ids and rebuilds the sort keys that contain them.
 */
#include "rendersystem/MaterialManager.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "kernel/Lexan.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/ReadBuffers.h"
#include "kernel/SystemPaths.h"
#include "platform/gfx/ShaderCompiler.h"
#include "rendersystem/Device.h"
#include "rendersystem/Material.h"
#include "rendersystem/MaterialInst.h"
#include "rendersystem/MaterialPattern.h"
#include "rendersystem/MeshMaterialBinding.h"
#include "rendersystem/ResourceIds.h"
#include "rendersystem/TexMap.h"
#include "rendersystem/TextureManager.h"
#include "rendersystem/ValueTable.h"

namespace zel::rend {

namespace {

// Set only after the constructor has returned and cleared only after the destructor has, so the
// callbacks below must cope with null.
MaterialManager* s_manager = nullptr;

bool OnViewModeChanged(CVar*, void*)
{
    // Instances compare this generation with their stamp in SelectTechniques, so the new view mode
    // takes effect at their next selection.
    if (s_manager)
        s_manager->IncrementSelectionGeneration();
    return true;
}

CVar r_viewMode("r_viewMode", CVAR_INT, "0", CVAR_NONE, OnViewModeChanged);

constexpr const char* MEMORY_TAG = "Render/MaterialManager";

// The shaders that mark what is drawn without its own material or shader: a ramp from
// blue near the viewer to red at the fog distance. The same text ships as
// "shaders\default.fx" for the default pattern's technique.
const char* const DEFAULT_SHADER_TEXT = R"(
float4 ViewProjMatrix[4];
float4 FogTerm;
float4 BonesTransform[3];

struct VS_OUT {
    float4 pos : POSITION;
    float4 color : COLOR0;
    float fog : FOG;
};

VS_OUT vs_main(float4 pos : POSITION)
{
    VS_OUT o;
    // The bone matrix is three rows; its fourth row is (0, 0, 0, 1).
    float4 world = float4(dot(BonesTransform[0], pos), dot(BonesTransform[1], pos), dot(BonesTransform[2], pos), pos.w);
    o.pos = world.x * ViewProjMatrix[0] + world.y * ViewProjMatrix[1] + world.z * ViewProjMatrix[2] +
            world.w * ViewProjMatrix[3];
    float c = o.pos.z / FogTerm.x;
    o.color = float4(c, c, c, c);
    o.fog = 1.0;
    return o;
}

float4 ps_main(float4 color : COLOR0) : COLOR
{
    return float4(color.x, 0.0, 1.0 - color.x, 1.0);
}
)";

// The three rows given for BonesTransform form an identity, so an object that sets no bones is
// drawn with its positions unchanged. The shader above reads just these three rows.
const char* const DEFAULT_PATTERN_TEXT = R"(vertex X
technique default {
    pass opacity
    pixel_states { shader 2.0 default }
    vertex_states { shader 2.0 default }
    state ColorWrite rgb
}
params 3
param ViewProjMatrix
param FogTerm
param BonesTransform { float4x4 perInstance default ( (1 0 0 0) (0 1 0 0) (0 0 1 0) ) }
)";

const ValueTable* FindTable(const char* name)
{
    return s_manager ? s_manager->FindValueTable(name) : nullptr;
}

void Renumber()
{
    if (s_manager)
        s_manager->RenumberResourceIds();
}

// Every file of the data matching folder + "*" + extension, as names below the folder
// without the extension, normalised.
std::vector<std::pair<std::string, std::string>> ListFolder(const char* folder, const char* extension)
{
    // Each pair holds the cleaned name, used as a map key, and the path as it was found, used to
    // open the file.
    std::vector<std::pair<std::string, std::string>> out;
    const std::string mask = std::string(folder) + "*" + extension;
    const std::string prefix = ShaderCache::NormalizeName(folder);
    FileServer* files = FileServer::Get();
    // FindNext takes no handle, so the state of the search lies in the file server. The list is
    // therefore completed before a caller opens any of the files.
    for (const char* found = files->FindFirst(mask.c_str()); found; found = files->FindNext()) {
        std::string name = ShaderCache::NormalizeName(found);
        if (name.compare(0, prefix.size(), prefix) == 0)
            name.erase(0, prefix.size());
        const size_t ext = std::strlen(extension);
        // With ".mmp" the name "rock.mmp" becomes "rock". A name no longer than the extension is
        // left whole and not cut to nothing.
        if (name.size() > ext)
            name.erase(name.size() - ext);
        out.emplace_back(name, found);
    }
    return out;
}

} // namespace

MaterialManager* MaterialManager::Create()
{
    if (!s_manager) {
        MemoryTagScope tag(MEMORY_TAG);
        s_manager = new MaterialManager();
    }
    return s_manager;
}

void MaterialManager::Destroy()
{
    // Deleted before the pointer is cleared, because the destructor compares s_manager with itself
    // to decide whether to remove the callbacks.
    delete s_manager;
    s_manager = nullptr;
}

MaterialManager* MaterialManager::Get()
{
    return s_manager;
}

MaterialManager::MaterialManager()
{
    // The pools are reserved before anything can create a shader or an instance, and the cache
    // learns its folder before the first shader is asked for.
    HlslShader::InitPool();
    MaterialInst::ReservePool();
    SetValueTableFinder(FindTable);
    SetRenumberFunction(Renumber);
    m_cache.SetShadersFolder(SHADERS_FOLDER);
    InstallMeshMaterialOps();
}

MaterialManager::~MaterialManager()
{
    // The renderer draws with its stand-in once the patterns are gone.
    UninstallMeshMaterialOps();
    // A compile that ran past its time budget still uses the heap: it gets as long again
    // to finish before the program goes on ending.
    if (!gfx::ShaderCompiler::WaitForWorkers(gfx::ShaderCompiler::GetTimeBudget()))
        ZEL_LOG_WARNING("MaterialManager::~MaterialManager: a shader compile is still running at shutdown");
    MemoryTagScope tag(MEMORY_TAG);
    // Saving has to come before the cache is cleared below, or the shaders compiled in this run
    // would be lost.
    if (m_cache.IsModified())
        SaveShaderCache();
    m_patterns.clear();
    m_patternStamps.clear();
    // Only a borrowed pointer into m_patterns, already dead at this point.
    m_defaultPattern = nullptr;
    m_cache.Clear();
    // These are the manager's own references, taken in DefaultShaderOf; they are separate from
    // what the cache held.
    if (m_defaultPixelShader)
        m_defaultPixelShader->Release();
    if (m_defaultVertexShader)
        m_defaultVertexShader->Release();
    m_defaultPixelShader = nullptr;
    m_defaultVertexShader = nullptr;
    m_tables.clear();
    // The callbacks are global, so they are removed only by the manager they serve.
    if (s_manager == this) {
        SetValueTableFinder(nullptr);
        SetRenumberFunction(nullptr);
    }
    // The pools come last, since the steps above still return slots to them. Objects that are held
    // elsewhere keep their pool's memory.
    MaterialInst::FreePool();
    HlslShader::ShutdownPool();
}

// ---------------------------------------------------------------------------------------
// Patterns

bool MaterialManager::ReadFileStamp(const std::string& file, FileStamp& out)
{
    // On failure out is left as it was, so callers that ignore the result go on with a default
    // stamp.
    FileServer* files = FileServer::Get();
    FileHandle f = files ? files->Open(file.c_str(), FILE_OPEN_READ) : FileHandle();
    if (!f.IsOpen())
        return false;
    out.size = f.GetSize();
    out.writeTime = f.GetLastWriteTime();
    return true;
}

bool MaterialManager::LoadPattern(const std::string& name, const std::string& file)
{
    FileStamp stamp;
    // Taken before the file is read: if the file is written in between, the stored stamp is the
    // older one and the change is still noticed by CountChangedPatternFiles.
    ReadFileStamp(file, stamp);
    Lexan lexer;
    if (!lexer.OpenFile(file.c_str(), LexanFlags::PathNames)) {
        ZEL_LOG_ERROR("Can't open pattern file '%s'", file.c_str());
        return false;
    }
    MemoryTagScope tag(MEMORY_TAG);
    // The pattern enters the map only after a successful load, so a broken file leaves neither a
    // pattern nor a stamp behind.
    auto pattern = std::make_unique<MaterialPattern>();
    if (!pattern->Load(name.c_str(), lexer)) {
        ZEL_LOG_ERROR("MaterialManager::LoadPatterns: pattern '%s' failed to load", name.c_str());
        return false;
    }
    m_patterns[name] = std::move(pattern);
    m_patternStamps[name] = stamp;
    return true;
}

u32 MaterialManager::CompileAllTechniques()
{
    u32 compiled = 0;
    // Counts the techniques for which CompileTechnique reports success; a failure doesn't stop the
    // rest.
    for (auto& [name, pattern] : m_patterns)
        for (u32 t = 0; t < pattern->GetTechniqueCount(); ++t)
            compiled += pattern->CompileTechnique(t) ? 1 : 0;
    return compiled;
}

u32 MaterialManager::LoadPatterns(bool loadCache)
{
    // Patterns load once. Later calls return the count only, and changed files come in through
    // Update.
    if (m_loaded)
        return GetPatternCount();
    MemoryTagScope tag(MEMORY_TAG);
    if (loadCache && !LoadShaderCache())
        ZEL_LOG_INFO("MaterialManager::LoadPatterns: shaders compile on demand");
    // The tables come before the patterns, so that a table lookup made while a pattern loads finds
    // them through FindTable.
    LoadValueTables(MATERIALS_FOLDER);
    u32 count = 0;
    for (const auto& [name, file] : ListFolder(MATERIALS_FOLDER, ".mmp")) {
        // The first pattern under a name stays, whether it came from another file whose name
        // normalises alike or was there before this call.
        if (m_patterns.count(name))
            continue;
        // An unreadable or broken file is skipped: the next one still loads.
        if (LoadPattern(name, file))
            ++count;
    }
    // m_loaded stays false, so a later call tries again. The count covers only this call's files,
    // whereas GetPatternCount also includes a default pattern made earlier.
    if (count == 0) {
        ZEL_LOG_ERROR("There is no vilid .mmp files in '%s' folder", MATERIALS_FOLDER);
        return 0;
    }
    m_loaded = true;
    return GetPatternCount();
}

// An unknown name is logged and answered with the default pattern, so the result is null only when
// that can't be created either. The name is normalised first, as the keys of m_patterns are.
MaterialPattern* MaterialManager::FindPattern(const char* name)
{
    const std::string key = ShaderCache::NormalizeName(name);
    auto it = m_patterns.find(key);
    if (it != m_patterns.end())
        return it->second.get();
    ZEL_LOG_ERROR("Can't find material pattern '%s'", name ? name : "");
    return GetDefaultPattern();
}

MaterialPattern* MaterialManager::GetDefaultPattern()
{
    if (!m_defaultPattern)
        CreateDefaultPattern();
    return m_defaultPattern;
}

std::string MaterialManager::DefaultShaderKey(u32 profile)
{
    // The text's hash is in the key: words of another build's default text never match.
    u32 hash = 2166136261u;
    // This is the 32-bit FNV-1a hash: XOR with the byte first, then multiply, wrapping around in
    // 32 bits.
    for (const char* p = DEFAULT_SHADER_TEXT; *p; ++p)
        hash = (hash ^ static_cast<u8>(*p)) * 16777619u;
    char name[32];
    // The longest result is 9 characters of text and 8 hex digits, 17 in all, which fits the
    // buffer with its ending zero.
    std::snprintf(name, sizeof(name), "*default-%08x", hash);
    // The entry point is not part of the key, so the profile alone tells the two default shaders
    // apart. Two entry points of one profile would collide.
    return ShaderCache::BuildKey(name, profile, nullptr, 0);
}

HlslShader* MaterialManager::DefaultShaderOf(const char* entryPoint, u32 profile)
{
    const std::string key = DefaultShaderKey(profile);
    // Looks in the cache first and compiles only on a miss. Fresh words go into the cache and the
    // shader is fetched from there, so that later lookups share it.
    HlslShader* shader = m_cache.FindShader(key, profile);
    std::vector<u32> words;
    if (!shader && HlslShader::Compile(DEFAULT_SHADER_TEXT, static_cast<u32>(std::strlen(DEFAULT_SHADER_TEXT)),
                                       "DefaultShader", entryPoint, profile, nullptr, 0, nullptr, false, words,
                                       gfx::ShaderSource::BuiltIn)) {
        if (m_cache.Insert(key, words.data(), static_cast<u32>(words.size())) >= 0)
            shader = m_cache.FindShader(key, profile);
        // If the cache doesn't take the words or can't give a shader for them, one is made
        // straight from the words and stays outside the cache.
        if (!shader)
            shader = HlslShader::CreateFromBytecode(words.data(), static_cast<u32>(words.size()), profile);
    }
    // The extra reference belongs to the manager, which keeps the pointer until its destructor
    // releases it.
    if (shader)
        shader->AddRef();
    return shader;
}

void MaterialManager::CreateDefaultPattern()
{
    // A default shader that did not compile is asked for again by the default pattern's
    // own techniques: once is enough (they then get no shader), never a recursion.
    if (m_defaultPattern || m_creatingDefault)
        return;
    // Resets the flag on every way out, including the return after a failed load, so that a later
    // call may try again.
    struct Creating {
        bool& flag;
        explicit Creating(bool& f) : flag(f) { flag = true; }
        ~Creating() { flag = false; }
    } creating(m_creatingDefault);
    MemoryTagScope tag(MEMORY_TAG);
    // From the shader cache when it holds them (the shipped one does), else compiled and
    // added to it.
    if (!m_defaultVertexShader)
        m_defaultVertexShader = DefaultShaderOf("vs_main", PROFILE_VS_2_0);
    if (!m_defaultPixelShader)
        m_defaultPixelShader = DefaultShaderOf("ps_main", PROFILE_PS_2_0);
    Lexan lexer;
    lexer.OpenBuffer(DEFAULT_PATTERN_TEXT, static_cast<u32>(std::strlen(DEFAULT_PATTERN_TEXT)), "DefaultMaterial",
                     LexanFlags::PathNames);
    auto pattern = std::make_unique<MaterialPattern>();
    if (!pattern->Load(DEFAULT_PATTERN_NAME, lexer)) {
        ZEL_LOG_FATAL("MaterialManager::CreateDefaultPattern: the built-in pattern does not load");
        return;
    }
    pattern->ValidateTechniques();
    // The pointer is taken before the unique_ptr moves; the pattern itself stays at its address.
    // No entry goes into m_patternStamps, which keeps the built-in pattern out of the check for
    // changed files.
    m_defaultPattern = pattern.get();
    m_patterns[DEFAULT_PATTERN_NAME] = std::move(pattern);
}

// ---------------------------------------------------------------------------------------
// Shaders

HlslShader* MaterialManager::GetDefaultShader(bool vertex)
{
    // Returns a borrowed pointer, without a new reference, and null when that shader could not be
    // made. Once the default pattern exists, CreateDefaultPattern returns at once, so a shader
    // still missing then is not tried again.
    if (!m_defaultVertexShader || !m_defaultPixelShader)
        CreateDefaultPattern();
    return vertex ? m_defaultVertexShader : m_defaultPixelShader;
}

HlslShader* MaterialManager::GetShader(const char* file, const char* entryPoint, u32 profile,
                                       const ShaderDefine* defines, u32 defineCount)
{
    MemoryTagScope tag(MEMORY_TAG);
    // A shader that can't be had is replaced by the default one of the same stage, so a vertex
    // request never gets a pixel shader.
    if (HlslShader* shader = m_cache.GetShader(file, entryPoint, profile, defines, defineCount))
        return shader;
    return GetDefaultShader(IsVertexProfile(profile));
}

std::string MaterialManager::GetLocalCachePath()
{
    return std::string(GetSystemPaths().userFolder.CStr()) + "/" + SHADER_CACHE_FOLDER + SHADER_CACHE_LOCAL_NAME;
}

bool MaterialManager::LoadShaderCache()
{
    // The shipped cache the map names, then the user's local cache for the keys the
    // shipped one lacks (a mod's shaders, compiled at an earlier start).
    const std::string mapName = std::string(SHADER_CACHE_FOLDER) + SHADER_CACHE_MAP_NAME;
    bool shipped = false;
    // Modules validated at an earlier start are remembered in the local data folder: not
    // beside the local cache in the documents folder, where a download could plant a
    // record together with a cache.
    std::string record;
    // Without an initialised and usable local data folder the record path stays empty.
    const SystemPaths& paths = GetSystemPaths();
    if (paths.initialised && !paths.localDataFolder.IsEmpty() &&
        FileServer::CreateDirectories(paths.localDataFolder.CStr()))
        record = std::string(paths.localDataFolder.CStr()) + "/" + SHADER_VALIDATED_NAME;
    m_cache.SetValidatedRecordPath(record);
    // Takes the record path away from the cache on every return below, so it is set only while
    // caches are being loaded.
    struct ForgetRecord {
        ShaderCache& cache;
        ~ForgetRecord() { cache.SetValidatedRecordPath(std::string()); }
    } forget{m_cache};
    Lexan lexer;
    if (lexer.OpenFile(mapName.c_str(), LexanFlags::PathNames)) {
        LexToken token;
        if (!lexer.ReadToken(token)) {
            ZEL_LOG_ERROR("Can't identify shader cache file for current settings");
        } else {
            // The first token of the map file is the path of the shipped cache file; anything
            // after it is not read.
            const std::string name = token.Text();
            void* data = nullptr;
            u32 size = 0;
            if (!FileServer::Get()->ReadFile(name.c_str(), &data, &size)) {
                ZEL_LOG_ERROR("Shader cache file absent");
            } else {
                MemoryTagScope tag(MEMORY_TAG);
                shipped = m_cache.Load(static_cast<const u8*>(data), size, name.c_str());
                ReadBuffers::Release(data);
            }
        }
    } else {
        ZEL_LOG_ERROR("Can't find shader cache map file %s", mapName.c_str());
    }
    const std::string local = GetLocalCachePath();
    void* data = nullptr;
    u32 size = 0;
    // Having no local cache is a normal case: the result then depends on the shipped cache alone.
    if (!FileServer::Get()->FileExists(local.c_str(), FILE_ACCESS_TRUSTED) ||
        !FileServer::Get()->ReadFile(local.c_str(), &data, &size, nullptr, FILE_ACCESS_TRUSTED))
        return shipped;
    MemoryTagScope tag(MEMORY_TAG);
    bool ok = false;
    // With no shipped cache the local one is loaded directly into m_cache and decides the result.
    if (!shipped) {
        ok = m_cache.Load(static_cast<const u8*>(data), size, local.c_str());
    } else {
        // The local file is loaded into a cache of its own and merged, so a failed load can't
        // disturb the shipped entries. It needs the same shaders folder and record path as the
        // main cache to be judged alike.
        ShaderCache user;
        user.SetShadersFolder(m_cache.GetShadersFolder());
        user.SetValidatedRecordPath(record);
        if (user.Load(static_cast<const u8*>(data), size, local.c_str()))
            m_cache.MergeFrom(user);
        // A local file that fails to load is no failure here, as the shipped cache is already in
        // use.
        ok = true;
    }
    // The buffer is the source of the load above, so it is released only after loading and merging
    // are done.
    ReadBuffers::Release(data);
    // What was read is on disk already: nothing to write at exit yet.
    m_cache.SetModified(false);
    return ok;
}

bool MaterialManager::SaveShaderCache()
{
    // An empty cache is not written, so it can't replace a useful local file from an earlier run.
    if (m_cache.GetKeyCount() == 0)
        return false;
    FixedPath path;
    if (!GetUserFilePath("MaterialManager::SaveShaderCache", SHADER_CACHE_LOCAL_NAME, path, "shaders_cache")) {
        ZEL_LOG_ERROR("Failed to create shader cache folder '%s'", SHADER_CACHE_FOLDER);
        return false;
    }
    // The modified flag is cleared only after a successful write; after a failure it stays set and
    // a later save is still due.
    if (!m_cache.Save(path.CStr()))
        return false;
    m_cache.SetModified(false);
    return true;
}

// ---------------------------------------------------------------------------------------
// Value tables

bool MaterialManager::ReadValueTable(Lexan& lexer)
{
    MemoryTagScope tag(MEMORY_TAG);
    auto table = std::make_unique<ValueTable>();
    if (!table->Parse(lexer))
        return false;
    // Copied out first, because the next call moves the table away. A table whose name is taken is
    // dropped, and the result is still true.
    const std::string name = table->GetName();
    // The first definition of a name wins.
    m_tables.emplace(name, std::move(table));
    return true;
}

void MaterialManager::LoadValueTables(const char* folder)
{
    for (const auto& entry : ListFolder(folder, ".mmt")) {
        Lexan lexer;
        if (!lexer.OpenFile(entry.second.c_str(), LexanFlags::PathNames)) {
            ZEL_LOG_ERROR("Can't open material tables file '%s'", entry.second.c_str());
            return;
        }
        LexToken token;
        // Tokens outside a table are passed over. After a table that fails to parse, reading goes
        // on from where the lexer stands until the next "table".
        while (lexer.ReadToken(token))
            if (token.Equals("table"))
                ReadValueTable(lexer);
    }
}

const ValueTable* MaterialManager::FindValueTable(const char* name) const
{
    // A null name is looked up as an empty one, and an unknown name gives null without a log
    // entry.
    auto it = m_tables.find(name ? name : "");
    return it != m_tables.end() ? it->second.get() : nullptr;
}

// ---------------------------------------------------------------------------------------
// Reloads and ids

u32 MaterialManager::RequestReload(bool force)
{
    // Nothing is reloaded here: the work waits for the next Update. The returned count tells the
    // caller how many files differ and has no influence on what Update does.
    m_reloadRequested = true;
    m_reloadForced = force;
    return CountChangedPatternFiles();
}

u32 MaterialManager::CountChangedPatternFiles() const
{
    u32 changed = 0;
    // Walks the stamps and not the patterns, so only patterns that came from a file are compared
    // with the disk.
    for (const auto& [name, stamp] : m_patternStamps) {
        FileStamp now;
        // A file that went away is not read again by a reload either.
        if (ReadFileStamp(std::string(MATERIALS_FOLDER) + name + ".mmp", now) && !(now == stamp))
            ++changed;
    }
    return changed;
}

void MaterialManager::Update()
{
    if (!m_reloadRequested)
        return;
    // A request without force skips the files and only raises the generation below, which makes
    // the instances select their techniques again.
    if (m_reloadForced) {
        MemoryTagScope tag(MEMORY_TAG);
        LoadShaderCache();
        for (auto& [name, pattern] : m_patterns) {
            if (pattern.get() == m_defaultPattern)
                continue; // built in, no file
            const std::string file = std::string(MATERIALS_FOLDER) + name + ".mmp";
            FileStamp stamp;
            // Read before the file's text, as in LoadPattern, so a write in between is noticed
            // next time.
            ReadFileStamp(file, stamp);
            Lexan lexer;
            if (!lexer.OpenFile(file.c_str(), LexanFlags::PathNames)) {
                ZEL_LOG_ERROR("Can't open pattern file '%s'", name.c_str());
                continue;
            }
            // A file that fails stays changed against the pattern in use.
            if (pattern->Reload(lexer))
                m_patternStamps[name] = stamp;
            else
                ZEL_LOG_ERROR("MaterialManager::Update: pattern '%s' failed to reload and is kept", name.c_str());
        }
    }
    // Raised after the reloads, so that instances which react to it choose among the new
    // techniques.
    ++m_generation;
    m_reloadRequested = false;
}

// Gives live objects fresh ids from the start of each range and then rebuilds the sort keys made
// from them. Texture ids must come before the patterns, because BuildSortKey packs both texture
// and material ids; keys built earlier would sort by old numbers.
void MaterialManager::RenumberResourceIds()
{
    if (m_renumbering)
        return; // asked again while renumbering: the one running finishes the work
    m_renumbering = true;
    // A kind with more live objects than ids is the data's fault (a mod with too many
    // materials or textures), not the program's: one ERROR until the kind fits again,
    // and the objects past the limit keep the ids they had.
    bool exhausted[RESOURCE_ID_KIND_COUNT] = {};
    // Returns false and leaves id untouched when the range is used up, so the caller keeps the
    // object's old id. In the conditions below it stands last, since each successful call uses up
    // an id: an object that is skipped must not cost one.
    auto next = [&exhausted, this](u32 kind, u32& id) {
        if (GetResourceIdCounter(kind) < GetResourceIdLimit(kind)) {
            id = TakeResourceId(kind);
            return true;
        }
        if (!exhausted[kind] && !m_resourcesFullReported[kind])
            ZEL_LOG_ERROR("Scene contain too many render resources: more than %u of kind %u; the others share ids",
                          GetResourceIdLimit(kind), kind);
        exhausted[kind] = true;
        m_resourcesFullReported[kind] = true;
        return false;
    };
    u32 id = 0;
    ResetResourceIdCounter(RESOURCE_ID_PIXEL_SHADER);
    // The default pixel shader gets its id first and is left out of the loop over the cache, as it
    // may be an entry there too and would otherwise take two ids.
    if (m_defaultPixelShader && next(RESOURCE_ID_PIXEL_SHADER, id))
        m_defaultPixelShader->SetId(id);
    for (u32 i = 0; i < m_cache.GetEntryCount(); ++i) {
        HlslShader* shader = m_cache.GetEntryShader(i);
        if (shader && !shader->IsVertex() && shader != m_defaultPixelShader && next(RESOURCE_ID_PIXEL_SHADER, id))
            shader->SetId(id);
    }
    ResetResourceIdCounter(RESOURCE_ID_TEXTURE_MAP);
    for (u32 i = 0; i < TextureManager::GetTexMapCount(); ++i) {
        TexMap* map = TextureManager::GetTexMap(i);
        if (map && next(RESOURCE_ID_TEXTURE_MAP, id))
            map->SetResourceId(id);
    }
    // Reset once before the loop and not per pattern, so that the ids run on over all patterns
    // instead of repeating in each.
    ResetResourceIdCounter(RESOURCE_ID_TECHNIQUE);
    ResetResourceIdCounter(RESOURCE_ID_MATERIAL);
    for (auto& [name, pattern] : m_patterns) {
        for (u32 t = 0; t < pattern->GetTechniqueCount(); ++t)
            if (next(RESOURCE_ID_TECHNIQUE, id))
                pattern->GetTechnique(t)->SetTechniqueId(id);
        for (Material* m : pattern->GetMaterials())
            if (next(RESOURCE_ID_MATERIAL, id))
                m->SetMaterialId(id);
        // A second pass over the techniques, after this pattern's technique and material ids are
        // final. Techniques that are not compiled are skipped, as in Material::Prepare.
        for (u32 t = 0; t < pattern->GetTechniqueCount(); ++t) {
            Technique* technique = pattern->GetTechnique(t);
            if (!technique->IsCompiled())
                continue;
            technique->RefreshSortWord();
            for (Material* m : pattern->GetMaterials())
                m->BuildSortKey(t);
        }
    }
    // A kind that fits again gets its flag cleared, so the next time it overflows it is reported
    // once more. The flag of a kind that is still full stays set and keeps the log quiet.
    for (u32 kind = 0; kind < RESOURCE_ID_KIND_COUNT; ++kind)
        if (!exhausted[kind])
            m_resourcesFullReported[kind] = false;
    m_renumbering = false;
}

u32 MaterialManager::GetLiveMaterialCount() const
{
    u32 materials = 0;
    for (const auto& [name, pattern] : m_patterns)
        materials += static_cast<u32>(pattern->GetMaterials().size());
    return materials;
}

void MaterialManager::AddStats(RenderStats& out) const
{
    out.patterns = GetPatternCount();
    out.shaderCacheEntries = m_cache.GetEntryCount();
    m_cache.CountShaders(out.cachedPixelShaders, out.cachedVertexShaders, out.pixelShaderKeys,
                         out.vertexShaderKeys);
    u32 techniques = 0;
    u32 materials = 0;
    u32 extraReferences = 0;
    for (const auto& [name, pattern] : m_patterns) {
        techniques += pattern->GetTechniqueCount();
        materials += static_cast<u32>(pattern->GetMaterials().size());
        // One reference per material is taken as normal and only those above it count: materials
        // with 1, 3 and 4 references add 0 + 2 + 3 = 5.
        for (const Material* m : pattern->GetMaterials())
            if (m->GetRefCount() > 1)
                extraReferences += static_cast<u32>(m->GetRefCount() - 1);
    }
    out.techniques = techniques;
    out.materials = materials;
    out.materialExtraReferences = extraReferences;
    out.materialInstances = MaterialInst::GetLiveCount();
}

} // namespace zel::rend
