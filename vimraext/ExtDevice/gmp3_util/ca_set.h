// The CA certificates built into the library: the anchors an ECR's
// certificate must chain to. The set is embedded at build time from the PEM
// file named by the CMake cache variable VIMRAEXT_CA_BUNDLE, or from the
// generated test PKI when that variable is empty.
#pragma once

#include "ExtDevice/gmp3_util/layer.h"

#include <QByteArray>

namespace vimraext {

// The embedded CA set: concatenated PEM blocks, each closed by its end line
// and a line feed.
QByteArray caBundle();

// True when the library was built with the generated test CA set.
bool caSetIsTestSet();

// Called at initialise: a library built with the generated test CA set says so
// in one log line, so it is never mistaken for a production build. Writes
// nothing for a production set.
void logTestCaSetNotice();

}  // namespace vimraext
