#pragma once

#include <optional>
#include <string>
#include <utility>

namespace pc::resources {

/// Outcome of an operation that can fail in normal running: either a value or
/// one line of error text naming what failed. Plain value type, any thread.
template <class T>
class Result {
  public:
    /// A successful result holding `value`.
    static Result success(T value) {
        Result r;
        r.m_value.emplace(std::move(value));
        return r;
    }
    /// A failed result; `error` must not be empty.
    static Result failure(std::string error) {
        Result r;
        r.m_error = std::move(error);
        return r;
    }

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }
    /// The value; only when ok().
    const T& value() const& { return *m_value; }
    T& value() & { return *m_value; }
    T&& value() && { return std::move(*m_value); }
    /// The value, or `fallback` when failed.
    T valueOr(T fallback) const { return m_value ? *m_value : std::move(fallback); }
    /// The error text; empty when ok().
    const std::string& error() const { return m_error; }

  private:
    Result() = default;
    std::optional<T> m_value;
    std::string m_error;
};

/// Outcome of an operation without a value: ok, or an error text.
class Status {
  public:
    Status() = default;
    /// A failed status; `error` must not be empty.
    static Status failure(std::string error) {
        Status s;
        s.m_error = std::move(error);
        return s;
    }
    bool ok() const { return m_error.empty(); }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return m_error; }

  private:
    std::string m_error;
};

}  // namespace pc::resources
