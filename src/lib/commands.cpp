/*
 * Turns a command name and JSON argument text into one engine call and a text answer. run_command
 * finds the handler by name, parses the arguments and reads the clock; the handler then decodes
 * what it needs through Arguments and calls the engine with that time. Success comes back as JSON
 * text, and failure as a message that passes through unchanged. The handler table is built once
 * and shared by all commands.
 */
#include "lib/commands.h"

#include <functional>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "engine/accounts.h"
#include "engine/actions.h"
#include "engine/records/clock.h"
#include "base/json_reader.h"
#include "engine/sync.h"
#include "engine/view.h"

namespace tarvel {
namespace {

using Json = nlohmann::json;
using Answer = Result<std::string, std::string>;

// The decoded argument object of one command; the first bad key ends the decoding.
class Arguments {
public:
    // Copies the command name but only refers to the object, so the parsed JSON must outlive this
    // decoder.
    Arguments(std::string_view command, const Json& object) : command_(command), object_(object) {}

    // A missing key and a wrong type give different messages. A null value counts as a wrong type,
    // while an empty string passes.
    std::optional<std::string> required_string(const char* key) {
        auto it = object_.find(key);
        if (it == object_.end()) {
            fail("не хватает аргумента «" + std::string(key) + "»");
            return std::nullopt;
        }
        if (!it->is_string()) {
            fail_type(key, "строка");
            return std::nullopt;
        }
        return it->get<std::string>();
    }

    // Absent and null both address the selected employee.
    std::optional<AccountArg> account() {
        // An empty result means the decoding failed; AccountArg{} is a valid answer, so callers
        // test only the outer optional.
        auto it = object_.find("account");
        if (it == object_.end() || it->is_null()) {
            return AccountArg{};
        }
        if (!it->is_string()) {
            fail_type("account", "строка или null");
            return std::nullopt;
        }
        return AccountArg{it->get<std::string>()};
    }

    // Set as soon as a getter returns nullopt, so a handler may dereference it after any failed
    // getter.
    const std::optional<std::string>& error() const { return error_; }

private:
    // Keeps the first message: with account 5 and no reason, start_day_late reports the account.
    void fail(std::string what) {
        if (!error_) {
            error_ = "Команда «" + command_ + "»: " + what;
        }
    }
    void fail_type(const char* key, const char* expected) {
        fail("аргумент «" + std::string(key) + "» должен быть: " + expected);
    }

    std::string command_;
    const Json& object_;
    std::optional<std::string> error_;
};

Answer view_answer(const Result<View, std::string>& result) {
    if (!result) {
        return Unexpected{result.error()};
    }
    return to_json(*result);
}

using Handler = std::function<Answer(AppState&, Arguments&, std::int64_t now)>;

// Each handler decodes every argument before it touches the engine.
const std::map<std::string, Handler, std::less<>>& command_table() {
    // std::less<> lets run_command search with a string_view without building a std::string key.
    static const std::map<std::string, Handler, std::less<>> table = {
        {"get_view",
         [](AppState& app, Arguments&, std::int64_t now) -> Answer {
             return to_json(get_view(app, now));
         }},
        {"sync_now",
         [](AppState& app, Arguments&, std::int64_t now) -> Answer {
             // The cycle runs first, so the view is built from the state it leaves, but for the
             // time read before the handler was called.
             sync_cycle(app);
             return to_json(get_view(app, now));
         }},
        {"bind",
         [](AppState& app, Arguments& args, std::int64_t now) -> Answer {
             auto code = args.required_string("code");
             if (!code) {
                 return Unexpected{*args.error()};
             }
             // Qualified because the std::string argument would otherwise bring std::bind into
             // overload resolution.
             return view_answer(tarvel::bind(app, *code, now));
         }},
        {"late_preview",
         [](AppState& app, Arguments& args, std::int64_t now) -> Answer {
             auto account = args.account();
             if (!account) {
                 return Unexpected{*args.error()};
             }
             auto minutes = late_preview(app, *account, now);
             if (!minutes) {
                 return Unexpected{minutes.error()};
             }
             // The answer is a bare number such as 12, which is valid JSON on its own, not a view.
             return std::to_string(*minutes);
         }},
        {"start_day",
         [](AppState& app, Arguments& args, std::int64_t now) -> Answer {
             auto account = args.account();
             if (!account) {
                 return Unexpected{*args.error()};
             }
             return view_answer(start_day(app, *account, now));
         }},
        {"start_day_late",
         [](AppState& app, Arguments& args, std::int64_t now) -> Answer {
             auto account = args.account();
             auto reason = args.required_string("reason");
             // One check covers both getters, since each failure sets the error; past it both
             // values can be dereferenced.
             if (args.error()) {
                 return Unexpected{*args.error()};
             }
             return view_answer(start_day_late(app, *account, *reason, now));
         }},
        {"end_day",
         [](AppState& app, Arguments& args, std::int64_t now) -> Answer {
             auto account = args.account();
             if (!account) {
                 return Unexpected{*args.error()};
             }
             return view_answer(end_day(app, *account, now));
         }},
        {"send_reason",
         [](AppState& app, Arguments& args, std::int64_t now) -> Answer {
             auto account = args.account();
             // Only the type is checked here: any string goes on to send_reason as the date.
             auto date = args.required_string("date");
             auto reason = args.required_string("reason");
             if (args.error()) {
                 return Unexpected{*args.error()};
             }
             return view_answer(send_reason(app, *account, *date, *reason, now));
         }},
        {"switch_account",
         [](AppState& app, Arguments& args, std::int64_t now) -> Answer {
             // Unlike account, the id has no default: absent or null is an error.
             auto id = args.required_string("id");
             if (!id) {
                 return Unexpected{*args.error()};
             }
             return view_answer(switch_account(app, *id, now));
         }},
    };
    return table;
}

}  // namespace

// The name is checked before the arguments, so an unknown command with broken JSON is reported as
// unknown.
Answer run_command(AppState& app, std::string_view name, std::string_view args_json) {
    const auto& table = command_table();
    auto command = table.find(name);
    if (command == table.end()) {
        return Unexpected{"Неизвестная команда «" + std::string(name) + "»"};
    }
    // A command without arguments may be sent no object at all.
    std::optional<Json> args = Json::object();
    if (!args_json.empty()) {
        args = json::parse_strict(args_json);
    }
    // The text null also means no arguments, so get_view accepts empty text, null and {} alike.
    if (args && args->is_null()) {
        args = Json::object();
    }
    // Catches both text that gave no JSON value and valid JSON of another kind, such as [] or 5.
    if (!args || !args->is_object()) {
        return Unexpected{"Команда «" + std::string(name) + "»: аргументы должны быть объектом JSON"};
    }
    // Both args and arguments live until the handler returns, which the reference inside Arguments
    // relies on.
    Arguments arguments(name, *args);
    return command->second(app, arguments, now_seconds());
}

}  // namespace tarvel
