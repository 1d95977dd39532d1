// Any bytes as a page's or a server's JSON: no crash, a failure is one short line, whatever is accepted
// is JSON that a lenient reader takes too and that reads back the same, and a record read from it
// either fails with a reason or holds what the text said.

#include "fuzz_target.h"

#include "base/json_reader.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

using tideloom::fuzz::fuzz_check;

namespace {

struct Track {
    std::string label;
    std::optional<std::string> lang;
    bool selected { false };
};

struct Request {
    std::string url;
    std::optional<double> start;
    std::optional<std::uint64_t> bytes;
    std::vector<Track> tracks;
};

void read_track(tideloom::RecordReader& reader, Track& track)
{
    reader.string("label", track.label, tideloom::Presence::Required);
    reader.string("lang", track.lang);
    reader.boolean("selected", track.selected);
}

void read_request(tideloom::RecordReader& reader, Request& request)
{
    reader.string("url", request.url, tideloom::Presence::Required);
    reader.number("start", request.start);
    reader.unsigned_integer("bytes", request.bytes);
    reader.records("tracks", request.tracks, read_track);
}

void check_failure(std::string const& error)
{
    fuzz_check(!error.empty(), "a failure says why");
    fuzz_check(error.find('\n') == std::string::npos, "a failure is one line");
    fuzz_check(error.size() < 200, "a failure never quotes the text");
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<char const*>(data), size);
    auto document = tideloom::parse_json_strict(text);
    if (!document) {
        check_failure(document.error());
        return 0;
    }
    auto root = document->root();
    fuzz_check(nlohmann::json::accept(text), "accepted text is JSON to a lenient reader too");
    for (auto const& key : root.duplicate_keys())
        fuzz_check(root.has_duplicate_key(key), "a repeated key is known as one");

    auto again = tideloom::parse_json_strict(root.json().dump());
    fuzz_check(again.ok(), "the value written out reads back");
    fuzz_check(again->root().json() == root.json(), "the value written out reads back the same");
    fuzz_check(again->root().duplicate_keys().empty(), "the value written out has no repeated keys");

    auto request = tideloom::read_record<Request>(root, read_request);
    if (!request) {
        check_failure(request.error());
        return 0;
    }
    if (root.is_object()) {
        fuzz_check(!root.has_duplicate_key("url"), "a repeated field is refused");
        fuzz_check(root.json().at("url") == request->url, "the first value of a field is read");
    }
    return 0;
}
