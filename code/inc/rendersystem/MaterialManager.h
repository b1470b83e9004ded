// The material manager: the renderer's one owner of everything material-related. It
// loads every material pattern (".mmp") and value table (".mmt") of the "materials\"
// folder at start-up, finds patterns by name for all drawing code (a missing name gives
// the built-in default pattern, never null), owns the shader cache and the built-in
// default shaders, reloads patterns on request, keeps the selection generation that
// makes instances reselect their techniques, and renumbers the ids of sort keys.
//
//     MaterialManager::Create();                       // with the device
//     MaterialManager::Get()->LoadPatterns();           // application start-up
//     MaterialPattern* p = MaterialManager::Get()->FindPattern("misc\\ui");
//     MaterialManager::Destroy();                       // renderer shutdown: writes the cache
//
// Main thread only: selection and compiling never run on the drawing thread.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "kernel/Types.h"
#include "rendersystem/HlslShader.h"
#include "rendersystem/ShaderCache.h"

namespace zel {
class Lexan;
}

namespace zel::rend {

class MaterialPattern;
class ValueTable;
struct RenderStats;

constexpr const char* MATERIALS_FOLDER = "materials\\";
constexpr const char* SHADERS_FOLDER = "shaders\\";
constexpr const char* DEFAULT_PATTERN_NAME = "defaultmaterial";

class MaterialManager {
public:
    // The singleton: made with the device, destroyed at renderer shutdown.
    static MaterialManager* Create();
    static void Destroy();
    static MaterialManager* Get();

    MaterialManager();
    ~MaterialManager();
    MaterialManager(const MaterialManager&) = delete;
    MaterialManager& operator=(const MaterialManager&) = delete;

    // Loads the shader cache (unless told not to: the cache is being built), the value
    // tables and every pattern once; the number of patterns. A file that cannot be read
    // or parsed is logged and skipped.
    u32 LoadPatterns(bool loadCache = true);
    // Compiles every technique of every pattern; the number of techniques compiled.
    u32 CompileAllTechniques();
    bool IsLoaded() const { return m_loaded; }
    u32 GetPatternCount() const { return static_cast<u32>(m_patterns.size()); }

    // The pattern of a name (normalised), else the default pattern with an ERROR line.
    MaterialPattern* FindPattern(const char* name);
    MaterialPattern* GetDefaultPattern();
    void CreateDefaultPattern();
    // The default shader of a stage, referenced for the manager: the cache's, else
    // compiled from the built-in text and added to the cache.
    HlslShader* DefaultShaderOf(const char* entryPoint, u32 profile);

    // The only way techniques get shaders: the cache's, else the default of the kind.
    HlslShader* GetShader(const char* file, const char* entryPoint, u32 profile, const ShaderDefine* defines,
                          u32 defineCount);
    HlslShader* GetDefaultShader(bool vertex);
    // The shader cache's key of the built-in default shader of a profile.
    static std::string DefaultShaderKey(u32 profile);
    ShaderCache& GetShaderCache() { return m_cache; }
    // The cache file named by "shaders_cache/cacheMap.dat", else the user folder's
    // "shaders_cache/cacheLocal.dat".
    bool LoadShaderCache();
    // Writes "cacheLocal.dat" below the user folder when shaders were compiled this run.
    bool SaveShaderCache();
    // The path SaveShaderCache writes.
    static std::string GetLocalCachePath();

    // Every "*.mmt" of a folder; the first table of a name wins.
    void LoadValueTables(const char* folder);
    // A "table" statement after its keyword.
    bool ReadValueTable(Lexan& lexer);
    const ValueTable* FindValueTable(const char* name) const;

    // A reload at the next Update: forced re-reads every pattern file, otherwise every
    // instance only reselects its techniques. The number of pattern files whose size or
    // write time changed since they were last read (0: nothing to reload).
    u32 RequestReload(bool force);
    u32 CountChangedPatternFiles() const;
    void Update();
    i32 GetSelectionGeneration() const { return m_generation; }
    void IncrementSelectionGeneration() { ++m_generation; }

    // Gives every live pixel shader, texture map, technique and material its id again
    // from 0 and rebuilds the sort keys of the compiled techniques.
    void RenumberResourceIds();
    // Materials alive in all patterns.
    u32 GetLiveMaterialCount() const;

    // Counts for the statistics page.
    void AddStats(RenderStats& out) const;

private:
    // What a pattern file was when it was last read.
    struct FileStamp {
        u32 size = 0;
        u64 writeTime = 0;
        bool operator==(const FileStamp&) const = default;
    };
    static bool ReadFileStamp(const std::string& file, FileStamp& out);
    bool LoadPattern(const std::string& name, const std::string& file);

    bool m_loaded = false;
    std::map<std::string, std::unique_ptr<MaterialPattern>> m_patterns;
    std::map<std::string, FileStamp> m_patternStamps; // by pattern name
    MaterialPattern* m_defaultPattern = nullptr;
    bool m_creatingDefault = false; // its techniques ask for the default shaders while it is made
    ShaderCache m_cache;
    bool m_reloadRequested = false;
    bool m_reloadForced = false;
    HlslShader* m_defaultPixelShader = nullptr;
    HlslShader* m_defaultVertexShader = nullptr;
    std::map<std::string, std::unique_ptr<ValueTable>> m_tables;
    i32 m_generation = 0;
    bool m_renumbering = false;
    bool m_resourcesFullReported[4] = {}; // per resource id kind, until it fits again
};

} // namespace zel::rend
