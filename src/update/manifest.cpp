/*
 * Turns the text of an update manifest into an offer to install, or into the finding that there is
 * nothing newer. check_manifest drives it: it parses the body, picks the entry for the target,
 * compares versions, and only for a newer one lets check_entry examine digest, address and size.
 * The first failed check ends the run with an error. update_redirect_allowed stands apart and
 * judges a single redirect hop.
 */
#include "update/manifest.h"

#include "base/json_reader.h"
#include "base/text.h"
#include "base/url.h"

#include <algorithm>

namespace tideloom {

namespace {

void read_entry(RecordReader& reader, BuildEntry& entry)
{
    reader.require_array_elements(3);
    reader.string("version", entry.version, Presence::Required);
    reader.string("url", entry.url, Presence::Required);
    reader.string("sha256", entry.sha256, Presence::Required);
    // Not marked as required, so check_entry has to cope with an absent size.
    reader.unsigned_integer("bytes", entry.bytes);
}

void read_manifest(RecordReader& reader, Manifest& manifest)
{
    reader.require_array_elements(1);
    reader.record("windows", manifest.windows, read_entry);
    reader.record("linux", manifest.linux_build, read_entry);
}

// Lower case matters because verify_package compares this text directly with the output of
// lowercase_hex.
Result<std::string> normalise_sha256(std::string_view text)
{
    std::string digest(trim_unicode_whitespace(text));
    for (char& c : digest) {
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    }
    bool hex = std::all_of(digest.begin(), digest.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    if (digest.size() != 64 || !hex)
        return fail("bad sha256");
    return digest;
}

bool on_player_host(Url const& url, InstallerSource const& source)
{
    std::string host = url.hostname();
    if (url.scheme() == "https" && host == source.player_host)
        return true;
    // Plain http passes only for a loopback name, and only while the manifest is overridden.
    return source.manifest_overridden && url.scheme() == "http" && (host == "localhost" || host == "127.0.0.1");
}

}

bool update_redirect_allowed(Url const& hop, InstallerSource const& source)
{
    if (hop.scheme() == "https" && hop.hostname() == source.player_host)
        return true;
    // An empty override host must never match, hence the explicit test.
    return source.manifest_overridden && !source.override_host.empty() && (hop.scheme() == "https" || hop.scheme() == "http")
        && hop.host() == source.override_host;
}

Result<Manifest> parse_manifest(std::string_view text)
{
    return parse_record<Manifest>(text, read_manifest);
}

Result<UpdateOffer> check_entry(BuildEntry const& entry, SemVer version, InstallerSource const& source,
    UpdateTarget const& target)
{
    TRY_ASSIGN(auto digest, normalise_sha256(entry.sha256));

    TRY_ASSIGN(auto url, Url::parse(trim_unicode_whitespace(entry.url)));
    if (!on_player_host(url, source))
        return fail("installer is not on the player host");
    // Only the path is tested, so an ending in the query does not count; the extension must be
    // given in lower case, without its dot.
    if (!ascii_lowercase(url.pathname()).ends_with("." + std::string(target.package_extension)))
        return fail(std::string(target.not_a_package));

    // A missing size is accepted; zero is not, while exactly the limit is.
    if (entry.bytes && (*entry.bytes == 0 || *entry.bytes > installer_size_limit))
        return fail("bad installer size");

    return UpdateOffer { std::move(version), url.href(), std::move(digest), entry.bytes };
}

Result<ManifestCheck> check_manifest(std::string_view body, SemVer const& running, InstallerSource const& source,
    UpdateTarget const& target)
{
    if (!is_valid_utf8(body))
        return fail("stream did not contain valid UTF-8");
    TRY_ASSIGN(auto manifest, parse_manifest(body));
    if (!manifest.entry(target))
        return ManifestCheck {};
    BuildEntry const& entry = *manifest.entry(target);

    TRY_ASSIGN(auto version, parse_semver(trim_unicode_whitespace(entry.version)));
    // An equal version also yields no offer: 1.4.0 against a running 1.4.0 stops here, with the
    // rest of the entry unchecked.
    if (compare_versions(version, running) != std::strong_ordering::greater)
        return ManifestCheck { std::nullopt, true };

    TRY_ASSIGN(auto offer, check_entry(entry, std::move(version), source, target));
    return ManifestCheck { std::move(offer), true };
}

}
