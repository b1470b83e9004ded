// The GTK signal handlers of the debugger window: static functions with the view as
// user data, friends of the view. Private to the debugger layer.
#pragma once

#include "platform/debugger/GtkDebuggerView.h"

namespace zel {

// Carries GTK's signals into a GtkDebuggerView. The signal handlers take the view as their last
// argument, the gpointer given to g_signal_connect, cast it back and work on the view's own
// members, so the struct holds no state and is never needed as an object. The pane handlers follow
// one path: turn the GTK row path into indices, change the core or a model through the view, then
// let the view refill its store. Handlers that return gboolean follow GTK's rule that TRUE ends
// the handling of the event.
struct GtkDebuggerCallbacks {
    // Window and toolbar.
    static void OnButton(GtkToolButton* button, gpointer self);
    static gboolean OnKey(GtkWidget* widget, GdkEventKey* event, gpointer self);
    static gboolean OnDelete(GtkWidget* widget, GdkEvent* event, gpointer self);
    static gboolean OnConfigure(GtkWidget* widget, GdkEvent* event, gpointer self);
    static void OnPanedAllocate(GtkWidget* widget, GdkRectangle* area, gpointer self);
    static void OnPanedMoved(GObject* paned, GParamSpec* pspec, gpointer self);

    // Documents and source views.
    static void OnSwitchPage(GtkNotebook* book, GtkWidget* page, guint index, gpointer self);
    static void OnLineMark(GtkSourceView* view, GtkTextIter* iter, GdkEvent* event, gpointer self);
    static void OnCaret(GtkTextBuffer* buffer, GtkTextIter* iter, GtkTextMark* mark, gpointer self);
    static gboolean OnTooltip(GtkWidget* widget, gint x, gint y, gboolean keyboard, GtkTooltip* tooltip,
                              gpointer self);
    static void OnFoldQuery(GtkSourceGutterRenderer* renderer, GtkTextIter* start, GtkTextIter* end,
                            GtkSourceGutterRendererState state, gpointer self);
    static gboolean OnFoldActivatable(GtkSourceGutterRenderer* renderer, GtkTextIter* iter, GdkRectangle* area,
                                      GdkEvent* event, gpointer self);
    static void OnFoldActivate(GtkSourceGutterRenderer* renderer, GtkTextIter* iter, GdkRectangle* area,
                               GdkEvent* event, gpointer self);
    static gboolean OnTabButton(GtkWidget* box, GdkEventButton* event, gpointer self);
    static void OnDirectoryChanged(GFileMonitor* monitor, GFile* file, GFile* other, GFileMonitorEvent event,
                                   gpointer self);
    static void OnRecent(GtkMenuItem* item, gpointer self);
    static void OnFunctionChosen(GtkComboBox* combo, gpointer self);
    static gboolean OnFunctionMatch(GtkEntryCompletion* completion, const gchar* key, GtkTreeIter* iter,
                                    gpointer self);
    static gboolean OnFunctionCompleted(GtkEntryCompletion* completion, GtkTreeModel* model, GtkTreeIter* iter,
                                        gpointer self);
    static void ConnectFunctionList(GtkDebuggerView& view);

    // Panes.
    static gboolean OnTestExpand(GtkTreeView* view, GtkTreeIter* iter, GtkTreePath* path, gpointer self);
    // Undoes what OnTestExpand loaded, so the next expansion asks the core for the members again.
    static void OnCollapsed(GtkTreeView* view, GtkTreeIter* iter, GtkTreePath* path, gpointer self);
    // Serves both value trees. The signal brings only the renderer and a path text, so a mark on
    // the renderer tells which tree was edited.
    static void OnValueEdited(GtkCellRendererText* renderer, gchar* path, gchar* text, gpointer self);
    static void OnWatchNameEdited(GtkCellRendererText* renderer, gchar* path, gchar* text, gpointer self);
    // Acts on Delete and BackSpace at a stop; other keys return FALSE and go on to the tree view.
    static gboolean OnWatchKey(GtkWidget* widget, GdkEventKey* event, gpointer self);
    static void OnDragGet(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* data, guint info,
                          guint time, gpointer self);
    // Reads the dropped data as text, and an empty result of DebuggerDroppedWatch refuses the
    // drop.
    static void OnDrop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data,
                       guint info, guint time, gpointer self);
    static void OnStackActivated(GtkTreeView* view, GtkTreePath* path, GtkTreeViewColumn* column, gpointer self);
    // The path comes as text such as "3", not as a GtkTreePath, and is parsed before use.
    static void OnBreakpointToggled(GtkCellRendererToggle* renderer, gchar* path, gpointer self);
    static void OnConditionEdited(GtkCellRendererText* renderer, gchar* path, gchar* text, gpointer self);
    // Returns FALSE when no row is selected, which leaves the key to GTK.
    static gboolean OnBreakpointKey(GtkWidget* widget, GdkEventKey* event, gpointer self);
    static void OnBreakpointActivated(GtkTreeView* view, GtkTreePath* path, GtkTreeViewColumn* column,
                                      gpointer self);
};

} // namespace zel
