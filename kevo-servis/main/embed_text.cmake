# Writes a C++ source that holds a text file as a character array.
# Run with cmake -P and these variables:
#   INPUT     the file to embed
#   OUTPUT    the source file to write
#   FUNCTION  the name of the function (namespace kevo) that returns the text
file(READ "${INPUT}" _hex HEX)
# Sixteen bytes a line, as character constants of an array.
string(REPEAT "[0-9a-f]" 32 _line_of_hex)
string(REGEX REPLACE "(${_line_of_hex})" "\\1\n    " _bytes "${_hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _bytes "${_bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated at build time from ${INPUT}; do not edit.
#include <string_view>

namespace kevo {

namespace {

const char kText[] = {
    ${_bytes}
};

}  // namespace

std::string_view ${FUNCTION}()
{
    return {kText, sizeof kText};
}

}  // namespace kevo
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
