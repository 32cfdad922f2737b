#include "platform/executable_path.h"

#include <QFileInfo>

namespace vimraext {

QString executablePath()
{
    // The kernel's link names the file even when the program was started
    // through a relative path or a symbolic link.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

}  // namespace vimraext
