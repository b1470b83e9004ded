/*
 * Runs a private Xvfb process and talks to it as an X client. Start launches the server, reads the
 * display number it chose from a pipe and opens the one connection the other methods share; until
 * then, those that need it return false, zero or an empty result. Requests that change something
 * are followed by XSync, so the server has processed them before the call returns. The destructor
 * closes the connection and then stops the process. Built without BRAKMOR_TEST_X11, the same
 * methods only report failure or nothing.
 */
#include "support/TestXServer.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(BRAKMOR_TEST_X11)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#endif

// POSIX leaves this variable for the program to declare; it is passed on so the server inherits
// this process's environment.
extern char** environ;

namespace zel::test {

#if defined(BRAKMOR_TEST_X11)

namespace {

// The header holds the connection as void*, so including it does not need Xlib.
Display* AsDisplay(void* d)
{
    return static_cast<Display*>(d);
}

// Xlib's default handler ends the process on any protocol error; a window that went away
// between two requests is no reason for that here.
int IgnoreXError(Display*, XErrorEvent*)
{
    // Returning lets Xlib carry on; a failed request that expects a reply then shows as a zero or
    // null result at its call.
    return 0;
}

} // namespace

TestXServer::~TestXServer()
{
    // Closed while the server still runs: Xlib's default answer to a lost connection is to exit
    // the process.
    if (m_display)
        XCloseDisplay(AsDisplay(m_display));
    // The check matters because kill with -1 would signal every process this user may signal. The
    // wait reaps the child, so no zombie is left.
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
}

bool TestXServer::Start(int width, int height, std::string& why)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        why = "no pipe";
        return false;
    }
    // The server writes the display number it chose to the pipe once it accepts clients.
    const std::string fd = std::to_string(pipeFds[1]);
    // Depth 24 gives the 0xRRGGBB pixels ScreenPixel returns; 800 by 600 becomes "800x600x24".
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // With -displayfd the server picks a free number itself, so tests running side by side do not
    // collide. With -noreset it keeps its state when its last client leaves.
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
    // These pointers lead into the strings of args, which must stay unchanged until the spawn is
    // done.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child needs only the write end, which it inherits under the same number that was put in
    // its arguments.
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Searches PATH and returns an error number directly, zero meaning success.
    const int spawned = posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With this copy closed, the server holds the write end, so its early exit shows as end of
    // file instead of a wait for the timeout.
    close(pipeFds[1]);
    if (spawned != 0) {
        // The id is unspecified after a failed spawn; -1 keeps the destructor from signalling a
        // stranger.
        m_pid = -1;
        close(pipeFds[0]);
        why = "Xvfb is not installed";
        return false;
    }
    // A bound only against a server that never starts: far beyond a start on a busy machine.
    std::string number;
    pollfd p{pipeFds[0], POLLIN, 0};
    // The digits may arrive in pieces, so reading goes on until the newline. The limit of 120000
    // milliseconds applies to each wait, not to the whole loop.
    while (number.find('\n') == std::string::npos && poll(&p, 1, 120000) > 0) {
        char buffer[32];
        const ssize_t n = read(pipeFds[0], buffer, sizeof(buffer));
        if (n <= 0)
            break;
        number.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    // The process may still be running here; m_pid stays set so that the destructor stops it.
    if (number.empty()) {
        why = "Xvfb did not start";
        return false;
    }
    // Parsing stops at the newline: "99\n" gives 99, and DisplayName then returns ":99".
    m_number = std::atoi(number.c_str());
    // The handler belongs to the whole process, so it also covers other Xlib connections made in
    // it.
    XSetErrorHandler(&IgnoreXError);
    m_display = XOpenDisplay(DisplayName().c_str());
    if (!m_display) {
        why = "cannot open " + DisplayName();
        return false;
    }
    // A key held down stays one press until its release, as the tests count frames by it.
    XAutoRepeatOff(AsDisplay(m_display));
    XSync(AsDisplay(m_display), False);
    return true;
}

std::string TestXServer::DisplayName() const
{
    return ":" + std::to_string(m_number);
}

std::vector<TestXWindow> TestXServer::TopLevelWindows()
{
    std::vector<TestXWindow> out;
    if (!m_display)
        return out;
    Display* d = AsDisplay(m_display);
    XSync(d, False);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count))
        return out;
    for (unsigned i = 0; i < count; ++i) { // bottom to top
        XWindowAttributes attributes;
        // A window can vanish after the tree was read; its failed query just drops it from the
        // list.
        if (!XGetWindowAttributes(d, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        TestXWindow w;
        w.id = children[i];
        w.x = attributes.x;
        w.y = attributes.y;
        w.width = attributes.width;
        w.height = attributes.height;
        char* name = nullptr;
        // The name is in memory Xlib allocated, so it is copied before being freed. A window
        // without one keeps an empty name.
        if (XFetchName(d, children[i], &name) && name) {
            w.name = name;
            XFree(name);
        }
        Window owner = 0;
        if (XGetTransientForHint(d, children[i], &owner))
            w.transientFor = owner;
        out.push_back(w);
    }
    if (children)
        XFree(children);
    return out;
}

TestXWindow TestXServer::FindWindow(const std::string& namePrefix)
{
    // The list runs from bottom to top, so the lowest match in the stack wins. An empty prefix
    // matches the first window.
    for (const TestXWindow& w : TopLevelWindows())
        if (w.name.compare(0, namePrefix.size(), namePrefix) == 0)
            return w;
    return TestXWindow{};
}

unsigned TestXServer::ScreenPixel(int x, int y)
{
    if (!m_display)
        return 0;
    Display* d = AsDisplay(m_display);
    // Reading from the root window makes x and y screen coordinates. A point off the screen yields
    // no image and so 0, which is also the value of a black pixel.
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return 0;
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return static_cast<unsigned>(pixel & 0xFFFFFFu);
}

bool TestXServer::PressKey(unsigned long window, const char* keysymName)
{
    if (!m_display)
        return false;
    Display* d = AsDisplay(m_display);
    const KeySym sym = XStringToKeysym(keysymName);
    // An unknown name, or a symbol the server's keyboard map lacks, ends as code 0, and the call
    // fails before the focus is touched.
    const KeyCode code = sym != NoSymbol ? XKeysymToKeycode(d, sym) : 0;
    if (code == 0)
        return false;
    XSetInputFocus(d, window, RevertToParent, CurrentTime);
    XSync(d, False);
    for (const int type : {KeyPress, KeyRelease}) {
        XKeyEvent e{};
        e.type = type;
        e.display = d;
        e.window = window;
        e.root = DefaultRootWindow(d);
        e.subwindow = 0;
        e.time = CurrentTime;
        e.same_screen = True;
        e.keycode = code;
        // The mask picks the clients that selected this kind of event; propagation lets it pass to
        // an ancestor window when none did so here.
        XSendEvent(d, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, reinterpret_cast<XEvent*>(&e));
    }
    XSync(d, False);
    return true;
}

bool TestXServer::Focus(unsigned long window)
{
    if (!m_display || window == 0)
        return false;
    Display* d = AsDisplay(m_display);
    // True means the request was made, not that the focus moved: for a window that is not viewable
    // the server raises an error, which IgnoreXError drops.
    XSetInputFocus(d, window, RevertToParent, CurrentTime);
    XSync(d, False);
    return true;
}

bool TestXServer::FakeKey(const char* keysymName, bool down)
{
    if (!m_display)
        return false;
    Display* d = AsDisplay(m_display);
    const KeySym sym = XStringToKeysym(keysymName);
    const KeyCode code = sym != NoSymbol ? XKeysymToKeycode(d, sym) : 0;
    if (code == 0)
        return false;
    // One call makes one transition, so a press needs a later call with down false, or the server
    // goes on holding the key.
    const bool sent = XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime) != 0;
    XSync(d, False);
    return sent;
}

bool TestXServer::FakeMotion(int x, int y)
{
    if (!m_display)
        return false;
    Display* d = AsDisplay(m_display);
    const bool sent = XTestFakeMotionEvent(d, DefaultScreen(d), x, y, CurrentTime) != 0;
    XSync(d, False);
    return sent;
}

bool TestXServer::FakeRelativeMotion(int dx, int dy)
{
    if (!m_display)
        return false;
    Display* d = AsDisplay(m_display);
    const bool sent = XTestFakeRelativeMotionEvent(d, dx, dy, CurrentTime) != 0;
    XSync(d, False);
    return sent;
}

bool TestXServer::FakeButton(unsigned button, bool down)
{
    // X numbers buttons from 1. A click or a wheel notch takes two calls, down and then up.
    if (!m_display || button == 0)
        return false;
    Display* d = AsDisplay(m_display);
    const bool sent = XTestFakeButtonEvent(d, button, down ? True : False, CurrentTime) != 0;
    XSync(d, False);
    return sent;
}

bool TestXServer::PointerAt(int& x, int& y)
{
    if (!m_display)
        return false;
    Display* d = AsDisplay(m_display);
    Window root = 0;
    Window child = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned mask = 0;
    // The position is relative to the root window; the window-relative one and the button mask are
    // required by the call and dropped.
    return XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &windowX, &windowY, &mask) != 0;
}

// The game's library takes the pointer's motion through XInput 2, and where a client
// takes it so the server delivers no core motion on that window: the count is taken the
// same way.
bool TestXServer::WatchPointerMotion(unsigned long window)
{
    if (!m_display || window == 0)
        return false;
    Display* d = AsDisplay(m_display);
    int event = 0, error = 0;
    // The opcode is kept because extension events share the type GenericEvent, and
    // TakePointerMotions tells them apart by it.
    if (!XQueryExtension(d, "XInputExtension", &m_xinputOpcode, &event, &error))
        return false;
    // XInput 2 expects a client to announce the version it speaks before its other requests.
    int major = 2, minor = 0;
    if (XIQueryVersion(d, &major, &minor) != Success)
        return false;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_Motion);
    // Master devices only: selecting all devices would also report the slave behind the master,
    // counting one movement twice.
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof(bits)), bits};
    if (XISelectEvents(d, window, &mask, 1) != Success)
        return false;
    // Throws away motions already queued, so the next count starts from here.
    TakePointerMotions();
    return true;
}

int TestXServer::TakePointerMotions()
{
    if (!m_display)
        return 0;
    Display* d = AsDisplay(m_display);
    // After the round trip, events the server generated earlier are in the local queue and the
    // loop does not miss them.
    XSync(d, False);
    int motions = 0;
    // Empties the whole queue, dropping events of other kinds too; that is why each call counts
    // only what came since the last.
    while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.xcookie.type == GenericEvent && event.xcookie.extension == m_xinputOpcode &&
            event.xcookie.evtype == XI_Motion)
            ++motions;
    }
    return motions;
}

bool TestXServer::WindowOrigin(unsigned long window, int& x, int& y)
{
    if (!m_display || window == 0)
        return false;
    Display* d = AsDisplay(m_display);
    Window child = 0;
    // Translates the window's own corner (0, 0) into root coordinates, so a border is not part of
    // the result.
    return XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child) != 0;
}

bool TestXServer::ResizeWindow(unsigned long window, int width, int height)
{
    if (!m_display || window == 0 || width <= 0 || height <= 0)
        return false;
    Display* d = AsDisplay(m_display);
    // X treats a zero size as an error, and a negative one would turn huge in the unsigned cast,
    // hence the check above.
    XMoveResizeWindow(d, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(d, False);
    return true;
}

bool TestXServer::WindowSize(unsigned long window, int& width, int& height)
{
    if (!m_display || window == 0)
        return false;
    Display* d = AsDisplay(m_display);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(d, window, &attributes))
        return false;
    width = attributes.width;
    height = attributes.height;
    return true;
}

bool TestXServer::CaptureWindow(unsigned long window, Picture& out)
{
    if (!m_display || window == 0)
        return false;
    Display* d = AsDisplay(m_display);
    XWindowAttributes attributes;
    // XGetImage fails on a window that is not viewable, so that is ruled out first. The window may
    // still go before the read, which gives a null image.
    if (!XGetWindowAttributes(d, window, &attributes) || attributes.map_state != IsViewable ||
        attributes.width <= 0 || attributes.height <= 0)
        return false;
    XImage* image = XGetImage(d, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image)
        return false;
    // The channels by the image's own masks (the server's 24-bit TrueColor: 0xRRGGBB).
    const auto channel = [](unsigned long pixel, unsigned long mask) {
        // A zero mask would keep the shift loop below from ever finding a set bit.
        if (mask == 0)
            return 0;
        int shift = 0;
        while (!((mask >> shift) & 1ul))
            ++shift;
        // Scales the channel to 0..255. For pixel 0x123456 and mask 0xFF00 the shift is 8, value
        // 0x34 and top 255, giving 52; a five-bit channel holding 16 of 31 gives 131.
        const unsigned long value = (pixel & mask) >> shift;
        const unsigned long top = mask >> shift;
        return static_cast<int>(value * 255ul / top);
    };
    out.width = attributes.width;
    out.height = attributes.height;
    out.pixels.resize(static_cast<size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            // Pixels are stored row by row from the top left, without padding between rows.
            out.pixels[static_cast<size_t>(y) * out.width + x] = {channel(pixel, image->red_mask),
                                                                  channel(pixel, image->green_mask),
                                                                  channel(pixel, image->blue_mask)};
        }
    XDestroyImage(image);
    return true;
}

#else

// Start launches nothing in this build, so there is no process or connection to release.
TestXServer::~TestXServer() = default;

bool TestXServer::Start(int, int, std::string& why)
{
    // Gives the caller a reason to show, for example in its skip message.
    why = "the tests were built without Xlib";
    return false;
}

std::string TestXServer::DisplayName() const
{
    return std::string();
}

std::vector<TestXWindow> TestXServer::TopLevelWindows()
{
    return {};
}

TestXWindow TestXServer::FindWindow(const std::string&)
{
    // Its id is 0, the same answer as when no window matches.
    return TestXWindow{};
}

unsigned TestXServer::ScreenPixel(int, int)
{
    return 0;
}

bool TestXServer::PressKey(unsigned long, const char*)
{
    return false;
}

bool TestXServer::Focus(unsigned long)
{
    return false;
}

bool TestXServer::FakeKey(const char*, bool)
{
    return false;
}

bool TestXServer::FakeMotion(int, int)
{
    return false;
}

bool TestXServer::FakeRelativeMotion(int, int)
{
    return false;
}

bool TestXServer::PointerAt(int&, int&)
{
    return false;
}

bool TestXServer::WatchPointerMotion(unsigned long)
{
    return false;
}

int TestXServer::TakePointerMotions()
{
    return 0;
}

bool TestXServer::FakeButton(unsigned, bool)
{
    return false;
}

bool TestXServer::WindowOrigin(unsigned long, int&, int&)
{
    return false;
}

bool TestXServer::CaptureWindow(unsigned long, Picture&)
{
    // The picture is left as the caller passed it.
    return false;
}

bool TestXServer::ResizeWindow(unsigned long, int, int)
{
    return false;
}

bool TestXServer::WindowSize(unsigned long, int&, int&)
{
    // Width and height keep the caller's values, so the result must be checked before they are
    // used.
    return false;
}

#endif

} // namespace zel::test
