// The user interface's script classes, registered in their fixed order (which gives their
// class indices). Classes whose code has not landed yet are registered by name and place
// so that their indices and the is-a relations stay those of the finished toolkit; the
// others are named here by their own descriptors.
#include "kernel/ClassRegistry.h"
#include "kernel/Log.h"
#include "ui/UiManager.h"
#include "ui/UiDrawer.h"
#include "ui/VertexStream.h"
#include "ui/misc/UiResource.h"
#include "ui/misc/UiSound.h"
#include "ui/misc/WndFrame.h"
#include "ui/misc/WndLayer.h"
#include "ui/windows/ButtonWnd.h"
#include "ui/windows/CheckButtonWnd.h"
#include "ui/windows/ComboBoxWnd.h"
#include "ui/windows/EditWnd.h"
#include "ui/windows/MsgBoxWnd.h"
#include "ui/windows/ProgressBarWnd.h"
#include "ui/windows/ScrollWnd.h"
#include "ui/windows/StringList.h"
#include "ui/windows/TextBoxWnd.h"
#include "ui/windows/WndList.h"
#include "ui/windows/Wnd.h"

namespace zel {

namespace {

// These references are aliases, not copies: registration has to change the real descriptors.
// Binding them takes just an address, so it does not depend on which source file is initialised
// first.
ClassDesc& g_wndFrame = WndFrame::s_classDesc;
ClassDesc& g_borderFrame = BorderFrame::s_classDesc;
ClassDesc& g_wndLayer = WndLayer::s_classDesc;
ClassDesc& g_textureLayer = TextureLayer::s_classDesc;
ClassDesc& g_frameLayer = FrameLayer::s_classDesc;
ClassDesc& g_textLayer = TextLayer::s_classDesc;
ClassDesc& g_buttonWnd = ButtonWnd::s_classDesc;
ClassDesc& g_checkButtonWnd = CheckButtonWnd::s_classDesc;
ClassDesc& g_radioButtonWnd = RadioButtonWnd::s_classDesc;
ClassDesc& g_scrollWnd = ScrollWnd::s_classDesc;
ClassDesc& g_wndList = WndList::s_classDesc;
ClassDesc& g_stringList = StringList::s_classDesc;
ClassDesc& g_comboBoxWnd = ComboBoxWnd::s_classDesc;
ClassDesc& g_sliderWnd = SliderWnd::s_classDesc;
ClassDesc& g_editWnd = EditWnd::s_classDesc;
ClassDesc& g_textBoxWnd = TextBoxWnd::s_classDesc;
ClassDesc& g_progressBarWnd = ProgressBarWnd::s_classDesc;
ClassDesc& g_uiDrawer = UiDrawer::s_classDesc;
ClassDesc& g_iUiResource = IUiResource::s_classDesc;
ClassDesc& g_resString = UiResourceString::s_classDesc;
ClassDesc& g_resTexture = UiResourceTexture::s_classDesc;
ClassDesc& g_resWndFrame = UiResourceWndFrame::s_classDesc;
ClassDesc& g_resCursor = UiResourceCursor::s_classDesc;
ClassDesc& g_resObj = UiResourceObj::s_classDesc;
ClassDesc& g_resColor = UiResourceColor::s_classDesc;
ClassDesc& g_resSound = UiResourceSound::s_classDesc;
ClassDesc& g_uiSound = UiSound::s_classDesc;
ClassDesc& g_vertexStream = VertexStream::s_classDesc;

} // namespace

// Can be called again: descriptors already in the registry are passed over. The result is false if
// any registration failed in this run.
bool UiManager::RegisterScriptClasses()
{
    // A new class belongs at the end, since inserting one shifts the index of each class after it.
    // Base layers and resources stand ahead of the kinds derived from them.
    ClassDesc* const CLASSES[] = {
        &UiManager::s_classDesc, &UiObj::s_classDesc, &Wnd::s_classDesc, &g_wndFrame, &g_borderFrame, &g_wndLayer,
        &g_textureLayer, &g_frameLayer, &g_textLayer, &g_buttonWnd, &MsgBoxWnd::s_classDesc, &Animation::s_classDesc,
        &g_checkButtonWnd, &g_radioButtonWnd, &g_scrollWnd, &g_wndList, &g_stringList, &g_comboBoxWnd, &g_sliderWnd,
        &g_editWnd, &g_textBoxWnd, &g_progressBarWnd, &TooltipWnd::s_classDesc, &g_uiDrawer, &g_iUiResource,
        &g_resString, &g_resTexture, &g_resWndFrame, &g_resCursor, &g_resObj, &g_resColor, &g_resSound, &g_uiSound,
        &g_vertexStream};
    bool ok = true;
    for (ClassDesc* desc : CLASSES) {
        // The sign is tested first, as -1 cast to u32 would become 4294967295. An index alone is
        // not enough: the registry must hold this very descriptor there, otherwise it is
        // registered anew.
        if (desc->typeIndex >= 0 && ClassRegistry::GetAt(static_cast<u32>(desc->typeIndex)) == desc)
            continue;
        // Register stands to the left of the && so that it runs even after an earlier failure; the
        // other way round, the first failure would skip all later classes.
        ok = ClassRegistry::Register(desc) && ok;
    }
    return ok;
}

} // namespace zel
