/*
 * Turns the host part of a URL into its serialised form, or into a short reason for refusing it.
 * parse_host picks the path: brackets mean IPv6, an opaque host is only checked and escaped, and
 * anything else is treated as a domain. A domain is percent-decoded and converted to ASCII first,
 * and only that result is tested for being an IPv4 address, so escaped or non-ASCII spellings of
 * digits meet the same test. Addresses pass through a numeric form and are written back from it,
 * which gives equal addresses one spelling.
 */
#include "base/url_host.h"

#include "base/url_encode.h"
#include "base/url_idna.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tideloom::url_detail {

namespace {

using Ipv6Address = std::array<uint16_t, 8>;

bool is_forbidden_host_code_point(char32_t c)
{
    switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}

bool is_forbidden_domain_code_point(char32_t c)
{
    // "%" is refused only for domains, where percent-decoding has already taken place: "%25" in
    // the input arrives here as "%".
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// One part of an IPv4 address: decimal, octal with a leading "0", or hexadecimal after "0x".
// Values past 2^32 saturate there; they fail later as too large either way.
std::optional<uint64_t> parse_ipv4_number(std::u32string_view input)
{
    if (input.empty())
        return std::nullopt;
    uint64_t radix = 10;
    // The prefix is stripped before the digits are read, so "0x" alone leaves nothing and counts
    // as 0. A single "0" is too short for either prefix and stays decimal.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    uint64_t value = 0;
    for (char32_t c : input) {
        uint64_t digit;
        if (is_ascii_digit(c))
            digit = c - '0';
        else if (radix == 16 && is_ascii_hex_digit(c))
            digit = ascii_lower(c) - 'a' + 10;
        else
            return std::nullopt;
        // Catches 8 and 9 in an octal part, such as "08".
        if (digit >= radix)
            return std::nullopt;
        // The cap also keeps the next multiplication well inside 64 bits, however many digits
        // follow.
        value = std::min<uint64_t>(value * radix + digit, uint64_t { 1 } << 32);
    }
    return value;
}

bool ends_in_a_number(std::u32string_view input)
{
    std::vector<std::u32string_view> parts = split_on_dots(input);
    // One trailing dot is ignored, so "1.2.3.4." still counts as ending in a number, while an
    // empty input does not.
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    std::u32string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit))
        return true;
    // With plain digits handled above, this finds hexadecimal parts such as "0x7f".
    return parse_ipv4_number(last).has_value();
}

Result<uint32_t> parse_ipv4(std::u32string_view input)
{
    std::vector<std::u32string_view> parts = split_on_dots(input);
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return fail("IPv4 address with more than four parts");
    std::vector<uint64_t> numbers;
    for (std::u32string_view part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number)
            return fail("invalid IPv4 address part");
        numbers.push_back(*number);
    }
    for (size_t i = 0; i + 1 < numbers.size(); ++i) {
        // Every part but the last stands for exactly one byte.
        if (numbers[i] > 255)
            return fail("IPv4 address part out of range");
    }
    // The last part fills all the bytes that are left: with two parts the limit is 1 << 24, with
    // four it is 256.
    if (numbers.back() >= (uint64_t { 1 } << (8 * (5 - numbers.size()))))
        return fail("IPv4 address out of range");
    uint64_t address = numbers.back();
    // "127.1" gives 1 + (127 << 24), which is 127.0.0.1.
    for (size_t i = 0; i + 1 < numbers.size(); ++i)
        address += numbers[i] << (8 * (3 - i));
    return static_cast<uint32_t>(address);
}

std::string serialise_ipv4(uint32_t address)
{
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift > 0)
            out += '.';
    }
    return out;
}

Result<Ipv6Address> parse_ipv6(std::u32string_view input)
{
    Ipv6Address address {};
    size_t piece = 0;
    std::optional<size_t> compress;
    size_t pointer = 0;
    // Reading past the end yields a value that is no code point, so the look-ahead below needs no
    // bounds checks.
    auto at = [&](size_t i) -> char32_t { return i < input.size() ? input[i] : 0xFFFFFFFF; };
    auto const end = char32_t { 0xFFFFFFFF };

    if (at(0) == ':') {
        if (at(1) != ':')
            return fail("IPv6 address starts with a single colon");
        pointer = 2;
        // compress holds the index just after the "::", counting one zero piece for it. Pieces
        // read later are moved to the end once the input is used up.
        compress = ++piece;
    }
    while (at(pointer) != end) {
        if (piece == 8)
            return fail("IPv6 address with too many pieces");
        // The colon after a piece is consumed further down, so a colon seen here is the second one
        // of a "::".
        if (at(pointer) == ':') {
            if (compress)
                return fail("IPv6 address with more than one \"::\"");
            ++pointer;
            compress = ++piece;
            continue;
        }
        uint32_t value = 0;
        size_t length = 0;
        while (length < 4 && is_ascii_hex_digit(at(pointer))) {
            char32_t c = ascii_lower(at(pointer));
            value = value * 16 + (is_ascii_digit(c) ? c - '0' : c - 'a' + 10);
            ++pointer;
            ++length;
        }
        if (at(pointer) == '.') {
            // An IPv4 address in the last two pieces.
            if (length == 0)
                return fail("invalid IPv4 part of an IPv6 address");
            // The digits just read as hexadecimal belong to the first decimal number, so they are
            // read again.
            pointer -= length;
            // The dotted form fills two pieces, so it can start at piece 6 at the latest.
            if (piece > 6)
                return fail("IPv4 part of an IPv6 address comes too late");
            int numbers_seen = 0;
            while (at(pointer) != end) {
                std::optional<uint32_t> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(pointer) != '.' || numbers_seen >= 4)
                        return fail("invalid IPv4 part of an IPv6 address");
                    ++pointer;
                }
                if (!is_ascii_digit(at(pointer)))
                    return fail("invalid IPv4 part of an IPv6 address");
                while (is_ascii_digit(at(pointer))) {
                    uint32_t number = at(pointer) - '0';
                    if (!ipv4_piece)
                        ipv4_piece = number;
                    else if (*ipv4_piece == 0)
                        return fail("IPv4 part of an IPv6 address with a leading zero");
                    else
                        ipv4_piece = *ipv4_piece * 10 + number;
                    if (*ipv4_piece > 255)
                        return fail("IPv4 part of an IPv6 address out of range");
                    ++pointer;
                }
                // Two decimal numbers share a piece, high byte first: 192.168 gives 192 * 0x100 +
                // 168 = 0xC0A8. The piece index therefore moves on after the second and fourth
                // number.
                address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece;
            }
            if (numbers_seen != 4)
                return fail("IPv4 part of an IPv6 address too short");
            break;
        }
        if (at(pointer) == ':') {
            ++pointer;
            // A single colon has to be followed by another piece or by the second colon of a "::".
            if (at(pointer) == end)
                return fail("IPv6 address ends in a colon");
        } else if (at(pointer) != end) {
            return fail("invalid code point in an IPv6 address");
        }
        address[piece++] = static_cast<uint16_t>(value);
    }
    if (compress) {
        // Moves the pieces read after "::" to the end, last one first, and leaves zeros in the
        // gap. For "1::2", compress is 2 and piece is 3, so one swap carries the 2 from index 2 to
        // index 7.
        size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return fail("IPv6 address too short");
    }
    return address;
}

std::string serialise_ipv6(Ipv6Address const& address)
{
    // The first longest run of two or more zero pieces becomes "::".
    std::optional<size_t> compress;
    // Starting at 1 means that a lone zero piece is written as "0", and the strict comparison
    // below lets the first of two equally long runs win.
    size_t longest = 1;
    for (size_t i = 0; i < 8;) {
        size_t run = 0;
        while (i + run < 8 && address[i + run] == 0)
            ++run;
        if (run > longest) {
            longest = run;
            compress = i;
        }
        i += run > 0 ? run : 1;
    }
    static constexpr char k_hex[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore_zero = false;
    for (size_t i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0)
            continue;
        ignore_zero = false;
        if (compress == i) {
            // The piece before has already written one colon, so only a run at the very start
            // needs both.
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        bool leading = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            int digit = (address[i] >> shift) & 0xF;
            // Leading zeros are dropped, but the last digit is written even when it is 0.
            if (leading && digit == 0 && shift > 0)
                continue;
            leading = false;
            out += k_hex[digit];
        }
        if (i != 7)
            out += ':';
    }
    return out + "]";
}

Result<std::string> parse_opaque_host(std::u32string_view input)
{
    for (char32_t c : input) {
        if (is_forbidden_host_code_point(c))
            return fail("forbidden code point in host");
    }
    // Percent signs are not in this set, so existing escapes in an opaque host stay as they are.
    return percent_encode(input, EncodeSet::C0Control);
}

}

Result<std::string> parse_host(std::u32string_view input, bool is_opaque)
{
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2)
            return fail("unclosed IPv6 address");
        TRY_ASSIGN(auto address, parse_ipv6(input.substr(1, input.size() - 2)));
        return serialise_ipv6(address);
    }
    if (is_opaque)
        return parse_opaque_host(input);

    // Escapes stand for bytes, so the text goes back to UTF-8 before decoding: "%C3%A9" has to
    // become the single code point U+00E9.
    std::u32string domain = utf8_decode(percent_decode(utf8_encode(input)));
    auto ascii = domain_to_ascii(domain);
    if (!ascii)
        return fail("invalid domain (" + ascii.error() + ")");
    std::u32string ascii_domain(ascii->begin(), ascii->end());
    // This check runs after the conversion because percent-decoding and mapping can both produce
    // characters that were not in the input.
    for (char32_t c : ascii_domain) {
        if (is_forbidden_domain_code_point(c))
            return fail("forbidden code point in domain");
    }
    if (ends_in_a_number(ascii_domain)) {
        TRY_ASSIGN(auto address, parse_ipv4(ascii_domain));
        return serialise_ipv4(address);
    }
    return std::move(*ascii);
}

}
