// The developer pick lists of models and sequences.
#include "engine/ModelMenus.h"

#include <cstdio>
#include <string>

#include "engine/ModelManager.h"
#include "engine/RenderModel.h"
#include "kernel/CVar.h"

namespace zel {

namespace {

bool NoSelector()
{
    return false;
}
// The developer selector and the value adjuster arrive with the developer tools: until
// then a list is shown nowhere and no adjuster opens.
void ShowListStandIn(const char*, ModelMenuServices::PickFn, void*) {}
void AdjustStandIn(const char*, float, float) {}

// Initialized by position: selector test, list display, current pick function, its context, and
// value adjuster. Reset repeats the same order, so a change to the fields must be made in both
// places.
ModelMenuServices g_menus = {&NoSelector, &ShowListStandIn, nullptr, nullptr, &AdjustStandIn};

struct MenuState {
    ModelManager* manager = nullptr;
    // OnPickModel compares the picked entry with this text, since the manager's list may have
    // changed while the menu was open.
    std::string pickText; // the model names as last listed
    RenderModel* model = nullptr;
    ModelMenuServices::PickFn back = nullptr; // what the model menu returns to
    void* backContext = nullptr;
    u32 sequence = 0;
    // Points into a field of a live Sequence, so it is valid just as long as that sequence and its
    // lists stay in place.
    float* bound = nullptr;
};
MenuState g_state;

// Passes each change of the variable on to the bound field. With nothing bound, the value is
// accepted and written nowhere.
bool OnParamValue(CVar* var, void*)
{
    if (g_state.bound)
        *g_state.bound = var->GetFloat();
    return true;
}

CVar anim_paramValue("anim_paramValue", CVAR_FLOAT, "0", CVAR_NOSAVE, &OnParamValue, nullptr);

void Show(const std::string& text, ModelMenuServices::PickFn pick, void* context)
{
    // Entries past the selector's 2048 characters are cut at an entry boundary.
    std::string shown = text;
    // The cut goes back to the last ';' within the limit, so a partly shown entry is dropped
    // whole. The remaining entries keep their positions, which the pick functions rely on. With no
    // ';' in range the list becomes empty.
    if (shown.size() > MODEL_MENU_MAX_TEXT) {
        shown.resize(MODEL_MENU_MAX_TEXT);
        const size_t cut = shown.rfind(';');
        shown.resize(cut == std::string::npos ? 0 : cut);
    }
    // Recorded before the list is shown, so that the pick function and context can be read from
    // g_menus while handling a choice.
    g_menus.currentPick = pick;
    g_menus.currentContext = context;
    g_menus.showList(shown.c_str(), pick, context);
}

std::string FileNameOf(const RenderModel& m)
{
    const std::string name = m.GetName();
    const size_t slash = name.find_last_of("\\/");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The n-th ';'-separated entry of a list.
std::string Entry(const std::string& text, i32 n)
{
    size_t start = 0;
    // Each pass steps over one separator. For "a;b;c" and n = 1, start moves from 0 to 2, the next
    // ';' is at 3, and the result is "b". Too large an n gives an empty string.
    for (i32 i = 0; i < n; ++i) {
        start = text.find(';', start);
        if (start == std::string::npos)
            return std::string();
        ++start;
    }
    const size_t end = text.find(';', start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// A negative index, an index past the end, or a name that no longer matches the listed one shows a
// fresh list instead of opening the wrong model.
void OnPickModel(void*, i32 index)
{
    ModelManager* manager = g_state.manager;
    if (!manager)
        return;
    RenderModel* m = index >= 0 ? manager->GetModel(u32(index)) : nullptr;
    if (!m || FileNameOf(*m) != Entry(g_state.pickText, index)) {
        model_menus::ShowPickMenu(*manager);
        return;
    }
    // Saved before ShowEditMenu, because its call to Show replaces the current pick function with
    // OnPickEdit.
    g_state.back = g_menus.currentPick;
    g_state.backContext = g_menus.currentContext;
    model_menus::ShowEditMenu(*m);
}

// Entry 0 goes back, entry 1 saves, and the sequences start at entry 2, so index 5 opens sequence
// 3. The context is used as a model pointer without a lookup, so the model must outlive its menu.
void OnPickEdit(void* context, i32 index)
{
    RenderModel* m = static_cast<RenderModel*>(context);
    if (index == 0) {
        // The index -1 matches no entry, which makes OnPickModel list the models again.
        if (g_state.back)
            g_state.back(g_state.backContext, -1);
        return;
    }
    if (index == 1) {
        m->SaveDescription();
        model_menus::ShowEditMenu(*m);
        return;
    }
    if (index >= 2 && u32(index - 2) < m->GetSequenceCount()) {
        model_menus::ShowSequenceMenu(*m, u32(index - 2));
        return;
    }
    model_menus::ShowEditMenu(*m);
}

// Indexes follow the order built by ShowSequenceMenu: back, speed, defaultBlendTime, the blend
// entries, then the frame commands. With two blend entries, index 6 gives 6 - 3 = 3, which is past
// them, and 3 - 2 = 1 selects commands[1].
void OnPickSequence(void* context, i32 index)
{
    RenderModel* m = static_cast<RenderModel*>(context);
    if (g_state.sequence >= m->GetSequenceCount())
        return;
    Sequence& seq = *m->GetSequence(g_state.sequence);
    if (index == 0 || index < 0) {
        if (index == 0) {
            model_menus::ShowEditMenu(*m);
        } else {
            model_menus::ShowSequenceMenu(*m, g_state.sequence);
        }
        return;
    }
    float* field = nullptr;
    // The range 0 to 1 serves the blend times and command times; speed alone replaces it.
    float lo = 0.0f, hi = 1.0f;
    const u32 blendEntries = u32(seq.blendTo.size());
    if (index == 1) {
        field = &seq.speed;
        lo = 0.5f;
        hi = 2.0f;
    } else if (index == 2) {
        field = &seq.defaultBlendTime;
    } else if (u32(index - 3) < blendEntries) {
        field = &seq.blendTo[u32(index - 3)].time;
    } else if (u32(index - 3) - blendEntries < seq.commands.size()) {
        // Frame command times are fractions of the shortest animation.
        field = &seq.commands[u32(index - 3) - blendEntries].time;
    }
    if (field) {
        // Unbinding comes first, because setting the variable may call OnParamValue, which would
        // write the new field's value into the field edited before.
        g_state.bound = nullptr;
        anim_paramValue.SetFloat(*field);
        g_state.bound = field;
        g_menus.adjust("anim_paramValue", lo, hi);
    }
    model_menus::ShowSequenceMenu(*m, g_state.sequence);
}

} // namespace

ModelMenuServices& ModelMenuServices::Get()
{
    return g_menus;
}

// Clearing the state also drops the pointers to the manager, the model and the bound field.
void ModelMenuServices::Reset()
{
    g_menus = {&NoSelector, &ShowListStandIn, nullptr, nullptr, &AdjustStandIn};
    g_state = MenuState();
}

void model_menus::ShowPickMenu(ModelManager& manager)
{
    if (!g_menus.selectorExists())
        return;
    std::string text;
    // Entries are written in manager order, so the picked index is also the index for GetModel.
    for (u32 i = 0; i < manager.GetModelCount(); ++i) {
        if (i)
            text += ';';
        text += FileNameOf(*manager.GetModel(i));
    }
    g_state.manager = &manager;
    g_state.pickText = text;
    Show(text, &OnPickModel, &manager);
}

void model_menus::ShowEditMenu(RenderModel& model)
{
    if (!g_menus.selectorExists())
        return;
    g_state.model = &model;
    std::string text = "<-back;SAVE MODEL FILE";
    for (u32 i = 0; i < model.GetSequenceCount(); ++i) {
        const Sequence& seq = *model.GetSequence(i);
        // snprintf cuts an entry that does not fit but always terminates it. The leading ';' is
        // part of the format, so even a cut entry remains a separate one.
        char entry[160];
        std::snprintf(entry, sizeof(entry), ";%15s-%s", seq.name.CStr(), activity::GetName(u32(seq.activity)));
        text += entry;
    }
    Show(text, &OnPickEdit, &model);
}

void model_menus::ShowSequenceMenu(RenderModel& model, u32 sequence)
{
    if (!g_menus.selectorExists() || sequence >= model.GetSequenceCount())
        return;
    g_state.model = &model;
    // OnPickSequence gets the model as its context but reads the sequence number from here.
    g_state.sequence = sequence;
    const Sequence& seq = *model.GetSequence(sequence);
    std::string text = "<-back;speed;defaultBlendTime";
    for (const BlendTo& b : seq.blendTo)
        text += std::string(";blendTimeTo ") + activity::GetName(u32(b.activity));
    for (const FrameCommand& c : seq.commands)
        text += std::string(";fc ") + frame_command::GetName(c.type);
    Show(text, &OnPickSequence, &model);
}

void RenderModel::ShowEditMenu()
{
    model_menus::ShowEditMenu(*this);
}

void ModelManager::ShowPickMenu()
{
    model_menus::ShowPickMenu(*this);
}

float* model_menus::GetBoundValue()
{
    return g_state.bound;
}

} // namespace zel
