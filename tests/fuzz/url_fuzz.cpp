// Any bytes into the URL parser, alone and against a few bases, and into domain-to-ASCII: no crash,
// a refusal is one line that does not repeat the input, what is accepted serialises to ASCII that
// parses back to the same URL, and a domain comes out as lowercase ASCII.

#include "fuzz_target.h"

#include "base/url.h"

#include <algorithm>
#include <string>
#include <string_view>

using tideloom::fuzz::fuzz_check;

namespace {

bool is_printable_ascii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

void check_refusal(std::string const& error, std::string_view input)
{
    fuzz_check(error.rfind("invalid URL: ", 0) == 0, "a refusal starts with its prefix");
    fuzz_check(error.find('\n') == std::string::npos, "a refusal is one line");
    // Long enough that it cannot be a piece of a fixed reason by chance.
    if (input.size() >= 24)
        fuzz_check(error.find(input) == std::string::npos, "a refusal does not repeat the input");
}

void check_url(tideloom::Url const& url)
{
    std::string const href = url.href();
    fuzz_check(is_printable_ascii(href), "the serialisation is printable ASCII");
    fuzz_check(href.rfind(url.protocol(), 0) == 0, "the serialisation starts with the scheme");
    fuzz_check(href.size() >= url.hash().size() && href.ends_with(url.hash()), "the serialisation ends with the fragment");
    fuzz_check(is_printable_ascii(url.origin()), "the origin is printable ASCII");

    auto again = tideloom::Url::parse(href);
    fuzz_check(again.ok(), "the serialisation parses");
    fuzz_check(again->href() == href, "the serialisation parses to the same URL");
    fuzz_check(again->origin() == url.origin(), "the serialisation keeps the origin");
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const input(reinterpret_cast<char const*>(data), size);

    static tideloom::Url const bases[] = {
        *tideloom::Url::parse("https://user:pw@example.org:8080/a/b?q#f"),
        *tideloom::Url::parse("file:///C:/dir/file"),
        *tideloom::Url::parse("foo://host/a/b"),
        *tideloom::Url::parse("sc:opaque"),
    };
    auto alone = tideloom::Url::parse(input);
    if (alone)
        check_url(*alone);
    else
        check_refusal(alone.error(), input);
    for (tideloom::Url const& base : bases) {
        auto resolved = tideloom::Url::parse(input, &base);
        if (resolved)
            check_url(*resolved);
        else
            check_refusal(resolved.error(), input);
    }

    auto domain = tideloom::domain_to_ascii(input);
    if (domain) {
        fuzz_check(!domain->empty(), "a domain is never empty");
        fuzz_check(std::all_of(domain->begin(), domain->end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80 && !(c >= 'A' && c <= 'Z'); }),
            "a domain in ASCII is ASCII and lowercase");
    }
    return 0;
}
