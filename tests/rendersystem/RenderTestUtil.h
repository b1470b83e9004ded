// Fixtures of the renderer tests: a device on the null backend with a user folder of
// its own, and a counter of the device's kernel messages.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "kernel/CVar.h"
#include "kernel/Kernel.h"
#include "kernel/SystemPaths.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"
#include "rendersystem/DeviceFeatures.h"
#include "rendersystem/RenderState.h"
#include "support/TestUtil.h"

namespace zel::test {

// The game's own data folder (data/gamedata), found from the tests' data folder.
inline std::string ShippedGameDataFolder()
{
    const char* tests = std::getenv("ZEL_TEST_DATA");
    return std::string(tests ? tests : "tests/data") + "/../../data/gamedata";
}

// The generated data folder (data_gen at the top of the tree), which the build makes
// before any test.
inline std::string GeneratedDataFolder()
{
    const char* tests = std::getenv("ZEL_TEST_DATA");
    return std::string(tests ? tests : "tests/data") + "/../../data_gen";
}

// A data-source list that reads the shipped data as the game does: the hand-written
// folder, then the generated one.
inline std::string ShippedDataSources()
{
    return ShippedGameDataFolder() + "\n" + GeneratedDataFolder() + "\n";
}

// Counts messages 102, 103 and 121 while it lives.
class DeviceMessageCounter : public IMessageListener {
public:
    DeviceMessageCounter()
    {
        m_id = Kernel::Get()->RegisterListener(this);
        Kernel::Get()->Subscribe(m_id, MSG_DEVICE_LOST);
        Kernel::Get()->Subscribe(m_id, MSG_DEVICE_RESET);
        Kernel::Get()->Subscribe(m_id, MSG_WAIT_DRAW_JOB);
    }
    ~DeviceMessageCounter() override { Kernel::Get()->UnregisterListener(m_id); }
    void HandleMessage(const KernelMessage& msg) override
    {
        if (msg.id == MSG_DEVICE_LOST)
            ++lost;
        else if (msg.id == MSG_DEVICE_RESET)
            ++reset;
        else if (msg.id == MSG_WAIT_DRAW_JOB)
            ++waits;
    }
    int lost = 0;
    int reset = 0;
    int waits = 0;

private:
    i32 m_id = -1;
};

// Points the user folder into a temporary folder for the fixture's life and puts the
// device variables back to their defaults.
class RenderTestBase : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("XDG_DOCUMENTS_DIR", m_dir.Path().c_str(), 1);
        InitSystemPaths();
        std::filesystem::create_directories(GetSystemPaths().userFolder.CStr());
        for (const char* name : {"r_width", "r_height", "r_fullscreen", "r_vsync", "r_msaa", "r_msaaMode", "r_gamma",
                                 "r_brightness", "r_contrast"})
            if (CVar* var = CVar::Find(name))
                var->SetText(var->GetDefaultText());
    }
    void TearDown() override
    {
        rend::Shutdown();
        rend::SetSleepFunction(nullptr);
        unsetenv("XDG_DOCUMENTS_DIR");
        InitSystemPaths();
    }
    std::string CapsLogPath() const
    {
        return std::string(GetSystemPaths().userFolder.CStr()) + "/" + rend::DEVICE_CAPS_LOG;
    }
    static void SetVar(const char* name, const char* value) { CVar::Find(name)->SetText(value); }

    TempDir m_dir;
};

// A null system the test configures before StartNull hands it to the renderer.
class NullDeviceTest : public RenderTestBase {
protected:
    void SetUp() override
    {
        RenderTestBase::SetUp();
        m_owned = std::make_unique<gfx::NullGfxSystem>();
        null = m_owned.get();
    }
    // Init with the null system and create a windowed device of the given size.
    bool StartNull(int width = 800, int height = 600, bool fullscreen = false)
    {
        if (!rend::InitWith(std::move(m_owned)))
            return false;
        return rend::CreateDevice(gfx::WindowHandle{}, width, height, fullscreen);
    }
    gfx::NullGfxDevice* Device() const { return null->GetDevice(); }

    gfx::NullGfxSystem* null = nullptr;

private:
    std::unique_ptr<gfx::NullGfxSystem> m_owned;
};

} // namespace zel::test
