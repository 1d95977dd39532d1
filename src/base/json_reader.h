#pragma once

// Strict JSON for text that comes from outside the program (page command arguments, the update
// manifest), and a reader that maps such JSON onto small records.
//
// parse_json_strict accepts exactly one JSON value (RFC 8259) with only JSON white space around it:
// no byte order mark, comments, trailing commas or ill-formed UTF-8. A key given twice in one object
// keeps its first value and is remembered, so that a record reader can refuse it.

#include "base/result.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tideloom {

// Deepest nesting of arrays and objects that parse_json_strict accepts. Our records nest three
// levels at most; the limit bounds the work that hostile text can cause in code that walks the
// tree recursively (nlohmann's copy, comparison and dump all recurse).
inline constexpr std::size_t max_json_depth = 128;

struct JsonTree;

// A view of one value inside a JsonDocument. Valid while the document lives, also after it moved.
class JsonValue {
public:
    // The value itself; include <nlohmann/json.hpp> to use it.
    nlohmann::json const& json() const { return *m_json; }

    bool is_null() const;
    bool is_object() const;
    bool is_array() const;

    // For an object: the (first) value of `key`, or nothing. Nothing for other kinds of value.
    std::optional<JsonValue> member(std::string_view key) const;

    // For an object: whether `key` occurred more than once in the text.
    bool has_duplicate_key(std::string_view key) const;
    // For an object: the keys that occurred more than once, in the order of their second occurrence.
    std::vector<std::string> const& duplicate_keys() const;

    // For an array: the number of elements and one element (index below size()). 0 for others.
    std::size_t size() const;
    JsonValue element(std::size_t index) const;

private:
    friend class JsonDocument;
    JsonValue(nlohmann::json const& json, JsonTree const& tree) : m_json(&json), m_tree(&tree) { }

    nlohmann::json const* m_json;
    JsonTree const* m_tree;
};

// A parsed JSON text. Move-only; the tree stays where it is when the document moves.
class JsonDocument {
public:
    JsonDocument(JsonDocument&&) noexcept;
    JsonDocument& operator=(JsonDocument&&) noexcept;
    ~JsonDocument();

    JsonValue root() const;

private:
    friend Result<JsonDocument> parse_json_strict(std::string_view text);
    explicit JsonDocument(std::unique_ptr<JsonTree> tree);

    std::unique_ptr<JsonTree> m_tree;
};

// Parses `text` as described at the top. A failure is one line such as
// "expected a value, found ']' at line 1 column 4"; it never quotes the text.
Result<JsonDocument> parse_json_strict(std::string_view text);

enum class Presence {
    Optional, // a missing field leaves the destination as it is: its default
    Required, // a missing field is an error naming it
};

// Reads one record given either as a JSON object (fields by name; unknown keys are ignored, a
// declared key given twice is an error) or as a JSON array holding the values in declaration order
// (missing trailing elements count as missing fields; more elements than fields is an error).
//
// Ask for the fields in declaration order. The first problem met is kept and later calls do
// nothing, so errors come in declaration order. Fields taking a std::optional are nullable: null
// and absent both leave the destination as it is. A record reads like its table:
//
//     void read_entry(RecordReader& reader, Entry& entry)
//     {
//         reader.require_array_elements(3);
//         reader.string("version", entry.version, Presence::Required);
//         reader.string("url", entry.url, Presence::Required);
//         reader.unsigned_integer("bytes", entry.bytes); // std::optional<std::uint64_t>
//     }
//     Result<Entry> entry = read_record<Entry>(value, read_entry);
class RecordReader {
public:
    // `path` names the record in error texts ("tracks[1]"); empty for the outermost record.
    explicit RecordReader(JsonValue value, std::string path = {});

    // Refuses the array form with fewer than `minimum` elements. Call before reading fields.
    void require_array_elements(std::size_t minimum);

    void string(std::string_view name, std::string& out, Presence presence = Presence::Optional);
    void string(std::string_view name, std::optional<std::string>& out);
    void boolean(std::string_view name, bool& out, Presence presence = Presence::Optional);
    void boolean(std::string_view name, std::optional<bool>& out);
    // Any JSON number, integers included.
    void number(std::string_view name, double& out, Presence presence = Presence::Optional);
    void number(std::string_view name, std::optional<double>& out);
    // An integer from 0 to 2^64 - 1 written without fraction or exponent.
    void unsigned_integer(std::string_view name, std::uint64_t& out, Presence presence = Presence::Optional);
    void unsigned_integer(std::string_view name, std::optional<std::uint64_t>& out);

    // A nested record, read by `read_fields(RecordReader&, T&)`.
    template<typename T, typename ReadFields>
    void record(std::string_view name, T& out, ReadFields read_fields, Presence presence = Presence::Optional);
    template<typename T, typename ReadFields>
    void record(std::string_view name, std::optional<T>& out, ReadFields read_fields);
    // An array of records, each read by `read_fields(RecordReader&, T&)`.
    template<typename T, typename ReadFields>
    void records(std::string_view name, std::vector<T>& out, ReadFields read_fields,
        Presence presence = Presence::Optional);

    // The first problem met, or an array form longer than the fields asked for.
    Status finish() const;

private:
    // The value of the next declared field, or nothing when it is missing or an error is pending.
    std::optional<JsonValue> next_field(std::string_view name, Presence presence);
    // Checks that `value` can hold a record; `expected` describes what would be allowed.
    bool check_record(std::string_view name, JsonValue value, std::string_view expected);
    // Takes over the nested reader's problem, if any; true when there was none.
    bool adopt(RecordReader const& nested);
    void fail_type(std::string_view name, std::string_view expected);
    std::string field_path(std::string_view name) const;

    template<typename Kind, typename T>
    void read_scalar(std::string_view name, T& out, Presence presence);
    template<typename Kind, typename T>
    void read_nullable(std::string_view name, std::optional<T>& out);

    JsonValue m_value;
    std::string m_path;
    std::size_t m_fields { 0 };
    std::optional<std::string> m_error;
};

template<typename T, typename ReadFields>
void RecordReader::record(std::string_view name, T& out, ReadFields read_fields, Presence presence)
{
    std::optional<JsonValue> value = next_field(name, presence);
    if (!value || !check_record(name, *value, "an object or an array"))
        return;
    RecordReader nested(*value, field_path(name));
    read_fields(nested, out);
    adopt(nested);
}

template<typename T, typename ReadFields>
void RecordReader::record(std::string_view name, std::optional<T>& out, ReadFields read_fields)
{
    std::optional<JsonValue> value = next_field(name, Presence::Optional);
    if (!value || value->is_null() || !check_record(name, *value, "an object, an array or null"))
        return;
    T item {};
    RecordReader nested(*value, field_path(name));
    read_fields(nested, item);
    if (adopt(nested))
        out = std::move(item);
}

template<typename T, typename ReadFields>
void RecordReader::records(std::string_view name, std::vector<T>& out, ReadFields read_fields, Presence presence)
{
    std::optional<JsonValue> value = next_field(name, presence);
    if (!value)
        return;
    if (!value->is_array())
        return fail_type(name, "an array");
    std::vector<T> items;
    items.reserve(value->size());
    for (std::size_t i = 0; i < value->size(); ++i) {
        std::string element_name = std::string(name) + "[" + std::to_string(i) + "]";
        JsonValue element = value->element(i);
        if (!check_record(element_name, element, "an object or an array"))
            return;
        T item {};
        RecordReader nested(element, field_path(element_name));
        read_fields(nested, item);
        if (!adopt(nested))
            return;
        items.push_back(std::move(item));
    }
    out = std::move(items);
}

// Reads a whole record from `value`; T's default member values are the fields' defaults.
template<typename T, typename ReadFields>
Result<T> read_record(JsonValue value, ReadFields read_fields)
{
    T record {};
    RecordReader reader(value);
    read_fields(reader, record);
    TRY(reader.finish());
    return record;
}

// parse_json_strict, then read_record.
template<typename T, typename ReadFields>
Result<T> parse_record(std::string_view text, ReadFields read_fields)
{
    TRY_ASSIGN(JsonDocument document, parse_json_strict(text));
    return read_record<T>(document.root(), read_fields);
}

}
