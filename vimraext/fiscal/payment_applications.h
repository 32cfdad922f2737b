// Payment applications on the ECR and the application messages (type 525) sent
// to them; those they send are decoded by the worker (connection/ecr_messages.h).
#pragma once

#include "base/export_frame.h"
#include "fiscal/layer.h"

#include <QByteArray>

#include <cstdint>

namespace vimraext {

// Requests made of the command code alone, answered by the accepted flag.
int32_t openEftPosApplication(const ExportDevice& device, uint32_t timeoutMs);
int32_t openMealCardApplication(const ExportDevice& device, uint32_t timeoutMs);
int32_t openCollectionApplication(const ExportDevice& device, uint32_t timeoutMs);
int32_t readActiveCollectionApplications(const ExportDevice& device, uint32_t timeoutMs, int32_t* applications);
// Exactly contentLength bytes of content as a message of messageType (1 or 4).
int32_t sendApplicationMessage(const ExportDevice& device, uint32_t timeoutMs, int32_t messageType, const char* content,
                               int32_t contentLength);

// The accepted flag and the value written as the ECR sends it.
int32_t decodeCollectionApplicationsAnswer(const QByteArray& body, int32_t* applications);

}  // namespace vimraext
