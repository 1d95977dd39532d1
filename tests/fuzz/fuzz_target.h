#pragma once

// Each fuzz target defines LLVMFuzzerTestOneInput. It is built either with libFuzzer (clang,
// -DTIDELOOM_LIBFUZZER=ON) or with bounded_driver.cpp, which feeds it a fixed number of inputs made by
// mutating the seed corpus with a fixed random seed, so every run checks the same inputs.
//
// A target fails by calling fuzz_check(false, ...): it prints the reason and aborts, which both
// libFuzzer and the driver report with the input that caused it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size);

namespace tideloom::fuzz {

inline void fuzz_check(bool ok, char const* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

}
