#include "records/records.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "base/json_reader.h"

namespace tarvel {
namespace {

using Json = nlohmann::json;
using ordered = nlohmann::ordered_json;

std::optional<std::string> string_value(const Json& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    return value.get<std::string>();
}

std::optional<std::int64_t> int_value(const Json& value) {
    return json::as_int64(value);
}

// Reads the known keys of one JSON object; the first missing required key or wrong type (a known
// key given twice among them) marks the whole record unreadable. Unknown keys are never looked
// at.
class ObjectReader {
public:
    explicit ObjectReader(const Json& value) : object_(value.is_object() ? &value : nullptr) {}

    bool ok() const { return object_ != nullptr && ok_; }

    std::string string(const char* key) { return take<std::string>(key, true, {}, string_value); }
    std::string string_or(const char* key, std::string fallback) {
        return take<std::string>(key, false, std::move(fallback), string_value);
    }
    std::int64_t integer(const char* key) { return take<std::int64_t>(key, true, 0, int_value); }

    // Missing or null reads as absent.
    template <typename T>
    std::optional<T> optional(const char* key,
                              const std::function<std::optional<T>(const Json&)>& read) {
        const Json* value = find(key);
        if (value == nullptr || value->is_null()) {
            return std::nullopt;
        }
        std::optional<T> result = read(*value);
        if (!result) {
            ok_ = false;
        }
        return result;
    }

    template <typename T>
    std::vector<T> array(const char* key, bool required,
                         const std::function<std::optional<T>(const Json&)>& read) {
        std::vector<T> items;
        const Json* value = find(key);
        if (value == nullptr) {
            ok_ = ok_ && !required;
            return items;
        }
        if (!value->is_array()) {
            ok_ = false;
            return items;
        }
        items.reserve(value->size());
        for (const Json& element : *value) {
            std::optional<T> item = read(element);
            if (!item) {
                ok_ = false;
                return {};
            }
            items.push_back(std::move(*item));
        }
        return items;
    }

private:
    const Json* find(const char* key) const {
        if (object_ == nullptr) {
            return nullptr;
        }
        auto it = object_->find(key);
        return it == object_->end() ? nullptr : &*it;
    }

    template <typename T, typename Read>
    T take(const char* key, bool required, T fallback, Read read) {
        const Json* value = find(key);
        if (value == nullptr) {
            ok_ = ok_ && !required;
            return fallback;
        }
        std::optional<T> result = read(*value);
        if (!result) {
            ok_ = false;
            return fallback;
        }
        return std::move(*result);
    }

    const Json* object_;
    bool ok_ = true;
};

template <typename T>
std::optional<T> finish(ObjectReader& reader, T record) {
    if (!reader.ok()) {
        return std::nullopt;
    }
    return record;
}

std::optional<Event> event_from(const Json& value) {
    ObjectReader r(value);
    Event event;
    event.id = r.string("id");
    event.type = r.string("type");
    event.at = r.integer("at");
    event.date = r.optional<std::string>("date", string_value);
    event.reason = r.optional<std::string>("reason", string_value);
    return finish(r, std::move(event));
}

std::optional<BindResp> bind_resp_from(const Json& value) {
    ObjectReader r(value);
    BindResp bind;
    bind.token = r.string("token");
    bind.employee = r.string("employee");
    // A binding without a token or a name would be stored and then fail every request.
    if (bind.token.empty() || bind.employee.empty()) {
        return std::nullopt;
    }
    return finish(r, std::move(bind));
}

std::optional<Body> body_from(const Json& value) {
    ObjectReader r(value);
    Body body;
    body.error = r.string_or("error", "");
    body.message = r.string_or("message", "");
    return finish(r, std::move(body));
}

// A code the server's software wrote for other software to read, such as "reason_exists".
bool is_machine_code(const std::string& code) {
    return !code.empty() && std::all_of(code.begin(), code.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    });
}

// Only an object whose "error" is a machine-readable code is the server's own word. A gateway's
// {"message": "..."}, a framework's {"error": "Not Found", "status": 404, ...} or `{}` read as a
// Body too, but say nothing about the request.
std::optional<Body> error_object_from(const Json& value) {
    std::optional<Body> body = body_from(value);
    if (!body || !is_machine_code(body->error)) {
        return std::nullopt;
    }
    return body;
}

std::optional<IndexAccount> index_account_from(const Json& value) {
    ObjectReader r(value);
    IndexAccount account;
    account.id = r.string("id");
    account.employee = r.string("employee");
    return finish(r, std::move(account));
}

std::optional<Index> index_from(const Json& value) {
    ObjectReader r(value);
    Index index;
    index.accounts = r.array<IndexAccount>("accounts", true, index_account_from);
    index.current = r.optional<std::string>("current", string_value);
    return finish(r, std::move(index));
}

std::optional<KeptQueueEntry> kept_queue_entry_from(const Json& value) {
    ObjectReader r(value);
    KeptQueueEntry entry;
    entry.id = r.string("id");
    entry.employee = r.string("employee");
    entry.utc_offset = r.optional<std::int64_t>("utc_offset", int_value);
    entry.declined = r.array<std::string>("declined", false, string_value);
    return finish(r, std::move(entry));
}

std::optional<KeptQueueList> kept_queue_list_from(const Json& value) {
    ObjectReader r(value);
    KeptQueueList list;
    list.accounts = r.array<KeptQueueEntry>("accounts", true, kept_queue_entry_from);
    return finish(r, std::move(list));
}

std::optional<std::vector<Event>> queue_from(const Json& value) {
    if (!value.is_array()) {
        return std::nullopt;
    }
    std::vector<Event> queue;
    queue.reserve(value.size());
    for (const Json& element : value) {
        std::optional<Event> event = event_from(element);
        if (!event) {
            return std::nullopt;
        }
        queue.push_back(std::move(*event));
    }
    return queue;
}

template <typename T>
std::optional<T> read_text(std::string_view text, std::optional<T> (*from)(const Json&)) {
    // A key given twice is unreadable only where the record knows it.
    std::optional<Json> value = json::parse_strict(text, json::RepeatedKeys::Mark);
    if (!value) {
        return std::nullopt;
    }
    return from(*value);
}

// Text that is not valid UTF-8 never reaches a writer from the readers, but a writer must not
// throw on it either: such bytes are replaced.
std::string dump(const ordered& value) {
    return value.dump(-1, ' ', false, ordered::error_handler_t::replace);
}

ordered or_null(const std::optional<std::string>& value) {
    return value ? ordered(*value) : ordered(nullptr);
}

ordered or_null(const std::optional<std::int64_t>& value) {
    return value ? ordered(*value) : ordered(nullptr);
}

ordered server_day_value(const ServerDay& day) {
    ordered out = ordered::object();
    out["status"] = day.status;
    out["started_at"] = day.started_at;
    out["ended_at"] = or_null(day.ended_at);
    out["late_minutes"] = day.late_minutes;
    out["off_schedule"] = day.off_schedule;
    out["auto_ended"] = day.auto_ended;
    return out;
}

ordered schedule_value(const ScheduleToday& schedule) {
    ordered out = ordered::object();
    out["start"] = schedule.start;
    out["end"] = schedule.end;
    return out;
}

ordered pending_value(const PendingReason& pending) {
    ordered out = ordered::object();
    out["date"] = pending.date;
    out["late_minutes"] = pending.late_minutes;
    return out;
}

ordered server_state_value(const ServerState& state) {
    ordered out = ordered::object();
    out["server_time"] = state.server_time;
    out["date"] = state.date;
    out["utc_offset"] = state.utc_offset;
    out["employee"] = state.employee;
    out["today"] = state.today ? server_day_value(*state.today) : ordered(nullptr);
    out["schedule"] = state.schedule ? schedule_value(*state.schedule) : ordered(nullptr);
    ordered pending = ordered::array();
    for (const PendingReason& item : state.pending_reasons) {
        pending.push_back(pending_value(item));
    }
    out["pending_reasons"] = std::move(pending);
    out["late_grace_min"] = state.late_grace_min;
    return out;
}

ordered index_account_value(const IndexAccount& account) {
    ordered out = ordered::object();
    out["id"] = account.id;
    out["employee"] = account.employee;
    return out;
}

}  // namespace

std::optional<Event> read_event(std::string_view text) {
    return read_text(text, &event_from);
}
std::optional<std::vector<Event>> read_event_queue(std::string_view text) {
    return read_text(text, &queue_from);
}
// The server's state and its parts are read in server_state_reader.cpp.
std::optional<BindResp> read_bind_resp(std::string_view text) {
    return read_text(text, &bind_resp_from);
}
std::optional<Body> read_body(std::string_view text) {
    return read_text(text, &body_from);
}
std::optional<Body> read_error_object(std::string_view text) {
    // The JSON reader skips a byte order mark; the server's software writes none, so a body that
    // begins with one came from something else.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return std::nullopt;
    }
    return read_text(text, &error_object_from);
}
std::optional<Index> read_index(std::string_view text) {
    return read_text(text, &index_from);
}
std::optional<KeptQueueList> read_kept_queue_list(std::string_view text) {
    return read_text(text, &kept_queue_list_from);
}

namespace {

// Appends the text as a JSON string, exactly as dump() writes it. Only ASCII is escaped here;
// any other text goes through the library, which replaces invalid UTF-8 as dump() does.
void append_json_string(std::string& out, std::string_view text) {
    if (std::any_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        out += dump(ordered(std::string(text)));
        return;
    }
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

}  // namespace

// Written by hand rather than through a document: every event is written as it is queued, and
// the document cost more than the request that delivers it.
std::string to_json(const Event& event) {
    std::string out = "{\"id\":";
    append_json_string(out, event.id);
    out += ",\"type\":";
    append_json_string(out, event.type);
    out += ",\"at\":";
    out += std::to_string(event.at);
    if (event.date) {
        out += ",\"date\":";
        append_json_string(out, *event.date);
    }
    if (event.reason) {
        out += ",\"reason\":";
        append_json_string(out, *event.reason);
    }
    out += '}';
    return out;
}

std::string to_json(const std::vector<Event>& queue) {
    return to_json(EventQueue(queue));
}

std::string to_json(const EventQueue& queue) {
    std::size_t bytes = queue.size() + 2;
    for (const std::string& text : queue.texts_) {
        bytes += text.size();
    }
    std::string out;
    out.reserve(bytes);
    out += '[';
    for (const std::string& text : queue.texts_) {
        if (out.size() > 1) {
            out += ',';
        }
        out += text;
    }
    out += ']';
    return out;
}

EventQueue::EventQueue(std::vector<Event> events) {
    for (Event& event : events) {
        push_back(std::move(event));
    }
}

EventQueue::EventQueue(std::initializer_list<Event> events) {
    for (const Event& event : events) {
        push_back(event);
    }
}

void EventQueue::push_back(Event event) {
    texts_.push_back(to_json(event));
    events_.push_back(std::move(event));
}

void EventQueue::pop_front() {
    texts_.pop_front();
    events_.pop_front();
}

void EventQueue::pop_back() {
    texts_.pop_back();
    events_.pop_back();
}

std::string to_json(const ServerState& state) {
    return dump(server_state_value(state));
}
std::string to_json(const ServerDay& day) {
    return dump(server_day_value(day));
}

std::string to_json(const BindResp& bind) {
    ordered out = ordered::object();
    out["token"] = bind.token;
    out["employee"] = bind.employee;
    return dump(out);
}

std::string to_json(const Body& body) {
    ordered out = ordered::object();
    out["error"] = body.error;
    out["message"] = body.message;
    return dump(out);
}

std::string to_json(const Index& index) {
    ordered out = ordered::object();
    ordered accounts = ordered::array();
    for (const IndexAccount& account : index.accounts) {
        accounts.push_back(index_account_value(account));
    }
    out["accounts"] = std::move(accounts);
    out["current"] = or_null(index.current);
    return dump(out);
}

std::string to_json(const KeptQueueList& list) {
    ordered out = ordered::object();
    ordered accounts = ordered::array();
    for (const KeptQueueEntry& entry : list.accounts) {
        ordered item = ordered::object();
        item["id"] = entry.id;
        item["employee"] = entry.employee;
        item["utc_offset"] = or_null(entry.utc_offset);
        item["declined"] = entry.declined;
        accounts.push_back(std::move(item));
    }
    out["accounts"] = std::move(accounts);
    out["current"] = nullptr;
    return dump(out);
}

}  // namespace tarvel
