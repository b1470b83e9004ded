#include "script/ScriptServer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "kernel/ReadBuffers.h"
#include "kernel/Str.h"
#include "script/ScriptCallContext.h"
#include "script/ScriptDebug.h"
#include "script/ScriptInternal.h"

namespace zel {

namespace script {

lua_State* g_liveState = nullptr;

int RoundNumberToInt(double value)
{
    if (!(std::fabs(value) < 9223372036854775808.0))
        return 0;
    return static_cast<int>(static_cast<u32>(static_cast<i64>(std::nearbyint(value))));
}

int TruncNumberToInt(double value)
{
    return static_cast<int>(TruncNumberToUInt(value));
}

u32 TruncNumberToUInt(double value)
{
    if (!(std::fabs(value) < 9223372036854775808.0))
        return 0;
    return static_cast<u32>(static_cast<u64>(static_cast<i64>(value)));
}

void* ScriptAlloc(UnlockedMemoryManager& heap, void* block, size_t oldSize, size_t newSize)
{
    if (newSize == 0) {
        if (block && oldSize != 0)
            heap.Free(block);
        return nullptr;
    }
    if (!block || oldSize == 0)
        return heap.Alloc(newSize);
    void* moved = heap.Alloc(newSize);
    if (!moved) {
        // The library takes a failed shrink for granted never to happen (it shrinks
        // during collections, outside any protected call); the old block is big enough.
        return newSize <= oldSize ? block : nullptr;
    }
    std::memcpy(moved, block, oldSize < newSize ? oldSize : newSize);
    heap.Free(block);
    return moved;
}

// Whether the file server has the source's file; absolute sources are the binding's own
// full paths and are only looked up, names leaving the data folders never.
bool SourceIsFile(const char* source)
{
    if (!source || !*source || StrLen(source) >= FixedPath::Capacity || std::strchr(source, '\n'))
        return false;
    FileServer* files = FileServer::Get();
    if (FileServer::IsAbsolutePath(source))
        return files->FileExists(source, FILE_ACCESS_TRUSTED);
    if (FileServer::IsUnsafeName(source))
        return false;
    return files->FileExists(source, FILE_ACCESS_DATA);
}

// The message handler of every protected call the binding makes: the error value, then
// "\nStack trace:\n" and one "\t%s(%d)\n" line per active level. [-1, +1]
int Traceback(lua_State* L)
{
    // A value that is not text gets a text, so that the concatenation cannot fail.
    if (!lua_isstring(L, 1)) {
        lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
        lua_replace(L, 1);
    }
    lua_settop(L, 1);

    luaL_Buffer trace;
    luaL_buffinit(L, &trace);
    luaL_addstring(&trace, "\nStack trace:\n");
    int chosen = -1;
    const char* lastChecked = nullptr;
    lua_Debug ar;
    for (int level = 0; lua_getstack(L, level, &ar); ++level) {
        lua_getinfo(L, "Sl", &ar);
        lua_pushfstring(L, "\t%s(%d)\n", ar.source ? ar.source : "?", ar.currentline);
        luaL_addvalue(&trace);
        // Sources are interned strings: the same source is checked once.
        if (chosen < 0 && ar.source != lastChecked) {
            lastChecked = ar.source;
            if (SourceIsFile(ar.source))
                chosen = level;
        }
    }
    luaL_pushresult(&trace);
    lua_concat(L, 2); // [error, trace] -> one string at index 1

    ScriptServer* server = ScriptServer::FromState(L);
    ScriptDebugListener* listener = server ? server->GetDebugListener() : nullptr;
    if (chosen >= 0 && listener && lua_gethook(L) && lua_getstack(L, chosen, &ar) && lua_getinfo(L, "nSlu", &ar)) {
        const int top = lua_gettop(L);
        {
            ScriptDebugEvent event(L, &ar, lua_tostring(L, 1));
            listener->OnError(event);
        }
        lua_settop(L, top);
    }
    return 1;
}

namespace {

// The allocator the state is created with; ud is the server. No stack.
void* LuaAlloc(void* ud, void* block, size_t oldSize, size_t newSize)
{
    ScriptServer* server = static_cast<ScriptServer*>(ud);
    if (!block)
        oldSize = 0;
    if (!server->ChargeMemory(oldSize, newSize))
        return nullptr;
    void* result = ScriptAlloc(server->GetHeap(), block, oldSize, newSize);
    if (result || newSize == 0)
        server->AddMemory(oldSize, newSize);
    return result;
}

// Errors outside any protected call end here; the library then ends the process.
// [-0, +0]
int Panic(lua_State* L)
{
    if (lua_gettop(L) > 0 && lua_isstring(L, -1))
        ZEL_LOG_FATAL("Script server is panic! %s!", lua_tostring(L, -1));
    else
        ZEL_LOG_FATAL("Script server is panic! Unknown error!");
    return 0;
}

// The script function behind every registered native; upvalue 1 holds the native.
// Returns the values the native left above its arguments; a native that returns -1
// raises the text on top (or "#undefined error#").
int NativeTrampoline(lua_State* L)
{
    const ScriptNativeFn native = reinterpret_cast<ScriptNativeFn>(lua_touserdata(L, lua_upvalueindex(1)));
    ScriptCallContext ctx;
    ctx.state = L;
    ctx.argCount = static_cast<u32>(lua_gettop(L));
    if (native(ctx) == -1) {
        if (lua_gettop(L) == 0 || !lua_isstring(L, -1))
            lua_pushstring(L, "#undefined error#");
        return lua_error(L);
    }
    const int results = lua_gettop(L) - static_cast<int>(ctx.argCount);
    return results > 0 ? results : 0;
}

// () -> nothing: sets the global of the record's native.
int RegisterBody(lua_State* L, void* data)
{
    const ScriptFunctionRecord& record = *static_cast<const ScriptFunctionRecord*>(data);
    lua_pushstring(L, record.name);
    lua_pushlightuserdata(L, reinterpret_cast<void*>(record.function));
    lua_pushcclosure(L, &NativeTrampoline, 1);
    lua_rawset(L, LUA_GLOBALSINDEX);
    return 0;
}

bool SameName(const char* a, const char* b)
{
    if (!a || !b)
        return a == b;
    return std::strcmp(a, b) == 0;
}

u32 g_generationCounter = 0;

} // namespace
} // namespace script

using namespace script;

ScriptServer* ScriptServer::Get()
{
    Kernel::Get();
    static ScriptServer s_server;
    return &s_server;
}

ScriptServer* ScriptServer::FromState(lua_State* L)
{
    void* ud = nullptr;
    if (!L || lua_getallocf(L, &ud) != &LuaAlloc)
        return nullptr;
    return static_cast<ScriptServer*>(ud);
}

ScriptServer::ScriptServer() : m_natives(m_nativeStorage), m_heap(SCRIPT_HEAP_NAME, SCRIPT_HEAP_BUDGET)
{
    m_lastError[0] = 0;
    std::memset(m_nativeStorage, 0, sizeof(m_nativeStorage));
}

ScriptServer::~ScriptServer()
{
    Shutdown();
    m_nativeCount = 0;
    m_globals.Release();
}

void ScriptServer::ResetFields()
{
    m_state = nullptr;
    m_allocUserData = nullptr;
    m_generation = 0;
    m_tracebackRef = SCRIPT_NO_REF;
    m_vectorMetatableRef = SCRIPT_NO_REF;
    m_quatMetatableRef = SCRIPT_NO_REF;
    m_guardRef = SCRIPT_NO_REF;
}

void ScriptServer::SetLastError(const char* format, ...)
{
    char text[SCRIPT_LAST_ERROR_SIZE];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (n < 0)
        text[0] = 0;
    std::memcpy(m_lastError, text, sizeof(text));
    m_lastError[SCRIPT_LAST_ERROR_SIZE - 1] = 0;
}

bool ScriptServer::Initialize()
{
    MemoryTagScope tag("ScriptServer");
    if (m_state) {
        ZEL_LOG_WARNING("ScriptServer::Initialize: the script state exists already");
        return true;
    }
    m_heapRegistered = Kernel::Get()->RegisterUnlockedMemoryManager(&m_heap);
    m_nativeCount = 0;
    m_debugListener = nullptr;
    m_lastError[0] = 0;
    m_allocUserData = this;
    m_luaBytes = 0;
    m_budget = BudgetState();
    m_memoryFailures.Reset();

    lua_State* L = lua_newstate(&LuaAlloc, m_allocUserData);
    if (!L) {
        SetLastError("Initialization error: failed to create new lua state");
        if (m_heapRegistered)
            Kernel::Get()->UnregisterUnlockedMemoryManager(&m_heap);
        m_heapRegistered = false;
        m_allocUserData = nullptr;
        return false;
    }
    m_state = L;
    g_liveState = L;
    lua_gc(L, LUA_GCSETPAUSE, SCRIPT_GC_PAUSE);
    lua_gc(L, LUA_GCSETSTEPMUL, SCRIPT_GC_STEPMUL);
    lua_atpanic(L, &Panic);
    // The head of the registry's free list of references holds a number from the start
    // (0: empty), so that neither it nor a freed slot ever holds nil: taking and giving
    // back a reference then never adds a key, and never allocates.
    lua_pushinteger(L, 0);
    lua_rawseti(L, LUA_REGISTRYINDEX, 0);

    // Each library leaves its table on the stack (the base library also the coroutine
    // table): seven values stay at the bottom for the life of the state.
    luaopen_base(L);
    luaopen_table(L);
    luaopen_string(L);
    luaopen_math(L);
    OpenRestrictedDebug(L);
    OpenBitLibrary(L);
    InstallSafeLoaders(L);
    InstallCheckedLibraryFunctions(L);

    InitObjectSeal();
    if (++g_generationCounter == 0)
        ++g_generationCounter;
    m_generation = g_generationCounter;

    InstallVectorTypes(*this, L, m_vectorMetatableRef, m_quatMetatableRef);
    for (auto [ref, identity] : {std::pair{m_vectorMetatableRef, &g_vectorMetatable}, std::pair{m_quatMetatableRef, &g_quatMetatable}}) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        *identity = lua_topointer(L, -1);
        lua_pop(L, 1);
    }
    m_guardRef = CreateGuardFunction(L);
    RegisterSystemFunctions(*this);

    lua_pushcfunction(L, &Traceback);
    m_tracebackRef = luaL_ref(L, LUA_REGISTRYINDEX);
    GetGlobals(m_globals);
    zelUnk::s_releaseScriptRef = &ReleaseObjectReference;

    SetLastError("Operation success");
    return true;
}

void ScriptServer::Shutdown()
{
    if (m_state) {
        m_globals.Release();
        m_nativeCount = 0;
        lua_sethook(m_state, nullptr, 0, 0);
        m_debugListener = nullptr;
        ForgetObjectReferences(m_state);
        ForgetNameCache();
        g_liveState = nullptr;
        g_vectorMetatable = g_quatMetatable = nullptr;
        lua_close(m_state);
        ResetFields();
        if (m_heapRegistered)
            Kernel::Get()->UnregisterUnlockedMemoryManager(&m_heap);
        m_heapRegistered = false;
    }
    m_lastError[0] = 0;
}

namespace {

// () -> the value of the global "_G".
int GlobalsBody(lua_State* L, void*)
{
    lua_pushliteral(L, "_G");
    lua_rawget(L, LUA_GLOBALSINDEX);
    return 1;
}

// () -> a new table, stored as the global "DebuggerSettings".
int DebuggerSettingsBody(lua_State* L, void*)
{
    lua_newtable(L);
    lua_pushliteral(L, "DebuggerSettings");
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_GLOBALSINDEX);
    return 1;
}

// Runs body for one result and makes out a handle of it.
void HandleFromBody(lua_State* L, const char* where, ProtectedBody body, ScriptDict& out)
{
    out.Release();
    if (!L || !RunProtected(L, where, body, nullptr, 0, 1))
        return;
    out.SetFromStack(L, -1);
    lua_pop(L, 1);
}

} // namespace

void ScriptServer::GetGlobals(ScriptDict& out)
{
    HandleFromBody(m_state, "ScriptServer::GetGlobals", &GlobalsBody, out);
}

void ScriptServer::CreateDebuggerSettings(ScriptDict& out)
{
    HandleFromBody(m_state, "ScriptServer::CreateDebuggerSettings", &DebuggerSettingsBody, out);
}

bool ScriptServer::RunChunk(const char* chunkName, int loadStatus, int top)
{
    lua_State* L = m_state;
    int status = loadStatus;
    ++m_chunksRun;
    if (loadStatus == 0) {
        // The loaded chunk took the slot above the height the caller had room for.
        if (!EnsureStack(L, 1)) {
            SetLastError("'%s': no room on the script stack", chunkName);
            lua_settop(L, top);
            return false;
        }
        lua_rawgeti(L, LUA_REGISTRYINDEX, m_tracebackRef);
        lua_insert(L, -2);
        ScriptBudgetScope budget(*this, chunkName, ScriptBudgetKind::EngineCall); // an outer scope's, or the settings'
        status = lua_pcall(L, 0, 0, -2);
        switch (status) {
        case 0:
            SetLastError("Operation success");
            break;
        case LUA_ERRRUN:
        case LUA_ERRMEM:
        case LUA_ERRERR: {
            ReportCallError(ErrorText(L, -1));
            break;
        }
        default:
            SetLastError("'%s': UNKNOWN ERROR CODE!", chunkName);
            break;
        }
    } else if (loadStatus == LUA_ERRSYNTAX || loadStatus == LUA_ERRMEM) {
        SetLastError("%s", ErrorText(L, -1));
    } else {
        SetLastError("'%s': UNKNOWN ERROR CODE!", chunkName);
    }
    lua_settop(L, top);
    return status == 0;
}

bool ScriptServer::RunFile(const char* fileName)
{
    const char* shown = fileName ? fileName : "";
    if (!m_state) {
        SetLastError("could not read file '%s'", shown);
        ZEL_LOG_ERROR("ScriptServer::RunFile: no script state to run '%s'", shown);
        return false;
    }
    FileServer* files = FileServer::Get();
    void* data = nullptr;
    u32 size = 0;
    if (!fileName || !files->ReadFile(fileName, &data, &size)) {
        SetLastError("could not read file '%s'", shown);
        return false;
    }
    FixedPath chunkName;
    if (!files->GetFullPath(fileName, chunkName))
        chunkName.Assign(fileName);

    lua_State* L = m_state;
    const int top = lua_gettop(L);
    const char* text = static_cast<const char*>(data);
    if (size > 0 && text[0] == BINARY_CHUNK_MARK) {
        ReadBuffers::Release(data);
        SetLastError("'%s': precompiled chunks are not accepted", chunkName.CStr());
        ZEL_LOG_ERROR("ScriptServer::RunFile: refused the precompiled chunk '%s'", chunkName.CStr());
        return false;
    }
    const int status = luaL_loadbuffer(L, text, size, chunkName.CStr());
    ReadBuffers::Release(data);
    return RunChunk(chunkName.CStr(), status, top);
}

void ScriptServer::ReportCallError(const char* text)
{
    // A passed budget says so, naming the file, in place of the error it raised.
    const bool budget = m_budget.active && m_budget.hit != ScriptBudgetHit::None;
    if (budget)
        text = m_budget.message;
    SetLastError("%s", text);
    const bool quiet = budget && (m_budget.quiet & (1u << u32(m_budget.hit)));
    if (!budget || (!m_budget.reported && !quiet))
        ZEL_LOG_ERROR("%s", text);
    m_budget.reported = m_budget.reported || budget;
}

bool ScriptServer::RunString(const char* text, const char* chunkName)
{
    if (!chunkName)
        chunkName = "?";
    if (!text)
        text = "";
    if (!m_state) {
        SetLastError("'%s': no script state", chunkName);
        ZEL_LOG_ERROR("ScriptServer::RunString: no script state to run '%s'", chunkName);
        return false;
    }
    lua_State* L = m_state;
    const int top = lua_gettop(L);
    if (text[0] == BINARY_CHUNK_MARK) {
        SetLastError("'%s': precompiled chunks are not accepted", chunkName);
        ZEL_LOG_ERROR("ScriptServer::RunString: refused the precompiled chunk '%s'", chunkName);
        return false;
    }
    const int status = luaL_loadbuffer(L, text, std::strlen(text), chunkName);
    return RunChunk(chunkName, status, top);
}

bool ScriptServer::RunDataStringIn(const char* text, u32 size, const char* chunkName, const ScriptDict& env)
{
    if (!chunkName)
        chunkName = "?";
    if (!m_state || !text || !env.IsValid()) {
        SetLastError("'%s': no script state, text or environment", chunkName);
        return false;
    }
    lua_State* L = m_state;
    const int top = lua_gettop(L);
    if (size > 0 && text[0] == BINARY_CHUNK_MARK) {
        SetLastError("'%s': precompiled chunks are not accepted", chunkName);
        ZEL_LOG_ERROR("ScriptServer::RunDataStringIn: refused the precompiled chunk '%s'", chunkName);
        return false;
    }
    if (!EnsureStack(L, 3)) {
        SetLastError("'%s': no room on the script stack", chunkName);
        return false;
    }
    ScriptBudgetScope budget(*this, chunkName, ScriptBudget::FromSettings(), ScriptBudgetKind::Data);
    const int status = luaL_loadbuffer(L, text, size, chunkName);
    if (status == 0) {
        env.Push(L);
        if (!lua_istable(L, -1)) {
            lua_settop(L, top);
            SetLastError("'%s': the environment is no table", chunkName);
            return false;
        }
        lua_setfenv(L, -2);
    }
    return RunChunk(chunkName, status, top) && !budget.Failed();
}

void ScriptServer::RegisterFunction(const char* name, const char* signature, const char* description,
                                    ScriptNativeFn function)
{
    for (u32 i = 0; i < m_nativeCount; ++i) {
        if (SameName(m_natives[i].name, name)) {
            ZEL_LOG_WARNING("ScriptSystem: script function '%s' already registered", name ? name : "(null)");
            return;
        }
    }
    if (!name || !function) {
        ZEL_LOG_WARNING("ScriptServer::RegisterFunction: refused a native without a %s ('%s')",
                        name ? "function" : "name", name ? name : "(null)");
        return;
    }
    if (m_nativeCount >= SCRIPT_MAX_NATIVES) {
        ZEL_LOG_WARNING("ScriptServer::RegisterFunction: refused '%s', the table of %u natives is full", name,
                        SCRIPT_MAX_NATIVES);
        return;
    }
    if (!m_state) {
        ZEL_LOG_WARNING("ScriptServer::RegisterFunction: no script state to register '%s'", name);
        return;
    }
    // The closure goes into the globals without metamethods: a script's strictness
    // guard on _G must not turn a registration into an error.
    ScriptFunctionRecord record{name, signature, description, function};
    if (!RunProtected(m_state, "ScriptServer::RegisterFunction", &RegisterBody, &record, 0, 0))
        return;
    m_natives[m_nativeCount++] = record;
}

void ScriptServer::EnumFunctions(IScriptFunctionVisitor& visitor) const
{
    for (u32 i = 0; i < m_nativeCount; ++i) {
        const ScriptFunctionRecord& r = m_natives[i];
        if (!visitor.Visit(r.name, r.signature, r.description))
            return;
    }
}

bool ScriptServer::CollectGarbage()
{
    // Finalizers run during a collection, and one may raise an error.
    return m_state && RunProtected(m_state, "ScriptServer::CollectGarbage", &CollectBody, nullptr, 0, 0);
}

void ScriptServer::GetStackUse(u32& used, u32& room) const
{
    used = room = 0;
    if (!m_state)
        return;
    used = static_cast<u32>(lua_gettop(m_state));
    room = used < LUAI_MAXCSTACK ? LUAI_MAXCSTACK - used : 0;
}

u32 ScriptServer::GetMemoryUsage() const
{
    if (!m_state)
        return 0;
    return static_cast<u32>(lua_gc(m_state, LUA_GCCOUNT, 0)) * 1024u + static_cast<u32>(lua_gc(m_state, LUA_GCCOUNTB, 0));
}

} // namespace zel
