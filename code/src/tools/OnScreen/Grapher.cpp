/*
 * Keeps a ring of recent values for each performance graph, draws the active ones as line graphs
 * in horizontal bands, and can dump a run of frames to a text file. Record is the input: once per
 * call it gathers a value for each slot, stores those of active slots at m_head and, while a dump
 * runs, adds a row to the dump buffer. Draw and GetValue read the ring backwards from m_head.
 * Console commands reach the object through s_grapher. Init clears the active graphs, so it has to
 * come before RegisterCommands, which loads the saved ones.
 */
#include "tools/Grapher.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "kernel/CVar.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/ConsoleAutoComplete.h"
#include "kernel/Log.h"
#include "kernel/Str.h"
#include "kernel/SystemPaths.h"
#include "kernel/UserFile.h"
#include "tools/OnScreenDraw.h"

namespace zel {

CVar grapher_enable("grapher_enable", CVAR_INT, "0", CVAR_ARCHIVE | CVAR_NOSAVE);
// Width and height are fractions of the screen, held between 0.05 and 1 when drawn.
CVar grapher_width("grapher_width", CVAR_FLOAT, "0.95", CVAR_ARCHIVE | CVAR_NOSAVE);
CVar grapher_height("grapher_height", CVAR_FLOAT, "0.95", CVAR_ARCHIVE | CVAR_NOSAVE);
CVar grapher_scaleLegend("grapher_scaleLegend", CVAR_FLOAT, "50.0f", CVAR_ARCHIVE | CVAR_NOSAVE);
// Zero centres the graphs across the screen; another value puts them at the left edge.
CVar grapher_align("grapher_align", CVAR_INT, "0", CVAR_ARCHIVE | CVAR_NOSAVE);
// Saved with the user configuration, so the graphs come back after a restart.
CVar grapher_settings("grapher_settings", CVAR_STRING, "0", CVAR_ARCHIVE);

namespace {

struct GraphSlotInfo {
    const char* name;
    u32 colour;
};
// The order must match the GRAPH_ indices that Record writes to. The settings store these indices
// too, so a reordering would change what saved settings mean. The names are what the commands
// match and what heads the dump columns.
const GraphSlotInfo GRAPH_SLOT_INFO[GRAPHER_SLOTS] = {
    {"Fps", 0xFFFF0000u},    {"FrameTime", 0xFF00FF00u}, {"Dips", 0xFF0000FFu},   {"Polys", 0xFFFFFF00u},
    {"User0", 0xFF00FFFFu},  {"User1", 0xFFFFFF00u},     {"User2", 0xFFFF007Fu},  {"prof01", 0xFF7F23FFu},
    {"prof02", 0xFF7F7F22u}, {"prof03", 0xFFFF007Fu},    {"prof04", 0xFF12557Fu},
};

Grapher* s_grapher = nullptr;
// Values stay until replaced, so a user graph repeats its last value in each recorded frame.
float s_grapherUser[GRAPHER_USER_SLOTS] = {};

// The match is exact, including case; a null name finds nothing.
int GrapherFindSlot(const char* name)
{
    for (u32 i = 0; i < GRAPHER_SLOTS; ++i)
        if (name && std::strcmp(GRAPH_SLOT_INFO[i].name, name) == 0)
            return static_cast<int>(i);
    return -1;
}

// A decimal integer token; 0 when the token is not one.
int GrapherTokenInt(const char* token)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(token, &end, 10);
    // The whole token must be a number that fits an i16: "12" gives 12, while "12x" and "40000"
    // give 0.
    if (end == token || *end != 0 || errno != 0 || v < -32768 || v > 32767)
        return 0;
    return static_cast<int>(v);
}

void GrapherCmd_Activate(const ConCmdArgs& args)
{
    if (args.Argc() != 3) {
        Log::ConsolePrintf("Usage: /grapher_activateGraph <graph name> <bar index>\n");
        return;
    }
    // A bar argument that is not a number becomes bar 0.
    if (s_grapher && !s_grapher->Activate(args.Argv(1), GrapherTokenInt(args.Argv(2))))
        Log::ConsolePrintf("Can't find graph '%s'\n", args.Argv(1));
}

void GrapherCmd_Deactivate(const ConCmdArgs& args)
{
    if (args.Argc() != 2) {
        Log::ConsolePrintf("Usage: /grapher_deactivateGraph <graph name>\n");
        return;
    }
    if (s_grapher && !s_grapher->Deactivate(args.Argv(1)))
        Log::ConsolePrintf("Can't find graph '%s'\n", args.Argv(1));
}

void GrapherComplete_Deactivate(const ConCmdArgs& args, ConsoleAutoComplete& complete)
{
    // Offers only the active graphs, each as a full command line.
    for (u32 i = 0; s_grapher && i < GRAPHER_SLOTS; ++i)
        if (s_grapher->IsActive(i))
            complete.Add("%s %s", args.Argv(0), GRAPH_SLOT_INFO[i].name);
}

void GrapherComplete_Nothing(const ConCmdArgs&, ConsoleAutoComplete&) {}

void GrapherCmd_Dump(const ConCmdArgs& args)
{
    if (!s_grapher || args.Argc() > 3)
        return;
    u32 frames = GRAPHER_DEFAULT_DUMP_FRAMES;
    if (args.Argc() >= 2) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(args.Argv(1), &end, 10);
        // Rejects a token without digits, trailing characters, zero and counts above the limit.
        if (end == args.Argv(1) || *end != 0 || n == 0 || n > GRAPHER_MAX_DUMP_FRAMES) {
            Log::ConsolePrintf("Usage: /grapher_dumpGraphs [<frames 1..%u> [<file name>]]\n", GRAPHER_MAX_DUMP_FRAMES);
            return;
        }
        frames = static_cast<u32>(n);
    }
    char name[260];
    if (args.Argc() == 3) {
        // The copy leaves four bytes free for ".txt": at most 255 characters, the suffix and the
        // terminator fill the 260 exactly.
        StrCopy(name, sizeof(name) - 4, args.Argv(2));
        char* dot = std::strrchr(name, '.');
        char* slash = std::max(std::strrchr(name, '/'), std::strrchr(name, '\\'));
        // Only a dot in the last path part starts an extension: "run.csv" becomes "run.txt", but
        // "a.b/run" becomes "a.b/run.txt".
        if (dot && dot > slash)
            *dot = 0;
        StrCat(name, sizeof(name), ".txt");
    } else {
        const std::time_t now = std::time(nullptr);
        std::tm local = {};
        localtime_r(&now, &local);
        // tm_mon counts from 0, so one is added for the calendar month.
        std::snprintf(name, sizeof(name), "graphers-%02d.%02d-%02d.%02d.%02d.txt", local.tm_mon + 1, local.tm_mday,
                      local.tm_hour, local.tm_min, local.tm_sec);
    }
    FixedPath path;
    if (!GetUserFilePath("grapher_dumpGraphs", name, path))
        return;
    s_grapher->StartDump(path.CStr(), frames);
}

} // namespace

Grapher::Grapher()
{
    s_grapher = this;
}

Grapher::~Grapher()
{
    std::free(m_dumpBuffer);
    // A newer Grapher may have taken the pointer, and must keep it when an older one is destroyed.
    if (s_grapher == this)
        s_grapher = nullptr;
}

Grapher* Grapher::Get()
{
    return s_grapher;
}

const char* Grapher::GetSlotName(u32 slot)
{
    return slot < GRAPHER_SLOTS ? GRAPH_SLOT_INFO[slot].name : "";
}

u32 Grapher::GetSlotColour(u32 slot)
{
    return slot < GRAPHER_SLOTS ? GRAPH_SLOT_INFO[slot].colour : 0;
}

void Grapher::Init()
{
    std::memset(m_history, 0, sizeof(m_history));
    std::memset(m_bar, 0, sizeof(m_bar));
    std::memset(m_active, 0, sizeof(m_active));
    m_head = 0;
    m_dumping = false;
    m_dumpPath.Clear();
    m_dumpFrames = m_dumped = m_dumpActive = 0;
}

void Grapher::RegisterCommands()
{
    // The commands are registered once for the process, but the settings are loaded on each call.
    static bool registered = false;
    if (!registered) {
        ConCmdSystem::RegisterCommand("grapher_activateGraph", &GrapherCmd_Activate, &GrapherComplete_Nothing);
        ConCmdSystem::RegisterCommand("grapher_deactivateGraph", &GrapherCmd_Deactivate, &GrapherComplete_Deactivate);
        ConCmdSystem::RegisterCommand("grapher_dumpGraphs", &GrapherCmd_Dump);
        ConCmdSystem::SetPlayerOnly("grapher_dumpGraphs"); // writes a file in the player's folder
        registered = true;
    }
    LoadSettings();
}

// Reads pairs of slot and bar: "0 1 3 0" puts slot 0 on bar 1 and slot 3 on bar 0. It only
// switches graphs on and clears none that are already active.
void Grapher::LoadSettings()
{
    const char* text = grapher_settings.GetText();
    char token[64];
    int values[2] = {};
    int have = 0;
    auto apply = [this](int index, int bar) {
        // Slots outside the table are ignored, so old or edited settings cannot write past the
        // arrays.
        if (index >= 0 && index < static_cast<int>(GRAPHER_SLOTS)) {
            m_active[index] = true;
            m_bar[index] = static_cast<i16>(bar);
        }
    };
    for (const char* p = text ? text : ""; *p;) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
            ++p;
        if (!*p)
            break;
        u32 n = 0;
        while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') {
            // An overlong token is cut to 63 characters, but the rest is still consumed and does
            // not start a new token.
            if (n + 1 < sizeof(token))
                token[n++] = *p;
            ++p;
        }
        token[n] = 0;
        values[have++] = GrapherTokenInt(token);
        if (have == 2) {
            apply(values[0], values[1]);
            have = 0;
        }
    }
    // A slot without a bar goes to bar 0. The default setting "0" ends here and shows the Fps
    // graph.
    if (have == 1)
        apply(values[0], 0);
}

void Grapher::SaveSettings()
{
    // Sixteen bytes per slot are enough: even "10 -32768 " takes ten characters.
    char text[GRAPHER_SAVED_SLOTS * 16 + 1] = {};
    // Slots from GRAPHER_SAVED_SLOTS upwards can be active but are not remembered.
    for (u32 i = 0; i < GRAPHER_SAVED_SLOTS; ++i) {
        if (!m_active[i])
            continue;
        char pair[16];
        std::snprintf(pair, sizeof(pair), "%d %d ", static_cast<int>(i), static_cast<int>(m_bar[i]));
        StrCat(text, sizeof(text), pair);
    }
    grapher_settings.SetText(text);
}

bool Grapher::Activate(const char* name, int bar)
{
    const int slot = GrapherFindSlot(name);
    if (slot < 0)
        return false;
    m_active[slot] = true;
    // The clamp comes before the cast, so a large bar number does not wrap round to another bar.
    m_bar[slot] = static_cast<i16>(std::clamp(bar, -32768, 32767));
    SaveSettings();
    return true;
}

bool Grapher::Deactivate(const char* name)
{
    const int slot = GrapherFindSlot(name);
    if (slot < 0)
        return false;
    if (m_active[slot]) {
        m_active[slot] = false;
        SaveSettings();
    }
    return true;
}

bool Grapher::StartDump(const char* path, u32 frames)
{
    m_dumpPath.Assign(path ? path : "");
    m_dumpFrames = std::min(frames, GRAPHER_MAX_DUMP_FRAMES);
    m_dumped = 0;
    m_dumpActive = 0;
    // The columns are fixed here; activating or deactivating a graph during the dump does not
    // change them.
    for (u32 i = 0; i < GRAPHER_SLOTS; ++i)
        if (m_active[i])
            m_dumpSlots[m_dumpActive++] = i;
    if (m_dumpActive == 0 || m_dumpFrames == 0)
        return false;
    std::free(m_dumpBuffer);
    // One float per frame and column, allocated in full now so that Record need not allocate.
    m_dumpBuffer = static_cast<float*>(std::calloc(static_cast<size_t>(m_dumpFrames) * m_dumpActive, sizeof(float)));
    m_dumping = m_dumpBuffer != nullptr;
    return m_dumping;
}

void Grapher::SetUserValue(u32 index, float value)
{
    if (index < GRAPHER_USER_SLOTS)
        s_grapherUser[index] = value;
}

float Grapher::GetValue(u32 slot, u32 framesBack) const
{
    if (slot >= GRAPHER_SLOTS || framesBack >= GRAPHER_HISTORY)
        return 0.0f;
    // m_head is the next place to write, so the newest value is one behind it. Adding the ring
    // size first keeps the unsigned sum from going below zero: with m_head at 0, framesBack 0
    // reads the last place.
    return m_history[slot][(m_head + GRAPHER_HISTORY - 1 - framesBack) % GRAPHER_HISTORY];
}

void Grapher::Record(float frameTime, u32 drawCalls, u32 polygons, const float* profile)
{
    float values[GRAPHER_SLOTS] = {};
    // A frame time of 0.02 gives 50 frames per second and, below, 20 milliseconds. Zero gives 0
    // and avoids the division.
    values[GRAPH_FPS] = frameTime > 0.0f ? 1.0f / frameTime : 0.0f;
    values[GRAPH_FRAME_TIME] = frameTime * 1000.0f;
    values[GRAPH_DIPS] = static_cast<float>(drawCalls);
    values[GRAPH_POLYS] = static_cast<float>(polygons);
    for (u32 i = 0; i < GRAPHER_USER_SLOTS; ++i)
        values[GRAPH_USER0 + i] = s_grapherUser[i];
    // Without profile data these slots record 0.
    for (u32 i = 0; profile && i < GRAPHER_PROFILE_SLOTS; ++i)
        values[GRAPH_PROF01 + i] = profile[i];
    for (u32 i = 0; i < GRAPHER_SLOTS; ++i)
        if (m_active[i])
            m_history[i][m_head] = values[i];
    // The head moves once for all slots, so one place in the ring stands for the same frame in
    // each active graph.
    m_head = (m_head + 1) % GRAPHER_HISTORY;
    if (!m_dumping || !m_dumpBuffer)
        return;
    // Rows follow each other without gaps: with three columns, frame 2, column 1 is at 2 * 3 + 1 =
    // 7. The value comes from this frame's array, not the ring, so a graph deactivated meanwhile
    // still fills its column.
    for (u32 k = 0; k < m_dumpActive; ++k)
        m_dumpBuffer[static_cast<size_t>(m_dumped) * m_dumpActive + k] = values[m_dumpSlots[k]];
    if (++m_dumped >= m_dumpFrames) {
        // Cleared before the write, so a failed write is not tried again on the next frame.
        m_dumping = false;
        if (WriteDump())
            Log::ConsolePrintf("Graphs dumped to %s\n", m_dumpPath.CStr());
        else
            Log::ConsolePrintf("^1Failed to write graphs to %s\n", m_dumpPath.CStr());
    }
}

// The slot names on the first line, then one tab-separated line per frame.
bool Grapher::WriteDump()
{
    return userfile::WriteReplacing("Grapher::WriteDump", m_dumpPath.CStr(), [&](FileHandle& file) {
        bool ok = true;
        // The print stands before "&& ok", so it runs even after a failure, while ok stays false
        // once it has become false.
        for (u32 k = 0; k < m_dumpActive; ++k)
            ok = file.Printf("%s%s", k ? "\t" : "", GRAPH_SLOT_INFO[m_dumpSlots[k]].name) && ok;
        ok = file.WriteText("\n") && ok;
        for (u32 f = 0; f < m_dumped; ++f) {
            for (u32 k = 0; k < m_dumpActive; ++k)
                ok = file.Printf("%s%g", k ? "\t" : "",
                                 static_cast<double>(m_dumpBuffer[static_cast<size_t>(f) * m_dumpActive + k])) &&
                     ok;
            ok = file.WriteText("\n") && ok;
        }
        return ok;
    });
}

void Grapher::Draw()
{
    if (grapher_enable.GetInt() == 0)
        return;
    int bars = 0;
    for (u32 i = 0; i < GRAPHER_SLOTS; ++i)
        if (m_active[i])
            bars = std::max(bars, static_cast<int>(m_bar[i]) + 1);
    if (bars <= 0)
        return;
    // At most 16 bands, the size of legendY; graphs on higher bars are skipped below.
    bars = std::min(bars, 16);
    float sw = 0.0f, sh = 0.0f, cw = 0.0f, ch = 0.0f;
    onscreen::ScreenSize(sw, sh);
    onscreen::Begin(0xFFFFFFFFu);
    onscreen::CharSize(cw, ch);
    const float width = sw * std::clamp(grapher_width.GetFloat(), 0.05f, 1.0f);
    const float height = sh * std::clamp(grapher_height.GetFloat(), 0.05f, 1.0f);
    const float left = grapher_align.GetInt() != 0 ? 0.0f : (sw - width) * 0.5f;
    const float top = (sh - height) * 0.5f;
    // On a screen 1000 high with a height of 0.95, two bars give bands of 475: bar 0 ends at 500
    // and bar 1 at 975.
    const float band = height / static_cast<float>(bars);
    float legendY[16] = {};
    static float points[GRAPHER_HISTORY * 4];
    for (u32 i = 0; i < GRAPHER_SLOTS; ++i) {
        if (!m_active[i] || m_bar[i] < 0 || m_bar[i] >= bars)
            continue;
        const float bottom = top + band * static_cast<float>(m_bar[i] + 1);
        float peak = 0.0f;
        for (u32 f = 0; f < GRAPHER_HISTORY; ++f)
            peak = std::max(peak, m_history[i][f]);
        // Each graph is scaled to its own peak, so graphs in one band do not share a scale. The
        // peak ends two pixels below the band's top; a graph without positive values stays flat.
        const float scale = peak > 0.0f ? (band - 2.0f) / peak : 0.0f;
        u32 n = 0;
        for (u32 f = 0; f + 1 < GRAPHER_HISTORY; ++f) {
            const float x0 = left + width * static_cast<float>(f) / static_cast<float>(GRAPHER_HISTORY - 1);
            const float x1 = left + width * static_cast<float>(f + 1) / static_cast<float>(GRAPHER_HISTORY - 1);
            points[n++] = x0;
            // The line runs from the oldest value at the left to the newest at the right. Each
            // segment stores both its ends, so inner points appear twice.
            points[n++] = bottom - GetValue(i, GRAPHER_HISTORY - 1 - f) * scale;
            points[n++] = x1;
            points[n++] = bottom - GetValue(i, GRAPHER_HISTORY - 2 - f) * scale;
        }
        onscreen::Lines(points, n / 2, GRAPH_SLOT_INFO[i].colour);
        onscreen::SetColour(GRAPH_SLOT_INFO[i].colour);
        // Graphs in the same band put their legends one below the other by moving this shared
        // offset.
        float& y = legendY[m_bar[i]];
        onscreen::Print(left + 2.0f, bottom - band + 2.0f + y, "%s %.2f (max %.2f)", GRAPH_SLOT_INFO[i].name,
                        static_cast<double>(GetValue(i, 0)), static_cast<double>(peak));
        y += ch;
    }
    onscreen::End();
}

} // namespace zel
