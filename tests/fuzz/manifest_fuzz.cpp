// Any bytes as the manifest's body: no crash, failures are one line, and whatever becomes an offer
// passes every rule an installer must meet.

#include "fuzz_target.h"

#include "base/url.h"
#include "update/manifest.h"

#include <algorithm>
#include <string_view>

using tideloom::fuzz::fuzz_check;

// The input's length picks the rules and its bytes are the body, so a saved input replays the same
// case by itself. The offer's properties are worked out again here from its own fields instead of
// relying on check_manifest's verdict.
extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view body(reinterpret_cast<char const*>(data), size);
    static auto const running = *tideloom::parse_semver("1.0.4");
    // The remainder of size by 4 covers each pairing: 0 is Linux without the override, 1 Linux
    // with it, 2 Windows without, 3 Windows with.
    bool const overridden = size % 2 == 1; // both installer rules get their share of inputs
    // Both builds' rules get their share too.
    auto const& target = size % 4 < 2 ? tideloom::linux_update_target : tideloom::windows_update_target;
    auto checked = tideloom::check_manifest(body, running, { "player.example.com", overridden, "127.0.0.1:8080" }, target);
    if (!checked) {
        fuzz_check(!checked.error().empty(), "a failure says why");
        fuzz_check(checked.error().find('\n') == std::string::npos, "a failure is one line");
        return 0;
    }
    // A manifest can pass the check and still yield no offer, which ends the run without a
    // failure.
    if (!checked->offer)
        return 0;
    fuzz_check(checked->has_entry, "only an entry of this build becomes an offer");
    auto const& offer = *checked->offer;
    fuzz_check(tideloom::compare_versions(offer.version, running) > 0, "only a newer version is offered");
    fuzz_check(offer.sha256.size() == 64, "the digest has 64 digits");
    fuzz_check(std::all_of(offer.sha256.begin(), offer.sha256.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }),
        "the digest is lower-case hexadecimal");
    // The size is optional, but a stated one must be at least 1, so 0 fails.
    fuzz_check(!offer.bytes || (*offer.bytes >= 1 && *offer.bytes <= tideloom::installer_size_limit), "the size is in range");
    auto url = tideloom::Url::parse(offer.installer_url);
    // This must come before url is dereferenced below; fuzz_check aborts on a failed parse.
    fuzz_check(url.ok(), "the installer URL parses again");
    fuzz_check(url->href() == offer.installer_url, "the installer URL is normalised");
    bool https_on_host = url->scheme() == "https" && url->hostname() == "player.example.com";
    bool local_http = overridden && url->scheme() == "http" && (url->hostname() == "localhost" || url->hostname() == "127.0.0.1");
    fuzz_check(https_on_host || local_http, "the installer is on the player host");
    // The path leaves out the query, so "/x?.exe" does not count as an .exe, while "/a.EXE" does
    // once lower-cased.
    std::string path = url->pathname();
    std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    fuzz_check(path.ends_with("." + std::string(target.package_extension)), "the package is of this build's kind");
    return 0;
}
