// The user interface's script classes, registered in their fixed order (which gives their
// class indices). Classes whose code has not landed yet are registered by name and place
// so that their indices and the is-a relations stay those of the finished toolkit.
#include "kernel/ClassRegistry.h"
#include "kernel/Log.h"
#include "ui/UiManager.h"
#include "ui/UiDrawer.h"
#include "ui/VertexStream.h"
#include "ui/misc/UiResource.h"
#include "ui/misc/UiSound.h"
#include "ui/misc/WndFrame.h"
#include "ui/misc/WndLayer.h"
#include "ui/windows/Wnd.h"

namespace zel {

namespace {

ClassDesc g_buttonWnd = {"ButtonWnd", 0, nullptr, nullptr, &Wnd::s_classDesc};
ClassDesc g_animation = {"Animation", 0, nullptr, nullptr, &zelUnk::s_classDesc};
ClassDesc g_checkButtonWnd = {"CheckButtonWnd", 0, nullptr, nullptr, &g_buttonWnd};
ClassDesc g_radioButtonWnd = {"RadioButtonWnd", 0, nullptr, nullptr, &g_checkButtonWnd};
ClassDesc g_scrollWnd = {"ScrollWnd", 0, nullptr, nullptr, &Wnd::s_classDesc};
ClassDesc g_wndList = {"WndList", 0, nullptr, nullptr, &Wnd::s_classDesc};
ClassDesc g_stringList = {"StringList", 0, nullptr, nullptr, &Wnd::s_classDesc};
ClassDesc g_comboBoxWnd = {"ComboBoxWnd", 0, nullptr, nullptr, &Wnd::s_classDesc};
ClassDesc g_sliderWnd = {"SliderWnd", 0, nullptr, nullptr, &g_scrollWnd};
ClassDesc g_editWnd = {"EditWnd", 0, nullptr, nullptr, &Wnd::s_classDesc};
ClassDesc g_textBoxWnd = {"TextBoxWnd", 0, nullptr, nullptr, &Wnd::s_classDesc};
ClassDesc g_progressBarWnd = {"ProgressBarWnd", 0, nullptr, nullptr, &Wnd::s_classDesc};

} // namespace

bool UiManager::RegisterScriptClasses()
{
    ClassDesc* const CLASSES[] = {
        &UiManager::s_classDesc,       &UiObj::s_classDesc,           &Wnd::s_classDesc,
        &WndFrame::s_classDesc,        &BorderFrame::s_classDesc,     &WndLayer::s_classDesc,
        &TextureLayer::s_classDesc,    &FrameLayer::s_classDesc,      &TextLayer::s_classDesc,
        &g_buttonWnd,                  &MsgBoxWnd::s_classDesc,       &g_animation,
        &g_checkButtonWnd,             &g_radioButtonWnd,             &g_scrollWnd,
        &g_wndList,                    &g_stringList,                 &g_comboBoxWnd,
        &g_sliderWnd,                  &g_editWnd,                    &g_textBoxWnd,
        &g_progressBarWnd,             &TooltipWnd::s_classDesc,      &UiDrawer::s_classDesc,
        &IUiResource::s_classDesc,     &UiResourceString::s_classDesc, &UiResourceTexture::s_classDesc,
        &UiResourceWndFrame::s_classDesc, &UiResourceCursor::s_classDesc, &UiResourceObj::s_classDesc,
        &UiResourceColor::s_classDesc, &UiResourceSound::s_classDesc, &UiSound::s_classDesc,
        &VertexStream::s_classDesc};
    bool ok = true;
    for (ClassDesc* desc : CLASSES) {
        if (desc->typeIndex >= 0 && ClassRegistry::GetAt(static_cast<u32>(desc->typeIndex)) == desc)
            continue;
        ok = ClassRegistry::Register(desc) && ok;
    }
    return ok;
}

} // namespace zel
