// UiStateManager: the UI scripts' store of named values. The states are declared once in
// the table UI.states as {name = id}; values are Variants set and read by id and keep the
// type they were last set with; reading converts.
#pragma once

#include <vector>

#include "kernel/FixedString.h"
#include "kernel/Variant.h"
#include "script/ScriptTable.h"
#include "ui/UiDefs.h"

namespace zel {

class UiStateManager {
public:
    struct State {
        i32 id = 0;
        FixedString<UI_NAME_LENGTH> name;
        Variant value;
    };

    // Reads the declarations of uiTable.states; pairs whose key is not a string or number
    // or whose value is not an integer are logged and skipped. Always true.
    bool Init(const ScriptDict& uiTable);
    // The first state with that id, or null.
    State* GetState(i32 id);
    // Null (logged) when undeclared.
    const Variant* Get(i32 id);
    // Logged and ignored when undeclared.
    void SetState(i32 id, const Variant& value);
    size_t GetCount() const { return m_states.size(); }

private:
    std::vector<State> m_states;
};

} // namespace zel
