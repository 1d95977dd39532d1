#pragma once

// Sets or unsets an environment variable for the life of the object and puts the old value back after.

#include <cstdlib>
#include <optional>
#include <string>

namespace tideloom::test {

class ScopedEnv {
public:
    // Nothing as the value unsets the variable.
    ScopedEnv(char const* name, std::optional<std::string> const& value)
        : m_name(name)
    {
        if (char const* old = std::getenv(name))
            m_old = old;
        apply(value);
    }

    ~ScopedEnv() { apply(m_old); }

    ScopedEnv(ScopedEnv const&) = delete;
    ScopedEnv& operator=(ScopedEnv const&) = delete;

    void set(std::optional<std::string> const& value) { apply(value); }

private:
    void apply(std::optional<std::string> const& value)
    {
        if (value)
            ::setenv(m_name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }

    std::string m_name;
    std::optional<std::string> m_old;
};

}
