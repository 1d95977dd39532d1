// Runs a fuzz target without libFuzzer: every seed file of a corpus folder as it is, then a fixed
// number of inputs made from them by a fixed-seed mutator (byte flips, insertions of tokens the
// target's grammar uses, deletions, repeats, splices of two seeds). The same run checks the same
// inputs every time; under AddressSanitizer and UndefinedBehaviorSanitizer it finds memory and
// arithmetic faults too.
//
//     tideloom_fuzz_<target> CORPUS_FOLDER INPUTS

#include "fuzz_target.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::string> read_corpus(std::filesystem::path const& folder)
{
    std::vector<std::filesystem::path> files;
    for (auto const& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file())
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> seeds;
    for (auto const& file : files) {
        std::ifstream in(file, std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return seeds;
}

// Pieces of both grammars (versions and JSON manifests) that random bytes would rarely hit.
char const* const tokens[] = {
    ".", "-", "+", "0", "1", "00", "9", "18446744073709551615", "18446744073709551616", "a", "-0", "..",
    "{", "}", "[", "]", ",", ":", "\"", "\\", "\\u0000", "\\ud800", "null", "true", "1e5", "-1", "1.5",
    "\"windows\"", "\"version\"", "\"url\"", "\"sha256\"", "\"bytes\"", "\"2.0.0\"", "419430400", "419430401",
    "https://player.example.com/a.exe", "http://127.0.0.1/a.EXE", "http://localhost/x?.exe",
    "\xEF\xBB\xBF", "\xC3\x28", "\xF0\x9F\x98\x80", "\xC2\xA0", " ", "\t", "\n",
};

class Mutator {
public:
    explicit Mutator(std::vector<std::string> const& seeds) : m_seeds(seeds) { }

    std::string next()
    {
        std::string input = m_seeds.empty() ? std::string() : m_seeds[pick(m_seeds.size())];
        for (std::size_t steps = 1 + pick(8); steps > 0; --steps)
            mutate(input);
        return input;
    }

private:
    std::size_t pick(std::size_t bound) { return bound == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, bound - 1)(m_random); }

    void mutate(std::string& input)
    {
        std::size_t at = pick(input.size() + 1);
        switch (pick(7)) {
        case 0: // flip one bit
            if (!input.empty())
                input[at % input.size()] = static_cast<char>(input[at % input.size()] ^ (1 << pick(8)));
            break;
        case 1: // a random byte
            input.insert(at, 1, static_cast<char>(pick(256)));
            break;
        case 2: // a token
            input.insert(at, tokens[pick(std::size(tokens))]);
            break;
        case 3: // delete a stretch
            input.erase(at, 1 + pick(16));
            break;
        case 4: // repeat a stretch
            if (at < input.size())
                input.insert(at, input.substr(at, 1 + pick(32)));
            break;
        case 5: // splice with another seed
            if (!m_seeds.empty()) {
                std::string const& other = m_seeds[pick(m_seeds.size())];
                input = input.substr(0, at) + other.substr(std::min(other.size(), pick(other.size() + 1)));
            }
            break;
        default: // cut
            input.resize(at);
            break;
        }
    }

    std::vector<std::string> const& m_seeds;
    std::mt19937_64 m_random { 20261214 };
};

void run(std::string const& input)
{
    LLVMFuzzerTestOneInput(reinterpret_cast<std::uint8_t const*>(input.data()), input.size());
}

}

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " CORPUS_FOLDER INPUTS\n";
        return 2;
    }
    std::vector<std::string> seeds = read_corpus(argv[1]);
    long inputs = std::strtol(argv[2], nullptr, 10);
    for (auto const& seed : seeds)
        run(seed);
    Mutator mutator(seeds);
    for (long i = 0; i < inputs; ++i)
        run(mutator.next());
    std::cout << argv[0] << ": " << seeds.size() << " seeds and " << inputs << " mutated inputs checked\n";
    return 0;
}
