/*
 * Answers per-code-point questions (IDNA status, bidi class, joining type, combining class, mark
 * or not) and puts text into NFC. The lookups are binary searches over constant tables from the
 * included file, so they keep no state between calls but rely on each searched table being sorted.
 * NFC runs in three passes over the whole text: decompose, order the marks, recompose. Hangul
 * syllables bypass the tables in both directions.
 */
#include "base/url_unicode.h"

#include <algorithm>
#include <iterator>

namespace tideloom::url_detail {

namespace {

// Valid, Mapped (each code point of the row to the same string), Shifted (first + k to the pooled
// code point + k), Deviation, disallowed (X), Ignored.
enum RowStatus : uint8_t { V, M, S, D, X, I };

// A row stores no end: it reaches up to the next row's `first`, so the rows together cover every
// code point. `offset` matters only for M and S rows, and `length` only for M.
struct IdnaRow {
    char32_t first;
    RowStatus status;
    uint16_t offset; // into k_idna_mapping_pool
    uint8_t length;
};

struct ValueRange {
    char32_t first;
    char32_t last;
    uint8_t value;
};

struct Decomposition {
    char32_t code_point;
    uint16_t offset; // into k_decomposition_pool
    uint8_t length;
};

struct Composition {
    char32_t first;
    char32_t second;
    char32_t composite;
};

#include "base/url_unicode_tables.inc"

// Ranges must be sorted and must not overlap. The search finds the first range that starts after
// the code point, so the one before it is the only candidate; a code point in a gap gets the
// fallback.
template<size_t N>
uint8_t range_value(ValueRange const (&ranges)[N], char32_t code_point, uint8_t fallback)
{
    auto it = std::upper_bound(std::begin(ranges), std::end(ranges), code_point,
        [](char32_t c, ValueRange const& range) { return c < range.first; });
    if (it == std::begin(ranges))
        return fallback;
    --it;
    return code_point <= it->last ? it->value : fallback;
}

// Hangul syllables compose and decompose by arithmetic rather than by table.
constexpr char32_t k_hangul_s_base = 0xAC00;
constexpr char32_t k_hangul_l_base = 0x1100;
constexpr char32_t k_hangul_v_base = 0x1161;
// One below the first trailing consonant, so that a trailing index of 0 can mean "none".
constexpr char32_t k_hangul_t_base = 0x11A7;
constexpr char32_t k_hangul_l_count = 19;
constexpr char32_t k_hangul_v_count = 21;
constexpr char32_t k_hangul_t_count = 28;
constexpr char32_t k_hangul_n_count = k_hangul_v_count * k_hangul_t_count;
constexpr char32_t k_hangul_s_count = k_hangul_l_count * k_hangul_n_count;

void append_decomposition(std::u32string& out, char32_t code_point)
{
    if (code_point >= k_hangul_s_base && code_point < k_hangul_s_base + k_hangul_s_count) {
        char32_t index = code_point - k_hangul_s_base;
        // For U+D55C the index is 10588: 10588 / 588 = 18 gives U+1112, the remainder 4 / 28 = 0
        // gives U+1161, and 10588 % 28 = 4 gives U+11AB.
        out += k_hangul_l_base + index / k_hangul_n_count;
        out += k_hangul_v_base + (index % k_hangul_n_count) / k_hangul_t_count;
        if (index % k_hangul_t_count != 0)
            out += k_hangul_t_base + index % k_hangul_t_count;
        return;
    }
    auto it = std::lower_bound(std::begin(k_decompositions), std::end(k_decompositions), code_point,
        [](Decomposition const& d, char32_t c) { return d.code_point < c; });
    if (it == std::end(k_decompositions) || it->code_point != code_point) {
        out += code_point;
        return;
    }
    // Appended as it stands and not decomposed again, so a table entry has to hold the full
    // decomposition.
    out.append(k_decomposition_pool + it->offset, it->length);
}

char32_t compose_pair(char32_t first, char32_t second)
{
    if (first >= k_hangul_l_base && first < k_hangul_l_base + k_hangul_l_count
        && second >= k_hangul_v_base && second < k_hangul_v_base + k_hangul_v_count) {
        return k_hangul_s_base
            + ((first - k_hangul_l_base) * k_hangul_v_count + (second - k_hangul_v_base)) * k_hangul_t_count;
    }
    // Only a syllable without a trailing consonant, whose index is a multiple of 28, can take one:
    // U+D558 and U+11AB give U+D55C. The strict lower bound keeps out the "none" value.
    if (first >= k_hangul_s_base && first < k_hangul_s_base + k_hangul_s_count
        && (first - k_hangul_s_base) % k_hangul_t_count == 0
        && second > k_hangul_t_base && second < k_hangul_t_base + k_hangul_t_count) {
        return first + (second - k_hangul_t_base);
    }
    auto it = std::lower_bound(std::begin(k_compositions), std::end(k_compositions), std::pair { first, second },
        [](Composition const& c, std::pair<char32_t, char32_t> key) {
            return std::pair { c.first, c.second } < key;
        });
    // Zero means the pair has no composite; `to_nfc` tests for it as false.
    if (it == std::end(k_compositions) || it->first != first || it->second != second)
        return 0;
    return it->composite;
}

}

IdnaEntry idna_entry(char32_t code_point)
{
    auto it = std::upper_bound(std::begin(k_idna_rows), std::end(k_idna_rows), code_point,
        [](char32_t c, IdnaRow const& row) { return c < row.first; });
    --it; // the first row starts at U+0000
    switch (it->status) {
    case V:
        return { IdnaStatus::Valid, {} };
    case D:
        return { IdnaStatus::Deviation, {} };
    case X:
        return { IdnaStatus::Disallowed, {} };
    case I:
        return { IdnaStatus::Ignored, {} };
    case S:
        // A row starting at U+0041 with U+0061 in the pool would map U+0043 to U+0063.
        return { IdnaStatus::Mapped, std::u32string(1, k_idna_mapping_pool[it->offset] + (code_point - it->first)) };
    case M:
        break;
    }
    return { IdnaStatus::Mapped, std::u32string(k_idna_mapping_pool + it->offset, it->length) };
}

BidiClass bidi_class(char32_t code_point)
{
    return static_cast<BidiClass>(range_value(k_bidi_ranges, code_point, static_cast<uint8_t>(BidiClass::L)));
}

JoiningType joining_type(char32_t code_point)
{
    return static_cast<JoiningType>(range_value(k_joining_ranges, code_point, static_cast<uint8_t>(JoiningType::U)));
}

uint8_t combining_class(char32_t code_point)
{
    return range_value(k_combining_class_ranges, code_point, 0);
}

bool is_virama(char32_t code_point)
{
    return combining_class(code_point) == k_virama_class;
}

bool is_mark(char32_t code_point)
{
    return range_value(k_mark_ranges, code_point, 0) != 0;
}

std::u32string to_nfc(std::u32string_view text)
{
    std::u32string decomposed;
    for (char32_t c : text)
        append_decomposition(decomposed, c);

    // Canonical ordering: a stable sort of each run of non-starters by combining class.
    for (size_t i = 1; i < decomposed.size(); ++i) {
        uint8_t ccc = combining_class(decomposed[i]);
        if (ccc == 0)
            continue;
        size_t j = i;
        // The strict comparison keeps marks of equal class in their order, and a starter, being
        // class 0, stops the walk. Classes 230, 220 become 220, 230.
        while (j > 0 && combining_class(decomposed[j - 1]) > ccc) {
            std::swap(decomposed[j - 1], decomposed[j]);
            --j;
        }
    }

    // Canonical composition: each character joins the last starter unless something between them
    // blocks it (a starter, or a mark of the same or a higher class).
    std::u32string composed;
    size_t starter = std::u32string::npos;
    int last_class = -1;
    for (char32_t c : decomposed) {
        uint8_t ccc = combining_class(c);
        if (starter != std::u32string::npos) {
            // With nothing kept since the starter, nothing can block, whatever `last_class` says;
            // this lets two neighbouring starters join, as Hangul jamo do.
            bool adjacent = starter + 1 == composed.size();
            bool blocked = !adjacent && (last_class == 0 || last_class >= ccc);
            if (!blocked) {
                if (char32_t composite = compose_pair(composed[starter], c)) {
                    composed[starter] = composite;
                    // The absorbed character is not appended and leaves `last_class` alone, so it
                    // cannot block the next one: "a", U+0323, U+0302 becomes U+1EA1, then U+1EAD.
                    continue;
                }
            }
        }
        if (ccc == 0)
            starter = composed.size();
        last_class = ccc;
        composed += c;
    }
    return composed;
}

}
