/*
 * Asks Windows for the path, doubling the buffer until the whole path fits.
 */
#include "platform/executable_path.h"

#include <windows.h>

#include <vector>

namespace vimraext {

QString executablePath()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return QString();
        // A truncated path returns the full buffer size, so only a smaller length is complete.
        if (length < buffer.size())
            return QString::fromWCharArray(buffer.data(), static_cast<int>(length));
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace vimraext
