// The debugger's documents and source views: loading, tabs, markers, folding, braces,
// data tips, find, go to line, the function list and files changed on disk.
#include <algorithm>
#include <cstring>

#include <sys/stat.h>

#include "kernel/FileServer.h"
#include "kernel/Log.h"
#include "kernel/ReadBuffers.h"
#include "kernel/Str.h"
#include "platform/debugger/GtkDebuggerCallbacks.h"

namespace zel {

namespace {

// The three mark names are mark categories. AddDocView gives each one a picture and a priority,
// DrawMarkers and SetCurrentLineMark create marks under them, and a mark whose category was not
// registered on the view would show no picture.
constexpr const char* GTKDBG_MARK_ON = "zel-breakpoint";
constexpr const char* GTKDBG_MARK_OFF = "zel-breakpoint-off";
constexpr const char* GTKDBG_MARK_CURRENT = "zel-current";
constexpr const char* GTKDBG_LANGUAGE = "brakmor-lua";
constexpr const char* GTKDBG_SCHEME = "brakmor-debugger";
constexpr const char* GTKDBG_DATA_FILE = "tools/debugger/brakmor-lua.lang";

// The folder of the language and style files, by disk path through the file server.
std::string GtkdbgDataFolder()
{
    // The result is the part of the full path before the last slash, so a file at
    // "/g/tools/x.lang" yields "/g/tools". A path the file server cannot resolve yields an empty
    // string.
    FixedPath full;
    if (!FileServer::Get()->GetFullPath(GTKDBG_DATA_FILE, full))
        return std::string();
    std::string path = full.CStr();
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

GtkSourceLanguage* GtkdbgLanguage()
{
    // Built on the first call and kept for the life of the process, so the search path is set
    // before any language file is loaded; the manager does not take a new path after that.
    static GtkSourceLanguageManager* manager = nullptr;
    if (!manager) {
        // Ours first; GtkSourceView's own folders hold the schema the file is checked with.
        manager = gtk_source_language_manager_new();
        std::vector<std::string> folders{GtkdbgDataFolder()};
        for (const gchar* const* p = gtk_source_language_manager_get_search_path(manager); p && *p; ++p)
            folders.emplace_back(*p);
        // The pointers are taken only once the folder list is complete. Adding a string later
        // could move the others and leave these pointers dangling.
        std::vector<const gchar*> paths;
        for (const std::string& f : folders)
            paths.push_back(f.c_str());
        // GLib string arrays end at a null entry. The manager copies the array, so both vectors
        // may go away at the end of this block.
        paths.push_back(nullptr);
        gtk_source_language_manager_set_search_path(manager, const_cast<gchar**>(paths.data()));
    }
    GtkSourceLanguage* language = gtk_source_language_manager_get_language(manager, GTKDBG_LANGUAGE);
    // The lookup runs on each call, so with the file missing the warning repeats for each new
    // view. AddDocView accepts the null and leaves the buffer without a language.
    if (!language)
        ZEL_LOG_WARNING("ScriptDebugger: the Lua language file \"%s\" was not found; sources show plain",
                        GTKDBG_DATA_FILE);
    return language;
}

GtkSourceStyleScheme* GtkdbgScheme()
{
    static GtkSourceStyleSchemeManager* manager = nullptr;
    if (!manager) {
        manager = gtk_source_style_scheme_manager_new();
        // Unlike the language manager, this one has its search path replaced and not extended, so
        // it finds schemes in our folder alone. A missing scheme comes back as null and the buffer
        // keeps its default colours.
        const std::string folder = GtkdbgDataFolder();
        const gchar* paths[] = {folder.c_str(), nullptr};
        gtk_source_style_scheme_manager_set_search_path(manager, const_cast<gchar**>(paths));
    }
    return gtk_source_style_scheme_manager_get_scheme(manager, GTKDBG_SCHEME);
}

std::string GtkdbgFolderOf(const std::string& path)
{
    // Three cases: "/a/b.lua" gives "/a", "/b.lua" gives "/", and "b.lua" gives ".". CloseDocument
    // and WatchDirectory compare these results as plain strings, so both must use this function
    // for the same folder to match.
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : path.substr(0, slash));
}

// Text a text buffer takes: valid UTF-8 without NUL.
std::string GtkdbgValidText(const char* text, size_t size)
{
    std::string bytes(text, size);
    // A NUL turns into one space, byte for byte, so "a", NUL, "b" shows as "a b". Invalid bytes
    // then become the Unicode replacement character, which takes three bytes, so the text can grow
    // longer than the file.
    std::replace(bytes.begin(), bytes.end(), '\0', ' ');
    gchar* valid = g_utf8_make_valid(bytes.data(), gssize(bytes.size()));
    std::string out = valid;
    g_free(valid);
    return out;
}

std::string GtkdbgBufferText(GtkTextBuffer* buffer)
{
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    // TRUE includes invisible characters. Folded lines carry an invisible tag, and leaving them
    // out would shift the offsets HighlightBraces computes from this text.
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
    std::string out = text;
    g_free(text);
    return out;
}

void GtkdbgLaunch(const std::string& path)
{
    // Returns null for a path that is not absolute, and then nothing is launched.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri)
        return;
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
        ZEL_LOG_WARNING("ScriptDebugger: cannot open \"%s\": %s", path.c_str(), error ? error->message : "?");
        g_clear_error(&error);
    }
    g_free(uri);
}

} // namespace

// ---- callbacks ----

void GtkDebuggerCallbacks::OnSwitchPage(GtkNotebook*, GtkWidget*, guint page, gpointer self)
{
    GtkDebuggerView& v = *static_cast<GtkDebuggerView*>(self);
    // m_switching is set while AddDocView, ShowDocument and CloseDocument change pages themselves.
    // Those methods do their own bookkeeping, so without this test the work would run twice, or
    // run while the page and document indexes disagree.
    if (v.m_switching || !v.m_alive)
        return;
    // Order matters: until Select runs, m_docs still names the page being left, and its caret and
    // folds must be stored under that index.
    v.SaveDocState(v.m_docs.GetSelected());
    v.m_docs.Select(int(page));
    v.UpdateTitle();
    v.FillFunctionList();
    v.PublishSettings();
}

void GtkDebuggerCallbacks::OnLineMark(GtkSourceView* view, GtkTextIter* iter, GdkEvent*, gpointer self)
{
    GtkDebuggerView& v = *static_cast<GtkDebuggerView*>(self);
    const int index = v.DocIndexOf(view);
    // A document without a path, such as the "Untitled" page, has no file a breakpoint could
    // belong to.
    if (index < 0 || v.m_docs.Get(index).path.empty())
        return;
    // A click in the marks works while detached too.
    const int line = gtk_text_iter_get_line(iter);
    v.GoToLine(line);
    v.ToggleBreakpointAt(v.m_docs.Get(index).path, line);
}

void GtkDebuggerCallbacks::OnCaret(GtkTextBuffer* buffer, GtkTextIter*, GtkTextMark* mark, gpointer self)
{
    GtkDebuggerView& v = *static_cast<GtkDebuggerView*>(self);
    // The signal comes for each mark in the buffer, including the selection bound; the insert mark
    // alone is the caret.
    if (mark != gtk_text_buffer_get_insert(buffer) || !v.m_alive)
        return;
    for (size_t i = 0; i < v.m_docViews.size(); ++i) {
        if (GTK_TEXT_BUFFER(v.m_docViews[i].buffer) == buffer) {
            // Braces are redrawn in whichever document the caret moved. The function name follows
            // the selected document only, because ShowCaretFunction reads the caret of that one.
            v.HighlightBraces(int(i));
            if (int(i) == v.m_docs.GetSelected())
                v.ShowCaretFunction();
        }
    }
}

gboolean GtkDebuggerCallbacks::OnTooltip(GtkWidget* widget, gint x, gint y, gboolean keyboard, GtkTooltip* tooltip,
                                         gpointer self)
{
    GtkDebuggerView& v = *static_cast<GtkDebuggerView*>(self);
    // A tooltip asked for by keyboard has no pointer position, so x and y would not name a word.
    if (keyboard)
        return FALSE;
    const int index = v.DocIndexOf(GTK_SOURCE_VIEW(widget));
    return index >= 0 && v.DataTip(index, x, y, tooltip) ? TRUE : FALSE;
}

void GtkDebuggerCallbacks::OnFoldQuery(GtkSourceGutterRenderer* renderer, GtkTextIter* start, GtkTextIter*,
                                       GtkSourceGutterRendererState, gpointer self)
{
    GtkDebuggerView& v = *static_cast<GtkDebuggerView*>(self);
    // The renderer does not know its view, so AddDocView stored it under "zel-view". The index is
    // looked up afresh each time because closing a document shifts the ones after it.
    const int index = v.DocIndexOf(GTK_SOURCE_VIEW(g_object_get_data(G_OBJECT(renderer), "zel-view")));
    GdkPixbuf* image = nullptr;
    if (index >= 0 && index < int(v.m_docViews.size())) {
        const GtkDebuggerView::Doc& d = v.m_docViews[size_t(index)];
        const int line = gtk_text_iter_get_line(start);
        // The fold table comes from the text scan and may have fewer entries than the buffer has
        // lines, hence the range test before it is indexed.
        if (line < int(d.folds.size()) && d.folds[size_t(line)].header)
            image = GetDebuggerImage(d.expanded[size_t(line)] ? DBGIMG_FOLD_MINUS : DBGIMG_FOLD_PLUS);
    }
    // One renderer paints the rows in turn, so the picture is set for each row; skipping it on
    // plain lines would repeat the sign of the row before.
    g_object_set(G_OBJECT(renderer), "pixbuf", image, nullptr); // null clears it
}

gboolean GtkDebuggerCallbacks::OnFoldActivatable(GtkSourceGutterRenderer* renderer, GtkTextIter* iter,
                                                 GdkRectangle*, GdkEvent*, gpointer self)
{
    GtkDebuggerView& v = *static_cast<GtkDebuggerView*>(self);
    const int index = v.DocIndexOf(GTK_SOURCE_VIEW(g_object_get_data(G_OBJECT(renderer), "zel-view")));
    if (index < 0 || index >= int(v.m_docViews.size()))
        return FALSE;
    const int line = gtk_text_iter_get_line(iter);
    const GtkDebuggerView::Doc& d = v.m_docViews[size_t(index)];
    // Header lines alone react to the pointer, the same lines on which OnFoldQuery shows a sign.
    return line < int(d.folds.size()) && d.folds[size_t(line)].header ? TRUE : FALSE;
}

void GtkDebuggerCallbacks::OnFoldActivate(GtkSourceGutterRenderer* renderer, GtkTextIter* iter, GdkRectangle*,
                                          GdkEvent*, gpointer self)
{
    GtkDebuggerView& v = *static_cast<GtkDebuggerView*>(self);
    v.ToggleFold(v.DocIndexOf(GTK_SOURCE_VIEW(g_object_get_data(G_OBJECT(renderer), "zel-view"))),
                 gtk_text_iter_get_line(iter));
}

gboolean GtkDebuggerCallbacks::OnTabButton(GtkWidget* box, GdkEventButton* event, gpointer self)
{
    GtkDebuggerView& v = *static_cast<GtkDebuggerView*>(self);
    int index = -1;
    // The tab is recognised by its event box, the parent of the document's label. No index is
    // bound to the signal, since CloseDocument changes the indexes.
    for (size_t i = 0; i < v.m_docViews.size(); ++i)
        if (gtk_widget_get_parent(v.m_docViews[i].label) == box)
            index = int(i);
    // Double clicks arrive with another event type and are ignored here. FALSE passes the event
    // on, which lets the notebook switch pages on a left click.
    if (index < 0 || event->type != GDK_BUTTON_PRESS)
        return FALSE;
    if (event->button == 2) {
        // The last document stays open. The click still counts as handled, so it goes no further.
        if (v.m_docs.GetCount() > 1)
            v.CloseDocument(index);
        return TRUE;
    }
    if (event->button == 3) {
        v.TabMenu(index, event);
        return TRUE;
    }
    return FALSE;
}

void GtkDebuggerCallbacks::OnDirectoryChanged(GFileMonitor*, GFile* file, GFile*, GFileMonitorEvent event,
                                              gpointer self)
{
    // The "changes done" hint comes after a run of writes, which avoids asking about a
    // half-written file. Creation covers programs that save by replacing the file. A deletion gets
    // as far as the stat in OnFileChanged and stops there.
    if (event != G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT && event != G_FILE_MONITOR_EVENT_CREATED &&
        event != G_FILE_MONITOR_EVENT_DELETED)
        return;
    gchar* path = g_file_get_path(file);
    if (path) {
        static_cast<GtkDebuggerView*>(self)->OnFileChanged(path);
        g_free(path);
    }
}

void GtkDebuggerCallbacks::OnRecent(GtkMenuItem* item, gpointer self)
{
    GtkDebuggerView& v = *static_cast<GtkDebuggerView*>(self);
    // Copied first, because both branches can rebuild the menu, and that destroys this item along
    // with the string it owns.
    const std::string path = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "zel-path"));
    if (FileServer::Get()->FileExists(path.c_str(), FILE_ACCESS_TRUSTED)) {
        v.OpenDocument(path, false);
    } else {
        // The file is gone, so the entry is dropped from the list and the menu instead of failing
        // again at the next click.
        v.m_docs.RemoveRecent(path);
        v.RefreshRecentMenu();
        v.PublishSettings();
    }
}

void GtkDebuggerCallbacks::OnFunctionChosen(GtkComboBox* combo, gpointer self)
{
    GtkDebuggerView& v = *static_cast<GtkDebuggerView*>(self);
    // The flag filters out changes made by FillFunctionList and ShowCaretFunction. A negative
    // active row means the text was typed and no row was picked; typed text is served by the
    // completion.
    if (v.m_fillingFunctions || gtk_combo_box_get_active(combo) < 0)
        return;
    gchar* text = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(combo));
    if (text) {
        v.GoToFunction(text);
        g_free(text);
    }
}

gboolean GtkDebuggerCallbacks::OnFunctionMatch(GtkEntryCompletion* completion, const gchar* key, GtkTreeIter* iter,
                                               gpointer)
{
    GtkTreeModel* model = gtk_entry_completion_get_model(completion);
    gchar* name = nullptr;
    gtk_tree_model_get(model, iter, 0, &name, -1);
    if (!name)
        return FALSE;
    gchar* lowerName = g_utf8_strdown(name, -1);
    gchar* lowerKey = g_utf8_strdown(key, -1); // GTK hands the key normalised already; lower it anyway
    // The key may sit anywhere in the name, not just at its start: "upd" finds "Player.Update",
    // since both are lowered before the search.
    const bool match = std::strstr(lowerName, lowerKey) != nullptr;
    g_free(lowerName);
    g_free(lowerKey);
    g_free(name);
    return match ? TRUE : FALSE;
}

gboolean GtkDebuggerCallbacks::OnFunctionCompleted(GtkEntryCompletion*, GtkTreeModel* model, GtkTreeIter* iter,
                                                   gpointer self)
{
    gchar* name = nullptr;
    // The iterator belongs to the model passed in with the signal, so the name must be read from
    // that one. The string is a copy and has to be freed.
    gtk_tree_model_get(model, iter, 0, &name, -1);
    if (name) {
        static_cast<GtkDebuggerView*>(self)->GoToFunction(name);
        g_free(name);
    }
    // FALSE lets GTK's own handler run afterwards, which puts the chosen name into the entry.
    return FALSE;
}

void GtkDebuggerCallbacks::ConnectFunctionList(GtkDebuggerView& v)
{
    g_signal_connect(v.m_functions, "changed", G_CALLBACK(&GtkDebuggerCallbacks::OnFunctionChosen), &v);
    // The completion and its one-column store are made here and found again by FillFunctionList
    // through the entry, so this must run before the list is first filled. Both local references
    // are given up once the new owner holds its own: the completion keeps the store and the entry
    // keeps the completion.
    GtkEntryCompletion* completion = gtk_entry_completion_new();
    GtkListStore* names = gtk_list_store_new(1, G_TYPE_STRING);
    gtk_entry_completion_set_model(completion, GTK_TREE_MODEL(names));
    g_object_unref(names);
    gtk_entry_completion_set_text_column(completion, 0);
    gtk_entry_completion_set_match_func(completion, &GtkDebuggerCallbacks::OnFunctionMatch, nullptr, nullptr);
    g_signal_connect(completion, "match-selected", G_CALLBACK(&GtkDebuggerCallbacks::OnFunctionCompleted), &v);
    gtk_entry_set_completion(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(v.m_functions))), completion);
    g_object_unref(completion);
}

// ---- documents ----

GtkWidget* GtkDebuggerView::BuildDocuments()
{
    m_docBook = gtk_notebook_new();
    gtk_notebook_set_scrollable(GTK_NOTEBOOK(m_docBook), TRUE);
    // Connected before the first page exists. Adding that page makes the notebook emit the signal,
    // which m_switching silences in AddDocView.
    g_signal_connect(m_docBook, "switch-page", G_CALLBACK(&GtkDebuggerCallbacks::OnSwitchPage), this);
    AddDocView(); // "Untitled"
    return m_docBook;
}

void GtkDebuggerView::AddDocView()
{
    Doc d;
    d.buffer = gtk_source_buffer_new(nullptr);
    if (GtkSourceLanguage* language = GtkdbgLanguage())
        gtk_source_buffer_set_language(d.buffer, language);
    if (GtkSourceStyleScheme* scheme = GtkdbgScheme())
        gtk_source_buffer_set_style_scheme(d.buffer, scheme);
    // The built-in bracket display is off because HighlightBraces marks the enclosing pair with
    // its own tags; both together would colour different brackets.
    gtk_source_buffer_set_highlight_matching_brackets(d.buffer, FALSE);
    GtkTextBuffer* text = GTK_TEXT_BUFFER(d.buffer);
    // Tags live in the tag table of one buffer, so each document makes its own set and keeps the
    // pointers in its Doc. A tag from one buffer cannot be applied in another.
    d.hidden = gtk_text_buffer_create_tag(text, "zel-hidden", "invisible", TRUE, nullptr);
    d.braceLight = gtk_text_buffer_create_tag(text, "zel-brace", "foreground", "#0000FF", "weight", PANGO_WEIGHT_BOLD,
                                              nullptr);
    d.braceBad = gtk_text_buffer_create_tag(text, "zel-brace-bad", "foreground", "#FF0000", "weight",
                                            PANGO_WEIGHT_BOLD, nullptr);
    d.view = GTK_SOURCE_VIEW(gtk_source_view_new_with_buffer(d.buffer));
    g_object_unref(d.buffer); // the view holds it
    GtkWidget* view = GTK_WIDGET(d.view);
    gtk_style_context_add_class(gtk_widget_get_style_context(view), "zel-mono");
    // The text is read-only but the caret stays visible, since finding, brace marking and the
    // function list all work from its position.
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), TRUE);
    gtk_source_view_set_show_line_numbers(d.view, TRUE);
    gtk_source_view_set_show_line_marks(d.view, TRUE);
    gtk_source_view_set_highlight_current_line(d.view, TRUE);
    gtk_source_view_set_tab_width(d.view, 4);

    // The arrow has the higher priority, so on a line that has both a breakpoint and the current
    // position it is drawn on top. The two breakpoint kinds share a priority because DrawMarkers
    // picks one of them per marker.
    struct {
        const char* category;
        DebuggerImage image;
        int priority;
    } marks[] = {{GTKDBG_MARK_ON, DBGIMG_BREAKPOINT, 1}, {GTKDBG_MARK_OFF, DBGIMG_BREAKPOINT_OFF, 1},
                 {GTKDBG_MARK_CURRENT, DBGIMG_ARROW, 2}};
    for (const auto& m : marks) {
        GtkSourceMarkAttributes* attributes = gtk_source_mark_attributes_new();
        gtk_source_mark_attributes_set_pixbuf(attributes, GetDebuggerImage(m.image));
        gtk_source_view_set_mark_attributes(d.view, m.category, attributes, m.priority);
        g_object_unref(attributes);
    }
    // The fold column: +/- on the headers of the Lua block scanner.
    GtkSourceGutterRenderer* fold = gtk_source_gutter_renderer_pixbuf_new();
    // A plain pointer without a reference. The renderer sits in this view's own gutter and serves
    // no other view.
    g_object_set_data(G_OBJECT(fold), "zel-view", d.view);
    gtk_source_gutter_renderer_set_size(fold, 16);
    g_signal_connect(fold, "query-data", G_CALLBACK(&GtkDebuggerCallbacks::OnFoldQuery), this);
    g_signal_connect(fold, "query-activatable", G_CALLBACK(&GtkDebuggerCallbacks::OnFoldActivatable), this);
    g_signal_connect(fold, "activate", G_CALLBACK(&GtkDebuggerCallbacks::OnFoldActivate), this);
    // The line numbers and marks have negative positions in the gutter, so 100 places the fold
    // column to their right, next to the text.
    gtk_source_gutter_insert(gtk_source_view_get_gutter(d.view, GTK_TEXT_WINDOW_LEFT), fold, 100);

    g_signal_connect(view, "line-mark-activated", G_CALLBACK(&GtkDebuggerCallbacks::OnLineMark), this);
    // GTK does not ask for tooltip contents unless the widget has this property.
    gtk_widget_set_has_tooltip(view, TRUE);
    g_signal_connect(view, "query-tooltip", G_CALLBACK(&GtkDebuggerCallbacks::OnTooltip), this);
    g_signal_connect(text, "mark-set", G_CALLBACK(&GtkDebuggerCallbacks::OnCaret), this);

    d.scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(d.scroll), view);
    d.label = gtk_label_new("Untitled");
    // A label has no window of its own and gets no button events; the event box receives them for
    // it. Its window is invisible so that the tab looks the same.
    GtkWidget* box = gtk_event_box_new();
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), FALSE);
    gtk_container_add(GTK_CONTAINER(box), d.label);
    // The notebook does not show the children of a tab widget by itself, so a box left hidden
    // would give an empty tab.
    gtk_widget_show_all(box);
    g_signal_connect(box, "button-press-event", G_CALLBACK(&GtkDebuggerCallbacks::OnTabButton), this);
    gtk_widget_show_all(d.scroll);
    // The first page added to an empty notebook is selected at once and emits "switch-page".
    m_switching = true;
    gtk_notebook_append_page(GTK_NOTEBOOK(m_docBook), d.scroll, box);
    m_switching = false;
    // A document has the same index in m_docs, in the notebook and in m_docViews, so a page and
    // its view are added together here and CloseDocument removes all three. Until this push the
    // handlers cannot find the view and DocIndexOf answers -1.
    m_docViews.push_back(d);
}

int GtkDebuggerView::DocIndexOf(GtkSourceView* view) const
{
    for (size_t i = 0; i < m_docViews.size(); ++i)
        if (m_docViews[i].view == view)
            return int(i);
    return -1;
}

GtkDebuggerView::Doc* GtkDebuggerView::Current()
{
    const int selected = m_docs.GetSelected();
    // The pointer goes into the vector, so it holds only until a document is added or closed.
    // Callers fetch it anew and must expect null.
    return selected >= 0 && selected < int(m_docViews.size()) ? &m_docViews[size_t(selected)] : nullptr;
}

bool GtkDebuggerView::OpenDocument(const std::string& path, bool reload)
{
    if (path.empty() || !FileServer::Get()->FileExists(path.c_str(), FILE_ACCESS_TRUSTED))
        return false;
    const DebuggerDocOpen opened = m_docs.Open(path);
    // When the list refuses another document, nothing has been changed in the views yet, so the
    // message is all that is needed.
    if (opened.refused) {
        ShowMessage("Error!", DEBUGGER_TOO_MANY_DOCS_TEXT);
        return false;
    }
    // An index inside the vector reuses the view already there; an index past its end needs a new
    // page first. The reference below is taken after this step because the push can move the
    // elements.
    if (opened.index >= int(m_docViews.size()))
        AddDocView();
    Doc& d = m_docViews[size_t(opened.index)];
    gtk_label_set_text(GTK_LABEL(d.label), DebuggerDocList::TabName(m_docs.Get(opened.index).path).c_str());
    gtk_widget_set_tooltip_text(d.label, m_docs.Get(opened.index).path.c_str());
    // A file that is already open keeps its text, caret and folds unless a reload is asked for.
    if (opened.isNew || reload)
        LoadDocument(opened.index);
    ShowDocument(opened.index);
    // Comes after loading, as marks are set by line and need the new text in place.
    DrawMarkers(opened.index);
    if (m_stopped && m_arrowDoc < 0 && DebuggerDocList::Key(m_stop.file) == m_docs.Get(opened.index).path)
        SetCurrentLineMark(opened.index, m_stop.line - 1);
    if (opened.isNew) {
        m_docs.AddRecent(path);
        RefreshRecentMenu();
    }
    PublishSettings();
    return true;
}

bool GtkDebuggerView::LoadDocument(int index)
{
    Doc& d = m_docViews[size_t(index)];
    DebuggerDocument& record = m_docs.Get(index);
    void* data = nullptr;
    u32 size = 0;
    u64 lastWrite = 0;
    std::string text;
    // Through the file server, so scripts in archives open too.
    if (FileServer::Get()->ReadFile(record.path.c_str(), &data, &size, &lastWrite, FILE_ACCESS_TRUSTED)) {
        text = GtkdbgValidText(static_cast<const char*>(data), size);
        // The file server hands out the buffer and it must be given back here; the text was copied
        // out before that.
        ReadBuffers::Release(data);
    }
    record.lastWrite = lastWrite;
    record.caretLine = 0;
    // Keeps the load out of the undo history, so undo cannot bring back the former contents.
    gtk_source_buffer_begin_not_undoable_action(d.buffer);
    gtk_text_buffer_set_text(GTK_TEXT_BUFFER(d.buffer), text.c_str(), int(text.size()));
    gtk_source_buffer_end_not_undoable_action(d.buffer);
    // Both tables are indexed by line and must have the same length, so they are replaced together
    // whenever the text is. New text starts with its blocks open.
    d.folds = ComputeFoldLevels(text);
    d.expanded.assign(d.folds.size(), true);
    ApplyFolds(index);
    GtkTextIter start;
    gtk_text_buffer_get_start_iter(GTK_TEXT_BUFFER(d.buffer), &start);
    // Setting the text leaves the caret behind the last character. Moving it to the start agrees
    // with the caretLine of 0 stored above.
    gtk_text_buffer_place_cursor(GTK_TEXT_BUFFER(d.buffer), &start);
    WatchDirectory(record.path);
    return true;
}

void GtkDebuggerView::ShowDocument(int index)
{
    if (index < 0 || index >= m_docs.GetCount())
        return;
    // The caret and folds of the document being left are stored before the selection changes.
    // Showing the selected document again stores nothing.
    if (index != m_docs.GetSelected())
        SaveDocState(m_docs.GetSelected());
    m_docs.Select(index);
    // OnSwitchPage would otherwise repeat the selection and store the state of the wrong document,
    // because m_docs already names the new one.
    m_switching = true;
    gtk_notebook_set_current_page(GTK_NOTEBOOK(m_docBook), index);
    m_switching = false;
    UpdateTitle();
    FillFunctionList();
}

void GtkDebuggerView::CloseDocument(int index)
{
    // One document is always left, so the selection stays valid for the methods that read it
    // without a check, such as FillFunctionList.
    if (m_docs.GetCount() < 2 || index < 0 || index >= m_docs.GetCount())
        return;
    // Taken before Close, which removes the record holding the path.
    const std::string folder = GtkdbgFolderOf(m_docs.Get(index).path);
    m_docs.Close(index);
    // Removing the shown page makes the notebook switch at once, at a moment when m_docs, the
    // pages and m_docViews do not yet agree. The flag covers the whole sequence.
    m_switching = true;
    gtk_notebook_remove_page(GTK_NOTEBOOK(m_docBook), index);
    m_docViews.erase(m_docViews.begin() + index);
    gtk_notebook_set_current_page(GTK_NOTEBOOK(m_docBook), m_docs.GetSelected());
    m_switching = false;
    // The arrow's index follows the shift. With the arrow in document 3, closing document 1 makes
    // it 2, closing document 3 clears it, and closing document 5 leaves it alone.
    if (m_arrowDoc == index)
        m_arrowDoc = -1;
    else if (m_arrowDoc > index)
        --m_arrowDoc;
    // Unless another document lies there, the folder is no longer watched.
    bool used = false;
    for (int i = 0; i < m_docs.GetCount(); ++i)
        used = used || GtkdbgFolderOf(m_docs.Get(i).path) == folder;
    for (auto it = m_monitors.begin(); !used && it != m_monitors.end(); ++it) {
        if (it->first == folder) {
            // The handler is disconnected before the monitor is cancelled, so no event still under
            // way calls into this view. The reference held by m_monitors is then released and the
            // entry erased; the loop must stop there, as the iterator is no longer valid.
            g_signal_handlers_disconnect_by_data(it->second, this);
            g_file_monitor_cancel(it->second);
            g_object_unref(it->second);
            m_monitors.erase(it);
            break;
        }
    }
    UpdateTitle();
    FillFunctionList();
    PublishSettings();
}

void GtkDebuggerView::SaveDocState(int index)
{
    // Checked against both lists, because the index must have a view to read from and a record to
    // write to.
    if (index < 0 || index >= int(m_docViews.size()) || index >= m_docs.GetCount())
        return;
    const Doc& d = m_docViews[size_t(index)];
    DebuggerDocument& record = m_docs.Get(index);
    GtkTextIter caret;
    gtk_text_buffer_get_iter_at_mark(GTK_TEXT_BUFFER(d.buffer), &caret,
                                     gtk_text_buffer_get_insert(GTK_TEXT_BUFFER(d.buffer)));
    record.caretLine = gtk_text_iter_get_line(&caret);
    record.fold = FoldStateText(d.expanded);
}

void GtkDebuggerView::RestoreDocState(int index)
{
    Doc& d = m_docViews[size_t(index)];
    const DebuggerDocument& record = m_docs.Get(index);
    // Needs the fold table of the loaded text, so LoadDocument has to run first. That method also
    // sets caretLine to 0, so a remembered line must be put into the record after loading.
    d.expanded = ParseFoldState(record.fold, d.folds);
    ApplyFolds(index);
    // The folds are applied before this jump, which opens again any block that would hide the
    // caret's line.
    GoToLineIn(index, record.caretLine);
}

int GtkDebuggerView::CaretLine()
{
    Doc* d = Current();
    // The result counts from 0, and without a document it is 0 as well.
    if (!d)
        return 0;
    GtkTextIter caret;
    gtk_text_buffer_get_iter_at_mark(GTK_TEXT_BUFFER(d->buffer), &caret,
                                     gtk_text_buffer_get_insert(GTK_TEXT_BUFFER(d->buffer)));
    return gtk_text_iter_get_line(&caret);
}

void GtkDebuggerView::GoToLine(int line)
{
    GoToLineIn(m_docs.GetSelected(), line);
}

void GtkDebuggerView::GoToLineIn(int index, int line)
{
    if (index < 0 || index >= int(m_docViews.size()) || line < 0)
        return;
    Doc* d = &m_docViews[size_t(index)];
    // A line inside folded blocks is shown first.
    bool unfolded = false;
    for (int h = 0; h < line && h < int(d->folds.size()); ++h) {
        if (d->folds[size_t(h)].header && !d->expanded[size_t(h)] && FoldEnd(d->folds, h) >= line) {
            d->expanded[size_t(h)] = true;
            unfolded = true;
        }
    }
    if (unfolded)
        ApplyFolds(index);
    GtkTextIter iter;
    gtk_text_buffer_get_iter_at_line(GTK_TEXT_BUFFER(d->buffer), &iter, line);
    gtk_text_buffer_place_cursor(GTK_TEXT_BUFFER(d->buffer), &iter);
    // Scrolling goes to the caret mark and not to an iterator, because a mark still works when the
    // line heights of freshly loaded text are not yet known. The 0.4 places the line two fifths
    // down the view, with some context above it.
    gtk_text_view_scroll_to_mark(GTK_TEXT_VIEW(d->view), gtk_text_buffer_get_insert(GTK_TEXT_BUFFER(d->buffer)), 0.1,
                                 TRUE, 0.0, 0.4);
}

// ---- markers ----

void GtkDebuggerView::DrawMarkers(int index)
{
    if (index < 0 || index >= int(m_docViews.size()))
        return;
    GtkSourceBuffer* buffer = m_docViews[size_t(index)].buffer;
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(GTK_TEXT_BUFFER(buffer), &start, &end);
    // Both breakpoint categories are cleared and then rebuilt from m_breakpoints, so repeated
    // calls leave no duplicates. The current line mark is a separate category and is not touched.
    gtk_source_buffer_remove_source_marks(buffer, &start, &end, GTKDBG_MARK_ON);
    gtk_source_buffer_remove_source_marks(buffer, &start, &end, GTKDBG_MARK_OFF);
    const std::string& path = m_docs.Get(index).path;
    if (path.empty())
        return;
    // Marker lines count from 0, the same numbers that OnLineMark passes on when toggling. A
    // marker in any state but Active gets the "off" picture.
    for (const auto& [line, marker] : m_breakpoints.Markers(path)) {
        GtkTextIter at;
        gtk_text_buffer_get_iter_at_line(GTK_TEXT_BUFFER(buffer), &at, line);
        gtk_source_buffer_create_source_mark(buffer, nullptr,
                                             marker == DebuggerMarker::Active ? GTKDBG_MARK_ON : GTKDBG_MARK_OFF, &at);
    }
}

void GtkDebuggerView::DrawAllMarkers()
{
    for (int i = 0; i < int(m_docViews.size()); ++i)
        DrawMarkers(i);
}

void GtkDebuggerView::SetCurrentLineMark(int index, int line)
{
    // Clearing the mark in each document first means that one arrow at most exists in the whole
    // debugger.
    for (Doc& d : m_docViews) {
        GtkTextIter start, end;
        gtk_text_buffer_get_bounds(GTK_TEXT_BUFFER(d.buffer), &start, &end);
        gtk_source_buffer_remove_source_marks(d.buffer, &start, &end, GTKDBG_MARK_CURRENT);
    }
    // A negative index or line ends here, so the call also serves to remove the arrow.
    m_arrowDoc = -1;
    m_arrowLine = -1;
    if (index < 0 || index >= int(m_docViews.size()) || line < 0)
        return;
    GtkTextIter at;
    gtk_text_buffer_get_iter_at_line(GTK_TEXT_BUFFER(m_docViews[size_t(index)].buffer), &at, line);
    gtk_source_buffer_create_source_mark(m_docViews[size_t(index)].buffer, nullptr, GTKDBG_MARK_CURRENT, &at);
    m_arrowDoc = index;
    m_arrowLine = line;
}

// ---- folding and braces ----

void GtkDebuggerView::ApplyFolds(int index)
{
    Doc& d = m_docViews[size_t(index)];
    GtkTextBuffer* buffer = GTK_TEXT_BUFFER(d.buffer);
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    // The hidden ranges are rebuilt from nothing on each call; d.expanded alone decides what is
    // shown, and callers change it first.
    gtk_text_buffer_remove_tag(buffer, d.hidden, &start, &end);
    const std::vector<bool> hidden = HiddenLines(d.folds, d.expanded);
    const int lines = gtk_text_buffer_get_line_count(buffer);
    for (int i = 0; i < int(hidden.size()) && i < lines;) {
        if (!hidden[size_t(i)]) {
            ++i;
            continue;
        }
        // Neighbouring hidden lines are joined into one range, and the outer loop goes on at the
        // first shown line after it.
        int j = i;
        while (j < int(hidden.size()) && hidden[size_t(j)])
            ++j;
        // From the newline before the first hidden line to the newline before the first
        // shown one: the header's line stays whole.
        GtkTextIter from, to;
        gtk_text_buffer_get_iter_at_line(buffer, &from, i);
        gtk_text_iter_backward_char(&from);
        if (j < lines) {
            gtk_text_buffer_get_iter_at_line(buffer, &to, j);
            gtk_text_iter_backward_char(&to);
        } else {
            gtk_text_buffer_get_end_iter(buffer, &to);
        }
        gtk_text_buffer_apply_tag(buffer, d.hidden, &from, &to);
        i = j;
    }
    // The plus and minus signs are read from d.expanded when the gutter is painted, so the view
    // has to be drawn again.
    gtk_widget_queue_draw(GTK_WIDGET(d.view));
}

void GtkDebuggerView::ToggleFold(int index, int line)
{
    if (index < 0 || index >= int(m_docViews.size()))
        return;
    Doc& d = m_docViews[size_t(index)];
    // Only a header's entry in the expanded table may be flipped here, so other lines are turned
    // away.
    if (line < 0 || line >= int(d.folds.size()) || !d.folds[size_t(line)].header)
        return;
    d.expanded[size_t(line)] = !d.expanded[size_t(line)];
    ApplyFolds(index);
    PublishSettings();
}

void GtkDebuggerView::FoldAll()
{
    Doc* d = Current();
    if (!d)
        return;
    int first = -1;
    for (size_t i = 0; i < d->folds.size() && first < 0; ++i)
        if (d->folds[i].header)
            first = int(i);
    if (first < 0)
        return;
    // The first header decides for the whole document: if it is open the command folds, otherwise
    // it opens.
    const bool collapse = d->expanded[size_t(first)];
    for (size_t i = 0; i < d->folds.size(); ++i) {
        if (!d->folds[i].header)
            continue;
        // Folding closes the outermost blocks and leaves the nested ones as they were, so opening
        // one outer block by hand shows its inner blocks in their former state. Opening applies to
        // headers at all levels.
        if (collapse && d->folds[i].level == 0)
            d->expanded[i] = false;
        else if (!collapse)
            d->expanded[i] = true;
    }
    ApplyFolds(m_docs.GetSelected());
    PublishSettings();
}

void GtkDebuggerView::HighlightBraces(int index)
{
    Doc& d = m_docViews[size_t(index)];
    GtkTextBuffer* buffer = GTK_TEXT_BUFFER(d.buffer);
    GtkTextIter start, end, caret;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    // The old marks go first, so a caret outside any braces leaves none behind.
    gtk_text_buffer_remove_tag(buffer, d.braceLight, &start, &end);
    gtk_text_buffer_remove_tag(buffer, d.braceBad, &start, &end);
    gtk_text_buffer_get_iter_at_mark(buffer, &caret, gtk_text_buffer_get_insert(buffer));
    const std::string text = GtkdbgBufferText(buffer);
    gchar* before = gtk_text_buffer_get_text(buffer, &start, &caret, TRUE);
    // The brace search counts bytes while the buffer counts characters, so the caret is turned
    // into a byte offset by measuring the text before it. Hidden characters are included here as
    // in the full text, or the two would not line up.
    const int caretByte = int(std::strlen(before));
    g_free(before);
    const DebuggerBraces braces = FindEnclosingBrace(text, caretByte);
    auto tagAt = [&](int byte, GtkTextTag* tag) {
        GtkTextIter a, b;
        // The way back from bytes to characters. In "é(" the bracket is at byte 2, since the
        // accented letter takes two bytes, but at character 1.
        gtk_text_buffer_get_iter_at_offset(buffer, &a, int(g_utf8_pointer_to_offset(text.c_str(), text.c_str() + byte)));
        b = a;
        gtk_text_iter_forward_char(&b);
        gtk_text_buffer_apply_tag(buffer, tag, &a, &b);
    };
    if (braces.open < 0)
        return;
    if (braces.bad) {
        // A brace reported as bad is marked alone in red; the close position is used only for a
        // proper pair.
        tagAt(braces.open, d.braceBad);
    } else {
        tagAt(braces.open, d.braceLight);
        tagAt(braces.close, d.braceLight);
    }
}

// ---- data tips ----

bool GtkDebuggerView::DataTip(int index, int x, int y, GtkTooltip* tooltip)
{
    // Values can be read only while the script is stopped and the debugger attached.
    if (!m_stopped || !m_core.IsAttached())
        return false;
    Doc& d = m_docViews[size_t(index)];
    int bx = 0, by = 0;
    // The pointer position is relative to the widget, but text lookup wants buffer coordinates,
    // which include the scroll position and leave out the gutter.
    gtk_text_view_window_to_buffer_coords(GTK_TEXT_VIEW(d.view), GTK_TEXT_WINDOW_WIDGET, x, y, &bx, &by);
    GtkTextIter at;
    if (!gtk_text_view_get_iter_at_location(GTK_TEXT_VIEW(d.view), &at, bx, by))
        return false;
    GtkTextIter lineStart = at;
    gtk_text_iter_set_line_offset(&lineStart, 0);
    GtkTextIter lineEnd = lineStart;
    // On an empty line the iterator already stands at the end, and moving to the line end from
    // there would jump to the end of the next line.
    if (!gtk_text_iter_ends_line(&lineEnd))
        gtk_text_iter_forward_to_line_end(&lineEnd);
    gchar* line = gtk_text_buffer_get_text(GTK_TEXT_BUFFER(d.buffer), &lineStart, &lineEnd, TRUE);
    gchar* head = gtk_text_buffer_get_text(GTK_TEXT_BUFFER(d.buffer), &lineStart, &at, TRUE);
    // The length of the text before the pointer is its byte column in the line, which is where the
    // word is cut out.
    const std::string expression = CutDataTipWord(line, int(std::strlen(head)));
    g_free(line);
    g_free(head);
    if (expression.empty())
        return false;
    DebuggerValue value;
    if (!m_core.EvaluateWatch(expression.c_str(), value) || value.error || value.type == "null")
        return false;
    // The escaping variant is needed because type, expression and value are free text; a "<" or
    // "&" in a script string would otherwise break the markup. The tip shows the type in bold and
    // then, for instance, "x = 5".
    gchar* markup = g_markup_printf_escaped("<b>%s</b> %s = %s", value.type.c_str(), expression.c_str(),
                                            value.value.c_str());
    gtk_tooltip_set_markup(tooltip, markup);
    g_free(markup);
    return true;
}

// ---- open, recent files, tabs ----

void GtkDebuggerView::OpenFileDialog()
{
    GtkWidget* dialog = gtk_file_chooser_dialog_new("Open", GTK_WINDOW(m_window), GTK_FILE_CHOOSER_ACTION_OPEN,
                                                    "_Cancel", GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT,
                                                    nullptr);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "Lua source files (*.lua)");
    gtk_file_filter_add_pattern(filter, "*.lua");
    // File patterns are case-sensitive, hence a second one for upper-case names.
    gtk_file_filter_add_pattern(filter, "*.LUA");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
    // The data folder is a shortcut.
    FixedPath root;
    // The data folder is found by resolving a file expected in it. It is the starting folder only
    // until a file has been chosen; from then on m_openFolder takes over.
    if (FileServer::Get()->GetFullPath("README.txt", root)) {
        const std::string folder = GtkdbgFolderOf(root.CStr());
        gtk_file_chooser_add_shortcut_folder(GTK_FILE_CHOOSER(dialog), folder.c_str(), nullptr);
        if (m_openFolder.empty())
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str());
    }
    if (!m_openFolder.empty())
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), m_openFolder.c_str());
    // The dialog runs its own main loop, so the debugger may have been shut down in the meantime;
    // m_alive is tested after it returns.
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT && m_alive) {
        gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        if (file) {
            const std::string path = DebuggerDocList::Key(file);
            m_openFolder = GtkdbgFolderOf(path);
            OpenDocument(path, false);
            g_free(file);
        }
    }
    gtk_widget_destroy(dialog);
}

void GtkDebuggerView::RefreshRecentMenu()
{
    // GTK returns a separate list, so destroying the items while walking it does no harm. The list
    // is ours to free.
    GList* children = gtk_container_get_children(GTK_CONTAINER(m_recentMenu));
    for (GList* c = children; c; c = c->next)
        gtk_widget_destroy(GTK_WIDGET(c->data));
    g_list_free(children);
    for (const std::string& path : m_docs.GetRecent()) {
        GtkWidget* item = gtk_menu_item_new_with_label(path.c_str());
        // The item owns its copy of the path, which is freed together with it; OnRecent reads it
        // from there.
        g_object_set_data_full(G_OBJECT(item), "zel-path", g_strdup(path.c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(&GtkDebuggerCallbacks::OnRecent), this);
        gtk_menu_shell_append(GTK_MENU_SHELL(m_recentMenu), item);
    }
    gtk_widget_show_all(m_recentMenu);
}

void GtkDebuggerView::TabMenu(int index, GdkEventButton* event)
{
    // Read before ShowDocument changes the selection, because "Close All But This" needs the
    // document that was shown before the click.
    const int before = m_docs.GetSelected();
    ShowDocument(index);
    // The menu is still open after this method has returned, so the actions capture copies of the
    // path and indexes and no references to locals.
    const std::string path = m_docs.Get(index).path;
    GtkWidget* menu = gtk_menu_new();
    struct Item {
        const char* label;
        bool enabled;
        std::function<void()> run;
    };
    const bool several = m_docs.GetCount() > 1;
    const Item items[] = {
        {"Close", several, [this, index] { CloseDocument(index); }},
        {"Close All But This", several,
         [this, before] {
             // Keeps the document shown before the click.
             const std::string keep = m_docs.Get(before).path;
             // Runs from the last index down, so closing a document does not shift those still to
             // be visited.
             for (int i = m_docs.GetCount() - 1; i >= 0; --i)
                 if (m_docs.Get(i).path != keep)
                     CloseDocument(i);
         }},
        {"Copy Full Path", !path.empty(),
         [this, path] { gtk_clipboard_set_text(gtk_widget_get_clipboard(m_window, GDK_SELECTION_CLIPBOARD),
                                               path.c_str(), -1); }},
        {"Open Containing Folder", !path.empty(), [path] { GtkdbgLaunch(GtkdbgFolderOf(path)); }},
        {"Open With Default Editor", !path.empty(), [path] { GtkdbgLaunch(path); }},
    };
    for (const Item& item : items) {
        GtkWidget* entry = gtk_menu_item_new_with_label(item.label);
        gtk_widget_set_sensitive(entry, item.enabled);
        // Each entry gets its own heap copy of the action, as the table above ends with this
        // method. GTK calls the release function when the signal connection goes away with the
        // entry.
        auto* run = new std::function<void()>(item.run);
        g_signal_connect_data(entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer f) {
                                  (*static_cast<std::function<void()>*>(f))();
                              }),
                              run, [](gpointer f, GClosure*) { delete static_cast<std::function<void()>*>(f); },
                              GConnectFlags(0));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    }
    gtk_widget_show_all(menu);
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* m, gpointer) {
                         // Destroyed once the chosen item has run.
                         g_idle_add(+[](gpointer w) -> gboolean {
                             gtk_widget_destroy(GTK_WIDGET(w));
                             return G_SOURCE_REMOVE;
                         },
                                    m);
                     }),
                     nullptr);
    gtk_menu_popup_at_pointer(GTK_MENU(menu), reinterpret_cast<GdkEvent*>(event));
}

// ---- files changed on disk ----

void GtkDebuggerView::WatchDirectory(const std::string& path)
{
    const std::string folder = GtkdbgFolderOf(path);
    // One monitor serves a folder, however many documents lie in it. A second one would report
    // each change twice.
    for (const auto& m : m_monitors)
        if (m.first == folder)
            return;
    if (m_monitors.size() >= DEBUGGER_DOC_LIMIT)
        return;
    GFile* file = g_file_new_for_path(folder.c_str());
    GFileMonitor* monitor = g_file_monitor_directory(file, G_FILE_MONITOR_NONE, nullptr, nullptr);
    g_object_unref(file);
    if (!monitor)
        return;
    g_signal_connect(monitor, "changed", G_CALLBACK(&GtkDebuggerCallbacks::OnDirectoryChanged), this);
    // m_monitors takes over the reference from GIO; CloseDocument gives it back when the last
    // document of the folder goes.
    m_monitors.emplace_back(folder, monitor);
}

void GtkDebuggerView::OnFileChanged(const std::string& path)
{
    if (!m_alive)
        return;
    // The monitor covers a whole folder, so most names it could report need not belong to an open
    // document; those end here.
    const int index = m_docs.Find(path);
    if (index < 0)
        return;
    DebuggerDocument& record = m_docs.Get(index);
    struct stat info;
    if (stat(record.path.c_str(), &info) != 0)
        return; // gone: the text stays as it is
    void* data = nullptr;
    u64 lastWrite = 0;
    // The contents are not needed: the file is read for its write time, in the same way as
    // LoadDocument obtained the stored one, which makes the two comparable.
    if (!FileServer::Get()->ReadFile(record.path.c_str(), &data, nullptr, &lastWrite, FILE_ACCESS_TRUSTED))
        return;
    ReadBuffers::Release(data);
    if (lastWrite == record.lastWrite)
        return;
    // Stored before the question is answered, so further events for the same save open no second
    // dialog. After "No" the old text stays and the next question comes with the next write time.
    record.lastWrite = lastWrite; // asked once per change
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(m_window), GTK_DIALOG_DESTROY_WITH_PARENT,
                                               GTK_MESSAGE_WARNING, GTK_BUTTONS_YES_NO,
                                               "%s\n\nThe file has been modified outside.\nWould you like to reload it?",
                                               record.path.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Script Debugger");
    // The dialog does not block, and documents may be opened or closed before the answer. It
    // therefore carries the path and not an index.
    g_object_set_data_full(G_OBJECT(dialog), "zel-path", g_strdup(record.path.c_str()), g_free);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* dlg, gint response, gpointer self) {
                         GtkDebuggerView& v = *static_cast<GtkDebuggerView*>(self);
                         // Copied before the dialog, which owns the string, is destroyed.
                         const std::string file = static_cast<const char*>(g_object_get_data(G_OBJECT(dlg), "zel-path"));
                         gtk_widget_destroy(GTK_WIDGET(dlg));
                         if (response == GTK_RESPONSE_YES && v.m_alive)
                             v.OpenDocument(file, true);
                     }),
                     this);
    gtk_widget_show(dialog);
}

// ---- find and go to line ----

void GtkDebuggerView::ShowFind()
{
    // There is one find dialog at a time; asking again brings it to the front with its text and
    // options intact.
    if (m_findDialog) {
        gtk_window_present(GTK_WINDOW(m_findDialog));
        return;
    }
    m_findDialog = gtk_dialog_new_with_buttons("Find", GTK_WINDOW(m_window), GTK_DIALOG_DESTROY_WITH_PARENT,
                                               "Find _Previous", 2, "Find _Next", 1, "_Close", GTK_RESPONSE_CLOSE,
                                               nullptr);
    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(m_findDialog));
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 4);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 6);
    gtk_container_set_border_width(GTK_CONTAINER(grid), 8);
    gtk_grid_attach(GTK_GRID(grid), gtk_label_new_with_mnemonic("Fi_nd what:"), 0, 0, 1, 1);
    m_findEntry = gtk_entry_new();
    gtk_entry_set_max_length(GTK_ENTRY(m_findEntry), 127);
    gtk_entry_set_activates_default(GTK_ENTRY(m_findEntry), TRUE);
    gtk_widget_set_hexpand(m_findEntry, TRUE);
    gtk_grid_attach(GTK_GRID(grid), m_findEntry, 1, 0, 1, 1);
    m_findWord = gtk_check_button_new_with_mnemonic("Match _whole word only");
    m_findCase = gtk_check_button_new_with_mnemonic("Match _case");
    gtk_grid_attach(GTK_GRID(grid), m_findWord, 0, 1, 2, 1);
    gtk_grid_attach(GTK_GRID(grid), m_findCase, 0, 2, 2, 1);
    gtk_container_add(GTK_CONTAINER(area), grid);
    gtk_dialog_set_default_response(GTK_DIALOG(m_findDialog), 1);
    // A short selection starts the search text.
    if (Doc* d = Current()) {
        GtkTextIter a, b;
        if (gtk_text_buffer_get_selection_bounds(GTK_TEXT_BUFFER(d->buffer), &a, &b)) {
            gchar* selected = gtk_text_buffer_get_text(GTK_TEXT_BUFFER(d->buffer), &a, &b, TRUE);
            // The length is in bytes. An empty or longer selection is not taken, and the field
            // then starts blank.
            if (std::strlen(selected) >= 1 && std::strlen(selected) <= 126)
                gtk_entry_set_text(GTK_ENTRY(m_findEntry), selected);
            g_free(selected);
        }
    }
    g_signal_connect(m_findDialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer self) {
                         GtkDebuggerView& v = *static_cast<GtkDebuggerView*>(self);
                         // Responses 1 and 2 are the two find buttons and leave the dialog open.
                         // Any other response, closing the window included, removes it.
                         if (response == 1 || response == 2) {
                             v.m_findText = gtk_entry_get_text(GTK_ENTRY(v.m_findEntry));
                             v.FindNext(response == 1);
                             return;
                         }
                         v.m_findDialog = nullptr;
                         gtk_widget_destroy(GTK_WIDGET(dialog));
                     }),
                     this);
    gtk_widget_show_all(m_findDialog);
}

void GtkDebuggerView::FindNext(bool forward)
{
    // Find next without a text, and find previous without the dialog, open the dialog.
    if (m_findText.empty() || (!forward && !m_findDialog)) {
        ShowFind();
        return;
    }
    Doc* d = Current();
    if (!d)
        return;
    GtkTextBuffer* buffer = GTK_TEXT_BUFFER(d->buffer);
    const bool matchCase = m_findCase && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(m_findCase));
    const bool wholeWord = m_findWord && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(m_findWord));
    // The search is not limited to visible text, so it also finds matches in folded blocks, which
    // GoToLine then opens.
    const GtkTextSearchFlags flags =
        GtkTextSearchFlags(GTK_TEXT_SEARCH_TEXT_ONLY | (matchCase ? 0 : GTK_TEXT_SEARCH_CASE_INSENSITIVE));
    GtkTextIter selStart, selEnd;
    gtk_text_buffer_get_selection_bounds(buffer, &selStart, &selEnd);
    // Starting from the far side of the selection keeps a repeated search from finding the same
    // match again.
    GtkTextIter from = forward ? selEnd : selStart;
    GtkTextIter matchStart, matchEnd;
    for (;;) {
        const gboolean found =
            forward ? gtk_text_iter_forward_search(&from, m_findText.c_str(), flags, &matchStart, &matchEnd, nullptr)
                    : gtk_text_iter_backward_search(&from, m_findText.c_str(), flags, &matchStart, &matchEnd, nullptr);
        if (!found)
            return; // the selection stays
        // For "on" in "function on", the hit inside the first word is rejected because no word
        // starts there, and the search goes on behind it to the second word.
        if (!wholeWord || (gtk_text_iter_starts_word(&matchStart) && gtk_text_iter_ends_word(&matchEnd)))
            break;
        from = forward ? matchEnd : matchStart;
    }
    // The jump comes first because it places the caret and so drops the selection; the match is
    // selected afterwards.
    GoToLine(gtk_text_iter_get_line(&matchStart));
    gtk_text_buffer_select_range(buffer, &matchStart, &matchEnd);
}

void GtkDebuggerView::GoToLineDialog()
{
    Doc* d = Current();
    if (!d)
        return;
    const int lines = gtk_text_buffer_get_line_count(GTK_TEXT_BUFFER(d->buffer));
    GtkWidget* dialog = gtk_dialog_new_with_buttons("Go To Line", GTK_WINDOW(m_window), GTK_DIALOG_MODAL, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(area), 8);
    const std::string caption = "Line number (1-" + std::to_string(lines) + "):";
    gtk_box_pack_start(GTK_BOX(area), gtk_label_new(caption.c_str()), FALSE, FALSE, 4);
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_max_length(GTK_ENTRY(entry), DEBUGGER_GOTO_MAX_DIGITS);
    gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_DIGITS);
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    // Digits only.
    g_signal_connect(entry, "insert-text", G_CALLBACK(+[](GtkEditable* e, gchar* text, gint length, gint*, gpointer) {
                         for (gint i = 0; i < length; ++i) {
                             // One wrong character rejects the whole insertion, so pasting "12a"
                             // adds nothing, not even the digits.
                             if (text[i] < '0' || text[i] > '9') {
                                 g_signal_stop_emission_by_name(e, "insert-text");
                                 return;
                             }
                         }
                     }),
                     nullptr);
    gtk_box_pack_start(GTK_BOX(area), entry, FALSE, FALSE, 4);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gtk_widget_show_all(dialog);
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK && m_alive) {
        // The target is a line counted from 0, as GoToLine expects; a negative value stands for
        // unusable input and moves nothing.
        const int target = GoToLineTarget(gtk_entry_get_text(GTK_ENTRY(entry)), lines);
        if (target >= 0)
            GoToLine(target);
    }
    gtk_widget_destroy(dialog);
}

// ---- function list ----

void GtkDebuggerView::FillFunctionList()
{
    if (!m_functions)
        return;
    // Clearing and filling make the combo box report changes. With the flag set, OnFunctionChosen
    // does not take them for a choice and jump.
    m_fillingFunctions = true;
    gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(m_functions));
    GtkEntry* entry = GTK_ENTRY(gtk_bin_get_child(GTK_BIN(m_functions)));
    GtkListStore* names = GTK_LIST_STORE(gtk_entry_completion_get_model(gtk_entry_get_completion(entry)));
    gtk_list_store_clear(names);
    const std::string& path = m_docs.Get(m_docs.GetSelected()).path;
    // The same names go into the drop-down list and the completion store, so both offer the
    // functions of the selected document. A document without a path gets an empty list.
    for (const Function& f : m_funcs) {
        if (path.empty() || StrCmp(DebuggerDocList::Key(f.source).c_str(), path.c_str()) != 0)
            continue;
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(m_functions), f.name.c_str());
        gtk_list_store_insert_with_values(names, nullptr, -1, 0, f.name.c_str(), -1);
    }
    gtk_entry_set_text(entry, "");
    m_fillingFunctions = false;
}

void GtkDebuggerView::GoToFunction(const std::string& name)
{
    const std::string& path = m_docs.Get(m_docs.GetSelected()).path;
    for (const Function& f : m_funcs) {
        // The name is compared together with the file, as other files may have a function of the
        // same name. If one file has it twice, the first entry in m_funcs is used.
        if (f.name == name && StrCmp(DebuggerDocList::Key(f.source).c_str(), path.c_str()) == 0) {
            GoToLine(f.firstLine - 1);
            if (Doc* d = Current())
                gtk_widget_grab_focus(GTK_WIDGET(d->view));
            return;
        }
    }
}

void GtkDebuggerView::ShowCaretFunction()
{
    GtkWidget* entry = gtk_bin_get_child(GTK_BIN(m_functions));
    // While the user types a name in the entry, the caret must not overwrite it.
    if (gtk_widget_has_focus(entry))
        return;
    const std::string& path = m_docs.Get(m_docs.GetSelected()).path;
    const int line = CaretLine() + 1;
    for (const Function& f : m_funcs) {
        if (line >= f.firstLine && line <= f.lastLine && StrCmp(DebuggerDocList::Key(f.source).c_str(), path.c_str()) == 0) {
            m_fillingFunctions = true;
            gtk_entry_set_text(GTK_ENTRY(entry), f.name.c_str());
            m_fillingFunctions = false;
            return;
        }
    }
}

} // namespace zel
