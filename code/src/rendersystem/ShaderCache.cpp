/*
 * Keeps compiled SPIR-V words under text keys and makes shaders from them on first use. Entries
 * are slices of m_code, m_index ties key texts in m_keys to entries, and two hash tables find keys
 * and equal words. GetShader looks a key up and otherwise compiles the source and hands the words
 * to Insert, which lets keys with identical code share an entry. Load parses a file into new
 * stores, drops modules that fail validation and then replaces the live stores; BuildImage writes
 * the same layout back.
 */
#include "rendersystem/ShaderCache.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <random>

#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "kernel/Log.h"
#include "kernel/ReadBuffers.h"
#include "kernel/UserFile.h"
#include "platform/gfx/ShaderCompiler.h"
#include "rendersystem/HlslInclude.h"

namespace zel::rend {

namespace {

constexpr u8 SIGNATURE[4] = {'S', 'C', 'P', 0};
constexpr u32 SPIRV_MAGIC = 0x07230203u;

u32 ReadU32(const u8* p)
{
    // Built byte by byte, so the result depends neither on the host's byte order nor on the
    // alignment of p.
    return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
           (static_cast<u32>(p[3]) << 24);
}

void PutU32(std::vector<u8>& out, u32 v)
{
    out.push_back(static_cast<u8>(v));
    out.push_back(static_cast<u8>(v >> 8));
    out.push_back(static_cast<u8>(v >> 16));
    out.push_back(static_cast<u8>(v >> 24));
}

// The record of validated modules: "SVR1", a 16-byte key, a count and that many sorted
// 64-bit keyed hashes, little-endian.
constexpr u8 RECORD_SIGNATURE[4] = {'S', 'V', 'R', '1'};
// Bounds the record file to 24 + 8 * 65536 = 524312 bytes.
constexpr u32 RECORD_MAX_MODULES = 1u << 16;
// Signature, key and count, which puts the count at offset 20 and the first hash at 24.
constexpr size_t RECORD_HEADER_BYTES = 4 + 16 + 4;

u64 g_validatedModules = 0;
// A counter rather than a flag, so that overlapping ValidatorSkippedForTests scopes work:
// validation resumes when the last one ends.
std::atomic<int> g_validatorSkipped{0};

u64 ReadU64(const u8* p)
{
    return static_cast<u64>(ReadU32(p)) | (static_cast<u64>(ReadU32(p + 4)) << 32);
}

void PutU64(std::vector<u8>& out, u64 v)
{
    PutU32(out, static_cast<u32>(v));
    PutU32(out, static_cast<u32>(v >> 32));
}

// The hashes mean something only together with the key they were made with; a new key has to start
// with an empty list.
struct ValidatedRecord {
    u8 key[16] = {};
    std::vector<u64> hashes; // sorted
};

// False when there is no usable record (missing, refused or damaged): a new key is made.
bool ReadRecord(const std::string& path, ValidatedRecord& out)
{
    // A link or anything but a plain file at the name is no record (the write replaces it).
    if (!userfile::IsRegularFile(path.c_str()))
        return false;
    std::string bytes;
    if (userfile::ReadWhole("ShaderCache", path.c_str(), bytes, RECORD_HEADER_BYTES + 8ull * RECORD_MAX_MODULES) !=
        userfile::ReadResult::Ok)
        return false;
    const u8* p = reinterpret_cast<const u8*>(bytes.data());
    if (bytes.size() < RECORD_HEADER_BYTES || std::memcmp(p, RECORD_SIGNATURE, 4) != 0)
        return false;
    const u32 count = ReadU32(p + 20);
    // The length must match the count exactly, so a truncated file or one with extra bytes is
    // refused before the hashes are read.
    if (count > RECORD_MAX_MODULES || bytes.size() != RECORD_HEADER_BYTES + 8ull * count)
        return false;
    std::memcpy(out.key, p + 4, 16);
    out.hashes.resize(count);
    for (u32 i = 0; i < count; ++i)
        out.hashes[i] = ReadU64(p + RECORD_HEADER_BYTES + 8ull * i);
    // DropInvalidEntries searches the list by bisection, which needs it sorted. On false, out may
    // be partly filled; the caller then replaces the key and clears the hashes.
    return std::is_sorted(out.hashes.begin(), out.hashes.end());
}

void WriteRecord(const std::string& path, const ValidatedRecord& record)
{
    std::vector<u8> bytes(RECORD_SIGNATURE, RECORD_SIGNATURE + 4);
    bytes.insert(bytes.end(), record.key, record.key + 16);
    PutU32(bytes, static_cast<u32>(record.hashes.size()));
    for (u64 h : record.hashes)
        PutU64(bytes, h);
    userfile::WriteReplacing("ShaderCache", path.c_str(), bytes.data(), bytes.size(), userfile::PRIVATE_FILE);
}

// A 32-bit hash of shader words, two words at a time (only ever kept in memory).
u32 HashWords(const u32* words, u32 count)
{
    constexpr u64 K = 0xBF58476D1CE4E5B9ull;
    // The count goes into the start value, so that sequences differing only in trailing zero words
    // start from different states. Equal hashes still prove nothing: Insert compares the words
    // themselves.
    u64 h = 0x9E3779B97F4A7C15ull ^ count;
    u32 i = 0;
    for (; i + 2 <= count; i += 2) {
        u64 pair;
        // Copied because an array of 32-bit words need not be aligned for a 64-bit read.
        std::memcpy(&pair, words + i, 8);
        h = (h ^ pair) * K;
        h ^= h >> 31;
    }
    if (i < count) {
        h = (h ^ words[i]) * K;
        h ^= h >> 31;
    }
    h *= 0x94D049BB133111EBull;
    return static_cast<u32>(h >> 32);
}

// The per-process seed of the key hash: a key's slot cannot be known before the
// process runs, so no file can pile its keys onto one probe chain.
u64 KeySeed()
{
    // Drawn once per process. Stored slots and later lookups have to use the same seed, or known
    // keys would no longer be found.
    static const u64 seed = [] {
        std::random_device random;
        return (static_cast<u64>(random()) << 32) ^ random() ^ 0x9E3779B97F4A7C15ull;
    }();
    return seed;
}

// A 32-bit hash of a key, eight bytes at a time.
u32 HashKey(std::string_view key)
{
    constexpr u64 K = 0xBF58476D1CE4E5B9ull;
    u64 h = KeySeed() ^ key.size();
    const char* p = key.data();
    size_t n = key.size();
    for (; n >= 8; p += 8, n -= 8) {
        u64 word;
        std::memcpy(&word, p, 8);
        h = (h ^ word) * K;
        h ^= h >> 31;
    }
    if (n > 0) {
        u64 word = 0;
        // The last one to seven bytes are padded with zeros; the length in the start value tells
        // such a tail from a key that really ends in NULs.
        std::memcpy(&word, p, n);
        h = (h ^ word) * K;
        h ^= h >> 31;
    }
    h *= 0x94D049BB133111EBull;
    return static_cast<u32>(h >> 32);
}

// The first slot of a hash in a power-of-two table.
inline u32 FirstSlot(u32 hash, size_t slots)
{
    // The mask works as a remainder only for a power of two: with 16 slots, hash 0x23 starts at
    // slot 3.
    return hash & static_cast<u32>(slots - 1);
}

inline u64 SlotOf(u32 hash, u32 value)
{
    // The hash sits in the upper half and the value in the lower. Values are positions plus one,
    // so a used slot is never 0, which stands for empty.
    return (static_cast<u64>(hash) << 32) | value;
}

// A table of twice the power of two above `count`, empty.
void ResetSlots(std::vector<u64>& slots, size_t count)
{
    // Sized to be at most half full: a count of 8 gives 16 slots, 9 gives 32. Probing relies on
    // finding an empty slot to stop.
    size_t size = 16;
    while (size < count * 2)
        size *= 2;
    slots.assign(size, 0);
}

// Puts a value into a table known to have room and no equal key.
void PlaceSlot(std::vector<u64>& slots, u32 hash, u32 value)
{
    const size_t mask = slots.size() - 1;
    size_t at = FirstSlot(hash, slots.size());
    // Linear probing that wraps at the table's end. It would not end in a full table, so callers
    // grow first.
    while (slots[at] != 0)
        at = (at + 1) & mask;
    slots[at] = SlotOf(hash, value);
}

// Doubles a table, keeping its values.
void GrowSlots(std::vector<u64>& slots)
{
    std::vector<u64> old;
    old.swap(slots);
    slots.assign(std::max<size_t>(16, old.size() * 2), 0);
    // The full hash is kept in the slot, so values can be placed again without reading key texts
    // or shader words.
    for (u64 slot : old)
        if (slot != 0)
            PlaceSlot(slots, static_cast<u32>(slot >> 32), static_cast<u32>(slot));
}

bool ShadersDebug()
{
    CVar* var = CVar::Find("r_shadersDebug");
    return var && var->GetInt() != 0;
}

} // namespace

std::string ShaderCache::NormalizeName(const char* name)
{
    std::string out;
    // Both slash kinds become one backslash and runs of them collapse, so "Sky//Dome " and
    // "sky\dome" give the same name. A null name is treated as empty.
    for (const char* p = name ? name : ""; *p; ++p) {
        char c = *p == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
        if (c == '\\' && !out.empty() && out.back() == '\\')
            continue;
        out += c;
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t'))
        out.pop_back();
    return out;
}

std::string ShaderCache::BuildKey(const char* file, u32 profile, const ShaderDefine* defines, u32 defineCount)
{
    // For "Sky/Dome" with FOG = 1 and a valueless LOW, the key is "sky\dome@", the profile's name,
    // then "$FOG#1$LOW". Defines are not sorted, so another order makes another key.
    std::string key = NormalizeName(file);
    key += '@';
    key += GetShaderProfileName(profile);
    for (u32 i = 0; defines && i < defineCount; ++i) {
        key += '$';
        key += defines[i].name ? defines[i].name : "";
        if (defines[i].value) {
            key += '#';
            key += defines[i].value;
        }
    }
    return key;
}

int ShaderCache::FindIndex(std::string_view key, u32 hash) const
{
    // Before the first insertion there is no table, and the mask below would wrap around.
    if (m_keySlots.empty())
        return -1;
    const size_t mask = m_keySlots.size() - 1;
    // Returns a position in m_index, not an entry number. The loop ends because the table keeps
    // empty slots.
    for (size_t at = FirstSlot(hash, m_keySlots.size());; at = (at + 1) & mask) {
        const u64 slot = m_keySlots[at];
        if (slot == 0)
            return -1;
        // Comparing the stored hash first avoids reading the key text for most foreign slots in a
        // chain.
        if (static_cast<u32>(slot >> 32) != hash)
            continue;
        const u32 index = static_cast<u32>(slot) - 1;
        const KeyRef& ref = m_index[index];
        if (ref.keyLength == key.size() && std::memcmp(m_keys.data() + ref.keyOffset, key.data(), key.size()) == 0)
            return static_cast<int>(index);
    }
}

bool ShaderCache::BuildKeyTable(const std::vector<char>& keys, const std::vector<KeyRef>& index,
                                std::vector<u64>& slots)
{
    // Fails when two index records carry the same text, which Load uses to refuse a file. It also
    // serves to rebuild the table after index positions have moved.
    ResetSlots(slots, index.size());
    const size_t mask = slots.size() - 1;
    for (u32 i = 0; i < index.size(); ++i) {
        const KeyRef& ref = index[i];
        const char* text = keys.data() + ref.keyOffset;
        const u32 hash = HashKey(std::string_view(text, ref.keyLength));
        size_t at = FirstSlot(hash, slots.size());
        for (; slots[at] != 0; at = (at + 1) & mask) {
            if (static_cast<u32>(slots[at] >> 32) != hash)
                continue;
            const KeyRef& other = index[static_cast<u32>(slots[at]) - 1];
            if (other.keyLength == ref.keyLength && std::memcmp(keys.data() + other.keyOffset, text, ref.keyLength) == 0)
                return false;
        }
        slots[at] = SlotOf(hash, i + 1);
    }
    return true;
}

bool ShaderCache::FindKey(std::string_view key, u32& entry) const
{
    const int at = FindIndex(key, HashKey(key));
    if (at < 0)
        return false;
    entry = m_index[static_cast<size_t>(at)].entry;
    return true;
}

HlslShader* ShaderCache::GetEntryShader(u32 entry) const
{
    return entry < m_entries.size() ? m_entries[entry].shader : nullptr;
}

const u32* ShaderCache::GetEntryWords(u32 entry, u32& count) const
{
    count = 0;
    if (entry >= m_entries.size())
        return nullptr;
    count = m_entries[entry].codeWords;
    // Points into m_code, so it holds only until the next insertion, load or Clear.
    return m_code.data() + m_entries[entry].codeOffset;
}

HlslShader* ShaderCache::FindShader(const std::string& key, u32 profile)
{
    u32 entry = 0;
    if (profile >= PROFILE_COUNT || !FindKey(key, entry))
        return nullptr;
    return EntryShader(entry, profile);
}

HlslShader* ShaderCache::EntryShader(u32 entry, u32 profile)
{
    Entry& e = m_entries[entry];
    // The shader is made at the first request and the cache keeps a reference until Clear. One
    // that turns out invalid stays in the entry as well, so that later lookups do not create it
    // again.
    if (!e.shader) {
        e.shader = HlslShader::CreateFromBytecode(m_code.data() + e.codeOffset, e.codeWords, profile);
        e.shader->AddRef();
        e.shader->SetOwner(this);
    }
    // Words of the other stage under this key, or words the device refused, are no shader
    // of this profile.
    if (!e.shader->IsValid() || e.shader->IsVertex() != IsVertexProfile(profile))
        return nullptr;
    return e.shader;
}

bool ShaderCache::HasRoom(size_t keyBytes, size_t words) const
{
    // The file's fields stay below the store sizes.
    if (m_keys.size() + keyBytes >= SHADER_KEY_STORE_BYTES)
        return false;
    // With words == 0 only the key store is checked, for callers that do not know yet whether code
    // will be added. m_code counts words, hence the factor 4 to compare against a limit in bytes.
    if (words > 0 && ((m_code.size() + words) * 4 >= SHADER_CODE_STORE_BYTES ||
                      m_entries.size() >= SHADER_CACHE_MAX_ENTRIES))
        return false;
    return true;
}

HlslShader* ShaderCache::GetShader(const char* file, const char* entryPoint, u32 profile, const ShaderDefine* defines,
                                   u32 defineCount)
{
    if (profile >= PROFILE_COUNT)
        return nullptr;
    const std::string key = BuildKey(file, profile, defines, defineCount);
    u32 found = 0;
    if (FindKey(key, found))
        return EntryShader(found, profile);

    const std::string title = NormalizeName(file);
    // The name becomes part of a file path below, so it is checked before the path is put
    // together.
    if (!HlslInclude::IsAllowedName(title.c_str())) {
        ZEL_LOG_ERROR("ShaderCache::GetShader: shader name '%s' lies outside the shaders folder", title.c_str());
        return nullptr;
    }
    // A shared .fx file wins over the stage's own .vs or .ps file when both exist.
    std::string path = m_folder + title + ".fx";
    FileServer* files = FileServer::Get();
    if (!files->FileExists(path.c_str())) {
        path = m_folder + title + (IsVertexProfile(profile) ? ".vs" : ".ps");
        if (!files->FileExists(path.c_str())) {
            ZEL_LOG_ERROR("Could not open shader file %s", title.c_str());
            ++m_failures;
            return nullptr;
        }
    }
    // Checked before reading and compiling, since the result could not be stored anyway. The extra
    // byte is the key's terminator.
    if (!HasRoom(key.size() + 1, 0)) {
        ZEL_LOG_ERROR("ShaderCache::GetShader: the key store is full, '%s' uses the default shader", key.c_str());
        return nullptr;
    }
    void* data = nullptr;
    u32 size = 0;
    if (!files->ReadFile(path.c_str(), &data, &size)) {
        ZEL_LOG_ERROR("Could not open shader file %s", title.c_str());
        return nullptr;
    }
    HlslInclude includes(m_folder.c_str());
    std::vector<u32> words;
    // Without a define array the compiler gets no defines at all, not even the stage's.
    const bool compiled = HlslShader::Compile(static_cast<const char*>(data), size, path.c_str(), entryPoint, profile,
                                              defines, defineCount, &includes, ShadersDebug(), words);
    ReadBuffers::Release(data);
    ++m_compiles;
    // A failed compile leaves no entry behind, so the next request for the same key compiles
    // again.
    if (!compiled) {
        ++m_failures;
        return nullptr;
    }

    const int entry = Insert(key, words.data(), static_cast<u32>(words.size()));
    if (entry < 0)
        return nullptr;
    return EntryShader(static_cast<u32>(entry), profile);
}

u32 ShaderCache::MergeFrom(const ShaderCache& other)
{
    u32 added = 0;
    for (const KeyRef& ref : other.m_index) {
        const std::string_view key = other.KeyText(ref);
        u32 existing = 0;
        // On a conflict this cache's own shader stays and the other one is ignored.
        if (FindKey(key, existing))
            continue;
        u32 count = 0;
        const u32* words = other.GetEntryWords(ref.entry, count);
        // Entry numbers of the other cache mean nothing here, so the words go through Insert,
        // which numbers them anew and shares code already present.
        if (Insert(std::string(key), words, count) >= 0)
            ++added;
    }
    return added;
}

int ShaderCache::Insert(const std::string& key, const u32* words, u32 count)
{
    // One hash and one probe find a known key; a new key is appended to the index.
    const u32 keyHash = HashKey(key);
    const int known = FindIndex(key, keyHash);
    // The words passed in are ignored for a known key; its first code stays.
    if (known >= 0)
        return static_cast<int>(m_index[static_cast<size_t>(known)].entry);
    if (!words || count == 0)
        return -1;
    if (!HasRoom(key.size() + 1, 0)) {
        ZEL_LOG_ERROR("ShaderCache::GetShader: the key store is full, '%s' uses the default shader", key.c_str());
        return -1;
    }
    m_modified = true;
    // Equal words are found through their hash, so that a cold start stays linear.
    if (m_wordSlotsUsed != m_entries.size() || m_wordSlots.empty()) {
        // Load leaves the word table empty, so the first new key after it hashes all loaded
        // entries once. Later insertions keep the table up to date.
        ResetSlots(m_wordSlots, m_entries.size() + 1);
        for (u32 i = 0; i < m_entries.size(); ++i)
            PlaceSlot(m_wordSlots, HashWords(m_code.data() + m_entries[i].codeOffset, m_entries[i].codeWords), i + 1);
        m_wordSlotsUsed = static_cast<u32>(m_entries.size());
    }
    const u32 wordHash = HashWords(words, count);
    // One past the last entry stands for "no equal words found" until the search below replaces
    // it.
    u32 entry = static_cast<u32>(m_entries.size());
    const size_t mask = m_wordSlots.size() - 1;
    for (size_t at = FirstSlot(wordHash, m_wordSlots.size()); m_wordSlots[at] != 0; at = (at + 1) & mask) {
        if (static_cast<u32>(m_wordSlots[at] >> 32) != wordHash)
            continue;
        const u32 candidate = static_cast<u32>(m_wordSlots[at]) - 1;
        const Entry& e = m_entries[candidate];
        // The hash only picks candidates; sharing an entry needs the same length and the same
        // words.
        if (e.codeWords == count && std::memcmp(m_code.data() + e.codeOffset, words, size_t(count) * 4) == 0) {
            entry = candidate;
            break;
        }
    }
    if (entry == m_entries.size()) {
        // Asked only now, because words that are already stored take no code space.
        if (!HasRoom(key.size() + 1, count)) {
            ZEL_LOG_ERROR("ShaderCache::GetShader: the code store is full, '%s' uses the default shader", key.c_str());
            return -1;
        }
        Entry e;
        // Offsets in memory count words, not bytes.
        e.codeOffset = static_cast<u32>(m_code.size());
        e.codeWords = count;
        m_code.insert(m_code.end(), words, words + count);
        m_entries.push_back(e);
        // Grown before the new slot is placed, to keep the table at most half full: the ninth
        // entry gives 18 > 16 and doubles the table to 32.
        if ((static_cast<size_t>(entry) + 1) * 2 > m_wordSlots.size())
            GrowSlots(m_wordSlots);
        PlaceSlot(m_wordSlots, wordHash, entry + 1);
        m_wordSlotsUsed = static_cast<u32>(m_entries.size());
    }
    KeyRef ref;
    ref.keyOffset = static_cast<u32>(m_keys.size());
    ref.keyLength = static_cast<u32>(key.size());
    ref.entry = entry;
    m_keys.insert(m_keys.end(), key.begin(), key.end());
    m_keys.push_back('\0');
    m_index.push_back(ref);
    // The new reference is already in m_index but not yet in the table, so growing moves only the
    // older slots. The first key turns the empty table into 16 slots.
    if ((m_index.size()) * 2 > m_keySlots.size())
        GrowSlots(m_keySlots);
    // After the push the size is the new position plus one, just the value a slot stores.
    PlaceSlot(m_keySlots, keyHash, static_cast<u32>(m_index.size()));
    return static_cast<int>(entry);
}

void ShaderCache::Clear()
{
    for (Entry& e : m_entries) {
        if (e.shader) {
            // Techniques may hold the shader longer than the cache: it must not call back.
            e.shader->SetOwner(nullptr);
            e.shader->Release();
        }
    }
    m_entries.clear();
    m_code.clear();
    m_keys.clear();
    m_index.clear();
    m_keySlots.clear();
    m_wordSlots.clear();
    m_wordSlotsUsed = 0;
}

void ShaderCache::RemoveShaderKeys(HlslShader* shader)
{
    bool removed = false;
    for (Entry& e : m_entries) {
        if (e.shader != shader)
            continue;
        // Only the pointer is cleared; no reference is released here.
        e.shader = nullptr;
        // The entry and its code stay, because erasing them would shift the other entries'
        // numbers. Without keys it is left out of a saved image, and a later Insert of the same
        // words finds and reuses it.
        const u32 entry = static_cast<u32>(&e - m_entries.data());
        m_index.erase(std::remove_if(m_index.begin(), m_index.end(),
                                     [entry](const KeyRef& ref) { return ref.entry == entry; }),
                      m_index.end());
        removed = true;
    }
    // The table holds index positions, which moved.
    if (removed)
        BuildKeyTable(m_keys, m_index, m_keySlots);
}

bool ShaderCache::Load(const u8* data, size_t size, const char* name)
{
    name = name ? name : "";
    if (!data || size < SHADER_CACHE_HEADER_BYTES) {
        ZEL_LOG_ERROR("Shader cache file '%s' damaged", name);
        return false;
    }
    if (std::memcmp(data, SIGNATURE, 4) != 0) {
        ZEL_LOG_ERROR("Shader cache signature mismatch in '%s'", name);
        return false;
    }
    // The header is followed by the code block, the key texts and then one record per entry with
    // its key count and code size.
    const u32 codeBytes = ReadU32(data + 4);
    const u32 keyBytes = ReadU32(data + 8);
    const u32 count = ReadU32(data + 12);
    // Summed in 64 bits so that large header fields cannot wrap to a matching size. Equality with
    // size is what keeps the block pointers below inside the data.
    const u64 expected = u64(SHADER_CACHE_HEADER_BYTES) + codeBytes + keyBytes + u64(count) * SHADER_CACHE_RECORD_BYTES;
    bool ok = codeBytes >= 1 && codeBytes < SHADER_CODE_STORE_BYTES && codeBytes % 4 == 0 && keyBytes >= 1 &&
              keyBytes < SHADER_KEY_STORE_BYTES && count >= 1 && count <= SHADER_CACHE_MAX_ENTRIES && expected == size;

    // Everything is read into new stores first, so that a damaged file changes nothing.
    std::vector<u32> code;
    std::vector<char> keys;
    std::vector<Entry> entries;
    std::vector<KeyRef> index;
    if (ok) {
        const u8* codeBlock = data + SHADER_CACHE_HEADER_BYTES;
        const char* keyBlock = reinterpret_cast<const char*>(codeBlock + codeBytes);
        const u8* records = codeBlock + codeBytes + keyBytes;
        code.resize(codeBytes / 4);
        for (u32 i = 0; i < code.size(); ++i)
            code[i] = ReadU32(codeBlock + i * 4);
        // The key block must end in a terminator for the texts to be read as strings.
        ok = keyBlock[keyBytes - 1] == '\0';
        keys.assign(keyBlock, keyBlock + keyBytes);
        // Records hold sizes but no offsets, so these two cursors add up where each entry's code
        // and keys begin.
        u32 codeAt = 0;
        u32 keyAt = 0;
        entries.reserve(count);
        for (u32 r = 0; ok && r < count; ++r) {
            const u32 keyCount = ReadU32(records + r * 8);
            const u32 codeSize = ReadU32(records + r * 8 + 4);
            // The subtraction cannot wrap, as codeAt never passes codeBytes: with 100 bytes of
            // code and 60 used, up to 40 are accepted. Twenty bytes are the five words of a SPIR-V
            // header, which also makes reading the magic word valid.
            if (keyCount == 0 || codeSize < 20 || codeSize % 4 != 0 || codeSize > codeBytes - codeAt) {
                ok = false;
                break;
            }
            Entry e;
            e.codeOffset = codeAt / 4;
            e.codeWords = codeSize / 4;
            if (code[e.codeOffset] != SPIRV_MAGIC) {
                ok = false;
                break;
            }
            codeAt += codeSize;
            const u32 entry = static_cast<u32>(entries.size());
            entries.push_back(e);
            for (u32 k = 0; k < keyCount; ++k) {
                if (keyAt >= keyBytes) {
                    // The break leaves only the key loop; the outer loop stops because its
                    // condition tests ok.
                    ok = false;
                    break;
                }
                const size_t len = std::strlen(keys.data() + keyAt); // stops at the block's last NUL
                if (len == 0) {
                    ok = false;
                    break;
                }
                index.push_back({keyAt, static_cast<u32>(len), entry});
                keyAt += static_cast<u32>(len + 1);
            }
        }
        // Both blocks must be used up exactly; leftover bytes mean that the records do not
        // describe them.
        ok = ok && codeAt == codeBytes && keyAt == keyBytes;
    }
    // A key may name one entry only.
    std::vector<u64> keySlots;
    ok = ok && BuildKeyTable(keys, index, keySlots);
    if (!ok) {
        ZEL_LOG_ERROR("Shader cache file '%s' damaged", name);
        return false;
    }
    // Words of another compiler version are never reused: the whole file goes.
    for (const Entry& e : entries) {
        if (!gfx::ShaderCompiler::IsOwnStamp(code.data() + e.codeOffset, e.codeWords)) {
            ZEL_LOG_WARNING("Shader cache file '%s' was made by another shader compiler: its shaders are compiled "
                            "again",
                            name);
            return false;
        }
    }
    const u32 dropped = DropInvalidEntries(code, entries, index, name, m_recordPath);
    // Dropping entries removes index records and shifts positions, so the table is rebuilt. Texts
    // of dropped keys remain in the key store unreferenced, which keeps the other offsets right.
    if (dropped != 0)
        BuildKeyTable(keys, index, keySlots);
    // The live stores are untouched up to here, so the failed returns above leave the old cache
    // working.
    Clear();
    // With dropped entries the stores no longer match the file they came from.
    m_modified = dropped != 0;
    m_code = std::move(code);
    m_keys = std::move(keys);
    m_entries = std::move(entries);
    m_index = std::move(index);
    m_keySlots = std::move(keySlots);
    return true;
}

u64 ShaderCache::GetValidatedModuleCount()
{
    return g_validatedModules;
}

ShaderCache::ValidatorSkippedForTests::ValidatorSkippedForTests()
{
    g_validatorSkipped.fetch_add(1);
}

ShaderCache::ValidatorSkippedForTests::~ValidatorSkippedForTests()
{
    g_validatorSkipped.fetch_sub(1);
}

u32 ShaderCache::DropInvalidEntries(std::vector<u32>& code, std::vector<Entry>& entries, std::vector<KeyRef>& index,
                                    const char* name, const std::string& recordPath)
{
    // Every entry passes the validator before the translator or a driver sees its words:
    // a file can come from a mod's data folder.
    // Modules validated at an earlier start, with these very words, are not run again.
    if (g_validatorSkipped.load() > 0)
        return 0;
    // Without a record path nothing is remembered, and all modules go to the validator.
    ValidatedRecord record;
    const bool remembered = !recordPath.empty() && ReadRecord(recordPath, record);
    if (!recordPath.empty() && !remembered) {
        std::random_device random;
        // A missing or damaged record gets a fresh random key, which makes hashes from earlier
        // records useless; the list therefore starts empty.
        for (u8& b : record.key)
            b = static_cast<u8>(random());
        record.hashes.clear();
    }
    std::vector<u64> hashes(entries.size(), 0);
    std::vector<gfx::ShaderCompiler::SpirvWords> modules;
    std::vector<size_t> checked; // the entry of each module validated now
    modules.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        if (!recordPath.empty()) {
            hashes[i] = gfx::ShaderCompiler::KeyedHash(record.key, code.data() + e.codeOffset, e.codeWords);
            // A remembered module is left out of the validator's batch. Its reason stays empty,
            // which counts as passed below.
            if (std::binary_search(record.hashes.begin(), record.hashes.end(), hashes[i])) {
                gfx::ShaderCompiler::NoteValidated(code.data() + e.codeOffset, e.codeWords);
                continue;
            }
        }
        modules.push_back({code.data() + e.codeOffset, e.codeWords});
        checked.push_back(i);
    }
    std::vector<std::string> checkedReasons;
    if (!modules.empty())
        gfx::ShaderCompiler::ValidateSpirvEach(modules, checkedReasons);
    g_validatedModules += modules.size();
    std::vector<std::string> reasons(entries.size());
    // Results come in the order of the batch and are put back by entry: if entry 1 of four was
    // remembered, checked is {0, 2, 3} and result 1 belongs to entry 2.
    for (size_t k = 0; k < checked.size(); ++k)
        reasons[checked[k]] = checkedReasons[k];
    if (!recordPath.empty() && (!checked.empty() || !remembered)) {
        // The record is written for a new key or a newly passed module. Failures are not recorded,
        // so such a module would be validated again at the next load.
        bool added = !remembered;
        for (size_t k = 0; k < checked.size(); ++k)
            if (checkedReasons[k].empty() && record.hashes.size() < RECORD_MAX_MODULES) {
                record.hashes.push_back(hashes[checked[k]]);
                added = true;
            }
        if (added) {
            // New hashes were appended at the end, and the next read accepts only a sorted list.
            // Identical modules in one file produce equal hashes, which are merged.
            std::sort(record.hashes.begin(), record.hashes.end());
            record.hashes.erase(std::unique(record.hashes.begin(), record.hashes.end()), record.hashes.end());
            WriteRecord(recordPath, record);
        }
    }
    // Nothing failed: the stores stay as they are.
    if (std::all_of(reasons.begin(), reasons.end(), [](const std::string& r) { return r.empty(); }))
        return 0;
    // Maps old entry numbers to new ones, with ~0u for dropped: losing entry 1 of three gives {0,
    // ~0u, 1}.
    std::vector<u32> keep(entries.size(), ~0u);
    std::vector<u32> kept;
    std::vector<Entry> keptEntries;
    std::string firstReason;
    u32 dropped = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        if (!reasons[i].empty()) {
            if (dropped++ == 0)
                firstReason = reasons[i];
            continue;
        }
        keep[i] = static_cast<u32>(keptEntries.size());
        Entry moved = e;
        // Code is packed again without gaps: with lengths of 10, 20 and 30 words and the second
        // dropped, the third moves from offset 30 to 10.
        moved.codeOffset = static_cast<u32>(kept.size());
        kept.insert(kept.end(), code.begin() + e.codeOffset, code.begin() + e.codeOffset + e.codeWords);
        keptEntries.push_back(moved);
    }
    if (dropped == 0)
        return 0;
    ZEL_LOG_WARNING("Shader cache file '%s': %u of %u shaders fail validation and are compiled again (%s)", name,
                    dropped, static_cast<u32>(entries.size()), firstReason.c_str());
    // Keys of a dropped entry go with it, so the next GetShader for them misses and compiles from
    // source.
    std::vector<KeyRef> keptIndex;
    for (const KeyRef& ref : index)
        if (keep[ref.entry] != ~0u)
            keptIndex.push_back({ref.keyOffset, ref.keyLength, keep[ref.entry]});
    code = std::move(kept);
    entries = std::move(keptEntries);
    index = std::move(keptIndex);
    return dropped;
}

bool ShaderCache::BuildImage(std::vector<u8>& out) const
{
    out.clear();
    // Grouped by entry because a file record gives only a number of keys; the texts have to follow
    // in entry order.
    std::vector<std::vector<const KeyRef*>> keysOf(m_entries.size());
    for (const KeyRef& ref : m_index)
        keysOf[ref.entry].push_back(&ref);
    // An entry's keys in text order, whatever order they came in: the same cache always
    // makes the same file.
    for (std::vector<const KeyRef*>& refs : keysOf)
        std::sort(refs.begin(), refs.end(),
                  [this](const KeyRef* a, const KeyRef* b) { return KeyText(*a) < KeyText(*b); });
    u32 codeBytes = 0;
    u32 keyBytes = 0;
    u32 count = 0;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        // An entry that lost its keys is left out, since Load refuses a record with a key count of
        // zero.
        if (keysOf[i].empty())
            continue;
        ++count;
        codeBytes += m_entries[i].codeWords * 4;
        for (const KeyRef* ref : keysOf[i])
            keyBytes += static_cast<u32>(KeyText(*ref).size() + 1);
    }
    // An empty cache makes no image; Load would refuse a count of zero.
    if (count == 0)
        return false;
    out.reserve(SHADER_CACHE_HEADER_BYTES + codeBytes + keyBytes + count * SHADER_CACHE_RECORD_BYTES);
    out.insert(out.end(), SIGNATURE, SIGNATURE + 4);
    PutU32(out, codeBytes);
    PutU32(out, keyBytes);
    PutU32(out, count);
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (keysOf[i].empty())
            continue;
        const Entry& e = m_entries[i];
        for (u32 w = 0; w < e.codeWords; ++w)
            PutU32(out, m_code[e.codeOffset + w]);
    }
    // Code, key texts and records are written in three passes over the entries in the same order,
    // because Load pairs them up by running cursors alone.
    for (size_t i = 0; i < m_entries.size(); ++i) {
        for (const KeyRef* ref : keysOf[i]) {
            const std::string_view text = KeyText(*ref);
            out.insert(out.end(), text.begin(), text.end());
            out.push_back(0);
        }
    }
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (keysOf[i].empty())
            continue;
        PutU32(out, static_cast<u32>(keysOf[i].size()));
        PutU32(out, m_entries[i].codeWords * 4);
    }
    return true;
}

bool ShaderCache::Save(const char* path) const
{
    std::vector<u8> image;
    // The image is complete before the file is opened, so an empty cache does not touch a file
    // already at the path.
    if (!BuildImage(image))
        return false;
    FileHandle file = FileServer::Get()->Open(path, FILE_OPEN_WRITE, FILE_ACCESS_TRUSTED);
    if (!file.IsOpen()) {
        ZEL_LOG_ERROR("ShaderCache::Save: cannot write '%s'", path);
        return false;
    }
    if (file.Write(image.data(), static_cast<u32>(image.size())) != image.size()) {
        ZEL_LOG_ERROR("ShaderCache::Save: writing '%s' failed", path);
        return false;
    }
    return true;
}

void ShaderCache::CountShaders(u32& pixelEntries, u32& vertexEntries, u32& pixelKeys, u32& vertexKeys) const
{
    // Counts only entries whose shader has been made; loaded ones not yet requested are missing
    // from the totals. Key counts can exceed entry counts because keys share entries.
    pixelEntries = vertexEntries = pixelKeys = vertexKeys = 0;
    for (const Entry& e : m_entries)
        if (e.shader)
            ++(e.shader->IsVertex() ? vertexEntries : pixelEntries);
    for (const KeyRef& ref : m_index)
        if (HlslShader* s = m_entries[ref.entry].shader)
            ++(s->IsVertex() ? vertexKeys : pixelKeys);
}

} // namespace zel::rend
