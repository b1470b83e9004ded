// Typed text through the whole path a player's keys take: the window system's key and text
// events, pushed into its queue as a keyboard makes them, come out of the main window's
// pump as key messages, and a reader of typed characters (as the console and the edit
// boxes are) asks the input system for each key-down's character while it handles the
// message. Many keys fall into one frame when the game runs slowly: each key-down keeps
// the character its own text event gave, also when one key is pressed twice in the frame
// (a digit, then its shifted sign). Under the dummy video driver.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "kernel/InputSystem.h"
#include "kernel/Kernel.h"
#include "kernel/MessageSystem.h"
#include "platform/input/PlatformInput.h"
#include "platform/window/MainWindow.h"

namespace zel {
namespace {

// One key a hand presses: its scancode, with shift or not, and the UTF-8 text the
// keyboard's layout makes of it (empty: none, as for the arrows or F1).
struct Stroke {
    SDL_Scancode scancode;
    bool shift;
    std::string text;
};

// The keys of a US keyboard that type the character; false for one none types.
bool UsStroke(char c, Stroke& out)
{
    static const char DIGITS_SHIFTED[] = ")!@#$%^&*(";
    struct Sign {
        char plain, shifted;
        SDL_Scancode scancode;
    };
    static const Sign SIGNS[] = {
        {';', ':', SDL_SCANCODE_SEMICOLON}, {'=', '+', SDL_SCANCODE_EQUALS},     {',', '<', SDL_SCANCODE_COMMA},
        {'-', '_', SDL_SCANCODE_MINUS},     {'.', '>', SDL_SCANCODE_PERIOD},     {'/', '?', SDL_SCANCODE_SLASH},
        {'`', '~', SDL_SCANCODE_GRAVE},     {'[', '{', SDL_SCANCODE_LEFTBRACKET}, {'\\', '|', SDL_SCANCODE_BACKSLASH},
        {']', '}', SDL_SCANCODE_RIGHTBRACKET}, {'\'', '"', SDL_SCANCODE_APOSTROPHE}, {' ', ' ', SDL_SCANCODE_SPACE},
    };
    out.text = std::string(1, c);
    if (c >= 'a' && c <= 'z') {
        out = {static_cast<SDL_Scancode>(SDL_SCANCODE_A + (c - 'a')), false, out.text};
        return true;
    }
    if (c >= 'A' && c <= 'Z') {
        out = {static_cast<SDL_Scancode>(SDL_SCANCODE_A + (c - 'A')), true, out.text};
        return true;
    }
    for (int d = 0; d < 10; ++d) {
        const SDL_Scancode scancode = d == 0 ? SDL_SCANCODE_0 : static_cast<SDL_Scancode>(SDL_SCANCODE_1 + d - 1);
        if (c == '0' + d || c == DIGITS_SHIFTED[d]) {
            out = {scancode, c != '0' + d, out.text};
            return true;
        }
    }
    for (const Sign& s : SIGNS)
        if (c == s.plain || c == s.shifted) {
            out = {s.scancode, c != s.plain, out.text};
            return true;
        }
    return false;
}

std::vector<Stroke> UsStrokes(const std::string& text)
{
    std::vector<Stroke> strokes;
    for (const char c : text) {
        Stroke s{};
        if (UsStroke(c, s))
            strokes.push_back(s);
        else
            ADD_FAILURE() << "no US key types '" << c << "'";
    }
    return strokes;
}

// Reads the character of every key-down it is given, after the input system (which
// subscribes first), as the console does.
class TypedReader final : public IMessageListener {
public:
    TypedReader()
    {
        m_id = Kernel::Get()->RegisterListener(this);
        Kernel::Get()->Subscribe(m_id, MSG_KEY_DOWN);
    }
    ~TypedReader() override { Kernel::Get()->UnregisterListener(m_id); }

    void HandleMessage(const KernelMessage& msg) override
    {
        char c = 0;
        if (msg.id == MSG_KEY_DOWN && msg.param1 != KEY_SHIFT &&
            InputSystem::Get()->KeyToChar(static_cast<u32>(msg.param1), c))
            text += c;
    }

    std::string text;

private:
    i32 m_id = -1;
};

class TypedText : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("SDL_VIDEODRIVER", "dummy", 1); }

    void SetUp() override
    {
        // Messages that earlier tests posted go to nobody here.
        Kernel::Get()->GetMessageSystem()->DeliverDue(0.0f);
        ASSERT_TRUE(m_window.Create(200, 200, false));
        ASSERT_TRUE(m_window.ApplyDisplayMode(640, 480, false));
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        input::ClearTypedChars();
        InputSystem::Init();
        m_reader = std::make_unique<TypedReader>();
    }

    void TearDown() override
    {
        m_reader.reset();
        InputSystem::Shutdown();
        input::ClearTypedChars();
    }

    void Key(SDL_EventType type, SDL_Scancode scancode)
    {
        SDL_Event e{};
        e.type = type;
        e.key.windowID = SDL_GetWindowID(m_window.GetHandle().window);
        e.key.keysym.scancode = scancode;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }

    // The stroke's events in the order a keyboard makes them: shift down, the key down,
    // the text it typed, the key up, shift up.
    void Press(const Stroke& s, int repeats = 0)
    {
        if (s.shift)
            Key(SDL_KEYDOWN, SDL_SCANCODE_LSHIFT);
        for (int i = 0; i <= repeats; ++i) { // auto-repeat: key-down and text again
            Key(SDL_KEYDOWN, s.scancode);
            if (!s.text.empty()) {
                SDL_Event e{};
                e.type = SDL_TEXTINPUT;
                e.text.windowID = SDL_GetWindowID(m_window.GetHandle().window);
                std::snprintf(e.text.text, sizeof(e.text.text), "%s", s.text.c_str());
                ASSERT_EQ(SDL_PushEvent(&e), 1);
            }
        }
        Key(SDL_KEYUP, s.scancode);
        if (s.shift)
            Key(SDL_KEYUP, SDL_SCANCODE_LSHIFT);
    }

    // One frame: the pump's messages posted and delivered, as the kernel's loop does.
    void Frame()
    {
        KernelMessage out[MESSAGE_QUEUE_CAPACITY];
        const u32 n = m_window.Pump(out, MESSAGE_QUEUE_CAPACITY);
        for (u32 i = 0; i < n; ++i)
            Kernel::Get()->GetMessageSystem()->Post(out[i]);
        Kernel::Get()->GetMessageSystem()->DeliverDue(0.0f);
    }

    std::string Typed()
    {
        std::string text = m_reader->text;
        m_reader->text.clear();
        return text;
    }

    MainWindow m_window;
    std::unique_ptr<TypedReader> m_reader;
};

// Whole texts typed within one frame read back as typed: the coordinates (a digit
// and its shifted sign on one key), signs in a row on one key, doubled letters and their
// capitals, and a layout other than US (the Russian one on the F key: а, then shift А).
TEST_F(TypedText, EveryKeyDownOfAFrameKeepsItsOwnCharacter)
{
    struct Case {
        const char* name;
        std::vector<Stroke> strokes;
        std::string expected;
    };
    const Case cases[] = {
        {"coordinates", UsStrokes("/echo A(0,1.5,-20),B(0,0,-1)"), "/echo A(0,1.5,-20),B(0,0,-1)"},
        {"digit then its sign", UsStrokes("9(0)9(0)"), "9(0)9(0)"},
        {"sign then its digit", UsStrokes("(9)0"), "(9)0"},
        {"letter and capital", UsStrokes("aAaAbbBB"), "aAaAbbBB"},
        {"signs on one key", UsStrokes("-_-_=+=+;:;:"), "-_-_=+=+;:;:"},
        {"russian layout",
         {{SDL_SCANCODE_F, false, "\xD0\xB0"}, {SDL_SCANCODE_F, true, "\xD0\x90"}, {SDL_SCANCODE_F, false, "\xD0\xB0"}},
         "\xE0\xC0\xE0"},
        {"keys without text between",
         {{SDL_SCANCODE_0, false, "0"}, {SDL_SCANCODE_LEFT, false, ""}, {SDL_SCANCODE_0, true, ")"},
          {SDL_SCANCODE_F1, false, ""}, {SDL_SCANCODE_0, false, "0"}},
         "0)0"},
    };
    for (const Case& c : cases) {
        for (const Stroke& s : c.strokes)
            Press(s);
        Frame();
        EXPECT_EQ(Typed(), c.expected) << c.name;
    }
}

// Held keys repeat with their own text each time, and the text of one frame does not leak
// into the next: a key-down handled in a later frame without text types by the layout.
TEST_F(TypedText, RepeatsAndFramesKeepTheirOwnCharacters)
{
    Press({SDL_SCANCODE_0, true, ")"}, 3);
    Press({SDL_SCANCODE_0, false, "0"}, 2);
    Frame();
    EXPECT_EQ(Typed(), "))))000");

    // A key-down message posted by other code than the pump: the US layout.
    KernelMessage msg;
    msg.id = MSG_KEY_DOWN;
    msg.param1 = '0';
    Kernel::Get()->SendMessage(msg);
    EXPECT_EQ(Typed(), "0");

    // Text events with no key-down before them in the frame (an input method's) type
    // nothing and take no later key's character.
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::snprintf(e.text.text, sizeof(e.text.text), "x");
    input::ClearTypedChars();
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    Press({SDL_SCANCODE_A, false, "q"});
    Frame();
    EXPECT_EQ(Typed(), "q");
}

// Any mix of US keys, repeats and frames reads back as typed: random texts of up to 30
// strokes, split into frames at random, for a run of seeds (printed with a failure).
TEST_F(TypedText, RandomTextsAcrossRandomFramesReadBackAsTyped)
{
    const std::string keys = "abcdefghijklmnopqrstuvwxyzABCXYZ0123456789)!@#$%^&*(-_=+[]{};:'\",.<>/?`~\\| ";
    const unsigned first = std::getenv("TYPED_TEXT_SEED") ? static_cast<unsigned>(std::atoi(std::getenv("TYPED_TEXT_SEED")))
                                                          : 1u;
    for (unsigned seed = first; seed < first + 40; ++seed) {
        std::mt19937 random(seed);
        std::string expected;
        const int strokes = 1 + static_cast<int>(random() % 30);
        for (int i = 0; i < strokes; ++i) {
            Stroke s{};
            ASSERT_TRUE(UsStroke(keys[random() % keys.size()], s));
            const int repeats = random() % 8 == 0 ? static_cast<int>(random() % 3) : 0;
            Press(s, repeats);
            expected.append(static_cast<size_t>(repeats + 1), s.text[0]);
            if (random() % 6 == 0)
                Frame();
        }
        Frame();
        ASSERT_EQ(Typed(), expected) << "seed " << seed << " (TYPED_TEXT_SEED=" << seed << " replays it)";
    }
}

} // namespace
} // namespace zel
