#pragma once

// A URL parser that follows the WHATWG URL Standard (basic URL parser, serialisers, origin), with its
// own UTS #46 processing for domain-to-ASCII (tables generated from Unicode 17.0.0 data, see
// tools/url_unicode_tables/generate.mjs). Input is UTF-8; ill-formed sequences are read as U+FFFD, as a browser
// decoding the bytes would, so they end up percent-encoded (or refused inside a host).
//
// The parts live in: url.cpp (serialisers, origin, form encoding), url_parser.cpp (the state
// machine), url_host.cpp (hosts, IPv4, IPv6), url_idna.cpp (domain to ASCII, Punycode),
// url_unicode.cpp (normalisation and Unicode properties), url_encode.cpp (UTF-8, percent-encoding).

#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tideloom {

class Url {
public:
    // Parses input, optionally against a base URL. The failure text is one line, "invalid URL: "
    // and the reason; it never holds the input, which may be private.
    static Result<Url> parse(std::string_view input, Url const* base = nullptr);

    // The components in their serialised forms, as the URL Standard's API attributes give them.
    std::string href() const;     // the whole URL
    std::string protocol() const; // scheme followed by ":"
    std::string const& scheme() const { return m_scheme; }
    std::string const& username() const { return m_username; }
    std::string const& password() const { return m_password; }
    std::string host() const;     // host, with ":" and the port when there is one
    std::string hostname() const; // host only; IPv6 in brackets; empty when there is none
    std::string port() const;     // empty when the port is null
    std::string pathname() const;
    std::string search() const;   // "?" and the query, or empty
    std::string hash() const;     // "#" and the fragment, or empty

    bool has_host() const { return m_host.has_value(); }
    std::optional<uint16_t> port_number() const { return m_port; }
    bool has_opaque_path() const { return m_opaque_path; }

    // ASCII serialisation of the origin: scheme "://" host, then ":" port only when not the scheme's
    // default; "null" for an opaque origin (every scheme other than http, https, ws, wss and ftp).
    // A blob: URL has the origin of the URL in its path when that parses as an http or https URL.
    std::string origin() const;

    bool is_special() const;

private:
    friend class UrlParser;

    std::string m_scheme;
    std::string m_username;
    std::string m_password;
    std::optional<std::string> m_host; // serialised host
    std::optional<uint16_t> m_port;
    bool m_opaque_path { false };
    std::vector<std::string> m_path;   // segments; one element holding the opaque path when m_opaque_path
    std::optional<std::string> m_query;
    std::optional<std::string> m_fragment;
};

// application/x-www-form-urlencoded serialisation of one name or value (UTF-8 in, ASCII out):
// ASCII alphanumerics and *-._ stay, space becomes "+", every other byte becomes %XX.
std::string form_urlencode(std::string_view text);

// Serialises name/value pairs as name=value joined by "&".
std::string form_urlencode(std::vector<std::pair<std::string, std::string>> const& pairs);

// Replaces each %XX (two hex digits) with its byte, as a component is read back; the bytes may not be UTF-8.
std::string percent_decode(std::string_view text);

// Domain to ASCII (UTS #46, the URL Standard's "domain to ASCII" with beStrict false): an all-ASCII
// domain is only lowercased; any other is mapped, normalised, checked (bidi and joiner rules on,
// hyphen and length rules off) and Punycode-encoded. UTF-8 in. The host parser's forbidden-code-point
// check is not part of this step.
Result<std::string> domain_to_ascii(std::string_view domain);

}
