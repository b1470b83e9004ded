// The font manager: the one service through which the game names, obtains, draws and
// measures text fonts. It owns the FontInternal objects (a face at one pixel size), the
// Font objects callers hold by handle, the font patterns read from the patterns file and
// a map from every pattern name to its pattern:
//
//     FontManager* fm = FontManager::Get();
//     i32 font = fm->ObtainFontHandleByPatternName("Menu", -1.0f, true);
//     fm->DrawText("^2Ready", font, {100, 100, 300, 40}, 0xFFFFFFFF, TEXT_CENTER, nullptr, -666, -666, -666);
//
// Rectangles are in units of the virtual 1024 x 768 screen; spacings are percentages of
// the font's average width (characters, words) and height (lines), -666 standing for the
// font's default. The code page of every font is 1251. Script classes "FontManager" (also
// the global object "FontManager") and "Font". Main thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ClassRegistry.h"
#include "kernel/Message.h"
#include "rendersystem/Font.h"
#include "rendersystem/FontInternal.h"
#include "rendersystem/FontPattern.h"
#include "rendersystem/MemoryBudget.h"
#include "rendersystem/TextBatcher.h"

namespace zel::rend {

class MaterialInst;
class QuadBatch;

constexpr i32 FONT_DEFAULT_SPACING = -666;
constexpr u32 FONT_ALPHA_TEXT_SIZE = 1024;
// The font cache: faces at one size (each with its sheet textures) made at most; past it
// a request gets the nearest size already made, with one ERROR.
constexpr u32 FONT_MAX_INTERNALS = 128;
// Font handles (a face size with a pattern name and a height) given out at most.
constexpr u32 FONT_MAX_HANDLES = 4096;
// Sizes of a face refused for their sheets, or that cannot be made at all, remembered so
// that asking again costs no drawing; past this many a size not yet tried is not tried.
constexpr u32 FONT_MAX_REFUSED_SIZES = 1024;

class FontManager : public zelUnk, public IMessageListener {
public:
    static ClassDesc s_classDesc;

    // The application host's step: registers the script classes, makes the manager under
    // the memory tag "Font" and makes it the one Get returns.
    static FontManager* Create();
    static FontManager* Get();
    // Registers "Font" and "FontManager" with the class registry (once).
    static bool RegisterClasses();

    FontManager();
    ~FontManager() override;

    // Where text quads go and the material instance they are drawn with; the process's
    // quad batch and no material until set. Takes effect at Init.
    void SetDrawTarget(QuadBatch* batch, MaterialInst* material);
    bool Init(const char* patternsFile, const char* fontsFile);
    void Shutdown();

    i32 DrawTextLayout(const char* text, i32 handle, const TextLayoutBuffer& layout);
    i32 DrawText(const char* text, i32 handle, const TextRect& formatRect, u32 colour, i32 formatFlags,
                 const TextRect* clipRect, i32 charSpacing, i32 wordSpacing, i32 lineSpacing);
    i32 DrawTextByPattern(const char* text, const char* patternName, float height, const TextRect& formatRect,
                          u32 colour, i32 formatFlags, bool scaledForResolution, const TextRect* clipRect,
                          i32 charSpacing, i32 wordSpacing, i32 lineSpacing);
    i32 DrawTextByFontDesc(const char* text, const FontDesc& desc, float height, const TextRect& formatRect,
                           u32 colour, i32 formatFlags, bool scaledForResolution, const TextRect* clipRect,
                           i32 charSpacing, i32 wordSpacing, i32 lineSpacing);
    void MeasureTextLayout(TextRect& bounds, const TextLayoutBuffer& layout) const;
    i32 MeasureText(TextRect& bounds, const char* text, i32 handle, const TextRect& formatRect, i32 formatFlags,
                    const TextRect* clipRect, i32 charSpacing, i32 wordSpacing, i32 lineSpacing);
    i32 MeasureTextByPattern(TextRect& bounds, const char* text, const char* patternName, float height,
                             const TextRect& formatRect, i32 formatFlags, bool scaledForResolution,
                             const TextRect* clipRect, i32 charSpacing, i32 wordSpacing, i32 lineSpacing);
    i32 MeasureTextByFontDesc(TextRect& bounds, const char* text, const FontDesc& desc, float height,
                              const TextRect& formatRect, i32 formatFlags, bool scaledForResolution,
                              const TextRect* clipRect, i32 charSpacing, i32 wordSpacing, i32 lineSpacing);
    // Lays out into the caller's slot (an empty slot gets 2 lines of 1 run first) without
    // drawing. Without a font the slot's buffer is emptied and -1 returned.
    i32 LayoutText(TextLayoutSlot& slot, const char* text, i32 handle, const TextRect& formatRect, u32 colour,
                   i32 formatFlags, const TextRect* clipRect, i32 charSpacing, i32 wordSpacing, i32 lineSpacing);

    i32 ObtainFontHandleByPatternName(const char* patternName, float height, bool scaledForResolution);
    i32 ObtainFontHandle(const FontDesc& desc, float height, bool scaledForResolution);
    bool GetFontDesc(i32 handle, FontDesc& out) const;
    float GetFontSymbolHeight(i32 handle) const;
    float GetFontSymbolAverageWidth(i32 handle) const;
    const std::vector<u8>& GetCharacterSet() const { return m_characterSet; }
    void OnDeviceLost();
    void OnDeviceReset();
    Font* GetFont(i32 handle) const;
    // The handle's font, first bound to the size it asks for when that is made now: a size
    // refused for a frame's allowance (or a device reset's) stands in with the nearest size
    // made, and is tried again once a frame, as long as a handle asking for it is used. The
    // drawing, measuring and laying out by handle go through it; a caller that keeps a
    // layout compares the font's FontInternal before and after.
    Font* RefreshFont(i32 handle);
    void GetFonts(std::vector<Font*>& out) const;
    void GetFontPatterns(std::vector<FontPattern*>& out) const;
    // Rasterises a face even for a HOMEMADE description (so it can be saved as one).
    i32 CreateFontFromTtf(const FontDesc& desc, float height);
    void CreateTextLayoutBuffer(TextLayoutSlot& slot, u32 lines, u32 runsPerLine);
    bool SaveFontsToXml(const std::vector<i32>& handles, const char* fileName);
    bool LoadFonts(const char* fileName);
    bool LoadFontPatterns(const char* fileName);
    // Takes the pattern over on success.
    bool AddFontPattern(FontPattern* pattern);
    FontPattern* FindPattern(const char* name) const;
    void SetBlendMode(u32 mode) { m_batcher.SetBlendMode(mode); }
    void EnableScreenPixels() { m_batcher.SetScreenPixels(true); }
    void DisableScreenPixels() { m_batcher.SetScreenPixels(false); }
    // The text with the alpha written into every colour markup ("@" and eight hex digits)
    // that no "#" escapes; null when nothing was rewritten. Valid until the next call.
    const char* SetInternalTextAlpha(const char* text, u32 alpha);

    u32 GetFontInternalCount() const { return static_cast<u32>(m_fontInternals.size()); }
    FontInternal* GetFontInternal(u32 i) const { return m_fontInternals[i].get(); }
    // The bytes of every sheet the cache holds (4 a texel). They stay within the sheets'
    // share (FONT_SHEETS_SHARE_BYTES; tests may set a smaller one): a size whose sheets would
    // pass it is not made, one ERROR says so, and the nearest size of the face made stands in
    // (none made: no handle).
    u64 GetSheetBytes() const;
    // Sheets made in one frame stay within FONT_SHEET_BYTES_PER_FRAME, but for the first
    // size the frame makes: a UI asking hundreds of large sizes at once has them made over
    // the frames that follow, the nearest size made standing in meanwhile.
    u64 GetFrameSheetBytes() const;
    u64 GetSheetShare() const { return m_sheetShare; }
    // Sizes refused are tried again under a new share.
    void SetSheetShare(u64 bytes)
    {
        m_sheetShare = bytes;
        m_refusedSizes.clear();
    }
    // Sheet bytes drawn by rasterising faces since Init, kept or thrown away, and the faces
    // opened to make a size, made or not (the work done).
    u64 GetDrawnSheetBytes() const { return m_drawnSheetBytes; }
    u32 GetTtfTries() const { return m_ttfTries; }
    u32 GetRefusedSizeCount() const { return static_cast<u32>(m_refusedSizes.size()); }
    TextBatcher& GetBatcher() { return m_batcher; }

    void HandleMessage(const KernelMessage& msg) override;

private:
    struct Spacings {
        float charSpacing, wordSpacing, lineSpacing;
    };
    Spacings ResolveSpacings(const Font& font, i32 charSpacing, i32 wordSpacing, i32 lineSpacing) const;
    FontInternal* FindOrMakeFontInternal(const FontDesc& desc, float height);
    // The nearest size made of the face; null when none is.
    FontInternal* NearestFontInternal(const FontDesc& desc, float height) const;
    u64 SheetBytesLeft() const;
    // What this frame may still make: the share's room, within the frame's allowance once
    // the frame made a size.
    u64 SheetBytesLeftThisFrame() const;
    // Counts the sheets a CreateFromTtf made or drew (made or refused) in this frame.
    void CountFrameSheets(u64 bytes);
    // A face rasterised at a size, within the room left; null when it is not made, with
    // refused set when the sheets' room refused it (the nearest size made stands in).
    // What was refused is remembered by the face and pixel size: a size that cannot be
    // made, or whose sheets need more than the room, is not rasterised again.
    std::unique_ptr<FontInternal> MakeTtfFont(const FontDesc& desc, float height, bool force, bool& refused);
    // One ERROR for the first size refused for the sheets' room: for the frame's
    // allowance when the share still has room for what the size needs, else for the share.
    void ReportRefusal(const char* fontName, float height, u64 needed);
    // One ERROR for the first font refused for the sheets' share.
    void ReportSheetBudget(const char* fontName, float height);
    // The handle of a request: the pattern (or none), the height asked, the scale switch and
    // the pixel height wanted, drawn by fontInternal (the wanted size or one standing in).
    Font* FindOrMakeFont(FontInternal* fontInternal, const char* patternName, float height, bool scaled,
                         float wanted);
    bool AddFontInternal(std::unique_ptr<FontInternal> font);
    float ScaledDescHeight(const FontDesc& desc, float height) const;

    std::vector<std::unique_ptr<FontInternal>> m_fontInternals;
    std::vector<std::unique_ptr<Font>> m_fonts;
    std::vector<std::unique_ptr<FontPattern>> m_patterns;
    std::map<std::string, FontPattern*> m_patternsByName;
    std::vector<u8> m_characterSet;
    TextBatcher m_batcher;
    QuadBatch* m_batch = nullptr;
    MaterialInst* m_material = nullptr;
    i32 m_listenerId = -1;
    bool m_registered = false; // in the global object registry
    bool m_fontCacheFullReported = false;
    bool m_sheetBudgetReported = false;
    bool m_frameSheetsReported = false;
    u32 m_sheetFrame = 0;
    u64 m_frameSheetBytes = 0;
    u64 m_sheetShare = FONT_SHEETS_SHARE_BYTES;
    u64 m_drawnSheetBytes = 0;
    u32 m_ttfTries = 0;
    bool m_refusedSizesFullReported = false;
    // Sizes refused, by face and pixel size: the sheet bytes they need at least (all ones:
    // they cannot be made).
    std::map<std::string, u64> m_refusedSizes;
    char m_alphaText[FONT_ALPHA_TEXT_SIZE] = {};
};

} // namespace zel::rend
