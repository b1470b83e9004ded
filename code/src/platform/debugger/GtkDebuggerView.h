// The widgets of one script debugger window and what they do, on the GTK thread only.
// The rules live in the toolkit-free models (tools/Debugger*.h); this class draws them
// and hands the user's commands to the core. Private to the debugger layer.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <gtksourceview/gtksource.h>

#include "tools/DebuggerDocs.h"
#include "tools/DebuggerPanes.h"
#include "tools/DebuggerText.h"
#include "tools/DebuggerValueTree.h"
#include "tools/IDebuggerWindow.h"
#include "tools/ScriptDebugger.h"

namespace zel {

// The GTK thread: started once, then it lives to the program's end.
bool StartGtkDebuggerThread(std::string& reason);
// Runs work on the GTK thread, in the order posted; never waits.
void PostToGtkDebuggerThread(std::function<void()> work);

// The commands of the toolbar, the keys and the menus.
enum DebuggerCommand : int {
    DBGCMD_OPEN = 1001,
    DBGCMD_REOPEN = 1002,
    DBGCMD_COPY = 1003,
    DBGCMD_SELECT_ALL = 1004,
    DBGCMD_FIND = 1005,
    DBGCMD_TOGGLE_OUTLINING = 1006,
    DBGCMD_ATTACH = 1007,
    DBGCMD_DETACH = 1008,
    DBGCMD_CONTINUE = 1009,
    DBGCMD_SUSPEND = 1010,
    DBGCMD_STEP_INTO = 1011,
    DBGCMD_STEP_OVER = 1012,
    DBGCMD_STEP_OUT = 1013,
    DBGCMD_TOGGLE_BREAKPOINT = 1014,
    DBGCMD_FIND_NEXT = 1015,
    DBGCMD_FIND_PREVIOUS = 1016,
    DBGCMD_FOCUS_FUNCTIONS = 1017,
    DBGCMD_GO_TO_LINE = 1018,
    DBGCMD_NEXT_DOCUMENT = 1028,
};

enum DebuggerImage : int {
    DBGIMG_BREAKPOINT,
    DBGIMG_BREAKPOINT_OFF,
    DBGIMG_ARROW,
    DBGIMG_CALLER,
    DBGIMG_FOLD_PLUS,
    DBGIMG_FOLD_MINUS,
    // The lower tabs'.
    DBGIMG_TAB_LOCALS,
    DBGIMG_TAB_WATCH,
    DBGIMG_TAB_CALL_STACK,
    DBGIMG_TAB_BREAKPOINTS,
    DBGIMG_TAB_LOG,
    DBGIMG_COUNT
};
// 16 by 16 images drawn in code (owned by the cache, never freed).
GdkPixbuf* GetDebuggerImage(DebuggerImage image);
// The toolbar image of a command.
GdkPixbuf* GetDebuggerCommandImage(int command);

class GtkDebuggerView {
public:
    explicit GtkDebuggerView(ScriptDebugger& core) : m_core(core), m_breakpoints(core) {}

    // ---- the core's calls, run on the GTK thread ----
    // Builds and shows the window; then the core hears OnWindowReady (or OnWindowFailed).
    void Create();
    void ShowStop(const DebuggerStop& stop);
    void ShowMessage(const std::string& caption, const std::string& text);
    void Resumed();
    void SetButtonStates(u32 enabled);
    void DrainLog();
    void ApplySettings(const DebuggerSettings& settings);
    // Destroys the window; the core then hears OnWindowClosed. Nothing runs afterwards.
    void Destroy();

    // Any thread.
    bool PushLog(u32 level, const char* text) { return m_logQueue.Push(level, text); }
    void FillSettings(DebuggerSettings& settings);

    // Tests (DebuggerWindowGtkProbe.h).
    friend struct GtkDebuggerProbeAccess;

    // ---- the window's own handlers ----
    void RunCommand(int command);
    bool OnKey(GdkEventKey* event);

private:
    struct Doc {
        GtkWidget* scroll = nullptr;
        GtkWidget* label = nullptr;
        GtkSourceView* view = nullptr;
        GtkSourceBuffer* buffer = nullptr;
        GtkTextTag* hidden = nullptr;
        GtkTextTag* braceLight = nullptr;
        GtkTextTag* braceBad = nullptr;
        std::vector<DebuggerFoldLine> folds;
        std::vector<bool> expanded;
    };
    struct Function {
        std::string name;
        std::string source;
        int firstLine = 0;
        int lastLine = 0;
    };
    class CoreSource;

    // Window and toolbar (GtkDebuggerView.cpp).
    GtkWidget* BuildToolbar();
    void UpdateTitle();
    void PublishSettings();
    bool Stopped() const { return m_stopped; }
    void Present();
    void PlaceSplitter();

    // Documents and the source view (GtkDebuggerSource.cpp).
    GtkWidget* BuildDocuments();
    void AddDocView();
    int DocIndexOf(GtkSourceView* view) const;
    void GoToLineIn(int index, int line);
    void GoToFunction(const std::string& name);
    bool OpenDocument(const std::string& path, bool reload);
    bool LoadDocument(int index);
    void ShowDocument(int index);
    void CloseDocument(int index);
    void SaveDocState(int index);
    void RestoreDocState(int index);
    Doc* Current();
    int CaretLine();
    void GoToLine(int line);
    void ApplyFolds(int index);
    void ToggleFold(int index, int line);
    void FoldAll();
    void HighlightBraces(int index);
    bool DataTip(int index, int x, int y, GtkTooltip* tooltip);
    void OpenFileDialog();
    void ShowFind();
    void FindNext(bool forward);
    void GoToLineDialog();
    void FillFunctionList();
    void ShowCaretFunction();
    void WatchDirectory(const std::string& path);
    void OnFileChanged(const std::string& path);
    void TabMenu(int index, GdkEventButton* event);
    void RefreshRecentMenu();
    void DrawMarkers(int index);
    void DrawAllMarkers();
    void SetCurrentLineMark(int index, int line);

    // Panes (GtkDebuggerPanes.cpp).
    GtkWidget* BuildPanes();
    GtkWidget* BuildValueView(bool watch);
    void RefreshLocals();
    void RefreshWatches();
    void FillValueStore(bool watch);
    void AppendValueRows(GtkTreeStore* store, GtkTreeIter* parent, const std::vector<DebuggerTreeRow>& rows);
    void FillCallStack();
    void ActivateStackRow(int index);
    void RefreshBreakpoints();
    void ToggleBreakpointAt(const std::string& file, int line);
    void EditValue(bool watch, const DebuggerRowPath& path, const std::string& text);
    void EditWatchName(const DebuggerRowPath& path, const std::string& text);
    void AddWatch(const std::string& text);

    // Static GTK callbacks reach the members through these.
    friend struct GtkDebuggerCallbacks;

    ScriptDebugger& m_core;
    bool m_alive = false;

    GtkWidget* m_window = nullptr;
    GtkWidget* m_buttons[14] = {};
    GtkWidget* m_openButton = nullptr;
    GtkWidget* m_recentMenu = nullptr;
    GtkWidget* m_functions = nullptr; // a combo box with an entry
    bool m_fillingFunctions = false;
    GtkWidget* m_paned = nullptr;
    GtkWidget* m_docBook = nullptr;
    GtkWidget* m_lowerBook = nullptr;
    double m_splitter = 2.0 / 3.0;
    bool m_placingSplitter = false;
    u32 m_enabled = 0;

    DebuggerDocList m_docs;
    std::vector<Doc> m_docViews;
    bool m_switching = false;
    std::vector<std::pair<std::string, GFileMonitor*>> m_monitors;
    std::string m_openFolder;
    std::vector<Function> m_funcs;
    GtkWidget* m_findDialog = nullptr;
    GtkWidget* m_findEntry = nullptr;
    GtkWidget* m_findCase = nullptr;
    GtkWidget* m_findWord = nullptr;
    std::string m_findText;

    DebuggerValueTree m_locals;
    DebuggerValueTree m_watches;
    GtkTreeStore* m_localsStore = nullptr;
    GtkTreeStore* m_watchStore = nullptr;
    GtkWidget* m_localsView = nullptr;
    GtkWidget* m_watchView = nullptr;
    bool m_fillingValues = false;

    GtkListStore* m_stackStore = nullptr;
    GtkWidget* m_stackView = nullptr;
    std::vector<DebuggerStackRow> m_stackRows;

    DebuggerBreakpointPane m_breakpoints;
    GtkListStore* m_bpStore = nullptr;
    GtkWidget* m_bpView = nullptr;
    bool m_fillingBreakpoints = false;

    GtkTextBuffer* m_logBuffer = nullptr;
    GtkWidget* m_logView = nullptr;
    u32 m_logLines = 0;
    DebuggerLogQueue m_logQueue;

    bool m_stopped = false;
    DebuggerStop m_stop;
    int m_arrowDoc = -1;
    int m_arrowLine = -1;

    std::mutex m_settingsLock; // the part of the settings the main thread reads
    DebuggerSettings m_settings;
};

} // namespace zel
