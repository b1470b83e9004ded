// An X server of a test's own (Xvfb) and what the test asks it about the game's windows:
// the top-level windows in stacking order with their names, places and owners, a screen
// pixel or a window's whole picture, key presses sent to a window, and input made by the
// server's XTest extension: keys, pointer motion and buttons that reach the focused
// window as a player's own do (unlike sent events, which carry the send_event flag).
// Start is false (with the reason) where Xvfb or Xlib is not installed. Window ids are
// the X server's.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

#include "support/Picture.h"

namespace zel::test {

struct TestXWindow {
    unsigned long id = 0;
    std::string name;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    unsigned long transientFor = 0; // the window this one is a dialog of, or 0
};

class TestXServer {
public:
    TestXServer() = default;
    ~TestXServer();
    TestXServer(const TestXServer&) = delete;
    TestXServer& operator=(const TestXServer&) = delete;

    // Starts the server on a free display with one screen of the given size.
    bool Start(int width, int height, std::string& why);
    // ":<number>", for DISPLAY.
    std::string DisplayName() const;
    // The mapped top-level windows, the bottom of the stack first.
    std::vector<TestXWindow> TopLevelWindows();
    // The first mapped top-level window whose name begins with the text; id 0 if none.
    TestXWindow FindWindow(const std::string& namePrefix);
    // The screen's pixel as 0xRRGGBB.
    unsigned ScreenPixel(int x, int y);
    // Gives the window the keyboard focus and sends it a press and a release of the key
    // (an X keysym name such as "F11").
    bool PressKey(unsigned long window, const char* keysymName);

    // ---- Input through XTest, as the keyboard and the mouse make it ----
    // Gives the window the keyboard focus.
    bool Focus(unsigned long window);
    // A key (an X keysym name: "w", "F5", "Return", "Escape", "space", "Up") goes down or up.
    bool FakeKey(const char* keysymName, bool down);
    // The pointer moves to the screen's pixel.
    bool FakeMotion(int x, int y);
    // The pointer moves by pixels from where it is, as a mouse moves it (a pointer held
    // in a window stops at its edge; the motion is still reported).
    bool FakeRelativeMotion(int dx, int dy);
    // A pointer button (1 left, 2 middle, 3 right, 4 and 5 the wheel's notches up and
    // down) goes down or up.
    bool FakeButton(unsigned button, bool down);
    // Where the pointer is on the screen now (its pixel).
    bool PointerAt(int& x, int& y);
    // From now on the pointer's motions over the window are counted, whoever makes them
    // (the test's own or a program moving the pointer); the count since the last call.
    bool WatchPointerMotion(unsigned long window);
    int TakePointerMotions();
    // The window's place on the screen (its top left pixel); false when it is gone.
    bool WindowOrigin(unsigned long window, int& x, int& y);
    // What the window shows now, its whole inside; false when it is gone or unmapped.
    bool CaptureWindow(unsigned long window, Picture& out);
    // Gives the window a new size at the screen's top left (so that all of it shows), as a
    // player dragging it and its border does through the window manager (the server has
    // none: the window takes the size at once and its program is told).
    bool ResizeWindow(unsigned long window, int width, int height);
    // The window's inside size; false when it is gone.
    bool WindowSize(unsigned long window, int& width, int& height);

private:
    pid_t m_pid = -1;
    int m_number = -1;
    int m_xinputOpcode = -1;
    void* m_display = nullptr;
};

} // namespace zel::test
