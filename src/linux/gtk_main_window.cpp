#include "linux/gtk_main_window.h"

#include <malloc.h>

#include <cstdint>
#include <cstring>
#include <string>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "shell/config.h"
#include "shell/window_size.h"

namespace tarvel {

namespace {

constexpr const char* kScheme = "tarvel";
constexpr std::string_view kPageOrigin = "tarvel://app/";
constexpr const char* kPageUri = "tarvel://app/index.html";
// How long a shown window waits for a page loaded anew to render what it was given. The built-in
// page is ready well within it; a page that is not still appears, and catches up on screen.
constexpr guint kFirstFrameBoundMs = 800;
constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'";

struct PageFile {
    std::string_view path;
    const char* resource;
    const char* mime_type;
    const char* content_type;
};

// The page's files, built into the program; nothing else is served.
constexpr PageFile kPageFiles[] = {
    {"/index.html", "/ru/tarvel-mirk/office/ui/index.html", "text/html",
     "text/html; charset=utf-8"},
    {"/style.css", "/ru/tarvel-mirk/office/ui/style.css", "text/css", "text/css; charset=utf-8"},
    {"/app.js", "/ru/tarvel-mirk/office/ui/app.js", "text/javascript",
     "text/javascript; charset=utf-8"},
};

bool is_page_address(const char* uri) {
    return uri != nullptr && std::string_view(uri).substr(0, kPageOrigin.size()) == kPageOrigin;
}

const PageFile* find_page_file(const char* uri, const char* path) {
    if (!is_page_address(uri) || path == nullptr) {
        return nullptr;
    }
    for (const PageFile& file : kPageFiles) {
        if (file.path == path) {
            return &file;
        }
    }
    return nullptr;
}

gboolean refuse_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                             gpointer) {
    return TRUE;
}

gboolean put_away_on_close(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<MainWindow*>(self)->put_away();
    return TRUE;
}

// Offers the window manager no maximise and no resize, only move, minimise and close.
void limit_window_functions(GtkWidget* window, gpointer) {
    gdk_window_set_functions(
        gtk_widget_get_window(window),
        static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_MINIMIZE | GDK_FUNC_CLOSE));
}

// The moment to claim the focus with. A show comes from the tray, from another copy or from the
// reminder, not from an input event of this window, so GTK would use the time of the window's last
// input, and an X server ignores focus requests older than its latest focus change.
guint32 focus_time(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (surface != nullptr && GDK_IS_X11_WINDOW(surface)) {
        return gdk_x11_get_server_time(surface);
    }
#endif
    return GDK_CURRENT_TIME;
}

// Whether the window, or a window inside it, holds the keyboard focus at this moment. GTK learns of
// a focus change from an event that may still wait in its queue when a tray click arrives over
// D-Bus, and would then hide a window that has just lost the focus instead of bringing it forward;
// the X server knows at once.
bool has_focus_now(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (surface != nullptr && GDK_IS_X11_WINDOW(surface)) {
        Display* display = GDK_WINDOW_XDISPLAY(surface);
        Window focus = None;
        int revert_to = 0;
        XGetInputFocus(display, &focus, &revert_to);
        // Under a window manager GTK gives the focus to a small child window of its own.
        while (focus != None && focus != PointerRoot) {
            if (focus == GDK_WINDOW_XID(surface)) {
                return true;
            }
            Window root = None;
            Window parent = None;
            Window* children = nullptr;
            unsigned int count = 0;
            if (XQueryTree(display, focus, &root, &parent, &children, &count) == 0) {
                return false;
            }
            if (children != nullptr) {
                XFree(children);
            }
            focus = parent == root ? None : parent;
        }
        return false;
    }
#endif
    return gtk_window_is_active(window);
}

// WebKit zooms the page by the screen's font resolution over 96 dpi, which is how GTK carries the
// desktop's text scale (Xft/DPI, GNOME's "Large Text", GDK_DPI_SCALE). The view asks for the size
// that keeps the page's own layout at that zoom, within the monitor's work area.
WindowSize scaled_content_size(GtkWindow* window) {
    GtkWidget* widget = GTK_WIDGET(window);
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkWindow* surface = gtk_widget_get_window(widget);
    GdkMonitor* monitor = surface != nullptr ? gdk_display_get_monitor_at_window(display, surface)
                                             : gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) {
        monitor = gdk_display_get_monitor(display, 0);
    }
    GdkRectangle area{};
    if (monitor != nullptr) {
        gdk_monitor_get_workarea(monitor, &area);
    }
    const double dpi = gdk_screen_get_resolution(gtk_widget_get_screen(widget));
    return content_size(dpi / 96.0, area.width, area.height);
}

void fit_to_text_scale(GtkWindow* window) {
    const WindowSize size = scaled_content_size(window);
    // While its page is released the window holds no view; the next one is fitted as it comes.
    if (GtkWidget* view = gtk_bin_get_child(GTK_BIN(window)); view != nullptr) {
        gtk_widget_set_size_request(view, size.width, size.height);
    }
    // Equal least and largest sizes keep the user from resizing it.
    GdkGeometry hints{};
    hints.min_width = hints.max_width = size.width;
    hints.min_height = hints.max_height = size.height;
    gtk_window_set_geometry_hints(
        window, nullptr, &hints,
        static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    gtk_window_resize(window, size.width, size.height);
}

// WebKitWebDriver's session: named as the client's browserName asks, and given our one view
// whenever it wants a browsing context.
WebKitWebView* hand_over_view(WebKitAutomationSession*, gpointer view) {
    return *static_cast<WebKitWebView**>(view);
}

void start_automation(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(config::kExecutableName).c_str());
    webkit_application_info_set_version(info, config::kVersionMajor, config::kVersionMinor,
                                        config::kVersionPatch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(hand_over_view), view);
}

void end_automation(WebKitWebView*, gpointer self) {
    auto* callback = static_cast<std::function<void()>*>(self);
    (*callback)();
}

// Whether the window off the screen shows more than one colour: the page's frames before it has
// rendered its view hold only its background.
bool shows_more_than_background(GtkWidget* offscreen) {
    cairo_surface_t* surface = gtk_offscreen_window_get_surface(GTK_OFFSCREEN_WINDOW(offscreen));
    if (surface == nullptr) {
        return false;
    }
    cairo_surface_t* image = cairo_surface_map_to_image(surface, nullptr);
    bool more = false;
    if (cairo_image_surface_get_format(image) == CAIRO_FORMAT_ARGB32 ||
        cairo_image_surface_get_format(image) == CAIRO_FORMAT_RGB24) {
        cairo_surface_flush(image);
        const unsigned char* data = cairo_image_surface_get_data(image);
        const int stride = cairo_image_surface_get_stride(image);
        const int width = cairo_image_surface_get_width(image);
        const int height = cairo_image_surface_get_height(image);
        const auto pixel = [&](int x, int y) {
            std::uint32_t value = 0;
            std::memcpy(&value, data + static_cast<std::ptrdiff_t>(y) * stride + x * 4, 4);
            return value & 0xffffffu;
        };
        const std::uint32_t first = width > 0 && height > 0 ? pixel(0, 0) : 0;
        for (int y = 0; y < height && !more; y += 4) {
            for (int x = 0; x < width && !more; x += 4) {
                more = pixel(x, y) != first;
            }
        }
    }
    cairo_surface_unmap_image(surface, image);
    return more;
}

// Hands back to the system the memory that start-up or an ended page left free: glibc keeps freed
// pages of its heaps mapped, and a program that sits in the tray all day would carry them.
void give_back_memory() {
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer) -> gboolean {
            malloc_trim(0);
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
}

}  // namespace

MainWindow::MainWindow(GtkApplication* application, bool automation, unsigned release_after_seconds,
                       std::function<void()> on_automation_end)
    : automation_(config::kWebDriver && automation),
      on_automation_end_(std::move(on_automation_end)),
      release_after_seconds_(release_after_seconds) {
    make_context();

    window_ = GTK_WINDOW(gtk_application_window_new(application));
    // The program's one window, labelled as the rest of the program calls it.
    gtk_widget_set_name(GTK_WIDGET(window_), "main");
    gtk_window_set_title(window_, std::string(config::kProductName).c_str());
    // Resizable for GTK only, so that it takes each size set by fit_to_text_scale: a window that
    // GTK may not resize keeps the natural size of its web view, which is the view's current size
    // and so never shrinks. The size hints and the window manager functions keep the user from
    // resizing it.
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    g_signal_connect(window_, "realize", G_CALLBACK(limit_window_functions), nullptr);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(&MainWindow::on_state), this);
    g_signal_connect(window_, "show", G_CALLBACK(&MainWindow::visibility_changed), this);
    g_signal_connect(window_, "hide", G_CALLBACK(&MainWindow::visibility_changed), this);
    load_page(GTK_CONTAINER(window_));
    // Again whenever the desktop's text scale changes (GTK updates the screen's resolution before
    // this handler runs).
    g_signal_connect_object(gtk_widget_get_settings(GTK_WIDGET(window_)), "notify::gtk-xft-dpi",
                            G_CALLBACK(fit_to_text_scale), window_, G_CONNECT_SWAPPED);
}

// A web context of its own, with nothing kept on disk. WebKit's network process lives as long as
// the context does.
void MainWindow::make_context() {
    context_ = GObjectPtr<WebKitWebContext>(webkit_web_context_new_ephemeral());
    // The page shows texts that come from the server: its web process runs in bubblewrap's
    // namespaces, with no view of the user's files. The page's own files come through the URI
    // scheme below, from this process, so the sandbox needs no path of ours.
    webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);
    // The page holds nothing worth caching, and the smallest caches keep the memory down.
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context_.get(), kScheme, &MainWindow::serve, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_local(security, kScheme);
    if (automation_) {
        webkit_web_context_set_automation_allowed(context_.get(), TRUE);
        g_signal_connect(context_.get(), "automation-started", G_CALLBACK(start_automation),
                         &view_);
    }
}

// A new view, its own web process and the page loaded into it. A view is dropped whole when its
// page is released (rather than its web process ended under it), which WebDriver sees as a
// closed browsing context, not as a crash that ends its session.
void MainWindow::load_page(GtkContainer* parent) {
    if (!context_) {
        make_context();
    }
    // The page is small and fixed in size: painting it on the processor shows every change at
    // once and spares each web process a GL context, and none of its features is used.
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-developer-extras", config::kDeveloperTools, "enable-webgl", FALSE,
        "enable-webaudio", FALSE, "enable-media", FALSE, "enable-html5-database", FALSE,
        "enable-html5-local-storage", FALSE, "enable-back-forward-navigation-gestures", FALSE,
        "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                         "settings", settings, "user-content-manager", content,
                                         "is-controlled-by-automation", automation_, nullptr));
    g_object_unref(settings);
    g_object_unref(content);

    bridge_ = std::make_unique<CommandBridge>(content, view_, kPageOrigin);
    if (app_ != nullptr) {
        bridge_->set_app(*app_);
    }
    bridge_->on_page_state([this](bool keeps) { page_state_changed(keeps); });
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&MainWindow::decide_policy), this);
    if (!config::kDeveloperTools) {
        g_signal_connect(view_, "context-menu", G_CALLBACK(refuse_context_menu), nullptr);
    }
    if (automation_) {
        g_signal_connect(view_, "close", G_CALLBACK(end_automation), &on_automation_end_);
    }
    gtk_container_add(parent, GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    fit_to_text_scale(window_);
    if (parent != GTK_CONTAINER(window_)) {
        // Off the screen too, the page is laid out and painted at the window's size.
        const WindowSize size = scaled_content_size(window_);
        gtk_widget_set_size_request(GTK_WIDGET(view_), size.width, size.height);
    }
    page_ready_ = false;
    page_keeps_ = true;
    webkit_web_view_load_uri(view_, kPageUri);
}

MainWindow::~MainWindow() {
    for (guint source : {release_timer_, present_timer_}) {
        if (source != 0) {
            g_source_remove(source);
        }
    }
}

void MainWindow::attach_close_handler() {
    g_signal_connect(window_, "delete-event", G_CALLBACK(put_away_on_close), this);
}

void MainWindow::shut_down() {
    if (window_ == nullptr) {
        return;
    }
    GtkWidget* window = GTK_WIDGET(window_);
    window_ = nullptr;
    view_ = nullptr;
    if (offscreen_ != nullptr) {
        gtk_widget_destroy(offscreen_);
        offscreen_ = nullptr;
    }
    update_release();
    gtk_widget_destroy(window);
    context_.reset();
}

void MainWindow::show() {
    if (window_ == nullptr || reloading_) {
        // Shut down; or loaded anew, appearing as soon as the new page is ready.
        return;
    }
#ifdef GDK_WINDOWING_WAYLAND
    // Wayland gives a program no way to un-minimise its window, nor word that the user did. A
    // window minimised in place of hiding is mapped afresh instead, which every compositor
    // shows; the page in it stays as it was.
    if (minimised_for_no_tray_ &&
        GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window_)))) {
        gtk_widget_hide(GTK_WIDGET(window_));
    }
#endif
    minimised_for_no_tray_ = false;
    if (!released_) {
        present();
        return;
    }
    // WebKit paints no page in a hidden window. The page is loaded in a window off the screen,
    // where it paints as if shown, and moves into the main window with its first frame, so
    // nobody sees an empty page.
    released_ = false;
    reloading_ = true;
    offscreen_ = gtk_offscreen_window_new();
    g_signal_connect(offscreen_, "damage-event", G_CALLBACK(&MainWindow::offscreen_painted), this);
    load_page(GTK_CONTAINER(offscreen_));
    gtk_widget_show(offscreen_);
    present_timer_ = g_timeout_add(kFirstFrameBoundMs, &MainWindow::present_due, this);
}

// A frame of the page loaded anew, once it has rendered what it was given: it is ready to be
// seen.
gboolean MainWindow::offscreen_painted(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    if (self->reloading_ && self->page_ready_ && self->present_timer_ != 0 &&
        shows_more_than_background(self->offscreen_)) {
        // Not inside the off-screen window's own handler, which the move destroys.
        g_source_remove(self->present_timer_);
        self->present_timer_ = g_idle_add(&MainWindow::present_due, self);
    }
    return FALSE;
}

void MainWindow::finish_reload() {
    reloading_ = false;
    if (window_ == nullptr) {
        return;
    }
    if (offscreen_ != nullptr) {
        GtkWidget* view = GTK_WIDGET(g_object_ref(view_));
        gtk_container_remove(GTK_CONTAINER(offscreen_), view);
        gtk_container_add(GTK_CONTAINER(window_), view);
        g_object_unref(view);
        gtk_widget_destroy(offscreen_);
        offscreen_ = nullptr;
    }
    present();
}

void MainWindow::present() {
    if (window_ == nullptr) {
        return;
    }
    // The page catches up before its first frame on screen.
    deliver_held_views();
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_deiconify(window_);
#ifdef GDK_WINDOWING_WAYLAND
    // Used by the focus request that present() makes, then dropped: a token serves once.
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    if (GDK_IS_WAYLAND_DISPLAY(display) && !activation_token_.empty()) {
        gdk_wayland_display_set_startup_notification_id(display, activation_token_.c_str());
    }
#endif
    activation_token_.clear();
    gtk_window_present_with_time(window_, focus_time(window_));
}

void MainWindow::put_away() {
    // A token given for this click is spent on it.
    activation_token_.clear();
    if (tray_host_) {
        minimised_for_no_tray_ = false;
        gtk_widget_hide(GTK_WIDGET(window_));
        return;
    }
    // Minimised before it is mapped, a window never shown yet goes straight to the taskbar.
    minimised_for_no_tray_ = true;
    // The taskbar may restore it without asking us: it must hold a page.
    if (released_) {
        released_ = false;
        load_page(GTK_CONTAINER(window_));
    }
    gtk_window_iconify(window_);
    gtk_widget_show(GTK_WIDGET(window_));
#ifdef GDK_WINDOWING_WAYLAND
    // Wayland knows no initial state: a window can be minimised only once it is there.
    if (GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window_)))) {
        gtk_window_iconify(window_);
    }
#endif
}

void MainWindow::deliver_held_views() {
    if (!page_ready_) {
        return;
    }
    for (const std::string& view : hidden_views_.take()) {
        bridge_->push_event("view", view);
    }
}

gboolean MainWindow::present_due(gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    self->present_timer_ = 0;
    self->finish_reload();
    return G_SOURCE_REMOVE;
}

// The page's first report after a load says it has rendered its view and listens for more.
void MainWindow::page_state_changed(bool keeps) {
    if (window_ == nullptr) {
        return;
    }
    page_keeps_ = keeps;
    if (!page_ready_) {
        page_ready_ = true;
        if (reloading_) {
            // Rendered off the screen with the held views; shown with its next frame.
            deliver_held_views();
        } else if (gtk_widget_get_visible(GTK_WIDGET(window_))) {
            deliver_held_views();
        } else {
            give_back_memory();
        }
    }
    update_release();
}

void MainWindow::visibility_changed(GtkWidget*, gpointer self) {
    static_cast<MainWindow*>(self)->update_release();
}

// The release is due while the window is hidden and the page holds nothing of its own; any
// change of either starts the wait afresh.
void MainWindow::update_release() {
    const bool due = window_ != nullptr && release_after_seconds_ > 0 && page_ready_ &&
                     !page_keeps_ && !released_ && !reloading_ &&
                     !gtk_widget_get_visible(GTK_WIDGET(window_));
    if (!due) {
        if (release_timer_ != 0) {
            g_source_remove(release_timer_);
            release_timer_ = 0;
        }
        return;
    }
    if (release_timer_ == 0) {
        release_timer_ =
            g_timeout_add_seconds(release_after_seconds_, &MainWindow::release_due, this);
    }
}

gboolean MainWindow::release_due(gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    self->release_timer_ = 0;
    self->release_page();
    return G_SOURCE_REMOVE;
}

// Only the views held for the page stay; the page itself, its web process and what that
// process holds go.
void MainWindow::release_page() {
    released_ = true;
    page_ready_ = false;
    page_keeps_ = true;
    bridge_.reset();
    gtk_widget_destroy(GTK_WIDGET(view_));
    view_ = nullptr;
    // With its context WebKit ends its network process too. A WebDriver session belongs to the
    // context, so under automation the context stays.
    if (!automation_) {
        context_.reset();
    }
    give_back_memory();
}

void MainWindow::toggle() {
    if (window_ == nullptr) {
        return;
    }
    if (gtk_widget_get_visible(GTK_WIDGET(window_)) && has_focus_now(window_)) {
        put_away();
        return;
    }
    // Hidden, or visible behind other windows, or minimised: bring it forward.
    show();
}

void MainWindow::tray_host_changed(bool present) {
    tray_host_ = present;
    // Once the event loop runs, a hidden window is one that was put away.
    const bool hidden = !gtk_widget_get_visible(GTK_WIDGET(window_));
    if ((present && minimised_for_no_tray_) || (!present && hidden)) {
        put_away();
    }
}

gboolean MainWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    // Restored from the taskbar by the user: the window is in use, not put away.
    if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0 &&
        (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) == 0) {
        self->minimised_for_no_tray_ = false;
    }
    return FALSE;
}

void MainWindow::push_event(std::string_view name, std::string_view payload_json) {
    if (window_ == nullptr) {
        return;
    }
    if (name == "view" && (!page_ready_ || !gtk_widget_get_visible(GTK_WIDGET(window_)))) {
        hidden_views_.add(std::string(payload_json));
        return;
    }
    bridge_->push_event(name, payload_json);
}

void MainWindow::serve(WebKitURISchemeRequest* request, gpointer) {
    const PageFile* file = find_page_file(webkit_uri_scheme_request_get_uri(request),
                                          webkit_uri_scheme_request_get_path(request));
    GBytesPtr bytes;
    if (file != nullptr) {
        bytes.reset(g_resources_lookup_data(file->resource, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
    }
    if (!bytes) {
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "нет такого файла"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(
        stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), file->mime_type);
    // With headers of its own the response takes its type from them, not from the call above;
    // and with nosniff a style sheet or script without its type would be refused.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", file->content_type);
    soup_message_headers_append(headers, "Content-Security-Policy", kPolicy);
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean MainWindow::decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (is_page_address(uri)) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

}  // namespace tarvel
