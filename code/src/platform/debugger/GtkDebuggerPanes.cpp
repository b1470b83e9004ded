// The lower panes: locals, watches, call stack, breakpoints and log.
#include <algorithm>
#include <cstring>

#include "kernel/FileServer.h"
#include "kernel/Log.h"
#include "platform/debugger/GtkDebuggerCallbacks.h"

namespace zel {

namespace {

// Builds and fills the lower notebook: two value trees, the call stack, the breakpoint list and
// the log. A handler turns a GTK path into row indices, changes the debugger core or a model, and
// the stores are then refilled from there, so they hold copies and are not where the data lives.
// m_stopped gates the questions about values, and m_fillingValues keeps the tree handlers quiet
// during a refill. Rows are matched by position, so a store and its model must be kept in step.
enum GtkdbgValueColumn { GTKDBG_VALUE_NAME, GTKDBG_VALUE_VALUE, GTKDBG_VALUE_TYPE, GTKDBG_VALUE_PLACEHOLDER };
// The order must match the column types given to gtk_list_store_new for m_stackStore: a pixbuf,
// then two strings.
enum GtkdbgStackColumn { GTKDBG_STACK_IMAGE, GTKDBG_STACK_FRAME, GTKDBG_STACK_WHAT };
// Matches the five types of m_bpStore; the line number is stored as text.
enum GtkdbgBreakColumn { GTKDBG_BP_ACTIVE, GTKDBG_BP_IMAGE, GTKDBG_BP_FILE, GTKDBG_BP_LINE, GTKDBG_BP_CONDITION };

DebuggerRowPath GtkdbgRowPath(GtkTreePath* path)
{
    gint depth = 0;
    gint* indices = gtk_tree_path_get_indices_with_depth(path, &depth);
    // The indices belong to the GtkTreePath, so they are copied out before the caller frees it.
    // The path "2:0" becomes {2, 0}: the first member of the third row.
    return DebuggerRowPath(indices, indices + depth);
}

DebuggerRowPath GtkdbgRowPathOf(const gchar* pathText)
{
    // GTK returns null for a text it cannot parse; that becomes an empty path, which the callers
    // must check before taking its first index.
    GtkTreePath* path = gtk_tree_path_new_from_string(pathText);
    DebuggerRowPath out = path ? GtkdbgRowPath(path) : DebuggerRowPath();
    if (path)
        gtk_tree_path_free(path);
    return out;
}

GtkWidget* GtkdbgScrolled(GtkWidget* child)
{
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(scroll), child);
    return scroll;
}

// The column owns the renderer. A caller that needs it, to make cells editable or to connect
// "edited", passes rendererOut; others pass null.
GtkTreeViewColumn* GtkdbgTextColumn(GtkWidget* view, const char* title, int column, GtkCellRenderer** rendererOut)
{
    GtkCellRenderer* renderer = gtk_cell_renderer_text_new();
    GtkTreeViewColumn* c = gtk_tree_view_column_new_with_attributes(title, renderer, "text", column, nullptr);
    gtk_tree_view_column_set_resizable(c, TRUE);
    gtk_tree_view_column_set_expand(c, TRUE);
    gtk_tree_view_append_column(GTK_TREE_VIEW(view), c);
    if (rendererOut)
        *rendererOut = renderer;
    return c;
}

// A column of an image and a text, appended to the view.
GtkTreeViewColumn* GtkdbgImageTextColumn(GtkWidget* view, const char* title, int imageColumn, int textColumn)
{
    GtkTreeViewColumn* c = gtk_tree_view_column_new();
    gtk_tree_view_column_set_title(c, title);
    GtkCellRenderer* image = gtk_cell_renderer_pixbuf_new();
    // The image keeps its natural width while the text, packed with TRUE, takes the rest of the
    // column.
    gtk_tree_view_column_pack_start(c, image, FALSE);
    gtk_tree_view_column_add_attribute(c, image, "pixbuf", imageColumn);
    GtkCellRenderer* text = gtk_cell_renderer_text_new();
    gtk_tree_view_column_pack_start(c, text, TRUE);
    gtk_tree_view_column_add_attribute(c, text, "text", textColumn);
    gtk_tree_view_column_set_expand(c, TRUE);
    gtk_tree_view_column_set_resizable(c, TRUE);
    gtk_tree_view_append_column(GTK_TREE_VIEW(view), c);
    return c;
}

// A lower tab's label: its image, then its name.
GtkWidget* GtkdbgTabLabel(const char* name, DebuggerImage image)
{
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(GetDebuggerImage(image)), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), gtk_label_new(name), FALSE, FALSE, 0);
    // A notebook does not show custom tab labels along with its pages, so the label is shown here.
    gtk_widget_show_all(box);
    return box;
}

// The text after the first ":1: " of an error, or the whole text.
std::string GtkdbgErrorOutput(const std::string& text)
{
    // Cuts the chunk name and line number off a message: "x:1: bad symbol" becomes "bad symbol".
    // The 4 is the length of the searched text.
    const size_t at = text.find(":1: ");
    return at == std::string::npos ? text : text.substr(at + 4);
}

} // namespace

// What the value trees ask of the core at a stop.
class GtkDebuggerView::CoreSource final : public IDebuggerValueSource {
public:
    // Keeps only a reference to the core. It is made on the stack for one request and must not
    // outlive it.
    explicit CoreSource(ScriptDebugger& core) : m_core(core) {}
    bool GetMembers(const std::string& expression, const std::vector<std::string>& special,
                    std::vector<DebuggerValue>& out) override
    {
        return m_core.GetMembers(expression.c_str(), special, out);
    }
    bool Modify(const std::string& lhs, const std::string& rhs, std::string& result) override
    {
        return m_core.Modify(lhs.c_str(), rhs.c_str(), result);
    }

private:
    ScriptDebugger& m_core;
};

// ---- callbacks ----

gboolean GtkDebuggerCallbacks::OnTestExpand(GtkTreeView* view, GtkTreeIter* iter, GtkTreePath* path, gpointer self)
{
    // Members are loaded on demand: this runs before the row opens, and its result decides. TRUE
    // refuses the expansion, FALSE lets it go on with the children just put in.
    GtkDebuggerView& v = *static_cast<GtkDebuggerView*>(self);
    const bool watch = GTK_WIDGET(view) == v.m_watchView;
    DebuggerValueTree& tree = watch ? v.m_watches : v.m_locals;
    GtkTreeStore* store = watch ? v.m_watchStore : v.m_localsStore;
    // Members are asked of the core, so only at a stop.
    if (!v.m_stopped || v.m_fillingValues)
        return TRUE;
    const DebuggerRowPath rowPath = GtkdbgRowPath(path);
    GtkDebuggerView::CoreSource source(v.m_core);
    // The model is expanded first; if it fails, the store still has its placeholder and the row
    // stays closed.
    if (!tree.Expand(rowPath, source))
        return TRUE;
    GtkTreeIter child;
    // Takes away the first child until none is left, which clears the placeholder. The iterator is
    // fetched anew each time because removal changes it.
    while (gtk_tree_model_iter_children(GTK_TREE_MODEL(store), &child, iter))
        gtk_tree_store_remove(store, &child);
    // Uses the same path that Expand has just accepted, since the result of Find is used without a
    // null check.
    v.AppendValueRows(store, iter, tree.Find(rowPath)->children);
    return FALSE;
}

void GtkDebuggerCallbacks::OnCollapsed(GtkTreeView* view, GtkTreeIter* iter, GtkTreePath* path, gpointer self)
{
    GtkDebuggerView& v = *static_cast<GtkDebuggerView*>(self);
    // While FillValueStore runs, the model already holds its new rows; a collapse signalled by
    // clearing the store must not change them.
    if (v.m_fillingValues)
        return;
    const bool watch = GTK_WIDGET(view) == v.m_watchView;
    DebuggerValueTree& tree = watch ? v.m_watches : v.m_locals;
    GtkTreeStore* store = watch ? v.m_watchStore : v.m_localsStore;
    tree.Collapse(GtkdbgRowPath(path));
    GtkTreeIter child;
    while (gtk_tree_model_iter_children(GTK_TREE_MODEL(store), &child, iter))
        gtk_tree_store_remove(store, &child);
    // Without a child GTK would draw no expander, and the row could not be opened again.
    gtk_tree_store_insert_with_values(store, nullptr, iter, -1, GTKDBG_VALUE_PLACEHOLDER, TRUE, -1);
}

void GtkDebuggerCallbacks::OnValueEdited(GtkCellRendererText* renderer, gchar* path, gchar* text, gpointer self)
{
    GtkDebuggerView& v = *static_cast<GtkDebuggerView*>(self);
    // BuildValueView sets this mark on the watch tree's renderer alone.
    const bool watch = g_object_get_data(G_OBJECT(renderer), "zel-watch") != nullptr;
    v.EditValue(watch, GtkdbgRowPathOf(path), text);
}

void GtkDebuggerCallbacks::OnWatchNameEdited(GtkCellRendererText*, gchar* path, gchar* text, gpointer self)
{
    static_cast<GtkDebuggerView*>(self)->EditWatchName(GtkdbgRowPathOf(path), text);
}

gboolean GtkDebuggerCallbacks::OnWatchKey(GtkWidget*, GdkEventKey* event, gpointer self)
{
    GtkDebuggerView& v = *static_cast<GtkDebuggerView*>(self);
    if ((event->keyval != GDK_KEY_Delete && event->keyval != GDK_KEY_BackSpace) || !v.m_stopped)
        return FALSE;
    // Every selected watch but the new-watch row goes.
    GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(v.m_watchView));
    // Returns a list of path copies, which have to be freed along with the list.
    GList* rows = gtk_tree_selection_get_selected_rows(selection, nullptr);
    std::vector<std::string> names;
    // The new-watch row comes last: with 3 watches there are 4 rows and last is 3, so indices 0 to
    // 2 may be removed.
    const int last = int(v.m_watches.GetRows().size()) - 1;
    for (GList* r = rows; r; r = r->next) {
        const DebuggerRowPath p = GtkdbgRowPath(static_cast<GtkTreePath*>(r->data));
        // A longer path is a member inside a watch, which cannot be removed by itself.
        if (p.size() == 1 && p[0] < last)
            names.push_back(v.m_watches.GetRows()[size_t(p[0])].value.name);
    }
    g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    // Removal goes by name, with the names copied beforehand, so the positions need not hold while
    // the core's list shrinks. One refresh at the end rebuilds the rows.
    for (const std::string& name : names)
        v.m_core.RemoveWatch(name.c_str());
    if (!names.empty())
        v.RefreshWatches();
    return TRUE;
}

void GtkDebuggerCallbacks::OnDragGet(GtkWidget* widget, GdkDragContext*, GtkSelectionData* data, guint, guint,
                                     gpointer self)
{
    GtkDebuggerView& v = *static_cast<GtkDebuggerView*>(self);
    if (!v.m_stopped)
        return;
    const bool watch = widget == v.m_watchView;
    GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(widget));
    GtkTreeModel* model = nullptr;
    GtkTreeIter iter;
    if (!gtk_tree_selection_get_selected(selection, &model, &iter))
        return;
    GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
    std::string expression;
    const bool ok = (watch ? v.m_watches : v.m_locals).RowExpression(GtkdbgRowPath(path), true, expression);
    // The path is a copy owned here and is freed whether or not an expression was found.
    gtk_tree_path_free(path);
    if (ok)
        gtk_selection_data_set_text(data, expression.c_str(), int(expression.size()));
}

void GtkDebuggerCallbacks::OnDrop(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                                  guint time, gpointer self)
{
    GtkDebuggerView& v = *static_cast<GtkDebuggerView*>(self);
    // Gives a newly allocated string, or null when the data is not text; g_free takes either.
    guchar* text = gtk_selection_data_get_text(data);
    const std::string watch = text ? DebuggerDroppedWatch(reinterpret_cast<const char*>(text)) : std::string();
    g_free(text);
    if (watch.empty()) {
        gtk_drag_finish(context, FALSE, FALSE, time);
        return;
    }
    v.AddWatch(watch);
    gtk_drag_finish(context, TRUE, FALSE, time);
}

void GtkDebuggerCallbacks::OnStackActivated(GtkTreeView*, GtkTreePath* path, GtkTreeViewColumn*, gpointer self)
{
    // The list is flat, so the first index is the position in m_stackRows.
    const DebuggerRowPath p = GtkdbgRowPath(path);
    if (!p.empty())
        static_cast<GtkDebuggerView*>(self)->ActivateStackRow(p[0]);
}

// The toggle renderer only reports the click and does not change the store. The flip is made in
// the breakpoint model, and the refill then shows the state the model really has.
void GtkDebuggerCallbacks::OnBreakpointToggled(GtkCellRendererToggle*, gchar* path, gpointer self)
{
    GtkDebuggerView& v = *static_cast<GtkDebuggerView*>(self);
    const DebuggerRowPath p = GtkdbgRowPathOf(path);
    if (p.empty())
        return;
    // The current rows bound the index and supply the old tick state.
    const std::vector<DebuggerBreakpointView> rows = v.m_breakpoints.Rows();
    if (p[0] < int(rows.size()))
        v.m_breakpoints.SetTicked(p[0], !rows[size_t(p[0])].row.active); // a refused 129th stays unticked
    v.RefreshBreakpoints();
}

void GtkDebuggerCallbacks::OnConditionEdited(GtkCellRendererText*, gchar* path, gchar* text, gpointer self)
{
    GtkDebuggerView& v = *static_cast<GtkDebuggerView*>(self);
    const DebuggerRowPath p = GtkdbgRowPathOf(path);
    // The typed text goes to the model, not into the cell; the refill below shows the condition
    // the model holds afterwards.
    if (!p.empty())
        v.m_breakpoints.SetCondition(p[0], text);
    v.RefreshBreakpoints();
}

gboolean GtkDebuggerCallbacks::OnBreakpointKey(GtkWidget*, GdkEventKey* event, gpointer self)
{
    GtkDebuggerView& v = *static_cast<GtkDebuggerView*>(self);
    if (event->keyval != GDK_KEY_Delete && event->keyval != GDK_KEY_BackSpace)
        return FALSE;
    GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(v.m_bpView));
    GtkTreeModel* model = nullptr;
    GtkTreeIter iter;
    if (!gtk_tree_selection_get_selected(selection, &model, &iter))
        return FALSE;
    // Like the other handlers, it identifies the breakpoint by its row number, so the list must
    // still be in the order of the last refill.
    GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
    const DebuggerRowPath p = GtkdbgRowPath(path);
    gtk_tree_path_free(path);
    if (!p.empty())
        v.m_breakpoints.Delete(p[0]);
    v.RefreshBreakpoints();
    return TRUE;
}

void GtkDebuggerCallbacks::OnBreakpointActivated(GtkTreeView* view, GtkTreePath* path, GtkTreeViewColumn* column,
                                                 gpointer self)
{
    GtkDebuggerView& v = *static_cast<GtkDebuggerView*>(self);
    const DebuggerRowPath p = GtkdbgRowPath(path);
    if (p.empty())
        return;
    // Over the condition it is edited; elsewhere the row's file is shown at its line.
    if (column == gtk_tree_view_get_column(view, 3)) {
        gtk_tree_view_set_cursor(view, path, column, TRUE);
        return;
    }
    // The jump happens only if the file opens. The row's line counts from 0 and goes to GoToLine
    // unchanged.
    const std::vector<DebuggerBreakpointView> rows = v.m_breakpoints.Rows();
    if (p[0] < int(rows.size()) && v.OpenDocument(rows[size_t(p[0])].row.file, false))
        v.GoToLine(rows[size_t(p[0])].row.line);
}

// ---- building ----

GtkWidget* GtkDebuggerView::BuildValueView(bool watch)
{
    // The types follow GtkdbgValueColumn. The fourth, a boolean, has no visible column and marks
    // the placeholder children. The store's first reference is not released here, since a member
    // keeps the pointer.
    GtkTreeStore* store = gtk_tree_store_new(4, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_BOOLEAN);
    GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    gtk_widget_set_name(view, watch ? "watch window" : "locals window");
    gtk_tree_view_set_grid_lines(GTK_TREE_VIEW(view), GTK_TREE_VIEW_GRID_LINES_BOTH);
    GtkCellRenderer* name = nullptr;
    GtkCellRenderer* value = nullptr;
    GtkdbgTextColumn(view, "Name", GTKDBG_VALUE_NAME, &name);
    GtkdbgTextColumn(view, "Value", GTKDBG_VALUE_VALUE, &value);
    GtkdbgTextColumn(view, "Type", GTKDBG_VALUE_TYPE, nullptr);
    g_object_set(value, "editable", TRUE, nullptr);
    // Any non-null value will do, as OnValueEdited tests only whether the mark exists.
    if (watch)
        g_object_set_data(G_OBJECT(value), "zel-watch", GINT_TO_POINTER(1));
    g_signal_connect(value, "edited", G_CALLBACK(&GtkDebuggerCallbacks::OnValueEdited), this);
    if (watch) {
        // Only watches can be renamed; the names of locals stay read-only.
        g_object_set(name, "editable", TRUE, nullptr);
        g_signal_connect(name, "edited", G_CALLBACK(&GtkDebuggerCallbacks::OnWatchNameEdited), this);
        // Lets OnWatchKey remove several watches at once.
        gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), GTK_SELECTION_MULTIPLE);
        g_signal_connect(view, "key-press-event", G_CALLBACK(&GtkDebuggerCallbacks::OnWatchKey), this);
        // Dropped text becomes a watch.
        gtk_drag_dest_set(view, GTK_DEST_DEFAULT_ALL, nullptr, 0, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE));
        // The destination was set up with no targets; this adds the text formats it accepts.
        gtk_drag_dest_add_text_targets(view);
        g_signal_connect(view, "drag-data-received", G_CALLBACK(&GtkDebuggerCallbacks::OnDrop), this);
    }
    // A row drags out as the text of its expression.
    gtk_drag_source_set(view, GDK_BUTTON1_MASK, nullptr, 0, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE));
    gtk_drag_source_add_text_targets(view);
    g_signal_connect(view, "drag-data-get", G_CALLBACK(&GtkDebuggerCallbacks::OnDragGet), this);
    g_signal_connect(view, "test-expand-row", G_CALLBACK(&GtkDebuggerCallbacks::OnTestExpand), this);
    g_signal_connect(view, "row-collapsed", G_CALLBACK(&GtkDebuggerCallbacks::OnCollapsed), this);
    // The handlers find out which tree they serve by comparing the widget with m_watchView, so
    // these members must be set for each tree.
    if (watch) {
        m_watchStore = store;
        m_watchView = view;
    } else {
        m_localsStore = store;
        m_localsView = view;
    }
    return GtkdbgScrolled(view);
}

// Creates the stores that the refresh methods fill. Before this has run the store pointers serve
// as a check: FillValueStore and RefreshBreakpoints return early when theirs is null.
GtkWidget* GtkDebuggerView::BuildPanes()
{
    m_lowerBook = gtk_notebook_new();
    gtk_notebook_append_page(GTK_NOTEBOOK(m_lowerBook), BuildValueView(false), GtkdbgTabLabel("Locals", DBGIMG_TAB_LOCALS));
    gtk_notebook_append_page(GTK_NOTEBOOK(m_lowerBook), BuildValueView(true), GtkdbgTabLabel("Watch", DBGIMG_TAB_WATCH));

    m_stackStore = gtk_list_store_new(3, GDK_TYPE_PIXBUF, G_TYPE_STRING, G_TYPE_STRING);
    m_stackView = gtk_tree_view_new_with_model(GTK_TREE_MODEL(m_stackStore));
    gtk_widget_set_name(m_stackView, "ScriptDebugger Call Stack Window");
    GtkdbgImageTextColumn(m_stackView, "Frame", GTKDBG_STACK_IMAGE, GTKDBG_STACK_FRAME);
    GtkdbgTextColumn(m_stackView, "Language", GTKDBG_STACK_WHAT, nullptr);
    g_signal_connect(m_stackView, "row-activated", G_CALLBACK(&GtkDebuggerCallbacks::OnStackActivated), this);
    gtk_notebook_append_page(GTK_NOTEBOOK(m_lowerBook), GtkdbgScrolled(m_stackView), GtkdbgTabLabel("Call Stack", DBGIMG_TAB_CALL_STACK));

    m_bpStore = gtk_list_store_new(5, G_TYPE_BOOLEAN, GDK_TYPE_PIXBUF, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING);
    m_bpView = gtk_tree_view_new_with_model(GTK_TREE_MODEL(m_bpStore));
    gtk_widget_set_name(m_bpView, "ScriptDebugger Breakpoints Window");
    gtk_tree_view_set_grid_lines(GTK_TREE_VIEW(m_bpView), GTK_TREE_VIEW_GRID_LINES_BOTH);
    // The tick box leads the file's image and name.
    GtkTreeViewColumn* file = GtkdbgImageTextColumn(m_bpView, "File", GTKDBG_BP_IMAGE, GTKDBG_BP_FILE);
    GtkCellRenderer* tick = gtk_cell_renderer_toggle_new();
    gtk_tree_view_column_pack_start(file, tick, FALSE);
    // pack_start put the tick box behind the image and the text already in the column; position 0
    // brings it to the front.
    gtk_cell_layout_reorder(GTK_CELL_LAYOUT(file), tick, 0);
    gtk_tree_view_column_add_attribute(file, tick, "active", GTKDBG_BP_ACTIVE);
    g_signal_connect(tick, "toggled", G_CALLBACK(&GtkDebuggerCallbacks::OnBreakpointToggled), this);
    GtkdbgTextColumn(m_bpView, "Line", GTKDBG_BP_LINE, nullptr);
    GtkCellRenderer* condition = nullptr;
    GtkdbgTextColumn(m_bpView, "Condition", GTKDBG_BP_CONDITION, &condition);
    g_object_set(condition, "editable", TRUE, nullptr);
    g_signal_connect(condition, "edited", G_CALLBACK(&GtkDebuggerCallbacks::OnConditionEdited), this);
    g_signal_connect(m_bpView, "key-press-event", G_CALLBACK(&GtkDebuggerCallbacks::OnBreakpointKey), this);
    g_signal_connect(m_bpView, "row-activated", G_CALLBACK(&GtkDebuggerCallbacks::OnBreakpointActivated), this);
    gtk_notebook_append_page(GTK_NOTEBOOK(m_lowerBook), GtkdbgScrolled(m_bpView), GtkdbgTabLabel("Breakpoints", DBGIMG_TAB_BREAKPOINTS));

    m_logView = gtk_text_view_new();
    gtk_widget_set_name(m_logView, "ScriptDebugger Log Window");
    gtk_text_view_set_editable(GTK_TEXT_VIEW(m_logView), FALSE);
    gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(m_logView), FALSE);
    gtk_style_context_add_class(gtk_widget_get_style_context(m_logView), "zel-mono");
    m_logBuffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(m_logView));
    // DrainLog looks these tags up by name, so the names there must stay the same.
    gtk_text_buffer_create_tag(m_logBuffer, "zel-warning", "background", "#FFFF00", nullptr);
    gtk_text_buffer_create_tag(m_logBuffer, "zel-error", "background", "#FF0000", nullptr);
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(m_logBuffer, &end);
    // FALSE gives the mark right gravity: text inserted at its place goes before it, so it stays
    // at the end of the log for scrolling.
    gtk_text_buffer_create_mark(m_logBuffer, "zel-end", &end, FALSE);
    gtk_notebook_append_page(GTK_NOTEBOOK(m_lowerBook), GtkdbgScrolled(m_logView), GtkdbgTabLabel("Log", DBGIMG_TAB_LOG));
    return m_lowerBook;
}

// ---- locals and watches ----

void GtkDebuggerView::AppendValueRows(GtkTreeStore* store, GtkTreeIter* parent, const std::vector<DebuggerTreeRow>& rows)
{
    // Writes one level only, at the top when parent is null. Deeper rows are added by OnTestExpand
    // when the user opens a row.
    for (const DebuggerTreeRow& row : rows) {
        GtkTreeIter iter;
        gtk_tree_store_insert_with_values(store, &iter, parent, -1, GTKDBG_VALUE_NAME, row.value.name.c_str(),
                                          GTKDBG_VALUE_VALUE, row.value.value.c_str(), GTKDBG_VALUE_TYPE,
                                          row.value.type.c_str(), GTKDBG_VALUE_PLACEHOLDER, FALSE, -1);
        // An expandable row shows its expander through a placeholder child.
        if (row.value.expandable)
            gtk_tree_store_insert_with_values(store, nullptr, &iter, -1, GTKDBG_VALUE_PLACEHOLDER, TRUE, -1);
    }
}

void GtkDebuggerView::FillValueStore(bool watch)
{
    GtkTreeStore* store = watch ? m_watchStore : m_localsStore;
    if (!store)
        return;
    // Held for the whole refill, so signals raised by clearing or inserting neither ask the core
    // for members nor change the model.
    m_fillingValues = true;
    gtk_tree_store_clear(store);
    AppendValueRows(store, nullptr, (watch ? m_watches : m_locals).GetRows());
    m_fillingValues = false;
}

void GtkDebuggerView::RefreshLocals()
{
    // While the script runs there are no locals to ask for, and the rows shown last are left
    // alone.
    if (!m_alive || !m_stopped)
        return;
    std::vector<DebuggerValue> locals;
    m_core.GetLocals(locals);
    m_locals.SetRows(locals);
    FillValueStore(false);
}

void GtkDebuggerView::RefreshWatches()
{
    if (!m_alive)
        return;
    // The names are listed even while running; the values need a stop. A failed evaluation drops
    // partial results so that no row shows a value from them.
    const std::vector<std::string> names = m_core.GetWatches();
    std::vector<DebuggerValue> values;
    if (!m_stopped || !m_core.EvaluateWatches(values))
        values.clear();
    std::vector<DebuggerValue> rows;
    for (size_t i = 0; i < names.size(); ++i) {
        // Values pair with names by index. A name without a value gets an empty one, whose empty
        // type leads at a stop to the "Unable to evaluate" text below.
        DebuggerValue row = i < values.size() ? values[i] : DebuggerValue{};
        // While running, a watch shows its name with blank value and type.
        if (!m_stopped) {
            row = DebuggerValue{};
        } else if (row.error) {
            row.value = GtkdbgErrorOutput(row.value);
            row.type = "Error";
            // An error text has no members, so the row must not offer an expander.
            row.expandable = false;
        } else if (row.type.empty() || row.type == "null") {
            row.value = "Unable to evaluate the expression";
            row.type = "Unknown type";
        }
        // Set last, because the branches above may have replaced the whole row; the label is the
        // watch's own text.
        row.name = names[i];
        rows.push_back(row);
    }
    rows.push_back(DebuggerValue{}); // the new-watch row
    m_watches.SetRows(rows);
    FillValueStore(true);
}

void GtkDebuggerView::AddWatch(const std::string& text)
{
    // Refreshes only if the core took the watch; a refused one leaves the pane as it was.
    if (m_core.AddWatch(text.c_str()))
        RefreshWatches();
}

void GtkDebuggerView::EditWatchName(const DebuggerRowPath& path, const std::string& text)
{
    // Only top-level rows are watches; the name of a member inside one cannot be edited.
    if (path.size() != 1)
        return;
    // With 2 watches there are 3 rows, so last is 2: an edit at 2 adds a watch, one at 0 or 1
    // replaces it.
    const int last = int(m_watches.GetRows().size()) - 1;
    const bool newRow = path[0] == last;
    // A watch row changes while stopped; the new-watch row at any time.
    if (!newRow && !m_stopped)
        return;
    if (!newRow) {
        const std::string old = m_watches.GetRows()[size_t(path[0])].value.name;
        // An unchanged name returns early, which spares the watch being removed and added again.
        if (old == text)
            return;
        m_core.RemoveWatch(old.c_str());
    }
    // An empty text adds nothing, so clearing the name of an existing watch removes it.
    if (!text.empty())
        m_core.AddWatch(text.c_str());
    RefreshWatches();
}

void GtkDebuggerView::EditValue(bool watch, const DebuggerRowPath& path, const std::string& text)
{
    if (!m_stopped)
        return;
    DebuggerValueTree& tree = watch ? m_watches : m_locals;
    if (watch && path.size() == 1 && path[0] == int(tree.GetRows().size()) - 1)
        return; // the new-watch row has no value
    std::string expression;
    // Serves as a check that the row can be named as an expression, and supplies the text for the
    // error message below.
    if (!tree.RowExpression(path, false, expression))
        return;
    CoreSource source(m_core);
    std::string result;
    if (!tree.EditValue(path, text, source, result))
        return;
    // With position 0, rfind tests only the start of the string: a result beginning with "1"
    // counts as success, anything else is taken as error output.
    if (result.rfind("1", 0) == 0) {
        // An assignment can change what other rows show, so both trees are read again.
        RefreshLocals();
        RefreshWatches();
        return;
    }
    // The cell keeps its old value, because the renderer does not write the typed text into the
    // store. Empty input is reported as nil.
    ShowMessage("Watch error!", "Error modifying variable!\n\nExpression: " + expression + " = " +
                                    (text.empty() ? std::string("nil") : text) +
                                    "\n\nOutput: " + GtkdbgErrorOutput(result));
}

// ---- call stack ----

void GtkDebuggerView::FillCallStack()
{
    gtk_list_store_clear(m_stackStore);
    // Cleared together with the store, because a row's number in the view is used as an index into
    // this list.
    m_stackRows.clear();
    if (!m_stopped)
        return;
    std::vector<DebuggerFrame> frames;
    if (!m_core.GetCallStack(frames))
        return;
    const bool held = m_core.GetBreakpointTable()->Contains(m_stop.file.c_str(), m_stop.line - 1);
    m_stackRows = BuildCallStackRows(frames, m_stop, held, [](const std::string& source) {
        // A source that is not an absolute path is rejected before the file system is asked.
        return FileServer::IsAbsolutePath(source.c_str()) &&
               FileServer::Get()->FileExists(source.c_str(), FILE_ACCESS_TRUSTED);
    });
    for (const DebuggerStackRow& row : m_stackRows) {
        // Stays null for the other rows, which leaves their image cell empty.
        GdkPixbuf* image = nullptr;
        switch (row.image) {
        case DebuggerStackRow::CURRENT: image = GetDebuggerImage(DBGIMG_ARROW); break;
        case DebuggerStackRow::CURRENT_BREAKPOINT: image = GetDebuggerImage(DBGIMG_BREAKPOINT); break;
        case DebuggerStackRow::SELECTED: image = GetDebuggerImage(DBGIMG_CALLER); break;
        default: break;
        }
        gtk_list_store_insert_with_values(m_stackStore, nullptr, -1, GTKDBG_STACK_IMAGE, image, GTKDBG_STACK_FRAME,
                                          row.frame.c_str(), GTKDBG_STACK_WHAT, row.what.c_str(), -1);
    }
}

void GtkDebuggerView::ActivateStackRow(int index)
{
    // A negative level marks a row that cannot be selected as a frame.
    if (!m_stopped || !m_core.IsAttached() || index < 0 || index >= int(m_stackRows.size()) ||
        m_stackRows[size_t(index)].level < 0)
        return;
    const int level = m_stackRows[size_t(index)].level;
    // The level is selected before anything is redrawn; if the core refuses, the pane and the
    // source view stay as they are.
    if (!m_core.SelectLevel(level))
        return;
    // Updates the images in m_stackRows; the loop below copies them into the existing rows, so the
    // list is not rebuilt under the user's click.
    SelectCallStackRow(m_stackRows, index);
    GtkTreeIter iter;
    int i = 0;
    // The iterator and i advance together, which needs the store and m_stackRows to have the same
    // rows in the same order.
    for (gboolean ok = gtk_tree_model_get_iter_first(GTK_TREE_MODEL(m_stackStore), &iter); ok;
         ok = gtk_tree_model_iter_next(GTK_TREE_MODEL(m_stackStore), &iter), ++i) {
        const DebuggerStackRow::Image image = m_stackRows[size_t(i)].image;
        GdkPixbuf* pixbuf = image == DebuggerStackRow::SELECTED ? GetDebuggerImage(DBGIMG_CALLER)
                            : image == DebuggerStackRow::CURRENT_BREAKPOINT ? GetDebuggerImage(DBGIMG_BREAKPOINT)
                            : image == DebuggerStackRow::CURRENT ? GetDebuggerImage(DBGIMG_ARROW)
                                                                 : nullptr;
        gtk_list_store_set(m_stackStore, &iter, GTKDBG_STACK_IMAGE, pixbuf, -1);
    }
    // The frame's line, from its "source!name Line n" text's record.
    std::vector<DebuggerFrame> frames;
    if (m_core.GetCallStack(frames) && level < int(frames.size()) && OpenDocument(frames[size_t(level)].source, false)) {
        GoToLine(frames[size_t(level)].line - 1);
        SetCurrentLineMark(m_docs.GetSelected(), frames[size_t(level)].line - 1);
    }
    // Runs even if the frame's source could not be opened, so both trees follow the selected
    // level.
    RefreshLocals();
    RefreshWatches();
}

// ---- breakpoints ----

void GtkDebuggerView::ToggleBreakpointAt(const std::string& file, int line)
{
    // The result is not checked: the refresh draws whatever the model now holds, in the list and
    // in the source margins.
    m_breakpoints.Toggle(file, line);
    RefreshBreakpoints();
}

void GtkDebuggerView::RefreshBreakpoints()
{
    if (!m_alive || !m_bpStore)
        return;
    // Rebuilt whole in the order of Rows(), which lets the handlers use a row's number as the
    // breakpoint's index.
    gtk_list_store_clear(m_bpStore);
    for (const DebuggerBreakpointView& v : m_breakpoints.Rows()) {
        // Stored from 0 and shown from 1, so 11 appears as "12".
        const std::string line = std::to_string(v.row.line + 1);
        gtk_list_store_insert_with_values(
            m_bpStore, nullptr, -1, GTKDBG_BP_ACTIVE, v.row.active, GTKDBG_BP_IMAGE,
            GetDebuggerImage(v.row.active ? DBGIMG_BREAKPOINT : DBGIMG_BREAKPOINT_OFF), GTKDBG_BP_FILE,
            v.row.file.c_str(), GTKDBG_BP_LINE, line.c_str(), GTKDBG_BP_CONDITION, v.row.condition.c_str(), -1);
    }
    // Keeps the markers in the source views in step with the list.
    DrawAllMarkers();
}

// ---- log ----

void GtkDebuggerView::DrainLog()
{
    if (!m_alive)
        return;
    // Takes the whole waiting batch at once; an empty one leaves the pane and its scroll position
    // untouched.
    std::vector<DebuggerLogLine> lines = m_logQueue.Take();
    if (lines.empty())
        return;
    // Keeps the newest entries of an oversized batch, so text that would be cut again at once is
    // not inserted.
    if (lines.size() > DEBUGGER_LOG_PANE_LINES)
        lines.erase(lines.begin(), lines.end() - DEBUGGER_LOG_PANE_LINES);
    // Counted in the pane's lines: a logged text may hold line breaks.
    u32 adding = 0;
    // Each entry takes one line plus one for each break inside it: "a\nb" counts as 2.
    for (const DebuggerLogLine& line : lines)
        adding += 1 + u32(std::count(line.text.begin(), line.text.end(), '\n'));
    // Every entry ends in a line break, so the buffer has an empty last line that is not counted:
    // an empty buffer gives 0, "a\n" gives 1.
    m_logLines = u32(gtk_text_buffer_get_line_count(m_logBuffer) - 1);
    const u32 drop = DebuggerLogLinesToDrop(m_logLines, adding);
    GtkTextIter start, cut, end;
    if (drop > 0) {
        gtk_text_buffer_get_start_iter(m_logBuffer, &start);
        gtk_text_buffer_get_iter_at_line(m_logBuffer, &cut, int(std::min(drop, m_logLines)));
        gtk_text_buffer_delete(m_logBuffer, &start, &cut);
        m_logLines -= std::min(drop, m_logLines);
    }
    for (const DebuggerLogLine& line : lines) {
        // A text buffer accepts only valid UTF-8, so broken bytes are replaced in a copy that is
        // freed after the insertion.
        gchar* valid = g_utf8_make_valid(line.text.c_str(), gssize(line.text.size()));
        gtk_text_buffer_get_end_iter(m_logBuffer, &end);
        const char* tag = line.level == LOG_WARNING ? "zel-warning"
                          : (line.level == LOG_ERROR || line.level == LOG_FATAL) ? "zel-error"
                                                                                 : nullptr;
        if (tag)
            gtk_text_buffer_insert_with_tags_by_name(m_logBuffer, &end, valid, -1, tag, nullptr);
        else
            gtk_text_buffer_insert(m_logBuffer, &end, valid, -1);
        g_free(valid);
        // The line break goes in separately and without a tag, so the warning or error colour
        // covers the text alone.
        gtk_text_buffer_get_end_iter(m_logBuffer, &end);
        gtk_text_buffer_insert(m_logBuffer, &end, "\n", 1);
    }
    // Scrolling to a mark works even though GTK has not yet measured the new lines, which an
    // iterator would depend on.
    gtk_text_view_scroll_mark_onscreen(GTK_TEXT_VIEW(m_logView), gtk_text_buffer_get_mark(m_logBuffer, "zel-end"));
}

} // namespace zel
