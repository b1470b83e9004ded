// The graphics layer's textures on both backends: levels, cube faces, volume boxes,
// locks, render targets read back top row first, copies, block compression, and the
// pixel conversion table.
#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "../../code/src/platform/gfx/LayerBuffer.h"
#include "../../code/src/platform/gfx/LayerTexture.h"
#include "platform/gfx/GfxBuffers.h"
#include "platform/gfx/GfxFormats.h"
#include "platform/gfx/GfxImage.h"
#include "rendersystem/RenderTestUtil.h"
#include "support/TestUtil.h"

namespace zel::test {

extern bool g_openGlStarted;

namespace {

// A device on the backend of the parameter; GL tests skip without an OpenGL 4.5 core
// context.
class GfxTextureTest : public RenderTestBase, public ::testing::WithParamInterface<gfx::Backend> {
protected:
    void SetUp() override
    {
        RenderTestBase::SetUp();
        SetVar("r_msaa", "0");
        std::unique_ptr<gfx::IGfxSystem> system;
        if (GetParam() == gfx::Backend::OpenGL) {
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
            g_openGlStarted = true;
            system = gfx::CreateSystem(gfx::Backend::OpenGL);
            if (!system)
                ZEL_SKIP_UNAVAILABLE() << "no OpenGL 4.5 core context with the offscreen video driver";
        } else {
            system = std::make_unique<gfx::NullGfxSystem>();
        }
        ASSERT_TRUE(rend::InitWith(std::move(system)));
        ASSERT_TRUE(rend::CreateDevice(gfx::WindowHandle{}, 64, 48, false));
        dev = rend::GetGfxDevice();
    }
    std::vector<u32> Read(gfx::ISurface* s)
    {
        const gfx::SurfaceDesc d = s->GetDesc();
        std::vector<u32> pixels(d.width * d.height);
        EXPECT_EQ(dev->ReadSurface(s, pixels.data(), static_cast<u32>(pixels.size())), gfx::Result::Ok);
        return pixels;
    }
    gfx::IGfxDevice* dev = nullptr;
};

std::string BackendName(const ::testing::TestParamInfo<gfx::Backend>& info)
{
    return info.param == gfx::Backend::Null ? "Null" : "OpenGL";
}

TEST_P(GfxTextureTest, LevelsLockAndReadBack)
{
    gfx::ITexture* t = nullptr;
    ASSERT_EQ(dev->CreateTexture(8, 4, 0, gfx::Usage::None, gfx::Format::A8R8G8B8, false, &t), gfx::Result::Ok);
    EXPECT_EQ(t->GetType(), gfx::ResourceType::Texture);
    ASSERT_EQ(t->GetLevelCount(), 4u); // 8x4, 4x2, 2x1, 1x1
    gfx::SurfaceDesc d;
    ASSERT_EQ(t->GetLevelDesc(2, d), gfx::Result::Ok);
    EXPECT_EQ(d.width, 2u);
    EXPECT_EQ(d.height, 1u);

    gfx::LockedRect lr;
    ASSERT_EQ(t->LockRect(0, lr, nullptr, 0), gfx::Result::Ok);
    EXPECT_EQ(lr.pitch, 32);
    // A second lock of a locked level is refused.
    gfx::LockedRect again;
    EXPECT_EQ(t->LockRect(0, again, nullptr, 0), gfx::Result::InvalidCall);
    for (u32 y = 0; y < 4; ++y)
        for (u32 x = 0; x < 8; ++x)
            reinterpret_cast<u32*>(static_cast<u8*>(lr.bits) + y * lr.pitch)[x] = 0xFF000000u | (y << 8) | x;
    ASSERT_EQ(t->UnlockRect(0), gfx::Result::Ok);
    EXPECT_EQ(t->UnlockRect(0), gfx::Result::InvalidCall);

    // A rectangle lock points into the level.
    const gfx::Rect rect{2, 1, 4, 3};
    ASSERT_EQ(t->LockRect(0, lr, &rect, gfx::LOCK_READONLY), gfx::Result::Ok);
    EXPECT_EQ(*static_cast<u32*>(lr.bits), 0xFF000102u);
    t->UnlockRect(0);
    const gfx::Rect outside{6, 0, 9, 1};
    EXPECT_EQ(t->LockRect(0, lr, &outside, 0), gfx::Result::InvalidCall);

    gfx::ISurface* s = nullptr;
    ASSERT_EQ(t->GetSurfaceLevel(0, &s), gfx::Result::Ok);
    const std::vector<u32> pixels = Read(s);
    EXPECT_EQ(pixels[0], 0xFF000000u);
    EXPECT_EQ(pixels[3 * 8 + 7], 0xFF000307u);
    s->Release();
    t->Release();
}

// A level written whole, then a rectangle of it locked to change one unit: the lock
// starts from what the level holds, the rest of the level stays, and a level never
// written reads as zeroes. On OpenGL the texture holds its bytes only while a level is
// locked.
TEST_P(GfxTextureTest, RectangleLocksKeepTheRestOfTheLevelAndOpenGlKeepsNoCopy)
{
    const bool copyless = GetParam() == gfx::Backend::OpenGL;
    for (const gfx::Format format :
         {gfx::Format::A8R8G8B8, gfx::Format::R5G6B5, gfx::Format::L8, gfx::Format::DXT1, gfx::Format::DXT5}) {
        SCOPED_TRACE(static_cast<u32>(format));
        gfx::ITexture* t = nullptr;
        ASSERT_EQ(dev->CreateTexture(8, 8, 2, gfx::Usage::None, format, false, &t), gfx::Result::Ok);
        auto* layer = static_cast<gfx::LayerTexture*>(t);
        const size_t bytes = gfx::GetLevelBytes(format, 8, 8);
        const u32 pitch = gfx::GetRowPitch(format, 8);
        const u32 unit = gfx::GetFormatBytes(format); // a pixel, or a block of 4 x 4
        std::vector<u8> expected(bytes);
        for (size_t i = 0; i < bytes; ++i)
            expected[i] = static_cast<u8>(i * 37 + 11);

        gfx::LockedRect lr;
        ASSERT_EQ(t->LockRect(0, lr, nullptr, gfx::LOCK_DISCARD), gfx::Result::Ok);
        ASSERT_EQ(static_cast<u32>(lr.pitch), pitch);
        std::memcpy(lr.bits, expected.data(), bytes);
        ASSERT_EQ(t->UnlockRect(0), gfx::Result::Ok);
        if (copyless) {
            EXPECT_EQ(layer->GetMemoryBytes(), 0u);
        }

        const gfx::Rect rect{4, 4, 8, 8};
        ASSERT_EQ(t->LockRect(0, lr, &rect, 0), gfx::Result::Ok);
        const size_t at = gfx::IsCompressedFormat(format) ? pitch + unit : 4 * pitch + 4 * unit;
        EXPECT_EQ(std::memcmp(lr.bits, expected.data() + at, unit), 0);
        if (copyless) {
            EXPECT_EQ(layer->GetMemoryBytes(), bytes); // the locked level only
        }
        std::memset(lr.bits, 0xA5, unit);
        std::memset(expected.data() + at, 0xA5, unit);
        ASSERT_EQ(t->UnlockRect(0), gfx::Result::Ok);

        ASSERT_EQ(t->LockRect(0, lr, nullptr, gfx::LOCK_READONLY), gfx::Result::Ok);
        EXPECT_EQ(std::vector<u8>(static_cast<u8*>(lr.bits), static_cast<u8*>(lr.bits) + bytes), expected);
        ASSERT_EQ(t->UnlockRect(0), gfx::Result::Ok);
        const size_t level1 = gfx::GetLevelBytes(format, 4, 4);
        ASSERT_EQ(t->LockRect(1, lr, nullptr, gfx::LOCK_READONLY), gfx::Result::Ok);
        EXPECT_EQ(std::vector<u8>(static_cast<u8*>(lr.bits), static_cast<u8*>(lr.bits) + level1),
                  std::vector<u8>(level1, 0));
        ASSERT_EQ(t->UnlockRect(1), gfx::Result::Ok);
        if (copyless) {
            EXPECT_EQ(layer->GetMemoryBytes(), 0u);
        }
        t->Release();
    }
}

TEST_P(GfxTextureTest, RenderTargetClearsAndReadsBackTopRowFirst)
{
    gfx::ITexture* t = nullptr;
    ASSERT_EQ(dev->CreateTexture(16, 8, 1, gfx::Usage::RenderTarget, gfx::Format::A8R8G8B8, true, &t),
              gfx::Result::Ok);
    gfx::ISurface* target = nullptr;
    ASSERT_EQ(t->GetSurfaceLevel(0, &target), gfx::Result::Ok);
    gfx::ISurface* back = nullptr;
    ASSERT_EQ(dev->GetRenderTarget(0, &back), gfx::Result::Ok);
    gfx::ISurface* depth = nullptr;
    ASSERT_EQ(dev->GetDepthStencilSurface(&depth), gfx::Result::Ok);

    ASSERT_EQ(dev->SetRenderTarget(0, target), gfx::Result::Ok);
    ASSERT_EQ(dev->SetDepthStencilSurface(nullptr), gfx::Result::Ok);
    dev->Clear(gfx::CLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
    // The top half red: row 0 of the read-back is the top of the image.
    dev->SetViewport({0, 0, 16, 4, 0.0f, 1.0f});
    dev->Clear(gfx::CLEAR_TARGET, 0xFFFF0000, 1.0f, 0);
    std::vector<u32> pixels = Read(target);
    EXPECT_EQ(pixels[0], 0xFFFF0000u);
    EXPECT_EQ(pixels[3 * 16 + 15], 0xFFFF0000u);
    EXPECT_EQ(pixels[4 * 16], 0xFF0000FFu);
    EXPECT_EQ(pixels[7 * 16 + 15], 0xFF0000FFu);

    // Copy the target scaled onto the back buffer's top-left corner.
    ASSERT_EQ(dev->SetRenderTarget(0, back), gfx::Result::Ok);
    ASSERT_EQ(dev->SetDepthStencilSurface(depth), gfx::Result::Ok);
    dev->Clear(gfx::CLEAR_TARGET | gfx::CLEAR_ZBUFFER, 0xFF00FF00, 1.0f, 0);
    const gfx::Rect corner{0, 0, 8, 4};
    ASSERT_EQ(dev->StretchRect(target, nullptr, back, &corner, gfx::TEXF_POINT), gfx::Result::Ok);
    pixels = Read(back);
    const u32 w = back->GetDesc().width;
    EXPECT_EQ(pixels[0], 0xFFFF0000u);
    EXPECT_EQ(pixels[1 * w + 7], 0xFFFF0000u);
    EXPECT_EQ(pixels[3 * w + 7], 0xFF0000FFu);
    EXPECT_EQ(pixels[8], 0xFF00FF00u);
    EXPECT_EQ(pixels[4 * w], 0xFF00FF00u);
    EXPECT_EQ(pixels.back(), 0xFF00FF00u);

    // A lock of a render target sees what the device drew, the back buffer's too.
    gfx::LockedRect lr;
    ASSERT_EQ(target->LockRect(lr, nullptr, gfx::LOCK_READONLY), gfx::Result::Ok);
    EXPECT_EQ(static_cast<u32*>(lr.bits)[0], 0xFFFF0000u);
    target->UnlockRect();
    ASSERT_EQ(back->LockRect(lr, nullptr, gfx::LOCK_READONLY), gfx::Result::Ok);
    EXPECT_EQ(static_cast<u32*>(lr.bits)[0], 0xFFFF0000u);
    EXPECT_EQ(static_cast<u32*>(lr.bits)[8], 0xFF00FF00u);
    back->UnlockRect();

    depth->Release();
    back->Release();
    target->Release();
    t->Release();
}

// The null device keeps clears until the pixels are read or written: however many
// there are, they land in order, whichever way the pixels are reached.
TEST_P(GfxTextureTest, ManyClearsLandInOrderWhetherReadOrLocked)
{
    if (GetParam() != gfx::Backend::Null)
        GTEST_SKIP() << "the null device's kept clears";
    gfx::ITexture* t = nullptr;
    ASSERT_EQ(dev->CreateTexture(16, 4, 1, gfx::Usage::RenderTarget, gfx::Format::A8R8G8B8, true, &t),
              gfx::Result::Ok);
    gfx::ISurface* target = nullptr;
    ASSERT_EQ(t->GetSurfaceLevel(0, &target), gfx::Result::Ok);
    ASSERT_EQ(dev->SetRenderTarget(0, target), gfx::Result::Ok);
    ASSERT_EQ(dev->SetDepthStencilSurface(nullptr), gfx::Result::Ok);
    dev->SetViewport({0, 0, 16, 4, 0.0f, 1.0f});
    dev->Clear(gfx::CLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    // Sixteen one-column clears, more than the null device keeps waiting, then one that
    // covers the first four columns again.
    for (u32 x = 0; x < 16; ++x) {
        dev->SetViewport({x, 0, 1, 4, 0.0f, 1.0f});
        dev->Clear(gfx::CLEAR_TARGET, 0xFF000000u | (x * 16u), 1.0f, 0);
    }
    dev->SetViewport({0, 0, 4, 4, 0.0f, 1.0f});
    dev->Clear(gfx::CLEAR_TARGET, 0xFFFFFFFFu, 1.0f, 0);
    std::vector<u32> pixels = Read(target);
    for (u32 x = 0; x < 16; ++x)
        EXPECT_EQ(pixels[3 * 16 + x], x < 4 ? 0xFFFFFFFFu : 0xFF000000u | (x * 16u)) << "column " << x;

    // A whole clear, then a lock sees it.
    dev->SetViewport({0, 0, 16, 4, 0.0f, 1.0f});
    dev->Clear(gfx::CLEAR_TARGET, 0xFF123456u, 1.0f, 0);
    gfx::LockedRect lr;
    ASSERT_EQ(target->LockRect(lr, nullptr, gfx::LOCK_READONLY), gfx::Result::Ok);
    EXPECT_EQ(static_cast<const u32*>(lr.bits)[5], 0xFF123456u);
    target->UnlockRect();
    pixels = Read(target);
    EXPECT_EQ(pixels[17], 0xFF123456u);
    target->Release();
    t->Release();
}

// One step of a script run on the null device's render targets.
struct TargetStep {
    enum Kind { Clear, Copy, Write, Release } kind;
    u32 target;     // the cleared, written or copied-to target
    u32 source;     // Copy: the copied target
    gfx::Rect rect; // Clear: the viewport; Copy: the destination (empty: whole)
    gfx::Rect from; // Copy: the source rectangle (empty: whole)
    u32 value;      // Clear: the colour; Copy: the filter; Write: the pixel seed
};

struct TargetScript {
    const char* name;
    std::vector<TargetStep> steps;
};

// Three targets of different sizes and formats, so copies scale and convert.
constexpr u32 SCRIPT_TARGETS = 3;
constexpr u32 SCRIPT_SIZES[SCRIPT_TARGETS][2] = {{16, 8}, {8, 8}, {6, 4}};
constexpr gfx::Format SCRIPT_FORMATS[SCRIPT_TARGETS] = {gfx::Format::A8R8G8B8, gfx::Format::A8R8G8B8,
                                                        gfx::Format::R5G6B5};

// Runs a script on a fresh set of targets and returns every target's pixels at the end
// (those of a released target: empty). readEachStep reads every target after each step,
// so nothing waits: the pixels a device computes at once.
std::vector<std::vector<u32>> RunTargetScript(gfx::IGfxDevice* dev, const TargetScript& script, bool readEachStep)
{
    gfx::ISurface* backBuffer = static_cast<gfx::NullGfxDevice*>(dev)->backBuffer;
    gfx::ITexture* textures[SCRIPT_TARGETS] = {};
    gfx::ISurface* surfaces[SCRIPT_TARGETS] = {};
    for (u32 i = 0; i < SCRIPT_TARGETS; ++i) {
        EXPECT_EQ(dev->CreateTexture(SCRIPT_SIZES[i][0], SCRIPT_SIZES[i][1], 1, gfx::Usage::RenderTarget,
                                     SCRIPT_FORMATS[i], true, &textures[i]),
                  gfx::Result::Ok);
        EXPECT_EQ(textures[i]->GetSurfaceLevel(0, &surfaces[i]), gfx::Result::Ok);
    }
    auto readAll = [&] {
        std::vector<std::vector<u32>> all(SCRIPT_TARGETS);
        for (u32 i = 0; i < SCRIPT_TARGETS; ++i) {
            if (!surfaces[i])
                continue;
            all[i].resize(SCRIPT_SIZES[i][0] * SCRIPT_SIZES[i][1]);
            EXPECT_EQ(dev->ReadSurface(surfaces[i], all[i].data(), static_cast<u32>(all[i].size())),
                      gfx::Result::Ok);
        }
        return all;
    };
    EXPECT_EQ(dev->SetDepthStencilSurface(nullptr), gfx::Result::Ok);
    for (const TargetStep& step : script.steps) {
        gfx::ISurface* target = surfaces[step.target];
        const bool whole = step.rect.right == 0;
        switch (step.kind) {
        case TargetStep::Clear:
            EXPECT_EQ(dev->SetRenderTarget(0, target), gfx::Result::Ok);
            if (!whole)
                dev->SetViewport({static_cast<u32>(step.rect.left), static_cast<u32>(step.rect.top),
                                  static_cast<u32>(step.rect.right - step.rect.left),
                                  static_cast<u32>(step.rect.bottom - step.rect.top), 0.0f, 1.0f});
            dev->Clear(gfx::CLEAR_TARGET, step.value, 1.0f, 0);
            break;
        case TargetStep::Copy:
            EXPECT_EQ(dev->StretchRect(surfaces[step.source], step.from.right == 0 ? nullptr : &step.from, target,
                                       whole ? nullptr : &step.rect, step.value),
                      gfx::Result::Ok);
            break;
        case TargetStep::Write: {
            gfx::LockedRect lr;
            EXPECT_EQ(target->LockRect(lr, nullptr, 0), gfx::Result::Ok);
            const gfx::SurfaceDesc d = target->GetDesc();
            for (u32 y = 0; y < d.height; ++y)
                for (u32 x = 0; x < d.width; ++x) {
                    const u32 v = 0xFF000000u | ((step.value + x * 29 + y * 71) * 2654435761u >> 8);
                    u8* row = static_cast<u8*>(lr.bits) + static_cast<size_t>(y) * lr.pitch;
                    gfx::EncodePixels(d.format, &v, 1, row + x * gfx::GetFormatBytes(d.format));
                }
            target->UnlockRect();
            break;
        }
        case TargetStep::Release:
            // The device lets go of it too: this is the last reference.
            EXPECT_EQ(dev->SetRenderTarget(0, backBuffer), gfx::Result::Ok);
            surfaces[step.target]->Release();
            textures[step.target]->Release();
            surfaces[step.target] = nullptr;
            textures[step.target] = nullptr;
            break;
        }
        if (readEachStep)
            readAll();
    }
    std::vector<std::vector<u32>> result = readAll();
    EXPECT_EQ(dev->SetRenderTarget(0, backBuffer), gfx::Result::Ok);
    for (u32 i = 0; i < SCRIPT_TARGETS; ++i)
        if (surfaces[i]) {
            surfaces[i]->Release();
            textures[i]->Release();
        }
    return result;
}

// The null device computes a copy or clear of a render target only when its pixels are
// read: whatever happens in between (the source cleared, written, copied onto or
// released, a chain of copies, more steps than it keeps waiting), what is read at the
// end is what a device that computed every step at once shows.
TEST_P(GfxTextureTest, NullTargetsReadLaterShowWhatImmediateCopiesShow)
{
    if (GetParam() != gfx::Backend::Null)
        GTEST_SKIP() << "the null device's deferred pixel work";
    using S = TargetStep;
    const gfx::Rect whole{};
    const u32 point = gfx::TEXF_POINT, linear = gfx::TEXF_LINEAR;
    const std::vector<TargetScript> scripts = {
        {"source cleared after the copy",
         {{S::Clear, 0, 0, whole, whole, 0xFFFF0000u},
          {S::Clear, 0, 0, {0, 0, 8, 4}, whole, 0xFF00FF00u},
          {S::Copy, 1, 0, whole, whole, linear},
          {S::Clear, 0, 0, whole, whole, 0xFF0000FFu}}},
        {"source written after the copy, partial rectangles",
         {{S::Write, 0, 0, whole, whole, 7},
          {S::Clear, 1, 0, whole, whole, 0xFF808080u},
          {S::Copy, 1, 0, {2, 1, 7, 6}, {3, 2, 14, 7}, point},
          {S::Write, 0, 0, whole, whole, 99},
          {S::Copy, 2, 0, {1, 1, 5, 3}, whole, linear}}},
        {"a chain of copies, then its links change",
         {{S::Write, 0, 0, whole, whole, 3},
          {S::Copy, 1, 0, whole, whole, linear},
          {S::Copy, 2, 1, whole, whole, point},
          {S::Clear, 1, 0, {0, 0, 4, 8}, whole, 0xFF112233u},
          {S::Copy, 0, 2, {4, 2, 12, 6}, whole, linear},
          {S::Copy, 1, 0, whole, {0, 0, 8, 8}, point}}},
        {"the source released before the read",
         {{S::Write, 0, 0, whole, whole, 11},
          {S::Copy, 1, 0, whole, whole, linear},
          {S::Copy, 2, 0, {0, 0, 3, 2}, whole, point},
          {S::Release, 0, 0, whole, whole, 0}}},
        {"the copied-to target released with copies pending",
         {{S::Write, 0, 0, whole, whole, 5},
          {S::Copy, 1, 0, whole, whole, linear},
          {S::Release, 1, 0, whole, whole, 0},
          {S::Clear, 0, 0, whole, whole, 0xFF445566u},
          {S::Copy, 2, 0, whole, whole, point}}},
        {"more steps than wait on one target",
         {{S::Write, 0, 0, whole, whole, 1},  {S::Copy, 1, 0, {0, 0, 4, 4}, whole, point},
          {S::Clear, 0, 0, {0, 0, 2, 2}, whole, 0xFF010203u}, {S::Copy, 1, 0, {4, 0, 8, 4}, whole, linear},
          {S::Clear, 1, 0, {1, 1, 3, 3}, whole, 0xFFFFFFFFu}, {S::Copy, 1, 0, {0, 4, 4, 8}, {8, 0, 16, 8}, point},
          {S::Write, 0, 0, whole, whole, 2},  {S::Copy, 1, 0, {4, 4, 8, 8}, whole, linear},
          {S::Clear, 1, 0, {6, 6, 8, 8}, whole, 0xFF00FFFFu}, {S::Copy, 1, 2, {2, 2, 6, 6}, whole, point},
          {S::Clear, 2, 0, whole, whole, 0xFFABCDEFu}, {S::Copy, 1, 2, {0, 0, 2, 2}, whole, point},
          {S::Copy, 1, 0, {5, 0, 8, 3}, {0, 0, 3, 3}, point}}},
        {"copies back and forth",
         {{S::Write, 0, 0, whole, whole, 21},
          {S::Write, 1, 0, whole, whole, 22},
          {S::Copy, 1, 0, {0, 0, 4, 4}, whole, linear},
          {S::Copy, 0, 1, {8, 0, 16, 8}, whole, point},
          {S::Copy, 1, 0, {4, 4, 8, 8}, {8, 0, 16, 8}, point},
          {S::Copy, 2, 1, whole, whole, linear},
          {S::Copy, 0, 2, {0, 0, 6, 4}, whole, point}}},
    };
    auto* null = static_cast<gfx::NullGfxDevice*>(dev);
    for (const TargetScript& script : scripts) {
        const std::vector<std::vector<u32>> atOnce = RunTargetScript(dev, script, true);
        const std::vector<std::vector<u32>> later = RunTargetScript(dev, script, false);
        for (u32 i = 0; i < SCRIPT_TARGETS; ++i)
            EXPECT_EQ(later[i], atOnce[i]) << script.name << ", target " << i;
    }
    // Frames of a bloom-like pass: the scene cleared and copied down whole and into a
    // corner of a cleared target; with no read, none of it is computed.
    const u64 before = null->pixelOperationsApplied;
    const TargetScript frames{"frames",
                              {{S::Clear, 0, 0, whole, whole, 0xFF000000u},
                               {S::Clear, 0, 0, {0, 0, 8, 4}, whole, 0xFF203040u},
                               {S::Copy, 1, 0, whole, whole, linear},
                               {S::Clear, 2, 0, whole, whole, 0xFF000000u},
                               {S::Copy, 2, 0, {1, 1, 5, 3}, whole, linear}}};
    TargetScript many{"many frames", {}};
    for (int i = 0; i < 50; ++i)
        many.steps.insert(many.steps.end(), frames.steps.begin(), frames.steps.end());
    many.steps.push_back({S::Release, 0, 0, whole, whole, 0});
    many.steps.push_back({S::Release, 1, 0, whole, whole, 0});
    many.steps.push_back({S::Release, 2, 0, whole, whole, 0});
    RunTargetScript(dev, many, false);
    // Releasing the scene first computes the last frame's copies from it (and the clear
    // under one of them), no more.
    EXPECT_LE(null->pixelOperationsApplied - before, 3u);
}

// Buffers keep what was written into every range, on both backends; an OpenGL static
// buffer keeps no copy in memory once its range is uploaded (a lock reads the range back).
TEST_P(GfxTextureTest, BuffersKeepTheirContentsAndStaticOnesOnOpenGlNoCopy)
{
    for (const bool dynamic : {false, true}) {
        SCOPED_TRACE(dynamic ? "dynamic" : "static");
        gfx::IGfxBuffer* buffer = nullptr;
        ASSERT_EQ(dev->CreateBuffer(gfx::BufferKind::Vertex, 64, dynamic, false, &buffer), gfx::Result::Ok);
        auto* layer = static_cast<gfx::LayerBuffer*>(buffer);
        void* p = nullptr;
        ASSERT_EQ(buffer->Lock(0, 64, 0, &p), gfx::Result::Ok);
        for (u32 i = 0; i < 64; ++i)
            static_cast<u8*>(p)[i] = static_cast<u8>(i);
        ASSERT_EQ(buffer->Unlock(), gfx::Result::Ok);
        const bool copyless = GetParam() == gfx::Backend::OpenGL && !dynamic;
        if (copyless)
            EXPECT_EQ(layer->GetMemoryBytes(), 0u);
        // A lock of part of the range that writes only some of it keeps the rest.
        ASSERT_EQ(buffer->Lock(16, 16, 0, &p), gfx::Result::Ok);
        EXPECT_EQ(static_cast<u8*>(p)[5], 21u);
        static_cast<u8*>(p)[0] = 0xAB;
        ASSERT_EQ(buffer->Unlock(), gfx::Result::Ok);
        ASSERT_EQ(buffer->Lock(0, 64, gfx::LOCK_READONLY, &p), gfx::Result::Ok);
        std::vector<u8> expected(64);
        for (u32 i = 0; i < 64; ++i)
            expected[i] = static_cast<u8>(i);
        expected[16] = 0xAB;
        EXPECT_EQ(std::vector<u8>(static_cast<u8*>(p), static_cast<u8*>(p) + 64), expected);
        ASSERT_EQ(buffer->Unlock(), gfx::Result::Ok);
        if (copyless)
            EXPECT_EQ(layer->GetMemoryBytes(), 0u);
        EXPECT_EQ(buffer->GetSize(), 64u);
        EXPECT_EQ(buffer->Lock(60, 8, 0, &p), gfx::Result::InvalidCall);
        buffer->Release();
    }
}

// A new buffer reads as zeroes wherever a lock reaches, whatever the order of the locks,
// and keeps what was written in between (the copy is zeroed as locks reach it).
TEST_P(GfxTextureTest, NewBuffersReadAsZeroesWhereverALockReaches)
{
    constexpr u32 SIZE = 4096;
    gfx::IGfxBuffer* buffer = nullptr;
    ASSERT_EQ(dev->CreateBuffer(gfx::BufferKind::Vertex, SIZE, true, false, &buffer), gfx::Result::Ok);
    void* p = nullptr;
    std::vector<u8> expected(SIZE, 0);
    const auto readAll = [&] {
        std::vector<u8> got;
        if (buffer->Lock(0, SIZE, gfx::LOCK_READONLY, &p) == gfx::Result::Ok) {
            got.assign(static_cast<u8*>(p), static_cast<u8*>(p) + SIZE);
            buffer->Unlock();
        }
        return got;
    };
    struct Step {
        u32 offset, size;
        u8 fill; // 0: read only
    };
    for (const Step& step : {Step{2048, 16, 0}, Step{1024, 8, 0x5A}, Step{3000, 100, 0}, Step{100, 4, 0xC3}}) {
        SCOPED_TRACE(step.offset);
        ASSERT_EQ(buffer->Lock(step.offset, step.size, step.fill ? 0 : gfx::LOCK_READONLY, &p), gfx::Result::Ok);
        EXPECT_EQ(std::vector<u8>(static_cast<u8*>(p), static_cast<u8*>(p) + step.size),
                  std::vector<u8>(expected.begin() + step.offset, expected.begin() + step.offset + step.size));
        if (step.fill) {
            std::memset(p, step.fill, step.size);
            std::fill(expected.begin() + step.offset, expected.begin() + step.offset + step.size, step.fill);
        }
        ASSERT_EQ(buffer->Unlock(), gfx::Result::Ok);
    }
    EXPECT_EQ(readAll(), expected);
    buffer->Release();
}

TEST_P(GfxTextureTest, CubeFacesAndVolumeBoxesKeepTheirOwnPixels)
{
    gfx::ITexture* cube = nullptr;
    ASSERT_EQ(dev->CreateCubeTexture(4, 0, gfx::Usage::None, gfx::Format::A8R8G8B8, false, &cube), gfx::Result::Ok);
    EXPECT_EQ(cube->GetType(), gfx::ResourceType::CubeTexture);
    EXPECT_EQ(cube->GetLevelCount(), 3u);
    gfx::LockedRect lr;
    EXPECT_EQ(cube->LockRect(0, lr, nullptr, 0), gfx::Result::InvalidCall); // faces are locked by surface
    for (u32 face = 0; face < 6; ++face) {
        gfx::ISurface* s = nullptr;
        ASSERT_EQ(cube->GetCubeMapSurface(face, 0, &s), gfx::Result::Ok);
        ASSERT_EQ(s->LockRect(lr, nullptr, 0), gfx::Result::Ok);
        for (u32 i = 0; i < 16; ++i)
            static_cast<u32*>(lr.bits)[i] = 0xFF000000u | (face << 16) | i;
        s->UnlockRect();
        s->Release();
    }
    gfx::ISurface* s = nullptr;
    EXPECT_EQ(cube->GetCubeMapSurface(6, 0, &s), gfx::Result::InvalidCall);
    ASSERT_EQ(cube->GetCubeMapSurface(4, 0, &s), gfx::Result::Ok);
    const std::vector<u32> face4 = Read(s);
    EXPECT_EQ(face4[0], 0xFF040000u);
    EXPECT_EQ(face4[15], 0xFF04000Fu);
    s->Release();
    cube->Release();

    gfx::ITexture* volume = nullptr;
    ASSERT_EQ(dev->CreateVolumeTexture(4, 2, 3, 1, gfx::Format::A8R8G8B8, false, &volume), gfx::Result::Ok);
    EXPECT_EQ(volume->GetType(), gfx::ResourceType::VolumeTexture);
    EXPECT_EQ(volume->GetSurfaceLevel(0, &s), gfx::Result::InvalidCall);
    gfx::LockedBox box;
    const gfx::Box slice{0, 0, 4, 2, 2, 3};
    ASSERT_EQ(volume->LockBox(0, box, &slice, 0), gfx::Result::Ok);
    EXPECT_EQ(box.rowPitch, 16);
    EXPECT_EQ(box.slicePitch, 32);
    static_cast<u32*>(box.bits)[0] = 0x12345678u;
    ASSERT_EQ(volume->UnlockBox(0), gfx::Result::Ok);
    ASSERT_EQ(volume->LockBox(0, box, nullptr, gfx::LOCK_READONLY), gfx::Result::Ok);
    EXPECT_EQ(static_cast<u32*>(box.bits)[16], 0x12345678u);
    volume->UnlockBox(0);
    const gfx::Box tooDeep{0, 0, 4, 2, 0, 4};
    EXPECT_EQ(volume->LockBox(0, box, &tooDeep, 0), gfx::Result::InvalidCall);
    volume->Release();
}

TEST_P(GfxTextureTest, Dxt1UploadsCompressedAndReadsBackWithinTheCodecsTolerance)
{
    gfx::Image image;
    image.width = image.height = 8;
    for (u32 y = 0; y < 8; ++y)
        for (u32 x = 0; x < 8; ++x)
            // Colours of a block lie on one line, as the block codec needs.
            image.pixels.push_back(0xFF000000u | ((x * 32) << 16) | ((x * 16 + (y / 4) * 64) << 8) | 0x40);
    gfx::ITexture* t = nullptr;
    ASSERT_EQ(dev->CreateTexture(8, 8, 1, gfx::Usage::None, gfx::Format::DXT1, false, &t), gfx::Result::Ok);
    gfx::ISurface* s = nullptr;
    ASSERT_EQ(t->GetSurfaceLevel(0, &s), gfx::Result::Ok);
    gfx::LockedRect lr;
    ASSERT_EQ(s->LockRect(lr, nullptr, 0), gfx::Result::Ok);
    EXPECT_EQ(lr.pitch, 16); // two blocks of 8 bytes a row
    s->UnlockRect();
    ASSERT_EQ(gfx::WriteSurfaceImage(s, image), gfx::Result::Ok);
    std::vector<u32> pixels = Read(s);
    if (GetParam() == gfx::Backend::OpenGL) {
        // The device holds the blocks themselves, and its decoding is what we compare.
        ASSERT_EQ(dev->SetTexture(0, t), gfx::Result::Ok);
        dev->HoldContext();
        GLint name = 0;
        GLint internalFormat = 0;
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
        glGetTextureLevelParameteriv(static_cast<GLuint>(name), 0, GL_TEXTURE_INTERNAL_FORMAT, &internalFormat);
        EXPECT_EQ(internalFormat, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT);
        glGetTextureImage(static_cast<GLuint>(name), 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                          static_cast<GLsizei>(pixels.size() * 4), pixels.data());
        dev->ReleaseContext();
        dev->SetTexture(0, nullptr);
    }
    for (size_t i = 0; i < pixels.size(); ++i)
        for (u32 c = 0; c < 24; c += 8) {
            const int got = static_cast<int>((pixels[i] >> c) & 0xFF);
            const int want = static_cast<int>((image.pixels[i] >> c) & 0xFF);
            EXPECT_LE(std::abs(got - want), 12) << "pixel " << i << " channel " << c;
        }
    s->Release();
    t->Release();
}

TEST_P(GfxTextureTest, DepthSurfacesAndBadRequestsAreRefused)
{
    gfx::ISurface* depth = nullptr;
    ASSERT_EQ(dev->CreateDepthStencilSurface(32, 32, gfx::Format::D24S8, 0, true, &depth), gfx::Result::Ok);
    EXPECT_EQ(depth->GetDesc().usage, gfx::Usage::DepthStencil);
    gfx::LockedRect lr;
    EXPECT_EQ(depth->LockRect(lr, nullptr, 0), gfx::Result::InvalidCall);
    EXPECT_EQ(dev->SetRenderTarget(0, depth), gfx::Result::InvalidCall); // not a colour target
    u32 pixel = 0;
    EXPECT_EQ(dev->ReadSurface(depth, &pixel, 1), gfx::Result::InvalidCall);
    gfx::ISurface* none = nullptr;
    EXPECT_EQ(dev->CreateDepthStencilSurface(32, 32, gfx::Format::A8R8G8B8, 0, true, &none), gfx::Result::InvalidCall);
    depth->Release();

    gfx::ITexture* t = nullptr;
    EXPECT_NE(dev->CreateTexture(0, 4, 1, gfx::Usage::None, gfx::Format::A8R8G8B8, false, &t), gfx::Result::Ok);
    EXPECT_NE(dev->CreateVolumeTexture(4, 4, 4, 1, gfx::Format::DXT1, false, &t), gfx::Result::Ok);
    EXPECT_EQ(t, nullptr);
    ASSERT_EQ(dev->CreateTexture(4, 4, 1, gfx::Usage::None, gfx::Format::A8R8G8B8, false, &t), gfx::Result::Ok);
    gfx::ISurface* s = nullptr;
    t->GetSurfaceLevel(0, &s);
    EXPECT_EQ(dev->SetRenderTarget(0, s), gfx::Result::InvalidCall); // not made as a render target
    EXPECT_EQ(dev->SetRenderTarget(1, s), gfx::Result::InvalidCall);
    s->Release();
    t->Release();
}

// A cube map sampled by direction on the device: each face's rows are stored top first,
// and a direction finds the texel the renderer's convention puts there (for +x: u from
// -z, v from -y; for +y: u from x, v from z; for -z: u from -x, v from -y; ...).
TEST_P(GfxTextureTest, CubeFacesComeOutInTheirOrientation)
{
    if (GetParam() != gfx::Backend::OpenGL)
        GTEST_SKIP() << "sampling needs the device";
    gfx::ITexture* cube = nullptr;
    ASSERT_EQ(dev->CreateCubeTexture(2, 1, gfx::Usage::None, gfx::Format::A8R8G8B8, false, &cube), gfx::Result::Ok);
    for (u32 face = 0; face < 6; ++face) {
        gfx::ISurface* s = nullptr;
        cube->GetCubeMapSurface(face, 0, &s);
        gfx::LockedRect lr;
        ASSERT_EQ(s->LockRect(lr, nullptr, 0), gfx::Result::Ok);
        for (u32 y = 0; y < 2; ++y)
            for (u32 x = 0; x < 2; ++x)
                reinterpret_cast<u32*>(static_cast<u8*>(lr.bits) + y * lr.pitch)[x] =
                    0xFF000000u | (face * 40) << 16 | (y * 200) << 8 | x * 200;
        s->UnlockRect();
        s->Release();
    }
    ASSERT_EQ(dev->SetTexture(0, cube), gfx::Result::Ok);
    dev->SetSamplerState(0, gfx::SAMP_MINFILTER, gfx::TEXF_POINT);
    dev->SetSamplerState(0, gfx::SAMP_MAGFILTER, gfx::TEXF_POINT);
    dev->SetSamplerState(0, gfx::SAMP_MIPFILTER, gfx::TEXF_NONE);
    dev->HoldContext();
    const char* vs = "#version 450\nvoid main() { gl_Position = vec4(float(gl_VertexID & 1) * 4.0 - 1.0, "
                     "float(gl_VertexID >> 1) * 4.0 - 1.0, 0.0, 1.0); }\n";
    const char* fs = "#version 450\nlayout(binding = 0) uniform samplerCube cube;\n"
                     "layout(location = 0) uniform vec3 dir;\nlayout(location = 0) out vec4 color;\n"
                     "void main() { color = textureLod(cube, dir, 0.0); }\n";
    const GLuint program = glCreateProgram();
    for (const auto& [type, text] : {std::pair{GL_VERTEX_SHADER, vs}, std::pair{GL_FRAGMENT_SHADER, fs}}) {
        const GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        glAttachShader(program, shader);
        glDeleteShader(shader);
    }
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    ASSERT_TRUE(linked);
    GLuint target = 0, frameBuffer = 0, vertexArray = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &target);
    glTextureStorage2D(target, 1, GL_RGBA8, 1, 1);
    glCreateFramebuffers(1, &frameBuffer);
    glNamedFramebufferTexture(frameBuffer, GL_COLOR_ATTACHMENT0, target, 0);
    glCreateVertexArrays(1, &vertexArray);
    GLint previousFrameBuffer = 0, previousArray = 0, previousProgram = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFrameBuffer);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previousArray);
    glGetIntegerv(GL_CURRENT_PROGRAM, &previousProgram);
    glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
    glBindVertexArray(vertexArray);
    glUseProgram(program);
    glViewport(0, 0, 1, 1);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    const auto sample = [&](float x, float y, float z) {
        glUniform3f(0, x, y, z);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        u32 pixel = 0;
        glReadPixels(0, 0, 1, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, &pixel);
        return pixel;
    };
    const auto texel = [](u32 face, u32 x, u32 y) { return 0xFF000000u | (face * 40) << 16 | (y * 200) << 8 | x * 200; };
    EXPECT_EQ(sample(1.0f, 0.5f, 0.5f), texel(0, 0, 0));    // +x: top left is +y, +z
    EXPECT_EQ(sample(1.0f, -0.5f, -0.5f), texel(0, 1, 1));
    EXPECT_EQ(sample(-1.0f, 0.5f, -0.5f), texel(1, 0, 0));  // -x: top left is +y, -z
    EXPECT_EQ(sample(-0.5f, 1.0f, -0.5f), texel(2, 0, 0));  // +y: top left is -x, -z
    EXPECT_EQ(sample(0.5f, 1.0f, 0.5f), texel(2, 1, 1));
    EXPECT_EQ(sample(-0.5f, -1.0f, 0.5f), texel(3, 0, 0));  // -y: top left is -x, +z
    EXPECT_EQ(sample(-0.5f, 0.5f, 1.0f), texel(4, 0, 0));   // +z: top left is -x, +y
    EXPECT_EQ(sample(0.5f, 0.5f, -1.0f), texel(5, 0, 0));   // -z: top left is +x, +y
    EXPECT_EQ(sample(-0.5f, -0.5f, -1.0f), texel(5, 1, 1));
    glUseProgram(static_cast<GLuint>(previousProgram));
    glBindVertexArray(static_cast<GLuint>(previousArray));
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFrameBuffer));
    glDeleteProgram(program);
    glDeleteFramebuffers(1, &frameBuffer);
    glDeleteTextures(1, &target);
    glDeleteVertexArrays(1, &vertexArray);
    dev->ReleaseContext();
    dev->SetTexture(0, nullptr);
    cube->Release();
}

INSTANTIATE_TEST_SUITE_P(Backends, GfxTextureTest, ::testing::Values(gfx::Backend::Null, gfx::Backend::OpenGL),
                         BackendName);

// The game's own null device (what r_device "null" makes) keeps only what something reads
// back: a texture of no special usage and a dynamic buffer hold no copy of what they are
// given, while render targets still clear, take copies and read back, and static buffers
// keep their contents.
class GamesNullDeviceTest : public RenderTestBase {
protected:
    void SetUp() override
    {
        RenderTestBase::SetUp();
        ASSERT_TRUE(rend::InitWith(gfx::CreateSystem(gfx::Backend::Null)));
        ASSERT_TRUE(rend::CreateDevice(gfx::WindowHandle{}, 64, 48, false));
        dev = rend::GetGfxDevice();
    }
    gfx::IGfxDevice* dev = nullptr;
};

TEST_F(GamesNullDeviceTest, TexturesKeepNoPixelsWhileRenderTargetsReadBack)
{
    gfx::ITexture* t = nullptr;
    ASSERT_EQ(dev->CreateTexture(16, 16, 2, gfx::Usage::None, gfx::Format::A8R8G8B8, false, &t), gfx::Result::Ok);
    auto* layer = static_cast<gfx::LayerTexture*>(t);
    gfx::LockedRect lr;
    const gfx::Rect corner{0, 0, 4, 4};
    for (const gfx::Rect* rect : {static_cast<const gfx::Rect*>(nullptr), &corner}) {
        ASSERT_EQ(t->LockRect(0, lr, rect, rect ? 0 : gfx::LOCK_DISCARD), gfx::Result::Ok);
        std::memset(lr.bits, 0x7F, 4 * 4);
        ASSERT_EQ(t->UnlockRect(0), gfx::Result::Ok);
        EXPECT_EQ(layer->GetMemoryBytes(), 0u) << "a written level stays on no copy";
    }
    const std::vector<u8> level1(8 * 8 * 4, 0x33);
    ASSERT_EQ(layer->WriteLevel(0, 1, level1.data()), gfx::Result::Ok);
    EXPECT_EQ(layer->GetMemoryBytes(), 0u);
    ASSERT_EQ(t->LockRect(0, lr, nullptr, gfx::LOCK_READONLY), gfx::Result::Ok);
    EXPECT_EQ(static_cast<u32*>(lr.bits)[0], 0u) << "nothing kept reads as zeroes";
    ASSERT_EQ(t->UnlockRect(0), gfx::Result::Ok);

    // A render target clears and reads back; a copy of the texture onto it brings zeroes.
    gfx::ITexture* rt = nullptr;
    ASSERT_EQ(dev->CreateTexture(16, 16, 1, gfx::Usage::RenderTarget, gfx::Format::A8R8G8B8, true, &rt),
              gfx::Result::Ok);
    gfx::ISurface* target = nullptr;
    ASSERT_EQ(rt->GetSurfaceLevel(0, &target), gfx::Result::Ok);
    ASSERT_EQ(dev->SetRenderTarget(0, target), gfx::Result::Ok);
    ASSERT_EQ(dev->Clear(gfx::CLEAR_TARGET, 0xFF0000FF, 1.0f, 0), gfx::Result::Ok);
    std::vector<u32> pixels(16 * 16);
    ASSERT_EQ(dev->ReadSurface(target, pixels.data(), u32(pixels.size())), gfx::Result::Ok);
    EXPECT_EQ(pixels[0], 0xFF0000FFu);
    EXPECT_EQ(pixels.back(), 0xFF0000FFu);
    gfx::ISurface* source = nullptr;
    ASSERT_EQ(t->GetSurfaceLevel(0, &source), gfx::Result::Ok);
    const gfx::Rect half{0, 0, 16, 8};
    ASSERT_EQ(dev->StretchRect(source, nullptr, target, &half, gfx::TEXF_POINT), gfx::Result::Ok);
    ASSERT_EQ(dev->ReadSurface(target, pixels.data(), u32(pixels.size())), gfx::Result::Ok);
    EXPECT_EQ(pixels[0], 0u);
    EXPECT_EQ(pixels.back(), 0xFF0000FFu);
    EXPECT_EQ(layer->GetMemoryBytes(), 0u) << "the copy's source made no copy of its own";
    source->Release();
    target->Release();
    rt->Release();
    t->Release();
}

TEST_F(GamesNullDeviceTest, DynamicBuffersKeepTheirLargestLockAndStaticOnesTheirContents)
{
    constexpr u32 SIZE = 64 * 1024;
    gfx::IGfxBuffer* dynamic = nullptr;
    ASSERT_EQ(dev->CreateBuffer(gfx::BufferKind::Vertex, SIZE, true, false, &dynamic), gfx::Result::Ok);
    auto* layer = static_cast<gfx::LayerBuffer*>(dynamic);
    void* p = nullptr;
    for (const u32 bytes : {1024u, 4096u, 512u, 4096u}) {
        SCOPED_TRACE(bytes);
        ASSERT_EQ(dynamic->Lock(SIZE - bytes, bytes, gfx::LOCK_NOOVERWRITE, &p), gfx::Result::Ok);
        std::memset(p, 0x5A, bytes);
        ASSERT_EQ(dynamic->Unlock(), gfx::Result::Ok);
        EXPECT_EQ(layer->GetMemoryBytes(), bytes == 1024u ? 1024u : 4096u) << "the largest lock so far, not the buffer";
    }
    dynamic->Release();

    gfx::IGfxBuffer* fixed = nullptr;
    ASSERT_EQ(dev->CreateBuffer(gfx::BufferKind::Index16, 256, false, false, &fixed), gfx::Result::Ok);
    ASSERT_EQ(fixed->Lock(0, 256, 0, &p), gfx::Result::Ok);
    for (u32 i = 0; i < 256; ++i)
        static_cast<u8*>(p)[i] = static_cast<u8>(i);
    ASSERT_EQ(fixed->Unlock(), gfx::Result::Ok);
    ASSERT_EQ(fixed->Lock(100, 8, gfx::LOCK_READONLY, &p), gfx::Result::Ok);
    EXPECT_EQ(static_cast<u8*>(p)[5], 105u) << "a static buffer keeps what it was given";
    ASSERT_EQ(fixed->Unlock(), gfx::Result::Ok);
    fixed->Release();
}

// The conversion table: each format's bytes for one A8R8G8B8 value, and the value read
// back from them.
struct CodecCase {
    const char* name;
    gfx::Format format;
    u32 input;
    std::vector<u8> bytes;
    u32 decoded;
};

class PixelCodecTest : public ::testing::TestWithParam<CodecCase> {};

TEST_P(PixelCodecTest, EncodesByteExactAndDecodesWithRepeatedBits)
{
    const CodecCase& c = GetParam();
    ASSERT_EQ(gfx::GetFormatBytes(c.format), c.bytes.size());
    std::vector<u8> out(c.bytes.size(), 0xEE);
    ASSERT_TRUE(gfx::EncodePixels(c.format, &c.input, 1, out.data()));
    EXPECT_EQ(out, c.bytes);
    u32 back = 0;
    ASSERT_TRUE(gfx::DecodePixels(c.format, c.bytes.data(), 1, &back));
    EXPECT_EQ(back, c.decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PixelCodecTest,
    ::testing::Values(CodecCase{"A8R8G8B8", gfx::Format::A8R8G8B8, 0x80FF4020, {0x20, 0x40, 0xFF, 0x80}, 0x80FF4020},
                      CodecCase{"X8R8G8B8", gfx::Format::X8R8G8B8, 0x00FF4020, {0x20, 0x40, 0xFF, 0x00}, 0xFFFF4020},
                      CodecCase{"R8G8B8", gfx::Format::R8G8B8, 0x80FF4020, {0x20, 0x40, 0xFF}, 0xFFFF4020},
                      // red 0xFF -> 11111, green 0x40 -> 010000, blue 0x20 -> 00100
                      CodecCase{"R5G6B5", gfx::Format::R5G6B5, 0x80FF4020, {0x04, 0xFA}, 0xFFFF4121},
                      CodecCase{"A1R5G5B5", gfx::Format::A1R5G5B5, 0x80FF4020, {0x04, 0xFD}, 0xFFFF4221},
                      CodecCase{"X1R5G5B5", gfx::Format::X1R5G5B5, 0x00FF4020, {0x04, 0x7D}, 0xFFFF4221},
                      CodecCase{"A4R4G4B4", gfx::Format::A4R4G4B4, 0x80FF4020, {0x42, 0x8F}, 0x88FF4422},
                      CodecCase{"X4R4G4B4", gfx::Format::X4R4G4B4, 0x80FF4020, {0x42, 0x8F}, 0xFFFF4422},
                      CodecCase{"A8", gfx::Format::A8, 0x80FF4020, {0x80}, 0x80000000},
                      CodecCase{"A8L8", gfx::Format::A8L8, 0x80FFFFFF, {0xFF, 0x80}, 0x80FFFFFF},
                      CodecCase{"A8B8G8R8", gfx::Format::A8B8G8R8, 0x80FF4020, {0xFF, 0x40, 0x20, 0x80}, 0x80FF4020}),
    [](const ::testing::TestParamInfo<CodecCase>& info) { return std::string(info.param.name); });

TEST(PixelCodec, FormatsWithoutACodecWriteNothing)
{
    u32 in = 0xFFFFFFFF;
    u8 out[16] = {};
    EXPECT_FALSE(gfx::EncodePixels(gfx::Format::R32F, &in, 1, out));
    EXPECT_FALSE(gfx::EncodePixels(gfx::Format::DXT1, &in, 1, out));
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(gfx::GetRowPitch(gfx::Format::DXT5, 5), 32u);
    EXPECT_EQ(gfx::GetLevelBytes(gfx::Format::DXT1, 1, 1), 8u);
}

} // namespace
} // namespace zel::test
