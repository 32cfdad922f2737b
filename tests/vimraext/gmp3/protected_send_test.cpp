// The two send operations up to the connection worker: what they refuse
// before anything is sent, and how a failed send is reported. The round trip
// through a running worker is covered with the simulated ECR elsewhere.
#include "connection/protected_send.h"

#include "base/frame.h"
#include "base/state.h"
#include "test_bytes.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

using namespace vimraext;

namespace {

// Both logs are looked up by bare name in the working directory, so the tests remove them before
// each check to see only fresh lines.
const char kLog[] = "libvimraext_log.txt";
const char kTrace[] = "libvimraext_trace.txt";
const QByteArray kSerial = "KQ0000000001";

class ProtectedSendTest : public testing::Test {
protected:
    // Pairs the shared state with a complete record and makes it the active one, so that a test
    // can take away exactly the one condition it is about.
    void SetUp() override
    {
        removeWorkingFile(kLog);
        removeWorkingFile(kTrace);
        PairingRecord record;
        record.serialNumber = kSerial;
        record.macKey = QByteArray(32, '\x11');
        record.cipherKey = QByteArray(32, '\x22');
        record.libraryNonce = QByteArray(16, '\x33');
        record.ecrNonce = QByteArray(16, '\x44');
        state().devices.store(kSerial, record);
        state().devices.setActiveSerial(kSerial);
        // A nonzero detail code serves two checks: a refusal must leave it at 520, and the log
        // line must carry it, as in "- 11 / 520".
        setDetailCode(520);
    }
    // The state outlives the fixture, so the record, the active serial and the detail code are all
    // put back for whatever test runs next.
    void TearDown() override
    {
        state().devices.remove(kSerial);
        state().devices.setActiveSerial(QByteArray());
        setDetailCode(0);
    }
};

// Gives both operations one signature so that the same cases run over each; the name is also the
// text expected in the error line.
struct SendOperation {
    const char* name;
    std::function<int32_t(const QByteArray&, QByteArray*)> call;
};

// send_encrypted has no answer to fill, so its adapter drops the pointer and the "untouched"
// checks only tell something about send_and_receive_encrypted.
const SendOperation kOperations[] = {
    {"send_and_receive_encrypted",
     [](const QByteArray& request, QByteArray* answer) {
         return send_and_receive_encrypted(1000, nullptr, request, answer);
     }},
    {"send_encrypted", [](const QByteArray& request, QByteArray*) { return send_encrypted(nullptr, request); }},
};

TEST_F(ProtectedSendTest, NothingIsSentWhenTheRequestCannotBeProtected)
{
    for (const SendOperation& operation : kOperations) {
        struct Case {
            const char* name;
            QByteArray request;
            bool paired;
        } cases[] = {
            {"empty request", QByteArray(), true},
            {"no active record", "request", false},
        };
        for (const Case& c : cases) {
            removeWorkingFile(kLog);
            removeWorkingFile(kTrace);
            if (!c.paired) {
                // No record is stored under this serial, so the lookup of the active device finds
                // nothing although the record of kSerial still exists.
                state().devices.setActiveSerial("KQ0000000009");
            }
            QByteArray answer = "untouched";
            EXPECT_EQ(operation.call(c.request, &answer), 11) << operation.name << ": " << c.name;
            EXPECT_EQ(answer, QByteArray("untouched"));
            EXPECT_EQ(detailCode(), 520);
            EXPECT_TRUE(readWorkingFile(kLog).contains(QStringLiteral("] ERROR: %1 - 11 / 520\n").arg(operation.name)))
                << operation.name << ": " << c.name;
            // The trace shows whether the send was reached at all. A trace file that was never
            // written reads as empty and passes too.
            EXPECT_FALSE(readWorkingFile(kTrace).contains(QStringLiteral("send_to_device")))
                << operation.name << ": " << c.name;
            // The next operation starts again with a case that needs the paired device.
            state().devices.setActiveSerial(kSerial);
        }
    }
}

TEST_F(ProtectedSendTest, AFailedSendIsACommunicationFailure)
{
    // Without a running worker nothing can be sent.
    for (const SendOperation& operation : kOperations) {
        removeWorkingFile(kLog);
        QByteArray answer = "untouched";
        EXPECT_EQ(operation.call("request", &answer), 2) << operation.name;
        EXPECT_EQ(answer, QByteArray("untouched"));
        const QString log = readWorkingFile(kLog);
        // One failure gives one error line, so a second report from a deeper layer would fail
        // here.
        EXPECT_EQ(log.count(QStringLiteral("ERROR")), 1) << operation.name;
        EXPECT_TRUE(log.contains(QStringLiteral("] ERROR: %1 - 2 / 520\n").arg(operation.name))) << operation.name;
    }
}

}  // namespace
