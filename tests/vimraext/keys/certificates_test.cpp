// Certificate and signature checks against the generated test PKI, and the
// CA set embedded in the library.
#include "ExtDevice/gmp3_util/ca_set.h"
#include "ExtDevice/gmp3_util/certificates.h"

#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

namespace vimraext {
namespace {

// A file that does not open fails the test but still returns, with an empty array, because ASSERT
// cannot be used in a function that returns a value.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

QByteArray pkiFile(const char* name)
{
    // The directory macro is a string literal, which the compiler joins with the slash before
    // QStringLiteral sees it.
    return readFile(QStringLiteral(VIMRA_TEST_PKI_DIR "/") + QLatin1String(name));
}

// Collects the library's log lines (they go through the toolkit's message
// handler) for the life of the object.
class LogCapture {
public:
    // The previous handler is kept and put back by the destructor, which is also why the object
    // must not be copied: a copy would restore it twice.
    LogCapture() { previous_ = qInstallMessageHandler(&LogCapture::collect); }
    ~LogCapture() { qInstallMessageHandler(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Hands over the collected lines and leaves the list empty, so each call returns only what was
    // logged since the last one.
    QStringList take() { return std::exchange(lines(), {}); }

private:
    // Qt takes a plain function pointer as handler, so collect has no object to write to and the
    // list has to be static. It is shared by all captures and outlives each of them.
    static QStringList& lines()
    {
        static QStringList collected;
        return collected;
    }
    static void collect(QtMsgType, const QMessageLogContext&, const QString& line) { lines().append(line); }

    QtMessageHandler previous_ = nullptr;
};

class Certificates : public ::testing::Test {
protected:
    // Declared before log_, so the bundle is read before the capture starts and messages from
    // reading it are not collected.
    const QByteArray caText_ = pkiFile("ca-bundle.pem");
    LogCapture log_;
};

TEST_F(Certificates, VerifiesChainsOfTheSetAndRefusesOthersWithTheReason)
{
    struct Case {
        const char* file;
        bool verifies;
        const char* logged;  // the whole log line of a refusal
    };
    const Case cases[] = {
        {"ecr-KQ0000000001-ca1.pem", true, nullptr},
        {"ecr-KQ0000000001-ca2.pem", true, nullptr},
        {"ecr-KQ0000000001-ca3.pem", true, nullptr},
        {"ecr-ZW0000000001.pem", true, nullptr},
        {"ecr-KQ0000000002.pem", true, nullptr},
        {"expired.pem", false, "Verification error: certificate has expired"},
        {"outsider.pem", false, "Verification error: self-signed certificate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(verifyDeviceCertificate(pkiFile(c.file), caText_), c.verifies);
        // Comparing the whole list requires exactly one line with the full text for a refusal and
        // silence for a success. Taking the lines also clears them for the next case.
        EXPECT_EQ(log_.take(), c.logged ? QStringList{QString::fromLatin1(c.logged)} : QStringList{});
    }
}

TEST_F(Certificates, UnreadableInputIsRefusedWithoutALogLine)
{
    const QByteArray device = pkiFile("ecr-KQ0000000001-ca1.pem");
    struct Case {
        const char* name;
        QByteArray certificate;
        QByteArray caText;
    };
    const Case cases[] = {
        {"empty certificate", QByteArray(), caText_},
        {"empty CA text", device, QByteArray()},
        {"not PEM", QByteArray("MIIB this is not a certificate"), caText_},
        {"PEM cut short", device.left(device.size() / 2), caText_},
        {"text ends at a zero byte before the PEM", QByteArray(1, '\0') + device, caText_},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(verifyDeviceCertificate(c.certificate, c.caText));
        // Silence separates input that could not be read from a certificate that was read and
        // refused, which logs its reason.
        EXPECT_TRUE(log_.take().isEmpty());
    }
    // Whatever follows the first zero byte is not read.
    EXPECT_TRUE(verifyDeviceCertificate(device + QByteArray(1, '\0') + "trailing junk", caText_));
}

TEST_F(Certificates, DamagedCaBlockIsSkippedAndTheOthersStillServe)
{
    // A run of characters that are not base64 in the middle of root 1.
    QByteArray damaged = caText_;
    // Finds the start of a line inside the first block. With a 28-byte BEGIN line and 65-byte
    // lines after it, line ends fall at offsets 27, 92 and 157; the search from 100 finds 157, so
    // the damage starts at 158. This relies on root 1 coming first in the bundle.
    const int insideRoot1 = damaged.indexOf('\n', 100) + 1;
    damaged.replace(insideRoot1, 8, "!!!!!!!!");
    EXPECT_TRUE(verifyDeviceCertificate(pkiFile("ecr-KQ0000000001-ca2.pem"), damaged));
    EXPECT_TRUE(verifyDeviceCertificate(pkiFile("ecr-KQ0000000001-ca3.pem"), damaged));
    EXPECT_FALSE(verifyDeviceCertificate(pkiFile("ecr-KQ0000000001-ca1.pem"), damaged));
    // Only the refusal of the ca1 certificate logs; the two successes before it add nothing.
    EXPECT_EQ(log_.take().size(), 1);

    // Line ends of another platform and text after the last block change nothing.
    QByteArray crlf = caText_;
    crlf.replace("\n", "\r\n");
    EXPECT_TRUE(verifyDeviceCertificate(pkiFile("ecr-KQ0000000001-ca1.pem"), crlf + "no end line here"));
}

TEST_F(Certificates, SignatureVerifiesOnlyForItsCertificateDataAndBytes)
{
    const QByteArray certificate = pkiFile("ecr-KQ0000000001-ca1.pem");
    // 255 bytes plus one make 256, the length of a value for a 2048-bit prime.
    const QByteArray data = QByteArray(255, '\x42') + '\x01';  // a public value
    const QByteArray signature = signSha256(pkiFile("ecr-KQ0000000001-ca1.key"), data);
    // Stops the test here if signing failed, since the cases below index byte 100 and cut the
    // signature to 255 bytes.
    ASSERT_EQ(signature.size(), 256);
    EXPECT_TRUE(verifySignature(certificate, data, signature));

    QByteArray flippedData = data;
    flippedData[0] = '\x43';
    QByteArray flippedSignature = signature;
    // Flipping one bit changes the byte whatever its value, which a fixed replacement could not
    // promise for a signature not known beforehand.
    flippedSignature[100] = static_cast<char>(flippedSignature[100] ^ 0x01);
    struct Case {
        const char* name;
        QByteArray certificate;
        QByteArray data;
        QByteArray signature;
    };
    // Each case departs from the verified triple in one argument only, so a refusal can be traced
    // to that argument. The outsider's signature is properly formed but made with another key.
    const Case cases[] = {
        {"another device's certificate", pkiFile("ecr-KQ0000000002.pem"), data, signature},
        {"data changed", certificate, flippedData, signature},
        {"signature changed", certificate, data, flippedSignature},
        {"signature cut short", certificate, data, signature.left(255)},
        {"empty signature", certificate, data, QByteArray()},
        {"signed by the outsider's key", certificate, data, signSha256(pkiFile("outsider.key"), data)},
        {"no certificate", QByteArray(), data, signature},
        {"certificate not PEM", QByteArray("garbage"), data, signature},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(verifySignature(c.certificate, c.data, c.signature));
    }
    EXPECT_TRUE(signSha256("not a key", data).isEmpty());
}

TEST_F(Certificates, EmbeddedSetIsTheBundleItWasBuiltFrom)
{
    const QByteArray embedded = caBundle();
    EXPECT_EQ(embedded, readFile(QStringLiteral(VIMRA_EMBEDDED_CA_BUNDLE)));
    // The build states through the macro which kind of set it embedded, and the library's own
    // answer must agree.
    EXPECT_EQ(caSetIsTestSet(), static_cast<bool>(VIMRA_EMBEDDED_CA_IS_TEST_SET));
    // The device certificates of the test PKI chain only to the test set, so these checks make
    // sense for that set alone.
    if (caSetIsTestSet()) {
        // The line feed is part of the pattern, so a block with other line ends or a missing final
        // one would not be counted.
        EXPECT_EQ(embedded.count("-----END CERTIFICATE-----\n"), 6);
        EXPECT_TRUE(verifyDeviceCertificate(pkiFile("ecr-KQ0000000001-ca1.pem"), embedded));
    }
}

TEST_F(Certificates, TestSetNoticeIsOneLineOnlyForTheTestSet)
{
    logTestCaSetNotice();
    const QStringList lines = log_.take();
    // With any other set embedded the notice must stay silent, and there is no line to look at
    // further.
    if (!caSetIsTestSet()) {
        EXPECT_TRUE(lines.isEmpty());
        return;
    }
    // Must be an ASSERT, because first() on an empty list is not allowed.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().contains("generated test CA set")) << lines.first().toStdString();
}

}  // namespace
}  // namespace vimraext
