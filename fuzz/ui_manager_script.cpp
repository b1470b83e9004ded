// The UI manager's script methods called at random with random integers as handles and
// arguments, after a random UI table (the text up to the first zero byte) went through
// Init. The UI's own functions in that table may call back into the manager. The
// drawer's and a vertex stream's methods are called the same way.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <lua.hpp>

#include "FuzzSupport.h"
#include "ScriptFuzzSupport.h"
#include "kernel/CVar.h"
#include "kernel/ClassRegistry.h"
#include "script/GlobalScriptNatives.h"
#include "script/ScriptObject.h"
#include "script/ScriptServer.h"
#include "ui/UiManager.h"

using namespace zel;

namespace zel {
extern const ScriptMethodRecord UIMANAGER_METHODS[];
extern const ScriptMethodRecord UIDRAWER_METHODS[];
extern const ScriptMethodRecord VERTEXSTREAM_METHODS[];
}

namespace {

constexpr size_t INPUT_LIMIT = 8192;
constexpr size_t CALL_LIMIT = 200;

size_t MethodCount(const ScriptMethodRecord* methods)
{
    size_t n = 0;
    while (methods[n].name)
        ++n;
    return n;
}

// Who the calls go to: the manager, its drawer and a stream the drawer made.
struct Receiver {
    const char* name;
    const ScriptMethodRecord* methods;
};
const Receiver RECEIVERS[] = {{"UIM", UIMANAGER_METHODS}, {"UID", UIDRAWER_METHODS}, {"S", VERTEXSTREAM_METHODS}};

// Arguments a fuzz byte picks from: handles that may or may not resolve, flags, masks.
const char* const VALUES[] = {"0",  "1",  "2",  "6",    "-1",        "-2",   "1025",      "2147483647",
                              "5",  "30", "40", "0x68", "0xFFFFFFFF", "0.5", "'MsgBox'", "nil",
                              "''", "'default'", "true", "false", "Vec3(1,2,3)", "Quat(1,2,3,4)", "{}", "UIM",
                              "UID", "S", "100000", "-0.5"};

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        fuzz::StartKernelOnce();
        ClassRegistry::Init();
        if (!UiManager::RegisterScriptClasses() || !fuzz::StartScriptDataFolder())
            return false;
        if (!ScriptServer::Get()->Initialize())
            return false;
        RegisterGlobalScriptNatives();
        CVar::Find("ui_pathToUiBase")->SetText("UI/none.lua");
        return MethodCount(UIMANAGER_METHODS) == 82;
    }();
    fuzz::Check(ready);
    zel::fuzz::Reached();
    if (size > INPUT_LIMIT)
        size = INPUT_LIMIT;
    const uint8_t* zero = data ? static_cast<const uint8_t*>(std::memchr(data, 0, size)) : nullptr;
    const size_t textSize = zero ? static_cast<size_t>(zero - data) : size;
    const std::string text(reinterpret_cast<const char*>(data), textSize);

    ScriptServer* server = ScriptServer::Get();
    lua_State* L = server->GetState();
    fuzz::ScriptBudget::Arm(L);
    server->RunString(text.c_str(), "fuzz UI table");
    UiManager* ui = UiManager::Create();
    ui->Init(-1, -1, nullptr, nullptr);
    fuzz::Check(ui->IsInitialised());
    server->RunString("UIM = SystemGetGlobalObject('UiManager'); UID = SystemGetGlobalObject('UiDrawer')\n"
                      "S = UID and UID:CreateVertexStream()",
                      "fuzz");

    const int top = lua_gettop(L);
    size_t at = zero ? textSize + 1 : size;
    for (size_t calls = 0; at + 4 <= size && calls < CALL_LIMIT; ++calls, at += 4) {
        const Receiver& r = RECEIVERS[(data[at + 1] / 20) % 3];
        const ScriptMethodRecord& m = r.methods[data[at] % MethodCount(r.methods)];
        std::string call = std::string(r.name) + ":" + m.name + "(";
        const int argc = data[at + 1] % 20;
        for (int i = 0; i < argc; ++i) {
            const u8 pick = data[at + 2 + (i & 1)] + static_cast<u8>(i * 7);
            if (i)
                call += ", ";
            call += VALUES[pick % (sizeof(VALUES) / sizeof(VALUES[0]))];
        }
        call += ")";
        fuzz::ScriptBudget::Arm(L);
        server->RunString(call.c_str(), "fuzz call");
        if (data[at] & 0x80) {
            ui->BeginFrame();
            ui->Update(0.02f, 0.02f);
            ui->Draw();
        }
        fuzz::Check(lua_gettop(L) == top); // every call leaves the stack as it found it
    }
    UiManager::Destroy();
    server->RunString("UI = nil; UIM = nil; UID = nil; S = nil", "fuzz");
    server->CollectGarbage();
    return 0;
}
