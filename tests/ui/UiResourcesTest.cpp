// The UI resource manager over files: load-info lists, groups, handles and references,
// slot reuse, and the loaders of strings, colours, textures, dynamic textures, cursors
// and frames. Textures come from a fake source that knows image sizes by file name.
#include <array>
#include <cstdlib>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "support/TestUtil.h"
#include "ui/UiResources.h"
#include "ui/misc/WndFrame.h"
#include "UiTestUtil.h"

namespace zel::test {
namespace {

// Each successful Load or CreateDynamic makes a new Image holding one reference, with no sharing
// here. The size of `images` therefore counts the requests the manager really made, and any
// sharing seen in a test is the manager's own.
class FakeTextures : public IUiTextureSource {
public:
    struct Image {
        std::string file;
        u32 w, h;
        bool wrapH, wrapV;
        int refs = 1;
    };
    void* Load(const char* fileName, bool, bool wrapH, bool wrapV) override
    {
        std::string key = fileName;
        // Brings the name to the form of the keys in `sizes`, so "UI/Atlas" finds "ui\\atlas".
        // Doubled separators are not collapsed. The cast to unsigned char is needed because
        // std::tolower is undefined for negative values.
        for (char& c : key)
            c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto it = sizes.find(key);
        // An unlisted name fails like a missing file, which is how the tests provoke load errors.
        if (it == sizes.end())
            return nullptr;
        images.push_back(new Image{fileName, it->second.first, it->second.second, wrapH, wrapV});
        return images.back();
    }
    void* CreateDynamic(const char* name, u32 w, u32 h) override
    {
        images.push_back(new Image{name, w, h, false, false});
        return images.back();
    }
    void AddRef(void* b) override { ++static_cast<Image*>(b)->refs; }
    // Only counts down. The Image lives until the fake is destroyed, so LiveRefs can still read it
    // after the last release.
    void Release(void* b) override { --static_cast<Image*>(b)->refs; }
    void GetSize(void* b, u32& w, u32& h) override
    {
        w = b ? static_cast<Image*>(b)->w : 0;
        h = b ? static_cast<Image*>(b)->h : 0;
    }
    u32 GetMaxSize() override { return 4096; }
    ~FakeTextures() override
    {
        for (Image* i : images)
            delete i;
    }
    // Zero means that references taken and given back balance in total. An image released once too
    // often would hide another one still held.
    int LiveRefs() const
    {
        int n = 0;
        for (Image* i : images)
            n += i->refs;
        return n;
    }
    // Keys must be lower case with backslashes, because Load normalises the requested name but not
    // the keys. Tests add their own entries before loading.
    std::map<std::string, std::pair<u32, u32>> sizes{{"ui\\atlas", {256, 64}}, {"ui\\cursor", {32, 32}}};
    std::vector<Image*> images;
};

class UiResourcesTest : public ::testing::Test {
protected:
    // The members are built before this body runs, so `res` already points at `textures`.
    // `textures` is declared first in order to outlive `res`, which gives its bindings back
    // through it.
    UiResourcesTest() { res.Init(); }
    // Writes a load-info file of items {file, type, group}.
    std::string Items(const std::string& name, const std::vector<std::array<std::string, 3>>& items)
    {
        std::string text;
        for (const auto& i : items)
            text += "Item { fileName \"" + i[0] + "\" resourceType " + i[1] + " loadingGroup \"" + i[2] + "\" }\n";
        return WriteUiDataFile(name, text);
    }
    std::string Str(const char* name)
    {
        const i32 h = res.GetResourceHandleByName(name, UIRES_STRING);
        const char* s = res.GetString(h);
        const std::string out = s ? s : "<none>";
        res.ReleaseResourceHandle(h);
        return out;
    }
    const UiTextureValue* Tex(const char* name)
    {
        const i32 h = res.GetResourceHandleByName(name, UIRES_TEXTURE);
        const UiTextureValue* v = res.GetTextureValue(h);
        // The reference is returned before the value is used, so the pointer is good only while
        // the manager's own reference keeps the resource loaded. Do not hold it across an unload
        // or a reload.
        res.ReleaseResourceHandle(h);
        return v;
    }
    FakeTextures textures;
    UiResources res{&textures};
};

TEST_F(UiResourcesTest, GroupsLoadSystemFileFirstThenGameFileEachInFileOrder)
{
    // "order" occurs in three files of the group, so the value that survives shows which file
    // loaded first. The two warnings name the files whose later entries were refused.
    WriteUiDataFile("r/sys1.txt", "\"a\" \"sys1\" \"order\" \"sys1\"");
    WriteUiDataFile("r/sys2.txt", "\"order\" \"sys2\"");
    WriteUiDataFile("r/app1.txt", "\"b\" \"app1\" \"order\" \"app1\"");
    WriteUiDataFile("r/other.txt", "\"c\" \"other\"");
    // The game file lists its item first in the alphabet, yet the system file's come first.
    ASSERT_TRUE(res.ParseLoadInfo(Items("r/sys.lst", {{{"r/sys1.txt", "STRING", "BASE"}},
                                                       {{"r/sys2.txt", "STRING", "BASE"}}}).c_str()));
    ASSERT_TRUE(res.ParseLoadInfo(Items("r/app.lst", {{{"r/other.txt", "STRING", "APP_START"}},
                                                       {{"r/app1.txt", "STRING", "BASE"}}}).c_str()));
    LogCapture log;
    // The result is false although the entries that do not clash are kept, as "b" from r/app1.txt
    // shows below.
    EXPECT_FALSE(res.LoadGroup("BASE")) << "the later duplicate names are refused";
    EXPECT_EQ(Str("order"), "sys1");
    EXPECT_EQ(Str("a"), "sys1");
    EXPECT_EQ(Str("b"), "app1");
    EXPECT_EQ(Str("c"), "<none>") << "another group stays unloaded";
    EXPECT_TRUE(log.Contains(LOG_WARNING, "Duplicate resource name order (in file r/sys2.txt)"));
    EXPECT_TRUE(log.Contains(LOG_WARNING, "Duplicate resource name order (in file r/app1.txt)"));

    EXPECT_FALSE(res.LoadGroup("BASE")) << "a group loads once";
    EXPECT_FALSE(res.LoadGroup(nullptr)) << "everything after a group";
    // The two refused calls above must not mark this group as loaded, or this call would fail too.
    EXPECT_TRUE(res.LoadGroup("APP_START"));
    EXPECT_EQ(Str("c"), "other");
}

TEST_F(UiResourcesTest, BadLoadInfoItemsAreSkippedWithTheirLine)
{
    WriteUiDataFile("r/good.txt", "\"good\" \"yes\"");
    const std::string longName(129, 'x');
    // One item per line, so the line number in each message tells which item was refused. The last
    // item puts its keys in another order and is still accepted.
    const std::string list = WriteUiDataFile("r/bad.lst", "Item { resourceType STRING loadingGroup \"G\" }\n"
                                                          "Item { fileName \"r/good.txt\" resourceType STRING }\n"
                                                          "Item { fileName \"r/good.txt\" resourceType WIDGET loadingGroup \"G\" }\n"
                                                          "Item { fileName \"" + longName + "\" resourceType STRING loadingGroup \"G\" }\n"
                                                          "Item { fileName \"r/good.txt\" resourceType STRING loadingGroup \"" + std::string(33, 'g') + "\" }\n"
                                                          "Item { loadingGroup \"G\" fileName \"r/good.txt\" resourceType STRING }\n");
    LogCapture log;
    EXPECT_FALSE(res.ParseLoadInfo(list.c_str()));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Empty resource file name or load group (r/bad.lst line 1)"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Empty resource file name or load group (r/bad.lst line 2)"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Unhandled resource type: -1 (r/bad.lst line 3)"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "too long (r/bad.lst line 4)"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "too long (r/bad.lst line 5)"));
    // Parsing failed as a whole, yet loading succeeds: the five refused items must leave nothing
    // behind in the group that could make it fail.
    EXPECT_TRUE(res.LoadGroup("G")) << "the good item stays";
    EXPECT_EQ(Str("good"), "yes");
    EXPECT_FALSE(res.ParseLoadInfo("r/missing.lst"));
}

TEST_F(UiResourcesTest, ReferencesReleasesAndUnloads)
{
    WriteUiDataFile("r/s.txt", "\"s\" \"text\"");
    WriteUiDataFile("r/t.txt", "Texture { name \"tex\" fileName \"ui/atlas\" }");
    ASSERT_TRUE(res.ParseLoadInfo(
        Items("r/ref.lst", {{{"r/s.txt", "STRING", "G"}}, {{"r/t.txt", "TEXTURE", "G"}}}).c_str()));
    ASSERT_TRUE(res.LoadGroup("G"));

    const i32 a = res.GetResourceHandleByName("s", UIRES_STRING);
    const i32 b = res.GetResourceHandleByName("s", UIRES_STRING);
    EXPECT_EQ(a, b);
    // One reference belongs to the manager and each of the two lookups adds one: 1 + 2 = 3.
    EXPECT_EQ(res.GetResourceByHandle(a)->GetRefCount(), 3);
    LogCapture log;
    // Three releases answer two lookups. The count goes 3, 2, 1 and then stays at 1, and the third
    // release logs the mismatch counted below.
    for (int i = 0; i < 3; ++i)
        res.ReleaseResourceHandle(a);
    EXPECT_EQ(res.GetResourceByHandle(a)->GetRefCount(), 1) << "the manager's own reference stays";
    int mismatches = 0;
    for (const auto& line : log.Lines())
        mismatches += line.text.find("possible mismatch") != std::string::npos;
    EXPECT_EQ(mismatches, 1);

    // A held texture survives a plain unload, then a forced one kills its handle.
    const i32 held = res.GetResourceHandleByName("tex", UIRES_TEXTURE);
    // Without force, a resource goes only if nobody but the manager holds it. The string is back
    // at one reference and is dropped, while the texture has two and stays with a warning.
    res.UnloadGroup("G", false);
    EXPECT_TRUE(res.IsResourceHandleValid(held));
    EXPECT_FALSE(res.IsResourceHandleValid(a)) << "the string went";
    EXPECT_TRUE(log.Contains(LOG_WARNING, "somebody holds the ui resource (name: \"tex\""));
    // Force ignores the outstanding reference, so the holder is left with a handle that no longer
    // resolves.
    res.UnloadResource(held, true);
    EXPECT_FALSE(res.IsResourceHandleValid(held));
    EXPECT_EQ(textures.LiveRefs(), 0) << "the binding was given back";
    res.ReleaseResourceHandle(held); // a dead handle is ignored
}

TEST_F(UiResourcesTest, EmptiedSlotsAreReusedUntilTheSerialRunsOut)
{
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "\"s" + std::to_string(i) + "\" \"v" + std::to_string(i) + "\"\n";
    WriteUiDataFile("r/many.txt", text);
    ASSERT_TRUE(res.ParseLoadInfo(Items("r/many.lst", {{{"r/many.txt", "STRING", "G"}}}).c_str()));
    ASSERT_TRUE(res.LoadGroup("G"));
    // Only the number is kept after the reference is returned, to be tried as a stale handle once
    // its slot has been reused many times.
    const i32 first = res.GetResourceHandleByName("s7", UIRES_STRING);
    res.ReleaseResourceHandle(first);
    // Each round empties 300 slots and fills them again. A slot lasts 255 loads, so 1,001 loads
    // use up three sets of 300 slots (765 loads) and run into a fourth, which gives the upper
    // bound of 1,200 below.
    for (int i = 0; i < 1000; ++i)
        res.ReloadResources(UIRES_STRING);
    EXPECT_EQ(Str("s299"), "v299") << "text never runs out of slots";
    EXPECT_FALSE(res.IsResourceHandleValid(first)) << "an old handle never matches a reused slot";
    // A slot serves 255 resources, then retires: 1,001 loads of 300 names need 300 * 4.
    EXPECT_LE(res.GetSlotCount(UIRES_STRING), 1200u);
    EXPECT_GE(res.GetSlotCount(UIRES_STRING), 300u);
}

TEST_F(UiResourcesTest, TextureCutsAndSharedBindings)
{
    WriteUiDataFile("r/tex.txt",
                    "Texture { name \"cut\" fileName \"ui/atlas\" rect \"64 0 32 16\" }\n"
                    "Texture { name \"zero\" fileName \"UI\\\\Atlas\" rect \"0 0 0 0\" }\n"
                    "Texture { name \"none\" fileName \"ui//atlas\" }\n"
                    "Texture { name \"wrap\" fileName \"ui/atlas\" wrapHorz 1 }\n"
                    "Texture { name \"long\" fileName \"ui/atlas\" rect \"1000 1000 1000 1000\" }\n"
                    "Texture { name \"longer\" fileName \"ui/atlas\" rect \"1000 1000 1000     1000\" }\n"
                    "Texture { name \"missing\" fileName \"ui/nothing\" }\n");
    ASSERT_TRUE(res.ParseLoadInfo(Items("r/tex.lst", {{{"r/tex.txt", "TEXTURE", "G"}}}).c_str()));
    LogCapture log;
    EXPECT_FALSE(res.LoadGroup("G"));
    const UiTextureValue* cut = Tex("cut");
    ASSERT_TRUE(cut);
    // The rect is x, y, width and height in pixels of the 256 by 64 image: u0 = 64 / 256 = 0.25,
    // u1 = (64 + 32) / 256 = 0.375 and v1 = 16 / 64 = 0.25.
    EXPECT_FLOAT_EQ(cut->u0, 0.25f);
    EXPECT_FLOAT_EQ(cut->v0, 0.0f);
    EXPECT_FLOAT_EQ(cut->u1, 0.375f);
    EXPECT_FLOAT_EQ(cut->v1, 0.25f);
    // Three ways to get the whole image: a rect of zeros, no rect, and a rect that cannot be read.
    // The last one logs an error but still gives a usable texture.
    for (const char* full : {"zero", "none", "longer"}) {
        const UiTextureValue* v = Tex(full);
        ASSERT_TRUE(v) << full;
        EXPECT_EQ(v->u0 + v->v0, 0.0f) << full;
        EXPECT_EQ(v->u1 * v->v1, 1.0f) << full;
    }
    // 19 characters split into four; a fourth number after the 19th character does not.
    EXPECT_FLOAT_EQ(Tex("long")->u0, 1000.0f / 256.0f);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "invalid rect for texture (texName=longer"));
    // The comma matters: without it the text would also match the error logged for "longer".
    EXPECT_FALSE(log.Contains(LOG_ERROR, "texName=long,"));
    // Case and separator variants share one image; another addressing makes a second.
    EXPECT_EQ(Tex("cut")->binding, Tex("zero")->binding);
    EXPECT_EQ(Tex("cut")->binding, Tex("none")->binding);
    EXPECT_NE(Tex("cut")->binding, Tex("wrap")->binding);
    // Six textures loaded from only two images, one plain and one with horizontal wrap. The
    // missing file adds none because the source returned null.
    EXPECT_EQ(textures.images.size(), 2u);
    const i32 cutHandle = res.GetResourceHandleByName("cut", UIRES_TEXTURE);
    EXPECT_EQ(res.GetTexture(cutHandle), Tex("cut")->binding) << "what the UI manager hands on";
    res.ReleaseResourceHandle(cutHandle);
    EXPECT_EQ(Tex("missing"), nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Cannot load texture resource from file ui/nothing"));

    // Several textures share a binding, so each must give back just the reference it took for the
    // total to end at zero.
    res.UnloadGroup("G", true);
    EXPECT_EQ(textures.LiveRefs(), 0);
}

TEST_F(UiResourcesTest, ScriptLoadedTextureHasNoGroupAndCallerReference)
{
    const i32 h = res.LoadTexture("script", "ui/atlas", UiRect{}, false, false, false);
    ASSERT_NE(h, -1);
    EXPECT_EQ(res.GetResourceByHandle(h)->GetLoadGroup(), nullptr);
    // One reference is the manager's and one the caller's. Unlike a texture loaded with a group,
    // this one leaves the caller with a release to make.
    EXPECT_EQ(res.GetResourceByHandle(h)->GetRefCount(), 2);
    LogCapture log;
    EXPECT_EQ(res.LoadTexture("", "ui/atlas", UiRect{}, false, false, false), -1);
    EXPECT_EQ(res.LoadTexture("x", nullptr, UiRect{}, false, false, false), -1);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "UiResourceManager::LoadTexture - empty resource name"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "empty file name for resource x"));
}

TEST_F(UiResourcesTest, ColourAndStringSyntaxErrorsStopTheirFileOnly)
{
    // The second line lacks its equals sign. Red was stored before the error and stays, while blue
    // comes after it and is not read.
    WriteUiDataFile("r/col.txt", "red = 0xFFFF0000\ngreen 0xFF00FF00\nblue = 0xFF0000FF\n");
    WriteUiDataFile("r/col2.txt", "white = 0xFFFFFFFF\n");
    // The unquoted word is the error here, and the pair before it is kept.
    WriteUiDataFile("r/str.txt", "\"one\" \"1\" two \"2\"");
    ASSERT_TRUE(res.ParseLoadInfo(Items("r/col.lst", {{{"r/col.txt", "COLOR", "G"}},
                                                       {{"r/col2.txt", "COLOR", "G"}},
                                                       {{"r/str.txt", "STRING", "G"}}}).c_str()));
    LogCapture log;
    EXPECT_FALSE(res.LoadGroup("G"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "cannot parse equation symbol"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "TT_STRING expected), (fileName=r/str.txt)"));
    const auto colour = [&](const char* name) {
        const i32 h = res.GetResourceHandleByName(name, UIRES_COLOR);
        const u32 c = res.GetColor(h);
        res.ReleaseResourceHandle(h);
        // A missing colour is reported as 0 whatever GetColor answers for handle -1. None of the
        // colours in these files is 0, so the two cases stay apart.
        return h == -1 ? 0u : c;
    };
    EXPECT_EQ(colour("red"), 0xFFFF0000u);
    EXPECT_EQ(colour("blue"), 0u) << "the file stopped at green";
    EXPECT_EQ(colour("white"), 0xFFFFFFFFu) << "the next file goes on";
    EXPECT_EQ(Str("one"), "1");
}

// Each render target below the size limit, but together past the UI's texture budget
// (eight of 16384 x 16384 once took 8.6 GB): those past 256 MiB are refused with an ERROR
// naming the file, and the ones before stay usable.
TEST_F(UiResourcesTest, DynamicTexturesShareOneMemoryBudget)
{
    // 4096 is also the largest side the fake source allows, so size alone refuses nothing here. At
    // 4 bytes a pixel one target takes 4096 * 4096 * 4 bytes = 64 MiB.
    std::string text;
    for (int i = 0; i < 6; ++i)
        text += "DynTexture { name \"rt" + std::to_string(i) + "\" size \"4096 4096\" }\n";
    WriteUiDataFile("r/many.txt", text);
    ASSERT_TRUE(res.ParseLoadInfo(Items("r/many.lst", {{{"r/many.txt", "DYN_TEXTURE", "G"}}}).c_str()));
    LogCapture log(LOG_ERROR);
    // The result is not checked; the count of targets made and the logged error say more.
    res.LoadGroup("G");
    int made = 0;
    for (int i = 0; i < 6; ++i) {
        const i32 h = res.GetResourceHandleByName(("rt" + std::to_string(i)).c_str(), UIRES_DYN_TEXTURE);
        if (h != -1) {
            ++made;
            EXPECT_EQ(res.GetTextureValue(h)->width, 4096u);
            res.ReleaseResourceHandle(h);
        }
    }
    EXPECT_EQ(made, 4) << "4 x 64 MiB fill the 256 MiB budget";
    // Names count from 0, so rt4 is the fifth target, the first that would pass the budget: 5 * 64
    // = 320 MiB.
    EXPECT_TRUE(log.Contains(LOG_ERROR, "dynamic texture rt4 (4096x4096) in r/many.txt would take the UI's render "
                                        "targets past 256 MiB"));
    res.Shutdown();
    EXPECT_EQ(textures.LiveRefs(), 0);
}

TEST_F(UiResourcesTest, CursorsFramesAndDynamicTextures)
{
    WriteUiDataFile("r/t.txt", "Texture { name \"arrow\" fileName \"ui/cursor\" }");
    // The cursor "odd" has a string where a number belongs, and the third cursor has no name.
    WriteUiDataFile("r/c.txt", "Cursor { name \"default\" texture \"arrow\" size 32 32 spot 1 2 }\n"
                               "Cursor { name \"odd\" size \"big\" 7 }\n"
                               "Cursor { texture \"arrow\" }\n");
    // The block of "bad" contains braces of its own. Skipping it must match them in pairs, or the
    // inner closing brace would end the block early and "after" would be lost.
    WriteUiDataFile("r/f.txt", "Frame plain { class WndFrame }\n"
                               "Frame Menu { class BorderFrame borderWidth 16 cornerSize 16 innerBg 1 borderT \"arrow\" }\n"
                               "Frame bad { class Nothing { nested } borderWidth 3 }\n"
                               "Frame after { class WndFrame }\n");
    WriteUiDataFile("r/d.txt", "DynTexture { name \"UiPass\" size \"512 128\" }\n"
                               "DynTexture { name \"huge\" size \"100000 100000\" }\n"
                               "DynTexture { name \"zero\" size \"0 5\" }\n");
    // The texture file is listed last, yet the cursor and the frame need "arrow". The handle
    // checks below hold only if textures are ready before their users, whatever the list order.
    ASSERT_TRUE(res.ParseLoadInfo(Items("r/all.lst", {{{"r/c.txt", "CURSOR", "G"}},
                                                       {{"r/f.txt", "FRAME", "G"}},
                                                       {{"r/d.txt", "DYN_TEXTURE", "G"}},
                                                       {{"r/t.txt", "TEXTURE", "G"}}}).c_str()));
    LogCapture log;
    EXPECT_FALSE(res.LoadGroup("G"));

    const i32 c = res.GetResourceHandleByName("default", UIRES_CURSOR);
    UiCursorInfo info;
    ASSERT_TRUE(res.GetCursor(c, info));
    EXPECT_EQ(info.width, 32.0f);
    EXPECT_EQ(info.hotY, 2.0f);
    auto* cursor = static_cast<Cursor*>(res.GetCursorObject(c));
    EXPECT_TRUE(res.IsResourceHandleValid(cursor->texture));
    const i32 odd = res.GetResourceHandleByName("odd", UIRES_CURSOR);
    auto* oddCursor = static_cast<Cursor*>(res.GetCursorObject(odd));
    ASSERT_TRUE(oddCursor);
    EXPECT_EQ(oddCursor->width, 0.0f) << "a string for a size number gives 0";
    // The bad token still uses up its place, so 7 remains the height and does not slide into the
    // width.
    EXPECT_EQ(oddCursor->height, 7.0f);

    const i32 menu = res.GetResourceHandleByName("Menu", UIRES_FRAME);
    // Neither cast is checked at run time. They are right only because "Menu" is declared with
    // class BorderFrame in the file above.
    auto* frame = static_cast<BorderFrame*>(static_cast<UiResourceWndFrame*>(res.GetResourceByHandle(menu))->frame);
    // The stored width need not equal the 16 in the file: UiScriptResourcesTest reads 12.8 for the
    // same value on a 1280 by 960 screen. Only its sign is tested here.
    EXPECT_GT(frame->borderWidth, 0.0f);
    EXPECT_TRUE(frame->innerBg);
    EXPECT_TRUE(res.IsResourceHandleValid(frame->textures[BORDER_TOP]));
    EXPECT_NE(res.GetResourceHandleByName("plain", UIRES_FRAME), -1);
    EXPECT_NE(res.GetResourceHandleByName("after", UIRES_FRAME), -1) << "an unknown class skips its block";
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Unhandled frame class: Nothing (frame name=bad)"));

    const UiTextureValue* pass = nullptr;
    const i32 ph = res.GetResourceHandleByName("UiPass", UIRES_DYN_TEXTURE);
    pass = res.GetTextureValue(ph);
    ASSERT_TRUE(pass);
    EXPECT_EQ(pass->width, 512u);
    // 100000 exceeds the source's limit of 4096 and the other target has a width of 0. Both are
    // refused and leave no name behind.
    EXPECT_EQ(res.GetResourceHandleByName("huge", UIRES_DYN_TEXTURE), -1);
    EXPECT_EQ(res.GetResourceHandleByName("zero", UIRES_DYN_TEXTURE), -1);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "cannot create dynamic texture (texName=huge)"));

    // A texture reload keeps the cursor and frame, which take the new texture.
    res.ReleaseResourceHandle(c);
    res.ReleaseResourceHandle(menu);
    res.ReloadResources(UIRES_TEXTURE);
    // The handle is read again from the cursor, not compared with an earlier copy, because a
    // reload gives the texture a new handle. The `cursor` and `frame` pointers stay usable since
    // only textures were reloaded.
    EXPECT_TRUE(res.IsResourceHandleValid(cursor->texture));
    EXPECT_TRUE(res.IsResourceHandleValid(frame->textures[BORDER_TOP]));
    res.ReleaseResourceHandle(odd);
    res.ReleaseResourceHandle(ph);
    res.Shutdown();
    EXPECT_EQ(textures.LiveRefs(), 0);
}

// The shipped lists and resource files load both start-up groups without an error.
TEST_F(UiResourcesTest, ShippedDataLoadsBaseAndAppStartCleanly)
{
    // ZEL_TEST_DATA replaces the default test directory. The shipped data is reached from it by
    // going up two levels, so the default works only when run from the directory that contains
    // tests/data.
    const char* testData = std::getenv("ZEL_TEST_DATA");
    const std::string shipped = std::string(testData ? testData : "tests/data") + "/../../data/gamedata/";
    const char* files[] = {"UI/SysUiResources.txt",          "UI/UiResources.txt",
                           "UI/Resources/SysStrings.txt",    "UI/Resources/MenuStrings.txt",
                           "UI/Resources/SysTextures.txt",   "UI/Resources/SysDynTextures.txt",
                           "UI/Resources/SysFrames.txt",     "UI/Resources/SysCursors.txt",
                           "UI/Resources/SysColors.txt",     "UI/Scripts/WndBase.lua",
                           "UI/Scripts/SysWindows.lua",      "UI/Resources/SysObjects.txt",
                           "UI/Resources/SysPrototypes.txt", "UI/Scripts/MainMenu.lua",
                           "UI/Resources/MenuPrototypes.txt", "UI/Resources/MenuObjects.txt",
                           "UI/Scripts/Hud.lua",             "UI/Resources/HudObjects.txt",
                           "UI/Resources/HudStrings.txt",    "UI/Scripts/DeathNotice.lua",
                           "UI/Resources/DeathPrototypes.txt", "UI/Resources/DeathObjects.txt"};
    // Copies the shipped files to where the UI reads its data. The check for empty text names the
    // file at fault, which would otherwise only show up as a load error further down.
    for (const char* f : files) {
        const std::string text = ReadFile(shipped + f);
        ASSERT_FALSE(text.empty()) << f;
        WriteUiDataFile(f, text);
    }
    // Copied outside the loop, so an empty sound list does not fail the test here.
    WriteUiDataFile("UI/Resources/SysSounds.txt", ReadFile(shipped + "UI/Resources/SysSounds.txt"));
    // The fake source knows only listed names, so the shipped images need entries here or their
    // textures would fail to load.
    textures.sizes["ui\\textures\\ui_atlas"] = {256, 256};
    textures.sizes["ui\\textures\\cursor"] = {32, 32};
    LogCapture log(LOG_MASK_ALL);
    EXPECT_TRUE(res.ParseLoadInfo("UI\\SysUiResources.txt")) << "the path the console variable names";
    EXPECT_TRUE(res.ParseLoadInfo("UI/UiResources.txt"));
    EXPECT_TRUE(res.LoadGroup("BASE"));
    // The OBJ and PROTOTYPE items make windows, which takes a UI manager: the test of the
    // shipped windows loads them with one (UiScriptResourcesTest).
    res.LoadGroup("APP_START");
    // Errors that mention LoadUiObjects are expected without a UI manager. Any other error fails
    // the test and prints its text.
    for (const auto& line : log.Lines()) {
        if (line.text.find("LoadUiObjects") == std::string::npos) {
            EXPECT_NE(line.level, LOG_ERROR) << line.text;
        }
    }
    EXPECT_EQ(Str("MenuQuit"), "Quit");
    EXPECT_EQ(Str("player_activate"), "Hold <E> to activate");
    EXPECT_EQ(Str("Weapons_ChainGun"), "Chain gun");
    const i32 frame = res.GetResourceHandleByName("MenuFrame", UIRES_FRAME);
    auto* f = static_cast<BorderFrame*>(static_cast<UiResourceWndFrame*>(res.GetResourceByHandle(frame))->frame);
    // Reading every part as a texture handle shows that the shipped frame names a loaded texture
    // for each of them, with no part left at -1.
    for (i32 part = 0; part < static_cast<i32>(BORDER_PART_COUNT); ++part)
        EXPECT_TRUE(res.IsResourceHandleValid(f->GetTexture(part))) << part;
    res.ReleaseResourceHandle(frame);
    const i32 cursor = res.GetResourceHandleByName("default", UIRES_CURSOR);
    EXPECT_NE(cursor, -1);
    res.ReleaseResourceHandle(cursor);
    // With the sound off the click exists by name and plays nothing.
    const i32 click = res.GetResourceHandleByName("click", UIRES_SOUND);
    EXPECT_NE(click, -1);
    res.ReleaseResourceHandle(click);
    // The function comes from WndBase.lua, so finding it shows that the script item was run and
    // not merely listed.
    EXPECT_EQ(UiEval("type(UI.SetupWndInheritance)"), "function");
}

} // namespace
} // namespace zel::test
