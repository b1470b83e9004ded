/*
 * Runs the GTK debugger window on a thread of its own and lets other threads drive it. Calls on
 * the window object mostly become closures in one locked queue, which an idle callback drains in
 * order on the GTK thread; each closure holds a shared pointer to the view it works on. The first
 * successful Open starts the thread, waits until GTK is up and creates the view, and calls made
 * before that do nothing. At process exit a last closure ends the GTK loop. The probe functions at
 * the end post work the same way, but wait for its result with a time limit.
 */
#include "platform/debugger/DebuggerWindowGtk.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <thread>

#include "kernel/Log.h"
#include "platform/debugger/DebuggerWindowGtkProbe.h"
#include "platform/debugger/GtkDebuggerView.h"

// Xlib's, declared here: its header's macros (Bool, None) would clash with ours.
extern "C" int XInitThreads(void);

namespace zel {

namespace {

// The timeout message in StartGtkDebuggerThread spells this out as 10 s, so change both together.
constexpr int GTKDBG_START_TIMEOUT_MS = 10000;
constexpr int GTKDBG_EXIT_TIMEOUT_MS = 2000;

// The GTK thread's state; never destroyed, as the thread lives to the program's end.
struct GtkDebuggerThreadState {
    // Guards all the fields below except quit, which is atomic because the GTK loop reads it
    // without the lock.
    std::mutex lock;
    // Signalled when ready, failed or ended is set; waiters test the flag they need.
    std::condition_variable wake;
    // Set once and never cleared, so a failed start is not tried again: later calls get the same
    // reason back.
    bool started = false;
    bool ready = false;
    bool failed = false;
    std::string reason;
    std::deque<std::function<void()>> work;
    // True from the first queued item until the drain takes the queue, which means an idle
    // callback is already on its way.
    bool scheduled = false;
    std::atomic<bool> quit{false};
    bool ended = false;
};

GtkDebuggerThreadState& GtkDebuggerThread()
{
    static GtkDebuggerThreadState* state = new GtkDebuggerThreadState;
    return *state;
}

// Takes the whole queue under the lock but runs it unlocked, since work may itself call
// PostToGtkDebuggerThread, which locks the same non-recursive mutex. As scheduled is cleared in
// the same step as the swap, an item posted while this batch runs schedules a new callback and is
// not left behind.
gboolean GtkDebuggerRunWork(gpointer)
{
    GtkDebuggerThreadState& t = GtkDebuggerThread();
    std::deque<std::function<void()>> work;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        work.swap(t.work);
        t.scheduled = false;
    }
    for (std::function<void()>& w : work)
        w();
    // One-shot: the next batch adds its own idle source.
    return G_SOURCE_REMOVE;
}

void GtkDebuggerThreadMain()
{
    GtkDebuggerThreadState& t = GtkDebuggerThread();
    // GTK would switch the process to the user's locale; number parsing needs "C".
    gtk_disable_setlocale();
    // Unlike gtk_init, this returns false when there is no display instead of ending the program.
    // With DISPLAY set to ":9" and no server there, the reason reads: GTK cannot open the display
    // ":9".
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        std::lock_guard<std::mutex> guard(t.lock);
        t.failed = true;
        t.reason = display && *display ? std::string("GTK cannot open the display \"") + display + "\""
                                       : std::string("GTK found no display (DISPLAY is not set)");
        t.wake.notify_all();
        return;
    }
    {
        std::lock_guard<std::mutex> guard(t.lock);
        // Set before the loop runs; work posted in between waits as an idle source until gtk_main
        // picks it up.
        t.ready = true;
        t.wake.notify_all();
    }
    // A gtk_main_quit without quit set just starts the loop again; the thread leaves only once
    // quit is true.
    while (!t.quit)
        gtk_main();
    std::lock_guard<std::mutex> guard(t.lock);
    t.ended = true;
    t.wake.notify_all();
}

// At the process's end the GTK thread leaves its loop and ends, so that nothing reads
// its display connection any more: an X server going away while the process ends (a
// test's own) is then no error.
void GtkDebuggerAtExit()
{
    GtkDebuggerThreadState& t = GtkDebuggerThread();
    {
        std::lock_guard<std::mutex> guard(t.lock);
        // With no GTK loop running there is nobody to take the closure or to report the end.
        if (!t.ready)
            return;
    }
    PostToGtkDebuggerThread([] {
        GtkDebuggerThreadState& state = GtkDebuggerThread();
        // Must come before gtk_main_quit, or the thread's loop could find quit still false and
        // enter gtk_main again.
        state.quit = true;
        gtk_main_quit();
    });
    std::unique_lock<std::mutex> lock(t.lock);
    // The limit keeps a GTK thread that is busy or stuck from holding up the process's exit for
    // more than two seconds.
    t.wake.wait_for(lock, std::chrono::milliseconds(GTKDBG_EXIT_TIMEOUT_MS), [&t] { return t.ended; });
}

} // namespace

// Starts the GTK thread on the first call and waits until it reports ready or failed; later calls
// find the flag set and return at once. After a timeout the thread is left running, and a further
// call waits for that same thread again.
bool StartGtkDebuggerThread(std::string& reason)
{
    GtkDebuggerThreadState& t = GtkDebuggerThread();
    std::unique_lock<std::mutex> lock(t.lock);
    if (!t.started) {
        t.started = true;
        std::atexit(&GtkDebuggerAtExit);
        // The new thread needs t.lock to report, and gets it once wait_for below releases it.
        std::thread(&GtkDebuggerThreadMain).detach();
    }
    if (!t.wake.wait_for(lock, std::chrono::milliseconds(GTKDBG_START_TIMEOUT_MS),
                         [&t] { return t.ready || t.failed; })) {
        reason = "GTK did not start within 10 s";
        return false;
    }
    if (t.failed) {
        reason = t.reason;
        return false;
    }
    return true;
}

// Can be called from any thread, the GTK thread included. Work is run in the order it was queued,
// and one idle callback serves a whole batch: three posts before the drain give one callback that
// runs three items.
void PostToGtkDebuggerThread(std::function<void()> work)
{
    GtkDebuggerThreadState& t = GtkDebuggerThread();
    bool schedule = false;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        t.work.push_back(std::move(work));
        schedule = !t.scheduled;
        t.scheduled = true;
    }
    // Default priority comes ahead of GTK's redraws, so queued work is done before the next paint.
    // Adding a source is allowed from any thread and wakes the loop.
    if (schedule)
        g_idle_add_full(G_PRIORITY_DEFAULT, &GtkDebuggerRunWork, nullptr, nullptr);
}

namespace gtkdbg {

// The core's side: every call is handed to the GTK thread. The view outlives this
// object while work for it is queued.
class GtkDebuggerWindow final : public IDebuggerWindow {
public:
    bool Open(ScriptDebugger& debugger, std::string& reason) override
    {
        if (!StartGtkDebuggerThread(reason))
            return false;
        // The view object is made here, on the caller's thread, but its widgets are made by Create
        // on the GTK thread. Open returns true without waiting for that, and calls that follow are
        // queued behind it.
        m_view = std::make_shared<GtkDebuggerView>(debugger);
        std::shared_ptr<GtkDebuggerView> view = m_view;
        PostToGtkDebuggerThread([view] { view->Create(); });
        return true;
    }
    void ShowStop(const DebuggerStop& stop) override
    {
        // The stop is captured by value, as the closure runs after this call may have returned.
        Post([stop](GtkDebuggerView& v) { v.ShowStop(stop); });
    }
    void ShowMessage(const char* caption, const char* text) override
    {
        // Copied for the same reason, with null turned into an empty string, since std::string
        // must not be built from null.
        std::string c = caption ? caption : "";
        std::string t = text ? text : "";
        Post([c, t](GtkDebuggerView& v) { v.ShowMessage(c, t); });
    }
    void Resumed() override
    {
        Post([](GtkDebuggerView& v) { v.Resumed(); });
    }
    void SetButtonStates(u32 enabled) override
    {
        Post([enabled](GtkDebuggerView& v) { v.SetButtonStates(enabled); });
    }
    void AddLogLine(u32 level, const char* text) override
    {
        // Only the first line of a batch schedules a drain: the logger never waits for
        // the window.
        if (m_view && m_view->PushLog(level, text))
            Post([](GtkDebuggerView& v) { v.DrainLog(); });
    }
    void ApplySettings(const DebuggerSettings& settings) override
    {
        Post([settings](GtkDebuggerView& v) { v.ApplySettings(settings); });
    }
    void FillSettings(DebuggerSettings& settings) override
    {
        // Runs directly on the caller's thread because the answer is needed on return; before Open
        // the settings stay as they were passed in.
        if (m_view)
            m_view->FillSettings(settings);
    }
    void Close() override
    {
        Post([](GtkDebuggerView& v) { v.Destroy(); });
    }

    std::shared_ptr<GtkDebuggerView> GetView() const { return m_view; }

private:
    void Post(std::function<void(GtkDebuggerView&)> work)
    {
        // The closure below takes its own reference, so the view lives until the work has run even
        // if this window object is gone by then. Before Open there is no view and the call is
        // dropped.
        std::shared_ptr<GtkDebuggerView> view = m_view;
        if (!view)
            return;
        PostToGtkDebuggerThread([view, work = std::move(work)] { work(*view); });
    }

    std::shared_ptr<GtkDebuggerView> m_view;
};

} // namespace gtkdbg

// Call this before any other Xlib use in the process: XInitThreads must come first for libX11 to
// lock displays opened later.
void InitDebuggerWindowSystem()
{
    XInitThreads();
}

// The window comes back unopened; no thread or GTK call happens until Open.
std::unique_ptr<IDebuggerWindow> CreateGtkDebuggerWindow()
{
    return std::make_unique<gtkdbg::GtkDebuggerWindow>();
}

} // namespace zel

// ---- tests ----

namespace zel {

// The tests' way to the view's members. Run must not be called from the GTK thread, which would
// then wait for work that only it can do.
struct GtkDebuggerProbeAccess {
    // Runs work on the GTK thread with the view while the caller waits.
    static bool Run(IDebuggerWindow& window, int timeoutMs, std::function<void(GtkDebuggerView&)> work)
    {
        // Another kind of IDebuggerWindow gives null here, and a window not yet opened has no
        // view; both make Run return false.
        auto* gtk = dynamic_cast<gtkdbg::GtkDebuggerWindow*>(&window);
        std::shared_ptr<GtkDebuggerView> view = gtk ? gtk->GetView() : nullptr;
        if (!view)
            return false;
        struct Done {
            std::mutex lock;
            std::condition_variable wake;
            bool done = false;
            bool ok = false;
        };
        // Shared by the caller and the closure: after a timeout the caller leaves, and the closure
        // can still set these fields later.
        auto done = std::make_shared<Done>();
        PostToGtkDebuggerThread([view, done, work = std::move(work)] {
            // Read on the GTK thread right before the work; if false, the work is skipped but the
            // caller is still woken, with ok false.
            const bool alive = view->m_alive;
            if (alive)
                work(*view);
            std::lock_guard<std::mutex> guard(done->lock);
            done->done = true;
            done->ok = alive;
            done->wake.notify_all();
        });
        std::unique_lock<std::mutex> lock(done->lock);
        // True only if the closure finished within the time limit and the work was really run.
        return done->wake.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done->done; }) && done->ok;
    }

    static GtkWidget* Toplevel(GtkDebuggerView& v) { return v.m_window; }
    static bool Open(GtkDebuggerView& v, const std::string& path) { return v.OpenDocument(path, false); }

    static void Snapshot(GtkDebuggerView& v, GtkDebuggerSnapshot& out)
    {
        out.visible = gtk_widget_get_visible(v.m_window);
        out.title = gtk_window_get_title(GTK_WINDOW(v.m_window));
        gtk_window_get_size(GTK_WINDOW(v.m_window), &out.width, &out.height);
        for (const GtkDebuggerView::Doc& d : v.m_docViews)
            out.tabs.push_back(gtk_label_get_text(GTK_LABEL(d.label)));
        out.shownPath = v.m_docs.Get(v.m_docs.GetSelected()).path;
        // A buffer without a language leaves out.language as it was.
        if (GtkSourceLanguage* language = gtk_source_buffer_get_language(v.m_docViews[size_t(v.m_docs.GetSelected())].buffer))
            out.language = gtk_source_language_get_id(language);
        // Lines count from 0 in the view and from 1 in the snapshot, so an arrow at 11 is reported
        // as 12. 0 means that the selected document has no arrow.
        out.arrowLine = v.m_arrowDoc == v.m_docs.GetSelected() && v.m_arrowLine >= 0 ? v.m_arrowLine + 1 : 0;
        for (const DebuggerTreeRow& r : v.m_locals.GetRows())
            out.locals.push_back(r.value.name + "=" + r.value.value);
        for (const DebuggerTreeRow& r : v.m_watches.GetRows())
            out.watches.push_back(r.value.name);
        for (const DebuggerStackRow& r : v.m_stackRows)
            out.stack.push_back(r.frame);
        for (const DebuggerBreakpointView& b : v.m_breakpoints.Rows())
            out.breakpoints.push_back(b.row.file + ":" + std::to_string(b.row.line + 1) + (b.row.active ? "" : " off"));
        GtkTextIter start, end;
        gtk_text_buffer_get_bounds(v.m_logBuffer, &start, &end);
        // Returns a new copy that must be released with g_free; TRUE includes hidden text.
        gchar* log = gtk_text_buffer_get_text(v.m_logBuffer, &start, &end, TRUE);
        out.log = log;
        g_free(log);
        out.enabledButtons = v.m_enabled;
    }
};

bool ProbeGtkDebuggerWindow(IDebuggerWindow& window, GtkDebuggerSnapshot& out, int timeoutMs)
{
    GtkDebuggerSnapshot snapshot;
    const bool ok = GtkDebuggerProbeAccess::Run(window, timeoutMs, [&snapshot](GtkDebuggerView& v) {
        GtkDebuggerProbeAccess::Snapshot(v, snapshot);
    });
    // On failure the caller's out keeps its earlier contents.
    if (ok)
        out = snapshot;
    return ok;
}

bool PressGtkDebuggerKey(IDebuggerWindow& window, const char* keysymName, bool ctrl, bool shift, bool alt,
                         int timeoutMs)
{
    // Takes GDK key names such as "F5" or "Return"; an unknown name gives GDK_KEY_VoidSymbol and
    // is refused before anything is posted.
    const guint keyval = gdk_keyval_from_name(keysymName);
    if (keyval == GDK_KEY_VoidSymbol)
        return false;
    const std::string name = keysymName;
    // Posted on: a key may start a stop-time request that waits for the main thread.
    return GtkDebuggerProbeAccess::Run(window, timeoutMs, [keyval, ctrl, shift, alt](GtkDebuggerView& v) {
        GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
        // The event owns a reference to its window, which gdk_event_free drops, hence the
        // g_object_ref here.
        event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GtkDebuggerProbeAccess::Toplevel(v))));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.keyval = keyval;
        event->key.state = (ctrl ? GDK_CONTROL_MASK : 0) | (shift ? GDK_SHIFT_MASK : 0) | (alt ? GDK_MOD1_MASK : 0);
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GtkDebuggerProbeAccess::Toplevel(v)));
        gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
        // Runs after the closure around it, so a true result means that the key was queued, not
        // that it has been handled.
        PostToGtkDebuggerThread([event] {
            gtk_main_do_event(event);
            gdk_event_free(event);
        });
    });
}

bool OpenGtkDebuggerDocument(IDebuggerWindow& window, const std::string& path, int timeoutMs)
{
    bool opened = false;
    const bool ok = GtkDebuggerProbeAccess::Run(window, timeoutMs,
                                                [&](GtkDebuggerView& v) { opened = GtkDebuggerProbeAccess::Open(v, path); });
    // ok says that the work ran in time, opened what OpenDocument answered; success needs both.
    return ok && opened;
}

bool CloseGtkDebuggerWindowAsUser(IDebuggerWindow& window, int timeoutMs)
{
    return GtkDebuggerProbeAccess::Run(window, timeoutMs, [](GtkDebuggerView& v) {
        // gtk_window_close acts like the title bar's close button, so the window's own delete
        // handling runs. The extra reference keeps the widget object valid until this later
        // closure has used it, and true again means queued, not closed.
        PostToGtkDebuggerThread([w = GTK_WINDOW(g_object_ref(GtkDebuggerProbeAccess::Toplevel(v)))] {
            gtk_window_close(w);
            g_object_unref(w);
        });
    });
}

} // namespace zel
