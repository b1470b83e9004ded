// The application listening for kernel message 121 as the game's start subscribes it, for
// in-process tests that drive Application::Frame without AppServices::Start: code that
// changes render data while the last frame is still to be drawn (a model change frees the
// old model's material instances) then has that frame drawn first, as in the game.
//
//     DrawJobWaits waits{m_app};   // for the test's whole run, before its first frame
#pragma once

#include <gtest/gtest.h>

#include "app/Application.h"
#include "kernel/Kernel.h"
#include "kernel/Message.h"

namespace zel::test {

class DrawJobWaits {
public:
    explicit DrawJobWaits(Application& app)
    {
        Kernel* kernel = Kernel::Get();
        m_listener = kernel->RegisterListener(&app);
        EXPECT_GE(m_listener, 0);
        if (m_listener >= 0)
            kernel->Subscribe(m_listener, MSG_WAIT_DRAW_JOB);
    }
    ~DrawJobWaits()
    {
        if (m_listener >= 0)
            Kernel::Get()->UnregisterListener(m_listener);
    }
    DrawJobWaits(const DrawJobWaits&) = delete;
    DrawJobWaits& operator=(const DrawJobWaits&) = delete;

private:
    i32 m_listener = -1;
};

} // namespace zel::test
