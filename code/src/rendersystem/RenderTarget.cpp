/*
 * Redirects drawing into a texture and afterwards puts back the color target, depth surface and
 * viewport that were set before. One session at a time lives in s_rt: RenderToTexStart fills it,
 * RenderToTexFinish empties it, and a non-null target marks it as running. Depth surfaces are
 * shared per width class and outlive a session, until a device reset or ShutdownRenderTargets
 * releases them.
 */
#include "rendersystem/RenderTarget.h"

#include <algorithm>

#include "kernel/Log.h"
#include "platform/gfx/GfxDevice.h"
#include "rendersystem/Device.h"
#include "rendersystem/RenderState.h"
#include "rendersystem/TexMap.h"
#include "rendersystem/Texture.h"

namespace zel::rend {

namespace {

// The surface pointers here are owned references, given back through Drop.
struct RenderTargetState {
    gfx::ISurface* target = nullptr;
    gfx::ISurface* savedColor = nullptr;
    gfx::ISurface* savedDepth = nullptr;
    // A second reference to a cached surface, so that emptying the cache during a session does not
    // take the bound depth away.
    gfx::ISurface* ownDepth = nullptr;
    gfx::Viewport savedViewport;
    bool withDepth = false;
    bool keepDepth = false;
    gfx::ISurface* depthCache[RT_DEPTH_CLASS_COUNT] = {};
};
RenderTargetState s_rt;

void Drop(gfx::ISurface*& s)
{
    if (s)
        s->Release();
    s = nullptr;
}

void ReleaseDepthCache()
{
    for (gfx::ISurface*& s : s_rt.depthCache)
        Drop(s);
}

// The cached depth surfaces do not survive a reset; they are made again on demand.
class DepthResetListener final : public IDeviceResetListener {
public:
    void ReleaseDeviceObjects() override { ReleaseDepthCache(); }
    void RecreateDeviceObjects() override {}
};
DepthResetListener s_listener;

// The class's surface, made (again) when missing or smaller than w x h in either
// dimension. Null when it cannot be made (logged).
gfx::ISurface* DepthFor(u32 sizeClass, u32 w, u32 h)
{
    gfx::ISurface*& cached = s_rt.depthCache[sizeClass];
    u32 width = w;
    u32 height = h;
    if (cached) {
        const gfx::SurfaceDesc d = cached->GetDesc();
        // The class comes from the width alone, so the height has to be compared as well.
        if (d.width >= w && d.height >= h)
            return cached;
        // A larger target of the class: one surface large enough for both.
        width = std::max(d.width, w);
        // Growing keeps the larger side of each: a cached 200 x 100 asked for 150 x 300 becomes
        // 200 x 300.
        height = std::max(d.height, h);
        Drop(cached);
    }
    gfx::ISurface* made = nullptr;
    const gfx::Result r = GetGfxDevice()->CreateDepthStencilSurface(width, height, GetDeviceFormats().alphaDepth, 0,
                                                                    true, &made);
    SetLastResult(r);
    if (!gfx::Succeeded(r)) {
        ZEL_LOG_ERROR("RenderToTexStart:: Cannot create zsurface :%s", GetErrorName(r));
        return nullptr;
    }
    // The slot is filled only on success. After a failure it stays null and the next start tries
    // again.
    cached = made;
    AddDeviceResetListener(&s_listener, RELEASE_RENDER_TARGET_DEPTH, RECREATE_RENDER_TARGETS);
    return cached;
}

// What a failed start took, given back.
void Abandon(bool pushedDepth)
{
    if (pushedDepth)
        PopStateKind(SK_DEPTH);
    // A null target also lets the next start through again.
    Drop(s_rt.target);
    Drop(s_rt.savedColor);
    Drop(s_rt.savedDepth);
    Drop(s_rt.ownDepth);
}

} // namespace

int GetRenderTargetSizeClass(u32 width)
{
    if (width < RT_MIN_WIDTH)
        return -1;
    // The bit length picks the class: 256 has 9 bits and gives class 3, 511 gives 3 too, and 512
    // gives 4. __builtin_clz is undefined for zero, so RT_MIN_WIDTH must stay above it.
    const int bits = 32 - __builtin_clz(width);
    const int sizeClass = bits - 6;
    return sizeClass < static_cast<int>(RT_DEPTH_CLASS_COUNT) ? sizeClass : -1;
}

gfx::ISurface* GetRenderTargetDepthSurface(u32 sizeClass)
{
    return sizeClass < RT_DEPTH_CLASS_COUNT ? s_rt.depthCache[sizeClass] : nullptr;
}

bool IsRenderToTexActive()
{
    return s_rt.target != nullptr;
}

bool RenderToTexStart(Texture* texture, bool withDepth, bool keepDepth)
{
    if (s_rt.target) {
        ZEL_LOG_ERROR("RenderToTexStart:: Cannot setup multiple RT");
        return false;
    }
    gfx::IGfxDevice* device = GetGfxDevice();
    if (!device || !texture || !texture->GetTexMap())
        return false;
    u32 w = 0;
    u32 h = 0;
    texture->GetSize(w, h);
    const gfx::Viewport viewport{0, 0, w, h, 0.0f, 1.0f};
    s_rt.target = texture->GetTexMap()->GetSurfaceLevel0();
    if (!s_rt.target)
        return false;
    gfx::Result r = device->GetRenderTarget(0, &s_rt.savedColor);
    SetLastResult(r);
    if (!gfx::Succeeded(r)) {
        ZEL_LOG_ERROR("RenderToTexStart:: Cannot get RT");
        Abandon(false);
        return false;
    }
    if (!keepDepth) {
        r = device->GetDepthStencilSurface(&s_rt.savedDepth);
        // A device without a depth surface set has none to give back: that is no failure.
        if (!gfx::Succeeded(r) && r != gfx::Result::NotAvailable) {
            SetLastResult(r);
            ZEL_LOG_ERROR("RenderToTexStart:: Cannot get depth stencil");
            Abandon(false);
            return false;
        }
    }
    // Must be read before SetViewport replaces it at the end of the start.
    s_rt.savedViewport = GetViewport();
    if (withDepth && !keepDepth) {
        const int sizeClass = GetRenderTargetSizeClass(w);
        if (sizeClass < 0) {
            ZEL_LOG_ERROR("RenderToTexStart:: Rt is too large for %d x %d", static_cast<int>(w), static_cast<int>(w));
            Abandon(false);
            return false;
        }
        // When no surface can be made the start still goes on, with a null depth surface bound.
        s_rt.ownDepth = DepthFor(static_cast<u32>(sizeClass), w, h);
        if (s_rt.ownDepth)
            s_rt.ownDepth->AddRef();
    }
    // Without depth the depth state is pushed as 0 for the whole session; the finish pops it, or
    // Abandon if the target is refused.
    const bool pushed = !withDepth;
    if (pushed)
        PushStateKind(SK_DEPTH, 0);
    s_rt.withDepth = withDepth;
    s_rt.keepDepth = keepDepth;
    r = device->SetRenderTarget(0, s_rt.target);
    CountSwitch(SWITCH_RENDER_TARGET);
    SetLastResult(r);
    if (!gfx::Succeeded(r)) {
        ZEL_LOG_ERROR("RenderToTexStart:: Cannot set rt");
        Abandon(pushed);
        return false;
    }
    if (!keepDepth) {
        // A failure here is only logged. The start still succeeds, so the caller has to finish it.
        r = device->SetDepthStencilSurface(withDepth ? s_rt.ownDepth : nullptr);
        CountSwitch(SWITCH_SAMPLES);
        SetLastResult(r);
        if (!gfx::Succeeded(r))
            ZEL_LOG_ERROR("RenderToTexStart:: Cannot set depth stencil surface");
    }
    SetViewport(viewport);
    return true;
}

void RenderToTexFinish()
{
    if (!s_rt.target)
        return;
    gfx::IGfxDevice* device = GetGfxDevice();
    // Ends the session; the saved fields stay filled for the steps below.
    Drop(s_rt.target);
    if (device) {
        if (s_rt.savedColor) {
            SetLastResult(device->SetRenderTarget(0, s_rt.savedColor));
            CountSwitch(SWITCH_RENDER_TARGET);
        }
        // savedDepth is null when the device had no depth surface, and then null is set again.
        if (!s_rt.keepDepth) {
            SetLastResult(device->SetDepthStencilSurface(s_rt.savedDepth));
            CountSwitch(SWITCH_SAMPLES);
        }
    }
    // Mirrors the push made by a start without depth, to keep the state stack balanced.
    if (!s_rt.withDepth)
        PopStateKind(SK_DEPTH);
    SetViewport(s_rt.savedViewport);
    Drop(s_rt.savedColor);
    Drop(s_rt.savedDepth);
    Drop(s_rt.ownDepth);
}

void ShutdownRenderTargets()
{
    // A session still running is closed first, which restores the device and drops its reference
    // to the cached depth.
    RenderToTexFinish();
    ReleaseDepthCache();
    RemoveDeviceResetListener(&s_listener);
}

} // namespace zel::rend
