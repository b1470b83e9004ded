// AnimSequencer: the developer's animation player. It plays a list of activities one
// after the other (each once to its end), over again while "Cycled" is on, and the
// developer edits the list from the on-screen pick list: "anim->" opens the model's edit
// menu, "Cycled" toggles the loop, "Clear" stops, and each activity the model has pushes
// that activity. The application makes one for its animation and physics previews:
//
//     AnimSequencer* s = AnimSequencer::Spawn("modelPreview", "models/props/garage_door");
//     s->PushCommand(4);      // FAKE
//     s->ShowMenu();
//
// While anim_dbgAttachEntity names it, its command list shows at the bottom right.
#pragma once

#include "game/entities/MultiBodyEntity.h"

namespace zel::ai {

constexpr u32 ANIM_SEQUENCER_COMMANDS = 128;
// The pick list's text, with its terminator.
constexpr u32 ANIM_SEQUENCER_MENU_SIZE = 2048;
// The activity number of a name outside the table.
constexpr i32 ANIM_SEQUENCER_UNKNOWN = 134;
constexpr i32 ANIM_SEQUENCER_FAKE = 4;

class AnimSequencer : public MultiBodyEntity {
public:
    static ClassDesc s_classDesc;
    static BaseEntity* Create();

    AnimSequencer();
    ~AnimSequencer() override;

    void Update() override;
    void DrawAnimDebugInfo() override;

    // Appends a command; false (WARNING) when the list holds 128 already. Without a
    // sequence playing, or with the playing one at its end, the next update starts the
    // command after the current one (further pushes before that update wait their turn).
    bool PushCommand(i32 activity);
    // Opens the pick list for this entity (nothing without the developer selector).
    void ShowMenu();
    // The pick list's text: "anim->;Cycled;Clear;" and each activity the model has, cut
    // at an item boundary to fit the list (at most 2,047 characters).
    void BuildMenu(char* out, u32 size) const;
    // A choice of the pick list (index -1: none; the list opens again).
    void OnMenuPick(i32 index, const char* text);
    // The debug line: each command's name after a blank, the current one in colour 1.
    void BuildCommandLine(char* out, u32 size) const;

    i32 m_commandCount = 0;
    i32 m_commands[ANIM_SEQUENCER_COMMANDS] = {};
    i32 m_currentCommand = 0;
    bool m_listCycled = true; // the list starts again after its last command

private:
    // The current index was stepped back for the next update to start a command.
    bool m_startPending = false;
};

} // namespace zel::ai
