// Diagnostic lines of the library would flood the fuzzer's output; they are
// dropped in every fuzz target.
#pragma once

#include <QtGlobal>

inline void dropLibraryLogLines()
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
}
