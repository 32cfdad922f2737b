// Who the simulated ECR is: serial number, model, certificate and key.
#pragma once

#include "options.h"

#include <QByteArray>
#include <QString>

namespace sim {

struct EcrIdentity {
    QByteArray serial;  // exactly 12 characters
    QByteArray brand;
    QByteArray modelName;
    QByteArray certificatePem;
    QByteArray privateKeyPem;
};

// Builds the identity from --serial, --cert/--key or, without them, the test
// PKI files chosen by --certificate and --issuer. False with a message when
// the serial is not 12 characters or a file cannot be read.
bool loadIdentity(const Options& options, EcrIdentity* identity, QString* error);

}  // namespace sim
