// The server's state and its parts, read straight from the parser's events into the records, with
// no document built in between: a state comes with every answer of a run of deliveries, and
// building its document, then reading the record out of it, cost the client more than the request
// itself. The rules are those of every record reader: unknown keys are skipped whatever they
// hold, and a known key given twice, a missing required key or a value of the wrong JSON type
// makes the whole record unreadable.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json_reader.h"
#include "records/records.h"

namespace tarvel {
namespace {

// One value as the parser hands it over; its text is only valid until the next event.
struct Value {
    enum class Kind { Null, Boolean, Integer, OtherNumber, Text, Object, Array };
    Kind kind;
    std::int64_t integer = 0;
    bool boolean = false;
    std::string* text = nullptr;

    bool opens() const { return kind == Kind::Object || kind == Kind::Array; }
};

template <typename Record>
using Member =
    std::variant<std::int64_t Record::*, std::optional<std::int64_t> Record::*,
                 std::string Record::*, bool Record::*, std::optional<ServerDay> Record::*,
                 std::optional<ScheduleToday> Record::*, std::vector<PendingReason> Record::*>;

// A std::optional member is absent when missing or null; any other member keeps its default when
// missing and takes no null. The list may be missing, never null.
template <typename Record>
struct Field {
    std::string_view key;
    Member<Record> member;
    bool required;
};

template <typename Record>
struct Fields;

template <>
struct Fields<ServerState> {
    static constexpr Field<ServerState> list[] = {
        {"server_time", &ServerState::server_time, true},
        {"date", &ServerState::date, true},
        {"utc_offset", &ServerState::utc_offset, false},
        {"employee", &ServerState::employee, false},
        {"today", &ServerState::today, false},
        {"schedule", &ServerState::schedule, false},
        {"pending_reasons", &ServerState::pending_reasons, false},
        {"late_grace_min", &ServerState::late_grace_min, false},
    };
};

template <>
struct Fields<ServerDay> {
    static constexpr Field<ServerDay> list[] = {
        {"status", &ServerDay::status, true},
        {"started_at", &ServerDay::started_at, true},
        {"ended_at", &ServerDay::ended_at, false},
        {"late_minutes", &ServerDay::late_minutes, false},
        {"off_schedule", &ServerDay::off_schedule, false},
        {"auto_ended", &ServerDay::auto_ended, false},
    };
};

template <>
struct Fields<ScheduleToday> {
    static constexpr Field<ScheduleToday> list[] = {
        {"start", &ScheduleToday::start, true},
        {"end", &ScheduleToday::end, true},
    };
};

template <>
struct Fields<PendingReason> {
    static constexpr Field<PendingReason> list[] = {
        {"date", &PendingReason::date, true},
        {"late_minutes", &PendingReason::late_minutes, true},
    };
};

template <typename... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
// Clang 14 does not deduce an aggregate's template arguments by itself.
template <typename... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

class RecordParser;

// What the parser needs of one kind of record, with its type erased.
struct Table {
    int (*find)(std::string_view key);
    bool (*complete)(std::uint32_t seen);
    bool (*assign)(RecordParser& parser, void* record, int field, const Value& value);
};

template <typename Record>
const Table& table_of();

// The parser's event handler for one record. A frame is an object being read, or the list of
// pending reasons; values under a key that no record knows are skipped, however deep they go.
class RecordParser final : public json::Events {
public:
    template <typename Record>
    explicit RecordParser(Record& root) : root_(&root), root_table_(&table_of<Record>()) {}

    bool null() override { return value({Value::Kind::Null}); }
    bool boolean(bool flag) override { return value({Value::Kind::Boolean, 0, flag}); }
    bool number_integer(std::int64_t number) override {
        return value({Value::Kind::Integer, number});
    }
    bool number_unsigned(std::uint64_t number) override {
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return value({Value::Kind::OtherNumber});
        }
        return value({Value::Kind::Integer, static_cast<std::int64_t>(number)});
    }
    // Fractions, exponents and integers beyond 64 bits: no field takes them.
    bool number_float(double) override { return value({Value::Kind::OtherNumber}); }
    bool string(std::string& text) override { return value({Value::Kind::Text, 0, false, &text}); }
    bool start_object() override { return value({Value::Kind::Object}); }
    bool start_array() override { return value({Value::Kind::Array}); }

    bool key(std::string& name) override {
        if (skipped_ > 0) {
            return true;
        }
        Frame& frame = frames_.back();
        frame.field = frame.table->find(name);
        if (frame.field < 0) {
            return true;
        }
        const std::uint32_t bit = 1u << frame.field;
        if ((frame.seen & bit) != 0) {
            return false;
        }
        frame.seen |= bit;
        return true;
    }

    bool end_object() override {
        if (skipped_ > 0) {
            --skipped_;
            return true;
        }
        const Frame frame = frames_.back();
        frames_.pop_back();
        return frame.table->complete(frame.seen);
    }

    bool end_array() override {
        if (skipped_ > 0) {
            --skipped_;
            return true;
        }
        frames_.pop_back();
        return true;
    }

    template <typename Record>
    bool assign(Record& record, const Member<Record>& member, const Value& value) {
        using Kind = Value::Kind;
        return std::visit(Overloaded{
                              [&](std::int64_t Record::*integer) {
                                  record.*integer = value.integer;
                                  return value.kind == Kind::Integer;
                              },
                              [&](std::optional<std::int64_t> Record::*integer) {
                                  if (value.kind == Kind::Integer) {
                                      record.*integer = value.integer;
                                  }
                                  return value.kind == Kind::Integer || value.kind == Kind::Null;
                              },
                              [&](std::string Record::*text) {
                                  if (value.kind != Kind::Text) {
                                      return false;
                                  }
                                  record.*text = std::move(*value.text);
                                  return true;
                              },
                              [&](bool Record::*flag) {
                                  record.*flag = value.boolean;
                                  return value.kind == Kind::Boolean;
                              },
                              [&](std::vector<PendingReason> Record::*list) {
                                  if (value.kind != Kind::Array) {
                                      return false;
                                  }
                                  frames_.push_back(Frame{&(record.*list), nullptr});
                                  return true;
                              },
                              [&](auto Record::*part) {
                                  if (value.kind == Kind::Null) {
                                      return true;
                                  }
                                  if (value.kind != Kind::Object) {
                                      return false;
                                  }
                                  open((record.*part).emplace());
                                  return true;
                              },
                          },
                          member);
    }

private:
    struct Frame {
        void* record;
        const Table* table;  // nullptr for the list of pending reasons
        std::uint32_t seen = 0;
        int field = -1;  // of the key just read; -1 for one the record does not know
    };

    template <typename Record>
    void open(Record& record) {
        frames_.push_back(Frame{&record, &table_of<Record>()});
    }

    bool value(const Value& value) {
        if (skipped_ > 0) {
            skipped_ += value.opens() ? 1 : 0;
            return true;
        }
        if (frames_.empty()) {
            // The one value of the text, which must be an object.
            if (value.kind != Value::Kind::Object || root_ == nullptr) {
                return false;
            }
            frames_.push_back(Frame{root_, root_table_});
            root_ = nullptr;
            return true;
        }
        Frame& frame = frames_.back();
        if (frame.table == nullptr) {
            if (value.kind != Value::Kind::Object) {
                return false;
            }
            open(static_cast<std::vector<PendingReason>*>(frame.record)->emplace_back());
            return true;
        }
        if (frame.field < 0) {
            skipped_ = value.opens() ? 1 : 0;
            return true;
        }
        return frame.table->assign(*this, frame.record, frame.field, value);
    }

    void* root_;
    const Table* root_table_;
    std::vector<Frame> frames_;
    // How deep the parser is inside a value that no record knows.
    int skipped_ = 0;
};

template <typename Record>
const Table& table_of() {
    static constexpr auto& fields = Fields<Record>::list;
    static_assert(std::size(fields) <= 32, "a record's keys are one bit each");
    static const Table table{
        [](std::string_view key) {
            for (std::size_t i = 0; i < std::size(fields); ++i) {
                if (fields[i].key == key) {
                    return static_cast<int>(i);
                }
            }
            return -1;
        },
        [](std::uint32_t seen) {
            for (std::size_t i = 0; i < std::size(fields); ++i) {
                if (fields[i].required && (seen & (1u << i)) == 0) {
                    return false;
                }
            }
            return true;
        },
        [](RecordParser& parser, void* record, int field, const Value& value) {
            return parser.assign(*static_cast<Record*>(record), fields[field].member, value);
        },
    };
    return table;
}

template <typename Record>
std::optional<Record> read_record(std::string_view text) {
    Record record;
    RecordParser parser(record);
    if (!json::read_events(text, parser)) {
        return std::nullopt;
    }
    return record;
}

}  // namespace

std::optional<ServerState> read_server_state(std::string_view text) {
    return read_record<ServerState>(text);
}
std::optional<ServerDay> read_server_day(std::string_view text) {
    return read_record<ServerDay>(text);
}

}  // namespace tarvel
