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

bool FuncListLess(const FuncListEntry& a, const FuncListEntry& b)
{
    const int bySource = StrICmp(a.info.source.CStr(), b.info.source.CStr());
    if (bySource != 0)
        return bySource < 0;
    return StrICmp(a.name.CStr(), b.name.CStr()) < 0;
}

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
    std::unordered_map<const void*, bool> sourceIsFile; // sources are interned strings

    bool IsFile(const char* source)
    {
        auto found = sourceIsFile.find(source);
        if (found != sourceIsFile.end())
            return found->second;
        const bool file = FuncListSourceIsFile(source);
        sourceIsFile.emplace(source, file);
        return file;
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
                std::snprintf(key, sizeof key, "%s", lua_tostring(L, -2));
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
        if (!lua_getinfo(L, ">S", &ar) || !ar.what || std::strcmp(ar.what, "Lua") != 0 || !IsFile(ar.source))
            return;
        FuncListEntry entry;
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
        list.m_entries.push_back(entry);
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
}

bool FuncList::Rebuild(lua_State* L)
{
    m_tables.clear();
    m_entries.clear();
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
    std::sort(m_entries.begin(), m_entries.end(), &FuncListLess);
    return status == 0;
}

void FuncList::SelectFile(const char* fileName)
{
    FuncListEntry key;
    key.info.source.Assign(fileName ? fileName : "");
    auto bySource = [](const FuncListEntry& a, const FuncListEntry& b) {
        return StrICmp(a.info.source.CStr(), b.info.source.CStr()) < 0;
    };
    auto range = std::equal_range(m_entries.begin(), m_entries.end(), key, bySource);
    m_selBegin = u32(range.first - m_entries.begin());
    m_selEnd = u32(range.second - m_entries.begin());
    if (!fileName)
        m_selBegin = m_selEnd = 0;
}

const FuncListEntry* FuncList::FindByLine(int line) const
{
    for (u32 i = m_selBegin; i < m_selEnd; ++i)
        if (m_entries[i].info.firstLine <= line && line <= m_entries[i].info.lastLine)
            return &m_entries[i];
    return nullptr;
}

const FuncListEntry* FuncList::FindByName(const char* fullName) const
{
    if (!fullName)
        return nullptr;
    const size_t length = std::strlen(fullName);
    for (u32 i = m_selBegin; i < m_selEnd; ++i) {
        const FuncListEntry& e = m_entries[i];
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
