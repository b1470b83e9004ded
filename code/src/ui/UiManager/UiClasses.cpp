// The user interface's script classes, registered in their fixed order (which gives their
// class indices). Classes whose code has not landed yet are registered by name and place
// so that their indices and the is-a relations stay those of the finished toolkit.
#include "kernel/ClassRegistry.h"
#include "kernel/Log.h"
#include "ui/UiManager.h"
#include "ui/windows/Wnd.h"

namespace zel {

namespace {

ClassDesc g_wndFrame = {"WndFrame", 0, nullptr, nullptr, &zelUnk::s_classDesc};
ClassDesc g_borderFrame = {"BorderFrame", 0, nullptr, nullptr, &g_wndFrame};
ClassDesc g_wndLayer = {"WndLayer", 0, nullptr, nullptr, &zelUnk::s_classDesc};
ClassDesc g_textureLayer = {"TextureLayer", 0, nullptr, nullptr, &g_wndLayer};
ClassDesc g_frameLayer = {"FrameLayer", 0, nullptr, nullptr, &g_wndLayer};
ClassDesc g_textLayer = {"TextLayer", 0, nullptr, nullptr, &g_wndLayer};
ClassDesc g_buttonWnd = {"ButtonWnd", 0, nullptr, nullptr, &Wnd::s_classDesc};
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
ClassDesc g_uiDrawer = {"UiDrawer", 0, nullptr, nullptr, &zelUnk::s_classDesc};
ClassDesc g_iUiResource = {"IUiResource", 0, nullptr, nullptr, &zelUnk::s_classDesc};
ClassDesc g_resString = {"UiResourceString", 0, nullptr, nullptr, &g_iUiResource};
ClassDesc g_resTexture = {"UiResourceTexture", 0, nullptr, nullptr, &g_iUiResource};
ClassDesc g_resWndFrame = {"UiResourceWndFrame", 0, nullptr, nullptr, &g_iUiResource};
ClassDesc g_resCursor = {"UiResourceCursor", 0, nullptr, nullptr, &g_iUiResource};
ClassDesc g_resObj = {"UiResourceObj", 0, nullptr, nullptr, &g_iUiResource};
ClassDesc g_resColor = {"UiResourceColor", 0, nullptr, nullptr, &g_iUiResource};
ClassDesc g_resSound = {"UiResourceSound", 0, nullptr, nullptr, &g_iUiResource};
ClassDesc g_uiSound = {"UiSound", 0, nullptr, nullptr, &zelUnk::s_classDesc};
ClassDesc g_vertexStream = {"VertexStream", 0, nullptr, nullptr, &zelUnk::s_classDesc};

} // namespace

bool UiManager::RegisterScriptClasses()
{
    ClassDesc* const CLASSES[] = {
        &UiManager::s_classDesc, &UiObj::s_classDesc, &Wnd::s_classDesc, &g_wndFrame, &g_borderFrame, &g_wndLayer,
        &g_textureLayer, &g_frameLayer, &g_textLayer, &g_buttonWnd, &MsgBoxWnd::s_classDesc, &Animation::s_classDesc,
        &g_checkButtonWnd, &g_radioButtonWnd, &g_scrollWnd, &g_wndList, &g_stringList, &g_comboBoxWnd, &g_sliderWnd,
        &g_editWnd, &g_textBoxWnd, &g_progressBarWnd, &TooltipWnd::s_classDesc, &g_uiDrawer, &g_iUiResource,
        &g_resString, &g_resTexture, &g_resWndFrame, &g_resCursor, &g_resObj, &g_resColor, &g_resSound, &g_uiSound,
        &g_vertexStream};
    bool ok = true;
    for (ClassDesc* desc : CLASSES) {
        if (desc->typeIndex >= 0 && ClassRegistry::GetAt(static_cast<u32>(desc->typeIndex)) == desc)
            continue;
        ok = ClassRegistry::Register(desc) && ok;
    }
    return ok;
}

} // namespace zel
