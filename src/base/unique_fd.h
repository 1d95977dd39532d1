#pragma once

// The one owner of a file descriptor (on Windows, a C runtime descriptor over a Win32 handle): closes it
// when it goes out of scope, and lets a caller that cares about a delayed write error close it
// explicitly and see close(2)'s result.

#include <unistd.h>
#include <utility>

namespace tideloom {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) { }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) { }
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(UniqueFd const&) = delete;
    UniqueFd& operator=(UniqueFd const&) = delete;
    ~UniqueFd() { (void)close(); }

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1)
    {
        (void)close();
        m_fd = fd;
    }
    // close(2)'s result: on some file systems a write error only shows up here.
    int close()
    {
        int result = m_fd >= 0 ? ::close(m_fd) : 0;
        m_fd = -1;
        return result;
    }

private:
    int m_fd = -1;
};

}
