#pragma once

// A value computed exactly once, by whichever thread asks first; later callers wait for it and then
// share it. It is never reset.

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

namespace tideloom {

template<typename T>
class OnceCell {
public:
    template<typename Make>
    T const& get_or_init(Make&& make)
    {
        std::call_once(m_once, [&] {
            m_value.emplace(std::forward<Make>(make)());
            m_ready.store(true, std::memory_order_release);
        });
        return *m_value;
    }

    // The value when it has been computed; never waits for a computation in progress.
    T const* get() const { return m_ready.load(std::memory_order_acquire) ? &*m_value : nullptr; }

private:
    std::once_flag m_once;
    std::optional<T> m_value;
    std::atomic<bool> m_ready { false };
};

}
