#include "shell/setup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "api/keychain_token_store.h"
#include "base/catalogue.h"
#include "engine/accounts.h"
#include "engine/store.h"
#include "net/diagnostics.h"
#include "net/https.h"
#include "records/clock.h"
#include "shell/background_loop.h"
#include "shell/config.h"
#include "shell/launch.h"
#include "updater/update_task.h"

namespace tarvel {
namespace fs = std::filesystem;

namespace {

// Creates the directory and its missing parents; an existing directory is fine. Only the user may
// enter it: it holds who works here and when.
Result<void, Error> make_data_dir(const fs::path& dir) {
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) {
        return Unexpected{Error{ErrorKind::System, dir.string() + ": " + error.message()}};
    }
    if (!fs::is_directory(dir, error)) {
        return Unexpected{Error{ErrorKind::System,
                                dir.string() + ": " + std::generic_category().message(ENOTDIR)}};
    }
    ::chmod(dir.c_str(), 0700);
    return {};
}

// The update task on the runner: its waits, and a transfer in progress, end at the runner's stop.
void start_updates(Runner& runner, updater::UpdateTaskConfig config,
                   updater::RestartFunction restart) {
    runner.post([config = std::move(config), restart = std::move(restart)](std::stop_token stop) {
        updater::run_update_task(config, updater::system_hooks(stop, restart), stop);
    });
}

}  // namespace

StartupServices program_services() {
    return {
        .server_origin = std::string(config::kServerOrigin),
        .ca_file = std::string(config::kCaFile),
        .wait_for_token_store =
            [](std::chrono::seconds limit) { return wait_for_secret_service(limit); },
        .make_token_store =
            [] { return make_keychain_token_store(std::string(config::kApplicationId)); },
    };
}

Result<std::unique_ptr<Program>, Error> set_up(Desktop& desktop, DesktopEvents& events,
                                               const std::vector<std::string>& args,
                                               const StartupServices& services) {
    const fs::path data_dir = TARVEL_TRY(desktop.data_dir());
    TARVEL_TRY(make_data_dir(data_dir));

    auto program = std::make_unique<Program>();
    // Before anything in the folder is read: another session of this user may run the program
    // on the same files, and then this one starts nothing and changes nothing.
    program->data_lock = TARVEL_TRY(lock_data_folder(data_dir));
    program->api = TARVEL_TRY(ApiClient::create(
        {services.server_origin, services.ca_file, std::string(config::kVersion)}));

    // At login the desktop's keyring may come up after the program.
    TARVEL_TRY(
        services.wait_for_token_store(std::chrono::seconds(secret_service_wait_seconds(args))));
    // Before the event loop runs, so the store's blocking calls cannot stall the window.
    program->tokens = services.make_token_store();
    store::Loaded loaded = TARVEL_TRY(store::load_at_startup(data_dir, *program->tokens));
    program->app = std::make_unique<AppState>(*program->api, *program->tokens, data_dir,
                                              services.server_origin, std::move(loaded));
    push_view_after_each_cycle(*program->app, events);

    // A failure only means the program will not start at the next login. A development build
    // never starts at login: its entry would replace the installed client's with a build tree.
    if constexpr (!config::kDevelopmentBuild) {
        (void)desktop.enable_launch_at_login();
    }

    TARVEL_TRY(desktop.create_tray());

    desktop.attach_close_handler();
    const bool hidden = has_flag(args, kHiddenArgument);
    // No other thread holds the engine yet, so this cannot wait.
    const View first = get_view(*program->app, now_seconds());
    if (!hidden || !first.bound) {
        desktop.show_main_window();
    } else {
        desktop.put_main_window_away();
    }

    // The update thread only asks for the restart: an exec from there would leave the window's
    // web processes to the new program, which never reaps them. A build without the key of its
    // releases could verify no package, so it does not look for any.
    if (config::kUpdatePublicKey.empty()) {
        std::fputs(catalogue::text(catalogue::Message::UpdatesOff), stderr);
    } else {
        start_updates(
            *program->runner,
            {
                .endpoint = std::string(config::kUpdateEndpoint),
                .pubkey = std::string(config::kUpdatePublicKey),
                .current_version = std::string(config::kVersion),
                .ca_file = std::string(config::kCaFile),
                .install_dir = {},
                .executable = {},
                .argv = args,
                .first_check_delay = std::chrono::seconds(config::kFirstUpdateCheck),
            },
            [&events](const fs::path& executable,
                      const std::vector<std::string>& argv) -> Result<void, Error> {
                // What could still fail at the exec is found out while the program still
                // runs.
                if (::access(executable.c_str(), X_OK) != 0) {
                    return Unexpected{Error{ErrorKind::System,
                                            executable.string() + ": " + std::strerror(errno)}};
                }
                events.request_restart(executable, argv);
                return {};
            });
    }

    // Before the first request a person waits for (a binding, a click's sync), and before the
    // loop's first cycle; then, for an administrator who asked, where the requests will go.
    program->runner->post([origin = services.server_origin](std::stop_token) {
        https::warm_up(origin);
        if (diagnostics::wanted()) {
            const std::string_view updates =
                config::kUpdatePublicKey.empty() ? std::string_view() : config::kUpdateEndpoint;
            diagnostics::write(catalogue::start_line(origin, https::proxy_in_use(origin), updates));
        }
    });
    program->runner->post([&app = *program->app, &events](std::stop_token stop) {
        run_background_loop(app, events, stop);
    });
    return program;
}

bool shut_down(Program& program) {
    bool ended = true;
    if (program.runner) {
        // Asked first, so that no task begins another request once those in flight are ended.
        program.runner->request_stop();
    }
    if (program.api) {
        program.api->cancel_requests();
    }
    if (program.runner) {
        ended = program.runner->stop(Program::kStopDeadline);
    }
    if (program.app) {
        program.app->write_pending_files();
    }
    return ended;
}

}  // namespace tarvel
