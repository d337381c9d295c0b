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
    AccountArg account;
    std::map<std::string, std::string, std::less<>> texts;

    // A handler reads only the keys its own row names.
    const std::string& text(std::string_view key) const { return texts.find(key)->second; }
};

using Handler = Answer (*)(AppState&, const Arguments&, std::int64_t now);

struct CommandRow {
    std::string_view name;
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
         {},
         [](AppState& app, const Arguments&, std::int64_t now) -> Answer {
             return to_json(get_view(app, now));
         }},
        {"sync_now",
         {},
         [](AppState& app, const Arguments&, std::int64_t now) -> Answer {
             sync_cycle(app);
             return to_json(get_view(app, now));
         }},
        {"bind",
         {{"code", Text}},
         [](AppState& app, const Arguments& args, std::int64_t now) -> Answer {
             return view_answer(tarvel::bind(app, args.text("code"), now));
         }},
        {"late_preview",
         {{"account", Account}},
         [](AppState& app, const Arguments& args, std::int64_t now) -> Answer {
             return std::to_string(TARVEL_TRY(late_preview(app, args.account, now)));
         }},
        {"start_day",
         {{"account", Account}},
         [](AppState& app, const Arguments& args, std::int64_t now) -> Answer {
             return view_answer(start_day(app, args.account, now));
         }},
        {"start_day_late",
         {{"account", Account}, {"reason", Text}},
         [](AppState& app, const Arguments& args, std::int64_t now) -> Answer {
             return view_answer(start_day_late(app, args.account, args.text("reason"), now));
         }},
        {"end_day",
         {{"account", Account}},
         [](AppState& app, const Arguments& args, std::int64_t now) -> Answer {
             return view_answer(end_day(app, args.account, now));
         }},
        {"send_reason",
         {{"account", Account}, {"date", Text}, {"reason", Text}},
         [](AppState& app, const Arguments& args, std::int64_t now) -> Answer {
             return view_answer(
                 send_reason(app, args.account, args.text("date"), args.text("reason"), now));
         }},
        {"switch_account",
         {{"id", Text}},
         [](AppState& app, const Arguments& args, std::int64_t now) -> Answer {
             return view_answer(switch_account(app, args.text("id"), now));
         }},
        {"records_mine",
         {{"account", Text}, {"key", Text}},
         [](AppState& app, const Arguments& args, std::int64_t now) -> Answer {
             return view_answer(
                 take_earlier_records(app, args.text("account"), args.text("key"), now));
         }},
        {"records_not_mine",
         {{"account", Text}, {"key", Text}},
         [](AppState& app, const Arguments& args, std::int64_t now) -> Answer {
             return view_answer(
                 decline_earlier_records(app, args.text("account"), args.text("key"), now));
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

// `args` is nullptr when the text held no JSON at all.
Answer run_unguarded(AppState& app, std::string_view name, const Json* args) {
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
    static const Json kNone = Json::object();
    const Arguments arguments = TARVEL_TRY(decode(*command, args->is_null() ? kNone : *args));
    return command->run(app, arguments, now_seconds());
}

// Commands run on the runner's workers; an exception leaving one would end that task, and the
// page would wait for an answer that never comes. The page is told instead.
template <typename Run>
Answer guarded(Run run) {
    try {
        return run();
    } catch (...) {
        return failure(ErrorKind::CommandFailed);
    }
}

}  // namespace

Answer run_command_with(AppState& app, std::string_view name, const Json& args) {
    return guarded([&] { return run_unguarded(app, name, &args); });
}

void start_command(AppState& app, Runner& runner, std::string_view name, Json args,
                   std::function<void(Answer)> answer) {
    if (name == "sync_now") {
        if (!args.is_null() && !args.is_object()) {
            answer(failure(ErrorKind::ArgumentsNotObject));
            return;
        }
        app.sync_schedule.after_a_later_cycle([&app, answer = std::move(answer)]() mutable {
            answer(guarded([&]() -> Answer { return to_json(get_view(app, now_seconds())); }));
        });
        return;
    }
    auto run = [&app, name = std::string(name), args = std::move(args),
                answer](std::stop_token) mutable { answer(run_command_with(app, name, args)); };
    if (!runner.post(std::move(run))) {
        answer(failure(ErrorKind::ShuttingDown));
    }
}

Answer run_command(AppState& app, std::string_view name, std::string_view args_json) {
    return guarded([&] {
        if (args_json.empty()) {
            const Json none;
            return run_unguarded(app, name, &none);
        }
        std::optional<Json> args = json::parse_strict(args_json);
        return run_unguarded(app, name, args ? &*args : nullptr);
    });
}

}  // namespace tarvel
