/*
 * Reads the whole executable into memory to digest it, and shares one mutex-guarded result between
 * threads.
 */
#include "connection/application_digest.h"

#include "common/annotated_mutex.h"
#include "connection/pairing.h"
#include "platform/executable_path.h"

#include <QFile>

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
    static locking::Mutex lock;
    static QByteArray* const cached PT_GUARDED_BY(lock) = new QByteArray;
    const locking::MutexLock guard(lock);
    // A failed read leaves the buffer untouched and so still empty, which makes the next call try
    // again.
    if (cached->isEmpty())
        computeApplicationDigest(cached);
    return *cached;
}

}  // namespace vimraext
