// The application digest that pairing sends to the ECR: SHA-256 of the host
// program's executable file.
#pragma once

#include "connection/layer.h"

#include <QByteArray>

namespace vimraext {

// Reads the executable and digests it; false when the file cannot be read.
bool computeApplicationDigest(QByteArray* digest);

// The digest computed on first need and kept for the life of the process
// (a later change of the file does not change it); empty while the file
// could not be read.
QByteArray cachedApplicationDigest();

}  // namespace vimraext
