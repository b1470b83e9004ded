/*
 * Connects the script debugger to the running game. One file-level pointer owns the debugger, and
 * the pointer being set is what "open" means. Toggling builds the object, gives it its hooks and
 * keeps it if it starts; the per-frame call then drives it until another toggle or a stop. The
 * member hook turns an entity into watch rows level by level: the entity, its property groups,
 * then the values of one group.
 */
#include "app/AppScriptDebugger.h"

#include <cstdio>
#include <memory>

#include "game/entities/BaseEntity.h"
#include "game/entities/EntityProps.h"
#include "kernel/ClassRegistry.h"
#include "kernel/Kernel.h"
#include "kernel/Memory.h"
#include "platform/window/MainWindow.h"
#include "kernel/Variant.h"
#include "tools/DebuggerValueTree.h"
#include "tools/ScriptDebugger.h"

namespace zel {

namespace {

std::unique_ptr<ScriptDebugger> g_appScriptDebugger;

// The property description of the entity's class, or of its nearest base that has one.
const ai::EntityPropDesc* AppDebuggerPropDesc(const ai::BaseEntity& entity)
{
    const ai::EntityProps* props = ai::EntityProps::Get();
    if (!props)
        return nullptr;
    // The first description found is used alone; those of classes further up are not merged in.
    for (const ClassDesc* c = entity.GetClassDesc(); c; c = c->parent)
        if (c->name)
            if (const ai::EntityPropDesc* desc = props->FindPropDesc(c->name))
                return desc;
    return nullptr;
}

// A property's value as the watch panes show it: colours in hex, paths of anchors and
// sounds (and the untyped kinds) empty, everything else in the value's text form.
std::string AppDebuggerPropertyText(i32 type, const Variant& value)
{
    switch (type) {
    case ai::PROP_COLOR:
    case ai::PROP_COLOR_NOALPHA: {
        char text[16];
        // No prefix and no padding: 0x0000FF80 shows as "FF80". The cast makes a negative value
        // print as its 32 bits, at most eight digits.
        std::snprintf(text, sizeof text, "%X", static_cast<u32>(value.ToInt()));
        return text;
    }
    case ai::PROP_ANCHOR:
    case ai::PROP_SOUND:
    case ai::PROP_SOUNDSCAPE:
    case ai::PROP_TEXTURE:
        return std::string();
    default: {
        const char* text = value.ToString();
        return text ? text : "";
    }
    }
}

} // namespace

// The path in special picks the level: empty for the entity itself, {"Properties"} for its groups,
// {"Properties", group} for that group's values. False means no entity or no such path; an unknown
// group has already emptied out by then.
bool AppDebuggerObjectMembers(zelUnk* object, const std::vector<std::string>& special,
                              std::vector<DebuggerValue>& out)
{
    ai::BaseEntity* entity = DynamicCast<ai::BaseEntity>(object);
    if (!entity)
        return false;
    const ai::EntityPropDesc* desc = AppDebuggerPropDesc(*entity);
    if (special.empty()) {
        DebuggerEntityInfo info;
        info.id = static_cast<i32>(entity->GetId());
        const char* def = entity->GetDefName();
        info.def = def ? def : "";
        info.hasProperties = desc && desc->allCount > 0;
        out = DebuggerEntityMembers(info);
        return true;
    }
    if (special[0] != "Properties" || !desc || special.size() > 2)
        return false;
    out.clear();
    if (special.size() == 1) {
        for (u32 i = 0; i < desc->allCount; ++i)
            out.push_back(DebuggerValue{desc->all[i]->name.CStr(), "{...}", "table", true, false});
        return true;
    }
    const ai::EntityPropGroup* group = desc->FindGroup(special[1].c_str());
    if (!group)
        return false;
    for (u32 i = 0; i < group->allCount; ++i) {
        const ai::EntityProp& prop = *group->all[i];
        Variant value;
        // Properties the entity gives no value for are left out, so a known group may yield no
        // rows and still return true.
        if (!entity->GetProperty(prop.name.CStr(), value) || value.IsNone())
            continue;
        out.push_back(DebuggerValue{prop.name.CStr(), AppDebuggerPropertyText(prop.type, value),
                                    DebuggerPropertyTypeLabel(prop.type), false, false});
    }
    return true;
}

void ToggleAppScriptDebugger(MainWindow& window)
{
    MemoryTagScope tag("ScriptDebugger");
    if (g_appScriptDebugger) {
        StopAppScriptDebugger();
        return;
    }
    // Developer mode is asked for just on opening; an open debugger can be closed without it.
    if (!window.IsDeveloperMode())
        return;
    auto debugger = std::make_unique<ScriptDebugger>();
    DebuggerHooks hooks;
    hooks.postToggle = &MainWindow::PostToggleScriptDebugger;
    hooks.objectMembers = &AppDebuggerObjectMembers;
    // A stop while driving would keep the pointer in a frozen window.
    hooks.releaseMouse = [&window] {
        const bool held = !window.IsCursorFree();
        if (held)
            window.SetCursorVisible(true);
        return held;
    };
    // Both mouse hooks hold the window by reference, so it must outlive the debugger;
    // AppServices::Shutdown stops the debugger before destroying the window.
    hooks.restoreMouse = [&window](bool held) {
        if (held)
            window.SetCursorVisible(false);
        window.SetFocus();
    };
    debugger->SetHooks(std::move(hooks));
    // If the start fails, the local pointer destroys the debugger and the next toggle tries
    // afresh.
    if (debugger->Start(Kernel::Get()->GetMainThreadId(), CreateScriptDebuggerWindow()))
        g_appScriptDebugger = std::move(debugger);
}

void AppScriptDebuggerFrame()
{
    if (g_appScriptDebugger)
        g_appScriptDebugger->Frame();
}

// Does nothing when none is open, so AppServices::Shutdown can run twice, once more from the
// destructor.
void StopAppScriptDebugger()
{
    if (!g_appScriptDebugger)
        return;
    MemoryTagScope tag("ScriptDebugger");
    g_appScriptDebugger->Stop();
    g_appScriptDebugger.reset();
}

bool IsAppScriptDebuggerOpen()
{
    return g_appScriptDebugger != nullptr;
}

} // namespace zel
