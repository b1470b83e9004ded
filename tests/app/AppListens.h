// The application hearing kernel messages as the game's start subscribes it, for the
// in-process tests that drive Application::Frame without AppServices::Start: message 121
// (code about to change render data, such as a model change freeing the old model's
// material instances, has the last frame drawn first), the load and level messages.
//
//     AppListens hears(m_app, {MSG_WAIT_DRAW_JOB});   // while it lives
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>

#include "app/Application.h"
#include "kernel/Kernel.h"
#include "kernel/Message.h"

namespace zel::test {

class AppListens {
public:
    AppListens(Application& app, std::initializer_list<i32> ids)
    {
        Kernel* kernel = Kernel::Get();
        m_id = kernel->RegisterListener(&app);
        EXPECT_GE(m_id, 0);
        for (i32 id : ids)
            EXPECT_TRUE(m_id >= 0 && kernel->Subscribe(m_id, id)) << id;
    }
    ~AppListens()
    {
        if (m_id >= 0)
            Kernel::Get()->UnregisterListener(m_id);
    }
    AppListens(const AppListens&) = delete;
    AppListens& operator=(const AppListens&) = delete;

private:
    i32 m_id = -1;
};

} // namespace zel::test
