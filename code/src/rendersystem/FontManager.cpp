/*
 * Owns the font patterns, the cached fonts and the handles by which text is drawn, measured and
 * laid out. A request by description or pattern name becomes a height for the current screen, then
 * a cached or newly made FontInternal, then a Font whose position in the list is its handle.
 * Making sheets is limited by a total share and a per-frame allowance; when a size is refused, the
 * nearest one made stands in, and RefreshFont tries again in later frames. Drawing and measuring
 * resolve the handle, turn spacings into virtual units and pass the work to the batcher. Init must
 * run before text is drawn.
 */
#include "rendersystem/FontManager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/Lexan.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Timer.h"
#include "rendersystem/CodePage.h"
#include "rendersystem/QuadBatch.h"
#include "rendersystem/TextScreen.h"

namespace zel::rend {

namespace {

// Set by Create and cleared by the destructor, so Get returns null before the one and after the
// other.
FontManager* s_instance = nullptr;

constexpr const char* GLOBAL_NAME = "FontManager";
constexpr float SAME_HEIGHT = 0.001f; // points within which two FontInternal heights are one
// The largest u64, so that taking the maximum with any byte count keeps it.
constexpr u64 CANNOT_MAKE = ~u64(0);   // a refused size that no room would let be made

// The face and pixel size a rasterised FontInternal is made for: what decides its sheets.
std::string RefusedSizeKey(const FontDesc& desc, u32 pixelSize)
{
    // Built from the pixel size rather than the height: heights that round to the same pixels need
    // the same sheets and share one entry. A font "Sans" of style 1, creation type 0, not
    // monospaced, charset 204 at 16 pixels gives "Sans|1|0|0|204|16".
    char key[96];
    std::snprintf(key, sizeof key, "%s|%d|%d|%d|%d|%u", desc.fontName.CStr(), desc.style, desc.creationType,
                  desc.isMonospaced ? 1 : 0, FontDesc::EffectiveCharset(desc.charset), pixelSize);
    return key;
}

} // namespace

// Gives a default description when the handle has no font bound, so out does not keep old
// contents.
void Font::GetFontDesc(FontDesc& out) const
{
    out = FontDesc();
    if (fontInternal)
        out = fontInternal->GetDesc();
}

// Makes the manager on the first call and returns the same one afterwards. The fonts are not
// loaded here; that is the work of Init.
FontManager* FontManager::Create()
{
    MemoryTagScope tag("Font");
    RegisterClasses();
    if (!s_instance)
        s_instance = new FontManager();
    return s_instance;
}

FontManager* FontManager::Get() { return s_instance; }

// Can be called repeatedly: a class already sitting in its registry slot is skipped. Register
// stands to the left of && so that a failure of the first class does not keep the second from
// being registered.
bool FontManager::RegisterClasses()
{
    bool ok = true;
    for (ClassDesc* desc : {&Font::s_classDesc, &FontManager::s_classDesc})
        if (desc->typeIndex < 0 || ClassRegistry::GetAt(static_cast<u32>(desc->typeIndex)) != desc)
            ok = ClassRegistry::Register(desc) && ok;
    return ok;
}

FontManager::FontManager() { SetClassDesc(&s_classDesc); }

FontManager::~FontManager()
{
    Shutdown();
    // Leaves the global pointer alone if it belongs to another manager.
    if (s_instance == this)
        s_instance = nullptr;
}

// Both pointers are read in Init, so a change made later has no effect until Init runs again.
// Without a batch the shared QuadBatch is used.
void FontManager::SetDrawTarget(QuadBatch* batch, MaterialInst* material)
{
    m_batch = batch;
    m_material = material;
}

// Empties the manager and undoes its registrations; it can be called twice, and Init and the
// destructor both do. The draw target and the reported-once flags are kept.
void FontManager::Shutdown()
{
    // The handles go first because they hold plain pointers to the FontInternals.
    m_fonts.clear();
    m_fontInternals.clear();
    m_patterns.clear();
    m_patternsByName.clear();
    m_characterSet.clear();
    m_refusedSizes.clear();
    m_drawnSheetBytes = 0;
    m_ttfTries = 0;
    m_batcher.Shutdown();
    if (m_registered) {
        GlobalObjectRegistry::Entry* entry = GlobalObjectRegistry::Find(GLOBAL_NAME);
        // Init may have found the name taken, and the entry may have changed since, so it is
        // erased just when it still refers to this manager. The cast matches the one used in
        // registering; comparing a differently typed pointer could give another address.
        if (entry && entry->object == static_cast<zelUnk*>(this))
            GlobalObjectRegistry::Erase(entry);
        m_registered = false;
    }
    if (m_listenerId >= 0)
        Kernel::Get()->UnregisterListener(m_listenerId);
    m_listenerId = -1;
}

// Starts from a clean state, so it can be called again to reload. The steps go on after a failure
// and the result reports whether all of them succeeded, so a bad patterns file still leaves the
// fonts loaded. A taken global name is only a warning.
bool FontManager::Init(const char* patternsFile, const char* fontsFile)
{
    MemoryTagScope tag("Font");
    Shutdown();
    m_registered = GlobalObjectRegistry::Register(GLOBAL_NAME, static_cast<zelUnk*>(this));
    if (!m_registered)
        ZEL_LOG_WARNING("FontManager::Init: the global object %s is taken", GLOBAL_NAME);
    m_listenerId = Kernel::Get()->RegisterListener(this);
    if (m_listenerId >= 0) {
        Kernel::Get()->Subscribe(m_listenerId, MSG_DEVICE_LOST);
        Kernel::Get()->Subscribe(m_listenerId, MSG_DEVICE_RESET);
    }

    bool ok = true;
    // The character list is filled for single-byte code pages; a multi-byte one leaves it empty
    // and counts as an error.
    if (IsMultiByteCharset(CharsetFromCodePage(FONT_CODE_PAGE)))
        ok = false;
    else
        FillSingleByteCharList(m_characterSet);
    ok = LoadFontPatterns(patternsFile) && ok;
    ok = LoadFonts(fontsFile) && ok;
    ok = m_batcher.Init(m_batch ? m_batch : &QuadBatch::Get(), m_material) && ok;
    if (!ok)
        ZEL_LOG_ERROR("FontManager: was inited with errors");
    return ok;
}

void FontManager::HandleMessage(const KernelMessage& msg)
{
    if (msg.id == MSG_DEVICE_LOST)
        OnDeviceLost();
    else if (msg.id == MSG_DEVICE_RESET)
        OnDeviceReset();
}

void FontManager::OnDeviceLost() {}

// Adapts the fonts to the new screen size. The virtual metrics of all cached fonts are renewed
// first, then the handles that scale with the resolution are bound to the size they now need.
// Handles keep their numbers, so callers need not ask for them again.
void FontManager::OnDeviceReset()
{
    for (auto& fi : m_fontInternals)
        fi->UpdateVirtualMetrics();
    for (auto& font : m_fonts) {
        if (!font->scaledForResolution)
            continue;
        FontInternal* fi = nullptr;
        float wanted = font->wantedHeight;
        if (!font->patternName.IsEmpty()) {
            const FontPattern* pattern = FindPattern(font->patternName.CStr());
            if (pattern) {
                wanted = pattern->GetHeightForScreen(GetTextScreenWidth(), GetTextScreenHeight());
                fi = FindOrMakeFontInternal(pattern->desc, wanted);
            }
        } else if (font->fontInternal) {
            // The original height is scaled anew instead of the last scaled one, so repeated
            // resets do not pile up rounding errors.
            const FontDesc desc = font->fontInternal->GetDesc();
            wanted = ScaledDescHeight(desc, font->height);
            fi = FindOrMakeFontInternal(desc, wanted);
        }
        // A size the frame cannot make now stands in with the nearest one and is made in a
        // later frame, when the handle is next used (RefreshFont).
        if (fi) {
            // If nothing could be found or made, the handle keeps its former font and height
            // together. Setting retryFrame stops RefreshFont from trying the same size again
            // within this frame.
            font->fontInternal = fi;
            font->wantedHeight = wanted;
            font->retryFrame = Timer::GetFrameCount();
        }
    }
    m_batcher.UpdateScales();
}

// ---------------------------------------------------------------------------------------
// Patterns

bool FontManager::LoadFontPatterns(const char* fileName)
{
    // No file name means there is nothing to load, which is not an error.
    if (!fileName || !*fileName)
        return true;
    Lexan lex;
    if (!lex.OpenFile(fileName, 0)) {
        ZEL_LOG_ERROR("FontManager::LoadFontPatterns: cannot open file %s", fileName);
        return false;
    }
    bool failed = false;
    LexToken tok;
    std::string block;
    while (lex.ReadToken(tok)) {
        if (!tok.Equals("FontPattern"))
            continue;
        // The whole block is taken out first and parsed by a lexer of its own. A pattern that
        // fails halfway then cannot disturb the place in the file, and the next one is still read.
        // An unclosed block ends the loop, as there is no telling where the next would begin.
        if (!lex.ReadBracedText(block, 0)) {
            failed = true;
            break;
        }
        auto pattern = std::make_unique<FontPattern>();
        Lexan blockLex;
        bool ok = blockLex.OpenBuffer(block.data(), static_cast<u32>(block.size()), fileName, 0) &&
                  FontPattern::LoadFromFile(*pattern, blockLex);
        blockLex.Close();
        // AddFontPattern owns the pattern from the moment it returns true, so the pointer is
        // released only then. After a refusal the unique_ptr still frees it.
        if (ok && AddFontPattern(pattern.get()))
            pattern.release();
        else
            failed = true;
    }
    if (lex.HasError())
        failed = true;
    if (failed) {
        ZEL_LOG_ERROR("Errors while loading font patterns");
        return false;
    }
    return true;
}

// Takes ownership only when it returns true; after false the pattern still belongs to the caller.
// A pointer already held is refused, since two owners would delete it twice.
bool FontManager::AddFontPattern(FontPattern* pattern)
{
    if (!pattern)
        return false;
    for (const auto& p : m_patterns)
        if (p.get() == pattern)
            return false;
    // All names are tested before any is stored, so a refused pattern leaves no name behind that
    // points to it.
    for (const FontName& name : pattern->names) {
        if (m_patternsByName.count(std::string(name.Data(), name.Length()))) {
            ZEL_LOG_WARNING("FontManager::AddFontPattern - duplicate font patterns with name %s. Second pattern "
                            "would be ignored",
                            name.CStr());
            return false;
        }
    }
    m_patterns.emplace_back(pattern);
    for (const FontName& name : pattern->names)
        m_patternsByName[std::string(name.Data(), name.Length())] = pattern;
    return true;
}

// The pattern stays owned by the manager, and the pointer holds until Shutdown. Null and unknown
// names give null.
FontPattern* FontManager::FindPattern(const char* name) const
{
    if (!name)
        return nullptr;
    const auto it = m_patternsByName.find(name);
    return it == m_patternsByName.end() ? nullptr : it->second;
}

void FontManager::GetFontPatterns(std::vector<FontPattern*>& out) const
{
    out.clear();
    for (const auto& p : m_patterns)
        out.push_back(p.get());
}

// ---------------------------------------------------------------------------------------
// Fonts

bool FontManager::AddFontInternal(std::unique_ptr<FontInternal> font)
{
    if (!font)
        return false;
    for (const auto& f : m_fontInternals)
        if (f.get() == font.get())
            return false;
    // The index is the position in the list, which stays true because fonts are added at the end
    // and removed all together in Shutdown.
    font->SetIndex(static_cast<i32>(m_fontInternals.size()));
    m_fontInternals.push_back(std::move(font));
    return true;
}

// Reads the Font blocks of a file into the cache and gives the cached fonts handles. A broken font
// fails the result but not the fonts after it. One that would go past the sheet share is reported
// and dropped without failing the result.
bool FontManager::LoadFonts(const char* fileName)
{
    if (!fileName || !*fileName)
        return true;
    Lexan lex;
    if (!lex.OpenFile(fileName, 0)) {
        ZEL_LOG_ERROR("Cannot load fonts from file %s", fileName);
        return false;
    }
    bool failed = false;
    LexToken tok;
    while (lex.ReadToken(tok)) {
        if (!tok.Equals("Font"))
            continue;
        auto font = std::make_unique<FontInternal>();
        // LoadFromFile also moves the reader past a block it rejects, which is what lets the loop
        // go on.
        if (!font->LoadFromFile(lex, fileName))
            failed = true;
        else if (font->GetSheetBytes() > SheetBytesLeft())
            ReportSheetBudget(font->GetDesc().fontName.CStr(), font->GetHeight());
        else
            AddFontInternal(std::move(font));
    }
    if (lex.HasError())
        failed = true;
    lex.Close();
    // After Init the list of handles is empty here, so they are numbered in file order, equal
    // fonts sharing one. Height and wanted height are the same, as these fonts are not scaled.
    for (u32 i = 0; i < m_fontInternals.size(); ++i) {
        FontInternal* fi = m_fontInternals[i].get();
        FindOrMakeFont(fi, nullptr, fi->GetHeight(), false, fi->GetHeight());
    }
    if (failed) {
        ZEL_LOG_ERROR("Errors while loading fonts");
        return false;
    }
    return true;
}

// Rasterised fonts get a rounded height, so that small changes of scale do not each call for new
// sheets. Homemade ones take the exact height, since scaling them costs no texels.
float FontManager::ScaledDescHeight(const FontDesc& desc, float height) const
{
    const float h = height * TextScaleForScreen(GetTextScreenWidth(), GetTextScreenHeight());
    return desc.creationType == FONT_CREATION_WINDOWS ? RoundFontHeight(h) : h;
}

u64 FontManager::GetSheetBytes() const
{
    u64 bytes = 0;
    for (const auto& fi : m_fontInternals)
        bytes += fi->GetSheetBytes();
    return bytes;
}

u64 FontManager::SheetBytesLeft() const
{
    const u64 used = GetSheetBytes();
    // Tested before subtracting, as the numbers are unsigned: 70 used of 64 would otherwise give a
    // huge remainder instead of 0.
    return used < m_sheetShare ? m_sheetShare - used : 0;
}

u64 FontManager::GetFrameSheetBytes() const
{
    // The counter belongs to the frame it was last written in. In a later frame it reads as 0
    // without being reset, which lets this method stay const.
    return m_sheetFrame == Timer::GetFrameCount() ? m_frameSheetBytes : 0;
}

// The smaller of the total room and what is left of the frame's allowance. While nothing has been
// drawn in the frame the allowance is not applied: a font bigger than the whole allowance could
// otherwise not be made in any frame.
u64 FontManager::SheetBytesLeftThisFrame() const
{
    const u64 left = SheetBytesLeft();
    const u64 used = GetFrameSheetBytes();
    if (used == 0)
        return left;
    const u64 frame = used < FONT_SHEET_BYTES_PER_FRAME ? FONT_SHEET_BYTES_PER_FRAME - used : 0;
    return frame < left ? frame : left;
}

// The first count of a new frame drops the sum of the old one.
void FontManager::CountFrameSheets(u64 bytes)
{
    const u32 frame = Timer::GetFrameCount();
    if (m_sheetFrame != frame) {
        m_sheetFrame = frame;
        m_frameSheetBytes = 0;
    }
    m_frameSheetBytes += bytes;
}

// Tells the two reasons for a refusal apart. If the size does not fit the total share, that is
// reported; if it does, the frame's allowance was the limit and a later frame can make it. Each
// message is logged once, since the request may come back frame after frame.
void FontManager::ReportRefusal(const char* fontName, float height, u64 needed)
{
    if (needed > SheetBytesLeft()) {
        ReportSheetBudget(fontName, height);
        return;
    }
    if (!m_frameSheetsReported)
        ZEL_LOG_ERROR("FontManager: the sheets of '%s' at %.1f would take this frame's new font sheets past %llu "
                      "MiB; the size is made in a later frame, the nearest size made standing in (reported once)",
                      fontName, double(height), static_cast<unsigned long long>(FONT_SHEET_BYTES_PER_FRAME >> 20));
    m_frameSheetsReported = true;
}

std::unique_ptr<FontInternal> FontManager::MakeTtfFont(const FontDesc& desc, float height, bool force, bool& refused)
{
    refused = false;
    const u64 room = SheetBytesLeftThisFrame();
    const std::string key = RefusedSizeKey(desc, GetFontPixelSize(height));
    auto known = m_refusedSizes.find(key);
    if (known != m_refusedSizes.end()) {
        // Asked again (a UI asking every frame): no glyph is drawn for a size that needs
        // more than the room, and a size that cannot be made at all is not tried (its
        // failure was logged the first time).
        if (known->second == CANNOT_MAKE)
            return nullptr;
        // If 3 MiB were noted as needed, a room of 2 MiB returns here at once, while 4 MiB lets
        // the drawing be tried again.
        if (known->second > room) {
            refused = true;
            ReportRefusal(desc.fontName.CStr(), height, known->second);
            return nullptr;
        }
    } else if (m_refusedSizes.size() >= FONT_MAX_REFUSED_SIZES) {
        if (!m_refusedSizesFullReported)
            ZEL_LOG_ERROR("FontManager: more than %u font sizes refused; '%s' at %.1f and further new sizes are not "
                          "made, the nearest size made standing in (reported once)",
                          FONT_MAX_REFUSED_SIZES, desc.fontName.CStr(), double(height));
        m_refusedSizesFullReported = true;
        refused = true;
        return nullptr;
    }
    MemoryTagScope tag("Font");
    auto font = std::make_unique<FontInternal>();
    const bool made = font->CreateFromTtf(desc, height, force, room);
    ++m_ttfTries;
    // Counted whether or not the font was made, because a refused font may have drawn sheets
    // before it ran out of room.
    CountFrameSheets(font->GetDrawnSheetBytes());
    m_drawnSheetBytes += font->GetDrawnSheetBytes();
    if (made) {
        // A size that has been made is no longer refused, and its entry frees a place in the
        // table.
        if (known != m_refusedSizes.end())
            m_refusedSizes.erase(known);
        return font;
    }
    const u64 needed = font->PassedSheetBudget() ? font->GetNeededSheetBytes() : CANNOT_MAKE;
    // The need can only rise: an attempt that stopped early knows a smaller figure than one that
    // got further.
    if (known != m_refusedSizes.end())
        known->second = std::max(known->second, needed);
    else
        m_refusedSizes.emplace(key, needed);
    if (font->PassedSheetBudget()) {
        refused = true;
        ReportRefusal(desc.fontName.CStr(), height, needed);
    }
    return nullptr;
}

void FontManager::ReportSheetBudget(const char* fontName, float height)
{
    if (!m_sheetBudgetReported)
        ZEL_LOG_ERROR("FontManager: the sheets of '%s' at %.1f would take the font sheets past %llu MiB (%llu MiB "
                      "held); no further sheet is made, the nearest size made stands in (reported once)",
                      fontName, double(height), static_cast<unsigned long long>(m_sheetShare >> 20),
                      static_cast<unsigned long long>(GetSheetBytes() >> 20));
    m_sheetBudgetReported = true;
}

// Looks at all sizes of the same description, scaled ones included, and returns null if there are
// none. On a tie the one added first wins: for 12, with 10 and 14 in the cache, it is whichever
// was made earlier.
FontInternal* FontManager::NearestFontInternal(const FontDesc& desc, float height) const
{
    FontInternal* nearest = nullptr;
    for (const auto& fi : m_fontInternals)
        if (FontDesc::Equals(fi->GetDesc(), desc) &&
            (!nearest || std::fabs(fi->GetHeight() - height) < std::fabs(nearest->GetHeight() - height)))
            nearest = fi.get();
    return nearest;
}

// Returns the cached font of this height, or makes one. The result may have another height when
// the cache is full or a rasterised size was refused, so callers keep the wanted height
// themselves. Null means that nothing of this face can be used.
FontInternal* FontManager::FindOrMakeFontInternal(const FontDesc& desc, float height)
{
    // Comes before the test of the cache limit, so sizes already made are still found when the
    // cache is full.
    for (const auto& fi : m_fontInternals)
        if (FontDesc::Equals(fi->GetDesc(), desc) && std::fabs(fi->GetHeight() - height) <= SAME_HEIGHT)
            return fi.get();
    if (m_fontInternals.size() >= FONT_MAX_INTERNALS) {
        // The cache is full (a UI asking for hundreds of sizes): the nearest size of the
        // same face stands in, and no further sheet is made.
        FontInternal* nearest = NearestFontInternal(desc, height);
        if (!m_fontCacheFullReported)
            ZEL_LOG_ERROR("FontManager: more than %u font sizes asked for; '%s' at %.1f pixels is drawn with the "
                          "nearest size made%s",
                          FONT_MAX_INTERNALS, desc.fontName.CStr(), double(height), nearest ? "" : " (none: no font)");
        m_fontCacheFullReported = true;
        return nearest;
    }
    std::unique_ptr<FontInternal> font;
    if (desc.creationType == FONT_CREATION_WINDOWS) {
        // The sheets of all sizes together stay within their share: past it the nearest
        // size already made stands in.
        bool refused = false;
        font = MakeTtfFont(desc, height, false, refused);
        if (!font)
            return refused ? NearestFontInternal(desc, height) : nullptr;
    } else {
        MemoryTagScope tag("Font");
        font = std::make_unique<FontInternal>();
        FontInternal* base = nullptr;
        for (const auto& fi : m_fontInternals) {
            // Fonts that were scaled themselves are passed over, so a copy is derived from
            // original sheets and scaling errors do not add up. For 20 points, with originals at
            // 12 and 24, the base is 24 and the factor 20 / 24.
            if (fi->GetBase() || !FontDesc::Equals(fi->GetDesc(), desc))
                continue;
            if (!base || std::fabs(fi->GetHeight() - height) < std::fabs(base->GetHeight() - height))
                base = fi.get();
        }
        if (!base || !font->CreateFromBase(base, desc, height))
            return nullptr;
    }
    FontInternal* result = font.get();
    AddFontInternal(std::move(font));
    return result;
}

Font* FontManager::FindOrMakeFont(FontInternal* fontInternal, const char* patternName, float height, bool scaled,
                                  float wanted)
{
    // A missing pattern name is stored and compared as an empty one, which marks a handle made
    // from a description.
    const char* name = patternName ? patternName : "";
    // A handle answers its request whether it draws the wanted size or a stand-in, so that
    // asking again neither makes another handle nor finds one bound for good to the stand-in.
    for (const auto& font : m_fonts)
        if (font->fontInternal &&
            (font->fontInternal == fontInternal || FontDesc::Equals(font->fontInternal->GetDesc(), fontInternal->GetDesc())) &&
            std::fabs(font->wantedHeight - wanted) <= SAME_HEIGHT && font->patternName.EqualsCStr(name) &&
            font->height == height && font->scaledForResolution == scaled)
            return RefreshFont(font->handle);
    // Past the limit a handle with the same font is returned even if its pattern or spacing
    // differs, and failing that the first handle, so the caller still gets something to draw with.
    if (m_fonts.size() >= FONT_MAX_HANDLES) {
        // Handles are never given back: past the cap a handle of the same face stands in.
        for (const auto& font : m_fonts)
            if (font->fontInternal == fontInternal)
                return font.get();
        return m_fonts.front().get();
    }
    MemoryTagScope tag("Font");
    auto font = std::make_unique<Font>();
    // The handle is the index into m_fonts. Fonts are not removed one by one, so it stays valid
    // until Shutdown.
    font->handle = static_cast<i32>(m_fonts.size());
    font->fontInternal = fontInternal;
    font->patternName = name;
    // The height as requested is kept beside the wanted one, because OnDeviceReset scales from it
    // again.
    font->height = height;
    font->wantedHeight = wanted;
    font->retryFrame = Timer::GetFrameCount();
    font->scaledForResolution = scaled;
    if (*name) {
        if (const FontPattern* pattern = FindPattern(name)) {
            // The spacings are copied from the pattern when the handle is made; ResolveSpacings
            // uses them when a call asks for the default.
            font->defaultCharSpacing = pattern->charSpacing;
            font->defaultWordSpacing = pattern->wordSpacing;
            font->defaultLineSpacing = pattern->lineSpacing;
        }
    }
    m_fonts.push_back(std::move(font));
    return m_fonts.back().get();
}

i32 FontManager::ObtainFontHandle(const FontDesc& desc, float height, bool scaledForResolution)
{
    const float h = scaledForResolution ? ScaledDescHeight(desc, height) : height;
    FontInternal* fi = FindOrMakeFontInternal(desc, h);
    if (!fi)
        return -1;
    return FindOrMakeFont(fi, nullptr, height, scaledForResolution, h)->handle;
}

i32 FontManager::ObtainFontHandleByPatternName(const char* patternName, float height, bool scaledForResolution)
{
    // The handle keeps the name and is later compared and looked up by it, so a name that does not
    // fit is refused instead of being stored in part.
    if (patternName && std::strlen(patternName) > FONT_NAME_LENGTH) {
        ZEL_LOG_ERROR("FontManager::ObtainFontHandleByPatternName: pattern name %s is longer than %u characters",
                      patternName, FONT_NAME_LENGTH);
        return -1;
    }
    const FontPattern* pattern = FindPattern(patternName);
    if (!pattern)
        return -1;
    // A negative height asks for the pattern's own. With scaling on, the pattern's height for the
    // current screen replaces either, yet the height given is still part of the request: 10 and 12
    // then yield two handles that draw with one font.
    float h = height < 0.0f ? pattern->height1024x768 : height;
    if (scaledForResolution)
        h = pattern->GetHeightForScreen(GetTextScreenWidth(), GetTextScreenHeight());
    FontInternal* fi = FindOrMakeFontInternal(pattern->desc, h);
    if (!fi)
        return -1;
    return FindOrMakeFont(fi, patternName, height, scaledForResolution, h)->handle;
}

// Rasterises a face even for a homemade description, which the ordinary route would only scale
// from a base. The result joins the cache, where it can serve as such a base for other sizes.
i32 FontManager::CreateFontFromTtf(const FontDesc& desc, float height)
{
    bool found = false;
    for (const auto& fi : m_fontInternals)
        if (!fi->GetBase() && FontDesc::Equals(fi->GetDesc(), desc) &&
            std::fabs(fi->GetHeight() - height) <= SAME_HEIGHT)
            found = true;
    if (!found) {
        bool refused = false;
        std::unique_ptr<FontInternal> font = MakeTtfFont(desc, height, true, refused);
        if (!font)
            return -1;
        AddFontInternal(std::move(font));
    }
    return ObtainFontHandle(desc, height, false);
}

// Plain lookup without any retry; a handle out of range gives null.
Font* FontManager::GetFont(i32 handle) const
{
    if (handle < 0 || static_cast<size_t>(handle) >= m_fonts.size())
        return nullptr;
    return m_fonts[static_cast<size_t>(handle)].get();
}

Font* FontManager::RefreshFont(i32 handle)
{
    Font* font = GetFont(handle);
    if (!font || !font->fontInternal || std::fabs(font->fontInternal->GetHeight() - font->wantedHeight) <= SAME_HEIGHT)
        return font;
    const u32 frame = Timer::GetFrameCount();
    if (font->retryFrame == frame)
        return font;
    font->retryFrame = frame;
    // Made when the frame's allowance (or the cache) lets it be, else the nearest size made.
    if (FontInternal* fi = FindOrMakeFontInternal(font->fontInternal->GetDesc(), font->wantedHeight))
        font->fontInternal = fi;
    return font;
}

void FontManager::GetFonts(std::vector<Font*>& out) const
{
    out.clear();
    for (const auto& f : m_fonts)
        out.push_back(f.get());
}

bool FontManager::GetFontDesc(i32 handle, FontDesc& out) const
{
    out = FontDesc();
    const Font* font = GetFont(handle);
    if (!font || !font->fontInternal)
        return false;
    out = font->fontInternal->GetDesc();
    return true;
}

// Already in virtual units, unlike the average width, which is kept in pixels and converted on
// each call below. Both give 0 for a bad handle.
float FontManager::GetFontSymbolHeight(i32 handle) const
{
    const Font* font = GetFont(handle);
    return font && font->fontInternal ? font->fontInternal->GetSymbolHeight() : 0.0f;
}

float FontManager::GetFontSymbolAverageWidth(i32 handle) const
{
    const Font* font = GetFont(handle);
    return font && font->fontInternal
               ? font->fontInternal->GetAverageWidth() * VIRTUAL_SCREEN_WIDTH / GetTextScreenWidth()
               : 0.0f;
}

void FontManager::CreateTextLayoutBuffer(TextLayoutSlot& slot, u32 lines, u32 runsPerLine)
{
    TextLayoutBuffer::Create(slot, lines, runsPerLine);
}

// ---------------------------------------------------------------------------------------
// Drawing and measuring

FontManager::Spacings FontManager::ResolveSpacings(const Font& font, i32 charSpacing, i32 wordSpacing,
                                                   i32 lineSpacing) const
{
    // The default marker is replaced before the arithmetic, as it would otherwise be taken for a
    // percentage.
    if (charSpacing == FONT_DEFAULT_SPACING)
        charSpacing = font.defaultCharSpacing;
    if (wordSpacing == FONT_DEFAULT_SPACING)
        wordSpacing = font.defaultWordSpacing;
    if (lineSpacing == FONT_DEFAULT_SPACING)
        lineSpacing = font.defaultLineSpacing;
    const float W = font.fontInternal->GetAverageWidth() * VIRTUAL_SCREEN_WIDTH / GetTextScreenWidth();
    const float H = font.fontInternal->GetSymbolHeight();
    // Spacings are percentages, of the average symbol width for characters and words and of the
    // symbol height for lines. With an average width of 8 virtual units, a character spacing of 50
    // adds 4. The font must have a FontInternal, which callers check first.
    return {static_cast<float>(charSpacing) * W * 0.01f, static_cast<float>(wordSpacing) * W * 0.01f,
            static_cast<float>(lineSpacing) * H * 0.01f};
}

// Draws a layout made earlier, without laying the text out again. Returns the handle, or -1 if it
// has no font.
i32 FontManager::DrawTextLayout(const char* text, i32 handle, const TextLayoutBuffer& layout)
{
    const Font* font = RefreshFont(handle);
    if (!font || !font->fontInternal)
        return -1;
    m_batcher.DrawLayout(text, font->fontInternal, layout);
    return handle;
}

i32 FontManager::DrawText(const char* text, i32 handle, const TextRect& formatRect, u32 colour, i32 formatFlags,
                          const TextRect* clipRect, i32 charSpacing, i32 wordSpacing, i32 lineSpacing)
{
    const Font* font = RefreshFont(handle);
    // One buffer serves both drawing and measuring and is laid out anew in each call, so nothing
    // in it may be relied on afterwards. Use LayoutText with a slot to keep a layout.
    TextLayoutBuffer* shared = m_batcher.GetSharedBuffer();
    if (!font || !font->fontInternal || !shared)
        return -1;
    const Spacings s = ResolveSpacings(*font, charSpacing, wordSpacing, lineSpacing);
    m_batcher.LayoutText(text, font->fontInternal, formatRect, clipRect, colour, formatFlags, s.charSpacing,
                         s.wordSpacing, s.lineSpacing, *shared);
    m_batcher.DrawLayout(text, font->fontInternal, *shared);
    return handle;
}

// Looks the handle up on each call, which costs a walk through the cached fonts and handles;
// holding a handle and calling DrawText avoids that.
i32 FontManager::DrawTextByPattern(const char* text, const char* patternName, float height,
                                   const TextRect& formatRect, u32 colour, i32 formatFlags, bool scaledForResolution,
                                   const TextRect* clipRect, i32 charSpacing, i32 wordSpacing, i32 lineSpacing)
{
    const i32 handle = ObtainFontHandleByPatternName(patternName, height, scaledForResolution);
    return handle < 0 ? -1
                      : DrawText(text, handle, formatRect, colour, formatFlags, clipRect, charSpacing, wordSpacing,
                                 lineSpacing);
}

i32 FontManager::DrawTextByFontDesc(const char* text, const FontDesc& desc, float height, const TextRect& formatRect,
                                    u32 colour, i32 formatFlags, bool scaledForResolution, const TextRect* clipRect,
                                    i32 charSpacing, i32 wordSpacing, i32 lineSpacing)
{
    const i32 handle = ObtainFontHandle(desc, height, scaledForResolution);
    return handle < 0 ? -1
                      : DrawText(text, handle, formatRect, colour, formatFlags, clipRect, charSpacing, wordSpacing,
                                 lineSpacing);
}

void FontManager::MeasureTextLayout(TextRect& bounds, const TextLayoutBuffer& layout) const
{
    m_batcher.MeasureLayout(bounds, layout);
}

i32 FontManager::MeasureText(TextRect& bounds, const char* text, i32 handle, const TextRect& formatRect,
                             i32 formatFlags, const TextRect* clipRect, i32 charSpacing, i32 wordSpacing,
                             i32 lineSpacing)
{
    // Cleared first, so a failed call leaves an empty rectangle and not the caller's old values.
    bounds = TextRect();
    const Font* font = RefreshFont(handle);
    TextLayoutBuffer* shared = m_batcher.GetSharedBuffer();
    if (!font || !font->fontInternal || !shared)
        return -1;
    const Spacings s = ResolveSpacings(*font, charSpacing, wordSpacing, lineSpacing);
    // Uses the same layout step as DrawText, so the bounds match what would be drawn with the same
    // arguments. The colour is a filler, as nothing is drawn.
    m_batcher.LayoutText(text, font->fontInternal, formatRect, clipRect, 0xFFFFFFFFu, formatFlags, s.charSpacing,
                         s.wordSpacing, s.lineSpacing, *shared);
    m_batcher.MeasureLayout(bounds, *shared);
    return handle;
}

i32 FontManager::MeasureTextByPattern(TextRect& bounds, const char* text, const char* patternName, float height,
                                      const TextRect& formatRect, i32 formatFlags, bool scaledForResolution,
                                      const TextRect* clipRect, i32 charSpacing, i32 wordSpacing, i32 lineSpacing)
{
    // MeasureText clears the bounds too, but it is not reached when no handle is found.
    bounds = TextRect();
    const i32 handle = ObtainFontHandleByPatternName(patternName, height, scaledForResolution);
    return handle < 0 ? -1
                      : MeasureText(bounds, text, handle, formatRect, formatFlags, clipRect, charSpacing, wordSpacing,
                                    lineSpacing);
}

i32 FontManager::MeasureTextByFontDesc(TextRect& bounds, const char* text, const FontDesc& desc, float height,
                                       const TextRect& formatRect, i32 formatFlags, bool scaledForResolution,
                                       const TextRect* clipRect, i32 charSpacing, i32 wordSpacing, i32 lineSpacing)
{
    bounds = TextRect();
    const i32 handle = ObtainFontHandle(desc, height, scaledForResolution);
    return handle < 0 ? -1
                      : MeasureText(bounds, text, handle, formatRect, formatFlags, clipRect, charSpacing, wordSpacing,
                                    lineSpacing);
}

// Lays text out into a buffer the caller keeps, to be drawn with DrawTextLayout or measured with
// MeasureTextLayout. An empty slot receives a buffer first; a filled one is reused.
i32 FontManager::LayoutText(TextLayoutSlot& slot, const char* text, i32 handle, const TextRect& formatRect,
                            u32 colour, i32 formatFlags, const TextRect* clipRect, i32 charSpacing, i32 wordSpacing,
                            i32 lineSpacing)
{
    const Font* font = RefreshFont(handle);
    if (!font || !font->fontInternal) {
        // An old layout is emptied, so that drawing the slot after this failure does not show the
        // previous text.
        if (TextLayoutBuffer* buffer = slot.Get())
            buffer->Clear();
        return -1;
    }
    if (slot.IsEmpty())
        CreateTextLayoutBuffer(slot, 2, 1);
    // The slot is still empty if the buffer could not be created.
    if (slot.IsEmpty())
        return -1;
    const Spacings s = ResolveSpacings(*font, charSpacing, wordSpacing, lineSpacing);
    m_batcher.LayoutText(text, font->fontInternal, formatRect, clipRect, colour, formatFlags, s.charSpacing,
                         s.wordSpacing, s.lineSpacing, *slot.Get());
    return handle;
}

// ---------------------------------------------------------------------------------------
// Saving

bool FontManager::SaveFontsToXml(const std::vector<i32>& handles, const char* fileName)
{
    // Both checks come before the file is opened for writing, so a call without handles or a name
    // does not touch the disk.
    if (handles.empty()) {
        ZEL_LOG_WARNING("FontManager::SaveFontsToXml: fail to save - no fonts to save were specified");
        return false;
    }
    if (!fileName || !*fileName) {
        ZEL_LOG_ERROR("FontManager::SaveFontsToXml: fail to save - empty file name");
        return false;
    }
    FileServer* fs = FileServer::Get();
    FileHandle file = fs ? fs->Open(fileName, FILE_OPEN_WRITE) : FileHandle();
    if (!file.IsOpen()) {
        ZEL_LOG_ERROR("FontManager::SaveFontsToXml: cannot open file \"%s\"", fileName);
        return false;
    }
    std::string directory = FixedPath(fileName).GetDirectory().CStr();
    // SaveToFile joins the sheet names straight on, so the separator is added here. A bare file
    // name has no folder and must not get a leading '/'.
    if (!directory.empty())
        directory += '/';
    bool failed = false;
    for (i32 handle : handles) {
        const Font* font = GetFont(handle);
        if (!font || !font->fontInternal) {
            ZEL_LOG_ERROR("FontManager::SaveFontsToXml: font with id %d not found", handle);
            failed = true;
            continue;
        }
        std::string block;
        if (!font->fontInternal->SaveToFile(block, directory.c_str()))
            failed = true;
        // The block is written even if one of its sheets could not be saved; the failure shows in
        // the result. A font that is incomplete leaves the block empty, and nothing is written for
        // it.
        if (!block.empty() && file.Write(block.data(), static_cast<u32>(block.size())) != block.size())
            failed = true;
    }
    file.Close();
    if (failed)
        ZEL_LOG_ERROR("FontManager: fonts were saved to with errors");
    return !failed;
}

// ---------------------------------------------------------------------------------------
// Colour markup alpha

const char* FontManager::SetInternalTextAlpha(const char* text, u32 alpha)
{
    if (!text)
        return nullptr;
    // Works on a copy in a member buffer: the text is cut to its size, and the next call
    // overwrites what an earlier one returned.
    std::snprintf(m_alphaText, sizeof(m_alphaText), "%s", text);
    char digits[3];
    // Only the low byte is an alpha: a larger value would not fit the two digits.
    std::snprintf(digits, sizeof(digits), "%02x", alpha & 0xFFu);
    const size_t length = std::strlen(m_alphaText);
    bool rewritten = false;
    bool escaped = false;
    for (size_t i = 0; i < length; ++i) {
        const char c = m_alphaText[i];
        // The character after a '#' is passed over, so "#@" does not start a colour and "##" does
        // not escape what follows it.
        if (escaped) {
            escaped = false;
            continue;
        }
        if (c == '#') {
            escaped = true;
            continue;
        }
        if (c != '@')
            continue;
        // A colour takes eight characters after the '@'. With fewer left the scan ends, and the
        // copy is returned as it is at that point.
        if (length - i - 1 < 8)
            return m_alphaText;
        // The first two of the eight are replaced: with alpha 128, "@ff00ff00Hi" becomes
        // "@8000ff00Hi".
        m_alphaText[i + 1] = digits[0];
        m_alphaText[i + 2] = digits[1];
        rewritten = true;
    }
    // Null tells the caller that no colour was rewritten and its own text can be used unchanged.
    return rewritten ? m_alphaText : nullptr;
}

} // namespace zel::rend
