#pragma once

// Helpers of the update tests: a stand-in for the Windows installer that records how it was started,
// stand-ins for the system's package installer and for the check of a package's own description,
// digests.

#include "../support/test_paths.h"
#include "base/path_text.h"
#include "update/package_installer.h"

#include "../support/scoped_env.h"
#include "../support/text_files.h"

#ifdef _WIN32
#include "base/windows_text.h"

#include <windows.h>

#include <bcrypt.h>
#include <shellapi.h>
#else
#include <openssl/sha.h>
#endif

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tideloom::test {

// Over the whole string at once, by the system's own means: the program's digest reads a file in pieces.
inline std::string sha256_hex(std::string const& bytes)
{
    unsigned char digest[32] {};
#ifdef _WIN32
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool done = BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))
        && BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))
        && BCRYPT_SUCCESS(::BCryptHashData(hash, reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())), static_cast<ULONG>(bytes.size()), 0))
        && BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest, sizeof digest, 0));
    if (hash)
        ::BCryptDestroyHash(hash);
    if (algorithm)
        ::BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!done)
        return "(no SHA-256 from the system)";
#else
    SHA256(reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size(), digest);
#endif
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

// How the installer was started: the program as it was named, and its arguments.
struct InstallerRun {
    std::filesystem::path program;
    std::vector<std::string> arguments;
};

// A program standing in for the Windows installer, to be offered as the package: once started, it writes
// down how, whole (written beside `record`, then renamed), so that a reader never sees half of it. On
// Linux a shell script; on Windows the fake installer, which finds `record` in its environment.
class RecordingInstaller {
public:
    explicit RecordingInstaller(std::filesystem::path record) : m_record(std::move(record))
    {
#ifdef _WIN32
        m_bytes = read_text(path_from_text(test::fake_installer_file()));
        m_record_name.emplace("TIDELOOM_FAKE_INSTALLER_RECORD", path_text(m_record));
#else
        std::string const record_text = m_record.string();
        m_bytes = "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + record_text + ".part' && mv '" + record_text + ".part' '"
            + record_text + "'\n";
#endif
    }

    std::string const& bytes() const { return m_bytes; }
    std::filesystem::path const& record() const { return m_record; }

    // Waits up to 20 seconds for the record (starting a process under Wine can take seconds); nothing
    // when it did not come.
    std::optional<InstallerRun> wait_for_run() const
    {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!std::filesystem::exists(m_record) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!std::filesystem::exists(m_record))
            return std::nullopt;
        std::vector<std::string> words;
#ifdef _WIN32
        // The command line as Windows programs split it.
        std::string const text = read_text(m_record);
        std::wstring const line(reinterpret_cast<wchar_t const*>(text.data()), text.size() / sizeof(wchar_t));
        int count = 0;
        wchar_t** split = ::CommandLineToArgvW(line.c_str(), &count);
        for (int i = 0; split && i < count; ++i)
            words.push_back(utf8(split[i]));
        ::LocalFree(split);
#else
        std::istringstream lines(read_text(m_record));
        for (std::string word; std::getline(lines, word);)
            words.push_back(word);
#endif
        if (words.empty())
            return InstallerRun {};
        return InstallerRun { path_from_text(words[0]), std::vector<std::string>(words.begin() + 1, words.end()) };
    }

private:
    std::filesystem::path m_record;
    std::string m_bytes;
#ifdef _WIN32
    std::optional<ScopedEnv> m_record_name;
#endif
};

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

// Stands in for the check of the package's own description: writes down what it was asked to expect,
// runs `meanwhile` (where a test changes the file under the check's feet) and gives the answer the test set.
class StandInPackageCheck final : public PackageCheck {
public:
    explicit StandInPackageCheck(Status answer = {}) : m_answer(std::move(answer)) { }

    Status check(int, ExpectedPackage const& expected) override
    {
        {
            std::lock_guard guard(m_mutex);
            m_expected.push_back({ std::string(expected.name), std::string(expected.architecture), expected.version, expected.running_version });
        }
        if (meanwhile)
            meanwhile();
        return m_answer;
    }

    std::vector<std::vector<std::string>> expected()
    {
        std::lock_guard guard(m_mutex);
        return m_expected;
    }

    std::function<void()> meanwhile;

private:
    std::mutex m_mutex;
    Status m_answer;
    std::vector<std::vector<std::string>> m_expected;
};

}
