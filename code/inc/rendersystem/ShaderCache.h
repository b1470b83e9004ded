// The shader cache of the material manager: every shader a technique asks for is
// compiled once per key (source file, profile and defines) and kept as SPIR-V words; keys whose sources compile to the same
// words share one entry and one shader object. The cache is written to
// "shaders_cache/cacheLocal.dat" in the user folder at exit and read back at start-up:
//
//   offset 0   "SCP\0"
//   4          codeBytes  (u32, 1 .. 8388607, a multiple of 4)
//   8          keyBytes   (u32, 1 .. 1048575)
//   12         count      (u32, 1 .. 4096)
//   16         the words of all shaders, one after the other
//   ...        the keys, NUL-terminated: all keys of shader 0, then of shader 1, ...
//   ...        count records {keyCount (u32), codeSize (u32)}
//
// A cache file is outside input (a mod's data folder may ship one): Load checks every
// size, count and terminator against the file's length before it changes anything, and
// a file that fails leaves the cache as it was (the shaders are then compiled again and
// the file rewritten at exit). Words made by another compiler version (the stamp in
// their module header) are never reused, and every entry passes the SPIR-V validator
// and the compiler's bounds before the translator sees it.
// Main thread only.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "rendersystem/HlslShader.h"

namespace zel::rend {

constexpr u32 SHADER_CODE_STORE_BYTES = 8388608;
constexpr u32 SHADER_KEY_STORE_BYTES = 1048576;
constexpr u32 SHADER_CACHE_MAX_ENTRIES = 4096;
constexpr u32 SHADER_CACHE_HEADER_BYTES = 16;
constexpr u32 SHADER_CACHE_RECORD_BYTES = 8;
constexpr const char* SHADER_CACHE_FOLDER = "shaders_cache/";
constexpr const char* SHADER_CACHE_MAP_NAME = "cacheMap.dat";
constexpr const char* SHADER_CACHE_LOCAL_NAME = "cacheLocal.dat";
// The record of the modules validated at earlier starts, in the local data folder.
constexpr const char* SHADER_VALIDATED_NAME = "shaders_validated.dat";

class ShaderCache {
public:
    ShaderCache() = default;
    ~ShaderCache() { Clear(); }
    ShaderCache(const ShaderCache&) = delete;
    ShaderCache& operator=(const ShaderCache&) = delete;

    // The folder shader files and includes are read from, with its trailing separator.
    void SetShadersFolder(const std::string& folder) { m_folder = folder; }
    const std::string& GetShadersFolder() const { return m_folder; }

    // The shader of the key, compiled from "<folder><file>.fx" (else ".vs" / ".ps") when
    // the key is new. Null, with the reason logged, when the file is missing or refused,
    // the compile fails or the stores are full: the caller uses its default shader.
    HlslShader* GetShader(const char* file, const char* entryPoint, u32 profile, const ShaderDefine* defines,
                          u32 defineCount);

    // The shader of a key the cache holds (null when it holds none, or the words are not
    // of the profile's stage); compiles nothing.
    HlslShader* FindShader(const std::string& key, u32 profile);

    // Adds compiled words under a key (words equal to an entry's share that entry); the
    // entry, or -1 with an ERROR line when the stores are full. A known key keeps its entry.
    int Insert(const std::string& key, const u32* words, u32 count);

    // The key text: the normalised file name, "@" and the profile, then "$name" or
    // "$name#value" per define in the order given. Example: water\surface@ps_2_0$FOAM#1
    static std::string BuildKey(const char* file, u32 profile, const ShaderDefine* defines, u32 defineCount);
    // Lower case, '/' as '\', doubled '\' collapsed, trailing blanks dropped.
    static std::string NormalizeName(const char* name);

    // Replaces the cache with a cache file's contents; false (cache unchanged) with
    // "Shader cache signature mismatch in '%s'" or "Shader cache file '%s' damaged", or
    // with a WARNING for a file made by another compiler version. Entries whose words
    // fail the SPIR-V validator or the compiler's bounds are dropped with one WARNING;
    // their keys compile again.
    bool Load(const u8* data, size_t size, const char* name);
    // Adds the keys of another cache that this one lacks, with their words (a key this
    // cache holds keeps its own); the number of keys added.
    u32 MergeFrom(const ShaderCache& other);
    // The file image of the entries that have keys; false when there is none.
    bool BuildImage(std::vector<u8>& out) const;
    // Writes the image to a disk path (the program's own); false when there is nothing
    // to write or the write fails.
    bool Save(const char* path) const;

    // Lets go of every shader object and empties the stores.
    void Clear();
    // A dying shader: its keys leave the index, its entry keeps the words.
    void RemoveShaderKeys(HlslShader* shader);

    // Where the modules that passed validation are remembered between starts (a disk
    // path in the local data folder; empty: nowhere, every load validates every
    // module). The record holds a secret key of its own and, per module, a keyed hash of
    // its words: a module is validated again whenever its words are not ones validated
    // before, and a crafted file cannot make its words pass for others.
    void SetValidatedRecordPath(const std::string& path) { m_recordPath = path; }
    // Modules this process has run through the validator while loading cache files.
    static u64 GetValidatedModuleCount();
    // While one lives, loads on this process keep every entry without running the
    // validator. Only for tests whose fixtures load the build's own shipped cache (compiled
    // from the shipped patterns by this build) to draw or run a level, not to try its
    // loading: under the sanitizers validating it costs each such test about a second.
    class ValidatorSkippedForTests {
    public:
        ValidatorSkippedForTests();
        ~ValidatorSkippedForTests();
        ValidatorSkippedForTests(const ValidatorSkippedForTests&) = delete;
        ValidatorSkippedForTests& operator=(const ValidatorSkippedForTests&) = delete;
    };

    bool IsModified() const { return m_modified; }
    void SetModified(bool modified) { m_modified = modified; }
    u32 GetEntryCount() const { return static_cast<u32>(m_entries.size()); }
    u32 GetKeyCount() const { return static_cast<u32>(m_index.size()); }
    u32 GetCodeBytes() const { return static_cast<u32>(m_code.size() * 4); }
    HlslShader* GetEntryShader(u32 entry) const;
    // Number of compiles this cache ran (tests and statistics), and of requests that
    // found no shader file or failed to compile.
    u32 GetCompileCount() const { return m_compiles; }
    u32 GetFailureCount() const { return m_failures; }
    // The words of an entry; null (count 0) past the entries.
    const u32* GetEntryWords(u32 entry, u32& count) const;
    // The entry of a key; false when the key is not in the index.
    bool FindKey(std::string_view key, u32& entry) const;
    // Shader objects that exist, counted per entry and per key.
    void CountShaders(u32& pixelEntries, u32& vertexEntries, u32& pixelKeys, u32& vertexKeys) const;

private:
    struct Entry {
        u32 codeOffset = 0; // in words
        u32 codeWords = 0;
        HlslShader* shader = nullptr;
    };
    struct KeyRef {
        u32 keyOffset = 0; // in the key store
        u32 keyLength = 0; // bytes, without the terminator
        u32 entry = 0;
    };

    std::string_view KeyText(const KeyRef& ref) const
    {
        return std::string_view(m_keys.data() + ref.keyOffset, ref.keyLength);
    }
    // The position of a key in the index, or -1.
    int FindIndex(std::string_view key, u32 hash) const;
    // Fills a key table for an index over a key store; false when two keys are equal.
    static bool BuildKeyTable(const std::vector<char>& keys, const std::vector<KeyRef>& index,
                              std::vector<u64>& slots);
    // Drops the entries whose words fail validation, and their keys; the number dropped.
    static u32 DropInvalidEntries(std::vector<u32>& code, std::vector<Entry>& entries, std::vector<KeyRef>& index,
                                  const char* name, const std::string& recordPath);
    HlslShader* EntryShader(u32 entry, u32 profile);
    // Whether the stores have room for a new key (and new words when words > 0).
    bool HasRoom(size_t keyBytes, size_t words) const;

    std::string m_folder;
    std::string m_recordPath;
    std::vector<u32> m_code;
    std::vector<char> m_keys;
    std::vector<Entry> m_entries;
    // The keys in the order they came (a file's order after a load).
    std::vector<KeyRef> m_index;
    // Open addressing over a power-of-two table at most half full, linear probing; per
    // slot the key's hash (high half) and its index position + 1 (low half, 0: free).
    // The hash is seeded per process, so a crafted file cannot make its keys collide.
    std::vector<u64> m_keySlots;
    // Entries by a hash of their words, the same layout (entry + 1); built on the first
    // insertion after a load.
    std::vector<u64> m_wordSlots;
    u32 m_wordSlotsUsed = 0;
    bool m_modified = false;
    u32 m_compiles = 0;
    u32 m_failures = 0;
};

} // namespace zel::rend
