/*
 * Starts the services the UI tests need once per program, inside a temporary folder, and gives the
 * tests helpers and fake objects that work on top of them. UiEnvironment is registered before main
 * and brings up files, paths, scripts and input in that order. A test then calls StartUi, which
 * writes a base script, points a cvar at it and creates the manager; windows, frames and messages
 * follow from there. The Lua state and the cvars live on between tests, so UiTest::TearDown resets
 * the ones it lists.
 */
#include "ui/UiTestUtil.h"

#include "ui/windows/MsgBoxWnd.h"

#include <unistd.h>

#include <lua.hpp>

#include "kernel/CVar.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "kernel/InputSystem.h"
#include "kernel/SystemPaths.h"
#include "script/GlobalScriptNatives.h"

namespace zel::test {

namespace {

// Set only between the environment's SetUp and TearDown. WriteUiDataFile reads it unchecked, so it
// must not be called from static initialisers.
TempDir* g_root = nullptr;

class UiEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_root = new TempDir();
        const std::string& root = g_root->Path();
        WriteFile(root + "/data/readme.txt", "data folder of the UI tests\n");
        WriteFile(root + "/DataSources.txt", "data\n");
        // DataSources.txt is opened by a relative name, so the folder change has to come before
        // the file server starts.
        ASSERT_EQ(::chdir(root.c_str()), 0);
        ASSERT_TRUE(FileServer::Get()->Initialize("DataSources.txt"));
        ::setenv("XDG_DOCUMENTS_DIR", (root + "/documents").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root + "/localdata").c_str(), 1);
        // The XDG variables have to be set before this call for the user folders to land in the
        // temporary root and not in the home folder of whoever runs the tests.
        InitSystemPaths();
        ASSERT_TRUE(CreateUserFolders());
        ClassRegistry::Init();
        ASSERT_TRUE(ScriptServer::Get()->Initialize());
        RegisterGlobalScriptNatives();
        ASSERT_TRUE(UiManager::RegisterScriptClasses());
        InputSystem::Init();
        InputSystem::Get()->SetControlMode(CONTROL_MODE_UI);
    }
    void TearDown() override
    {
        // Services stop in the reverse of their starting order, and the process leaves the folder
        // before the TempDir that owns it is deleted.
        InputSystem::Shutdown();
        ScriptServer::Get()->Shutdown();
        FileServer::Get()->Shutdown();
        if (::chdir("/") != 0)
            ADD_FAILURE() << "cannot leave the test folder";
        delete g_root;
        g_root = nullptr;
    }
};

// The initialiser runs before main; gtest then calls the environment's SetUp ahead of the first
// test and deletes the object itself.
const auto* g_environment = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

void SetCVar(const char* name, const char* value)
{
    if (CVar* var = CVar::Find(name))
        var->SetText(value);
}

} // namespace

std::string WriteUiDataFile(const std::string& name, const std::string& text)
{
    const std::string path = g_root->Path() + "/data/" + name;
    WriteFile(path, text);
    FileServer::Get()->RegisterDiskFile(path.c_str());
    return name;
}

bool RunUiLua(const std::string& code, std::string* message)
{
    ScriptServer* s = ScriptServer::Get();
    const bool ok = s->RunString(code.c_str(), "test");
    if (!ok && message) {
        std::string text = s->GetLastError();
        const size_t cut = text.find('\n');
        *message = cut == std::string::npos ? text : text.substr(0, cut);
    }
    return ok;
}

std::string UiEval(const std::string& expression)
{
    std::string message;
    if (!RunUiLua("__result = tostring(" + expression + ")", &message))
        return "<error: " + message + ">";
    lua_State* L = ScriptServer::Get()->GetState();
    lua_getglobal(L, "__result");
    std::string text = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
    lua_pop(L, 1);
    return text;
}

// ---------------------------------------------------------------------------------------

i32 FakeResources::Add(const std::string& name, u32 type)
{
    Entry e;
    e.name = name;
    e.type = type;
    e.refs = 1; // the manager's own
    e.cursor.name = nullptr;
    entries.push_back(e);
    // The low 16 bits hold the index and the high byte a mark that At checks: the third entry gets
    // 0x01000002. No method here removes an entry, so handles keep their meaning.
    const i32 handle = static_cast<i32>(entries.size() - 1) | 0x01000000;
    return handle;
}

// Matches the name whatever the type and adds no reference. The pointer goes stale with the next
// Add, which may move the vector's storage.
FakeResources::Entry* FakeResources::Find(const std::string& name)
{
    for (Entry& e : entries)
        if (e.name == name)
            return &e;
    return nullptr;
}

const FakeResources::Entry* FakeResources::At(i32 handle) const
{
    if (handle < 0 || (handle & 0x7F000000) != 0x01000000)
        return nullptr;
    const size_t i = static_cast<size_t>(handle & 0xFFFF);
    return i < entries.size() ? &entries[i] : nullptr;
}

i32 FakeResources::GetHandleByName(const char* name, u32 type)
{
    for (size_t i = 0; i < entries.size(); ++i)
        if (name && entries[i].name == name && entries[i].type == type) {
            ++entries[i].refs;
            return static_cast<i32>(i) | 0x01000000;
        }
    return -1;
}

bool FakeResources::IsValid(i32 handle) const { return At(handle) != nullptr; }
u32 FakeResources::GetType(i32 handle) const { return At(handle) ? At(handle)->type : 0; }
void FakeResources::Reference(i32 handle)
{
    if (At(handle))
        ++entries[static_cast<size_t>(handle & 0xFFFF)].refs;
}
// The count stops at 1, the reference set by Add: a lookup raises it to 2, Release brings it back
// to 1, and further calls change nothing.
void FakeResources::Release(i32 handle)
{
    if (At(handle) && At(handle)->refs > 1)
        --entries[static_cast<size_t>(handle & 0xFFFF)].refs;
}
const char* FakeResources::GetString(i32 handle) const
{
    const Entry* e = At(handle);
    return e && e->type == UIRES_STRING ? e->text.c_str() : nullptr;
}
i32 FakeResources::GetObjHandle(i32 handle) const
{
    const Entry* e = At(handle);
    return e && (e->type == UIRES_OBJ || e->type == UIRES_PROTOTYPE) ? e->obj : -1;
}
u32 FakeResources::GetColor(i32 handle) const
{
    const Entry* e = At(handle);
    return e && e->type == UIRES_COLOR ? e->colour : 0;
}
bool FakeResources::GetCursor(i32 handle, UiCursorInfo& out) const
{
    const Entry* e = At(handle);
    if (!e || e->type != UIRES_CURSOR)
        return false;
    out = e->cursor;
    // Points into the entry's own string, so it is filled in on each call and is good only until
    // entries changes.
    out.name = e->name.c_str();
    return true;
}
void FakeResources::ReloadLoadedGroups(u32 typeMask)
{
    reloads.push_back(typeMask);
    if (!onReload.empty())
        RunUiLua(onReload);
}

bool CountingWnd::OnInput(i32 slot, const UiInputArgs& args)
{
    ++calls[slot];
    last = args;
    if (baseHandlers)
        Wnd::OnInput(slot, args);
    // The base handler's answer is dropped on purpose of the interface: the caller sees what the
    // test put in handles, with or without baseHandlers.
    return handles;
}

UiObj* CountingFactory::Create(const char* className)
{
    if (!className)
        return nullptr;
    const std::string name = className;
    if (name == "Wnd")
        return new CountingWnd();
    if (name == "MsgBoxWnd")
        return new MsgBoxWnd();
    if (name == "TooltipWnd")
        return new TooltipWnd();
    if (name == "UiObj")
        return new UiObj();
    // The controls are the engine's own classes.
    UiDefaultObjFactory controls;
    return controls.Create(className);
}

void CountingFactory::Destroy(UiObj*& object)
{
    delete object;
    object = nullptr;
    if (m_destroyed)
        ++*m_destroyed;
}

// ---------------------------------------------------------------------------------------

void UiTest::TearDown()
{
    // The manager goes first, while the Lua tables its windows were loaded from are still there.
    UiManager::Destroy();
    RunUiLua("UI = nil; W = nil; LOG = nil");
    // These are fixed texts, not values saved at the start, so a test that changes another cvar
    // needs a line for it here.
    SetCVar("ui_enableStatus", "3");
    SetCVar("ui_joy", "2");
    SetCVar("ui_tooltipDelay", "0.5");
    SetCVar("ui_tooltipLifeTime", "3.0");
    SetCVar("ui_dblClickTimeOut", "0.3");
    SetCVar("ui_pathToUiBase", "UI\\Scripts\\UiBase.lua");
    InputSystem::Get()->SetControlMode(CONTROL_MODE_UI);
}

bool UiTest::StartUi(const std::string& uiBase, i32 numObjIds, i32 numEvents, IUiObjFactory* factory,
                     UiResourceManager* resources)
{
    // Each start gets a new file name, UI/base1.lua, then UI/base2.lua, so a script loaded for an
    // earlier test cannot be taken for this one.
    static int s_count = 0;
    const std::string name = "UI/base" + std::to_string(++s_count) + ".lua";
    if (!uiBase.empty())
        WriteUiDataFile(name, "LOG = {}\n" + uiBase);
    else
        RunUiLua("LOG = {}");
    SetCVar("ui_pathToUiBase", name.c_str());
    RunUiLua("W = {}");
    UiManager* ui = UiManager::Create();
    return ui->Init(numObjIds, numEvents, factory ? factory : new CountingFactory(), resources);
}

void UiTest::Frame(float dt)
{
    Ui()->BeginFrame();
    Ui()->Update(dt, dt);
}

i32 UiTest::MakeWnd(float x, float y, float w, float h, i32 parent, const std::string& table, const char* cls)
{
    const i32 handle = Ui()->CreateUiObj(cls, true, -1);
    Wnd* wnd = Ui()->GetWnd(handle);
    if (!wnd)
        return -1;
    wnd->SetRect(UiRect{x, y, w, h});
    if (!table.empty()) {
        const std::string path = "W[" + std::to_string(handle) + "]";
        if (!RunUiLua(path + " = " + table + "; " + path + ".def = " + path + ".def or {}"))
            ADD_FAILURE() << "bad table " << table;
        ScriptDict t;
        ScriptDict globals;
        ScriptServer::Get()->GetGlobals(globals);
        ScriptDict all;
        globals.GetDict("W", all);
        // The dictionary index counts from zero and Lua keys from one: the window with handle 3 is
        // stored as W[3] and read back with index 2.
        all.GetDictByIndex(handle - 1, t);
        wnd->LoadFromScript(t, path.c_str());
    }
    // A parent handle that finds no window leaves the new one attached to nothing, and its handle
    // is still returned.
    if (parent == 0)
        Ui()->ShowWindow(handle);
    else if (Wnd* p = Ui()->GetWnd(parent))
        p->AddChild(wnd, false, true);
    return handle;
}

std::string UiTest::Log()
{
    const std::string text = UiEval("table.concat(LOG, ';')");
    RunUiLua("LOG = {}");
    return text;
}

void UiTest::Send(i32 id, i32 p1, i32 p2)
{
    KernelMessage msg;
    msg.id = id;
    msg.param1 = p1;
    msg.param2 = p2;
    Ui()->HandleMessage(msg);
}

void UiTest::MouseTo(float x, float y)
{
    Send(MSG_MOUSE_MOVE, FloatToParam(x), FloatToParam(y));
}

void SetUiScreen(int width, int height)
{
    static std::unique_ptr<CVar> widthVar, heightVar;
    if (!CVar::Find("r_width")) {
        // Made only when nothing has registered r_width, and held in statics because later calls
        // find the cvars by name again. Both are expected to exist or be missing together.
        widthVar = std::make_unique<CVar>("r_width", CVAR_INT, "1024");
        heightVar = std::make_unique<CVar>("r_height", CVAR_INT, "768");
    }
    CVar::Find("r_width")->SetText(std::to_string(width).c_str());
    CVar::Find("r_height")->SetText(std::to_string(height).c_str());
}

CommandStandIn::CommandStandIn(const char* name)
{
    const ConCmd* found = ConCmdSystem::FindCommand(name);
    if (!found) {
        ConCmdSystem::RegisterCommand(name, &Record);
        found = ConCmdSystem::FindCommand(name);
    }
    m_command = const_cast<ConCmd*>(found);
    // For a command registered just above, the saved handler is Record itself, so it goes on
    // recording after the scope ends. A command that existed before gets its own handler back.
    m_saved = m_command->handler;
    m_command->handler = &Record;
}

std::vector<std::string>& CommandStandIn::Lines()
{
    static std::vector<std::string> lines;
    return lines;
}

void CommandStandIn::Record(const ConCmdArgs& args)
{
    std::string line = args.Argv(0);
    for (u32 i = 1; i < args.Argc(); ++i)
        line += std::string(" ") + args.Argv(i);
    Lines().push_back(line);
}

} // namespace zel::test
