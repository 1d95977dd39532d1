#pragma once

// Reads a record from JSON text the way a command reads its argument: strictly parsed, then `read`.

#include "base/json_reader.h"

#include <string_view>

namespace tideloom::test {

template<typename Read>
auto read_json(std::string_view json, Read read) -> decltype(read(std::declval<JsonValue>()))
{
    auto document = parse_json_strict(json);
    if (!document)
        return fail(document.error());
    return read(document->root());
}

}
