// Error and result types returned by every STEP reader call.
// The reader never throws: callers test ok() and read error() for a
// located message ("file:line:column: reason").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

struct StepError {
    std::string m_file;
    std::uint64_t m_line = 0;   // 1-based; 0 when no position applies
    std::uint64_t m_column = 0; // 1-based, counted in bytes
    std::string m_reason;

    std::string message() const
    {
        if (m_line == 0) {
            return m_file + ": " + m_reason;
        }
        return m_file + ":" + std::to_string(m_line) + ":" + std::to_string(m_column) + ": " + m_reason;
    }
};

template <class T>
class StepResult
{
public:
    StepResult(T value) : m_value(std::move(value)) {}
    StepResult(StepError error) : m_error(std::move(error)) {}

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }

    T& value() & { return *m_value; }
    const T& value() const& { return *m_value; }
    T&& value() && { return std::move(*m_value); }
    const StepError& error() const { return m_error; }

private:
    std::optional<T> m_value;
    StepError m_error;
};
