// The debugger window: toolbar, keys, commands, the splitter, a stop and the settings.
#include <cstring>

#include "kernel/FileServer.h"
#include "kernel/Log.h"
#include "platform/debugger/GtkDebuggerCallbacks.h"

namespace zel {

namespace {

// One slot of the toolbar. A row with command 0 only makes a gap, so its tooltip is never read and
// may be null.
struct GtkdbgButtonDef {
    int command; // 0: a separator
    const char* tooltip;
};

// The row order is the order on screen. The 14 rows with a command each take one entry of
// m_buttons in BuildToolbar, which does no bounds check, so a new row needs room there too. A
// command that should be greyed out also needs a case in GtkdbgButtonMask.
constexpr GtkdbgButtonDef GTKDBG_BUTTONS[] = {
    {DBGCMD_OPEN, "Open an existing file to debug (Ctrl+O)"},
    {DBGCMD_REOPEN, "Reopen current document (Ctrl+R)"},
    {0, nullptr},
    {DBGCMD_COPY, "Copy selected text to clipboard (Ctrl+C)"},
    {DBGCMD_SELECT_ALL, "Select all (Ctrl+A)"},
    {DBGCMD_FIND, "Find text (Ctrl+F)"},
    {DBGCMD_TOGGLE_OUTLINING, "Toggle outlining (Ctrl+L)"},
    {0, nullptr},
    {DBGCMD_ATTACH, "Enable debugging"},
    {DBGCMD_DETACH, "Disable debugging"},
    {0, nullptr},
    {DBGCMD_CONTINUE, "Continue execution (F5)"},
    {DBGCMD_SUSPEND, "Suspend program (Shift+F5)"},
    {0, nullptr},
    {DBGCMD_STEP_INTO, "Step into expression (F11)"},
    {DBGCMD_STEP_OVER, "Step over expression (F10)"},
    {DBGCMD_STEP_OUT, "Step out of expression (Shift+F11)"},
    {0, nullptr},
    {DBGCMD_TOGGLE_BREAKPOINT, "Toggle breakpoint (F9)"},
};

// One shortcut. OnKey lower-cases the pressed key and compares mods for equality, so letters are
// listed in lower case and mods must name every modifier that is held, out of Ctrl, Shift and Alt.
struct GtkdbgKey {
    guint key;
    GdkModifierType mods;
    int command;
};

constexpr GdkModifierType GTKDBG_CTRL = GDK_CONTROL_MASK;
constexpr GdkModifierType GTKDBG_SHIFT = GDK_SHIFT_MASK;
constexpr GdkModifierType GTKDBG_ALT = GDK_MOD1_MASK;
constexpr GdkModifierType GTKDBG_NONE = GdkModifierType(0);

// The 17 keys of the window.
constexpr GtkdbgKey GTKDBG_KEYS[] = {
    {GDK_KEY_o, GTKDBG_CTRL, DBGCMD_OPEN},
    {GDK_KEY_r, GTKDBG_CTRL, DBGCMD_REOPEN},
    {GDK_KEY_c, GTKDBG_CTRL, DBGCMD_COPY},
    {GDK_KEY_a, GTKDBG_CTRL, DBGCMD_SELECT_ALL},
    {GDK_KEY_f, GTKDBG_CTRL, DBGCMD_FIND},
    {GDK_KEY_l, GTKDBG_CTRL, DBGCMD_TOGGLE_OUTLINING},
    {GDK_KEY_F5, GTKDBG_NONE, DBGCMD_CONTINUE},
    {GDK_KEY_F5, GTKDBG_SHIFT, DBGCMD_SUSPEND},
    {GDK_KEY_F11, GTKDBG_NONE, DBGCMD_STEP_INTO},
    {GDK_KEY_F10, GTKDBG_NONE, DBGCMD_STEP_OVER},
    {GDK_KEY_F11, GTKDBG_SHIFT, DBGCMD_STEP_OUT},
    {GDK_KEY_F9, GTKDBG_NONE, DBGCMD_TOGGLE_BREAKPOINT},
    {GDK_KEY_Tab, GTKDBG_CTRL, DBGCMD_NEXT_DOCUMENT},
    {GDK_KEY_F3, GTKDBG_NONE, DBGCMD_FIND_NEXT},
    {GDK_KEY_F3, GTKDBG_SHIFT, DBGCMD_FIND_PREVIOUS},
    {GDK_KEY_m, GTKDBG_ALT, DBGCMD_FOCUS_FUNCTIONS},
    {GDK_KEY_g, GTKDBG_CTRL, DBGCMD_GO_TO_LINE},
};

// Translates a command into its bit in the mask given to SetButtonStates. Zero means that no bit
// governs the command: open, copy, select all, find, outlining and the breakpoint toggle fall
// there, and their buttons stay as they are.
u32 GtkdbgButtonMask(int command)
{
    switch (command) {
    case DBGCMD_REOPEN: return DEBUGGER_BUTTON_REOPEN;
    case DBGCMD_ATTACH: return DEBUGGER_BUTTON_ATTACH;
    case DBGCMD_DETACH: return DEBUGGER_BUTTON_DETACH;
    case DBGCMD_CONTINUE: return DEBUGGER_BUTTON_CONTINUE;
    case DBGCMD_SUSPEND: return DEBUGGER_BUTTON_SUSPEND;
    case DBGCMD_STEP_INTO: return DEBUGGER_BUTTON_STEP_INTO;
    case DBGCMD_STEP_OVER: return DEBUGGER_BUTTON_STEP_OVER;
    case DBGCMD_STEP_OUT: return DEBUGGER_BUTTON_STEP_OUT;
    default: return 0;
    }
}

} // namespace

// ---- callbacks ----

void GtkDebuggerCallbacks::OnButton(GtkToolButton* button, gpointer self)
{
    // BuildToolbar stored the command on the button itself, so one handler serves the whole bar. A
    // button without that data would read as 0, which RunCommand ignores.
    const int command = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "zel-command"));
    static_cast<GtkDebuggerView*>(self)->RunCommand(command);
}

gboolean GtkDebuggerCallbacks::OnKey(GtkWidget*, GdkEventKey* event, gpointer self)
{
    // TRUE ends the handling of the key here. FALSE lets GTK pass it on, for instance to the text
    // field that has the focus.
    return static_cast<GtkDebuggerView*>(self)->OnKey(event) ? TRUE : FALSE;
}

gboolean GtkDebuggerCallbacks::OnDelete(GtkWidget*, GdkEvent*, gpointer self)
{
    // Closing resumes a stopped game and asks the game to stop the debugger, which then
    // destroys the window.
    static_cast<GtkDebuggerView*>(self)->m_core.RequestClose();
    // TRUE suppresses GTK's default answer to the event, which would destroy the window at once
    // while the view still holds pointers to its widgets.
    return TRUE;
}

// Runs on moves and resizes of the window, which keeps the published rectangle current without
// anyone having to ask GTK for it later.
gboolean GtkDebuggerCallbacks::OnConfigure(GtkWidget*, GdkEvent*, gpointer self)
{
    static_cast<GtkDebuggerView*>(self)->PublishSettings();
    return FALSE;
}

void GtkDebuggerCallbacks::OnPanedAllocate(GtkWidget*, GdkRectangle*, gpointer self)
{
    static_cast<GtkDebuggerView*>(self)->PlaceSplitter();
}

// The position changes both when the user drags the bar and when the code sets it. Only the first
// may alter the stored ratio, so changes made under m_placingSplitter are ignored.
void GtkDebuggerCallbacks::OnPanedMoved(GObject*, GParamSpec*, gpointer self)
{
    GtkDebuggerView& v = *static_cast<GtkDebuggerView*>(self);
    if (v.m_placingSplitter)
        return;
    const int height = gtk_widget_get_allocated_height(v.m_paned);
    const int position = gtk_paned_get_position(GTK_PANED(v.m_paned));
    const double ratio = DebuggerSplitterRatio(position, height, v.m_splitter);
    v.m_splitter = ratio;
    // The ratio is turned back into pixels to see whether the bar stands where that ratio puts it.
    // If not, the bar is moved there.
    const int allowed = DebuggerSplitterPosition(ratio, height);
    if (allowed != position && height > 0) {
        // Setting the position emits notify::position from inside the call. Without the flag this
        // handler would enter itself again.
        v.m_placingSplitter = true;
        gtk_paned_set_position(GTK_PANED(v.m_paned), allowed);
        v.m_placingSplitter = false;
    }
    v.PublishSettings();
}

// ---- window ----

GtkWidget* GtkDebuggerView::BuildToolbar()
{
    GtkWidget* toolbar = gtk_toolbar_new();
    gtk_toolbar_set_style(GTK_TOOLBAR(toolbar), GTK_TOOLBAR_ICONS);
    // Counts buttons, not table rows. Open gets 0 and Reopen 1, but Copy gets 2 although it is the
    // fourth row, since the separator takes no index.
    int index = 0;
    for (const GtkdbgButtonDef& def : GTKDBG_BUTTONS) {
        if (!def.command) {
            gtk_toolbar_insert(GTK_TOOLBAR(toolbar), gtk_separator_tool_item_new(), -1);
            continue;
        }
        GtkWidget* image = gtk_image_new_from_pixbuf(GetDebuggerCommandImage(def.command));
        GtkToolItem* item = nullptr;
        // Open is the one button with an arrow beside it. The arrow drops down m_recentMenu, while
        // a click on the button proper still emits "clicked" and goes through OnButton like the
        // others.
        if (def.command == DBGCMD_OPEN) {
            item = gtk_menu_tool_button_new(image, "Open");
            m_recentMenu = gtk_menu_new();
            gtk_menu_tool_button_set_menu(GTK_MENU_TOOL_BUTTON(item), m_recentMenu);
            gtk_menu_tool_button_set_arrow_tooltip_text(GTK_MENU_TOOL_BUTTON(item), "Recent files");
            m_openButton = GTK_WIDGET(item);
        } else {
            item = gtk_tool_button_new(image, nullptr);
        }
        gtk_tool_item_set_tooltip_text(item, def.tooltip);
        // The number is packed into the pointer value, so nothing has to be freed. OnButton and
        // SetButtonStates both read it back under this same key.
        g_object_set_data(G_OBJECT(item), "zel-command", GINT_TO_POINTER(def.command));
        g_signal_connect(item, "clicked", G_CALLBACK(&GtkDebuggerCallbacks::OnButton), this);
        gtk_toolbar_insert(GTK_TOOLBAR(toolbar), item, -1);
        m_buttons[index++] = GTK_WIDGET(item);
    }
    // The function list fills the rest of the bar.
    GtkToolItem* holder = gtk_tool_item_new();
    gtk_tool_item_set_expand(holder, TRUE);
    m_functions = gtk_combo_box_text_new_with_entry();
    gtk_widget_set_tooltip_text(m_functions, "Functions of the document (Alt+M)");
    gtk_widget_set_margin_start(m_functions, 8);
    gtk_container_add(GTK_CONTAINER(holder), m_functions);
    gtk_toolbar_insert(GTK_TOOLBAR(toolbar), holder, -1);
    GtkDebuggerCallbacks::ConnectFunctionList(*this);
    return toolbar;
}

// Builds the widgets, connects the signals and only then marks the view alive and shows it. The
// core hears of the result either way: OnWindowFailed leaves m_alive unset, OnWindowReady comes
// after the first refresh and publication.
void GtkDebuggerView::Create()
{
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!m_window) {
        m_core.OnWindowFailed("GTK could not create the debugger window");
        return;
    }
    gtk_window_set_title(GTK_WINDOW(m_window), "Script Debugger");
    gtk_window_set_default_size(GTK_WINDOW(m_window), 800, 600);
    gtk_widget_set_size_request(m_window, 640, 480);
    gtk_window_set_icon(GTK_WINDOW(m_window), GetDebuggerImage(DBGIMG_ARROW));

    // The panes use the desktop's sans face; sources and the log DejaVu Sans Mono.
    GtkCssProvider* css = gtk_css_provider_new();
    // The length of -1 means a zero-terminated string. The rule applies to widgets of the screen
    // that carry the style class zel-mono.
    gtk_css_provider_load_from_data(css,
                                    ".zel-mono { font-family: \"DejaVu Sans Mono\", monospace; font-size: 10pt; }",
                                    -1, nullptr);
    gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(m_window), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The screen holds its own reference to the provider, so the one from gtk_css_provider_new can
    // go.
    g_object_unref(css);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), BuildToolbar(), FALSE, FALSE, 0);
    m_paned = gtk_paned_new(GTK_ORIENTATION_VERTICAL);
    // Both halves grow with the window, and neither can be squeezed below its minimum size.
    gtk_paned_pack1(GTK_PANED(m_paned), BuildDocuments(), TRUE, FALSE);
    gtk_paned_pack2(GTK_PANED(m_paned), BuildPanes(), TRUE, FALSE);
    gtk_box_pack_start(GTK_BOX(box), m_paned, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(m_window), box);

    g_signal_connect(m_window, "key-press-event", G_CALLBACK(&GtkDebuggerCallbacks::OnKey), this);
    g_signal_connect(m_window, "delete-event", G_CALLBACK(&GtkDebuggerCallbacks::OnDelete), this);
    g_signal_connect(m_window, "configure-event", G_CALLBACK(&GtkDebuggerCallbacks::OnConfigure), this);
    // These two handlers form a pair: the first turns the ratio into a position when the pane gets
    // its size, the second turns a dragged position into the ratio.
    g_signal_connect(m_paned, "size-allocate", G_CALLBACK(&GtkDebuggerCallbacks::OnPanedAllocate), this);
    g_signal_connect(m_paned, "notify::position", G_CALLBACK(&GtkDebuggerCallbacks::OnPanedMoved), this);

    // Has to be set before the calls below, because PublishSettings returns at once while it is
    // false, including when a configure event arrives during showing.
    m_alive = true;
    gtk_widget_show_all(m_window);
    RefreshWatches();
    RefreshBreakpoints();
    PublishSettings();
    m_core.OnWindowReady();
}

// Tears the view down and reports OnWindowClosed on both paths, so the core gets its answer even
// if the window was never created or is already gone.
void GtkDebuggerView::Destroy()
{
    if (!m_alive) {
        m_core.OnWindowClosed();
        return;
    }
    // Must come first: it reads the rectangle and the documents from live widgets and does nothing
    // once m_alive is cleared.
    PublishSettings();
    m_alive = false;
    // The handlers are disconnected before the monitor is released, so a late file change cannot
    // call into a view that is going away.
    for (auto& m : m_monitors) {
        g_signal_handlers_disconnect_by_data(m.second, this);
        g_file_monitor_cancel(m.second);
        g_object_unref(m.second);
    }
    m_monitors.clear();
    if (m_findDialog)
        gtk_widget_destroy(m_findDialog);
    m_findDialog = nullptr;
    // The children die with the window, but pointers such as those in m_buttons are not reset. The
    // m_alive test at the top of methods like RunCommand and SetButtonStates keeps them from being
    // used.
    gtk_widget_destroy(m_window);
    m_window = nullptr;
    m_docViews.clear();
    // The list stores are not widgets. The view owns a reference to each and has to drop it
    // itself.
    if (m_localsStore)
        g_object_unref(m_localsStore);
    if (m_watchStore)
        g_object_unref(m_watchStore);
    if (m_stackStore)
        g_object_unref(m_stackStore);
    if (m_bpStore)
        g_object_unref(m_bpStore);
    m_localsStore = m_watchStore = nullptr;
    m_stackStore = m_bpStore = nullptr;
    m_core.OnWindowClosed(); // the last act: the core may now free the window object
}

// Puts the bar where m_splitter says for the present height. The ratio is the lasting value and
// the pixel position is derived from it, so resizing the window keeps the proportion.
void GtkDebuggerView::PlaceSplitter()
{
    if (m_placingSplitter)
        return;
    const int height = gtk_widget_get_allocated_height(m_paned);
    const int position = DebuggerSplitterPosition(m_splitter, height);
    // A height of zero means that the pane has no size yet. An unchanged position must not be set
    // again, since this runs from size-allocate and setting a position can ask for another
    // allocation.
    if (height <= 0 || position == gtk_paned_get_position(GTK_PANED(m_paned)))
        return;
    // Keeps OnPanedMoved from computing a new ratio out of the rounded pixel position, which would
    // let the ratio drift with each resize.
    m_placingSplitter = true;
    gtk_paned_set_position(GTK_PANED(m_paned), position);
    m_placingSplitter = false;
}

void GtkDebuggerView::Present()
{
    if (m_window)
        gtk_window_present(GTK_WINDOW(m_window));
}

void GtkDebuggerView::UpdateTitle()
{
    const int selected = m_docs.GetSelected();
    const std::string title = DebuggerDocList::Title(m_docs.Get(selected).path);
    gtk_window_set_title(GTK_WINDOW(m_window), title.c_str());
}

bool GtkDebuggerView::OnKey(GdkEventKey* event)
{
    // Lock keys and mouse buttons also show up in the state. With Num Lock on, Ctrl+O carries an
    // extra bit; after masking only Ctrl remains and the table row matches.
    const GdkModifierType mods =
        GdkModifierType(event->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK));
    // With Caps Lock on, Ctrl+O arrives as a capital O. Lower-casing makes it match, while a held
    // Shift still shows in mods.
    guint key = gdk_keyval_to_lower(event->keyval);
    if (key == GDK_KEY_ISO_Left_Tab)
        key = GDK_KEY_Tab;
    for (const GtkdbgKey& k : GTKDBG_KEYS) {
        if (k.key != key || k.mods != mods)
            continue;
        // Text fields keep their own copy and select all.
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(m_window));
        // A GtkEntry is editable in this sense but a GtkTextView is not, so with the focus in a
        // text view the command still runs on the current document.
        if ((k.command == DBGCMD_COPY || k.command == DBGCMD_SELECT_ALL) && focus && GTK_IS_EDITABLE(focus))
            return false;
        // The key counts as handled even if RunCommand finds the command not allowed at the
        // moment, such as F10 while the game runs.
        RunCommand(k.command);
        return true;
    }
    return false;
}

// Greys the buttons in or out by the given bits. Buttons whose command has no bit are left alone,
// and empty entries of m_buttons are skipped.
void GtkDebuggerView::SetButtonStates(u32 enabled)
{
    if (!m_alive)
        return;
    m_enabled = enabled;
    for (GtkWidget* button : m_buttons) {
        if (!button)
            continue;
        const u32 mask = GtkdbgButtonMask(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "zel-command")));
        if (mask)
            gtk_widget_set_sensitive(button, (enabled & mask) != 0);
    }
}

// Toolbar and keys both end here. Each command checks the state for itself, because a shortcut
// arrives even when its button is greyed out.
void GtkDebuggerView::RunCommand(int command)
{
    if (!m_alive)
        return;
    const u32 flags = m_core.GetFlags();
    const bool attached = m_core.IsAttached();
    const bool stopped = (flags & DEBUGGER_BROKEN) != 0;
    const bool error = (flags & DEBUGGER_ERROR) != 0;
    Doc* doc = Current();
    switch (command) {
    case DBGCMD_OPEN: OpenFileDialog(); break;
    case DBGCMD_REOPEN:
        // Not while stopped, and not for a document without a file behind it.
        if (!stopped && !m_docs.Get(m_docs.GetSelected()).path.empty())
            OpenDocument(m_docs.Get(m_docs.GetSelected()).path, true);
        break;
    case DBGCMD_COPY:
        if (doc)
            gtk_text_buffer_copy_clipboard(GTK_TEXT_BUFFER(doc->buffer),
                                           gtk_widget_get_clipboard(m_window, GDK_SELECTION_CLIPBOARD));
        break;
    case DBGCMD_SELECT_ALL:
        if (doc) {
            GtkTextIter start, end;
            gtk_text_buffer_get_bounds(GTK_TEXT_BUFFER(doc->buffer), &start, &end);
            gtk_text_buffer_select_range(GTK_TEXT_BUFFER(doc->buffer), &start, &end);
        }
        break;
    case DBGCMD_FIND: ShowFind(); break;
    case DBGCMD_TOGGLE_OUTLINING: FoldAll(); break;
    case DBGCMD_FIND_NEXT: FindNext(true); break;
    case DBGCMD_FIND_PREVIOUS: FindNext(false); break;
    // The combo box is a container. Its child is the text entry, which is what has to receive the
    // focus for typing.
    case DBGCMD_FOCUS_FUNCTIONS: gtk_widget_grab_focus(gtk_bin_get_child(GTK_BIN(m_functions))); break;
    case DBGCMD_GO_TO_LINE: GoToLineDialog(); break;
    case DBGCMD_ATTACH:
        if (!attached && !stopped)
            m_core.Attach();
        break;
    case DBGCMD_DETACH:
        if (attached && !stopped)
            m_core.Detach();
        break;
    case DBGCMD_CONTINUE:
        // Continue is allowed after an error, the steps below are not: with both DEBUGGER_BROKEN
        // and DEBUGGER_ERROR set, F5 works and F10 does nothing.
        if (attached && stopped)
            m_core.Continue();
        break;
    case DBGCMD_SUSPEND:
        if (attached && !stopped)
            m_core.RequestBreak();
        break;
    case DBGCMD_STEP_INTO:
        if (attached && stopped && !error)
            m_core.StepInto();
        break;
    case DBGCMD_STEP_OVER:
        if (attached && stopped && !error)
            m_core.StepOver();
        break;
    case DBGCMD_STEP_OUT:
        if (attached && stopped && !error)
            m_core.StepOut();
        break;
    case DBGCMD_TOGGLE_BREAKPOINT:
        // Works both while the game runs and while it is stopped. The breakpoint is named by path
        // and line, so the document needs a path.
        if (attached && doc && !m_docs.Get(m_docs.GetSelected()).path.empty())
            ToggleBreakpointAt(m_docs.Get(m_docs.GetSelected()).path, CaretLine());
        break;
    case DBGCMD_NEXT_DOCUMENT:
        // The time is passed in milliseconds: 5,250,000 microseconds become 5250. The monotonic
        // clock does not jump when the system time is changed.
        if (m_docs.GetCount() > 1)
            ShowDocument(m_docs.NextDocument(u64(g_get_monotonic_time() / 1000)));
        break;
    default: break;
    }
}

// ---- a stop ----

void GtkDebuggerView::ShowStop(const DebuggerStop& stop)
{
    if (!m_alive)
        return;
    m_stopped = true;
    m_stop = stop;
    // The function list is read while the game stays stopped.
    if (m_core.RebuildFunctionList()) {
        // Reached only if the rebuild succeeded. Otherwise m_funcs keeps the entries from before,
        // and FillFunctionList below works with those.
        const FuncList& list = m_core.GetFuncList();
        m_funcs.clear();
        for (u32 i = 0; i < list.GetEntryCount(); ++i) {
            const FuncListEntry& e = list.GetEntry(i);
            m_funcs.push_back(Function{list.GetFullName(e).CStr(), e.info.source.CStr(), e.info.firstLine,
                                       e.info.lastLine});
        }
    }
    // If the file is missing or does not open, the current document stays and no line is marked,
    // but the panes are still refreshed for the stop.
    if (FileServer::Get()->FileExists(stop.file.c_str(), FILE_ACCESS_TRUSTED) && OpenDocument(stop.file, false)) {
        GoToLine(stop.line - 1);
        SetCurrentLineMark(m_docs.GetSelected(), stop.line - 1);
    }
    FillFunctionList();
    RefreshLocals();
    RefreshWatches();
    FillCallStack();
    Present();
}

// Undoes the display of a stop: the line mark and the call stack go, while the open documents
// stay.
void GtkDebuggerView::Resumed()
{
    if (!m_alive)
        return;
    m_stopped = false;
    SetCurrentLineMark(-1, -1);
    if (m_stackStore)
        gtk_list_store_clear(m_stackStore);
    m_stackRows.clear();
    PublishSettings();
}

void GtkDebuggerView::ShowMessage(const std::string& caption, const std::string& text)
{
    if (!m_alive)
        return;
    // The text goes through "%s" because it may contain percent signs, which would otherwise be
    // read as format directives.
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(m_window), GTK_DIALOG_DESTROY_WITH_PARENT,
                                               GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
    // The dialog is shown without waiting for an answer, so the call returns at once and the
    // dialog destroys itself on any response.
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
}

// ---- settings ----

void GtkDebuggerView::ApplySettings(const DebuggerSettings& settings)
{
    if (!m_alive)
        return;
    const DebuggerWindowPlacement& w = settings.window;
    // Nothing saved yet (the settings' defaults): the window keeps its 800 by 600. A saved
    // rectangle is fitted to the work area of the monitor it names (the primary one when
    // it names none): the file may come from a larger screen or be edited.
    DebuggerScreenArea area;
    GdkDisplay* display = gtk_widget_get_display(m_window);
    GdkMonitor* monitor = display ? gdk_display_get_monitor_at_point(display, int(w.left), int(w.top)) : nullptr;
    if (!monitor && display)
        monitor = gdk_display_get_primary_monitor(display);
    if (monitor) {
        GdkRectangle r{};
        gdk_monitor_get_workarea(monitor, &r);
        area = {r.x, r.y, r.width, r.height};
    }
    int x = 0, y = 0, width = 0, height = 0;
    if (FitDebuggerWindow(w, area, x, y, width, height)) {
        gtk_window_move(GTK_WINDOW(m_window), x, y);
        gtk_window_resize(GTK_WINDOW(m_window), width, height);
    }
    // Only a ratio strictly between 0 and 1 is taken, so 0.7 replaces the present one while 0 or 1
    // leaves it unchanged.
    if (w.splitter > 0 && w.splitter < 1)
        m_splitter = w.splitter;
    PlaceSplitter();
    m_openFolder = settings.currentDir;
    // Walks the saved list from its end: for A, B, C the calls run C, B, A, so A is the last one
    // added. Files that no longer exist are dropped.
    for (auto it = settings.recentFiles.rbegin(); it != settings.recentFiles.rend(); ++it)
        if (FileServer::Get()->FileExists(it->c_str(), FILE_ACCESS_TRUSTED))
            m_docs.AddRecent(*it);
    RefreshRecentMenu();

    int active = -1;
    int first = -1;
    for (size_t i = 0; i < settings.docs.size() && i < DEBUGGER_DOC_LIMIT; ++i) {
        const DebuggerDoc& d = settings.docs[i];
        if (!OpenDocument(d.file, false))
            continue;
        // Looked up by path, since the loop counter does not fit once an entry has failed to open:
        // the second saved file may then be the first document.
        const int index = m_docs.Find(d.file);
        if (first < 0)
            first = index;
        if (d.active)
            active = index;
        DebuggerDocument& record = m_docs.Get(index);
        const u64 saved = (u64(d.timeHigh) << 32) | u64(d.timeLow);
        // A file changed since the save opens unfolded at its first line.
        if (saved == record.lastWrite) {
            // The record is filled first, because RestoreDocState is given only the index and has
            // to find the state there.
            record.fold = d.fold;
            record.caretLine = d.line;
            RestoreDocState(index);
        }
    }
    // If the saved active document did not open, the first one that did takes its place. If none
    // opened, both stay at -1 and nothing is shown.
    if (active < 0)
        active = first;
    if (active >= 0)
        ShowDocument(active);
    RefreshWatches();
    RefreshBreakpoints();
    PublishSettings();
}

// Takes a snapshot of the view's state for FillSettings. All widget access happens here, so a
// reader of the settings needs only the lock and never touches GTK.
void GtkDebuggerView::PublishSettings()
{
    if (!m_alive)
        return;
    DebuggerSettings s;
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(GTK_WINDOW(m_window), &x, &y);
    gtk_window_get_size(GTK_WINDOW(m_window), &width, &height);
    s.window.left = x;
    s.window.top = y;
    // The rectangle is kept as edges, not as a size: a window at 100, 50 of 800 by 600 is stored
    // with right 900 and bottom 650.
    s.window.right = x + width;
    s.window.bottom = y + height;
    s.window.splitter = m_splitter;
    s.currentDir = m_openFolder;
    s.recentFiles = m_docs.GetRecent();
    // Brings the record of the selected document up to date before the loop below reads caret line
    // and folds from the records.
    SaveDocState(m_docs.GetSelected());
    for (int i = 0; i < m_docs.GetCount(); ++i) {
        const DebuggerDocument& d = m_docs.Get(i);
        if (d.path.empty())
            continue;
        DebuggerDoc doc;
        doc.file = d.path;
        doc.active = i == m_docs.GetSelected();
        doc.line = d.caretLine;
        doc.fold = d.fold;
        // A double holds whole numbers exactly only up to 2^53, so the 64-bit time is split into
        // halves that both fit. A value of 2^32 + 5 gives 1 and 5, and ApplySettings joins them
        // again for its comparison.
        doc.timeHigh = double(d.lastWrite >> 32);
        doc.timeLow = double(d.lastWrite & 0xFFFFFFFFu);
        s.docs.push_back(doc);
    }
    // The snapshot is built before the lock is taken, so a reader waits only for the move.
    std::lock_guard<std::mutex> guard(m_settingsLock);
    m_settings = std::move(s);
}

// Copies the last published snapshot. Only these four fields are written; anything else in the
// caller's settings keeps its value.
void GtkDebuggerView::FillSettings(DebuggerSettings& settings)
{
    std::lock_guard<std::mutex> guard(m_settingsLock);
    settings.currentDir = m_settings.currentDir;
    settings.recentFiles = m_settings.recentFiles;
    settings.window = m_settings.window;
    settings.docs = m_settings.docs;
}

} // namespace zel
