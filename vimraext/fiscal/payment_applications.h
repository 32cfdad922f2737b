// Payment applications on the ECR and the application messages (type 525)
// exchanged with them in both directions.
#pragma once

#include <QByteArray>

#include <cstdint>

namespace vimraext {

// An application message body: int32 message type, then the content as a byte
// string. False when the body does not decode (the message is then dropped).
bool parseApplicationMessage(const QByteArray& body, int32_t* messageType, QByteArray* content);

// The accepted flag and the value written as the ECR sends it.
int32_t decodeCollectionApplicationsAnswer(const QByteArray& body, int32_t* applications);

}  // namespace vimraext
