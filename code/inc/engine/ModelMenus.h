// The developer pick lists of models: the manager's list of loaded models, a model's
// edit menu (save, its sequences) and a sequence's menu of settings, which binds the
// console variable anim_paramValue to the picked value and opens the value adjuster.
//
// The on-screen selector and the value adjuster belong to the developer tools; until
// they exist the services below are stand-ins that show nothing, and tests swap in
// fakes that record the lists and pick entries.
#pragma once

#include "kernel/Types.h"

namespace zel {

class ModelManager;
class RenderModel;
class Sequence;

constexpr u32 MODEL_MENU_MAX_TEXT = 2048; // characters of one list

struct ModelMenuServices {
    using PickFn = void (*)(void* context, i32 index);
    // Whether the developer selector exists (menus open only then).
    bool (*selectorExists)();
    // Shows a list of entries separated by ';'.
    void (*showList)(const char* text, PickFn pick, void* context);
    // The list shown last, which a sub-menu keeps as its "back" target.
    PickFn currentPick;
    void* currentContext;
    // Enables the value adjuster for a float console variable within a range.
    void (*adjust)(const char* cvar, float minimum, float maximum);
    static ModelMenuServices& Get();
    static void Reset();
};

namespace model_menus {
void ShowPickMenu(ModelManager& manager);
void ShowEditMenu(RenderModel& model);
void ShowSequenceMenu(RenderModel& model, u32 sequence);
// The field anim_paramValue writes into, or null.
float* GetBoundValue();
} // namespace model_menus

} // namespace zel
