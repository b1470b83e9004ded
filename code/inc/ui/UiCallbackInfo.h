// One registered script callback: the moment's id, the name of the function looked up
// in an object's script table, and the types of its result and arguments.
#pragma once

#include <vector>

#include "kernel/FixedString.h"
#include "script/ScriptObject.h"
#include "ui/UiDefs.h"

namespace zel {

// One registered script callback.
struct UiCallbackInfo {
    i32 id = 0;
    FixedString<UI_NAME_LENGTH> name;
    ScriptValueType returnType = ScriptValueType::Void;
    std::vector<ScriptValueType> argTypes;
};

} // namespace zel
