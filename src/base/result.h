// A value or an error, in the shape of std::expected. Every operation that can fail returns one;
// no exception crosses a module boundary. TARVEL_TRY passes a failure on to the caller.
#pragma once

#include <optional>
#include <utility>
#include <variant>

namespace tarvel {

template <typename E>
struct Unexpected {
    E error;
};
template <typename E>
Unexpected(E) -> Unexpected<E>;

template <typename T, typename E>
class [[nodiscard]] Result {
public:
    Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    template <typename G>
    Result(Unexpected<G> failure) : data_(std::in_place_index<1>, E(std::move(failure.error))) {}

    bool has_value() const { return data_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { return std::get<0>(data_); }
    const T& value() const& { return std::get<0>(data_); }
    T&& value() && { return std::get<0>(std::move(data_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { return std::get<1>(data_); }
    const E& error() const& { return std::get<1>(data_); }
    E&& error() && { return std::get<1>(std::move(data_)); }

private:
    std::variant<T, E> data_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    template <typename G>
    Result(Unexpected<G> failure) : error_(E(std::move(failure.error))) {}

    bool has_value() const { return !error_.has_value(); }
    explicit operator bool() const { return has_value(); }
    void value() const {}

    E& error() & { return *error_; }
    const E& error() const& { return *error_; }
    E&& error() && { return *std::move(error_); }

private:
    std::optional<E> error_;
};

}  // namespace tarvel

// The value of a Result, or a return of its error from the enclosing function, whose error type
// must be constructible from it. A statement expression, which GCC and Clang both have;
// __extension__ keeps -Wpedantic quiet about it.
#define TARVEL_TRY(expression)                                                 \
    __extension__({                                                            \
        auto&& tarvel_try_result = (expression);                               \
        if (!tarvel_try_result) {                                              \
            return ::tarvel::Unexpected{std::move(tarvel_try_result).error()}; \
        }                                                                      \
        std::move(tarvel_try_result).value();                                  \
    })
