// Fixtures of the font and text tests: a render device on the null backend (font sheets
// are textures), a data folder served by the file server and made the working directory
// for the fixture's life, and a synthetic monospaced font whose every symbol is 10
// virtual units wide and 20 high, for layout tables.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "rendersystem/FontInternal.h"
#include "rendersystem/RenderTestUtil.h"
#include "support/TestUtil.h"

namespace zel::test {

// Test objects that hold sheets must let them go before TearDown ends the renderer.
class FontFilesTest : public NullDeviceTest {
protected:
    void SetUp() override
    {
        NullDeviceTest::SetUp();
        char buffer[4096];
        m_previous = ::getcwd(buffer, sizeof buffer) ? buffer : "/";
        WriteFile(m_root.File("DataSources.txt"), "data\n");
        std::filesystem::create_directories(m_root.File("data/Fonts"));
        ASSERT_EQ(::chdir(m_root.Path().c_str()), 0);
        ASSERT_TRUE(FileServer::Get()->Initialize("DataSources.txt"));
        ASSERT_TRUE(StartNull(1024, 768));
        // Text scales by the screen: the virtual screen itself unless a test says otherwise.
        for (const char* name : {"r_width", "r_height"})
            if (CVar* var = CVar::Find(name))
                m_savedScreen.push_back(var->GetInt());
        SetScreenVars(1024, 768);
    }
    static void SetScreenVars(int width, int height)
    {
        if (CVar* var = CVar::Find("r_width"))
            var->SetInt(width);
        if (CVar* var = CVar::Find("r_height"))
            var->SetInt(height);
    }
    void TearDown() override
    {
        if (m_savedScreen.size() == 2)
            SetScreenVars(m_savedScreen[0], m_savedScreen[1]);
        rend::Shutdown();
        FileServer::Get()->Shutdown();
        if (::chdir(m_previous.c_str()) != 0)
            ADD_FAILURE() << "cannot go back to the previous folder";
        NullDeviceTest::TearDown();
    }
    // A file below the data folder, written on disk and registered with the file server.
    void WriteDataFile(const std::string& name, const std::string& contents)
    {
        WriteFile(m_root.File("data/" + name), contents);
        FileServer::Get()->RegisterDiskFile(m_root.File("data/" + name).c_str());
    }
    std::string RootFile(const std::string& name) const { return m_root.File(name); }

private:
    TempDir m_root;
    std::string m_previous;
    std::vector<int> m_savedScreen;
};

} // namespace zel::test

#include "kernel/Lexan.h"
#include "rendersystem/FontSheet.h"
#include "rendersystem/Texture.h"

namespace zel::test {

// A HOMEMADE font whose every symbol has a = 0, b = 10, c = 0 pixels and whose cells are
// 20 pixels high: at 1024 x 768 every character advances 10 virtual units and a line is 20
// high. Its one sheet is 256 x 256 and white; cells lie in rows of 16.
inline std::string SyntheticFontText()
{
    std::string text = "Font\n{";
    rend::FontDesc desc;
    desc.fontName = "Synthetic";
    desc.isMonospaced = true;
    desc.charset = 204;
    rend::FontDesc::WriteToText(desc, text);
    text += "\n\tfontHeightInPonts 15\n\tfontHeightInPixels 20\n\tsymbolAverageWidth 10\n\ttexFiles \"synthetic.tga\"";
    text += "\n\tSymbols\n\t{";
    for (u32 ch = 32; ch < 256; ++ch) {
        rend::SymbolInfo s;
        s.value = static_cast<u8>(ch);
        s.b = 10;
        s.textureIndex = 0;
        const u32 cell = ch - 32;
        s.tu0 = static_cast<float>(cell % 16) * 16.0f / 256.0f;
        s.tv0 = static_cast<float>(cell / 16) * 16.0f / 256.0f;
        s.tu1 = s.tu0 + 10.0f / 256.0f;
        s.tv1 = s.tv0 + 16.0f / 256.0f;
        rend::SymbolInfo::SaveToFile(s, text);
    }
    text += "\n\t}\n}";
    return text;
}

// A sheet's size and its level-0 texels (A8R8G8B8, rows top first).
inline void SheetSize(rend::Texture* sheet, u32& width, u32& height)
{
    sheet->GetSize(width, height);
}
inline std::vector<u32> SheetTexels(rend::Texture* sheet)
{
    u32 w = 0, h = 0;
    sheet->GetSize(w, h);
    std::vector<u32> texels(static_cast<size_t>(w) * h);
    if (texels.empty() || !sheet->ReadPixels(w, h, texels.data()))
        texels.clear();
    return texels;
}

// Writes the sheet image into the data folder's "Fonts" (the fixture's working folder
// must be the data root) and loads the font from the text.
inline bool LoadSyntheticFont(rend::FontInternal& font)
{
    std::vector<u32> white(256 * 256, 0xFFFFFFFFu);
    rend::Texture* sheet = rend::FontSheet::Create("Synthetic", 256, 256, white.data());
    const bool saved = sheet && rend::FontSheet::Save(sheet, "Fonts/synthetic.tga");
    if (sheet)
        sheet->Release();
    if (!saved)
        return false;
    const std::string text = SyntheticFontText();
    Lexan lex;
    if (!lex.OpenBuffer(text.data(), static_cast<u32>(text.size()), "Fonts/Fonts.txt", 0))
        return false;
    LexToken tok;
    if (!lex.ReadToken(tok) || !tok.Equals("Font"))
        return false;
    return font.LoadFromFile(lex, "Fonts/Fonts.txt");
}

} // namespace zel::test
