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
#include "records/clock.h"
#include "engine/sync.h"
#include "engine/view.h"

namespace tarvel {
namespace {

using Json = nlohmann::json;
using Answer = Result<std::string, std::string>;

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

Answer view_answer(const Result<View, std::string>& result) {
    if (!result) {
        return Unexpected{result.error()};
    }
    return to_json(*result);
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
             auto minutes = late_preview(app, args.account, now);
             if (!minutes) {
                 return Unexpected{minutes.error()};
             }
             return std::to_string(*minutes);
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
    };
    return table;
}

// Decodes the object as the row describes it; the first bad key in the row's order is the error.
Result<Arguments, std::string> decode(const CommandRow& command, const Json& object) {
    const auto failure = [&](const std::string& what) {
        return Unexpected{"Команда «" + std::string(command.name) + "»: " + what};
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
                    return failure("аргумент «" + key + "» должен быть: строка или null");
                }
                break;
            case ArgumentKind::Text:
                if (it == object.end()) {
                    return failure("не хватает аргумента «" + key + "»");
                }
                if (!it->is_string()) {
                    return failure("аргумент «" + key + "» должен быть: строка");
                }
                decoded.texts.emplace(key, it->get<std::string>());
                break;
        }
    }
    return decoded;
}

Answer run_unguarded(AppState& app, std::string_view name, std::string_view args_json) {
    const auto& table = command_table();
    auto command = std::find_if(table.begin(), table.end(),
                                [&](const CommandRow& row) { return row.name == name; });
    if (command == table.end()) {
        return Unexpected{"Неизвестная команда «" + std::string(name) + "»"};
    }
    // A command without arguments may be sent no object at all.
    std::optional<Json> args = Json::object();
    if (!args_json.empty()) {
        args = json::parse_strict(args_json);
    }
    if (args && args->is_null()) {
        args = Json::object();
    }
    if (!args || !args->is_object()) {
        return Unexpected{"Команда «" + std::string(name) +
                          "»: аргументы должны быть объектом JSON"};
    }
    auto arguments = decode(*command, *args);
    if (!arguments) {
        return Unexpected{arguments.error()};
    }
    return command->run(app, *arguments, now_seconds());
}

}  // namespace

Answer run_command(AppState& app, std::string_view name, std::string_view args_json) {
    // Commands run on threads of their own; an exception leaving one would end the whole
    // program, and with it every change not yet written. The page is told instead.
    try {
        return run_unguarded(app, name, args_json);
    } catch (...) {
        return Unexpected{"Внутренняя ошибка: команда «" + std::string(name) + "» не выполнена"};
    }
}

}  // namespace tarvel
