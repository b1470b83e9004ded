/*
 * Shows a panel of sliders that change console variables and script table values with the mouse.
 * Row text, from the console command or the saved adjuster_settings string, goes through ParseRow,
 * which finds the target and chooses its kind; AddRow and RemoveRow then rewrite the string as
 * well. OnMessage turns the pointer into a row and a fraction from 0 to 1, and SetFromT turns that
 * into a value. Draw reads the targets afresh on each call, so changes made elsewhere show too,
 * and shares its layout with OnMessage through Geometry.
 */
#include "tools/VarAdjuster.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel/CVar.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/ConsoleAutoComplete.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "kernel/MathColor.h"
#include "kernel/Str.h"
#include "rendersystem/Texture.h"
#include "rendersystem/TextureManager.h"
#include "script/ScriptServer.h"
#include "tools/OnScreenDraw.h"

namespace zel {

namespace {

VarAdjuster* s_adjuster = nullptr;
// Set while the adjuster itself writes adjuster_settings. Without it the change callback would
// call LoadSettings in the middle of an edit, rebuilding the rows and dropping the selection.
bool s_adjusterSettingsDetached = false;

bool AdjusterSettingsChanged(CVar*, void*)
{
    // The variable can change while no adjuster exists; the constructor reads the string later in
    // that case.
    if (s_adjuster && !s_adjusterSettingsDetached)
        s_adjuster->LoadSettings();
    return true;
}

} // namespace

// Zero hides the panel and makes it ignore the mouse, but the rows stay and the console commands
// still work on them.
CVar adjuster_enable("adjuster_enable", CVAR_INT, "0", CVAR_ARCHIVE | CVAR_NOSAVE);
CVar adjuster_width("adjuster_width", CVAR_FLOAT, "100", CVAR_ARCHIVE | CVAR_NOSAVE);
CVar adjuster_height("adjuster_height", CVAR_FLOAT, "10", CVAR_ARCHIVE | CVAR_NOSAVE);
CVar adjuster_rightOffset("adjuster_rightOffset", CVAR_FLOAT, "50", CVAR_ARCHIVE | CVAR_NOSAVE);
CVar adjuster_topOffset("adjuster_topOffset", CVAR_FLOAT, "10", CVAR_ARCHIVE | CVAR_NOSAVE);
CVar adjuster_substrateTrans("adjuster_substrateTrans", CVAR_FLOAT, "0.3", CVAR_ARCHIVE | CVAR_NOSAVE);
CVar adjuster_baseColor("adjuster_baseColor", CVAR_COLOR, "0 0 0 200", CVAR_ARCHIVE | CVAR_NOSAVE);
// Saved with the user configuration, so the rows come back after a restart.
CVar adjuster_settings("adjuster_settings", CVAR_STRING, "", CVAR_ARCHIVE, &AdjusterSettingsChanged, nullptr);

namespace {

constexpr u32 ADJUSTER_ROW_TEXT = 128;

void AdjusterCmd_Add(const ConCmdArgs& args)
{
    if (args.Argc() < 2) {
        Log::ConsolePrintf("Usage: /adjuster_addCvar <cvar name> [<minvalue> <maxvalue>]\n");
        return;
    }
    char text[ADJUSTER_ROW_TEXT * 2] = {};
    for (u32 i = 1; i < args.Argc(); ++i) {
        StrCat(text, sizeof(text), args.Argv(i));
        // The blank after the last word matters too: AdjusterEntryIs matches a name only when a
        // blank follows it, so a row stored without limits could not be found again otherwise.
        StrCat(text, sizeof(text), " ");
    }
    if (s_adjuster)
        s_adjuster->AddRow(text);
}

void AdjusterCmd_Remove(const ConCmdArgs& args)
{
    if (args.Argc() != 2) {
        Log::ConsolePrintf("Usage: /adjuster_removeCvar <cvar name>\n");
        return;
    }
    if (s_adjuster)
        s_adjuster->RemoveRow(args.Argv(1));
}

void AdjusterComplete_Add(const ConCmdArgs& args, ConsoleAutoComplete& complete)
{
    for (u32 i = 0; i < CVarRegistry::GetCount(); ++i) {
        const CVar* var = CVarRegistry::GetAt(i);
        // String variables are not offered, since no row kind can edit text.
        if (var && var->GetType() != CVAR_STRING)
            complete.Add("%s %s", args.Argv(0), var->GetName());
    }
}

void AdjusterComplete_Remove(const ConCmdArgs& args, ConsoleAutoComplete& complete)
{
    // Names come from the saved string, not from the live rows. Each ends at a blank or comma, so
    // "a 0 5 ,b " offers a and b.
    const char* p = adjuster_settings.GetText();
    while (p && *p) {
        while (*p == ' ' || *p == '\t')
            ++p;
        const char* end = p;
        while (*end && *end != ' ' && *end != '\t' && *end != ',')
            ++end;
        if (end > p)
            complete.Add("%s %.*s", args.Argv(0), static_cast<int>(end - p), p);
        // Jumps over the limits to the next entry; without a further comma p becomes null and ends
        // the loop.
        p = std::strchr(end, ',');
        if (p)
            ++p;
    }
}

// Optional minus sign, digits, at most one point.
bool AdjusterIsNumber(const char* text)
{
    if (*text == '-')
        ++text;
    bool digit = false;
    bool point = false;
    for (; *text; ++text) {
        if (*text >= '0' && *text <= '9')
            digit = true;
        else if (*text == '.' && !point)
            point = true;
        else
            return false;
    }
    // At least one digit is required: "-" and "." fail, while "5." and "-.5" pass. Exponents such
    // as "1e3" are refused.
    return digit;
}

// Whether a settings entry, after leading blanks, begins with the word and a blank.
bool AdjusterEntryIs(const char* entry, u32 length, const char* word)
{
    // Pointer and length move together, because the entry usually ends at a comma inside a longer
    // string and not at a zero.
    while (length > 0 && (*entry == ' ' || *entry == '\t'))
        ++entry, --length;
    const u32 n = StrLen(word);
    // Length must exceed n so that entry[n] still lies within the entry. The blank test makes this
    // a whole-word match: "r_wid" does not match "r_width 1".
    return n > 0 && length > n && std::strncmp(entry, word, n) == 0 && (entry[n] == ' ' || entry[n] == '\t');
}

float AdjusterT(float dx, float w)
{
    // A zero, negative or NaN width gives 0 and avoids the division.
    if (!(w > 0.0f))
        return 0.0f;
    return std::clamp(dx / w, 0.0f, 1.0f);
}

u32 AdjusterSetChannel(u32 colour, int channel, int value)
{
    // Channels 0, 1 and 2 sit at shifts 16, 8 and 0; the top byte is never touched. The clamp
    // keeps a large value from spilling into a neighbour: channel 1 of 0xFF102030 set to 300 gives
    // 0xFF10FF30.
    const int shift = 16 - 8 * channel;
    const u32 byte = static_cast<u32>(std::clamp(value, 0, 255));
    return (colour & ~(0xFFu << shift)) | (byte << shift);
}

int AdjusterChannel(u32 colour, int channel)
{
    return static_cast<int>((colour >> (16 - 8 * channel)) & 0xFFu);
}

void AdjusterUnpack(const KernelMessage& msg, float& x, float& y)
{
    // Serves button and wheel messages, which pack the position into param2; moves carry two
    // floats and are decoded in OnMessage.
    onscreen::UnpackClientPosition(msg.param2, x, y);
}

} // namespace

VarAdjuster::VarAdjuster()
{
    s_adjuster = this;
    static bool registered = false;
    if (!registered) {
        ConCmdSystem::RegisterCommand("adjuster_addCvar", &AdjusterCmd_Add, &AdjusterComplete_Add);
        ConCmdSystem::RegisterCommand("adjuster_removeCvar", &AdjusterCmd_Remove, &AdjusterComplete_Remove);
        registered = true;
    }
    if (Kernel* kernel = Kernel::Get()) {
        m_listenerId = kernel->RegisterListener(this);
        if (m_listenerId >= 0)
            for (i32 id : {MSG_MOUSE_MOVE, MSG_MOUSE_DOWN, MSG_MOUSE_UP, MSG_MOUSE_WHEEL})
                kernel->Subscribe(m_listenerId, id);
    }
    // Needed here because the change callback ignores the settings as long as s_adjuster is null.
    LoadSettings();
}

VarAdjuster::~VarAdjuster()
{
    // Balances the AddRef made in Draw.
    if (m_eyedropperTexture)
        m_eyedropperTexture->Release();
    if (m_listenerId >= 0)
        if (Kernel* kernel = Kernel::Get())
            kernel->UnregisterListener(m_listenerId);
    if (s_adjuster == this)
        s_adjuster = nullptr;
    // Covers the whole array, not just m_count rows, because LoadSettings sets the count to zero
    // without clearing the slots, which may still hold tables.
    for (AdjusterItem& item : m_items)
        item.table.Release();
}

VarAdjuster* VarAdjuster::Get()
{
    return s_adjuster;
}

// Takes "name[:kind] [min [max]]" and adds a row or updates a matching one: "name:int 5 20" gives
// an integer row from 5 to 20. Returns false and leaves the rows as they were when the text is
// empty, the name cannot be resolved or the panel is full. It does not touch the saved string;
// that is AddRow's part.
bool VarAdjuster::ParseRow(const char* text)
{
    ConCmdArgs words;
    char copy[ADJUSTER_ROW_TEXT + 1];
    StrCopy(copy, sizeof(copy), text ? text : "");
    words.Tokenize(copy);
    if (words.Argc() == 0)
        return false;
    bool hasMin = false, hasMax = false;
    float minimum = 0.0f, maximum = 0.0f;
    // The limits are optional. A single number sets only the minimum, and the maximum then falls
    // back to the default for the kind.
    if (words.Argc() > 1 && AdjusterIsNumber(words.Argv(1))) {
        hasMin = true;
        minimum = static_cast<float>(std::atof(words.Argv(1)));
        if (words.Argc() > 2) {
            hasMax = true;
            maximum = static_cast<float>(std::atof(words.Argv(2)));
        }
    }
    char path[ADJUSTER_ROW_TEXT];
    StrCopy(path, sizeof(path), words.Argv(0));
    const char* keyword = nullptr;
    if (char* colon = std::strchr(path, ':')) {
        *colon = 0;
        // Points into path, so path has to stay unchanged until the keyword has been compared
        // below.
        keyword = colon + 1;
    }
    AdjusterItem item;
    item.name.Assign(path);
    // A console variable takes precedence; script tables are searched only when none has this
    // name.
    item.var = CVar::Find(path);
    if (!item.var) {
        ScriptServer* scripts = ScriptServer::Get();
        char pieces[ADJUSTER_MAX_PATH_PIECES][ADJUSTER_ROW_TEXT] = {};
        u32 count = 0;
        for (const char* p = path; *p && count < ADJUSTER_MAX_PATH_PIECES;) {
            const char* dot = std::strchr(p, '.');
            const u32 n = dot ? static_cast<u32>(dot - p) : StrLen(p);
            StrCopyN(pieces[count++], ADJUSTER_ROW_TEXT, p, n);
            if (!dot)
                break;
            p = dot + 1;
        }
        ScriptDict table;
        // At least two pieces are needed, a global table and a key, so a plain word that is no
        // console variable ends here.
        if (!scripts || count < 2 || !scripts->Globals().GetDict(pieces[0], table)) {
            Log::ConsolePrintf("Can't find cVar or global script table '%s'\n", pieces[0]);
            return false;
        }
        // Steps through the middle pieces only, leaving the last as the key. For "a.b.c" it goes
        // from a into b and stops; for "a.b" it does not run.
        for (u32 i = 1; i + 1 < count; ++i) {
            ScriptDict inner;
            if (!table.GetDict(pieces[i], inner)) {
                Log::ConsolePrintf("Can't find script table '%s'\n", path);
                return false;
            }
            table = inner;
        }
        float probe = 0.0f;
        // Checks that the key can be read as a number. The value itself is dropped, since the row
        // reads it live through the table.
        if (!table.GetFloat(pieces[count - 1], probe)) {
            Log::ConsolePrintf("Can't find script table value '%s'\n", pieces[count - 1]);
            return false;
        }
        item.table = table;
        item.key.Assign(pieces[count - 1]);
    }
    // Stays at -1 without a keyword or with an unknown one. An unknown keyword is only logged, and
    // the row still gets the default kind for its target.
    int kind = -1;
    if (keyword) {
        if (std::strcmp(keyword, "int") == 0)
            kind = ADJUSTER_INT;
        else if (std::strcmp(keyword, "fl") == 0 || std::strcmp(keyword, "float") == 0)
            kind = ADJUSTER_FLOAT;
        else if (std::strcmp(keyword, "col") == 0 || std::strcmp(keyword, "color") == 0)
            kind = ADJUSTER_COLOR;
        else if (std::strcmp(keyword, "br") == 0 || std::strcmp(keyword, "brightness") == 0)
            kind = ADJUSTER_BRIGHTNESS;
        else
            Log::ConsolePrintf("Unsupported variable type '%s'\n", keyword);
    }
    if (kind < 0) {
        if (!item.var)
            kind = ADJUSTER_FLOAT;
        else if (item.var->GetType() == CVAR_FLOAT)
            kind = ADJUSTER_FLOAT;
        else if (item.var->GetType() == CVAR_COLOR)
            kind = ADJUSTER_COLOR;
        else
            kind = ADJUSTER_INT;
    }
    item.kind = kind;
    // Missing limits become 0 to 100 for a float row and 0 to 1 for the others. Colour and
    // brightness rows carry limits too, but their sliders do not use them.
    item.minimum = hasMin ? minimum : 0.0f;
    item.maximum = hasMax ? maximum : (kind == ADJUSTER_FLOAT ? 100.0f : 1.0f);
    for (u32 i = 0; i < m_count; ++i) {
        AdjusterItem& row = m_items[i];
        // Kind is part of the identity, so one variable can have a colour row and a brightness row
        // side by side. Script values need the same table as well as the same key, because
        // different tables may use equal key names.
        const bool sameVar = item.var && row.var == item.var && row.kind == kind;
        const bool sameValue = !item.var && !row.var && row.table.IsSame(item.table) &&
                               std::strcmp(row.key.CStr(), item.key.CStr()) == 0 && row.kind == kind;
        if (sameVar || sameValue) {
            // Overwritten in place, so the row takes the new limits and keeps its position in the
            // panel.
            row = item;
            return true;
        }
    }
    // Tested after the search for a match, so an existing row can still be updated when the panel
    // is full.
    if (m_count >= ADJUSTER_MAX_ROWS) {
        Log::ConsolePrintf("^1The adjuster is full: %u rows\n", ADJUSTER_MAX_ROWS);
        return false;
    }
    m_items[m_count++] = item;
    return true;
}

void VarAdjuster::LoadSettings()
{
    m_count = 0;
    // A selected index would point at a different row after the rebuild.
    m_selected = -1;
    char text[ADJUSTER_SETTINGS_SIZE + 1];
    // Works on a copy because the commas are overwritten with zeros below.
    StrCopy(text, sizeof(text), adjuster_settings.GetText());
    u32 entries = 0;
    for (char* p = text; *p && entries < ADJUSTER_MAX_ENTRIES; ++entries) {
        char* comma = std::strchr(p, ',');
        if (comma)
            *comma = 0;
        // The result is ignored on purpose of the loop: an entry that cannot be resolved is
        // skipped and the rest still load. Failed entries count towards ADJUSTER_MAX_ENTRIES as
        // well.
        ParseRow(p);
        if (!comma)
            break;
        p = comma + 1;
    }
}

void VarAdjuster::StoreSettings(const char* text)
{
    // Raised only around SetText, so a later change from outside reloads the rows again.
    s_adjusterSettingsDetached = true;
    adjuster_settings.SetText(text);
    s_adjusterSettingsDetached = false;
}

bool VarAdjuster::AddRow(const char* text)
{
    // The live row comes first; if it fails, the saved string is left alone.
    if (!ParseRow(text))
        return false;
    ConCmdArgs words;
    words.Tokenize(text);
    // The first word includes any keyword, so "name:int" and "name" are separate entries in the
    // string.
    const char* first = words.Argv(0);
    std::string rebuilt;
    bool replaced = false;
    const char* settings = adjuster_settings.GetText();
    for (const char* p = settings; p && *p;) {
        const char* comma = std::strchr(p, ',');
        const u32 length = comma ? static_cast<u32>(comma - p) : StrLen(p);
        // A matching entry is replaced where it stands, which keeps the order: adding "b 0 9 " to
        // "a 0 1 ,b 0 5 ," gives "a 0 1 ,b 0 9 ,".
        if (AdjusterEntryIs(p, length, first)) {
            rebuilt.append(text);
            replaced = true;
        } else {
            rebuilt.append(p, length);
        }
        if (!comma)
            break;
        rebuilt.push_back(',');
        p = comma + 1;
    }
    if (!replaced) {
        rebuilt.append(text);
        rebuilt.push_back(',');
    }
    // LoadSettings reads into a buffer of this size, so a longer string would be cut when loaded.
    // The row still works for this session, hence true.
    if (rebuilt.size() > ADJUSTER_SETTINGS_SIZE) {
        Log::ConsolePrintf("^1adjuster_settings is full: the row is not kept after a restart\n");
        return true;
    }
    StoreSettings(rebuilt.c_str());
    return true;
}

bool VarAdjuster::RemoveRow(const char* name)
{
    u32 index = m_count;
    for (u32 i = 0; i < m_count; ++i)
        if (std::strcmp(m_items[i].name.CStr(), name) == 0)
            index = i;
    if (index == m_count)
        return false;
    // Later rows move down one place to keep their order. The vacated last slot is then
    // overwritten with an empty item, so it no longer refers to the removed target.
    for (u32 i = index; i + 1 < m_count; ++i)
        m_items[i] = m_items[i + 1];
    m_items[--m_count] = AdjusterItem();
    // The indexes have shifted, so a drag in progress is ended and not carried over to a
    // neighbour.
    m_selected = -1;
    std::string rebuilt;
    for (const char* p = adjuster_settings.GetText(); p && *p;) {
        const char* comma = std::strchr(p, ',');
        const u32 length = comma ? static_cast<u32>(comma - p) : StrLen(p);
        // Empty entries are dropped along with the removed one, and a comma is copied only after
        // an entry that is kept. Removing a from "a 0 1 ,b 0 5 ," leaves "b 0 5 ,".
        if (!AdjusterEntryIs(p, length, name) && length > 0) {
            rebuilt.append(p, length);
            if (comma)
                rebuilt.push_back(',');
        }
        if (!comma)
            break;
        p = comma + 1;
    }
    StoreSettings(rebuilt.c_str());
    return true;
}

float VarAdjuster::GetValue(u32 row) const
{
    if (row >= m_count)
        return 0.0f;
    const AdjusterItem& item = m_items[row];
    if (item.var) {
        // Colours are read unsigned, because a set top bit would make the signed value negative.
        if (item.kind == ADJUSTER_COLOR || item.kind == ADJUSTER_BRIGHTNESS)
            return static_cast<float>(item.var->GetUInt());
        return item.kind == ADJUSTER_INT ? static_cast<float>(item.var->GetInt()) : item.var->GetFloat();
    }
    float v = 0.0f;
    item.table.GetFloat(item.key.CStr(), v);
    return v;
}

u32 VarAdjuster::GetColour(u32 row) const
{
    if (row >= m_count)
        return 0;
    const AdjusterItem& item = m_items[row];
    if (item.var)
        return item.var->GetUInt();
    float v = 0.0f;
    item.table.GetFloat(item.key.CStr(), v);
    // Converting a float outside the range of u32 is undefined, so such values become 0. NaN fails
    // the comparisons and ends up there too.
    return v > 0.0f && v < 4294967296.0f ? static_cast<u32>(v) : 0u;
}

void VarAdjuster::SetInt(AdjusterItem& item, int value)
{
    if (item.var)
        item.var->SetInt(value);
    else
        item.table.SetInt(item.key.CStr(), value);
}

void VarAdjuster::SetFloat(AdjusterItem& item, float value)
{
    // Infinite limits can produce infinity or NaN; the target then keeps its last value.
    if (!std::isfinite(value))
        return;
    if (item.var)
        item.var->SetFloat(value);
    else
        item.table.SetFloat(item.key.CStr(), value);
}

void VarAdjuster::SetColour(AdjusterItem& item, u32 value)
{
    if (item.var)
        item.var->SetUInt(value);
    else
        item.table.SetFloat(item.key.CStr(), static_cast<float>(value));
}

float VarAdjuster::ScreenWidth() const
{
    // A positive width set on the adjuster takes the place of the screen's.
    if (m_screenWidth > 0.0f)
        return m_screenWidth;
    float w = 0.0f, h = 0.0f;
    onscreen::ScreenSize(w, h);
    return w;
}

void VarAdjuster::Geometry(float& l, float& r, float& w, float& h, float& t) const
{
    w = adjuster_width.GetFloat();
    h = adjuster_height.GetFloat();
    t = adjuster_topOffset.GetFloat();
    // The panel hangs from the right edge: a screen width of 1024, an offset of 50 and a width of
    // 100 put the slider between 874 and 974.
    r = ScreenWidth() - adjuster_rightOffset.GetFloat();
    l = r - w;
}

void VarAdjuster::SetFromT(AdjusterItem& item, float t, bool buttonDown)
{
    // The item must be an element of m_items and not a copy, since its index is worked out from
    // its address.
    const u32 row = static_cast<u32>(&item - m_items);
    const float span = item.maximum - item.minimum;
    switch (item.kind) {
    case ADJUSTER_INT: {
        const float current = GetValue(row);
        if (buttonDown) {
            float v = item.minimum + span * t;
            if (v > current)
                v += 1.0f;
            SetInt(item, static_cast<int>(v));
        } else if (m_dragging) {
            const float d = span * t - current;
            const float step = std::floor(std::fabs(d));
            SetInt(item, static_cast<int>(current + (d < 0.0f ? -step : step)));
            m_dragging = std::fabs(d) < 1.0f;
        } else {
            SetInt(item, static_cast<int>(item.minimum + span * t + 0.5f));
        }
        break;
    }
    case ADJUSTER_FLOAT:
        // Also holds for reversed limits: the span is then negative and the slider simply runs the
        // other way.
        SetFloat(item, item.minimum + span * t);
        break;
    case ADJUSTER_COLOR: {
        // The channel is fixed by the press, so a drag that wanders into another third keeps
        // changing the same one. The clamp covers t = 1, where the floor gives 3.
        if (buttonDown)
            m_channel = std::clamp(static_cast<int>(std::floor(3.0f * t)), 0, 2);
        // Position within the channel's third: t = 0.5 on channel 1 gives 127. Dragging on to 0.9
        // gives 433, which AdjusterSetChannel limits to 255.
        const int value = static_cast<int>((3.0f * t - static_cast<float>(m_channel)) * 255.0f);
        SetColour(item, AdjusterSetChannel(GetColour(row), m_channel, value));
        break;
    }
    case ADJUSTER_BRIGHTNESS: {
        const u32 colour = GetColour(row);
        // Hue and saturation are kept from the press on. Black carries neither, so reading them
        // again on each move would lose the tint once the slider touched 0.
        if (buttonDown) {
            float v = 0.0f;
            RgbToHsv(colour, m_hue, m_saturation, v);
        }
        const u32 rgb = HsvToRgb(m_hue, m_saturation, t);
        // Only the lower three bytes change; the top byte of the old colour is kept.
        SetColour(item, (rgb & 0x00FFFFFFu) | (colour & 0xFF000000u));
        break;
    }
    default:
        break;
    }
}

bool VarAdjuster::OnMessage(const KernelMessage& msg)
{
    if (adjuster_enable.GetInt() == 0 || m_count == 0)
        return false;
    float l = 0.0f, r = 0.0f, w = 0.0f, h = 0.0f, t = 0.0f;
    Geometry(l, r, w, h, t);
    switch (msg.id) {
    case MSG_MOUSE_DOWN: {
        // Only button 0 starts an edit, and a row height of zero or less would make the division
        // below meaningless.
        if (msg.param1 != 0 || !(h > 0.0f))
            return false;
        float x = 0.0f, y = 0.0f;
        AdjusterUnpack(msg, x, y);
        // Stored at the press so the eyedropper has a position before the first move arrives.
        m_mouseX = x;
        m_mouseY = y;
        const float dx = x - l;
        const float dy = y - t;
        if (!(dy > 0.0f))
            return false;
        const float rowF = std::floor(dy / h);
        if (rowF < 0.0f || rowF >= static_cast<float>(m_count))
            return false;
        const u32 row = static_cast<u32>(rowF);
        AdjusterItem& item = m_items[row];
        if ((item.kind == ADJUSTER_COLOR || item.kind == ADJUSTER_BRIGHTNESS) && dx >= w + 10.0f && dx <= w + 30.0f) {
            m_selected = static_cast<i32>(row);
            m_eyedropper = true;
            // Starts from the row's own colour, so a release before Draw has sampled a pixel
            // writes the same colour back.
            m_picked = GetColour(row);
            return true;
        }
        // A margin of 5 on each side, together with the clamp in AdjusterT, makes both ends of the
        // slider easy to reach exactly.
        if (dx < -5.0f || dx > w + 5.0f)
            return false;
        m_selected = static_cast<i32>(row);
        m_dragging = true;
        SetFromT(item, AdjusterT(dx, w), true);
        return true;
    }
    case MSG_MOUSE_UP:
        // The picked colour is written only now, on release; until then it is just a preview. The
        // index is checked against the count before it is used.
        if (m_eyedropper && m_selected >= 0 && static_cast<u32>(m_selected) < m_count)
            SetColour(m_items[m_selected], m_picked);
        m_selected = -1;
        m_eyedropper = false;
        m_dragging = false;
        return false;
    case MSG_MOUSE_MOVE: {
        // No hit test here: once a row is selected, the drag goes on even when the pointer leaves
        // the panel.
        if (m_selected < 0 || static_cast<u32>(m_selected) >= m_count)
            return false;
        float vx = 0.0f, vy = 0.0f;
        std::memcpy(&vx, &msg.param1, sizeof(vx));
        std::memcpy(&vy, &msg.param2, sizeof(vy));
        float sw = 0.0f, sh = 0.0f;
        onscreen::ScreenSize(sw, sh);
        // Uses the same width as Geometry, so pointer and slider share one scale.
        if (m_screenWidth > 0.0f)
            sw = m_screenWidth;
        m_mouseX = vx * sw / 1024.0f;
        m_mouseY = vy * sh / 768.0f;
        // In eyedropper mode a move only records the position; Draw does the sampling.
        if (m_eyedropper)
            return true;
        SetFromT(m_items[m_selected], AdjusterT(m_mouseX - l, w), false);
        return true;
    }
    case MSG_MOUSE_WHEEL: {
        if (!(h > 0.0f))
            return false;
        float x = 0.0f, y = 0.0f;
        AdjusterUnpack(msg, x, y);
        const float dx = x - l;
        const float dy = y - t;
        if (!(dy > 0.0f) || dx < 0.0f || dx > w)
            return false;
        const float rowF = std::floor(dy / h);
        if (rowF >= static_cast<float>(m_count))
            return false;
        const u32 row = static_cast<u32>(rowF);
        AdjusterItem& item = m_items[row];
        const int notches = msg.param1;
        switch (item.kind) {
        case ADJUSTER_INT: {
            // An integer row moves by one per message, however many notches it reports.
            const int step = notches > 0 ? 1 : (notches < 0 ? -1 : 0);
            const int lo = static_cast<int>(item.minimum);
            const int hi = static_cast<int>(item.maximum);
            // The limits may be reversed, and std::clamp requires the lower bound first.
            SetInt(item, std::clamp(static_cast<int>(GetValue(row)) + step, std::min(lo, hi), std::max(lo, hi)));
            break;
        }
        case ADJUSTER_FLOAT:
            // One notch is a hundredth of the range: two notches on 0 to 50 add 1.
            SetFloat(item, std::clamp(GetValue(row) + static_cast<float>(notches) * (item.maximum - item.minimum) * 0.01f,
                                      std::min(item.minimum, item.maximum), std::max(item.minimum, item.maximum)));
            break;
        case ADJUSTER_COLOR: {
            // Picks the third under the pointer: with a width of 100, dx 40 gives channel 1. The
            // clamp handles dx equal to w, where the floor gives 3.
            const int channel = std::clamp(static_cast<int>(std::floor(dx / (w / 3.0f))), 0, 2);
            const u32 colour = GetColour(row);
            SetColour(item, AdjusterSetChannel(colour, channel, AdjusterChannel(colour, channel) + notches * 5));
            break;
        }
        default:
            break;
        }
        return true;
    }
    default:
        return false;
    }
}

void VarAdjuster::Draw()
{
    if (adjuster_enable.GetInt() == 0 || m_count == 0)
        return;
    float l = 0.0f, r = 0.0f, w = 0.0f, h = 0.0f, t = 0.0f;
    Geometry(l, r, w, h, t);
    if (m_eyedropper) {
        // The 1 x 1 texture is created at first use and then kept, with a reference of its own. If
        // creation fails, the next Draw in eyedropper mode tries again.
        if (!m_eyedropperTexture) {
            m_eyedropperTexture = rend::TextureManager::CreateDynamicTexture("texForEyedropp", 1, 1, 0, false);
            if (m_eyedropperTexture)
                m_eyedropperTexture->AddRef();
        }
        u32 texel = 0;
        // The order of the tests matters: negative positions must be ruled out before the cast to
        // u32, and the pixel must be copied before it is read. If a step fails, m_picked keeps its
        // previous colour.
        if (m_eyedropperTexture && m_mouseX >= 0.0f && m_mouseY >= 0.0f &&
            m_eyedropperTexture->CopyFromBackBufferRect(static_cast<u32>(m_mouseX), static_cast<u32>(m_mouseY), 1, 1) &&
            m_eyedropperTexture->ReadPixels(1, 1, &texel))
            m_picked = texel;
    }
    const u32 base = adjuster_baseColor.GetUInt();
    onscreen::Begin(base);
    float cw = 0.0f, ch = 0.0f;
    onscreen::CharSize(cw, ch);
    u32 longest = 0;
    // The longest label decides how far the backing reaches to the left. Script rows count with
    // their key alone, since that is what they show.
    for (u32 i = 0; i < m_count; ++i)
        longest = std::max(longest, (m_items[i].var ? m_items[i].name : m_items[i].key).Length());
    const float sw = ScreenWidth();
    onscreen::Rect(l - static_cast<float>(longest) * cw - 10.0f, t - 3.0f, sw, t + static_cast<float>(m_count) * h + 3.0f,
                   0xFFFFFFFFu, adjuster_substrateTrans.GetFloat());
    // Half the height of the markers, at most 7, so they stay small in tall rows; a row height of
    // 10 gives 5.
    const float half = std::min(h * 0.5f, 7.0f);
    for (u32 i = 0; i < m_count; ++i) {
        const AdjusterItem& item = m_items[i];
        const float centre = t + (static_cast<float>(i) + 0.5f) * h;
        const char* label = item.var ? item.var->GetName() : item.key.CStr();
        onscreen::SetColour(base);
        // Labels are right-aligned, ending 5 short of the slider, by subtracting their width from
        // its left edge.
        onscreen::Print(l - 5.0f - static_cast<float>(StrLen(label)) * cw, centre - ch * 0.5f, "%s", label);
        // Room for eight segments of four floats. A colour row uses six and other rows three; the
        // lambda drops whatever would not fit.
        float line[4 * 8];
        u32 n = 0;
        auto segment = [&](float x0, float y0, float x1, float y1) {
            if (n + 4 <= sizeof(line) / sizeof(line[0])) {
                line[n++] = x0;
                line[n++] = y0;
                line[n++] = x1;
                line[n++] = y1;
            }
        };
        if (item.kind == ADJUSTER_COLOR || item.kind == ADJUSTER_BRIGHTNESS) {
            // The row being picked for shows the sampled colour, while the target still holds the
            // old one.
            const u32 colour = m_eyedropper && m_selected == static_cast<i32>(i) ? m_picked : GetColour(i);
            onscreen::Rect(r + 5.0f, centre - half, r + 25.0f, centre + half, colour, 1.0f);
            onscreen::Print(r + 30.0f, centre - ch * 0.5f, "%03d|%03d|%03d", AdjusterChannel(colour, 0),
                            AdjusterChannel(colour, 1), AdjusterChannel(colour, 2));
        } else if (item.kind == ADJUSTER_INT) {
            onscreen::Print(r + 5.0f, centre - ch * 0.5f, "%d", static_cast<int>(GetValue(i)));
        } else {
            onscreen::Print(r + 5.0f, centre - ch * 0.5f, "%f", static_cast<double>(GetValue(i)));
        }
        if (item.kind == ADJUSTER_COLOR) {
            const u32 colour = GetColour(i);
            for (int k = 0; k < 3; ++k) {
                const float x0 = l + static_cast<float>(k) * w / 3.0f;
                segment(x0 + 1.0f, centre, x0 + w / 3.0f - 1.0f, centre);
                // The marker sits at the channel's share of its own third: with a width of 90,
                // channel 1 at 51 is 0.2 into the second third, 36 from the left.
                const float mx = l + (static_cast<float>(k) + static_cast<float>(AdjusterChannel(colour, k)) / 255.0f) * w / 3.0f;
                segment(mx, centre - half, mx, centre + half);
            }
        } else {
            float value = GetValue(i);
            float lo = item.minimum, hi = item.maximum;
            // A brightness row shows the V part of the colour, so the row's limits are replaced by
            // 0 and 1.
            if (item.kind == ADJUSTER_BRIGHTNESS) {
                float hue = 0.0f, sat = 0.0f;
                RgbToHsv(GetColour(i), hue, sat, value);
                lo = 0.0f;
                hi = 1.0f;
            }
            // A value or range of infinities gives NaN here, which clamp passes through.
            const float ratio = hi != lo ? (value - lo) / (hi - lo) : 0.0f;
            const float tv = std::isnan(ratio) ? 0.0f : std::clamp(ratio, 0.0f, 1.0f);
            segment(l, centre, r, centre);
            const float mx = l + w * tv;
            segment(mx, centre - half, mx, centre + half);
            // A second stroke one pixel to the right makes the marker thicker than the track.
            segment(mx + 1.0f, centre - half, mx + 1.0f, centre + half);
        }
        // Lines expects a count of points and n counts floats, two to a point.
        onscreen::Lines(line, n / 2, base);
    }
    onscreen::End();
}

} // namespace zel
