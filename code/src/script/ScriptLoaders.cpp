// The chunk loaders scripts can reach, in place of the base library's: load and
// loadstring refuse precompiled chunks (the library does not verify bytecode, so a
// crafted chunk would corrupt memory), and loadfile and dofile read text through the
// file server under its rules for names from data (relative, no "..").
#include <cstring>

#include "kernel/FileServer.h"
#include "kernel/ReadBuffers.h"
#include "script/ScriptCallContext.h"
#include "script/ScriptInternal.h"

namespace zel::script {

namespace {

// Loads a text chunk, refusing a precompiled one. [-0, +1]: the function, or nil and the
// message (the base library's convention). Returns the number of values pushed.
int LoadText(lua_State* L, const char* text, size_t size, const char* chunkName)
{
    int status;
    if (size > 0 && text[0] == BINARY_CHUNK_MARK) {
        lua_pushfstring(L, "'%s': precompiled chunks are not accepted", chunkName);
        status = LUA_ERRSYNTAX;
    } else {
        status = luaL_loadbuffer(L, text, size, chunkName);
    }
    if (status == 0)
        return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

// A chunk name a script gives that names a file of the UI's scripts is marked with a
// leading '=' (shown as it stands in messages): what the player's input may do is told by
// the files of the functions on the stack (ScriptCallContext::IsFromPlayerInput), so no
// script chunk may take such a name. [-0, +0 or +1]: the name to use.
const char* ScriptChunkName(lua_State* L, const char* name)
{
    if (!std::strstr(name, SCRIPT_UI_FOLDER))
        return name;
    return lua_pushfstring(L, "=(script) %s", name);
}

// loadstring(text [, chunkname]): the function, or nil and the message. Without a name the
// text itself names the chunk (no file path is a chunk that compiles).
int Lua_LoadString(lua_State* L)
{
    size_t size = 0;
    const char* text = luaL_checklstring(L, 1, &size);
    lua_settop(L, 2);
    const char* chunkName = lua_isnoneornil(L, 2) ? text : ScriptChunkName(L, luaL_checkstring(L, 2));
    return LoadText(L, text, size, chunkName);
}

// load(reader [, chunkname]): the pieces are gathered first, so that the first byte can
// be checked before the library sees any of them. Results as loadstring.
int Lua_Load(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_settop(L, 2);
    const char* chunkName = "=(load)";
    if (!lua_isnoneornil(L, 2)) {
        chunkName = ScriptChunkName(L, luaL_checkstring(L, 2));
        if (lua_gettop(L) > 2)
            lua_replace(L, 2); // the marked name stays anchored in slot 2
    }
    luaL_Buffer pieces;
    luaL_buffinit(L, &pieces);
    for (;;) {
        lua_pushvalue(L, 1);
        lua_call(L, 0, 1);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            break;
        }
        if (!lua_isstring(L, -1))
            return luaL_error(L, "reader function must return a string");
        if (lua_objlen(L, -1) == 0) {
            lua_pop(L, 1);
            break;
        }
        luaL_addvalue(&pieces);
    }
    luaL_pushresult(&pieces);
    size_t size = 0;
    const char* text = lua_tolstring(L, -1, &size);
    // The text stays below the result as its anchor.
    return LoadText(L, text, size, chunkName);
}

// Reads a file through the file server and loads it. [-0, +1 or +2] as LoadText.
int LoadFile(lua_State* L, const char* name)
{
    FileServer* files = FileServer::Get();
    void* data = nullptr;
    u32 size = 0;
    if (!files->ReadFile(name, &data, &size)) {
        lua_pushnil(L);
        lua_pushfstring(L, "could not read file '%s'", name);
        return 2;
    }
    FixedPath chunkName;
    if (!files->GetFullPath(name, chunkName))
        chunkName.Assign(name);
    // The buffer goes back before anything that could raise an error.
    const char* text = static_cast<const char*>(data);
    if (size > 0 && text[0] == BINARY_CHUNK_MARK) {
        ReadBuffers::Release(data);
        lua_pushnil(L);
        lua_pushfstring(L, "'%s': precompiled chunks are not accepted", chunkName.CStr());
        return 2;
    }
    const int status = luaL_loadbuffer(L, text, size, chunkName.CStr()); // protected: never raises
    ReadBuffers::Release(data);
    if (status == 0)
        return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

// loadfile(name): the function, or nil and the message.
int Lua_LoadFile(lua_State* L)
{
    return LoadFile(L, luaL_checkstring(L, 1));
}

// dofile(name): runs the file and returns its results; a load error is raised.
int Lua_DoFile(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    lua_settop(L, 1);
    if (LoadFile(L, name) != 1)
        return lua_error(L);
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - 1;
}

} // namespace

void InstallSafeLoaders(lua_State* L)
{
    const luaL_Reg loaders[] = {
        {"loadstring", &Lua_LoadString}, {"load", &Lua_Load},  {"loadfile", &Lua_LoadFile},
        {"dofile", &Lua_DoFile},         {nullptr, nullptr},
    };
    for (const luaL_Reg* r = loaders; r->name; ++r) {
        lua_pushstring(L, r->name);
        lua_pushcfunction(L, r->func);
        lua_rawset(L, LUA_GLOBALSINDEX);
    }
}

} // namespace zel::script
