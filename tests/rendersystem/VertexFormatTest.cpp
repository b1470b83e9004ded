// Vertex format codes, names and their descriptors on both backends.
#include <cstring>
#include <vector>

#include "platform/gfx/GfxBuffers.h"
#include "platform/gfx/GfxVertexDecl.h"
#include "rendersystem/RenderTestUtil.h"
#include "rendersystem/VertexFormat.h"
#include "rendersystem/VertexFormatTable.h"
#include "support/TestUtil.h"

namespace zel::test {

// Checks how vertex layouts are packed into one code, how codes and names convert into each other,
// and how a table turns a code into a device declaration. A code holds a layout index for each of
// five streams plus flag bits, and 0 stands for no layout. The code and name tests need no device.
// The fixture adds a null device and an active table, which the static GetDesc calls go through.
// The last tests go to the graphics layer directly, once on the null device and once on OpenGL,
// where the tests are skipped if no context can be made.
extern bool g_openGlStarted; // GlDeviceTest.cpp: the software driver's blocks skip the leak check

using rend::VertexFormat;
using rend::VertexFormatDesc;
using rend::VertexFormatTable;

namespace {

// A null device of its own and a table over it, active while the fixture lives.
class VertexFormatTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gfx::PresentParams params;
        params.backBufferWidth = 64;
        params.backBufferHeight = 64;
        params.windowed = true;
        // The order matters: the table is built over the device, its basic declarations come next,
        // and only then is it made active for the static look-ups.
        ASSERT_EQ(m_system.CreateDevice(gfx::WindowHandle{}, 0, params, &m_device), gfx::Result::Ok);
        m_table = std::make_unique<VertexFormatTable>(m_device);
        m_table->CreateBasicDecls();
        VertexFormat::SetActiveTable(m_table.get());
    }
    void TearDown() override
    {
        // The table goes before the device it was built over. The check on the device covers a
        // SetUp that stopped before one was created.
        m_table.reset();
        if (m_device)
            m_device->Release();
    }
    // Copies the declaration's elements into a vector. A missing descriptor or declaration gives
    // an empty one, so a test fails on the size instead of reading through null.
    static std::vector<gfx::VertexElement> Elements(const VertexFormatDesc* desc)
    {
        if (!desc || !desc->decl)
            return {};
        return {desc->decl->GetElements(), desc->decl->GetElements() + desc->decl->GetElementCount()};
    }

    gfx::NullGfxSystem m_system;
    gfx::IGfxDevice* m_device = nullptr;
    std::unique_ptr<VertexFormatTable> m_table;
};

} // namespace

TEST(VertexFormatCode, ComposeSetsStreamsAndFlags)
{
    EXPECT_EQ(VertexFormat::Compose(14, 0, 0, 0, 0), 14u);
    EXPECT_TRUE(VertexFormat::IsBasic(14));

    // Worked out, 14 is 0xE and 29 shifted by 5 is 0x3A0. With flag bits 15 and 29 the code is
    // 0x200083AE.
    const u32 two = VertexFormat::Compose(14, 29, 0, 0, 0);
    EXPECT_EQ(two, 14u | 29u << 5 | 1u << 15 | 1u << 29);
    EXPECT_EQ(VertexFormat::GetStreamCount(two), 2u);

    // Only stream 2 is filled, so it is both the first and the last. Bit 15 stays clear, and the
    // code is not basic although it has a single layout.
    const u32 third = VertexFormat::Compose(0, 0, 7, 0, 0);
    EXPECT_EQ(VertexFormat::GetFirstStream(third), 2u);
    EXPECT_EQ(VertexFormat::GetLastStream(third), 2u);
    EXPECT_EQ(third & (1u << 15), 0u);
    EXPECT_FALSE(VertexFormat::IsBasic(third));
    EXPECT_EQ(VertexFormat::GetField(third, 2), 7u);

    // Streams 0 and 4 are used with a gap between them. The count gives the streams in use, 2, and
    // not the span of 5.
    const u32 gap = VertexFormat::Compose(1, 0, 0, 0, 2);
    EXPECT_EQ(VertexFormat::GetField(gap, 4), 2u);
    EXPECT_EQ(VertexFormat::GetStreamCount(gap), 2u);
    EXPECT_EQ(VertexFormat::Compose(0, 0, 0, 0, 0), 0u);
}

TEST(VertexFormatCode, NamesReadBackToTheirCodes)
{
    // The loop starts at 1 because 0 is the empty code, which is also what FromName returns for a
    // name it cannot read.
    for (u32 i = 1; i < rend::BASIC_LAYOUT_COUNT; ++i) {
        EXPECT_EQ(VertexFormat::FromName(VertexFormat::GetLayoutName(i)), i) << VertexFormat::GetLayoutName(i);
        EXPECT_STREQ(VertexFormat::GetName(i), VertexFormat::GetLayoutName(i));
    }
    const u32 xnt1r1 = VertexFormat::Compose(14, 29, 0, 0, 0);
    // A digit before a part picks its stream, and a part without one takes the stream after the
    // previous part: X_2C puts X in stream 0 and C in stream 2. Names are case-sensitive, and one
    // bad or empty part refuses the whole name.
    struct Case {
        const char* name;
        u32 code;
    } cases[] = {
        {"0XNT1_1R1", xnt1r1},
        {"XNT1_R1", xnt1r1},
        {"0X", 1},
        {"1XNT1", VertexFormat::Compose(0, 14, 0, 0, 0)},
        {"X_2C", VertexFormat::Compose(1, 0, 28, 0, 0)},
        {"XNT1_Foo", 0},
        {"Foo", 0},
        {"xnt1", 0},
        {"", 0},
        {"5X", 0},                   // stream past 4
        {"4X_C", 0},                 // the second part would land in stream 5
        {"X_X_X_X_X_X", 0},          // six parts
        {"X_", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VertexFormat::FromName(c.name), c.code) << c.name;

    EXPECT_STREQ(VertexFormat::GetName(xnt1r1), "0XNT1_1R1");
    // An empty stream between two used ones is written out as UNUSE, so the name shows the gap at
    // stream 1.
    EXPECT_STREQ(VertexFormat::GetName(VertexFormat::Compose(2, 0, 1, 0, 0)), "0XT1_1UNUSE_2X");
    // Here stream 0 is empty as well as stream 2, and the generated name still has to read back to
    // the same code.
    EXPECT_EQ(VertexFormat::FromName(VertexFormat::GetName(VertexFormat::Compose(0, 3, 0, 5, 0))),
              VertexFormat::Compose(0, 3, 0, 5, 0));
}

TEST_F(VertexFormatTest, BasicLayoutsHaveTheirSizesAndOffsets)
{
    // Offsets are the running sum of element sizes. For XNT1IW these are 12, 8, 8, 4 and 8 bytes,
    // giving offsets 0, 12, 20, 28, 32 and a size of 40. An empty type list skips the type check.
    struct Case {
        const char* name;
        u32 size;
        std::vector<u16> offsets;
        std::vector<u8> types;
    } cases[] = {
        {"X", 12, {0}, {gfx::DECLTYPE_FLOAT3}},
        {"XCT1", 24, {0, 12, 16}, {gfx::DECLTYPE_FLOAT3, gfx::DECLTYPE_D3DCOLOR, gfx::DECLTYPE_FLOAT2}},
        {"XNpTn", 20, {0, 12, 16}, {gfx::DECLTYPE_FLOAT3, gfx::DECLTYPE_UBYTE4N, gfx::DECLTYPE_SHORT2N}},
        {"XNT1IW", 40, {0, 12, 20, 28, 32},
         {gfx::DECLTYPE_FLOAT3, gfx::DECLTYPE_SHORT4N, gfx::DECLTYPE_FLOAT2, gfx::DECLTYPE_UBYTE4,
          gfx::DECLTYPE_SHORT4N}},
        {"XNAT2IW", 56, {0, 12, 20, 28, 36, 44, 48}, {}},
        {"XT1I2", 24, {0, 12, 20}, {gfx::DECLTYPE_FLOAT3, gfx::DECLTYPE_FLOAT2, gfx::DECLTYPE_SHORT2}},
        {"C", 4, {0}, {gfx::DECLTYPE_D3DCOLOR}},
        {"R1Fp", 20, {0, 12}, {gfx::DECLTYPE_FLOAT3, gfx::DECLTYPE_SHORT4N}},
    };
    for (const Case& c : cases) {
        const u32 code = VertexFormat::FromName(c.name);
        const VertexFormatDesc* desc = VertexFormat::GetDesc(code);
        ASSERT_NE(desc, nullptr) << c.name;
        EXPECT_EQ(desc->vertexSize, c.size) << c.name;
        EXPECT_EQ(desc->code, code);
        const std::vector<gfx::VertexElement> elements = Elements(desc);
        ASSERT_EQ(elements.size(), c.offsets.size()) << c.name;
        for (size_t i = 0; i < elements.size(); ++i) {
            EXPECT_EQ(elements[i].offset, c.offsets[i]) << c.name << " element " << i;
            EXPECT_EQ(elements[i].stream, 0u);
            if (!c.types.empty())
                EXPECT_EQ(elements[i].type, c.types[i]) << c.name << " element " << i;
        }
    }
    // Code 0 has a descriptor but no declaration, so a caller must check decl as well as the
    // pointer it gets.
    EXPECT_EQ(VertexFormat::GetDesc(0)->decl, nullptr);
}

TEST_F(VertexFormatTest, TextureCoordinatesCountAcrossStreams)
{
    // One texture coordinate in stream 0 and two in stream 1.
    const u32 code = VertexFormat::FromName("0XNT1_1R1Fp");
    const VertexFormatDesc* desc = VertexFormat::GetDesc(code);
    ASSERT_NE(desc, nullptr);
    // The vertex size covers all streams together: 12 + 8 + 8 for XNT1 and 12 + 8 for R1Fp.
    EXPECT_EQ(desc->vertexSize, 28u + 20u);
    EXPECT_EQ(VertexFormat::GetStreamCount(code), 2u);
    const std::vector<gfx::VertexElement> e = Elements(desc);
    ASSERT_EQ(e.size(), 5u);
    // Offsets start again at 0 in each stream, so the fourth element is at 0 and the fifth at 12.
    EXPECT_EQ(e[3].stream, 1u);
    EXPECT_EQ(e[3].offset, 0u);
    EXPECT_EQ(e[4].offset, 12u);
    std::vector<u32> texIndices;
    for (const gfx::VertexElement& el : e)
        if (el.usage == gfx::DECLUSAGE_TEXCOORD)
            texIndices.push_back(el.usageIndex);
    // The indices run on across streams. If they restarted in stream 1, two elements would claim
    // texture coordinate 0, which the declaration layer refuses.
    EXPECT_EQ(texIndices, (std::vector<u32>{0, 1, 2}));
    // A second look-up finds the same descriptor.
    EXPECT_EQ(VertexFormat::GetDesc(code), desc);
}

TEST_F(VertexFormatTest, FullExtendedTableRefusesTheNextCodeAndKeepsOldDescriptors)
{
    // 256 distinct codes: two streams of every pair of layouts, made in descending order
    // so that each insertion moves the sorted order.
    std::vector<u32> codes;
    // With 30 second layouts for each first one, eight full rounds give 240 codes and the ninth
    // supplies the last 16.
    for (u32 a = 30; a >= 1 && codes.size() < rend::MAX_EXTENDED_FORMATS; --a)
        for (u32 b = 30; b >= 1 && codes.size() < rend::MAX_EXTENDED_FORMATS; --b)
            codes.push_back(VertexFormat::Compose(a, b, 0, 0, 0));
    // This pointer is taken before the other insertions, to show later that filling the table does
    // not move existing descriptors.
    const VertexFormatDesc* first = VertexFormat::GetDesc(codes[0]);
    ASSERT_NE(first, nullptr);
    for (u32 code : codes)
        ASSERT_NE(VertexFormat::GetDesc(code), nullptr);
    EXPECT_EQ(first->code, codes[0]); // earlier pointers stay valid
    EXPECT_EQ(VertexFormat::GetDesc(codes[0]), first);
    EXPECT_EQ(m_table->GetExtendedCount(), rend::MAX_EXTENDED_FORMATS);

    LogCapture log;
    // The filling codes use only streams 0 and 1, so this one with three streams is sure to be
    // new. Codes already in the full table are still found.
    EXPECT_EQ(VertexFormat::GetDesc(VertexFormat::Compose(1, 1, 1, 0, 0)), nullptr);
    EXPECT_TRUE(log.Contains(LOG_FATAL, "Not enouth space in extended vertex format buffer"));
    EXPECT_EQ(m_table->GetExtendedCount(), rend::MAX_EXTENDED_FORMATS);
    EXPECT_NE(VertexFormat::GetDesc(codes.back()), nullptr);
}

TEST_F(VertexFormatTest, UnknownLayoutIndexIsRefused)
{
    LogCapture log;
    // Index 31 fits in the five bits of a stream but names no layout. It is refused alone and
    // inside a code with two streams.
    EXPECT_EQ(VertexFormat::GetDesc(31), nullptr);
    EXPECT_EQ(VertexFormat::GetDesc(VertexFormat::Compose(31, 1, 0, 0, 0)), nullptr);
    EXPECT_EQ(VertexFormat::GetDesc(14u | 29u << 5), nullptr); // stream 1 set without the flags
    EXPECT_TRUE(log.Contains(LOG_ERROR, "VertexFormatTable::GetDesc"));
    // None of the refused codes may use up a slot of the extended table.
    EXPECT_EQ(m_table->GetExtendedCount(), 0u);
}

TEST_F(VertexFormatTest, NoActiveTableGivesNoDescriptor)
{
    // Even a basic code such as 14 has no descriptor without an active table, since the look-up
    // goes through that table.
    VertexFormat::SetActiveTable(nullptr);
    EXPECT_EQ(VertexFormat::GetDesc(14), nullptr);
}

TEST(VertexDeclaration, LayerRefusesBadElementLists)
{
    gfx::NullGfxSystem system;
    gfx::PresentParams params;
    params.windowed = true;
    gfx::IGfxDevice* device = nullptr;
    ASSERT_EQ(system.CreateDevice(gfx::WindowHandle{}, 0, params, &device), gfx::Result::Ok);
    // Releases whatever declaration was made and passes on only the result, so each case below is
    // a single comparison.
    auto create = [&](std::vector<gfx::VertexElement> elements) {
        gfx::IVertexDeclaration* decl = nullptr;
        const gfx::Result r =
            device->CreateVertexDeclaration(elements.data(), static_cast<u32>(elements.size()), &decl);
        if (decl)
            decl->Release();
        return r;
    };
    using gfx::VertexElement;
    EXPECT_EQ(create({{0, 0, gfx::DECLTYPE_FLOAT3, 0, gfx::DECLUSAGE_POSITION, 0}}), gfx::Result::Ok);
    EXPECT_EQ(create({}), gfx::Result::InvalidCall);
    // Streams run from 0 to 4, so 5 is the first one out of range. The cases after it use an
    // unused type and texture coordinate index 8.
    EXPECT_EQ(create({{5, 0, gfx::DECLTYPE_FLOAT3, 0, gfx::DECLUSAGE_POSITION, 0}}), gfx::Result::InvalidCall);
    EXPECT_EQ(create({{0, 0, gfx::DECLTYPE_UNUSED, 0, gfx::DECLUSAGE_POSITION, 0}}), gfx::Result::InvalidCall);
    EXPECT_EQ(create({{0, 0, gfx::DECLTYPE_FLOAT2, 0, gfx::DECLUSAGE_TEXCOORD, 8}}), gfx::Result::InvalidCall);
    // Position 0 appears in two different streams. Being in separate streams does not make it two
    // attributes.
    EXPECT_EQ(create({{0, 0, gfx::DECLTYPE_FLOAT3, 0, gfx::DECLUSAGE_POSITION, 0},
                      {1, 0, gfx::DECLTYPE_FLOAT3, 0, gfx::DECLUSAGE_POSITION, 0}}),
              gfx::Result::InvalidCall); // one attribute twice
    device->Release();
}

TEST(VertexDeclaration, EveryLayoutBuildsOnOpenGl)
{
    // The offscreen driver is chosen before the system is created, so the test needs no display.
    // The flag is also set first, so it holds even if creation fails.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    g_openGlStarted = true;
    std::unique_ptr<gfx::IGfxSystem> system = gfx::CreateSystem(gfx::Backend::OpenGL);
    if (!system)
        ZEL_SKIP_UNAVAILABLE() << "no OpenGL 4.5 core context";
    gfx::PresentParams params;
    params.backBufferWidth = 16;
    params.backBufferHeight = 16;
    params.windowed = true;
    gfx::IGfxDevice* device = nullptr;
    ASSERT_EQ(system->CreateDevice(gfx::WindowHandle{}, 0, params, &device), gfx::Result::Ok);
    {
        // The table has a block of its own so that its declarations are gone before the device is
        // released at the end.
        VertexFormatTable table(device);
        table.CreateBasicDecls();
        for (u32 i = 1; i < rend::BASIC_LAYOUT_COUNT; ++i)
            EXPECT_NE(table.GetDesc(i)->decl, nullptr) << VertexFormat::GetLayoutName(i);
        // This code is built from two layouts, so it goes through the extended path and not the
        // basic declarations made above.
        const VertexFormatDesc* extended = table.GetDesc(VertexFormat::FromName("0XNAT2IW_1R1Fp"));
        ASSERT_NE(extended, nullptr);
        EXPECT_NE(extended->decl, nullptr);
    }
    {
        // Buffers lock, upload on unlock and refuse ranges past their end.
        gfx::IGfxBuffer* buffer = nullptr;
        ASSERT_EQ(device->CreateBuffer(gfx::BufferKind::Vertex, 256, true, true, &buffer), gfx::Result::Ok);
        void* data = nullptr;
        ASSERT_EQ(buffer->Lock(0, 256, gfx::LOCK_DISCARD, &data), gfx::Result::Ok);
        std::memset(data, 7, 256);
        EXPECT_EQ(buffer->Unlock(), gfx::Result::Ok);
        // The second half is locked without discarding the first. 128 + 128 ends exactly at 256
        // and is allowed, while 200 + 100 reaches 300 and is refused.
        ASSERT_EQ(buffer->Lock(128, 128, gfx::LOCK_NOOVERWRITE, &data), gfx::Result::Ok);
        EXPECT_EQ(buffer->Unlock(), gfx::Result::Ok);
        EXPECT_EQ(buffer->Lock(200, 100, 0, &data), gfx::Result::InvalidCall);
        // The variable still held the pointer of the previous lock, so the refused call itself has
        // to set it to null.
        EXPECT_EQ(data, nullptr);
        buffer->Release();
    }
    device->Release();
}

} // namespace zel::test
