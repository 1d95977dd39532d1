// Any bytes as a fetched subtitle file: no crash, and what is accepted is UTF-8 text without NUL bytes
// that reads back as the same format and the same text (what mpv gets is again subtitle text).

#include "fuzz_target.h"

#include "player/subtitle_text.h"

#include <string_view>

using tideloom::fuzz::fuzz_check;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view body(reinterpret_cast<char const*>(data), size);
    auto read = tideloom::read_subtitle_text(body);
    if (!read)
        return 0;
    fuzz_check(read->text.find('\0') == std::string::npos, "accepted text holds no NUL byte");
    fuzz_check(!read->text.starts_with("\xEF\xBB\xBF"), "accepted text has no byte order mark");
    fuzz_check(read->text.size() <= body.size() * 3 / 2 + 1, "UTF-16 grows by at most half as UTF-8");
    auto again = tideloom::read_subtitle_text(read->text);
    fuzz_check(again.has_value(), "accepted text is accepted again");
    fuzz_check(again->format == read->format, "and as the same format");
    fuzz_check(again->text == read->text, "and unchanged");
    return 0;
}
