/*
 * Reads a play request from the page's JSON and brings it into the form the player works with.
 * Reading only fills the fields and derives the kind; normalising then checks the address, cleans
 * the texts and repairs the start position, and a bad address is the only thing it refuses. The
 * kind's names live in kind_name alone, which the reverse lookup searches, so both directions
 * agree.
 */
#include "player/play_request.h"

#include "base/text.h"
#include "base/url.h"
#include "base/url_encode.h"

#include <cmath>

namespace tideloom {

namespace {

constexpr std::size_t max_text_characters = 300;

// A new StreamKind has to be added here as well as in kind_name, or its text would be read as
// Movies.
constexpr StreamKind every_kind[] = { StreamKind::Live, StreamKind::Replay, StreamKind::Movies, StreamKind::Episode };

StreamKind kind_of(std::string_view text)
{
    for (StreamKind kind : every_kind) {
        if (kind_name(kind) == text)
            return kind;
    }
    // The match is exact, so an empty text, an unknown word or "Live" with a capital all become
    // Movies instead of failing the request.
    return StreamKind::Movies;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}

Result<PlayRequest> read_play_request(JsonValue value)
{
    TRY_ASSIGN(auto request, read_record<PlayRequest>(value, [](RecordReader& reader, PlayRequest& request) {
        reader.string("url", request.url);
        reader.string("mime", request.mime);
        reader.string("kind", request.kind_text);
        reader.string("title", request.title);
        reader.string("subtitle", request.subtitle);
        reader.string("key", request.key);
        reader.string("poster", request.poster);
        reader.number("position", request.position);
        reader.number("position_at", request.position_at);
        reader.boolean("zap", request.zap);
        reader.boolean("replace", request.replace);
        reader.boolean("mini", request.mini);
        reader.boolean("start_mini", request.start_mini);
    }));
    request.kind = kind_of(request.kind_text);
    return request;
}

Result<PlayRequest> normalise_request(PlayRequest request)
{
    auto url = Url::parse(trim_unicode_whitespace(request.url));
    if (!url || (url->scheme() != "http" && url->scheme() != "https") || url->hostname().empty())
        return fail("unsupported media link");
    // From here on the request carries the parser's serialised address, not the text the page
    // sent.
    request.url = url->href();
    // Derived again from the text, so a kind set directly on the request without a matching
    // kind_text is overwritten.
    request.kind = kind_of(request.kind_text);
    request.title = clean_text(request.title);
    request.subtitle = clean_text(request.subtitle);
    request.key = clean_text(request.key);
    request.mime = clean_text(request.mime);
    // A NaN is not below 0, so the finite test is what catches it; an unusable position starts the
    // stream from the beginning.
    if (!std::isfinite(request.position) || request.position < 0)
        request.position = 0;
    return request;
}

std::string_view kind_name(StreamKind kind)
{
    switch (kind) {
    case StreamKind::Live:
        return "live";
    case StreamKind::Replay:
        return "replay";
    case StreamKind::Movies:
        return "movies";
    case StreamKind::Episode:
        return "episode";
    }
    return "movies";
}

std::string clean_text(std::string_view text)
{
    std::u32string kept;
    for (char32_t c : url_detail::utf8_decode(text)) {
        // The limit counts kept code points, not bytes: removed control characters don't use it
        // up, and the cut never splits a UTF-8 sequence.
        if (kept.size() == max_text_characters)
            break;
        if (!is_control(c))
            kept.push_back(c);
    }
    return url_detail::utf8_encode(kept);
}

std::string media_title(PlayRequest const& request)
{
    if (request.subtitle.empty())
        return request.title;
    if (request.title.empty())
        return request.subtitle;
    // Both parts are present here, so the separator never stands at an edge: "A" and "B" give "A ·
    // B".
    return request.title + " \u00B7 " + request.subtitle;
}

}
