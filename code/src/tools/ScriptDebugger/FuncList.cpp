#include "tools/FuncList.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include <lua.hpp>

#include "kernel/FileServer.h"
#include "kernel/Log.h"
#include "kernel/Str.h"

namespace zel {

namespace {

// Whether a function's source names a file: absolute sources are the script server's
// full paths (trusted), relative ones must be safe data names; compiled strings and
// anything with a line break never are.
bool FuncListSourceIsFile(const char* source)
{
    if (!source || !*source || StrLen(source) >= FixedPath::Capacity || std::strchr(source, '\n'))
        return false;
    FileServer* files = FileServer::Get();
    if (FileServer::IsAbsolutePath(source))
        return files->FileExists(source, FILE_ACCESS_TRUSTED);
    return !FileServer::IsUnsafeName(source) && files->FileExists(source, FILE_ACCESS_DATA);
}

} // namespace

// The walk, run inside a protected call on the state.
struct FuncListWalker {
    FuncList& list;
    lua_State* L;
    int tableIndex[FUNCLIST_MAX_DEPTH] = {}; // stack indices of the tables being walked
    u32 depth = 0;                           // tables on the walk's stack
    bool full = false;
    bool tooDeep = false;
    // Sources are interned strings: each is checked once and numbered (-1: no file).
    std::unordered_map<const void*, int> sourceIds;
    std::vector<const char*> sources;  // by number
    std::vector<int> entrySource;      // the source number of each entry
    const void* lastSource = nullptr;
    int lastId = -1;

    int SourceId(const char* source)
    {
        if (source == lastSource)
            return lastId;
        auto found = sourceIds.find(source);
        int id = -1;
        if (found != sourceIds.end()) {
            id = found->second;
        } else {
            if (FuncListSourceIsFile(source)) {
                id = int(sources.size());
                sources.push_back(source);
            }
            sourceIds.emplace(source, id);
        }
        lastSource = source;
        lastId = id;
        return id;
    }

    bool OnStack(int index) const
    {
        for (u32 i = 0; i < depth; ++i)
            if (lua_rawequal(L, tableIndex[i], index))
                return true;
        return false;
    }

    bool Full()
    {
        if (list.m_tables.size() < FUNCLIST_MAX_TABLES && list.m_entries.size() < FUNCLIST_MAX_ENTRIES)
            return false;
        if (!full)
            ZEL_LOG_WARNING("Not enough space to store functions declarations!");
        full = true;
        return true;
    }

    // Walks the table on top of the stack (one of the walk's stack) under path (null for
    // the globals). [-0, +0]
    void Walk(const char* path)
    {
        if (path && (std::strcmp(path, "debug") == 0 || std::strcmp(path, "debug.watches") == 0 ||
                     std::strcmp(path, "debug.env") == 0))
            return;
        if (Full())
            return;
        const int table = lua_gettop(L);
        int tableRecord = -1;
        lua_checkstack(L, 6);
        tableIndex[depth++] = table;
        lua_pushnil(L);
        while (lua_next(L, table)) { // [key, value]
            if (Full()) {
                lua_pop(L, 2);
                break;
            }
            char key[FUNCLIST_KEY_SIZE];
            const int keyType = lua_type(L, -2);
            if (keyType == LUA_TNUMBER) {
                std::snprintf(key, sizeof key, "%f", lua_tonumber(L, -2));
            } else if (keyType == LUA_TSTRING) {
                size_t length = 0;
                const char* text = lua_tolstring(L, -2, &length);
                length = std::min(length, sizeof key - 1);
                std::memcpy(key, text, length);
                key[length] = 0;
            } else {
                lua_pop(L, 1);
                continue;
            }
            const int valueType = lua_type(L, -1);
            if (valueType == LUA_TFUNCTION) {
                AddFunction(path, key, tableRecord);
            } else if (valueType == LUA_TTABLE && !OnStack(lua_gettop(L))) {
                if (depth >= FUNCLIST_MAX_DEPTH) {
                    tooDeep = true;
                } else {
                    char child[512];
                    if (!path)
                        std::snprintf(child, sizeof child, "%s", key);
                    else if (keyType == LUA_TSTRING)
                        std::snprintf(child, sizeof child, "%s.%s", path, key);
                    else
                        std::snprintf(child, sizeof child, "%s[ %s ]", path, key);
                    FixedString<144> cut(child);
                    lua_pushvalue(L, -1);
                    Walk(cut.CStr());
                    lua_pop(L, 1);
                }
            }
            lua_pop(L, 1);
        }
        --depth;
    }

    // The function on top: recorded when it is a Lua function of a file. [-0, +0]
    void AddFunction(const char* path, const char* key, int& tableRecord)
    {
        lua_Debug ar;
        lua_pushvalue(L, -1);
        if (!lua_getinfo(L, ">S", &ar) || !ar.what || std::strcmp(ar.what, "Lua") != 0)
            return;
        const int source = SourceId(ar.source);
        if (source < 0)
            return;
        list.m_entries.emplace_back();
        FuncListEntry& entry = list.m_entries.back();
        entry.info.source.Assign(ar.source);
        entry.info.kind.Assign(ar.what);
        entry.info.firstLine = ar.linedefined;
        entry.info.lastLine = ar.lastlinedefined;
        entry.name.Assign(key);
        if (path) {
            if (tableRecord < 0) {
                FuncListTable record;
                record.path.Assign(path);
                list.m_tables.push_back(record);
                tableRecord = int(list.m_tables.size()) - 1;
            }
            entry.table = tableRecord;
        }
        entrySource.push_back(source);
    }
};

namespace {

int FuncListWalkBody(lua_State* L)
{
    FuncListWalker& walker = *static_cast<FuncListWalker*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    walker.Walk(nullptr);
    return 0;
}

} // namespace

FuncList::FuncList()
{
    m_tables.reserve(FUNCLIST_MAX_TABLES);
    m_entries.reserve(FUNCLIST_MAX_ENTRIES);
    m_order.reserve(FUNCLIST_MAX_ENTRIES);
}

bool FuncList::Rebuild(lua_State* L)
{
    m_tables.clear();
    m_entries.clear();
    m_order.clear();
    m_selBegin = m_selEnd = 0;
    if (!L)
        return false;
    FuncListWalker walker{*this, L};
    const int status = lua_cpcall(L, &FuncListWalkBody, &walker);
    if (status != 0) {
        ZEL_LOG_ERROR("FuncList::Rebuild: %s", lua_isstring(L, -1) ? lua_tostring(L, -1) : "error");
        lua_pop(L, 1);
    }
    if (walker.tooDeep)
        ZEL_LOG_WARNING("FuncList::Rebuild: tables nested deeper than %u levels were not walked", FUNCLIST_MAX_DEPTH);
    // Sorted by source, then name, both without letter case. Sources are ranked once
    // (equal ranks for names that differ in case only), so the sort compares numbers and
    // short names rather than long paths, and moves indices rather than records.
    const size_t sourceCount = walker.sources.size();
    std::vector<int> byText(sourceCount);
    for (size_t i = 0; i < sourceCount; ++i)
        byText[i] = int(i);
    std::sort(byText.begin(), byText.end(),
              [&](int a, int b) { return StrICmp(walker.sources[size_t(a)], walker.sources[size_t(b)]) < 0; });
    std::vector<int> rank(sourceCount);
    for (size_t i = 0; i < sourceCount; ++i) {
        const bool same = i > 0 && StrICmp(walker.sources[size_t(byText[i - 1])], walker.sources[size_t(byText[i])]) == 0;
        rank[size_t(byText[i])] = same ? rank[size_t(byText[i - 1])] : int(i);
    }
    // Each entry's sort key: its source's rank and its name's first 8 characters folded
    // to lower case, big-endian, so that most comparisons are two numbers.
    struct SortKey {
        int rank;
        u64 prefix;
        bool shortName; // the prefix is the whole name
        u32 index;
    };
    std::vector<SortKey> keys(m_entries.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        const FuncListEntry& e = m_entries[i];
        u64 prefix = 0;
        const u32 n = e.name.Length();
        for (u32 c = 0; c < 8; ++c) {
            unsigned char ch = c < n ? static_cast<unsigned char>(e.name[c]) : 0;
            if (ch >= 'A' && ch <= 'Z')
                ch = static_cast<unsigned char>(ch - 'A' + 'a');
            prefix = (prefix << 8) | ch;
        }
        keys[i] = SortKey{rank[size_t(walker.entrySource[i])], prefix, n <= 8, u32(i)};
    }
    // A stable sort keeps the walk's order among equal names.
    std::stable_sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) {
        return a.rank != b.rank ? a.rank < b.rank : a.prefix < b.prefix;
    });
    // Names longer than their prefix: runs of an equal prefix are ordered by the whole name.
    for (size_t begin = 0; begin < keys.size();) {
        size_t end = begin + 1;
        bool allShort = keys[begin].shortName;
        while (end < keys.size() && keys[end].rank == keys[begin].rank && keys[end].prefix == keys[begin].prefix) {
            allShort = allShort && keys[end].shortName;
            ++end;
        }
        if (!allShort)
            std::stable_sort(keys.begin() + long(begin), keys.begin() + long(end), [&](const SortKey& a, const SortKey& b) {
                return StrICmp(m_entries[a.index].name.CStr(), m_entries[b.index].name.CStr()) < 0;
            });
        begin = end;
    }
    m_order.resize(keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        m_order[i] = keys[i].index;
    return status == 0;
}

void FuncList::SelectFile(const char* fileName)
{
    m_selBegin = m_selEnd = 0;
    if (!fileName)
        return;
    auto sourceOf = [this](u32 index) { return m_entries[index].info.source.CStr(); };
    auto first = std::lower_bound(m_order.begin(), m_order.end(), fileName,
                                  [&](u32 e, const char* name) { return StrICmp(sourceOf(e), name) < 0; });
    auto last = std::upper_bound(first, m_order.end(), fileName,
                                 [&](const char* name, u32 e) { return StrICmp(name, sourceOf(e)) < 0; });
    m_selBegin = u32(first - m_order.begin());
    m_selEnd = u32(last - m_order.begin());
}

const FuncListEntry* FuncList::FindByLine(int line) const
{
    for (u32 i = m_selBegin; i < m_selEnd; ++i) {
        const FuncListEntry& e = m_entries[m_order[i]];
        if (e.info.firstLine <= line && line <= e.info.lastLine)
            return &e;
    }
    return nullptr;
}

const FuncListEntry* FuncList::FindByName(const char* fullName) const
{
    if (!fullName)
        return nullptr;
    const size_t length = std::strlen(fullName);
    for (u32 i = m_selBegin; i < m_selEnd; ++i) {
        const FuncListEntry& e = m_entries[m_order[i]];
        if (e.table < 0) {
            if (std::strcmp(e.name.CStr(), fullName) == 0)
                return &e;
            continue;
        }
        const FixedString<144>& path = m_tables[size_t(e.table)].path;
        if (length > path.Length() && std::strncmp(fullName, path.CStr(), path.Length()) == 0 &&
            fullName[path.Length()] == '.' && std::strcmp(fullName + path.Length() + 1, e.name.CStr()) == 0)
            return &e;
    }
    return nullptr;
}

FixedString<200> FuncList::GetFullName(const FuncListEntry& entry) const
{
    FixedString<200> out;
    if (entry.table >= 0 && !m_tables[size_t(entry.table)].path.IsEmpty()) {
        out.Assign(m_tables[size_t(entry.table)].path.CStr());
        out.Append(".");
    }
    out.Append(entry.name.CStr());
    return out;
}

} // namespace zel
