// Carries work from any thread to the GTK main thread, where every window and webview call runs.
#pragma once

#include <unistd.h>

#include <functional>
#include <source_location>
#include <utility>

#include <glib.h>

namespace tarvel {

// Whether the caller runs on the process's first thread, where main() runs GTK's event loop.
inline bool on_main_thread() {
    return gettid() == getpid();
}

// At the backend's entry points. A window, webview or tray call from another thread would corrupt
// GTK's state at random, far from its cause; this ends the program at the cause instead.
inline void assert_main_thread(std::source_location caller = std::source_location::current()) {
    if (!on_main_thread()) {
        g_error("%s: called off the main thread", caller.function_name());
    }
}

// Runs `task` once on the main thread's event loop. Safe to call from any thread.
template <typename F>
void post_to_main(F task) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<F*>(data))();
            return G_SOURCE_REMOVE;
        },
        new F(std::move(task)), [](gpointer data) { delete static_cast<F*>(data); });
}

// One pending call on the main thread's event loop, after a delay or as soon as it is idle.
// Starting it again replaces what was pending; it is cancelled with its owner, so no call outlives
// the object it would reach.
class MainLoopTimer {
public:
    MainLoopTimer() = default;
    ~MainLoopTimer() { cancel(); }
    MainLoopTimer(const MainLoopTimer&) = delete;
    MainLoopTimer& operator=(const MainLoopTimer&) = delete;

    bool pending() const { return source_ != 0; }
    void after_seconds(guint seconds, std::function<void()> due) {
        start(g_timeout_add_seconds(seconds, &MainLoopTimer::fire, this), std::move(due));
    }
    void after_ms(guint ms, std::function<void()> due) {
        start(g_timeout_add(ms, &MainLoopTimer::fire, this), std::move(due));
    }
    void when_idle(std::function<void()> due) {
        start(g_idle_add(&MainLoopTimer::fire, this), std::move(due));
    }
    void cancel() {
        if (source_ != 0) {
            g_source_remove(source_);
            source_ = 0;
        }
        due_ = nullptr;
    }

private:
    void start(guint source, std::function<void()> due) {
        cancel();
        source_ = source;
        due_ = std::move(due);
    }
    static gboolean fire(gpointer data) {
        auto* self = static_cast<MainLoopTimer*>(data);
        self->source_ = 0;
        // Taken out first: the call may start the timer again.
        std::function<void()> due = std::move(self->due_);
        self->due_ = nullptr;
        due();
        return G_SOURCE_REMOVE;
    }

    guint source_ = 0;
    std::function<void()> due_;
};

}  // namespace tarvel
