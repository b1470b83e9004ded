// Helpers of the input and key-binding tests: a probe that records which console
// commands the bindings issued, and a listener that records kernel messages.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "kernel/ConCmdSystem.h"
#include "kernel/InputSystem.h"
#include "kernel/Kernel.h"
#include "kernel/MessageSystem.h"

namespace zel::test {

using Commands = std::vector<std::string>;

inline Commands& IssuedCommands()
{
    static Commands issued;
    return issued;
}

inline void Cmd_RecordName(const ConCmdArgs& args)
{
    IssuedCommands().push_back(args.Argv(0));
}

// Registers each name as a command that records itself when it runs.
inline void RegisterProbeCommands(std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (!ConCmdSystem::FindCommand(name))
            ConCmdSystem::RegisterCommand(name, Cmd_RecordName);
}

// Runs the command buffer and returns the probe commands that ran since the last call
// (also those that console text run by the test issued), in order.
inline Commands RunBuffer()
{
    ConCmdSystem::Execute();
    Commands out = IssuedCommands();
    IssuedCommands().clear();
    return out;
}

// Records the messages of the ids it subscribes to.
class MessageRecorder : public IMessageListener {
public:
    explicit MessageRecorder(std::initializer_list<i32> ids)
    {
        m_id = Kernel::Get()->RegisterListener(this);
        for (i32 id : ids)
            Kernel::Get()->Subscribe(m_id, id);
    }
    ~MessageRecorder() override { Kernel::Get()->UnregisterListener(m_id); }
    void HandleMessage(const KernelMessage& msg) override { messages.push_back(msg); }
    // Delivers the posted messages.
    void Deliver() { Kernel::Get()->GetMessageSystem()->DeliverDue(0.0f); }

    std::vector<KernelMessage> messages;

private:
    i32 m_id = -1;
};

inline void SendKey(i32 id, i32 key)
{
    KernelMessage msg;
    msg.id = id;
    msg.param1 = key;
    Kernel::Get()->SendMessage(msg);
}
inline void KeyDown(i32 key)
{
    SendKey(MSG_KEY_DOWN, key);
}
inline void KeyUp(i32 key)
{
    SendKey(MSG_KEY_UP, key);
}

// An input system in mode 1 with an empty command buffer, for each test.
class InputFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ConCmdSystem::ClearBuffer();
        // Messages that earlier tests posted are delivered now, to nobody in this test.
        Kernel::Get()->GetMessageSystem()->DeliverDue(0.0f);
        InputSystem::Init();
        input = InputSystem::Get();
        input->SetControlMode(CONTROL_MODE_GAME);
        IssuedCommands().clear();
    }
    void TearDown() override
    {
        InputSystem::Shutdown();
        ConCmdSystem::ClearBuffer();
    }
    // Runs console text at once (bind lines and the like).
    static void Console(const char* text)
    {
        ConCmdSystem::AppendText(text);
        ConCmdSystem::AppendText("\n");
        ConCmdSystem::Execute();
    }

    InputSystem* input = nullptr;
};

} // namespace zel::test
