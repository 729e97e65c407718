#include "builder-shell/window_shell.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "builder-shell/display_failures.h"

namespace buildershell {
namespace {

using builder::Error;
using builder::Result;
using builder::Status;

// Runs `fn` on the GTK thread.
void onGtkThread(std::function<void()> fn) {
    auto *boxed = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()> *>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()> *>(data); });
}

// One dialog asked for by another thread; answered exactly once.
struct DialogJob {
    std::mutex mu;
    std::condition_variable answered;
    bool done = false;
    Result<std::string> answer{std::string()};
    GtkWidget *dialog = nullptr;  // GTK thread only

    void finish(Result<std::string> result) {
        {
            std::lock_guard lock(mu);
            if (done) return;
            answer = std::move(result);
            done = true;
        }
        answered.notify_all();
    }

    Result<std::string> wait() {
        std::unique_lock lock(mu);
        answered.wait(lock, [&] { return done; });
        return answer;
    }
};

const Error &windowClosedError() {
    static const Error error{"the window has closed"};
    return error;
}

// Each of these asks to close like the window's close button, the first time one comes.
constexpr int kCloseSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Written by the signal handler, read on the GTK thread: GLib's own signal sources know no SIGQUIT.
int signalPipe[2] = {-1, -1};

void onCloseSignal(int) {
    const int saved = errno;
    const char byte = 1;
    if (::write(signalPipe[1], &byte, 1) < 0) {
        // Full: a close request is already on its way.
    }
    errno = saved;
}

void setCloseSignalAction(void (*action)(int)) {
    struct sigaction handling {};
    handling.sa_handler = action;
    sigemptyset(&handling.sa_mask);
    handling.sa_flags = SA_RESTART;
    for (int signal : kCloseSignals) sigaction(signal, &handling, nullptr);
}

class WindowShell final : public WindowContext {
  public:
    explicit WindowShell(const WindowOptions &options) : options_(options) {}

    Status run();

    Result<std::string> messageDialog(const MessageDialogOptions &options) override;
    Result<std::string> directoryDialog(const DirectoryDialogOptions &options) override;
    void quit() override { requestClose(); }

  private:
    // Starts a thread that the shell waits for before it returns.
    void spawn(std::function<void()> fn);
    void waitForThreads();

    void requestClose();
    void endEventLoop();
    // The window has gone from under the shell: the event loop ends without asking the before-close hook,
    // the shutdown runs as after a close, and the shell returns `error`. GTK thread only.
    void windowLost(Error error);
    Result<std::string> runDialog(std::function<GtkWidget *(const std::shared_ptr<DialogJob> &)> build);
    // With `hide`, the dialogs still shown are hidden; never once the display is gone.
    void answerPendingDialogs(bool hide);

    bool createWindow();
    void servePageRequest(WebKitURISchemeRequest *request);

    static gboolean onDeleteEvent(GtkWidget *, GdkEvent *, gpointer self);
    static gboolean onDestroyEvent(GtkWidget *, GdkEvent *, gpointer self);
    static gboolean onProtocolErrorCheck(gpointer);
    static void onLoadChanged(WebKitWebView *, WebKitLoadEvent event, gpointer self);
    static gboolean onSignal(gint fd, GIOCondition, gpointer self);
    static void onDisplayLost();
    [[noreturn]] void displayLost();

    const WindowOptions &options_;
    GtkWidget *window_ = nullptr;
    WebKitWebView *view_ = nullptr;
    GMainLoop *loop_ = nullptr;
    guint signalSource_ = 0;
    guint protocolErrorSource_ = 0;
    std::optional<Error> lost_;  // GTK thread only

    std::mutex mu_;  // guards the fields below
    bool closed_ = false;
    bool loopEnded_ = false;
    std::vector<std::shared_ptr<DialogJob>> pendingDialogs_;
    int activeThreads_ = 0;
    std::condition_variable threadsDone_;
};

void WindowShell::spawn(std::function<void()> fn) {
    {
        std::lock_guard lock(mu_);
        ++activeThreads_;
    }
    std::thread([this, fn = std::move(fn)] {
        fn();
        std::lock_guard lock(mu_);
        if (--activeThreads_ == 0) threadsDone_.notify_all();
    }).detach();
}

void WindowShell::waitForThreads() {
    std::unique_lock lock(mu_);
    threadsDone_.wait(lock, [&] { return activeThreads_ == 0; });
}

// Every close request (close button, quit, first signal) is decided by the before-close hook on a
// thread of its own, so a confirmation dialog can run on the GTK thread meanwhile.
void WindowShell::requestClose() {
    {
        std::lock_guard lock(mu_);
        if (loopEnded_) return;
    }
    spawn([this] {
        bool keepOpen = options_.hooks.beforeClose ? options_.hooks.beforeClose(*this) : false;
        if (!keepOpen) onGtkThread([this] { endEventLoop(); });
    });
}

void WindowShell::endEventLoop() {
    {
        std::lock_guard lock(mu_);
        if (loopEnded_) return;
        loopEnded_ = true;
    }
    g_main_loop_quit(loop_);
}

void WindowShell::windowLost(Error error) {
    {
        std::lock_guard lock(mu_);
        if (loopEnded_) return;  // closing anyway
    }
    lost_ = std::move(error);
    endEventLoop();
}

Result<std::string> WindowShell::runDialog(
    std::function<GtkWidget *(const std::shared_ptr<DialogJob> &)> build) {
    auto job = std::make_shared<DialogJob>();
    {
        std::lock_guard lock(mu_);
        if (closed_) return windowClosedError();
        pendingDialogs_.push_back(job);
    }
    auto show = [this, job, build = std::move(build)] {
        {
            std::lock_guard lock(mu_);
            if (closed_) return job->finish(windowClosedError());
        }
        job->dialog = build(job);
        if (job->dialog == nullptr) return;
        // A dialog that goes without an answer (another program destroyed it) counts as dismissed.
        g_signal_connect_data(
            job->dialog, "destroy", G_CALLBACK(+[](GtkWidget *, gpointer data) {
                auto &job = *static_cast<std::shared_ptr<DialogJob> *>(data);
                job->dialog = nullptr;
                job->finish(std::string());
            }),
            new std::shared_ptr<DialogJob>(job),
            [](gpointer data, GClosure *) { delete static_cast<std::shared_ptr<DialogJob> *>(data); },
            GConnectFlags(0));
        gtk_widget_show_all(job->dialog);
        gtk_window_present(GTK_WINDOW(job->dialog));
    };
    if (g_main_context_is_owner(g_main_context_default())) {
        // Called on the GTK thread itself: a nested loop waits for the answer.
        show();
        while (true) {
            {
                std::lock_guard lock(job->mu);
                if (job->done) break;
            }
            g_main_context_iteration(nullptr, TRUE);
        }
    } else {
        onGtkThread(std::move(show));
    }
    Result<std::string> answer = job->wait();
    std::lock_guard lock(mu_);
    std::erase(pendingDialogs_, job);
    return answer;
}

void WindowShell::answerPendingDialogs(bool hide) {
    std::vector<std::shared_ptr<DialogJob>> pending;
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        pending = pendingDialogs_;
    }
    for (auto &job : pending) {
        job->finish(windowClosedError());
        if (hide && job->dialog != nullptr) {
            // Hidden now, destroyed with the window once the events queued for it have been handled.
            gtk_widget_hide(job->dialog);
            job->dialog = nullptr;
        }
    }
}

// Buttons carry a mnemonic on their first letter, so each answer has a key (Alt and the letter).
std::string mnemonicLabel(const std::string &label) {
    std::string text = "_";
    for (char c : label) {
        text += c;
        if (c == '_') text += '_';
    }
    return text;
}

Result<std::string> WindowShell::messageDialog(const MessageDialogOptions &options) {
    return runDialog([this, options](const std::shared_ptr<DialogJob> &job) -> GtkWidget * {
        GtkMessageType type = GTK_MESSAGE_INFO;
        std::vector<std::string> buttons = options.buttons;
        switch (options.kind) {
            case DialogKind::question:
                type = GTK_MESSAGE_QUESTION;
                if (buttons.empty()) buttons = {"Yes", "No"};
                break;
            case DialogKind::warning:
                type = GTK_MESSAGE_WARNING;
                break;
            case DialogKind::error:
                type = GTK_MESSAGE_ERROR;
                break;
            case DialogKind::info:
                break;
        }
        if (buttons.empty()) buttons = {"OK"};

        GtkWidget *dialog = gtk_message_dialog_new(
            GTK_WINDOW(window_), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
            GTK_BUTTONS_NONE, "%s", options.message.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            gtk_dialog_add_button(GTK_DIALOG(dialog), mnemonicLabel(buttons[i]).c_str(), int(i));
            if (buttons[i] == options.defaultButton)
                gtk_dialog_set_default_response(GTK_DIALOG(dialog), int(i));
        }
        struct Answer {
            std::shared_ptr<DialogJob> job;
            std::vector<std::string> buttons;
        };
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(+[](GtkDialog *d, int response, gpointer data) {
                auto *answer = static_cast<Answer *>(data);
                std::string label;
                if (response >= 0 && std::size_t(response) < answer->buttons.size())
                    label = answer->buttons[response];
                answer->job->dialog = nullptr;
                answer->job->finish(label);
                gtk_widget_destroy(GTK_WIDGET(d));
            }),
            new Answer{job, buttons}, [](gpointer data, GClosure *) { delete static_cast<Answer *>(data); },
            GConnectFlags(0));
        return dialog;
    });
}

Result<std::string> WindowShell::directoryDialog(const DirectoryDialogOptions &options) {
    return runDialog([this, options](const std::shared_ptr<DialogJob> &job) -> GtkWidget * {
        GtkWidget *dialog = gtk_file_chooser_dialog_new(
            options.title.c_str(), GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
            GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
        GtkFileChooser *chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_local_only(chooser, TRUE);
        gtk_file_chooser_set_create_folders(chooser, options.canCreateDirectories);
        gtk_file_chooser_set_show_hidden(chooser, options.showHiddenFiles);
        if (!options.defaultDirectory.empty()) {
            gtk_file_chooser_set_current_folder(chooser, options.defaultDirectory.c_str());
        }
        auto *held = new std::shared_ptr<DialogJob>(job);
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(+[](GtkDialog *d, int response, gpointer data) {
                auto &job = *static_cast<std::shared_ptr<DialogJob> *>(data);
                std::string path;
                if (response == GTK_RESPONSE_ACCEPT) {
                    if (char *name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                        path = name;
                        g_free(name);
                    }
                }
                job->dialog = nullptr;
                job->finish(path);
                gtk_widget_destroy(GTK_WIDGET(d));
            }),
            held, [](gpointer data, GClosure *) { delete static_cast<std::shared_ptr<DialogJob> *>(data); },
            GConnectFlags(0));
        return dialog;
    });
}

gboolean WindowShell::onDeleteEvent(GtkWidget *, GdkEvent *, gpointer self) {
    static_cast<WindowShell *>(self)->requestClose();
    return TRUE;  // the window closes only when the hook allows it
}

// Another program destroyed the window. Nothing can be asked in it any more.
gboolean WindowShell::onDestroyEvent(GtkWidget *, GdkEvent *, gpointer self) {
    static_cast<WindowShell *>(self)->windowLost(
        Error{"the Builder window was destroyed by another program"});
    return TRUE;  // GTK would take the widget down at once; the shell's teardown sees to it
}

// An X protocol error that nothing expected (the aftermath of another program destroying a window of the
// Builder, as a rule) is reported, and the Builder goes on.
gboolean WindowShell::onProtocolErrorCheck(gpointer) {
    const std::string error = takeProtocolError();
    if (!error.empty())
        std::fprintf(stderr, "the Builder window received an X Window System error: %s\n", error.c_str());
    return G_SOURCE_CONTINUE;
}

void WindowShell::onLoadChanged(WebKitWebView *, WebKitLoadEvent event, gpointer self) {
    auto *shell = static_cast<WindowShell *>(self);
    if (event == WEBKIT_LOAD_FINISHED && shell->options_.hooks.pageReady)
        shell->options_.hooks.pageReady(*shell);
}

// The first interrupt, termination, hang-up or quit signal asks to close like the close button; the
// default actions are then back, so a second signal ends the program at once (its backend with it).
gboolean WindowShell::onSignal(gint fd, GIOCondition, gpointer self) {
    auto *shell = static_cast<WindowShell *>(self);
    setCloseSignalAction(SIG_DFL);
    char drained[16];
    while (::read(fd, drained, sizeof drained) > 0) {
    }
    shell->signalSource_ = 0;
    shell->requestClose();
    return G_SOURCE_REMOVE;
}

// The one shell whose display the handler below watches.
std::atomic<WindowShell *> displayOwner{nullptr};

// Called when the connection to the display breaks. What GDK would do there ends the program at once,
// leaving the backend and the workspace lock behind; this ends it through the shutdown a close runs.
void WindowShell::onDisplayLost() {
    static std::atomic<bool> handling{false};
    // Another thread is ending the program already.
    if (handling.exchange(true)) {
        for (;;) pause();
    }
    WindowShell *shell = displayOwner.load();
    // The window shell has returned: the program is ending anyway.
    if (shell == nullptr) _exit(1);
    shell->displayLost();
}

void WindowShell::displayLost() {
    {
        std::lock_guard lock(mu_);
        loopEnded_ = true;
    }
    answerPendingDialogs(false);
    if (options_.hooks.shutdown) options_.hooks.shutdown(*this);
    waitForThreads();
    const Error lost{"lost the connection to the display of the Builder window"};
    if (options_.displayLost) options_.displayLost(lost);
    std::fprintf(stderr, "%s\n", lost.message.c_str());
    _exit(1);
}

struct PendingPageRequest {
    WebKitURISchemeRequest *request;
    PageRequest page;
    PageResponse response;
};

void WindowShell::servePageRequest(WebKitURISchemeRequest *request) {
    auto *pending = new PendingPageRequest{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), {}, {}};
    PageRequest &page = pending->page;
    if (const char *method = webkit_uri_scheme_request_get_http_method(request)) page.method = method;
    if (page.method.empty()) page.method = "GET";
    page.uri = webkit_uri_scheme_request_get_uri(request);
    if (const char *path = webkit_uri_scheme_request_get_path(request)) page.path = path;
    if (page.path.empty() || page.path[0] != '/') page.path.insert(page.path.begin(), '/');
    if (GUri *uri = g_uri_parse(page.uri.c_str(), G_URI_FLAGS_ENCODED, nullptr)) {
        if (const char *query = g_uri_get_query(uri)) page.query = query;
        g_uri_unref(uri);
    }
    page.headers = webkit_uri_scheme_request_get_http_headers(request);
    if (page.headers != nullptr) soup_message_headers_ref(page.headers);
    // The body is left alone: asking the request for it would copy it out of the engine, on this thread,
    // however large a page made it. The answer comes from a thread of the shell's own.

    spawn([this, pending] {
        // A fault in one answer fails that answer, never the program.
        try {
            pending->response =
                options_.pageHandler
                    ? options_.pageHandler(pending->page)
                    : PageResponse{404, {{"Content-Type", "text/plain"}}, "404 page not found\n"};
        } catch (const std::exception &) {
            pending->response = PageResponse{
                500, {{"Content-Type", "text/plain; charset=utf-8"}}, "500 Internal Server Error\n"};
        }
        onGtkThread([pending] {
            std::unique_ptr<PendingPageRequest> owned(pending);
            PageResponse &answer = owned->response;
            GBytes *bytes = g_bytes_new(answer.body.data(), answer.body.size());
            GInputStream *stream = g_memory_input_stream_new_from_bytes(bytes);
            WebKitURISchemeResponse *response =
                webkit_uri_scheme_response_new(stream, gint64(answer.body.size()));
            webkit_uri_scheme_response_set_status(response, answer.status,
                                                  soup_status_get_phrase(answer.status));
            SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
            for (const auto &[name, value] : answer.headers) {
                if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
                    webkit_uri_scheme_response_set_content_type(response, value.c_str());
                }
                soup_message_headers_append(headers, name.c_str(), value.c_str());
            }
            webkit_uri_scheme_response_set_http_headers(response, headers);
            webkit_uri_scheme_request_finish_with_response(owned->request, response);
            g_object_unref(response);
            g_object_unref(stream);
            g_bytes_unref(bytes);
            if (owned->page.headers != nullptr) soup_message_headers_unref(owned->page.headers);
            g_object_unref(owned->request);
        });
    });
}

bool WindowShell::createWindow() {
    WebKitWebContext *context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(
        context, kPageOriginScheme,
        [](WebKitURISchemeRequest *request, gpointer self) {
            static_cast<WindowShell *>(self)->servePageRequest(request);
        },
        this, nullptr);
    WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageOriginScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageOriginScheme);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), options_.width, options_.height);
    gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
    GdkGeometry geometry{};
    geometry.min_width = options_.minWidth;
    geometry.min_height = options_.minHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);

    if (!options_.icon.empty()) {
        GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        if (loader != nullptr) {
            if (gdk_pixbuf_loader_write(loader, options_.icon.data(), options_.icon.size(), nullptr) &&
                gdk_pixbuf_loader_close(loader, nullptr)) {
                gtk_window_set_icon(GTK_WINDOW(window_), gdk_pixbuf_loader_get_pixbuf(loader));
            }
            g_object_unref(loader);
        }
    }

    const Rgba &bg = options_.background;
    GdkRGBA background{bg.r / 255.0, bg.g / 255.0, bg.b / 255.0, bg.a / 255.0};
    GtkCssProvider *css = gtk_css_provider_new();
    std::string rule = "window { background-color: rgba(" + std::to_string(bg.r) + "," +
                       std::to_string(bg.g) + "," + std::to_string(bg.b) + "," +
                       std::to_string(bg.a / 255.0) + "); }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);
    if (!options_.menu.empty()) {
        // Only role entries exist and they carry no submenu here, so the bar stays empty.
        gtk_box_pack_start(GTK_BOX(box), gtk_menu_bar_new(), FALSE, FALSE, 0);
    }

    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    g_object_unref(context);
    WebKitSettings *settings = webkit_web_view_get_settings(view_);
    WebKitHardwareAccelerationPolicy policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
    if (options_.acceleration == HardwareAcceleration::never)
        policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    if (options_.acceleration == HardwareAcceleration::onDemand) {
        policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND;
    }
    webkit_settings_set_hardware_acceleration_policy(settings, policy);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view_), &background);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view_), TRUE, TRUE, 0);

    g_signal_connect(window_, "delete-event", G_CALLBACK(onDeleteEvent), this);
    g_signal_connect(window_, "destroy-event", G_CALLBACK(onDestroyEvent), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
    return true;
}

Status WindowShell::run() {
    if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open the display for the Builder window"};
    displayOwner = this;
    watchDisplayLoss(onDisplayLost);
    if (holdProtocolErrors())
        protocolErrorSource_ = g_timeout_add_full(G_PRIORITY_LOW, 250, onProtocolErrorCheck, this, nullptr);
    loop_ = g_main_loop_new(nullptr, FALSE);
    createWindow();

    if (signalPipe[0] < 0 && pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return Error{"pipe: cannot watch signals"};
    signalSource_ = g_unix_fd_add(signalPipe[0], G_IO_IN, onSignal, this);
    setCloseSignalAction(onCloseSignal);

    gtk_widget_show_all(window_);
    webkit_web_view_load_uri(view_, kPageOriginURL);
    if (options_.hooks.startup) options_.hooks.startup(*this);

    g_main_loop_run(loop_);
    // Errors from here on, while the window is taken down, stay held and unreported.
    if (protocolErrorSource_ != 0) g_source_remove(protocolErrorSource_);
    protocolErrorSource_ = 0;

    // The loop has ended: no dialog can be answered any more, so waiting callers get an error.
    answerPendingDialogs(true);
    // A window that another program destroyed is left as it is: taking down its widget would trip GTK's
    // own checks on the window that is gone, and the program ends right after.
    GdkWindow *shown = gtk_widget_get_window(window_);
    const bool destroyed = shown != nullptr && gdk_window_is_destroyed(shown);
    if (!destroyed) gtk_widget_hide(window_);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (options_.hooks.shutdown) options_.hooks.shutdown(*this);
    waitForThreads();

    if (signalSource_ != 0) {
        setCloseSignalAction(SIG_DFL);
        g_source_remove(signalSource_);
        signalSource_ = 0;
    }
    // Answers of page requests posted while the loop ran down are dropped with their requests.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (!destroyed) gtk_widget_destroy(window_);
    window_ = nullptr;
    g_main_loop_unref(loop_);
    displayOwner = nullptr;
    if (lost_) return *lost_;
    return {};
}

}  // namespace

Status runWindow(const WindowOptions &options) {
    WindowShell shell(options);
    return shell.run();
}

}  // namespace buildershell
