#include "shell/commands.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_reader.h"
#include "engine/accounts.h"
#include "engine/actions.h"
#include "engine/earlier_records.h"
#include "engine/sync.h"
#include "engine/view.h"
#include "records/clock.h"
#include "shell/bridge_messages.h"

namespace tarvel {
namespace {

using Json = nlohmann::json;
using Answer = Result<std::string, Error>;

enum class ArgumentKind {
    Text,     // a string, required
    Account,  // a string, or absent or null for the selected employee
};

struct ArgumentSpec {
    const char* key;
    ArgumentKind kind;
};

// The arguments of one command, decoded as its row describes them.
struct Arguments {
    // There is one slot, so a row can name a single Account argument; a second would overwrite the
    // first.
    AccountArg account;
    std::map<std::string, std::string, std::less<>> texts;

    // A handler reads only the keys its own row names.
    const std::string& text(std::string_view key) const { return texts.find(key)->second; }
};

// One call as its handler sees it.
struct Call {
    AppState& app;
    const Arguments& args;
    // The argument object as the page gave it, for a command that reads it whole.
    const Json& given;
    std::int64_t now;
    const PageStateHandler& page_state;
};

using Handler = Answer (*)(const Call&);

// Where and when a row's handler runs. No kind keeps a worker waiting for something else.
enum class RowKind {
    // On a worker of the runner, at once.
    Now,
    // Once a sync cycle that began after the call has ended, on the thread that ran it, so that
    // calls made while a long cycle runs never take the runner's workers.
    AfterCycle,
    // On the thread that made the call, before it returns: about the page itself, quick, taking
    // no lock of the engine, and in the order the page made the calls.
    OnCaller,
};

struct CommandRow {
    std::string_view name;
    RowKind kind;
    std::vector<ArgumentSpec> arguments;
    Handler run;
};

Answer view_answer(const Result<View, Error>& result) {
    return to_json(TARVEL_TRY(result));
}

// Every argument is decoded before a handler touches the engine.
const std::vector<CommandRow>& command_table() {
    using enum ArgumentKind;
    static const std::vector<CommandRow> table = {
        {"get_view",
         RowKind::Now,
         {},
         [](const Call& call) -> Answer { return to_json(get_view(call.app, call.now)); }},
        {"sync_now",
         RowKind::AfterCycle,
         {},
         [](const Call& call) -> Answer { return to_json(get_view(call.app, call.now)); }},
        {"page_state",
         RowKind::OnCaller,
         {},
         [](const Call& call) -> Answer {
             const std::optional<bool> keeps = read_page_state(call.given);
             if (!keeps) {
                 return Unexpected{Error{ErrorKind::BadCall, {}}};
             }
             if (call.page_state) {
                 call.page_state(*keeps);
             }
             return std::string("null");
         }},
        {"bind",
         RowKind::Now,
         {{"code", Text}},
         [](const Call& call) -> Answer {
             return view_answer(tarvel::bind(call.app, call.args.text("code"), call.now));
         }},
        {"late_preview",
         RowKind::Now,
         {{"account", Account}},
         [](const Call& call) -> Answer {
             return std::to_string(TARVEL_TRY(late_preview(call.app, call.args.account, call.now)));
         }},
        {"start_day",
         RowKind::Now,
         {{"account", Account}},
         [](const Call& call) -> Answer {
             return view_answer(start_day(call.app, call.args.account, call.now));
         }},
        {"start_day_late",
         RowKind::Now,
         {{"account", Account}, {"reason", Text}},
         [](const Call& call) -> Answer {
             return view_answer(
                 start_day_late(call.app, call.args.account, call.args.text("reason"), call.now));
         }},
        {"end_day",
         RowKind::Now,
         {{"account", Account}},
         [](const Call& call) -> Answer {
             return view_answer(end_day(call.app, call.args.account, call.now));
         }},
        {"send_reason",
         RowKind::Now,
         {{"account", Account}, {"date", Text}, {"reason", Text}},
         [](const Call& call) -> Answer {
             return view_answer(send_reason(call.app, call.args.account, call.args.text("date"),
                                            call.args.text("reason"), call.now));
         }},
        {"switch_account",
         RowKind::Now,
         {{"id", Text}},
         [](const Call& call) -> Answer {
             return view_answer(switch_account(call.app, call.args.text("id"), call.now));
         }},
        {"records_mine",
         RowKind::Now,
         {{"account", Text}, {"key", Text}},
         [](const Call& call) -> Answer {
             return view_answer(take_earlier_records(call.app, call.args.text("account"),
                                                     call.args.text("key"), call.now));
         }},
        {"records_not_mine",
         RowKind::Now,
         {{"account", Text}, {"key", Text}},
         [](const Call& call) -> Answer {
             return view_answer(decline_earlier_records(call.app, call.args.text("account"),
                                                        call.args.text("key"), call.now));
         }},
    };
    return table;
}

// Decodes the object as the row describes it; the first bad key in the row's order is the error.
Result<Arguments, Error> decode(const CommandRow& command, const Json& object) {
    const auto failure = [](ErrorKind kind, const std::string& key) {
        return Unexpected{Error{kind, key}};
    };
    Arguments decoded;
    for (const ArgumentSpec& spec : command.arguments) {
        const std::string key = spec.key;
        auto it = object.find(key);
        switch (spec.kind) {
            case ArgumentKind::Account:
                if (it == object.end() || it->is_null()) {
                    decoded.account = AccountArg{};
                } else if (it->is_string()) {
                    decoded.account = AccountArg{it->get<std::string>()};
                } else {
                    return failure(ErrorKind::ArgumentNotTextOrNull, key);
                }
                break;
            case ArgumentKind::Text:
                if (it == object.end()) {
                    return failure(ErrorKind::ArgumentMissing, key);
                }
                if (!it->is_string()) {
                    return failure(ErrorKind::ArgumentNotText, key);
                }
                decoded.texts.emplace(key, it->get<std::string>());
                break;
        }
    }
    return decoded;
}

Unexpected<Error> failure(ErrorKind kind) {
    return Unexpected{Error{kind, {}}};
}

// A call whose row is found and whose arguments are decoded, ready for its handler.
struct Prepared {
    const CommandRow* row;
    Arguments args;
    Json given;
};

// `args` is nullptr when the text held no JSON at all.
Result<Prepared, Error> prepare(std::string_view name, const Json* args) {
    const auto& table = command_table();
    auto command = std::find_if(table.begin(), table.end(),
                                [&](const CommandRow& row) { return row.name == name; });
    if (command == table.end()) {
        return failure(ErrorKind::UnknownCommand);
    }
    if (args == nullptr || !(args->is_object() || args->is_null())) {
        return failure(ErrorKind::ArgumentsNotObject);
    }
    // A command without arguments may be sent no object at all.
    Json given = args->is_null() ? Json::object() : *args;
    Arguments decoded = TARVEL_TRY(decode(*command, given));
    return Prepared{&*command, std::move(decoded), std::move(given)};
}

// Commands run on the runner's workers; an exception leaving one would end that task, and the
// page would wait for an answer that never comes. The page is told instead.
template <typename Run>
auto guarded(Run run) -> decltype(run()) {
    try {
        return run();
    } catch (...) {
        return failure(ErrorKind::CommandFailed);
    }
}

// Now is read once, as the handler begins: for a row that answers after a cycle, after it.
Answer run_handler(AppState& app, const Prepared& call, const PageStateHandler& page_state) {
    return guarded([&] {
        return call.row->run(Call{app, call.args, call.given, now_seconds(), page_state});
    });
}

// On the calling thread: a row that answers after a cycle runs one here first.
Answer run_here(AppState& app, std::string_view name, const Json* args,
                const PageStateHandler& page_state) {
    return guarded([&]() -> Answer {
        const Prepared call = TARVEL_TRY(prepare(name, args));
        if (call.row->kind == RowKind::AfterCycle) {
            sync_cycle(app);
        }
        return run_handler(app, call, page_state);
    });
}

}  // namespace

Answer run_command_with(AppState& app, std::string_view name, const Json& args,
                        const PageStateHandler& page_state) {
    return run_here(app, name, &args, page_state);
}

void start_command(AppState& app, Runner& runner, std::string_view name, Json args,
                   std::function<void(Answer)> answer, const PageStateHandler& page_state) {
    Result<Prepared, Error> prepared = guarded([&] { return prepare(name, &args); });
    if (!prepared) {
        answer(Unexpected{std::move(prepared.error())});
        return;
    }
    switch (prepared->row->kind) {
        case RowKind::OnCaller:
            answer(run_handler(app, *prepared, page_state));
            return;
        case RowKind::AfterCycle:
            app.sync_schedule.after_a_later_cycle(
                [&app, call = std::move(*prepared), answer = std::move(answer)] {
                    answer(run_handler(app, call, {}));
                });
            return;
        case RowKind::Now: {
            auto run = [&app, call = std::move(*prepared), answer](std::stop_token) {
                answer(run_handler(app, call, {}));
            };
            if (!runner.post(std::move(run))) {
                answer(failure(ErrorKind::ShuttingDown));
            }
            return;
        }
    }
}

Answer run_command(AppState& app, std::string_view name, std::string_view args_json) {
    return guarded([&] {
        if (args_json.empty()) {
            const Json none;
            return run_here(app, name, &none, {});
        }
        std::optional<Json> args = json::parse_strict(args_json);
        return run_here(app, name, args ? &*args : nullptr, {});
    });
}

}  // namespace tarvel
