// Helpers of the user interface tests. A global environment gives every test a started
// script server with the general natives, a file server over a temporary data folder,
// the UI's script classes and the input system in the UI control mode. UiTest starts a UI
// manager with a base script written by the test and stops it again.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/ConCmdSystem.h"
#include "script/ScriptServer.h"
#include "support/TestUtil.h"
#include "ui/UiManager.h"
#include "ui/windows/Wnd.h"

namespace zel::test {

// Writes a file below the data folder and adds it to the file server; returns its name.
std::string WriteUiDataFile(const std::string& name, const std::string& text);
bool RunUiLua(const std::string& code, std::string* message = nullptr);
// Sets r_width and r_height (made on first use).
void SetUiScreen(int width, int height);
// tostring() of an expression, or "<error: first line>".
std::string UiEval(const std::string& expression);

// Resources for tests: named entries of any type, with reference counts.
class FakeResources : public UiResourceManager {
public:
    struct Entry {
        std::string name;
        u32 type = 0;
        i32 obj = -1;     // OBJ: the prototype's UI handle
        u32 colour = 0;   // COLOR
        std::string text; // STRING
        UiCursorInfo cursor;
        int refs = 0;
    };
    i32 Add(const std::string& name, u32 type);
    Entry* Find(const std::string& name);

    i32 GetHandleByName(const char* name, u32 type) override;
    bool IsValid(i32 handle) const override;
    u32 GetType(i32 handle) const override;
    void Reference(i32 handle) override;
    void Release(i32 handle) override;
    const char* GetString(i32 handle) const override;
    i32 GetObjHandle(i32 handle) const override;
    u32 GetColor(i32 handle) const override;
    bool GetCursor(i32 handle, UiCursorInfo& out) const override;
    void ReloadLoadedGroups(u32 typeMask) override;

    std::vector<Entry> entries;
    std::vector<u32> reloads;
    // Lua run by ReloadLoadedGroups (to see when the reload happens among the script calls).
    std::string onReload;

private:
    const Entry* At(i32 handle) const;
};

// A window whose own handlers count what reached them and answer `handles`.
class CountingWnd : public Wnd {
public:
    bool OnInput(i32 slot, const UiInputArgs& args) override;
    void Draw(const UiRect& screen, const UiRect& clip) override
    {
        ++draws;
        Wnd::Draw(screen, clip);
    }
    int draws = 0;
    std::map<i32, int> calls;
    UiInputArgs last;
    bool handles = false;
    // Also runs the window base's own handler (focus navigation and activation).
    bool baseHandlers = false;
};

class UiTest : public ::testing::Test {
protected:
    void TearDown() override;

    // Writes the base script (none when empty) and starts the manager.
    bool StartUi(const std::string& uiBase, i32 numObjIds = -1, i32 numEvents = -1, IUiObjFactory* factory = nullptr,
                 UiResourceManager* resources = nullptr);
    UiManager* Ui() { return UiManager::Get(); }
    // BeginFrame, then Update(dt, dt).
    void Frame(float dt = 0.016f);
    // A window at rect, child of parent (0: shown on the root); with a script table made
    // by the Lua expression when given (stored in the global W[handle]).
    i32 MakeWnd(float x, float y, float w, float h, i32 parent = 0, const std::string& table = "",
                const char* cls = "Wnd");
    Wnd* W(i32 handle) { return Ui()->GetWnd(handle); }
    // The Lua log: functions append to LOG; Log() joins it with ";" and clears it.
    std::string Log();
    // A kernel message through the manager's listener.
    void Send(i32 id, i32 p1 = 0, i32 p2 = 0);
    void MouseTo(float x, float y);

    int m_baseCount = 0;
};

// A factory that makes CountingWnd for "Wnd" and counts what it destroys.
class CountingFactory : public IUiObjFactory {
public:
    explicit CountingFactory(int* destroyed = nullptr) : m_destroyed(destroyed) {}
    UiObj* Create(const char* className) override;
    void Destroy(UiObj*& object) override;

private:
    int* m_destroyed;
};

// Puts a recording handler in place of a command for the scope (registered when missing):
// the lines a menu runs are checked without their effects. Every stand-in records into
// Lines(), which the test clears.
class CommandStandIn {
public:
    explicit CommandStandIn(const char* name);
    ~CommandStandIn() { m_command->handler = m_saved; }
    CommandStandIn(const CommandStandIn&) = delete;
    CommandStandIn& operator=(const CommandStandIn&) = delete;
    static std::vector<std::string>& Lines();

private:
    static void Record(const ConCmdArgs& args);
    ConCmd* m_command = nullptr;
    ConCmdHandler m_saved = nullptr;
};

} // namespace zel::test
