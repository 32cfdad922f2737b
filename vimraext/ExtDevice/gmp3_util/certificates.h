// Whether an ECR is genuine: its certificate must chain to the built-in CA
// set, and its signature over its key-agreement public value must verify
// under that certificate's key. Failures are only a false result.
#pragma once

#include "ExtDevice/gmp3_util/layer.h"

#include <QByteArray>

namespace vimraext {

// True when the PEM certificate (read up to its first zero byte) verifies
// against caText by standard X.509 path validation: a chain up to a
// self-signed root of the CA text, every signature on it, validity now; no
// purpose, name or revocation checks. caText is concatenated PEM blocks, each
// closed by its end line and a line feed; a block that does not parse is
// skipped. A failed validation logs "Verification error: <reason>"; empty
// input or an unreadable certificate gives false without a log line.
bool verifyDeviceCertificate(const QByteArray& certificatePem, const QByteArray& caText);

// True when signature is a valid SHA-256 signature over data under the public
// key of the PEM certificate (RSASSA-PKCS1-v1_5 for RSA keys).
bool verifySignature(const QByteArray& certificatePem, const QByteArray& data, const QByteArray& signature);

// The counterpart of verifySignature for the ECR side (simulated ECR, tests):
// the SHA-256 signature of data under a PEM private key; empty on failure.
QByteArray signSha256(const QByteArray& privateKeyPem, const QByteArray& data);

}  // namespace vimraext
