// Fuzz target: a string list driven by a stream of list operations from the input -
// additions, insertions and replacements at any index (out of range included), removals,
// emptying, selection, keys, the wheel with and without wheel selection, mouse presses and
// moves - checked after every step against a plain model of the texts and the selection:
//   - the texts are the model's, in order,
//   - the selection is the model's, and -1 or a valid index,
//   - the hovered item is -1 or a valid index, the count at most the list's cap.
// Items are measured by a script callback so that they have sizes and the mouse hits them.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ScriptFuzzSupport.h"
#include "kernel/ClassRegistry.h"
#include "script/GlobalScriptNatives.h"
#include "script/ScriptServer.h"
#include "ui/UiManager.h"
#include "ui/windows/StringList.h"

using namespace zel;

namespace {

constexpr size_t INPUT_LIMIT = 8192;

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t Next() { return at < size ? data[at++] : 0; }
    bool More() const { return at < size; }
};

struct Model {
    std::vector<std::string> items;
    i32 selected = -1;
    i32 Count() const { return static_cast<i32>(items.size()); }
    void Next(i32 step)
    {
        step = std::min(step, Count() - selected - 1);
        if (step > 0)
            selected += step;
    }
    void Prev(i32 step)
    {
        step = std::min(step, selected);
        if (step > 0)
            selected -= step;
    }
};

void CheckInvariants(const StringList* l, const Model& m)
{
    fuzz::Check(l->GetNumItems() == m.Count());
    fuzz::Check(l->GetNumItems() <= TLIST_MAX_ITEMS);
    for (i32 i = 0; i < m.Count(); ++i)
        fuzz::Check(m.items[static_cast<size_t>(i)] == l->GetItemString(i));
    fuzz::Check(l->GetSelectedItem() == m.selected);
    fuzz::Check(m.selected >= -1 && m.selected < m.Count());
    fuzz::Check(l->GetOverroledItem() >= -1 && l->GetOverroledItem() < m.Count());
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
    ScriptServer* server = ScriptServer::Get();
    UiManager* ui = UiManager::Create();
    ui->Init(-1, -1, nullptr, nullptr);
    fuzz::Check(ui->IsInitialised());
    server->RunString("UI = UI or {}\nList = { def = { className = 'StringList', props = { name = 'List', rectAbs = "
                      "Quat(0, 0, 200, 100), clientTop = 3, spaceBwItems = 1 } }, "
                      "F_MeasureItem = function(self, i) return (i % 3) * 7 end }",
                      "fuzz list");
    auto* list = DynamicCast<StringList>(ui->GetUiObj(ui->CreateUiObjFromScript("List")));
    fuzz::Check(list != nullptr);
    list->PostLoad();
    ui->ShowWindow(list->GetUiHandle());
    Model m;
    for (int step = 0; step < 512 && r.More(); ++step) {
        const uint8_t op = r.Next();
        const i32 idx = static_cast<i32>(r.Next() % 24) - 2; // a few out of range on both sides
        const std::string text(1, static_cast<char>('a' + op % 26));
        switch (op % 11) {
        case 0:
            fuzz::Check(list->AddItemString(text.c_str()) == m.Count());
            m.items.push_back(text);
            break;
        case 1: {
            const bool valid = idx >= 0 && idx <= m.Count();
            fuzz::Check(list->InsertItemString(text.c_str(), idx) == (valid ? idx : -1));
            if (valid)
                m.items.insert(m.items.begin() + idx, text);
            break;
        }
        case 2:
            list->SetItemString(idx, text.c_str());
            if (idx >= 0 && idx < m.Count())
                m.items[static_cast<size_t>(idx)] = text;
            break;
        case 3:
            list->RemoveItem(idx);
            if (idx >= 0 && idx < m.Count()) {
                m.items.erase(m.items.begin() + idx);
                if (m.items.empty())
                    m.selected = -1;
                else if (m.selected < 0 || m.selected >= m.Count())
                    m.selected = m.Count() - 1;
            }
            break;
        case 4:
            if (op & 0x80) {
                list->RemoveAllItems();
                m.items.clear();
                m.selected = -1;
            }
            break;
        case 5:
            list->SelectItem(idx, 0);
            if (idx >= -1 && idx < m.Count())
                m.selected = idx;
            break;
        case 6: {
            UiInputArgs a;
            a.key = (op & 0x10) ? 0x28 : 0x26;
            list->OnInput(SLOT_KEY_DOWN, a);
            if (m.Count() > 0) {
                if (a.key == 0x28)
                    m.Next(1);
                else
                    m.Prev(1);
            }
            break;
        }
        case 7: {
            const bool bySelection = (op & 0x10) != 0;
            list->SetListStyle(bySelection ? LS_VERTICAL | LS_CHANGE_SELECTION_BY_WHEEL : LS_VERTICAL);
            UiInputArgs a;
            a.key = idx - 10;
            list->OnInput(SLOT_MOUSE_WHEEL, a);
            if (bySelection && m.Count() > 0) {
                if (a.key > 0)
                    m.Prev(a.key);
                else
                    m.Next(-a.key);
            }
            break;
        }
        default: {
            // The mouse selects what it hits; the model takes the list's answer, which the
            // invariants then bound.
            UiInputArgs a;
            a.x = 50.0f;
            a.y = static_cast<float>(r.Next()) - 20.0f;
            a.target = list->GetUiHandle();
            list->OnInput(op & 0x20 ? SLOT_LBUTTON_DOWN : SLOT_MOUSE_MOVE, a);
            const i32 hit = list->GetItemAtPoint(a.x, a.y);
            if ((op & 0x20) && hit != -1)
                m.selected = hit;
            break;
        }
        }
        CheckInvariants(list, m);
    }
    ui->RemoveAllWindows();
    UiManager::Destroy();
    server->RunString("UI = nil List = nil", "fuzz");
    server->CollectGarbage();
    return 0;
}
