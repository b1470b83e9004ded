/*
 * Loads named UI resources from text files and hands them out as integer handles. ParseLoadInfo
 * fills a file list per resource type, sorted by group; LoadGroup walks the types in a set order
 * and LoadResources picks the loader for a file. Loaders build a resource object and pass it to
 * AddResource, which stores it in a slot of its type and indexes its name. The manager holds one
 * reference to a stored resource and callers add their own. UnloadSlot takes a resource out again,
 * and DestroyResource frees what it holds.
 */
#include "ui/UiResources.h"
#include "rendersystem/ResourceCategory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kernel/Kernel.h"
#include "kernel/Lexan.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Message.h"
#include "rendersystem/Device.h"
#include "rendersystem/TexMap.h"
#include "rendersystem/Texture.h"
#include "rendersystem/TextureManager.h"
#include "script/ScriptServer.h"
#include "sound/SoundSystem.h"
#include "ui/UiManager.h"
#include "ui/misc/WndFrame.h"
#include "ui/windows/Wnd.h"

namespace zel {

namespace {

struct TypeName {
    const char* name;
    u32 value;
};
// Entries must stay in the order of the type bits, because UnloadSlot indexes this table with a
// type index to print the type's name.
constexpr TypeName TYPE_NAMES[UI_RESOURCE_TYPE_COUNT] = {
    {"STRING", UIRES_STRING}, {"TEXTURE", UIRES_TEXTURE},     {"FRAME", UIRES_FRAME},
    {"OBJ", UIRES_OBJ},       {"CURSOR", UIRES_CURSOR},       {"SCRIPT", UIRES_SCRIPT},
    {"PROTOTYPE", UIRES_PROTOTYPE}, {"COLOR", UIRES_COLOR},   {"SOUND", UIRES_SOUND},
    {"DYN_TEXTURE", UIRES_DYN_TEXTURE},
};

// A type stands after those it looks up by name while loading: a cursor asks for its texture, so
// textures come before cursors.
constexpr u32 LOAD_ORDER[] = {UIRES_STRING, UIRES_TEXTURE, UIRES_DYN_TEXTURE, UIRES_FRAME, UIRES_CURSOR,
                              UIRES_SOUND,  UIRES_COLOR,   UIRES_SCRIPT,      UIRES_PROTOTYPE, UIRES_OBJ};
// Users go before what they use: a deleted cursor gives back its texture reference, so that
// reference no longer holds the texture when its turn comes. UIRES_SCRIPT is absent because
// RunScript adds no resource.
constexpr u32 UNLOAD_ORDER[] = {UIRES_OBJ,     UIRES_PROTOTYPE, UIRES_FRAME, UIRES_CURSOR, UIRES_DYN_TEXTURE,
                                UIRES_TEXTURE, UIRES_STRING,    UIRES_COLOR, UIRES_SOUND};
// Textures return in a first pass, so frames and cursors kept through a reload can resolve them
// before the second pass loads the remaining types.
constexpr u32 RELOAD_FIRST[] = {UIRES_STRING, UIRES_TEXTURE};
constexpr u32 RELOAD_SECOND[] = {UIRES_DYN_TEXTURE, UIRES_FRAME, UIRES_CURSOR, UIRES_SOUND,
                                 UIRES_COLOR,       UIRES_SCRIPT, UIRES_PROTOTYPE, UIRES_OBJ};

// Packs the type index into the top byte, the serial into the next and the slot into the low 16
// bits: type 1, serial 2, slot 5 gives 0x01020005. Type indexes are small, so a real handle is not
// negative and cannot be mistaken for -1.
constexpr i32 MakeHandle(u32 typeIndex, u32 serial, u32 slot)
{
    return static_cast<i32>((typeIndex << 24) | ((serial & 0xFFu) << 16) | (slot & 0xFFFFu));
}

// Lower case, '\' separators, doubled separators collapsed, trailing blanks dropped.
std::string TextureKey(const char* fileName)
{
    std::string out;
    // "UI//Btn.TGA " becomes "ui\btn.tga", so different spellings of one path compare equal in
    // CreateTextureInternal.
    for (const char* p = fileName; *p; ++p) {
        char c = *p == '/' ? '\\' : *p;
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c == '\\' && !out.empty() && out.back() == '\\')
            continue;
        out += c;
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// The renderer's textures.
class RendTextureSource final : public IUiTextureSource {
public:
    // Returns the texture with a reference taken for the caller, who gives it back through
    // Release. The wrap flags are set on the texture itself, which is why CreateTextureInternal
    // shares a binding only when both flags match.
    void* Load(const char* fileName, bool quiet, bool wrapH, bool wrapV) override
    {
        rend::ResourceCategoryScope category(rend::RESOURCE_CATEGORY_UI);
        rend::Texture* t = rend::TextureManager::LoadTexture(fileName, quiet ? rend::TEXFLAG_LOAD_0x10 : 0u);
        if (!t)
            return nullptr;
        t->AddRef();
        const auto mode = [](bool wrap) {
            return static_cast<u32>(wrap ? rend::TextureAddress::Wrap : rend::TextureAddress::Clamp);
        };
        t->SetSamplerState(rend::SamplerSetting::AddressU, mode(wrapH));
        t->SetSamplerState(rend::SamplerSetting::AddressV, mode(wrapV));
        return t;
    }
    void* CreateDynamic(const char* name, u32 width, u32 height) override
    {
        rend::ResourceCategoryScope category(rend::RESOURCE_CATEGORY_UI);
        rend::Texture* t = rend::TextureManager::CreateDynamicTexture(name, width, height, rend::DYNTEX_RT_COLOR, false);
        // As in Load, the caller gets a reference of its own; a failed creation returns null and
        // takes none.
        if (t)
            t->AddRef();
        return t;
    }
    void AddRef(void* binding) override
    {
        if (binding)
            static_cast<rend::Texture*>(binding)->AddRef();
    }
    void Release(void* binding) override
    {
        if (binding)
            static_cast<rend::Texture*>(binding)->Release();
    }
    void GetSize(void* binding, u32& width, u32& height) override
    {
        // Zeroed first, so a null binding reports 0 by 0 and CreateTextureInternal can ask for the
        // size before it checks the load.
        width = height = 0;
        if (binding)
            static_cast<rend::Texture*>(binding)->GetSize(width, height);
    }
    bool Remap(const char* fileName, void* binding) override
    {
        rend::TextureManager::ReplaceTexture(fileName, static_cast<rend::Texture*>(binding));
        return true;
    }
    gfx::ITexture* GetDeviceTexture(void* binding) override
    {
        rend::TexMap* map = binding ? static_cast<rend::Texture*>(binding)->GetTexMap() : nullptr;
        return map ? map->GetTexture() : nullptr;
    }
    u32 GetMaxSize() override
    {
        // The smaller limit serves for both sides: caps of 8192 by 4096 give 4096.
        const u32 w = rend::GetDeviceCaps().maxTextureWidth;
        const u32 h = rend::GetDeviceCaps().maxTextureHeight;
        return std::min(w, h);
    }
};

// Reads the token after a key; false when the lexer is done.
bool NextToken(Lexan& lex, LexToken& tok)
{
    return lex.ReadToken(tok);
}

// Walks a block whose "{" was read to its closing brace: braces of nested blocks are
// counted, every other token goes to onKey, which may read the values after it.
template <typename F>
void ForEachKey(Lexan& lex, F&& onKey)
{
    LexToken key;
    // Starts at 1 for the brace the caller has read. Running out of tokens ends the walk as well,
    // so an unclosed block stops at the end of the file. Keys of nested blocks reach onKey too,
    // with no sign of their depth.
    int depth = 1;
    while (depth > 0 && lex.ReadToken(key)) {
        if (key.IsChar('{'))
            ++depth;
        else if (key.IsChar('}'))
            --depth;
        else
            onKey(key);
    }
}

// Reads a block of "name" and one other text key; the last of each wins, others are
// passed over.
void ReadNameAndText(Lexan& lex, const char* key, std::string& name, std::string& text)
{
    LexToken value;
    ForEachKey(lex, [&](const LexToken& k) {
        // The value is read only once the key has matched. A value left unread comes round as the
        // next key.
        if (k.Equals("name") && lex.ReadToken(value))
            name = value.Text();
        else if (k.Equals(key) && lex.ReadToken(value))
            text = value.Text();
    });
}

// Skips to the brace closing a block whose "{" was read.
void SkipBlock(Lexan& lex)
{
    ForEachKey(lex, [](const LexToken&) {});
}

bool ExpectOpenBrace(Lexan& lex)
{
    // The token is used up even when it is not a brace.
    LexToken tok;
    return lex.ReadToken(tok) && tok.IsChar('{');
}

// A number switch: true when the token is a number other than 0.
bool ReadSwitch(Lexan& lex)
{
    // One token is taken whatever its kind, and a token that is not a number counts as off.
    LexToken tok;
    return lex.ReadToken(tok) && tok.IsNumber() && tok.GetInt() != 0;
}

// Splits at blanks, tabs, CR and LF into at most maxParts parts; a part may be quoted.
u32 SplitParts(const std::string& text, std::string* parts, u32 maxParts)
{
    u32 count = 0;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        // One part too many gives maxParts + 1, so a caller testing for an exact count refuses it:
        // with a limit of 4, "0 0 16 16 8" gives 5 and "0 0 16" gives 3.
        if (count == maxParts)
            return maxParts + 1;
        std::string part;
        if (c == '"' || c == '\'') {
            // A quote without its partner runs to the end of the text.
            const size_t end = text.find(c, i + 1);
            part = text.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
            i = end == std::string::npos ? text.size() : end + 1;
        } else {
            while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n')
                part += text[i++];
        }
        parts[count++] = part;
    }
    return count;
}

bool OpenResourceFile(Lexan& lex, const UiLoadInfo& info)
{
    if (lex.OpenFile(info.fileName.c_str(), 0))
        return true;
    ZEL_LOG_ERROR("Cannot load ui resource load info from file %s", info.fileName.c_str());
    return false;
}

// What an entry of a resource file came to: loaded (or passed over), failed (the file
// goes on), or a file that cannot be read further (the file fails at once).
enum class Entry { Ok, Failed, Abort };

Entry EntryOf(bool loaded)
{
    return loaded ? Entry::Ok : Entry::Failed;
}

// Opens a resource file and hands every top-level token to onToken(lex, token), which
// reads the rest of its entry. True when every entry loaded and the file read cleanly.
template <typename F>
bool ReadResourceFile(const UiLoadInfo& info, F&& onToken)
{
    Lexan lex;
    if (!OpenResourceFile(lex, info))
        return false;
    bool ok = true;
    LexToken tok;
    while (lex.ReadToken(tok)) {
        const Entry entry = onToken(lex, tok);
        if (entry == Entry::Abort)
            return false;
        // One failed entry makes the result false for good, yet the loop goes on, so the entries
        // after it still load.
        ok = entry == Entry::Ok && ok;
    }
    // The loop ends in the same way at the end of the file and on a lexer error; HasError tells
    // the two apart.
    return ok && !lex.HasError();
}

// The entries "<name> <value>" of a strings file or "<name> = <value>" of a colours file.
// A token of another kind stops the whole file, logged under the loader's name.
struct NamedValueFormat {
    const char* loader;
    LexTokenKind nameKind;
    const char* nameKindText;
    bool equals;
    LexTokenKind valueKind;
    const char* valueKindText;
};

// A failed add, such as a duplicate name, counts against the file but reading goes on. A wrong
// token aborts, since names and values could no longer be told apart after it.
template <typename F>
bool ReadNamedValues(const UiLoadInfo& info, const NamedValueFormat& format, F&& add)
{
    return ReadResourceFile(info, [&](Lexan& lex, const LexToken& name) {
        if (name.kind != format.nameKind) {
            ZEL_LOG_ERROR("UiResourceManager::%s: cannot parse resource name - error token type (%s expected), "
                          "(fileName=%s)",
                          format.loader, format.nameKindText, info.fileName.c_str());
            return Entry::Abort;
        }
        const std::string key = name.Text();
        LexToken eq, value;
        if (format.equals && (!lex.ReadToken(eq) || eq.kind != LexTokenKind::Punctuation)) {
            ZEL_LOG_ERROR("UiResourceManager::%s: cannot parse equation symbol - error token type "
                          "(TT_PUNCTUATION expected), (fileName=%s, resourceName=%s)",
                          format.loader, info.fileName.c_str(), key.c_str());
            return Entry::Abort;
        }
        if (!lex.ReadToken(value) || value.kind != format.valueKind) {
            ZEL_LOG_ERROR("UiResourceManager::%s: cannot parse resource value - error token type "
                          "(%s expected), (fileName=%s, resourceName=%s)",
                          format.loader, format.valueKindText, info.fileName.c_str(), key.c_str());
            return Entry::Abort;
        }
        return EntryOf(add(key, value));
    });
}

// The entries "<keyword> { ... }" of a resource file, other tokens passed over: onBlock
// reads the block after its "{" and says whether the entry loaded. A keyword without
// its "{" fails.
template <typename F>
bool ReadResourceBlocks(const UiLoadInfo& info, const char* keyword, F&& onBlock)
{
    return ReadResourceFile(info, [&](Lexan& lex, const LexToken& tok) {
        if (!tok.Equals(keyword))
            return Entry::Ok;
        if (!ExpectOpenBrace(lex))
            return Entry::Failed;
        return EntryOf(onBlock(lex));
    });
}

} // namespace

// A texture source passed in stays the caller's; the default one made here is deleted by the
// destructor.
UiResources::UiResources(IUiTextureSource* textures)
    : m_textures(textures ? textures : new RendTextureSource()), m_ownsTextures(textures == nullptr)
{
}

UiResources::~UiResources()
{
    // Must come before the delete, because DestroyResource releases textures through m_textures.
    Shutdown();
    if (m_ownsTextures)
        delete m_textures;
}

bool UiResources::Init()
{
    // Indexed by type index, like TYPE_NAMES. These are starting capacities, not limits:
    // AddResource lets a table grow to UI_RESOURCE_MAX_SLOTS.
    static constexpr u32 RESERVE[UI_RESOURCE_TYPE_COUNT] = {512, 512, 16, 64, 8, 0, 64, 32, 32, 2};
    for (u32 i = 0; i < UI_RESOURCE_TYPE_COUNT; ++i)
        m_types[i].slots.reserve(RESERVE[i]);
    return true;
}

void UiResources::Shutdown()
{
    // Forced, so resources that others still hold go too. They point at their load info, so
    // m_loadInfos is cleared after them.
    UnloadGroup(nullptr, true);
    for (TypeTable& t : m_types) {
        t.items.clear();
        t.slots.clear();
        t.freeSlots.clear();
        t.names.clear();
    }
    m_loadInfos.clear();
}

// Turns a one-bit type into its bit number: 1 gives 0 and 8 gives 3. A value above the highest bit
// gives 32, so an unchecked type must be compared with UI_RESOURCE_TYPE_COUNT before it is used as
// an index.
u32 UiResources::TypeIndex(u32 type)
{
    u32 i = 0;
    while (i < 32 && (1u << i) < type)
        ++i;
    return i;
}

i32 UiResources::GetResourceTypeByName(const char* name)
{
    if (!name)
        return -1;
    for (const TypeName& t : TYPE_NAMES)
        if (std::strcmp(t.name, name) == 0)
            return static_cast<i32>(t.value);
    return -1;
}

const char* UiResources::GetResourceTypeName(i32 type)
{
    for (const TypeName& t : TYPE_NAMES)
        if (static_cast<i32>(t.value) == type)
            return t.name;
    return nullptr;
}

// Called before a texture is loaded and before a slot is emptied. Without a kernel it does
// nothing.
void UiResources::WaitForDrawJob()
{
    if (Kernel* k = Kernel::Instance()) {
        KernelMessage msg;
        msg.id = MSG_WAIT_DRAW_JOB;
        k->SendMessage(msg);
    }
}

// Reads the "Item { ... }" blocks into the file lists without loading the files they name. A bad
// item is logged and makes the result false, but the good ones stay listed.
bool UiResources::ParseLoadInfo(const char* path)
{
    Lexan lex;
    if (!path || !lex.OpenFile(path, 0)) {
        ZEL_LOG_ERROR("Cannot load ui resource load info from file %s", path ? path : "");
        return false;
    }
    bool ok = true;
    LexToken tok;
    while (lex.ReadToken(tok)) {
        if (!tok.Equals("Item"))
            continue;
        std::string block;
        if (!lex.ReadBracedText(block, 0)) {
            ok = false;
            break;
        }
        // The block has a lexer of its own, so a malformed item cannot pull the outer reader past
        // its closing brace.
        Lexan item;
        if (!item.OpenBuffer(block.c_str(), static_cast<u32>(block.size()), path, 0)) {
            ok = false;
            continue;
        }
        std::string fileName, group;
        // Stays -1 when the key is missing, and GetResourceTypeByName gives -1 for an unknown
        // name, so one check below refuses both.
        i32 type = -1;
        LexToken key, value;
        while (item.ReadToken(key)) {
            if (key.Equals("fileName") && item.ReadToken(value))
                fileName = value.Text();
            else if (key.Equals("resourceType") && item.ReadToken(value))
                type = GetResourceTypeByName(value.Text().c_str());
            else if (key.Equals("loadingGroup") && item.ReadToken(value))
                group = value.Text();
        }
        if (fileName.empty() || group.empty()) {
            ZEL_LOG_ERROR("UiResourceManager::ParseLoadInfo - Empty resource file name or load group (%s line %d)",
                          path, tok.line);
            ok = false;
            continue;
        }
        // A cut name could open another file: refuse what does not fit.
        if (fileName.size() > UI_LOADINFO_FILE_MAX || group.size() > UI_LOADINFO_GROUP_MAX) {
            ZEL_LOG_ERROR("UiResourceManager::ParseLoadInfo - file name or group too long (%s line %d)", path,
                          tok.line);
            ok = false;
            continue;
        }
        if (type == -1 || TypeIndex(static_cast<u32>(type)) >= UI_RESOURCE_TYPE_COUNT) {
            ZEL_LOG_ERROR("UiResourceManager::ParseLoadInfo - Unhandled resource type: %d (%s line %d)", type, path,
                          tok.line);
            ok = false;
            continue;
        }
        TypeTable& table = m_types[TypeIndex(static_cast<u32>(type))];
        if (table.items.size() >= UI_LOADINFO_MAX_ITEMS) {
            ZEL_LOG_ERROR("UiResourceManager::ParseLoadInfo - too many items of type %s (%s)",
                          GetResourceTypeName(type), path);
            ok = false;
            break;
        }
        auto info = std::make_unique<UiLoadInfo>();
        info->fileName = fileName;
        info->group = group;
        // The type table keeps a plain pointer while m_loadInfos owns the record, so a record must
        // not be dropped while a table still lists it.
        table.items.push_back(info.get());
        m_loadInfos.push_back(std::move(info));
    }
    if (lex.HasError())
        ok = false;
    // LoadTypeOfGroup does a binary search and needs this order, so the lists are sorted even when
    // items failed. The stable sort keeps the files of a group in the order they were listed.
    for (TypeTable& t : m_types)
        std::stable_sort(t.items.begin(), t.items.end(),
                         [](const UiLoadInfo* a, const UiLoadInfo* b) { return a->group < b->group; });
    return ok;
}

bool UiResources::LoadTypeOfGroup(u32 type, const char* group)
{
    TypeTable& t = m_types[TypeIndex(type)];
    bool ok = true;
    if (!group) {
        // The load stands before the && so that a failed file does not keep the next from loading.
        for (const UiLoadInfo* info : t.items)
            ok = LoadResources(*info, type) && ok;
        return ok;
    }
    // Jumps to the first file of the group, and the loop stops at the first other name. With
    // groups "Game", "Menu", "Menu", "Shop", asking for "Menu" loads the second and third files.
    auto it = std::lower_bound(t.items.begin(), t.items.end(), std::string(group),
                               [](const UiLoadInfo* a, const std::string& g) { return a->group < g; });
    for (; it != t.items.end() && (*it)->group == group; ++it)
        ok = LoadResources(**it, type) && ok;
    return ok;
}

// Null loads all listed files and is accepted only while no group is loaded. A group that is
// already loaded gives false, so its files are not read twice.
bool UiResources::LoadGroup(const char* groupName)
{
    if (m_everythingLoaded || (!groupName && !m_loadedGroups.empty()))
        return false;
    if (groupName && std::find(m_loadedGroups.begin(), m_loadedGroups.end(), groupName) != m_loadedGroups.end())
        return false;
    bool ok = true;
    for (u32 type : LOAD_ORDER)
        ok = LoadTypeOfGroup(type, groupName) && ok;
    // Recorded even when a file failed: the good resources are in place, and UnloadGroup has to
    // run before the group can be loaded again.
    if (groupName)
        m_loadedGroups.emplace_back(groupName);
    else
        m_everythingLoaded = true;
    return ok;
}

bool UiResources::LoadResources(const UiLoadInfo& given, u32 type)
{
    MemoryTagScope tag("UI/UiResourceManager");
    // Resources point at their load info for their whole life: a caller's record is
    // copied into the manager's own list (one copy per file and group).
    const UiLoadInfo* owned = nullptr;
    // A match on file and group lets a file listed under two types share a record. The list holds
    // pointers, so its growth does not move a record that a resource points at.
    for (const auto& item : m_loadInfos)
        if (item.get() == &given || (item->fileName == given.fileName && item->group == given.group))
            owned = item.get();
    if (!owned) {
        if (m_loadInfos.size() >= UI_LOADINFO_MAX_ITEMS * UI_RESOURCE_TYPE_COUNT) {
            ZEL_LOG_ERROR("UiResourceManager::LoadResources - too many resource files (file %s)",
                          given.fileName.c_str());
            return false;
        }
        m_loadInfos.push_back(std::make_unique<UiLoadInfo>(given));
        owned = m_loadInfos.back().get();
    }
    const UiLoadInfo& info = *owned;
    switch (type) {
    case UIRES_STRING: return LoadStrings(info);
    case UIRES_TEXTURE: return LoadTextures(info);
    case UIRES_DYN_TEXTURE: return LoadDynTextures(info);
    case UIRES_FRAME: return LoadFrames(info);
    case UIRES_CURSOR: return LoadCursors(info);
    case UIRES_COLOR: return LoadColors(info);
    case UIRES_SOUND: return LoadSounds(info);
    case UIRES_SCRIPT: return RunScript(info);
    // Both types use the same loader; the type passed along decides which table the new resource
    // enters.
    case UIRES_OBJ:
    case UIRES_PROTOTYPE: return LoadUiObjects(info, type);
    default:
        ZEL_LOG_ERROR("UiResourceManager::LoadResources - no loader for type %s (file %s)",
                      GetResourceTypeName(static_cast<i32>(type)), info.fileName.c_str());
        return false;
    }
}

// Stores the resource, takes the manager's reference and returns the handle. On -1 the resource
// was neither stored nor referenced and still belongs to the caller, which AddOrDestroy relies on.
i32 UiResources::AddResource(IUiResource* resource)
{
    if (!resource)
        return -1;
    const char* file = resource->GetFileName() ? resource->GetFileName() : "unknown";
    const i32 type = resource->GetResourceType();
    if (type <= 0 || !GetResourceTypeName(type)) {
        ZEL_LOG_ERROR("UiResourceManager::AddResource - Invalid resource type: %d (in file %s)", type, file);
        return -1;
    }
    if (!*resource->GetName()) {
        ZEL_LOG_ERROR("UiResourceManager::AddResource - Empty resource name (in file %s)", file);
        return -1;
    }
    const u32 index = TypeIndex(static_cast<u32>(type));
    TypeTable& t = m_types[index];
    // Names are unique within a type, so a string and a texture may share one. On a duplicate the
    // first resource stays.
    if (t.names.count(resource->GetName())) {
        ZEL_LOG_WARNING("UiResourceManager::AddResource - Duplicate resource name %s (in file %s)",
                        resource->GetName(), file);
        return -1;
    }
    u32 slot;
    // Emptied slots are used again before the table grows. UnloadSlot keeps retired slots off this
    // list, so the serial raised below still fits the handle.
    if (!t.freeSlots.empty()) {
        slot = t.freeSlots.back();
        t.freeSlots.pop_back();
    } else if (t.slots.size() < UI_RESOURCE_MAX_SLOTS) {
        slot = static_cast<u32>(t.slots.size());
        t.slots.push_back(Slot{});
    } else {
        ZEL_LOG_ERROR("UiResourceManager::AddResource - cannot add resource - reached maximum number of resources "
                      "of type \"%s\"",
                      GetResourceTypeName(type));
        return -1;
    }
    resource->AddRef();
    Slot& s = t.slots[slot];
    s.resource = resource;
    // Raised before the handle is made, so a handle to the slot's former resource does not match
    // the new one.
    ++s.serial;
    const i32 handle = MakeHandle(index, s.serial, slot);
    t.names.emplace(resource->GetName(), handle);
    return handle;
}


bool UiResources::IsResourceHandleValid(i32 handle) const
{
    return At(handle) != nullptr;
}


u32 UiResources::GetType(i32 handle) const
{
    // The top byte is the type index: 0x03010002 gives 1 << 3, which is 8. An invalid handle gives
    // 0, which is no type.
    return At(handle) ? 1u << (static_cast<u32>(handle) >> 24) : 0u;
}

u32 UiResources::GetSlotCount(u32 type) const
{
    // Counts emptied slots too, so this is a bound for walking the slots, not the number of live
    // resources. The remainder keeps the index inside the array for an unknown type.
    return static_cast<u32>(m_types[TypeIndex(type) % UI_RESOURCE_TYPE_COUNT].slots.size());
}

// A handle found here comes with a reference for the caller, who gives it back through
// ReleaseResourceHandle.
i32 UiResources::GetResourceHandleByName(const char* name, u32 type)
{
    const u32 index = TypeIndex(type);
    if (!GetResourceTypeName(static_cast<i32>(type)) || index >= UI_RESOURCE_TYPE_COUNT) {
        ZEL_LOG_ERROR("UiResourceManager::GetResourceHandleByName - cannot find resource - invalid resource type: %d",
                      static_cast<i32>(type));
        return -1;
    }
    const char* typeName = GetResourceTypeName(static_cast<i32>(type));
    if (!name || !*name) {
        ZEL_LOG_ERROR("UiResourceManager::GetResourceHandleByName - cannot find resource - empty resource name "
                      "(resource type: \"%s\")",
                      typeName);
        return -1;
    }
    // Cut to the length that SetName stores, so an overlong name still finds its resource.
    const std::string key(name, std::min<size_t>(std::strlen(name), UI_RESOURCE_NAME_MAX));
    auto it = m_types[index].names.find(key);
    if (it == m_types[index].names.end()) {
        ZEL_LOG_WARNING("UiResourceManager::GetResourceHandleByName - cannot find resource (resourceName: \"%s\", "
                        "resourceType: \"%s\")",
                        name, typeName);
        return -1;
    }
    ReferenceResourceHandle(it->second);
    return it->second;
}

void UiResources::ReferenceResourceHandle(i32 handle)
{
    if (IUiResource* r = GetResourceByHandle(handle))
        r->AddRef();
}

void UiResources::ReleaseResourceHandle(i32 handle)
{
    IUiResource* r = GetResourceByHandle(handle);
    if (!r)
        return;
    // The last reference is the manager's. At a count of 2 the caller's goes and 1 stays; at 1 the
    // call is one too many and is refused, so the resource stays loaded.
    if (r->GetRefCount() >= 2) {
        r->Release();
        return;
    }
    ZEL_LOG_ERROR("UiResourceManager::ReleaseResourceHandle - resource cannot be released anymore; possible mismatch "
                  "call \"ReferenceResourceHandle\"/\"ReleaseResourceHandle\" functions (resource name: %s, "
                  "resourceType: %s )",
                  r->GetName(), GetResourceTypeName(r->GetResourceType()));
}

// Frees what the resource holds, then the resource itself. The casts rely on GetResourceType, so
// the type set on a resource must fit its class. Cursors and frames need no branch, because their
// resources' destructors delete them.
void UiResources::DestroyResource(IUiResource* resource)
{
    const i32 type = resource->GetResourceType();
    if (type == static_cast<i32>(UIRES_TEXTURE) || type == static_cast<i32>(UIRES_DYN_TEXTURE))
        m_textures->Release(static_cast<UiResourceTexture*>(resource)->value.binding);
    else if (type == static_cast<i32>(UIRES_SOUND))
        static_cast<UiResourceSound*>(resource)->value.instance.Release();
    else if (type == static_cast<i32>(UIRES_OBJ) || type == static_cast<i32>(UIRES_PROTOTYPE)) {
        // The object lives as long as its resource; a handle already gone resolves to nothing.
        if (UiManager* ui = UiManager::Get())
            ui->RemoveUiObj(static_cast<UiResourceObj*>(resource)->value);
    }
    delete resource;
}

void UiResources::UnloadSlot(u32 slot, u32 typeIndex, bool force)
{
    TypeTable& t = m_types[typeIndex];
    Slot& s = t.slots[slot];
    IUiResource* r = s.resource;
    if (!r)
        return;
    WaitForDrawJob();
    // A count above 1 means someone besides the manager holds it. Without force the resource keeps
    // its slot and name, so its handle goes on working.
    if (r->GetRefCount() > 1) {
        ZEL_LOG_WARNING("UiResourceManager::UnloadResourceInternal - somebody holds the ui resource (name: \"%s\", "
                        "type: \"%s\")",
                        r->GetName(), TYPE_NAMES[typeIndex].name);
        if (!force)
            return;
    }
    // Name and slot are cleared before the resource is destroyed, so a lookup made during the
    // destruction no longer finds it.
    t.names.erase(r->GetName());
    s.resource = nullptr;
    // The serial must stay within the handle's 8 bits: a slot that reached the last one
    // is retired, so no old handle can ever match a new resource.
    if (s.serial < UI_RESOURCE_MAX_SERIAL)
        t.freeSlots.push_back(slot);
    // Drop the manager's reference and whatever others still hold (forced unload).
    while (r->GetRefCount() > 0)
        r->Release();
    DestroyResource(r);
}

// Null means all groups. The result is true even when held resources stayed because force was off.
bool UiResources::UnloadGroup(const char* groupName, bool force)
{
    for (u32 type : UNLOAD_ORDER) {
        const u32 index = TypeIndex(type);
        TypeTable& t = m_types[index];
        for (u32 slot = 0; slot < t.slots.size(); ++slot) {
            IUiResource* r = t.slots[slot].resource;
            if (!r)
                continue;
            const char* g = r->GetLoadGroup();
            // A resource without a load group belongs to no named group, so a named unload passes
            // it over.
            if (groupName && (!g || std::strcmp(g, groupName) != 0))
                continue;
            UnloadSlot(slot, index, force);
        }
    }
    // Cleared for a single group as well, since not everything is loaded any longer; LoadGroup
    // would otherwise refuse to bring the group back.
    m_everythingLoaded = false;
    if (groupName)
        m_loadedGroups.erase(std::remove(m_loadedGroups.begin(), m_loadedGroups.end(), groupName),
                             m_loadedGroups.end());
    else
        m_loadedGroups.clear();
    return true;
}

void UiResources::UnloadResource(i32 handle, bool force)
{
    if (!At(handle))
        return;
    // Takes slot and type index back out of the handle: 0x01020005 gives slot 5 of type 1.
    UnloadSlot(static_cast<u32>(handle) & 0xFFFFu, static_cast<u32>(handle) >> 24, force);
}

// Unloads the chosen types by force and loads them again for the groups now loaded. The new
// resources get new handles, because AddResource raises the slot's serial, so handles kept from
// before do not carry over.
void UiResources::ReloadResources(u32 typeMask)
{
    const bool textures = (typeMask & UIRES_TEXTURE) != 0;
    std::vector<WndFrame*> frames;
    std::vector<Cursor*> cursors;
    // Frames that stay would hold on to textures about to go, so they give them up now and resolve
    // them again after the first pass. Frames in the mask need none of this, as they are deleted
    // and read anew.
    if (textures && !(typeMask & UIRES_FRAME)) {
        for (Slot& s : m_types[TypeIndex(UIRES_FRAME)].slots)
            if (s.resource) {
                WndFrame* f = static_cast<UiResourceWndFrame*>(s.resource)->frame;
                if (f) {
                    f->ReleaseTextures();
                    frames.push_back(f);
                }
            }
    }
    // The same for cursors that stay; they keep textureName for the later lookup.
    if (textures && !(typeMask & UIRES_CURSOR)) {
        for (Slot& s : m_types[TypeIndex(UIRES_CURSOR)].slots)
            if (s.resource)
                if (Cursor* c = static_cast<UiResourceCursor*>(s.resource)->cursor) {
                    c->ReleaseTexture();
                    cursors.push_back(c);
                }
    }
    for (u32 type : UNLOAD_ORDER) {
        if (!(typeMask & type))
            continue;
        const u32 index = TypeIndex(type);
        // Empty slots need no test here, as UnloadSlot returns at once for them.
        for (u32 slot = 0; slot < m_types[index].slots.size(); ++slot)
            UnloadSlot(slot, index, true);
    }
    const auto pass = [&](const u32* types, size_t count) {
        const auto one = [&](const char* group) {
            for (size_t i = 0; i < count; ++i)
                if (typeMask & types[i])
                    LoadTypeOfGroup(types[i], group);
        };
        // When everything was loaded in one go no group names were recorded, so null asks for the
        // full lists instead.
        if (m_everythingLoaded)
            one(nullptr);
        else
            for (const std::string& g : m_loadedGroups)
                one(g.c_str());
    };
    pass(RELOAD_FIRST, std::size(RELOAD_FIRST));
    // These pointers still hold: they were collected only when their own type was not in the mask,
    // so the loop above did not unload their resources.
    for (WndFrame* f : frames)
        f->ResolveTextures(*this);
    for (Cursor* c : cursors)
        c->ResolveTexture();
    pass(RELOAD_SECOND, std::size(RELOAD_SECOND));
}

// Takes the resource over in both cases: stored on true, freed with its contents on false. After
// false the caller must not touch it.
bool UiResources::AddOrDestroy(IUiResource* resource)
{
    if (AddResource(resource) != -1)
        return true;
    DestroyResource(resource);
    return false;
}

// ---- Resource accessors of the UI manager's interface ----

const char* UiResources::GetString(i32 handle) const
{
    IUiResource* r = GetResourceByHandle(handle);
    // The type is tested before the cast, since a handle of another type would be read as the
    // wrong class. The text belongs to the resource and is gone once that is unloaded.
    return r && r->GetResourceType() == static_cast<i32>(UIRES_STRING)
               ? static_cast<UiResourceString*>(r)->value.c_str()
               : nullptr;
}

i32 UiResources::GetObjHandle(i32 handle) const
{
    IUiResource* r = GetResourceByHandle(handle);
    // Objects and prototypes are both stored as a UiResourceObj, so one cast serves both types.
    const bool obj = r && (r->GetResourceType() == static_cast<i32>(UIRES_OBJ) ||
                           r->GetResourceType() == static_cast<i32>(UIRES_PROTOTYPE));
    return obj ? static_cast<UiResourceObj*>(r)->value : -1;
}

u32 UiResources::GetColor(i32 handle) const
{
    IUiResource* r = GetResourceByHandle(handle);
    // A bad handle gives 0, which a colours file may also hold, so 0 alone does not show a
    // failure.
    return r && r->GetResourceType() == static_cast<i32>(UIRES_COLOR) ? static_cast<UiResourceColor*>(r)->value
                                                                       : 0u;
}


void* UiResources::GetTexture(i32 handle)
{
    const UiTextureValue* v = GetTextureValue(handle);
    // The binding is lent without a new reference, so it lasts only as long as the resource keeps
    // it.
    return v ? v->binding : nullptr;
}

zelUnk* UiResources::GetCursorObject(i32 handle)
{
    IUiResource* r = GetResourceByHandle(handle);
    return r && r->GetResourceType() == static_cast<i32>(UIRES_CURSOR) ? static_cast<UiResourceCursor*>(r)->cursor
                                                                        : nullptr;
}

zelUnk* UiResources::GetWndFrame(i32 handle)
{
    IUiResource* r = GetResourceByHandle(handle);
    return r && r->GetResourceType() == static_cast<i32>(UIRES_FRAME) ? static_cast<UiResourceWndFrame*>(r)->frame
                                                                       : nullptr;
}

// The name handed out points into the cursor and must not outlive it. A cursor without a loaded
// texture still gives true, with out.texture null.
bool UiResources::GetCursor(i32 handle, UiCursorInfo& out) const
{
    IUiResource* r = GetResourceByHandle(handle);
    if (!r || r->GetResourceType() != static_cast<i32>(UIRES_CURSOR))
        return false;
    const Cursor* c = static_cast<UiResourceCursor*>(r)->cursor;
    if (!c)
        return false;
    out.name = c->name.c_str();
    out.width = c->width;
    out.height = c->height;
    out.hotX = c->spotX;
    out.hotY = c->spotY;
    out.textureHandle = c->texture;
    const UiTextureValue* tex = GetTextureValue(c->texture);
    out.texture = tex && tex->binding ? m_textures->GetDeviceTexture(tex->binding) : nullptr;
    return true;
}

// ---- Loaders ----

template <class R, class Fill>
bool UiResources::AddNew(const char* name, const UiLoadInfo& info, i32 type, Fill&& fill)
{
    auto* r = new R();
    r->SetName(name);
    // The address is kept, so info must be the manager's own record, which is what LoadResources
    // passes to the loaders.
    r->SetLoadInfo(&info);
    r->SetResourceType(type);
    // Runs before the resource is offered, so what it hands over is already in place if
    // AddOrDestroy has to free it.
    fill(*r);
    return AddOrDestroy(r);
}

bool UiResources::LoadStrings(const UiLoadInfo& info)
{
    // The false says that no sign stands between name and value: an entry is just two strings, as
    // in "ok" "Accept".
    const NamedValueFormat format{"LoadStrings", LexTokenKind::String, "TT_STRING", false, LexTokenKind::String,
                                  "TT_STRING"};
    return ReadNamedValues(info, format, [&](const std::string& key, const LexToken& value) {
        return AddNew<UiResourceString>(key.c_str(), info, UIRES_STRING,
                                        [&](UiResourceString& r) { r.value = value.Text(); });
    });
}

bool UiResources::LoadColors(const UiLoadInfo& info)
{
    const NamedValueFormat format{"LoadColors", LexTokenKind::Name, "TT_NAME", true, LexTokenKind::Number,
                                  "TT_NUMBER"};
    return ReadNamedValues(info, format, [&](const std::string& key, const LexToken& value) {
        return AddNew<UiResourceColor>(key.c_str(), info, UIRES_COLOR, [&](UiResourceColor& r) {
            // Hexadecimal colours above 0x7FFFFFFF do not fit the lexer's int: take the bits.
            const std::string text = value.Text();
            // Base 0 follows the prefix in the text: 0xFF000000 gives 4278190080, above the
            // 2147483647 an int holds. A leading 0 alone means octal, so 010 gives 8.
            r.value = static_cast<u32>(std::strtoull(text.c_str(), nullptr, 0));
        });
    });
}

// Makes a texture resource for a whole image or a part of it; resources cut from one file share
// the loaded image and differ in their coordinates. The handle comes without a reference for the
// caller, and -1 means that what was made has been freed.
i32 UiResources::CreateTextureInternal(const char* fileName, const char* name, const UiRect& rect, bool wrapH,
                                       bool wrapV, bool dontSpew, const UiLoadInfo* info)
{
    const std::string key = TextureKey(fileName);
    const UiTextureValue* shared = nullptr;
    for (const Slot& s : m_types[TypeIndex(UIRES_TEXTURE)].slots) {
        if (!s.resource)
            continue;
        const UiTextureValue& v = static_cast<UiResourceTexture*>(s.resource)->value;
        // Both wrap flags must match as well, because the address mode belongs to the loaded
        // texture and not to the resource.
        if (v.binding && v.key == key && v.wrapH == wrapH && v.wrapV == wrapV) {
            shared = &v;
            break;
        }
    }
    UiTextureValue value;
    if (shared) {
        // This also copies the other resource's coordinates; both branches below overwrite them.
        value = *shared;
        m_textures->AddRef(value.binding);
    } else {
        WaitForDrawJob();
        value.binding = m_textures->Load(fileName, dontSpew, wrapH, wrapV);
        value.key = key;
        value.wrapH = wrapH;
        value.wrapV = wrapV;
        m_textures->GetSize(value.binding, value.width, value.height);
    }
    if (!value.binding) {
        ZEL_LOG_ERROR("UiResourceManager::CreateTextureInternal - Cannot load texture resource from file %s", fileName);
        return -1;
    }
    // A zero-sized image leaves the full coordinates rather than dividing by zero.
    const bool hasRect = ((rect.x + rect.w) - rect.x) != 0.0f || (rect.y - (rect.y + rect.h)) != 0.0f;
    // Pixels become fractions of the image: x 16, y 0, w 16, h 32 on a 64 by 64 image gives u from
    // 0.25 to 0.5 and v from 0 to 0.5. A rectangle of no width and no height stands for the whole
    // image, 0 to 1.
    if (hasRect && value.width > 0 && value.height > 0) {
        const float W = static_cast<float>(value.width), H = static_cast<float>(value.height);
        value.u0 = rect.x / W;
        value.v0 = rect.y / H;
        value.u1 = (rect.x + rect.w) / W;
        value.v1 = (rect.y + rect.h) / H;
    } else {
        value.u0 = value.v0 = 0.0f;
        value.u1 = value.v1 = 1.0f;
    }
    auto* r = new UiResourceTexture();
    r->SetName(name);
    r->SetLoadInfo(info);
    r->SetResourceType(UIRES_TEXTURE);
    r->value = value;
    const i32 handle = AddResource(r);
    // Freeing the refused resource also gives back the image reference taken above.
    if (handle == -1)
        DestroyResource(r);
    return handle;
}

bool UiResources::LoadTextures(const UiLoadInfo& info)
{
    return ReadResourceBlocks(info, "Texture", [&](Lexan& lex) {
        std::string name, fileName, rectText;
        bool wrapH = false, wrapV = false, dontSpew = false, hasRect = false;
        LexToken value;
        // The three switches fetch their value through ReadSwitch, so their conditions hold no
        // read of their own.
        ForEachKey(lex, [&](const LexToken& key) {
            if (key.Equals("name") && NextToken(lex, value))
                name = value.Text();
            else if (key.Equals("fileName") && NextToken(lex, value))
                fileName = value.Text();
            else if (key.Equals("rect") && NextToken(lex, value)) {
                rectText = value.Text();
                hasRect = true;
            } else if (key.Equals("wrapHorz"))
                wrapH = ReadSwitch(lex);
            else if (key.Equals("wrapVert"))
                wrapV = ReadSwitch(lex);
            else if (key.Equals("dontSpew"))
                dontSpew = ReadSwitch(lex);
        });
        UiRect rect;
        bool rectOk = true;
        if (hasRect) {
            std::string parts[4];
            // Only the first UI_TEXTURE_RECT_CHARS characters count. Parts are split at blanks, so
            // "0 0 64 32" gives four numbers, while "0,0,64,32" is a single part and fails.
            const std::string cut = rectText.substr(0, UI_TEXTURE_RECT_CHARS);
            if (SplitParts(cut, parts, 4) == 4) {
                rect = UiRect{std::strtof(parts[0].c_str(), nullptr), std::strtof(parts[1].c_str(), nullptr),
                              std::strtof(parts[2].c_str(), nullptr), std::strtof(parts[3].c_str(), nullptr)};
            } else {
                ZEL_LOG_ERROR("UiResourceManager::LoadTextures error - invalid rect for texture (texName=%s, "
                              "rectStr=%s)",
                              name.c_str(), rectText.c_str());
                rectOk = false;
            }
        }
        // A bad rectangle fails the entry; the texture still loads whole.
        return CreateTextureInternal(fileName.c_str(), name.c_str(), rect, wrapH, wrapV, dontSpew, &info) != -1 &&
               rectOk;
    });
}

i32 UiResources::LoadTexture(const char* name, const char* fileName, const UiRect& rect, bool wrapH, bool wrapV,
                             bool dontSpew)
{
    if (!name || !*name) {
        ZEL_LOG_ERROR("UiResourceManager::LoadTexture - empty resource name");
        return -1;
    }
    // Checked here because TextureKey walks the file name without a null test.
    if (!fileName || !*fileName) {
        ZEL_LOG_ERROR("UiResourceManager::LoadTexture - empty file name for resource %s", name);
        return -1;
    }
    const i32 handle = CreateTextureInternal(fileName, name, rect, wrapH, wrapV, dontSpew, nullptr);
    // The caller gets a reference on top of the manager's, as with GetResourceHandleByName, and
    // gives it back through ReleaseResourceHandle. After a failed load the handle is -1 and no
    // reference is added.
    ReferenceResourceHandle(handle);
    return handle;
}

bool UiResources::LoadDynTextures(const UiLoadInfo& info)
{
    return ReadResourceBlocks(info, "DynTexture", [&](Lexan& lex) {
        std::string name, sizeText;
        ReadNameAndText(lex, "size", name, sizeText);
        std::string parts[2];
        // Both stay 0 when the size text is not exactly two parts, so the range check below
        // refuses the entry.
        long w = 0, h = 0;
        if (SplitParts(sizeText, parts, 2) == 2) {
            w = std::strtol(parts[0].c_str(), nullptr, 10);
            h = std::strtol(parts[1].c_str(), nullptr, 10);
        } else {
            ZEL_LOG_ERROR("UiResourceManager::LoadDynTextures error - invalid size for texture (texName=%s, "
                          "rectStr=%s)",
                          name.c_str(), sizeText.c_str());
        }
        // A zero or oversized render target is refused: a hostile size would exhaust memory.
        const long maxSize = static_cast<long>(m_textures->GetMaxSize());
        if (w <= 0 || h <= 0 || w > maxSize || h > maxSize) {
            ZEL_LOG_ERROR("UiResourceManager::LoadDynTextures error - cannot create dynamic texture (texName=%s)",
                          name.c_str());
            return false;
        }
        // All the UI's render targets together stay under the texture-memory budget.
        const u64 bytes = u64(w) * u64(h) * UI_DYN_TEXTURE_TEXEL_BYTES;
        const u64 live = GetDynTextureBytes();
        if (live + bytes > UI_DYN_TEXTURE_BUDGET_BYTES) {
            ZEL_LOG_ERROR("UiResourceManager::LoadDynTextures error - dynamic texture %s (%ldx%ld) in %s would take "
                          "the UI's render targets past %llu MiB; it is refused",
                          name.c_str(), w, h, info.fileName.c_str(),
                          static_cast<unsigned long long>(UI_DYN_TEXTURE_BUDGET_BYTES >> 20));
            return false;
        }
        WaitForDrawJob();
        UiTextureValue tex;
        // The texture source gets a prefixed name: the resource "Map" asks for "UiDyn_Map".
        tex.binding = m_textures->CreateDynamic(("UiDyn_" + name).c_str(), static_cast<u32>(w), static_cast<u32>(h));
        if (!tex.binding) {
            ZEL_LOG_ERROR("UiResourceManager::LoadDynTextures error - cannot create dynamic texture (texName=%s)",
                          name.c_str());
            return false;
        }
        tex.width = static_cast<u32>(w);
        tex.height = static_cast<u32>(h);
        // If the name is already taken, AddOrDestroy releases the new render target again.
        return AddNew<UiResourceTexture>(name.c_str(), info, UIRES_DYN_TEXTURE,
                                         [&](UiResourceTexture& r) { r.value = tex; });
    });
}

// Added up from the slots at each call, so there is no counter to keep in step with loads and
// unloads. A 256 by 128 texture counts as 32768 times UI_DYN_TEXTURE_TEXEL_BYTES.
u64 UiResources::GetDynTextureBytes() const
{
    u64 bytes = 0;
    for (const Slot& slot : m_types[TypeIndex(UIRES_DYN_TEXTURE)].slots) {
        const auto* r = static_cast<const UiResourceTexture*>(slot.resource);
        if (r)
            bytes += u64(r->GetValue().width) * r->GetValue().height * UI_DYN_TEXTURE_TEXEL_BYTES;
    }
    return bytes;
}

bool UiResources::LoadCursors(const UiLoadInfo& info)
{
    return ReadResourceBlocks(info, "Cursor", [&](Lexan& lex) {
        // The cursor belongs to this block until AddNew takes it. One without a name is deleted
        // here, and its destructor gives back a texture it may have resolved already.
        auto* cursor = new Cursor();
        if (!cursor->Load(lex, *this)) {
            ZEL_LOG_ERROR("UiResourceManager::LoadCursors - cursor without a name (file %s)", info.fileName.c_str());
            delete cursor;
            return false;
        }
        return AddNew<UiResourceCursor>(cursor->name.c_str(), info, UIRES_CURSOR,
                                        [&](UiResourceCursor& r) { r.cursor = cursor; });
    });
}

// Reads entries of the form "Frame <name> { class <class> ... }". The name stands before the
// brace, so ReadResourceBlocks does not fit. The class has to come first, because it decides which
// object reads the rest of the block.
bool UiResources::LoadFrames(const UiLoadInfo& info)
{
    return ReadResourceFile(info, [&](Lexan& lex, const LexToken& tok) {
        if (!tok.Equals("Frame"))
            return Entry::Ok;
        LexToken nameTok;
        if (!lex.ReadToken(nameTok) || !ExpectOpenBrace(lex))
            return Entry::Failed;
        const std::string name = nameTok.Text();
        LexToken cls;
        bool got = false;
        // Passes over punctuation in front of the class key but stops at a closing brace. The flag
        // got tells a token from the end of the file.
        while ((got = lex.ReadToken(cls)) && cls.kind == LexTokenKind::Punctuation && !cls.IsChar('}')) {
        }
        if (!got || !cls.Equals("class")) {
            ZEL_LOG_ERROR("Invalid token %s; <class> expected (frame name=%s)", got ? cls.Text().c_str() : "",
                          name.c_str());
            // After a closing brace the lexer is already past the block, and skipping then would
            // swallow the next entry.
            if (got && !cls.IsChar('}'))
                SkipBlock(lex);
            return Entry::Failed;
        }
        LexToken className;
        WndFrame* frame = lex.ReadToken(className) ? WndFrame::Create(className.Text().c_str()) : nullptr;
        if (!frame) {
            ZEL_LOG_ERROR("Unhandled frame class: %s (frame name=%s)", className.Text().c_str(), name.c_str());
            // Moves the lexer past the block, so the next entry is read from its start.
            SkipBlock(lex);
            return Entry::Failed;
        }
        // The result is kept rather than tested at once: a frame that failed to load is still
        // added, so that a resource owns it, but the entry counts as failed.
        const bool loaded = frame->Load(lex, *this);
        const bool added =
            AddNew<UiResourceWndFrame>(name.c_str(), info, UIRES_FRAME, [&](UiResourceWndFrame& r) { r.frame = frame; });
        return EntryOf(loaded && added);
    });
}

bool UiResources::LoadSounds(const UiLoadInfo& info)
{
    return ReadResourceBlocks(info, "Sound", [&](Lexan& lex) {
        std::string name, scriptName;
        ReadNameAndText(lex, "scriptName", name, scriptName);
        if (SoundSystem* sound = SoundSystem::Get(); sound && !scriptName.empty())
            sound->PrecacheScript(scriptName.c_str());
        SoundScriptInstance instance = SoundScriptInstance::Create(scriptName.c_str());
        // With the sound off nothing can load and nothing is wrong: the resource exists
        // by name and plays nothing.
        if (!instance.HasSounds() && SoundSystem::IsSoundOn()) {
            // No resource owns the instance yet, so it is released by hand; once stored,
            // DestroyResource does this.
            instance.Release();
            ZEL_LOG_ERROR("Cannot load sound from script \"%s\"", scriptName.c_str());
            return false;
        }
        return AddNew<UiResourceSound>(name.c_str(), info, UIRES_SOUND, [&](UiResourceSound& r) {
            r.value.scriptName = scriptName;
            r.value.instance = instance;
        });
    });
}

bool UiResources::RunScript(const UiLoadInfo& info)
{
    // Scripts come from data (mods): they run under the data budgets, so an endless or
    // greedy file stops with its error instead of hanging the start.
    ScriptServer* scripts = ScriptServer::Get();
    // Nothing is added to the tables, so success means just that the script ran. The server and
    // its state are tested here and again before GetLastError, as either may be absent.
    if (scripts && scripts->GetState() && scripts->RunDataFile(info.fileName.c_str()))
        return true;
    ZEL_LOG_ERROR("UiResourceManager: error while executing script( fileName=%s, error=%s)", info.fileName.c_str(),
                  scripts && scripts->GetState() ? scripts->GetLastError() : "no script state");
    return false;
}

bool UiResources::LoadUiObjects(const UiLoadInfo& info, u32 type)
{
    return ReadResourceFile(info, [&](Lexan&, const LexToken& tok) {
        // A string names the script table of one object; tokens of other kinds are passed over.
        if (tok.kind != LexTokenKind::String)
            return Entry::Ok;
        const std::string tablePath = tok.Text();
        UiManager* ui = UiManager::Get();
        // Here -1 covers a missing manager as well as a failed creation, so once a handle came
        // back ui is not null.
        const i32 handle = ui ? ui->CreateUiObjFromScript(tablePath.c_str()) : -1;
        UiObj* object = handle != -1 ? ui->GetUiObj(handle) : nullptr;
        if (!object || !object->IsAlive()) {
            ZEL_LOG_ERROR("UiResourceManager::LoadUiObjects - cannot create UiObj (file: %s)", info.fileName.c_str());
            return Entry::Failed;
        }
        // A window runs its script's F_Init (else its own) and then its children's.
        if (Wnd* wnd = DynamicCast<Wnd>(object))
            wnd->PostLoad();
        else
            object->Init();
        // The initialisation may have removed the object (scripts are data).
        object = ui->GetUiObj(handle);
        if (!object) {
            ZEL_LOG_ERROR("UiResourceManager::LoadUiObjects - cannot create UiObj (file: %s)", info.fileName.c_str());
            return Entry::Failed;
        }
        // A top-level definition carries no name of its own: it is known by the last part
        // of its table path ("UI.Panel" is "Panel"), which is also its resource name.
        if (!*object->GetName()) {
            const size_t dot = tablePath.find_last_of('.');
            // A path without a dot is taken whole.
            object->SetName(tablePath.c_str() + (dot == std::string::npos ? 0 : dot + 1));
        }
        // The resource keeps the handle rather than the pointer, since the object can be removed
        // while the resource lives on. If the name is taken, AddOrDestroy has the UiManager remove
        // the object.
        return EntryOf(AddNew<UiResourceObj>(object->GetName(), info, static_cast<i32>(type),
                                             [&](UiResourceObj& r) { r.value = handle; }));
    });
}

// ---- Resource objects ----

IUiResource::~IUiResource()
{
    // UnloadSlot brings the count to 0 before it deletes, so the warning marks a resource deleted
    // in another way while still referenced.
    if (m_refCount >= 1)
        ZEL_LOG_WARNING("~UiResourceT: refCount is not 0");
}

void IUiResource::SetName(const char* name)
{
    // Null becomes an empty name, which AddResource refuses. Names that agree up to the cut below
    // count as duplicates within a type.
    m_name.assign(name ? name : "");
    if (m_name.size() > UI_RESOURCE_NAME_MAX)
        m_name.resize(UI_RESOURCE_NAME_MAX);
}

UiResourceCursor::~UiResourceCursor()
{
    // The resource owns the cursor, and deleting it gives back its texture reference.
    delete cursor;
}

UiResourceWndFrame::~UiResourceWndFrame()
{
    delete frame;
}

Cursor::~Cursor()
{
    // This reaches through owner, so a cursor must be deleted while its UiResources still exists.
    ReleaseTexture();
}

void Cursor::ReleaseTexture()
{
    // The reference goes back once: texture is -1 afterwards, so a second call or the destructor
    // does nothing. textureName stays for ResolveTexture.
    if (owner && texture != -1)
        owner->ReleaseResourceHandle(texture);
    texture = -1;
}

void Cursor::ResolveTexture()
{
    // Looks the name up only while no texture is held, so repeated calls do not pile up
    // references. When the name is not found texture stays -1 and a later call can try again.
    if (owner && texture == -1 && !textureName.empty())
        texture = owner->GetResourceHandleByName(textureName.c_str(), UIRES_TEXTURE);
}

bool Cursor::Load(Lexan& lex, UiResources& resources)
{
    // Set before the keys are read, because the texture key resolves through owner at once.
    owner = &resources;
    const auto readNumber = [&lex]() {
        LexToken v;
        // A token that is not a number is used up and counts as 0.
        return lex.ReadToken(v) && v.IsNumber() ? v.GetFloat() : 0.0f;
    };
    LexToken value;
    ForEachKey(lex, [&](const LexToken& key) {
        if (key.Equals("name") && lex.ReadToken(value)) {
            name = value.Text();
            if (name.size() > UI_RESOURCE_NAME_MAX)
                name.resize(UI_RESOURCE_NAME_MAX);
        } else if (key.Equals("texture") && lex.ReadToken(value)) {
            // A second texture key replaces the first. The old handle must go first, because
            // ResolveTexture acts only while texture is -1 and would otherwise keep the former
            // image.
            ReleaseTexture();
            textureName = value.Text();
            ResolveTexture();
        } else if (key.Equals("size")) {
            // Two numbers follow in a fixed order: size 32 24 gives width 32 and height 24.
            width = readNumber();
            height = readNumber();
        } else if (key.Equals("spot")) {
            spotX = readNumber();
            spotY = readNumber();
        }
    });
    // Only the name is required, since AddResource refuses a resource without one; the remaining
    // keys may be absent.
    return !name.empty();
}

} // namespace zel
