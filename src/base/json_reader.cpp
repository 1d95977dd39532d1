#include "base/json_reader.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_map>

namespace tideloom {

using nlohmann::json;

struct JsonTree {
    json root;
    // Keys given more than once, for each object that had any: in the order first repeated, and as a
    // set, so that a document repeating every key stays linear to read and to check. An object_t lives
    // on the heap and keeps its address while the tree grows and when the document moves.
    struct RepeatedKeys {
        std::vector<std::string> in_order;
        std::set<std::string, std::less<>> known;
    };
    std::unordered_map<json::object_t const*, RepeatedKeys> duplicates;
};

namespace {

// Line and column (1-based, column in bytes) of the byte at `offset`; the end of the text counts
// as one more byte.
std::string position_text(std::string_view text, std::size_t offset)
{
    offset = std::min(offset, text.size());
    std::string_view before = text.substr(0, offset);
    std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    std::size_t line_start = before.rfind('\n');
    std::size_t column = line_start == std::string_view::npos ? offset + 1 : offset - line_start;
    return "at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Offset of the bracket that opens level `depth`, in text known to be valid JSON up to there.
std::size_t offset_of_depth(std::string_view text, std::size_t depth)
{
    std::size_t level = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++level == depth)
                return i;
        } else if (c == ']' || c == '}') {
            --level;
        }
    }
    return text.size();
}

// nlohmann names tokens in its own way; these are the names a reader of our errors expects.
std::string readable_token(std::string_view token, std::string_view context)
{
    if (token == "'[', '{', or a literal")
        return "a value";
    if (token == "string literal")
        return context == "object key" ? "an object key" : "a string";
    if (token == "number literal")
        return "a number";
    if (token == "true literal")
        return "true";
    if (token == "false literal")
        return "false";
    if (token == "null literal")
        return "null";
    // After an element only a separator or the closing bracket may follow.
    if (token == "']'" && context == "array")
        return "',' or ']'";
    if (token == "'}'" && context == "object")
        return "',' or '}'";
    return std::string(token);
}

// End of the number that the JSON grammar reads from `start`.
std::size_t number_end(std::string_view text, std::size_t start)
{
    auto digit = [&](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    std::size_t i = start;
    if (i < text.size() && text[i] == '-')
        ++i;
    if (i < text.size() && text[i] == '0')
        ++i;
    else
        while (digit(i))
            ++i;
    if (i < text.size() && text[i] == '.' && digit(i + 1)) {
        i += 2;
        while (digit(i))
            ++i;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t exponent = i + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-'))
            ++exponent;
        if (digit(exponent)) {
            i = exponent;
            while (digit(i))
                ++i;
        }
    }
    return i;
}

// Start of the lexically valid token that ends at `last`: nlohmann reports the position of a
// token's last byte, a reader wants its first.
std::size_t token_start(std::string_view text, std::size_t last, std::string_view token)
{
    if (last >= text.size())
        return last;
    if (token == "a string") {
        // Back to the opening quote: the first quote not preceded by an odd run of backslashes.
        for (std::size_t i = last; i-- > 0;) {
            std::size_t backslashes = 0;
            while (backslashes < i && text[i - 1 - backslashes] == '\\')
                ++backslashes;
            if (text[i] == '"' && backslashes % 2 == 0)
                return i;
        }
        return last;
    }
    if (token == "true" || token == "null")
        return last - 3;
    if (token == "false")
        return last - 4;
    if (token == "a number") {
        // Back over anything a number may hold, then forward number by number ("01" is two).
        std::size_t i = last;
        while (i > 0 && std::strchr("0123456789+-.eE", text[i - 1]) != nullptr)
            --i;
        while (i < last && text[i] != '-' && (text[i] < '0' || text[i] > '9'))
            ++i; // the "e" of a literal just before the number
        while (i < last) {
            std::size_t end = number_end(text, i);
            if (end > last)
                break;
            i = std::max(end, i + 1);
        }
        return i;
    }
    return last;
}

// Rewrites nlohmann's syntax error text ("syntax error while parsing <context> - unexpected <token>;
// expected <token>", or "... - <lexer message>; last read: '<input>'") into a short line that
// does not quote the input. `offset` is moved to the start of an unexpected token.
std::string describe_syntax_error(std::string_view what, std::string_view text, std::size_t& offset)
{
    constexpr std::string_view syntax_error = "syntax error while parsing ";
    std::size_t start = what.find(syntax_error);
    if (start == std::string_view::npos)
        return "invalid JSON";
    std::string_view rest = what.substr(start + syntax_error.size());
    std::size_t dash = rest.find(" - ");
    if (dash == std::string_view::npos)
        return "invalid JSON";
    std::string_view context = rest.substr(0, dash);
    rest = rest.substr(dash + 3);

    std::size_t last_read = rest.find("; last read: '");
    if (last_read != std::string_view::npos)
        return std::string(rest.substr(0, last_read));

    constexpr std::string_view unexpected = "unexpected ";
    constexpr std::string_view expected = "; expected ";
    if (rest.substr(0, unexpected.size()) != unexpected)
        return "invalid JSON";
    rest = rest.substr(unexpected.size());
    std::size_t expected_at = rest.find(expected);
    std::string found = readable_token(rest.substr(0, expected_at), {});
    offset = token_start(text, offset, found);
    if (expected_at == std::string_view::npos)
        return "unexpected " + found;
    return "expected " + readable_token(rest.substr(expected_at + expected.size()), context) + ", found " + found;
}

// Builds the tree from nlohmann's SAX events. A value under a key that its object already has is
// built aside and dropped, so the first value stays.
class TreeBuilder {
public:
    TreeBuilder(std::string_view text, JsonTree& tree) : m_text(text), m_tree(tree) { }

    bool null() { return place(nullptr); }
    bool boolean(bool value) { return place(value); }
    bool number_integer(json::number_integer_t value) { return place(value); }
    bool number_unsigned(json::number_unsigned_t value) { return place(value); }
    bool number_float(json::number_float_t value, json::string_t const&) { return place(value); }
    bool string(json::string_t& value) { return place(std::move(value)); }
    bool binary(json::binary_t&) { return false; } // JSON text has no binary values
    bool start_object(std::size_t) { return open(json::value_t::object); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(json::value_t::array); }
    bool end_array() { return close(); }

    bool key(json::string_t& key)
    {
        Frame const& top = m_stack.back();
        auto& object = top.value->get_ref<json::object_t&>();
        auto [slot, inserted] = object.try_emplace(std::move(key));
        if (inserted) {
            m_slot = &slot->second;
            m_slot_dropped = top.dropped;
            return true;
        }
        if (!top.dropped) {
            auto& keys = m_tree.duplicates[&object];
            if (keys.known.insert(slot->first).second)
                keys.in_order.push_back(slot->first);
        }
        m_dropped.push_back(std::make_unique<json>());
        m_slot = m_dropped.back().get();
        m_slot_dropped = true;
        return true;
    }

    bool parse_error(std::size_t position, std::string const&, json::exception const& error)
    {
        // nlohmann's position counts the offending byte (or the end of input) as read.
        std::size_t offset = position == 0 ? 0 : position - 1;
        std::string what;
        if (error.id == 406) {
            what = "number out of range";
            offset = token_start(m_text, offset, "a number");
        } else {
            what = describe_syntax_error(error.what(), m_text, offset);
        }
        m_error = what + " " + position_text(m_text, offset);
        return false;
    }

    std::string const& error() const { return m_error; }

private:
    struct Frame {
        json* value;
        bool dropped; // part of a value that a duplicate key brought
    };

    template<typename V>
    json* put(V&& value)
    {
        if (m_stack.empty()) {
            m_tree.root = json(std::forward<V>(value));
            return &m_tree.root;
        }
        json& parent = *m_stack.back().value;
        if (parent.is_array()) {
            auto& array = parent.get_ref<json::array_t&>();
            array.emplace_back(std::forward<V>(value));
            return &array.back();
        }
        *m_slot = json(std::forward<V>(value));
        return m_slot;
    }

    template<typename V>
    bool place(V&& value)
    {
        put(std::forward<V>(value));
        return true;
    }

    bool open(json::value_t kind)
    {
        if (m_stack.size() == max_json_depth) {
            std::size_t offset = offset_of_depth(m_text, max_json_depth + 1);
            m_error = "nested deeper than " + std::to_string(max_json_depth) + " levels " + position_text(m_text, offset);
            return false;
        }
        bool dropped = !m_stack.empty() && (m_stack.back().value->is_array() ? m_stack.back().dropped : m_slot_dropped);
        m_stack.push_back(Frame { put(kind), dropped });
        return true;
    }

    bool close()
    {
        m_stack.pop_back();
        return true;
    }

    std::string_view m_text;
    JsonTree& m_tree;
    std::vector<Frame> m_stack;
    json* m_slot { nullptr }; // where the value after the last key goes
    bool m_slot_dropped { false };
    std::vector<std::unique_ptr<json>> m_dropped;
    std::string m_error;
};

}

bool JsonValue::is_null() const { return m_json->is_null(); }
bool JsonValue::is_object() const { return m_json->is_object(); }
bool JsonValue::is_array() const { return m_json->is_array(); }

std::optional<JsonValue> JsonValue::member(std::string_view key) const
{
    if (!m_json->is_object())
        return std::nullopt;
    auto const& object = m_json->get_ref<json::object_t const&>();
    auto found = object.find(key);
    if (found == object.end())
        return std::nullopt;
    return JsonValue(found->second, *m_tree);
}

std::vector<std::string> const& JsonValue::duplicate_keys() const
{
    static std::vector<std::string> const none;
    if (!m_json->is_object())
        return none;
    auto found = m_tree->duplicates.find(&m_json->get_ref<json::object_t const&>());
    return found == m_tree->duplicates.end() ? none : found->second.in_order;
}

bool JsonValue::has_duplicate_key(std::string_view key) const
{
    if (!m_json->is_object())
        return false;
    auto found = m_tree->duplicates.find(&m_json->get_ref<json::object_t const&>());
    return found != m_tree->duplicates.end() && found->second.known.contains(key);
}

std::size_t JsonValue::size() const { return m_json->is_array() ? m_json->size() : 0; }

JsonValue JsonValue::element(std::size_t index) const { return JsonValue((*m_json)[index], *m_tree); }

JsonDocument::JsonDocument(std::unique_ptr<JsonTree> tree) : m_tree(std::move(tree)) { }
JsonDocument::JsonDocument(JsonDocument&&) noexcept = default;
JsonDocument& JsonDocument::operator=(JsonDocument&&) noexcept = default;
JsonDocument::~JsonDocument() = default;

JsonValue JsonDocument::root() const { return JsonValue(m_tree->root, *m_tree); }

Result<JsonDocument> parse_json_strict(std::string_view text)
{
    // nlohmann skips a leading byte order mark and takes a NUL byte for the end of the text; JSON
    // allows neither.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        return fail("unexpected byte order mark at line 1 column 1");
    if (std::size_t nul = text.find('\0'); nul != std::string_view::npos)
        return fail("unexpected NUL byte " + position_text(text, nul));

    auto tree = std::make_unique<JsonTree>();
    TreeBuilder builder(text, *tree);
    bool parsed = false;
    try {
        parsed = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true, false);
    } catch (json::exception const&) {
        return fail("invalid JSON");
    }
    if (!parsed)
        return fail(builder.error().empty() ? "invalid JSON" : builder.error());
    return JsonDocument(std::move(tree));
}

namespace {

struct StringKind {
    static constexpr std::string_view expected = "a string";
    static bool get(json const& value, std::string& out)
    {
        if (!value.is_string())
            return false;
        out = value.get_ref<std::string const&>();
        return true;
    }
};

struct BooleanKind {
    static constexpr std::string_view expected = "a boolean";
    static bool get(json const& value, bool& out)
    {
        if (!value.is_boolean())
            return false;
        out = value.get<bool>();
        return true;
    }
};

struct NumberKind {
    static constexpr std::string_view expected = "a number";
    static bool get(json const& value, double& out)
    {
        if (!value.is_number())
            return false;
        out = value.get<double>();
        return true;
    }
};

struct UnsignedKind {
    static constexpr std::string_view expected = "an unsigned 64-bit integer";
    static bool get(json const& value, std::uint64_t& out)
    {
        // nlohmann keeps non-negative integers unsigned, negative ones signed ("-0" among them), and
        // anything with a fraction, an exponent or beyond 2^64 - 1 as a float.
        if (value.is_number_unsigned())
            out = value.get<std::uint64_t>();
        else if (value.is_number_integer() && value.get<std::int64_t>() == 0)
            out = 0;
        else
            return false;
        return true;
    }
};

}

RecordReader::RecordReader(JsonValue value, std::string path) : m_value(value), m_path(std::move(path))
{
    if (!m_value.is_object() && !m_value.is_array()) {
        m_error = m_path.empty() ? "expected an object or an array"
                                 : "invalid type for `" + m_path + "`: expected an object or an array";
    }
}

void RecordReader::require_array_elements(std::size_t minimum)
{
    if (m_error || !m_value.is_array() || m_value.size() >= minimum)
        return;
    std::string where = m_path.empty() ? "" : " in `" + m_path + "`";
    m_error = "too few elements" + where + ": expected at least " + std::to_string(minimum) + ", got "
        + std::to_string(m_value.size());
}

std::string RecordReader::field_path(std::string_view name) const
{
    return m_path.empty() ? std::string(name) : m_path + "." + std::string(name);
}

std::optional<JsonValue> RecordReader::next_field(std::string_view name, Presence presence)
{
    std::size_t index = m_fields++;
    if (m_error)
        return std::nullopt;
    std::optional<JsonValue> value;
    if (m_value.is_array()) {
        if (index < m_value.size())
            value = m_value.element(index);
    } else {
        if (m_value.has_duplicate_key(name)) {
            m_error = "duplicate field `" + field_path(name) + "`";
            return std::nullopt;
        }
        value = m_value.member(name);
    }
    if (!value && presence == Presence::Required)
        m_error = "missing field `" + field_path(name) + "`";
    return value;
}

void RecordReader::fail_type(std::string_view name, std::string_view expected)
{
    m_error = "invalid type for `" + field_path(name) + "`: expected " + std::string(expected);
}

bool RecordReader::check_record(std::string_view name, JsonValue value, std::string_view expected)
{
    if (value.is_object() || value.is_array())
        return true;
    fail_type(name, expected);
    return false;
}

bool RecordReader::adopt(RecordReader const& nested)
{
    Status status = nested.finish();
    if (!status)
        m_error = status.error();
    return status.ok();
}

Status RecordReader::finish() const
{
    if (m_error)
        return fail(*m_error);
    if (m_value.is_array() && m_value.size() > m_fields) {
        std::string where = m_path.empty() ? "" : " in `" + m_path + "`";
        return fail("too many elements" + where + ": expected at most " + std::to_string(m_fields) + ", got "
            + std::to_string(m_value.size()));
    }
    return {};
}

template<typename Kind, typename T>
void RecordReader::read_scalar(std::string_view name, T& out, Presence presence)
{
    std::optional<JsonValue> value = next_field(name, presence);
    if (value && !Kind::get(value->json(), out))
        fail_type(name, Kind::expected);
}

template<typename Kind, typename T>
void RecordReader::read_nullable(std::string_view name, std::optional<T>& out)
{
    std::optional<JsonValue> value = next_field(name, Presence::Optional);
    if (!value || value->is_null())
        return;
    T item {};
    if (Kind::get(value->json(), item))
        out = std::move(item);
    else
        fail_type(name, std::string(Kind::expected) + " or null");
}

void RecordReader::string(std::string_view name, std::string& out, Presence presence)
{
    read_scalar<StringKind>(name, out, presence);
}

void RecordReader::string(std::string_view name, std::optional<std::string>& out)
{
    read_nullable<StringKind>(name, out);
}

void RecordReader::boolean(std::string_view name, bool& out, Presence presence)
{
    read_scalar<BooleanKind>(name, out, presence);
}

void RecordReader::boolean(std::string_view name, std::optional<bool>& out)
{
    read_nullable<BooleanKind>(name, out);
}

void RecordReader::number(std::string_view name, double& out, Presence presence)
{
    read_scalar<NumberKind>(name, out, presence);
}

void RecordReader::number(std::string_view name, std::optional<double>& out)
{
    read_nullable<NumberKind>(name, out);
}

void RecordReader::unsigned_integer(std::string_view name, std::uint64_t& out, Presence presence)
{
    read_scalar<UnsignedKind>(name, out, presence);
}

void RecordReader::unsigned_integer(std::string_view name, std::optional<std::uint64_t>& out)
{
    read_nullable<UnsignedKind>(name, out);
}

}
