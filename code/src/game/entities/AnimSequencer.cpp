// AnimSequencer: the command list, its update, its pick list and its debug line.
#include "game/entities/AnimSequencer.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "engine/RenderModel.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "rendersystem/DebugText.h"
#include "tools/Selector.h"

namespace zel::ai {

namespace {

// Distance of the debug line from the bottom of the screen, used by DrawAnimDebugInfo.
CVar anim_dbgBottomOffset("anim_dbgBottomOffset", CVAR_FLOAT, "50", CVAR_NOSAVE);

zelUnk* CreateAnimSequencerObject()
{
    return AnimSequencer::Create();
}

// The menu's fixed items.
constexpr i32 SEQUENCER_ITEM_ANIM = 0;
// These positions must match the order in which BuildMenu adds its first three items.
constexpr i32 SEQUENCER_ITEM_CYCLED = 1;
constexpr i32 SEQUENCER_ITEM_CLEAR = 2;

void SequencerPicked(void* context, i32 index, const char* text)
{
    // The selector holds a plain pointer: the entity is looked up by its handle.
    const EntityId id(static_cast<i32>(reinterpret_cast<intptr_t>(context)));
    // The entity may be gone by the time an item is picked, so the lookup and the class are both
    // checked before the cast.
    BaseEntity* e = id.GetEntity();
    if (e && e->IsA(&AnimSequencer::s_classDesc))
        static_cast<AnimSequencer*>(e)->OnMenuPick(index, text);
}

// The fallback counts when no variable of that name exists.
int SequencerScreenVar(const char* name, int fallback)
{
    const CVar* v = CVar::Find(name);
    return v ? v->GetInt() : fallback;
}

} // namespace

ClassDesc AnimSequencer::s_classDesc = {"AnimSequencer", sizeof(AnimSequencer), &CreateAnimSequencerObject,
                                        &zelUnk::Destroy, &MultiBodyEntity::s_classDesc};

BaseEntity* AnimSequencer::Create()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) AnimSequencer;
}

AnimSequencer::AnimSequencer()
{
    SetClassDesc(&s_classDesc);
}

AnimSequencer::~AnimSequencer()
{
    m_commandCount = 0;
}

// Appends an activity, or returns false when the list is full. If nothing is playing, the index
// steps back so that the next Update lands on the right command: on an empty list it goes from 0
// to -1, and Update raises it to 0. After one command has run out the index is 1, steps back to 0
// and returns to 1, the new entry.
bool AnimSequencer::PushCommand(i32 activity)
{
    if (m_commandCount >= i32(ANIM_SEQUENCER_COMMANDS)) {
        ZEL_LOG_WARNING("AnimSequencer: '%s' holds %u commands already; '%s' is refused", GetName() ? GetName() : "",
                        ANIM_SEQUENCER_COMMANDS, activity::GetName(u32(activity)));
        return false;
    }
    m_commands[m_commandCount++] = activity;
    // Stepped back once: a second push before the update must not start one command late
    // (or read before the list).
    if ((!GetSequence() || IsActivityFinished()) && !m_startPending) {
        --m_currentCommand;
        m_startPending = true;
    }
    return true;
}

void AnimSequencer::Update()
{
    // The base update comes first, since it may drop the finished sequence and so make room for
    // the next command in the same frame.
    AnimatedEntity::Update();
    if (m_commandCount <= 0 || (GetSequence() && !IsActivityFinished()))
        return;
    // The list has run out. Switching cycling on now does not restart it; the next push does.
    if (m_currentCommand >= m_commandCount)
        return;
    m_startPending = false;
    ++m_currentCommand;
    // With three commands the index goes 0, 1, 2, then 3, which wraps to 0 when cycled and
    // otherwise stays there as the mark for a list that has ended.
    if (m_currentCommand == m_commandCount && m_listCycled)
        m_currentCommand = 0;
    if (m_currentCommand >= 0 && m_currentCommand < m_commandCount)
        SetActivity(m_commands[m_currentCommand], false, true);
}

// Writes items that each end in ';': the three fixed ones, then the activities the model has. The
// text stays terminated even when the buffer is too small.
void AnimSequencer::BuildMenu(char* out, u32 size) const
{
    if (!out || size == 0)
        return;
    u32 length = 0;
    out[0] = 0;
    // Whole items only: one that would not fit ends the list.
    const auto add = [&](const char* item) {
        const u32 n = u32(std::strlen(item));
        // The extra 1 is the terminator, which the copy below includes.
        if (length + n + 1 > size)
            return false;
        std::memcpy(out + length, item, n + 1);
        length += n;
        return true;
    };
    if (!add("anim->;") || !add("Cycled;") || !add("Clear;"))
        return;
    const RenderModel* model = GetModelData();
    if (!model)
        return;
    char item[64];
    for (u32 a = 1; a < activity::COUNT; ++a) {
        if (a == u32(ANIM_ACTIVITY_TRANSITION) || !model->HasActivity(i32(a)))
            continue;
        // Names are padded on the left to 15 characters, so a four-letter name gets eleven spaces;
        // OnMenuPick strips them again.
        std::snprintf(item, sizeof(item), "%15s;", activity::GetName(a));
        if (!add(item))
            return;
    }
}

void AnimSequencer::ShowMenu()
{
    Selector* selector = Selector::Get();
    if (!selector)
        return;
    char text[ANIM_SEQUENCER_MENU_SIZE];
    BuildMenu(text, sizeof(text));
    // The handle's number travels in the context pointer and is turned back into an id in
    // SequencerPicked.
    selector->ShowList(&SequencerPicked, reinterpret_cast<void*>(static_cast<intptr_t>(GetId().value)), text);
    selector->SetMarked(u32(SEQUENCER_ITEM_CYCLED), m_listCycled);
}

void AnimSequencer::OnMenuPick(i32 index, const char* text)
{
    switch (index) {
    case -1:
        ShowMenu();
        return;
    case SEQUENCER_ITEM_ANIM:
        if (Selector::Get())
            if (RenderModel* model = GetModelData())
                model->ShowEditMenu();
        return;
    case SEQUENCER_ITEM_CYCLED:
        m_listCycled = !m_listCycled;
        if (Selector* selector = Selector::Get())
            selector->SetMarked(u32(SEQUENCER_ITEM_CYCLED), m_listCycled);
        return;
    case SEQUENCER_ITEM_CLEAR:
        m_commandCount = 0;
        m_currentCommand = 0;
        m_startPending = false;
        SetActivity(ANIM_ACTIVITY_NONE, false, true);
        return;
    default: {
        // The activity is found by its text, not its index, because BuildMenu leaves out
        // activities the model lacks and the positions therefore shift.
        const char* name = text ? text : "";
        while (*name == ' ')
            ++name;
        PushCommand(i32(activity::FromName(name)));
        return;
    }
    }
}

// Lists the commands in order and puts the current one between ^1 and ^2.
void AnimSequencer::BuildCommandLine(char* out, u32 size) const
{
    if (!out || size == 0)
        return;
    u32 length = 0;
    out[0] = 0;
    for (i32 i = 0; i < m_commandCount && length + 1 < size; ++i) {
        const char* name = m_commands[i] == ANIM_SEQUENCER_UNKNOWN ? "" : activity::GetName(u32(m_commands[i]));
        const int n = i == m_currentCommand ? std::snprintf(out + length, size - length, " ^1%s^2", name)
                                            : std::snprintf(out + length, size - length, " %s", name);
        // snprintf returns the length it wanted to write, so a value this large means the name was
        // cut. The partial name is removed again.
        if (n < 0 || u32(n) >= size - length) {
            out[length] = 0;
            return;
        }
        length += u32(n);
    }
}

void AnimSequencer::DrawAnimDebugInfo()
{
    char line[ANIM_SEQUENCER_COMMANDS * 24];
    BuildCommandLine(line, sizeof(line));
    rend::DebugText& text = rend::DebugText::Get();
    // Aligned to the right edge by the line's length: at width 1024, 20 characters with an advance
    // of 8 start at 1024 - 100 - 160 = 764.
    const float x = float(SequencerScreenVar("r_width", 1024)) - 100.0f - float(std::strlen(line)) * text.GetCharAdvance();
    const float y = float(SequencerScreenVar("r_height", 768)) - anim_dbgBottomOffset.GetFloat() - 20.0f -
                    2.0f * text.GetLineHeight();
    text.Printf(x, y, "%s", line);
}

} // namespace zel::ai
