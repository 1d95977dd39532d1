// Any text as dpkg-deb's field output: no crash; a refusal is one line; what is read holds one-line
// values without the blanks around them.

#include "fuzz_target.h"

#include "update/debian_package.h"

#include <string_view>

using tideloom::fuzz::fuzz_check;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<char const*>(data), size);
    auto fields = tideloom::parse_dpkg_fields(text);
    if (!fields) {
        fuzz_check(!fields.error().empty(), "a refusal says why");
        fuzz_check(fields.error().find('\n') == std::string::npos, "a refusal is one line");
        return 0;
    }
    for (auto const* value : { &fields->package, &fields->version, &fields->architecture }) {
        if (!*value)
            continue;
        fuzz_check((*value)->find('\n') == std::string::npos, "a value is one line");
        fuzz_check((*value)->empty() || ((*value)->front() != ' ' && (*value)->back() != ' '), "a value is trimmed");
    }
    return 0;
}
