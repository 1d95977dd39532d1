#pragma once

// Domain to ASCII over code points, and Punycode. Internal to the URL parser; url.h declares the
// UTF-8 entry point.

#include "base/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace tideloom::url_detail {

// The URL Standard's "domain to ASCII" with beStrict false: an all-ASCII domain is lowercased;
// any other goes through UTS #46 ToASCII (non-transitional, CheckHyphens off, CheckBidi and
// CheckJoiners on, UseSTD3ASCIIRules and VerifyDnsLength off). An empty result is a failure.
Result<std::string> domain_to_ascii(std::u32string_view domain);

// RFC 3492 Punycode of one label, without the "xn--" prefix.
std::optional<std::string> punycode_encode(std::u32string_view label);
std::optional<std::u32string> punycode_decode(std::u32string_view encoded);

}
