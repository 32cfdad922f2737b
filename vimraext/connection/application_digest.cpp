#include "connection/application_digest.h"

#include "connection/pairing.h"
#include "platform/executable_path.h"

#include <QFile>

#include <mutex>

namespace vimraext {

bool computeApplicationDigest(QByteArray* digest)
{
    QFile executable(executablePath());
    if (executablePath().isEmpty() || !executable.open(QIODevice::ReadOnly))
        return false;
    *digest = appDigest(executable.readAll());
    return true;
}

QByteArray cachedApplicationDigest()
{
    static std::mutex lock;
    static QByteArray* const cached = new QByteArray;
    std::lock_guard<std::mutex> guard(lock);
    if (cached->isEmpty())
        computeApplicationDigest(cached);
    return *cached;
}

}  // namespace vimraext
