# Writes INPUT as a raw string literal into OUTPUT; bytes are kept exactly (CR LF included).
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}; do not edit.\n#pragma once\n#include <string_view>\nnamespace tideloom::embedded {\ninline constexpr char ${NAME}_bytes[] = {${bytes} '\\0'};\ninline constexpr std::string_view ${NAME}{${NAME}_bytes, sizeof(${NAME}_bytes) - 1};\n}\n")
