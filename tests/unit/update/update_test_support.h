#pragma once

// Helpers of the update tests: standard error caught in a file, a recording installer script, digests.

#include "base/unique_fd.h"
#include "update/package_installer.h"

#include <openssl/sha.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace tideloom::test {

inline std::string read_text(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sends file descriptor 2 to a file while alive; text() is what was written there.
class CapturedStderr {
public:
    explicit CapturedStderr(std::filesystem::path file) : m_file(std::move(file))
    {
        std::fflush(stderr);
        m_saved.reset(::dup(STDERR_FILENO));
        UniqueFd target(::open(m_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ::dup2(target.get(), STDERR_FILENO);
    }
    ~CapturedStderr() { restore(); }
    CapturedStderr(CapturedStderr const&) = delete;
    CapturedStderr& operator=(CapturedStderr const&) = delete;

    std::string text()
    {
        restore();
        return read_text(m_file);
    }

private:
    void restore()
    {
        if (!m_saved)
            return;
        std::fflush(stderr);
        ::dup2(m_saved.get(), STDERR_FILENO);
        m_saved.reset();
    }

    std::filesystem::path m_file;
    UniqueFd m_saved;
};

// A shell script standing in for the installer: it writes its arguments, one a line, to `record`, whole
// (written beside it, then renamed), so that a reader never sees half of it.
inline std::string recording_installer(std::filesystem::path const& record)
{
    return "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + ".part' && mv '" + record.string() + ".part' '"
        + record.string() + "'\n";
}

inline std::string sha256_hex(std::string const& bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size(), digest);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

// Waits up to about five seconds for a file that a started process writes (whole, by renaming).
inline bool wait_for_file(std::filesystem::path const& path)
{
    for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i)
        ::usleep(10'000);
    return std::filesystem::exists(path);
}

// Stands in for the system's package installer: writes down each package it was handed (its path and
// the digest of what the file held at that moment) and gives the answer the test set.
class StandInInstaller final : public PackageInstaller {
public:
    struct Request {
        std::filesystem::path package;
        std::string sha256;
    };

    explicit StandInInstaller(Status answer = {}) : m_answer(std::move(answer)) { }

    Status install(std::filesystem::path const& package) override
    {
        std::lock_guard guard(m_mutex);
        m_requests.push_back({ package, sha256_hex(read_text(package)) });
        return m_answer;
    }

    std::vector<Request> requests()
    {
        std::lock_guard guard(m_mutex);
        return m_requests;
    }

private:
    std::mutex m_mutex;
    Status m_answer;
    std::vector<Request> m_requests;
};

}
