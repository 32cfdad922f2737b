// splitElements and parseElement on arbitrary bytes: the split covers the
// whole input or nothing, and every element of it that parses uses exactly
// its own size (the others are those with an empty value).
#include "ExtDevice/gmp3_util/gmp3_codec.h"
#include "fuzz_quiet_log.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    dropLibraryLogLines();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    vimraext::parseElement(bytes);
    int total = 0;
    for (const QByteArray& element : vimraext::splitElements(bytes)) {
        const vimraext::ParsedElement parsed = vimraext::parseElement(element);
        if (parsed.ok && parsed.size != element.size()) {
            std::abort();
        }
        total += element.size();
    }
    if (total != 0 && total != bytes.size()) {
        std::abort();
    }
    return 0;
}
