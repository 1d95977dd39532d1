#pragma once

// The host parser: domains, IPv4 and IPv6 addresses, and opaque hosts of non-special URLs.
// Internal to the URL parser.

#include "base/result.h"

#include <string>
#include <string_view>

namespace tideloom::url_detail {

// Parses a host and returns it serialised (an IPv6 address in brackets). Opaque hosts are for URLs
// whose scheme is not special. The failure text is a short reason without the input.
Result<std::string> parse_host(std::u32string_view input, bool is_opaque);

}
