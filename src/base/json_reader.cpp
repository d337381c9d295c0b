#include "base/json_reader.h"

#include <limits>
#include <string>
#include <vector>

namespace tarvel::json {
namespace {

// Builds the document like nlohmann's own DOM parser, but never lets a key that an object
// already holds silently keep its last value, as the library would: such a document is refused,
// or the key is marked.
class StrictBuilder final : public Events {
public:
    explicit StrictBuilder(RepeatedKeys repeated) : repeated_(repeated) {}

    bool null() override { return add(nullptr); }
    bool boolean(bool value) override { return add(value); }
    bool number_integer(std::int64_t value) override { return add(value); }
    bool number_unsigned(std::uint64_t value) override { return add(value); }
    bool number_float(double value) override { return add(nlohmann::json(value)); }
    bool string(std::string& value) override { return add(std::move(value)); }

    bool start_object() override { return open(nlohmann::json::object()); }
    bool key(std::string& name) override {
        Frame& frame = stack_.back();
        if (frame.container->contains(name)) {
            if (repeated_ == RepeatedKeys::Refuse) {
                return false;
            }
            // Its value is read as usual (it may be a whole object) and replaced at the end.
            frame.repeated.push_back(name);
        }
        pending_key_ = &((*frame.container)[name] = nullptr);
        return true;
    }
    bool end_object() override {
        Frame& frame = stack_.back();
        for (const std::string& name : frame.repeated) {
            (*frame.container)[name] = nlohmann::json::binary({});
        }
        stack_.pop_back();
        return true;
    }
    bool start_array() override { return open(nlohmann::json::array()); }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    nlohmann::json result;

private:
    // An object or array being built, and the keys given more than once so far in an object.
    struct Frame {
        nlohmann::json* container;
        std::vector<std::string> repeated;
    };

    nlohmann::json* place(nlohmann::json value) {
        if (stack_.empty()) {
            result = std::move(value);
            return &result;
        }
        nlohmann::json& parent = *stack_.back().container;
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        *pending_key_ = std::move(value);
        return pending_key_;
    }
    bool add(nlohmann::json value) {
        place(std::move(value));
        return true;
    }
    bool open(nlohmann::json container) {
        stack_.push_back(Frame{place(std::move(container)), {}});
        return true;
    }

    const RepeatedKeys repeated_;
    std::vector<Frame> stack_;
    nlohmann::json* pending_key_ = nullptr;
};

}  // namespace

std::optional<nlohmann::json> parse_strict(std::string_view text, RepeatedKeys repeated) {
    StrictBuilder builder(repeated);
    if (!read_events(text, builder)) {
        return std::nullopt;
    }
    return std::move(builder.result);
}

std::optional<std::int64_t> as_int64(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    return std::nullopt;
}

}  // namespace tarvel::json
