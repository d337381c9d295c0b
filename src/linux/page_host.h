// The page in the main window: its web context, view and command bridge, and their life while the
// window is put away. A page that holds nothing of its own is released once the window has been
// hidden for a while (its view and every WebKit process end) and loaded anew off the screen when
// the window is shown again, so that nobody sees an empty page.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/glib_ptr.h"
#include "engine/app_state.h"
#include "linux/main_thread.h"
#include "linux/webkit_bridge.h"
#include "shell/view_backlog.h"

namespace tarvel {

class PageHost {
public:
    enum class State {
        loading,    // a view in the window, its page not yet ready for pushed views
        shown,      // the page has rendered its view and listens for more
        released,   // no view and no web process; loaded anew when the window is next shown
        reloading,  // loaded anew off the screen; moves into the window with its first frame
    };

    // Loads the page into `window`. With `automation` WebKitWebDriver may drive the view, and
    // `on_automation_end` runs when its session closes it. `release_after_seconds` hidden (0:
    // never) release a page that holds nothing of its own; `on_reloaded` runs when a page loaded
    // anew has moved into the window, which it should then show.
    PageHost(GtkWindow* window, bool automation, unsigned release_after_seconds,
             std::function<void()> on_automation_end, std::function<void()> on_reloaded);
    ~PageHost();
    PageHost(const PageHost&) = delete;
    PageHost& operator=(const PageHost&) = delete;

    // The state commands answer from and the runner they run on; set once by set-up.
    void set_core(AppState& app, Runner& runner);
    State state() const { return state_; }

    // The window is about to be shown: a released page is loaded anew off the screen, and
    // on_reloaded runs once it has rendered the views held for it, or after a short bound.
    void reload_off_screen();
    // The window may be shown without asking (a taskbar restores it): a released page is loaded
    // into it at once.
    void load_if_released();
    // Hands the page the views held for it, once it is ready for them.
    void deliver_held_views();
    // A "view" waits while the window is hidden or the page not ready; other events go at once.
    void push_event(std::string_view name, std::string_view payload_json);

    // Loads the page again, in a new view and web process, as soon as it holds nothing of its own,
    // keeping the views held for it: at once off the screen in a shown window, or by releasing it
    // in a hidden one (the next show loads it).
    void reload_when_free();

    // Whether a screen reader may be listening: the page is told with the event
    // "screen_reader" (true or false) at every change, and after every load once it listens.
    void set_screen_reader(bool on);

    // Ends the view and its web context for good; from then on the calls above do nothing.
    void shut_down();

private:
    void make_context();
    void load_page(GtkContainer* parent);
    void page_state_changed(bool keeps);
    void update_release();
    void release_page();
    void finish_reload();
    void reload_if_wanted();
    bool window_visible() const;
    static void visibility_changed(GtkWidget*, gpointer self);
    static gboolean offscreen_painted(GtkWidget*, GdkEvent*, gpointer self);

    GtkWindow* window_;  // owned by the application; none once shut down
    const bool automation_;
    const unsigned release_after_seconds_;
    std::function<void()> on_automation_end_;
    std::function<void()> on_reloaded_;
    AppState* app_ = nullptr;
    Runner* runner_ = nullptr;

    State state_ = State::loading;
    // What the page last reported: whether it holds something of its own. None since its load
    // until its first report, which says it has rendered and listens for views.
    std::optional<bool> keeps_;
    bool reload_wanted_ = false;
    bool screen_reader_ = false;
    ViewBacklog held_views_;

    GObjectPtr<WebKitWebContext> context_;  // none while released, but under automation
    WebKitWebView* view_ = nullptr;         // owned by its parent; none while released
    GtkWidget* offscreen_ = nullptr;        // holds a page loaded anew until its first frame; kept
    std::unique_ptr<CommandBridge> bridge_;
    MainLoopTimer release_timer_;
    MainLoopTimer present_timer_;
};

}  // namespace tarvel
