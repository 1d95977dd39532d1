/*
 * Converts a domain to the ASCII form used in URLs. An all-ASCII domain is just lowercased; any
 * other is mapped code point by code point, normalised, split into labels, checked, and encoded
 * label by label with Punycode. Labels that arrive as "xn--" are decoded first, so that the same
 * checks see their real text. The bidi rule needs a second pass, since one right-to-left label
 * puts all labels of the domain under it. Encoder and decoder share adapt and threshold and must
 * change together.
 */
#include "base/url_idna.h"

#include "base/url.h"
#include "base/url_encode.h"
#include "base/url_unicode.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace tideloom::url_detail {

namespace {

// RFC 3492 parameters.
constexpr uint32_t k_base = 36;
constexpr uint32_t k_tmin = 1;
constexpr uint32_t k_tmax = 26;
constexpr uint32_t k_skew = 38;
constexpr uint32_t k_damp = 700;
constexpr uint32_t k_initial_bias = 72;
constexpr uint32_t k_initial_n = 128;
constexpr uint32_t k_max = std::numeric_limits<uint32_t>::max();

// Sets the bias for the next number from the size of the last delta, so that typical deltas need
// few digits. The first delta is usually far larger than those that follow and is damped much more
// strongly.
uint32_t adapt(uint32_t delta, uint32_t points, bool first_time)
{
    delta = first_time ? delta / k_damp : delta / 2;
    delta += delta / points;
    uint32_t k = 0;
    // The limit is 35 * 26 / 2 = 455.
    while (delta > ((k_base - k_tmin) * k_tmax) / 2) {
        delta /= k_base - k_tmin;
        k += k_base;
    }
    return k + (k_base - k_tmin + 1) * delta / (delta + k_skew);
}

uint32_t threshold(uint32_t k, uint32_t bias)
{
    // The comparisons come before the subtraction because k - bias would wrap round in unsigned
    // arithmetic for a small k.
    if (k <= bias)
        return k_tmin;
    if (k >= bias + k_tmax)
        return k_tmax;
    return k - bias;
}

char encode_digit(uint32_t digit)
{
    return static_cast<char>(digit < 26 ? 'a' + digit : '0' + (digit - 26));
}

std::optional<uint32_t> decode_digit(char32_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0' + 26;
    if (c >= 'a' && c <= 'z')
        return c - 'a';
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    return std::nullopt;
}

bool is_ascii(std::u32string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char32_t c) { return c < 0x80; });
}

// RFC 5892 appendix A.1 and A.2: a zero-width joiner or non-joiner must follow a virama, and a
// non-joiner may also stand inside a cursive join.
bool joiners_allowed(std::u32string_view label)
{
    for (size_t i = 0; i < label.size(); ++i) {
        if (label[i] != 0x200C && label[i] != 0x200D)
            continue;
        // A virama directly before is enough for both joiners. Without one, U+200D is refused at
        // once and U+200C has to pass the search below.
        if (i > 0 && is_virama(label[i - 1]))
            continue;
        if (label[i] == 0x200D)
            return false;
        // Transparent characters do not affect joining, so the search steps over them on both
        // sides to the letters that would join.
        size_t left = i;
        while (left > 0 && joining_type(label[left - 1]) == JoiningType::T)
            --left;
        if (left == 0)
            return false;
        JoiningType before = joining_type(label[left - 1]);
        if (before != JoiningType::L && before != JoiningType::D)
            return false;
        size_t right = i + 1;
        while (right < label.size() && joining_type(label[right]) == JoiningType::T)
            ++right;
        if (right == label.size())
            return false;
        JoiningType after = joining_type(label[right]);
        if (after != JoiningType::R && after != JoiningType::D)
            return false;
    }
    return true;
}

bool is_rtl_class(BidiClass c)
{
    return c == BidiClass::R || c == BidiClass::AL || c == BidiClass::AN;
}

// RFC 5893 section 2, applied to every label of a domain that holds right-to-left text.
bool satisfies_bidi_rule(std::u32string_view label)
{
    if (label.empty())
        return true;
    BidiClass first = bidi_class(label.front());
    // The first character fixes the direction of the label, so a label starting with a digit is
    // refused in a bidi domain.
    if (first != BidiClass::L && first != BidiClass::R && first != BidiClass::AL)
        return false;
    bool rtl = first != BidiClass::L;
    bool has_en = false;
    bool has_an = false;
    BidiClass last = first;
    for (char32_t c : label) {
        BidiClass b = bidi_class(c);
        switch (b) {
        case BidiClass::EN:
            has_en = true;
            break;
        case BidiClass::AN:
        case BidiClass::R:
        case BidiClass::AL:
            // Right-to-left letters and Arabic numbers may not appear in a left-to-right label;
            // the L case below is the mirror of this.
            if (!rtl)
                return false;
            has_an = has_an || b == BidiClass::AN;
            break;
        case BidiClass::L:
            if (rtl)
                return false;
            break;
        case BidiClass::ES:
        case BidiClass::CS:
        case BidiClass::ET:
        case BidiClass::ON:
        case BidiClass::BN:
        case BidiClass::NSM:
            break;
        default:
            return false;
        }
        // Trailing nonspacing marks are skipped, so the test of the final character looks at what
        // they are attached to.
        if (b != BidiClass::NSM)
            last = b;
    }
    // A right-to-left label may use European or Arabic digits, but not both kinds.
    if (rtl)
        return (last == BidiClass::R || last == BidiClass::AL || last == BidiClass::EN || last == BidiClass::AN)
            && !(has_en && has_an);
    return last == BidiClass::L || last == BidiClass::EN;
}

// UTS #46 validity criteria of one label (non-transitional, CheckHyphens off, STD3 rules off).
Status validate_label(std::u32string_view label, bool from_punycode)
{
    // Other labels were cut from text that is already normalised, and any "xn--" prefix in them
    // has led to decoding. Only decoded text still needs these two checks.
    if (from_punycode) {
        if (to_nfc(label) != label)
            return fail("label not in normal form C");
        if (label.starts_with(U"xn--"))
            return fail("Punycode label decodes to another \"xn--\" label");
    }
    if (!label.empty() && is_mark(label.front()))
        return fail("label starts with a combining mark");
    for (char32_t c : label) {
        if (c == '.')
            return fail("label holds a dot");
        IdnaStatus status = idna_entry(c).status;
        // Mapped and ignored code points were replaced or dropped before the split, so finding one
        // here means that Punycode carried it in.
        if (status != IdnaStatus::Valid && status != IdnaStatus::Deviation)
            return fail("label holds a code point that is not valid");
    }
    if (!joiners_allowed(label))
        return fail("zero-width joiner out of context");
    return {};
}

Result<std::string> uts46_to_ascii(std::u32string_view domain)
{
    std::u32string mapped;
    for (char32_t c : domain) {
        IdnaEntry entry = idna_entry(c);
        switch (entry.status) {
        case IdnaStatus::Valid:
        case IdnaStatus::Deviation:
            mapped += c;
            break;
        case IdnaStatus::Mapped:
            mapped += entry.mapping;
            break;
        case IdnaStatus::Ignored:
            // Dropped without a trace, which can leave a label or the whole domain empty.
            break;
        case IdnaStatus::Disallowed:
            return fail("disallowed code point");
        }
    }

    // Splitting comes after mapping and normalisation, because mapping can turn other full stops,
    // such as U+3002, into ".".
    std::u32string const normalised = to_nfc(mapped);
    std::vector<std::u32string> labels;
    for (std::u32string_view part : split_on_dots(normalised))
        labels.emplace_back(part);
    bool bidi_domain = false;
    for (std::u32string& label : labels) {
        bool from_punycode = label.starts_with(U"xn--");
        if (from_punycode) {
            if (!is_ascii(label))
                return fail("\"xn--\" label with non-ASCII code points");
            auto decoded = punycode_decode(std::u32string_view(label).substr(4));
            if (!decoded)
                return fail("invalid Punycode");
            // An empty result counts as ASCII too, so a bare "xn--" also fails here.
            if (is_ascii(*decoded))
                return fail("Punycode label without non-ASCII code points");
            label = std::move(*decoded);
        }
        TRY(validate_label(label, from_punycode));
        bidi_domain = bidi_domain
            || std::any_of(label.begin(), label.end(), [](char32_t c) { return is_rtl_class(bidi_class(c)); });
    }

    std::string ascii;
    // This is a separate loop because bidi_domain is final only when the last label has been
    // decoded.
    for (size_t i = 0; i < labels.size(); ++i) {
        if (bidi_domain && !satisfies_bidi_rule(labels[i]))
            return fail("label breaks the bidi rule");
        if (i > 0)
            ascii += '.';
        // A plain label gets no prefix. Decoded labels hold non-ASCII text and are encoded afresh.
        if (is_ascii(labels[i])) {
            ascii += utf8_encode(labels[i]);
            continue;
        }
        auto encoded = punycode_encode(labels[i]);
        if (!encoded)
            return fail("label too long for Punycode");
        ascii += "xn--" + *encoded;
    }
    return ascii;
}

}

// Writes the ASCII characters first, then one variable-length number for each other code point, in
// ascending order of value. For "bücher" that is "bcher-" and then delta 745, written as the
// digits 10, 21, 0: "bcher-kva".
std::optional<std::string> punycode_encode(std::u32string_view label)
{
    std::string out;
    for (char32_t c : label) {
        if (c < 0x80)
            out += static_cast<char>(c);
    }
    uint32_t basic = static_cast<uint32_t>(out.size());
    uint32_t handled = basic;
    // With no basic characters there is no delimiter either, which matches how the decoder treats
    // a leading "-".
    if (basic > 0)
        out += '-';
    uint32_t n = k_initial_n;
    uint32_t delta = 0;
    uint32_t bias = k_initial_bias;
    while (handled < label.size()) {
        // Everything below n has been written already, so while code points remain the scan finds
        // one and next does not stay at k_max.
        uint32_t next = k_max;
        for (char32_t c : label) {
            if (c >= n && c < next)
                next = c;
        }
        // Tests by division whether the addition below would overflow, since the product itself
        // could wrap round.
        if (next - n > (k_max - delta) / (handled + 1))
            return std::nullopt;
        delta += (next - n) * (handled + 1);
        n = next;
        for (char32_t c : label) {
            // Each smaller code point is one insertion position passed over; a delta that wraps
            // round to 0 has overflowed.
            if (c < n && ++delta == 0)
                return std::nullopt;
            if (c != n)
                continue;
            uint32_t q = delta;
            for (uint32_t k = k_base;; k += k_base) {
                uint32_t t = threshold(k, bias);
                if (q < t)
                    break;
                out += encode_digit(t + (q - t) % (k_base - t));
                q = (q - t) / (k_base - t);
            }
            out += encode_digit(q);
            bias = adapt(delta, handled + 1, handled == basic);
            delta = 0;
            ++handled;
        }
        // Going on to the next n costs one more step, the wrap past the end of the string that the
        // decoder resolves by dividing by the length.
        ++delta;
        ++n;
    }
    return out;
}

// Each number read advances a combined counter of code point and position. In "bcher-kva" the
// digits 10, 21, 0 give 10 + 21 * 35 = 745; with length 6, 745 / 6 = 124 raises n from 128 to 252
// (ü), and the remainder 1 is its index.
std::optional<std::u32string> punycode_decode(std::u32string_view encoded)
{
    // The last "-" ends the basic code points only when some precede it; a leading "-" is not a
    // delimiter but an input character, and an invalid digit.
    std::u32string out;
    size_t delimiter = encoded.rfind(U'-');
    size_t in = 0;
    if (delimiter != std::u32string_view::npos && delimiter > 0) {
        out.assign(encoded.begin(), encoded.begin() + static_cast<std::ptrdiff_t>(delimiter));
        if (!is_ascii(out))
            return std::nullopt;
        in = delimiter + 1;
    }
    uint32_t n = k_initial_n;
    uint32_t i = 0;
    uint32_t bias = k_initial_bias;
    while (in < encoded.size()) {
        uint32_t old_i = i;
        uint32_t w = 1;
        for (uint32_t k = k_base;; k += k_base) {
            // Running out of input inside a number is an error; the outer loop ends cleanly only
            // between numbers.
            if (in >= encoded.size())
                return std::nullopt;
            auto digit = decode_digit(encoded[in++]);
            // Checked before the addition so that i cannot overflow; w gets the same treatment
            // below.
            if (!digit || *digit > (k_max - i) / w)
                return std::nullopt;
            i += *digit * w;
            uint32_t t = threshold(k, bias);
            if (*digit < t)
                break;
            if (w > k_max / (k_base - t))
                return std::nullopt;
            w *= k_base - t;
        }
        auto length = static_cast<uint32_t>(out.size() + 1);
        // i is at least 1 after an insertion, so old_i is 0 only for the first number.
        bias = adapt(i - old_i, length, old_i == 0);
        if (i / length > k_max - n)
            return std::nullopt;
        // The quotient must be taken before i is reduced to the remainder.
        n += i / length;
        i %= length;
        if (n > 0x10FFFF)
            return std::nullopt;
        out.insert(out.begin() + i, static_cast<char32_t>(n));
        // Moves past the inserted character, so that the next number counts from the position
        // after it.
        ++i;
    }
    return out;
}

Result<std::string> domain_to_ascii(std::u32string_view domain)
{
    std::string ascii;
    if (is_ascii(domain)) {
        for (char32_t c : domain)
            ascii += static_cast<char>(ascii_lower(c));
    } else {
        TRY_ASSIGN(ascii, uts46_to_ascii(domain));
    }
    // Covers both branches: an empty input, and one made up only of ignored code points such as
    // U+00AD.
    if (ascii.empty())
        return fail("empty domain");
    return ascii;
}

}

namespace tideloom {

Result<std::string> domain_to_ascii(std::string_view domain)
{
    // Ill-formed bytes reach the conversion as U+FFFD, which is not ASCII, so such a domain takes
    // the full path.
    return url_detail::domain_to_ascii(url_detail::utf8_decode(domain));
}

}
