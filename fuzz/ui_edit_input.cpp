// Fuzz target: an edit box driven by a stream of operations from the input - key presses
// with Shift and Ctrl, typed bytes (control bytes and the upper half included), clipboard
// texts of up to 4096 bytes, script texts, selections, caret moves, limits and styles.
// After every step:
//   - the text is at most 1024 characters,
//   - the caret lies in [0, length],
//   - a selection is none (-1, -1) or a normalised 0 <= start < end <= length.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "ScriptFuzzSupport.h"
#include "kernel/ClassRegistry.h"
#include "kernel/InputSystem.h"
#include "kernel/KeyBindings.h"
#include "kernel/SystemPaths.h"
#include "script/GlobalScriptNatives.h"
#include "script/ScriptServer.h"
#include "ui/UiManager.h"
#include "ui/windows/EditWnd.h"

using namespace zel;

namespace {

// Longer inputs are cut to their first 8192 bytes rather than rejected.
constexpr size_t INPUT_LIMIT = 8192;
// Lives at namespace scope because the clipboard callbacks are lambdas without captures and can
// reach only static data.
std::string g_clipboard;

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    // Reading past the end gives 0, so an operation whose operands are missing still runs with
    // defined values.
    uint8_t Next() { return at < size ? data[at++] : 0; }
    bool More() const { return at < size; }
    std::string Text(size_t most)
    {
        // Two bytes give a 12-bit number, 0 to 4095, which the modulo folds into 0..most. Two 0xFF
        // bytes give 4095; with most = 1500 that becomes 4095 % 1501 = 1093.
        size_t n = (static_cast<size_t>(Next()) << 4 | Next() >> 4) % (most + 1);
        std::string s;
        // Stops when the input runs out, so a text near the end comes out shorter than n instead
        // of being padded with zeros.
        while (n-- > 0 && More())
            s += static_cast<char>(Next());
        return s;
    }
};

const i32 KEYS[] = {0x08, 0x23, 0x24, 0x25, 0x27, 0x2D, 0x2E, 0x43, 0x56, 0x58, 13, 9, 27, 38, 40, 65, 32};

void CheckInvariants(const EditWnd* e)
{
    const i32 length = static_cast<i32>(std::string(e->GetEditText()).size());
    fuzz::Check(length <= EDIT_MAX_TEXT);
    fuzz::Check(e->GetCaret() >= 0 && e->GetCaret() <= length);
    const i32 s = e->GetSelStart();
    const i32 t = e->GetSelEnd();
    if (std::getenv("ZEL_FUZZ_VERBOSE"))
        std::fprintf(stderr, "len %d caret %d sel %d %d\n", length, e->GetCaret(), s, t);
    // An empty selection must be stored as (-1, -1): start and end both at 3 fail here, as does a
    // reversed pair.
    fuzz::Check((s == -1 && t == -1) || (s >= 0 && s < t && t <= length));
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    // Runs once per process. The kernel, script server and clipboard callbacks stay for later
    // inputs, while the UI manager is built and destroyed on each call.
    static const bool ready = [] {
        fuzz::StartKernelOnce();
        ClassRegistry::Init();
        if (!UiManager::RegisterScriptClasses() || !fuzz::StartScriptDataFolder())
            return false;
        if (!ScriptServer::Get()->Initialize())
            return false;
        RegisterGlobalScriptNatives();
        CVar::Find("ui_pathToUiBase")->SetText("UI/none.lua");
        ClipboardBackend fake;
        fake.get = [](char* buffer, u32 capacity) {
            // One byte is kept back for the terminator, so a longer clipboard text is truncated to
            // capacity - 1; capacity must be at least 1.
            const size_t n = std::min<size_t>(g_clipboard.size(), capacity - 1);
            g_clipboard.copy(buffer, n);
            buffer[n] = 0;
            return true;
        };
        fake.set = [](const char* text) { g_clipboard = text; };
        SetClipboardBackend(fake);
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
    server->RunString("UI = UI or {}\nEdit = { def = { className = 'EditWnd', props = { name = 'Edit', rectAbs = "
                      "Quat(0, 0, 200, 20), textLayer = 0, cursorLayer = 1, selectionLayer = 2 }, layers = { "
                      "{ layerType = 2 }, { layerType = 3 }, { layerType = 3 } } } }",
                      "fuzz edit");
    auto* edit = DynamicCast<EditWnd>(ui->GetUiObj(ui->CreateUiObjFromScript("Edit")));
    fuzz::Check(edit != nullptr);
    edit->PostLoad();
    ui->ShowWindow(edit->GetUiHandle());
    InputSystem* input = InputSystem::Get();
    for (int step = 0; step < 512 && r.More(); ++step) {
        const uint8_t op = r.Next();
        if (input) {
            // The operation byte does double duty: its value modulo 10 picks the operation while
            // its high bits set the modifiers. For example 0x41 is 65, so it moves the caret (65 %
            // 10 = 5) with Shift held and Ctrl released.
            input->SetKeyDown(KEY_SHIFT, (op & 0x40) != 0);
            input->SetKeyDown(KEY_CTRL, (op & 0x80) != 0);
        }
        switch (op % 10) {
        case 0: {
            UiInputArgs a;
            a.key = KEYS[r.Next() % std::size(KEYS)];
            edit->OnInput(SLOT_KEY_DOWN, a);
            break;
        }
        case 1: edit->TypeChar(static_cast<char>(r.Next())); break;
        case 2: g_clipboard = r.Text(4096); break;
        // Up to 2048 characters are offered, twice what the box may hold, so the limit on stored
        // text is put to work.
        case 3: edit->SetEditText(r.Text(2048).c_str(), static_cast<int>(r.Next() % 3)); break;
        // Each end ranges from -20 to 255 * 5 - 20 = 1255, past both ends of the longest text, and
        // start may exceed end.
        case 4: edit->SetSel(static_cast<int>(r.Next()) * 5 - 20, static_cast<int>(r.Next()) * 5 - 20); break;
        case 5: edit->MoveCaret(static_cast<int>(r.Next()) * 5 - 20, (op & 0x10) != 0); break;
        case 6: edit->SetTextLimit(static_cast<int>(r.Next()) * 8 - 2); break;
        case 7: edit->SetEditStyle(r.Next() & 3); break;
        case 8: edit->ReplaceSel(r.Text(1500).c_str(), static_cast<int>(r.Next() % 2)); break;
        default: {
            UiInputArgs a;
            // x runs from -20 to 235 against a box 200 wide, so presses also land to its left and
            // right.
            a.x = static_cast<float>(r.Next()) - 20.0f;
            edit->OnInput(op & 0x20 ? SLOT_LDBLCLICK : SLOT_LBUTTON_DOWN, a);
            edit->OnInput(SLOT_MOUSE_MOVE, a);
            edit->OnInput(SLOT_LBUTTON_UP, a);
            break;
        }
        }
        CheckInvariants(edit);
    }
    // The input system is not rebuilt per input, so keys left down by the last step would carry
    // over into the next run.
    if (input) {
        input->SetKeyDown(KEY_SHIFT, false);
        input->SetKeyDown(KEY_CTRL, false);
    }
    ui->RemoveAllWindows();
    UiManager::Destroy();
    // The script globals outlive the manager, so they are dropped and collected here to keep this
    // run's tables out of the next one.
    server->RunString("UI = nil Edit = nil", "fuzz");
    server->CollectGarbage();
    return 0;
}
