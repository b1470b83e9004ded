// Virtual gamepads and joysticks of the input library for tests: no display and no real
// device is needed. The test moves the controls through the library's virtual-device
// calls and polls the input system as the game does.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace zel::test {

class VirtualDevices {
public:
    VirtualDevices()
    {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        m_started = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
        EXPECT_TRUE(m_started) << SDL_GetError();
    }
    ~VirtualDevices()
    {
        while (!m_attached.empty())
            Detach(m_attached.back());
        if (m_started)
            SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    }
    VirtualDevices(const VirtualDevices&) = delete;
    VirtualDevices& operator=(const VirtualDevices&) = delete;

    // A game controller with every axis and button; returns its instance id.
    SDL_JoystickID AttachPad()
    {
        SDL_VirtualJoystickDesc desc;
        SDL_zero(desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.name = "test pad";
        return Attach(desc);
    }
    // A wheel with three axes, 40 buttons and a hat: not a game controller.
    SDL_JoystickID AttachWheel()
    {
        SDL_VirtualJoystickDesc desc;
        SDL_zero(desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_WHEEL;
        desc.naxes = 3;
        desc.nbuttons = 40;
        desc.nhats = 1;
        desc.name = "test wheel";
        return Attach(desc);
    }
    void Detach(SDL_JoystickID id)
    {
        for (size_t i = 0; i < m_attached.size(); ++i)
            if (m_attached[i] == id) {
                SDL_JoystickClose(m_handles[i]);
                m_attached.erase(m_attached.begin() + static_cast<long>(i));
                m_handles.erase(m_handles.begin() + static_cast<long>(i));
                break;
            }
        for (int index = 0; index < SDL_NumJoysticks(); ++index)
            if (SDL_JoystickGetDeviceInstanceID(index) == id) {
                SDL_JoystickDetachVirtual(index);
                break;
            }
    }
    static SDL_Joystick* Device(SDL_JoystickID id) { return SDL_JoystickFromInstanceID(id); }
    static void SetAxis(SDL_JoystickID id, int axis, Sint16 value) { SDL_JoystickSetVirtualAxis(Device(id), axis, value); }
    static void SetButton(SDL_JoystickID id, int button, bool down)
    {
        SDL_JoystickSetVirtualButton(Device(id), button, down ? 1 : 0);
    }
    static void SetHat(SDL_JoystickID id, int hat, Uint8 value) { SDL_JoystickSetVirtualHat(Device(id), hat, value); }

private:
    SDL_JoystickID Attach(const SDL_VirtualJoystickDesc& desc)
    {
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(index, 0) << SDL_GetError();
        const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
        m_attached.push_back(id);
        // The test's own handle keeps the device open so that its controls can be moved.
        m_handles.push_back(SDL_JoystickOpen(index));
        return id;
    }

    bool m_started = false;
    std::vector<SDL_JoystickID> m_attached;
    std::vector<SDL_Joystick*> m_handles;
};

} // namespace zel::test
