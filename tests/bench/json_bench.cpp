// How the strict JSON reader scales with the number of keys in one object, every key given once and
// every key given twice (the duplicate bookkeeping must stay linear). Prints one line per size.
//
//     tideloom_bench_json

#include "base/json_reader.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace {

std::string object_text(std::size_t keys, int times)
{
    std::string text = "{";
    for (int round = 0; round < times; ++round) {
        for (std::size_t i = 0; i < keys; ++i) {
            if (text.size() > 1)
                text += ',';
            text += "\"key" + std::to_string(i) + "\":" + std::to_string(i);
        }
    }
    return text + "}";
}

double milliseconds_to_read(std::string const& text, bool repeats)
{
    auto start = std::chrono::steady_clock::now();
    auto document = tideloom::parse_json_strict(text);
    bool repeated = document && document->root().has_duplicate_key("key0");
    auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!document || repeated != repeats)
        std::fprintf(stderr, "unexpected result\n");
    return elapsed;
}

}

int main()
{
    std::printf("%10s %14s %14s\n", "keys", "once (ms)", "twice (ms)");
    for (std::size_t keys : { 10000u, 20000u, 40000u, 80000u }) {
        double once = milliseconds_to_read(object_text(keys, 1), false);
        double twice = milliseconds_to_read(object_text(keys, 2), true);
        std::printf("%10zu %14.1f %14.1f\n", keys, once, twice);
    }
}
