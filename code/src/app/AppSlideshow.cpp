// The application's side of the logo and credits slide shows: starting one, the reduced
// frame that draws it, and what happens when one ends.
#include "app/Application.h"
#include "app/AppDevTools.h"

#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "platform/gfx/GfxDevice.h"
#include "rendersystem/Device.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/QuadBatch.h"
#include "app/GamepadCallbacks.h"

namespace zel {

bool AppSubsystems::IsSlideShowRunning()
{
    Application* app = GetApplication();
    return app && app->GetSlideshow().IsRunning();
}

void AppSubsystems::SlideShowFrame(float rt)
{
    if (Application* app = GetApplication())
        app->RenderSlideshowFrame(rt);
}

bool Application::StartSlideshow(const char* file, int kind, bool crossfade)
{
    if (m_slideshow.IsRunning())
        return false;
    m_slideshow.Finish();
    m_slideshow.SetListener(this);
    if (!m_slideshow.LoadConfig(file, kind))
        return false;
    devtools::HideConsole();
    m_slideshow.Start(crossfade);
    UpdateInputMode();
    return true;
}

void Application::RenderSlideshowFrame(float rt)
{
    if (!rend::GetGfxDevice() || rend::IsReleasedForReset() || rend::TestDevice() != 1)
        return;
    if (m_slideshow.IsRunning()) {
        rend::MeshRenderer::SetupFrameConstants();
        m_slideshow.Update(rt);
    }
    devtools::DrawConsole();
    // The frame runs at once: the caller waited for the jobs, and this wait lets the draw
    // job run on this thread when there is no worker.
    rend::QuadBatch::Get().Upload();
    rend::MeshRenderer::SubmitFrame();
    m_subsystems->WaitForDrawJob();
    GamepadCallbacks::PollGamepads();
    if (m_slideshow.TakeFinished() && m_slideshow.GetListener()) {
        // Finish has cleared the skip request, so the flag is false.
        m_slideshow.GetListener()->OnSlideshowEnded(m_slideshow.GetKind(), m_slideshow.IsSkipRequested());
    }
}

void Application::OnSlideshowStarted(int kind)
{
    ZEL_LOG_INFO("Application: slide show %d started", kind);
}

void Application::OnSlideshowEnded(int kind, bool)
{
    UpdateInputMode();
    if (kind == SLIDESHOW_CREDITS || kind == SLIDESHOW_FINAL_CREDITS) {
        KernelMessage msg;
        msg.id = MSG_CREDITS_ENDED;
        msg.param1 = kind;
        Kernel::Get()->PostMessage(msg);
        return;
    }
    // The logos lead into the first level, or the asset preview the command line asks for.
    StartFirstLevel();
}

} // namespace zel
