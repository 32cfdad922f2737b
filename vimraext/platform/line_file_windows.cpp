#include "platform/line_file.h"

#include <cstdio>

namespace vimraext {

// Windows keeps an open file from being deleted or renamed, which a host's
// log rotation relies on, so each write opens and closes the file (text
// mode: line ends become CR LF).
LineFile::LineFile(const char* fileName) : fileName_(fileName) {}

LineFile::~LineFile() = default;

void LineFile::append(const char* bytes, size_t size)
{
    std::FILE* file = std::fopen(fileName_, "a");
    if (!file)
        return;
    std::fwrite(bytes, 1, size, file);
    std::fclose(file);
}

}  // namespace vimraext
