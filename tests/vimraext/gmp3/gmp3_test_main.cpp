// The library writes its trace and log files into the working directory, so
// the whole run happens in a scratch directory with the log sink installed.
#include "base/frame.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QTemporaryDir scratch;
    if (!scratch.isValid() || !QDir::setCurrent(scratch.path())) {
        return 1;
    }
    vimraext::installLogSink();
    return RUN_ALL_TESTS();
}
