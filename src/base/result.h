#pragma once

// Errors cross module boundaries as values: a Result holds either the value or one line of failure text.

#include <string>
#include <utility>
#include <variant>

namespace tideloom {

struct Failure {
    std::string message;
};

inline Failure fail(std::string message) { return Failure{std::move(message)}; }

template<typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) { }
    Result(Failure failure) : m_state(std::in_place_index<1>, std::move(failure)) { }

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Throws std::bad_variant_access on a failed Result, just as error() does on a successful one.
    T& value() & { return std::get<0>(m_state); }
    T const& value() const& { return std::get<0>(m_state); }
    T&& value() && { return std::get<0>(std::move(m_state)); }
    T* operator->() { return &value(); }
    T const* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    T const& operator*() const& { return value(); }

    std::string const& error() const { return std::get<1>(m_state).message; }

    T value_or(T fallback) const { return ok() ? value() : std::move(fallback); }

private:
    std::variant<T, Failure> m_state;
};

// A Result without a value: success, or a failure text.
template<>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : m_error(std::move(failure.message)), m_failed(true) { }

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    std::string const& error() const { return m_error; }

private:
    std::string m_error;
    // Kept apart from the text so that a failure with an empty message still counts as one;
    // error() on a success returns an empty string here.
    bool m_failed { false };
};

using Status = Result<void>;

}

// Passing a failure on: `TRY(step());` returns the failure of `step()` from the enclosing function, and
// `TRY_ASSIGN(auto name, step());` declares `name` with the value of a successful `step()`. The enclosing
// function returns a Result or a Status.
#define TIDELOOM_CONCAT_INNER(a, b) a##b
#define TIDELOOM_CONCAT(a, b) TIDELOOM_CONCAT_INNER(a, b)

#define TRY(expression)                                              \
    do {                                                             \
        if (auto&& tideloom_try_result = (expression); !tideloom_try_result) \
            return ::tideloom::fail(tideloom_try_result.error());    \
    } while (false)

#define TRY_ASSIGN(declaration, expression) \
    TRY_ASSIGN_WITH(TIDELOOM_CONCAT(tideloom_try_result_, __LINE__), declaration, expression)
#define TRY_ASSIGN_WITH(result, declaration, expression) \
    auto result = (expression);                          \
    if (!result)                                         \
        return ::tideloom::fail(result.error());         \
    declaration = std::move(result).value()
