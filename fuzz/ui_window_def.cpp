// Window definition tables built from the input: eight tables whose "def" holds random
// properties (right and wrong kinds), layer lists with random ids, types and counts,
// animations with random keys, times and parameter settings, sounds, and children naming
// any table (itself and its ancestors included). Each is created through the UI manager,
// shown, animated, updated, drawn, hidden and removed; memory must stay bounded.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <lua.hpp>

#include "FuzzSupport.h"
#include "ScriptFuzzSupport.h"
#include "kernel/CVar.h"
#include "kernel/ClassRegistry.h"
#include "script/GlobalScriptNatives.h"
#include "script/ScriptServer.h"
#include "ui/UiManager.h"
#include "ui/windows/Wnd.h"

using namespace zel;

namespace {

constexpr size_t INPUT_LIMIT = 4096;
// Child names are drawn from one more than this, so a child can also name UI.T8, which is not
// defined.
constexpr int TABLES = 8;

const char* const PROP_KEYS[] = {"name",        "rect",           "rectAbs",         "style",   "cursor",
                                 "cursorEnabled", "activationOrder", "defaultChild", "tooltip", "isPrototype",
                                 "onShowAnimation", "nope",         "Abs",             "xAbsAbs",
                                 "onHideAnimation", "style"};
// Pieces of Lua source, pasted as they are after an equals sign, so strings carry their own
// quotes. 0/0 gives NaN and math.huge infinity; 'a' and 'b' match the names MakeDef gives to
// animations.
const char* const VALUES[] = {"0",  "1", "-1", "1e9", "0x2000", "'^x'", "'A'", "true", "Quat(0, 0, 1280, 960)",
                              "Quat(-5, 1e30, 0, 0)", "{}", "function() end", "'T1'", "nil", "0/0", "Vec3(1,2,3)",
                              "'a'", "'b'", "0x210", "0xFF0000FF", "math.huge"};
const char* const KEY_NAMES[] = {"x", "y", "c", "u", "action", "time", "timeSec", "x_1", "1"};
// These serve as lengths, update callbacks and key values. When called, some of the functions
// raise an error, stop the animation that is running, or remove its window through UIM, the global
// set at the head of the script text.
const char* const KEY_VALUES[] = {"0",    "1",  "0.5",  "-1",  "2",      "0/0", "1e30", "function() return 0.5 end",
                                  "'s'", "{}", "true", "function() error('e') end", "function(w, a) a:Stop() end",
                                  "function(w, a) w.w:StopAllAnimations() end", "Vec3(1, 2, 3)",
                                  "function(w, a) UIM:RemoveUiObj(w.w:GetUiHandle()) end"};
const char* const INFO_KEYS[] = {"type", "interpolation", "layer", "appearance", "valType", "setVal"};

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    // Past the end this yields 0, so counts drawn with a modulo become 0 and the generator
    // finishes however short the input is.
    uint8_t Next() { return at < size ? data[at++] : 0; }
    bool More() const { return at < size; }
};

std::string Pick(Reader& r, const char* const* list, size_t n) { return list[r.Next() % n]; }

// Returns one Lua statement that assigns a table to a field of UI. The braces always balance and
// each fragment is a complete expression, so the bytes vary the contents and not the syntax.
std::string MakeDef(Reader& r, int index)
{
    std::string s = "UI.T" + std::to_string(index) + " = { def = { className = '";
    s += (r.Next() & 7) == 0 ? "UiObj" : "Wnd";
    s += "', props = {";
    for (int i = r.Next() % 6; i > 0; --i)
        s += Pick(r, PROP_KEYS, std::size(PROP_KEYS)) + " = " + Pick(r, VALUES, std::size(VALUES)) + ", ";
    s += "}, props_ = { rect = Quat(" + std::to_string(r.Next()) + ", 0, 10, 10) }, layers = {";
    // numLayers is chosen apart from the entries below, so it may be 1e9, negative or not a number
    // while at most five layers follow.
    if (r.Next() & 1)
        s += "numLayers = " + Pick(r, VALUES, std::size(VALUES)) + ", ";
    if (r.Next() & 1)
        s += "firstOverlayLayer = " + std::to_string(static_cast<int>(r.Next() % 8) - 1) + ", ";
    for (int i = r.Next() % 6; i > 0; --i) {
        // One byte sets the type and, in its top two bits, which optional fields appear. 0x47 is
        // 71, and 71 % 6 - 1 gives layerType 4; bit 0x40 adds an id from -2 to 7, and bit 0x80 is
        // clear, so layerStyle is left out.
        const uint8_t b = r.Next();
        s += "{ layerType = " + std::to_string(static_cast<int>(b % 6) - 1);
        if (b & 0x40)
            s += ", id = " + std::to_string(static_cast<int>(r.Next() % 10) - 2);
        if (b & 0x80)
            s += ", layerStyle = 64";
        s += " }, ";
    }
    s += "}, animations = {";
    for (int i = r.Next() % 3; i > 0; --i) {
        s += std::string(r.Next() & 1 ? "a" : "b") + " = { length = " + Pick(r, KEY_VALUES, std::size(KEY_VALUES)) +
             ", loop = " + (r.Next() & 1 ? "true" : "false") + ", onUpdate = " +
             Pick(r, KEY_VALUES, std::size(KEY_VALUES)) + ", keys = {";
        for (int k = r.Next() % 5; k > 0; --k) {
            s += "{ ";
            for (int f = r.Next() % 4; f > 0; --f)
                s += "['" + Pick(r, KEY_NAMES, std::size(KEY_NAMES)) + "'] = " +
                     Pick(r, KEY_VALUES, std::size(KEY_VALUES)) + ", ";
            s += "}, ";
        }
        s += "}, paramInfo = { ['" + Pick(r, KEY_NAMES, std::size(KEY_NAMES)) + "'] = { ";
        for (int f = r.Next() % 4; f > 0; --f)
            s += Pick(r, INFO_KEYS, std::size(INFO_KEYS)) + " = " +
                 (r.Next() & 1 ? std::to_string(r.Next() % 16) : Pick(r, KEY_VALUES, std::size(KEY_VALUES))) + ", ";
        s += "} } }, ";
    }
    s += "}, sounds = { { name = 'snd' }, { loop = true }, 3 }, children = {";
    for (int i = r.Next() % 4; i > 0; --i)
        s += "'UI.T" + std::to_string(r.Next() % (TABLES + 1)) + "', ";
    s += "} } }\n";
    return s;
}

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
        return true;
    }();
    fuzz::Check(ready);
    zel::fuzz::Reached();
    if (size > INPUT_LIMIT)
        size = INPUT_LIMIT;
    Reader r{data, size};
    // UI has to exist before its fields are assigned. The text is run only after the manager has
    // been created, as its second line looks up UiManager.
    std::string text = "UI = { NUM_EVENTS = 40 }\nUIM = SystemGetGlobalObject('UiManager')\n";
    for (int i = 0; i < TABLES; ++i)
        text += MakeDef(r, i);

    ScriptServer* server = ScriptServer::Get();
    lua_State* L = server->GetState();
    UiManager* ui = UiManager::Create();
    ui->Init(-1, -1, nullptr, nullptr);
    fuzz::Check(ui->IsInitialised());
    fuzz::ScriptBudget::Arm(L);
    // The result is ignored: after a Lua error the tables assigned so far remain, and creation is
    // still tried on paths that lead nowhere.
    server->RunString(text.c_str(), "fuzz window tables");
    const int top = lua_gettop(L);
    std::vector<i32> made;
    for (int i = 0; i < TABLES; ++i) {
        fuzz::ScriptBudget::Arm(L);
        const std::string path = "UI.T" + std::to_string(r.Next() % TABLES);
        // A negative handle is not recorded in made, but it is still passed to ShowWindow and
        // GetWnd, so failed handles are exercised too.
        const i32 h = ui->CreateUiObjFromScript(path.c_str());
        if (h >= 0)
            made.push_back(h);
        if (r.Next() & 1)
            ui->ShowWindow(h);
        if (Wnd* w = ui->GetWnd(h)) {
            w->SetStyle(static_cast<u32>(r.Next()) << 6);
            w->SetColor(0xFF0000FFu, static_cast<int>(r.Next() % 6) - 1, r.Next() % 4);
            w->PostLoad();
        }
        // Looked up again by handle instead of reusing the pointer, since generated callbacks can
        // remove the window.
        if (Wnd* w = ui->GetWnd(h)) {
            w->StartAnimation(r.Next() & 1 ? "a" : "b", static_cast<float>(r.Next() % 5) / 4.0f);
            if (Animation* a = w->GetAnimationByName("a"))
                a->AddKeys("keys", 0.5f, 0, static_cast<int>(r.Next() % 4));
        }
        ui->BeginFrame();
        ui->Update(0.02f, 0.02f);
        ui->Draw();
        fuzz::Check(lua_gettop(L) == top);
    }
    for (i32 h : made)
        if (r.Next() & 1)
            ui->HideWindow(h);
    // Four steps of 0.3 add up to 1.2, enough to pass the end of animations of length 0.5 or 1.
    for (int i = 0; i < 4; ++i) {
        fuzz::ScriptBudget::Arm(L);
        ui->BeginFrame();
        ui->Update(0.3f, 0.3f);
    }
    if (std::getenv("ZEL_FUZZ_VERBOSE"))
        std::fprintf(stderr, "made %zu windows\n", made.size());
    ui->RemoveAllWindows();
    UiManager::Destroy();
    // The script server outlives the input, so dropping UI and collecting here keeps one input's
    // tables from piling up into the next.
    server->RunString("UI = nil", "fuzz");
    server->CollectGarbage();
    return 0;
}
