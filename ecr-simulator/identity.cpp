#include "identity.h"

#include "register_model.h"

#include <QFile>

namespace sim {

namespace {

// The test PKI directory of the build, compiled in (see cmake/TestPki.cmake).
const char kTestPkiDir[] = VIMRA_SIMULATOR_TEST_PKI_DIR;

QString testPkiFile(const QString& name)
{
    return QString::fromUtf8(kTestPkiDir) + "/" + name;
}

// The test PKI's base name (without .pem/.key) of the chosen certificate.
bool testPkiBaseName(const Options& options, const QByteArray& serial, QString* baseName, QString* error)
{
    const QString kind = options.text("certificate");
    if (kind == "outsider" || kind == "expired") {
        *baseName = kind;
        return true;
    }
    if (kind != "device") {
        *error = QString("unknown --certificate %1").arg(kind);
        return false;
    }
    // The default serial has one certificate under each intermediate; the
    // other serials of the test PKI have one each.
    const QString perIssuer = QString("ecr-%1-ca%2").arg(QString::fromLatin1(serial)).arg(options.number("issuer"));
    const QString single = QString("ecr-%1").arg(QString::fromLatin1(serial));
    if (QFile::exists(testPkiFile(perIssuer + ".pem"))) {
        *baseName = perIssuer;
    } else if (QFile::exists(testPkiFile(single + ".pem"))) {
        *baseName = single;
    } else {
        // A serial the test PKI has no certificate for presents the default
        // device certificate: the library does not compare names.
        *baseName = QString("ecr-KQ0000000001-ca%1").arg(options.number("issuer"));
    }
    return true;
}

bool readFile(const QString& path, QByteArray* content, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QString("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    *content = file.readAll();
    return true;
}

QByteArray modelName(Model model)
{
    switch (model) {
    case Model::T410: return "T410";
    case Model::T870: return "T870";
    case Model::Other: break;
    }
    return "SIM";
}

}  // namespace

bool loadIdentity(const Options& options, EcrIdentity* identity, QString* error)
{
    const QByteArray serial = options.text("serial").toLatin1();
    if (serial.size() != 12) {
        *error = QString("--serial must have 12 characters, not %1").arg(serial.size());
        return false;
    }
    QString certPath = options.text("cert");
    QString keyPath = options.text("key");
    if (certPath.isEmpty() != keyPath.isEmpty()) {
        *error = "--cert and --key go together";
        return false;
    }
    if (certPath.isEmpty()) {
        QString baseName;
        if (!testPkiBaseName(options, serial, &baseName, error)) {
            return false;
        }
        certPath = testPkiFile(baseName + ".pem");
        keyPath = testPkiFile(baseName + ".key");
    }
    identity->serial = serial;
    identity->brand = "VIMRA";
    identity->modelName = modelName(modelOfSerial(serial));
    return readFile(certPath, &identity->certificatePem, error) && readFile(keyPath, &identity->privateKeyPem, error);
}

}  // namespace sim
