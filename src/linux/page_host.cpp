#include "linux/page_host.h"

#include <malloc.h>

#include <cstdint>
#include <cstring>

#include "linux/automation.h"
#include "linux/page_scheme.h"
#include "linux/web_view_teardown.h"
#include "linux/window_geometry.h"
#include "shell/config.h"

namespace tarvel {

namespace {

// How long a shown window waits for a page loaded anew to render what it was given. The built-in
// page is ready well within it; a page that is not still appears, and catches up on screen.
constexpr guint kFirstFrameBoundMs = 800;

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

PageHost::PageHost(GtkWindow* window, bool automation, unsigned release_after_seconds,
                   std::function<void()> on_automation_end, std::function<void()> on_reloaded)
    : window_(window),
      automation_(automation),
      release_after_seconds_(release_after_seconds),
      on_automation_end_(std::move(on_automation_end)),
      on_reloaded_(std::move(on_reloaded)) {
    g_signal_connect(window_, "show", G_CALLBACK(&PageHost::visibility_changed), this);
    g_signal_connect(window_, "hide", G_CALLBACK(&PageHost::visibility_changed), this);
    load_page(GTK_CONTAINER(window_));
}

PageHost::~PageHost() = default;

void PageHost::set_core(AppState& app, Runner& runner) {
    app_ = &app;
    runner_ = &runner;
    if (bridge_) {
        bridge_->set_core(app, runner);
    }
}

// A web context of its own, with nothing kept on disk. WebKit's network process lives as long as
// the context does.
void PageHost::make_context() {
    context_ = GObjectPtr<WebKitWebContext>(webkit_web_context_new_ephemeral());
    // The page shows texts that come from the server: its web process runs in bubblewrap's
    // namespaces, with no view of the user's files. The page's own files come through the URI
    // scheme, from this process, so the sandbox needs no path of ours.
    webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);
    // The page holds nothing worth caching, and the smallest caches keep the memory down.
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    serve_page_scheme(context_.get());
    if (automation_) {
        allow_automation(context_.get(), &view_);
    }
}

// A new view, its own web process and the page loaded into it. A view is dropped whole when its
// page is released (rather than its web process ended under it), which WebDriver sees as a
// closed browsing context, not as a crash that ends its session.
void PageHost::load_page(GtkContainer* parent) {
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
    if (app_ != nullptr && runner_ != nullptr) {
        bridge_->set_core(*app_, *runner_);
    }
    bridge_->on_page_state([this](bool keeps) { page_state_changed(keeps); });
    keep_on_page(view_);
    if (automation_) {
        end_automation_on_close(view_, &on_automation_end_);
    }
    gtk_container_add(parent, GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    if (parent == GTK_CONTAINER(window_)) {
        fit_to_text_scale(window_);
    } else {
        // Off the screen too, the page is laid out and painted at the window's size, which
        // follows the text scale by itself (keep_fitted_to_text_scale).
        const WindowSize size = scaled_content_size(window_);
        gtk_widget_set_size_request(GTK_WIDGET(view_), size.width, size.height);
    }
    keeps_.reset();
    webkit_web_view_load_uri(view_, kPageUri);
}

void PageHost::visibility_changed(GtkWidget*, gpointer self) {
    static_cast<PageHost*>(self)->update_release();
}

bool PageHost::window_visible() const {
    return gtk_widget_get_visible(GTK_WIDGET(window_));
}

void PageHost::reload_off_screen() {
    if (window_ == nullptr || state_ != State::released) {
        return;
    }
    // WebKit paints no page in a hidden window. The page is loaded in a window off the screen,
    // where it paints as if shown, and moves into the main window with its first frame.
    state_ = State::reloading;
    // One for the program's life: GTK's accessibility bridge keeps something of every toplevel
    // window it has seen, and a new one per reload grew the program by some 10 kB each time.
    if (offscreen_ == nullptr) {
        offscreen_ = gtk_offscreen_window_new();
        g_signal_connect(offscreen_, "damage-event", G_CALLBACK(&PageHost::offscreen_painted),
                         this);
    }
    load_page(GTK_CONTAINER(offscreen_));
    gtk_widget_show(offscreen_);
    present_timer_.after_ms(kFirstFrameBoundMs, [this] { finish_reload(); });
}

// A frame of the page loaded anew, once it has rendered what it was given: it is ready to be
// seen.
gboolean PageHost::offscreen_painted(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<PageHost*>(data);
    if (self->state_ == State::reloading && self->keeps_ && self->present_timer_.pending() &&
        shows_more_than_background(self->offscreen_)) {
        // Not inside the off-screen window's own handler, whose child the move takes away.
        self->present_timer_.when_idle([self] { self->finish_reload(); });
    }
    return FALSE;
}

void PageHost::finish_reload() {
    if (window_ == nullptr) {
        return;
    }
    GtkWidget* view = GTK_WIDGET(g_object_ref(view_));
    gtk_container_remove(GTK_CONTAINER(offscreen_), view);
    gtk_container_add(GTK_CONTAINER(window_), view);
    // GTK tells assistive technologies nothing of the move: they would keep the off-screen
    // window as the page's parent, which belongs to no application and is never active, and a
    // screen reader would not read the page at all.
    atk_object_set_parent(gtk_widget_get_accessible(view),
                          gtk_widget_get_accessible(GTK_WIDGET(window_)));
    g_object_unref(view);
    // Its surface, the size of the page, goes until the next reload.
    gtk_widget_hide(offscreen_);
    gtk_widget_unrealize(offscreen_);
    state_ = keeps_ ? State::shown : State::loading;
    on_reloaded_();
    reload_if_wanted();
}

void PageHost::load_if_released() {
    if (window_ != nullptr && state_ == State::released) {
        state_ = State::loading;
        load_page(GTK_CONTAINER(window_));
    }
}

void PageHost::deliver_held_views() {
    if (window_ == nullptr || !keeps_) {
        return;
    }
    for (const std::string& view : held_views_.take()) {
        bridge_->push_event("view", view);
    }
}

void PageHost::push_event(std::string_view name, std::string_view payload_json) {
    if (window_ == nullptr) {
        return;
    }
    if (name == "view" && (!keeps_ || !window_visible())) {
        held_views_.add(std::string(payload_json));
        return;
    }
    if (bridge_) {
        bridge_->push_event(name, payload_json);
    }
}

// The page's first report after a load says it has rendered its view and listens for more.
void PageHost::page_state_changed(bool keeps) {
    if (window_ == nullptr) {
        return;
    }
    const bool first = !keeps_;
    keeps_ = keeps;
    if (first) {
        if (screen_reader_) {
            bridge_->push_event("screen_reader", "true");
        }
        if (state_ == State::reloading) {
            // Rendered off the screen with the held views; shown with its next frame.
            deliver_held_views();
        } else {
            state_ = State::shown;
            if (window_visible()) {
                deliver_held_views();
            } else {
                give_back_memory();
            }
        }
    }
    reload_if_wanted();
    update_release();
}

void PageHost::set_screen_reader(bool on) {
    if (on == screen_reader_) {
        return;
    }
    screen_reader_ = on;
    if (keeps_) {
        push_event("screen_reader", on ? "true" : "false");
    }
}

void PageHost::reload_when_free() {
    reload_wanted_ = true;
    reload_if_wanted();
}

void PageHost::reload_if_wanted() {
    if (window_ == nullptr || !reload_wanted_) {
        return;
    }
    if (state_ == State::released) {
        // The next show loads it anew anyway.
        reload_wanted_ = false;
        return;
    }
    if (state_ != State::shown || keeps_.value_or(true)) {
        return;
    }
    reload_wanted_ = false;
    release_page();
    if (window_visible()) {
        // A new view and web process, not a reload in the old one: a web process takes what it
        // reloads for (the assistive technologies listening, say) only as it starts.
        reload_off_screen();
    }
}

// The release is due while the window is hidden and the page holds nothing of its own; any
// change of either starts the wait afresh.
void PageHost::update_release() {
    const bool due = window_ != nullptr && release_after_seconds_ > 0 && state_ == State::shown &&
                     keeps_ == false && !window_visible();
    if (!due) {
        release_timer_.cancel();
        return;
    }
    if (!release_timer_.pending()) {
        release_timer_.after_seconds(release_after_seconds_, [this] { release_page(); });
    }
}

// Only the views held for the page stay; the page itself, its web process and what that
// process holds go.
void PageHost::release_page() {
    state_ = State::released;
    keeps_.reset();
    release_timer_.cancel();
    bridge_.reset();
    destroy_web_view(view_);
    view_ = nullptr;
    // With its context WebKit ends its network process too. A WebDriver session belongs to the
    // context, so under automation the context stays.
    if (!automation_) {
        context_.reset();
    }
    give_back_memory();
}

void PageHost::shut_down() {
    if (window_ == nullptr) {
        return;
    }
    release_timer_.cancel();
    present_timer_.cancel();
    bridge_.reset();
    if (view_ != nullptr) {
        destroy_web_view(view_);
        view_ = nullptr;
    }
    if (offscreen_ != nullptr) {
        gtk_widget_destroy(offscreen_);
        offscreen_ = nullptr;
    }
    window_ = nullptr;
    context_.reset();
}

}  // namespace tarvel
