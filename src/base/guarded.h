#pragma once

// A value behind a mutex whose lock remembers a failed holder. When a holder leaves its critical
// section by an exception, the value may be half-changed, so every later lock() is refused for good
// (nothing ever repairs it). Callers turn the refusal into "busy" or skip their effect.
//
// Lock rule: hold an Access only for a short step; never while waiting for the UI thread or while a
// page script runs.

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace tideloom {

template<typename T>
class Guarded {
public:
    class Access {
    public:
        Access(Access&& other) noexcept
            : m_owner(std::exchange(other.m_owner, nullptr))
            , m_lock(std::move(other.m_lock))
            , m_exceptions_at_entry(other.m_exceptions_at_entry) { }
        Access& operator=(Access&&) = delete;
        Access(Access const&) = delete;
        Access& operator=(Access const&) = delete;

        ~Access()
        {
            // Leaving by an exception, i.e. during stack unwinding that began inside the section.
            if (m_owner && std::uncaught_exceptions() > m_exceptions_at_entry)
                m_owner->m_poisoned = true;
        }

        T& operator*() { return m_owner->m_value; }
        T* operator->() { return &m_owner->m_value; }

    private:
        friend class Guarded;
        Access(Guarded* owner, std::unique_lock<std::mutex> lock)
            : m_owner(owner), m_lock(std::move(lock)), m_exceptions_at_entry(std::uncaught_exceptions()) { }

        Guarded* m_owner;
        std::unique_lock<std::mutex> m_lock;
        int m_exceptions_at_entry;
    };

    Guarded() = default;
    explicit Guarded(T value) : m_value(std::move(value)) { }
    Guarded(Guarded const&) = delete;
    Guarded& operator=(Guarded const&) = delete;

    // Blocks until the value is free; empty when a former holder failed while holding it.
    std::optional<Access> lock()
    {
        std::unique_lock guard(m_mutex);
        if (m_poisoned)
            return std::nullopt;
        return Access(this, std::move(guard));
    }

    bool is_poisoned()
    {
        std::lock_guard guard(m_mutex);
        return m_poisoned;
    }

private:
    std::mutex m_mutex;
    T m_value {};
    bool m_poisoned { false }; // guarded by m_mutex
};

}
