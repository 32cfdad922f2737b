// Payment applications on the ECR and the application messages (type 525) sent
// to them; those they send are decoded by the worker (connection/ecr_messages.h).
#pragma once

#include "fiscal/layer.h"

#include <QByteArray>

#include <cstdint>

namespace vimraext {

// The accepted flag and the value written as the ECR sends it.
int32_t decodeCollectionApplicationsAnswer(const QByteArray& body, int32_t* applications);

}  // namespace vimraext
