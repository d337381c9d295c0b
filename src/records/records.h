// The records of the work-day domain, in the one JSON form used on the wire and in the files.
// Readers are strict: unknown keys are skipped, but a duplicate key, a missing required key or a
// value of the wrong JSON type makes the whole record unreadable (nullopt). Writers emit compact
// JSON with the keys in a fixed order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel {

// One action of one employee: "start", "end" or "late_reason".
struct Event {
    std::string id;
    std::string type;
    std::int64_t at = 0;
    std::optional<std::string> date;    // only on "late_reason"
    std::optional<std::string> reason;  // only on "late_reason"
    bool operator==(const Event&) const = default;
};

// An account's queued events, oldest first. Delivered events leave from the front, which takes
// constant time however long the queue is. Each event's JSON is written once, as it joins: its
// delivery and every later write of the queue file take that text as it is.
class EventQueue {
public:
    using value_type = Event;
    using const_iterator = std::deque<Event>::const_iterator;
    using iterator = const_iterator;

    EventQueue() = default;
    // Implicit: a list read from a file or built by hand is taken as the queue it stands for.
    EventQueue(std::vector<Event> events);
    EventQueue(std::initializer_list<Event> events);

    std::size_t size() const { return events_.size(); }
    bool empty() const { return events_.empty(); }
    const Event& front() const { return events_.front(); }
    const Event& back() const { return events_.back(); }
    const Event& operator[](std::size_t i) const { return events_[i]; }
    const Event& at(std::size_t i) const { return events_.at(i); }
    const_iterator begin() const { return events_.begin(); }
    const_iterator end() const { return events_.end(); }
    // The event at i as to_json(const Event&) writes it.
    const std::string& json_at(std::size_t i) const { return texts_[i]; }

    void push_back(Event event);
    void pop_front();
    void pop_back();

    bool operator==(const EventQueue& other) const { return events_ == other.events_; }
    friend bool operator==(const EventQueue& queue, const std::vector<Event>& events) {
        return std::equal(queue.begin(), queue.end(), events.begin(), events.end());
    }

private:
    friend std::string to_json(const EventQueue& queue);

    std::deque<Event> events_;
    std::deque<std::string> texts_;
};

struct ServerDay {
    std::string status;  // "working" while open; anything else is closed
    std::int64_t started_at = 0;
    std::optional<std::int64_t> ended_at;
    std::int64_t late_minutes = 0;
    bool off_schedule = false;
    bool auto_ended = false;
    bool operator==(const ServerDay&) const = default;
};

struct ScheduleToday {
    std::string start;  // HH:MM
    std::string end;    // HH:MM; earlier than start for a shift across midnight
    bool operator==(const ScheduleToday&) const = default;
};

struct PendingReason {
    std::string date;
    std::int64_t late_minutes = 0;
    bool operator==(const PendingReason&) const = default;
};

// What the server reports for one employee.
struct ServerState {
    std::int64_t server_time = 0;
    std::string date;
    std::int64_t utc_offset = 0;
    std::string employee;
    std::optional<ServerDay> today;
    std::optional<ScheduleToday> schedule;
    std::vector<PendingReason> pending_reasons;
    std::int64_t late_grace_min = 0;
    bool operator==(const ServerState&) const = default;
};

// The answer to a successful binding request; both texts are never empty.
struct BindResp {
    std::string token;
    std::string employee;
    bool operator==(const BindResp&) const = default;
};

// The body the server may send with a refused request.
struct Body {
    std::string error;
    std::string message;
    bool operator==(const Body&) const = default;
};

struct IndexAccount {
    std::string id;
    std::string employee;
    bool operator==(const IndexAccount&) const = default;
};

// The content of accounts.json.
struct Index {
    std::vector<IndexAccount> accounts;
    std::optional<std::string> current;
    bool operator==(const Index&) const = default;
};

// A queue kept on this computer after its binding ended (revoked, replaced, or its token lost):
// its events wait in queue-<id>.json until a binding of the employee takes them with the person's
// word. Listed in revoked.json.
struct KeptQueueEntry {
    std::string id;
    std::string employee;                    // the display name the events were made under
    std::optional<std::int64_t> utc_offset;  // the employee's offset then, when it was known
    std::vector<std::string> declined;       // accounts whose person said they are not theirs
    bool operator==(const KeptQueueEntry&) const = default;
};

// The content of revoked.json, in the index's form ("accounts", "current" always null), which
// earlier versions read as a list of ids and names.
struct KeptQueueList {
    std::vector<KeptQueueEntry> accounts;
    bool operator==(const KeptQueueList&) const = default;
};

std::optional<Event> read_event(std::string_view json);
std::optional<std::vector<Event>> read_event_queue(std::string_view json);
std::optional<ServerState> read_server_state(std::string_view json);
std::optional<ServerDay> read_server_day(std::string_view json);
std::optional<BindResp> read_bind_resp(std::string_view json);
std::optional<Body> read_body(std::string_view json);
// The server's refusal: a Body whose "error" is a machine-readable code (ASCII lower-case
// letters, digits, "_", "-", "."); its "message" may be missing.
std::optional<Body> read_error_object(std::string_view json);
std::optional<Index> read_index(std::string_view json);
std::optional<KeptQueueList> read_kept_queue_list(std::string_view json);

std::string to_json(const Event& event);
std::string to_json(const std::vector<Event>& queue);
std::string to_json(const EventQueue& queue);
std::string to_json(const ServerState& state);
std::string to_json(const ServerDay& day);
std::string to_json(const BindResp& bind);
std::string to_json(const Body& body);
std::string to_json(const Index& index);
std::string to_json(const KeptQueueList& list);

}  // namespace tarvel
