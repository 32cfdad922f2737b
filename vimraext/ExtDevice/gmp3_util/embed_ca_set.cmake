# Writes the C++ source that embeds the CA set into the library.
# Run with cmake -P and these variables:
#   CA_BUNDLE    the PEM file to embed
#   OUTPUT       the source file to write
#   IS_TEST_SET  true when CA_BUNDLE is the generated test set
file(READ "${CA_BUNDLE}" _text)
if(NOT _text MATCHES "-----END CERTIFICATE-----")
  message(FATAL_ERROR "The CA set ${CA_BUNDLE} holds no PEM certificate")
endif()
file(READ "${CA_BUNDLE}" _hex HEX)
# Sixteen bytes a line, as character constants of an array.
string(REPEAT "[0-9a-f]" 32 _line_of_hex)
string(REGEX REPLACE "(${_line_of_hex})" "\\1\n    " _bytes "${_hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _bytes "${_bytes}")
if(IS_TEST_SET)
  set(_is_test true)
else()
  set(_is_test false)
endif()
file(WRITE "${OUTPUT}.tmp" "// Generated at build time from ${CA_BUNDLE}; do not edit.
#include \"ExtDevice/gmp3_util/ca_set.h\"

namespace vimraext {

namespace {

const char kCaBundle[] = {
    ${_bytes}
};

}  // namespace

QByteArray caBundle() {
    return QByteArray::fromRawData(kCaBundle, static_cast<int>(sizeof kCaBundle));
}

bool caSetIsTestSet() {
    return ${_is_test};
}

}  // namespace vimraext
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
