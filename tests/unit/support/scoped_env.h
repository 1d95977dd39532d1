#pragma once

// Sets or unsets an environment variable for the life of the object and puts the old value back after.

#include <cstdlib>
#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tideloom::test {

class ScopedEnv {
public:
    // Nothing as the value unsets the variable.
    ScopedEnv(char const* name, std::optional<std::string> const& value)
        : m_name(name)
    {
        m_old = current();
        apply(value);
    }

    ~ScopedEnv() { apply(m_old); }

    ScopedEnv(ScopedEnv const&) = delete;
    ScopedEnv& operator=(ScopedEnv const&) = delete;

    void set(std::optional<std::string> const& value) { apply(value); }

private:
#ifdef _WIN32
    // Windows keeps the environment in UTF-16, which the program reads; the C library's copy is not
    // looked at. Bytes that are not UTF-8 become their Windows counterpart, UTF-16 that is not text (an
    // unpaired surrogate).
    static std::wstring wide(std::string const& text)
    {
        if (text.empty())
            return {};
        int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
        if (size == 0)
            return std::wstring(1, wchar_t(0xD800));
        std::wstring result(static_cast<std::size_t>(size), L'\0');
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
        return result;
    }

    std::optional<std::string> current() const
    {
        std::wstring name = wide(m_name);
        wchar_t buffer[32'768];
        ::SetLastError(0);
        DWORD length = ::GetEnvironmentVariableW(name.c_str(), buffer, 32'768);
        if (length == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND)
            return std::nullopt;
        int size = ::WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        std::string value(static_cast<std::size_t>(size), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), value.data(), size, nullptr, nullptr);
        return value;
    }

    void apply(std::optional<std::string> const& value)
    {
        // The C library's copy too, for code that reads it; it has no empty values, which the system's
        // own call then sets.
        std::wstring name = wide(m_name);
        ::_wputenv_s(name.c_str(), value ? wide(*value).c_str() : L"");
        if (value)
            ::SetEnvironmentVariableW(name.c_str(), wide(*value).c_str());
        else
            ::SetEnvironmentVariableW(name.c_str(), nullptr);
    }
#else
    std::optional<std::string> current() const
    {
        char const* old = std::getenv(m_name.c_str());
        return old ? std::optional<std::string>(old) : std::nullopt;
    }

    void apply(std::optional<std::string> const& value)
    {
        if (value)
            ::setenv(m_name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
#endif

    std::string m_name;
    std::optional<std::string> m_old;
};

}
