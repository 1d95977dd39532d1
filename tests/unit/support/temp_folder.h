/*
 * Creates the directory on construction and deletes it on destruction; when creation fails, the
 * running test is marked failed but goes on with an empty path.
 */
#pragma once

// A fresh folder for one test, removed with everything in it when the test ends.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace tideloom::test {

class TempFolder {
public:
    TempFolder()
    {
#ifdef _WIN32
        // No mkdtemp: a random name, created only when it did not exist.
        std::random_device entropy;
        // create_directory returns false for a name already taken, so a collision just tries
        // another number, up to 100 times.
        for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
            auto candidate = std::filesystem::path(::testing::TempDir()) / ("tideloom-test-" + std::to_string(entropy()));
            std::error_code error;
            if (std::filesystem::create_directory(candidate, error))
                m_path = candidate;
        }
        if (m_path.empty())
            ADD_FAILURE() << "cannot create a temporary folder in " << ::testing::TempDir();
#else
        std::string pattern = ::testing::TempDir() + "tideloom-test-XXXXXX";
        // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated buffer.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        char* made = ::mkdtemp(name.data());
        if (!made)
            ADD_FAILURE() << "cannot create a temporary folder from " << pattern;
        else
            m_path = made;
#endif
    }

    ~TempFolder()
    {
        // Taking an error code keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }

    // A copy would delete the folder while the other object still uses it.
    TempFolder(TempFolder const&) = delete;
    TempFolder& operator=(TempFolder const&) = delete;

    std::filesystem::path const& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}
