/*
 * Checks the answer of readinessCheckLocked while the state it looks at is built up: application,
 * device record, cipher key, connection. Without one of the first three it is not ready with
 * detail 0; when only the connection is missing it is a communication failure with a detail of its
 * own. The state is shared by the whole process, so TearDown has to undo what the helpers set.
 */
#include "base/frame.h"
#include "base/state.h"
#include "connection/device_socket.h"

#include <QCoreApplication>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

using namespace vimraext;

namespace {

const QByteArray kSerial = "ABCDEFGHIJKL";

// Builds the process-wide state step by step and puts it back afterwards.
class ReadinessTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Static because QCoreApplication keeps references to argc and argv for as long as it
        // lives.
        static int argc = 1;
        static char name[] = "vimraext_api_tests";
        static char* argv[] = {name, nullptr};
        // A process may hold only one application. If another already exists, app_ stays null and
        // the delete at the end does nothing.
        if (!QCoreApplication::instance())
            app_ = new QCoreApplication(argc, argv);
    }
    static void TearDownTestSuite()
    {
        delete app_;
        app_ = nullptr;
    }

    void TearDown() override
    {
        LibraryState& s = state();
        // The state only borrows the application, so the pointer goes before the suite deletes the
        // object.
        s.application = nullptr;
        s.devices.setActiveSerial(QByteArray());
        s.devices.remove(kSerial);
        s.connections.withdraw(kSerial);
        setDetailCode(0);
    }

    static void initialise() { state().application = QCoreApplication::instance(); }
    static void addRecord(bool paired)
    {
        state().devices.setActiveSerial(kSerial);
        PairingRecord record;
        record.serialNumber = kSerial;
        // An unpaired record is one whose cipherKey stays empty.
        if (paired)
            record.cipherKey = QByteArray(32, '\x11');
        state().devices.store(kSerial, record);
    }
    // As the worker publishes a connection it attached.
    void connect()
    {
        // Never connected and gone on return: the check asks for a published entry, not a live
        // peer.
        QTcpSocket socket;
        state().connections.publish(kSerial, DeviceSocket::takeOver(&socket));
    }

    static QCoreApplication* app_;
};

QCoreApplication* ReadinessTest::app_ = nullptr;

TEST_F(ReadinessTest, NotInitialisedIsNotReadyEvenWithAConnectedDevice)
{
    addRecord(true);
    connect();
    // A stale code, to show that the check resets it.
    setDetailCode(520);
    EXPECT_EQ(readinessCheckLocked(), VIMRAEXT_NOT_READY);
    EXPECT_EQ(detailCode(), 0);
}

TEST_F(ReadinessTest, UnknownActiveDeviceIsNotReady)
{
    initialise();
    state().devices.setActiveSerial(kSerial);
    EXPECT_EQ(readinessCheckLocked(), VIMRAEXT_NOT_READY);
    EXPECT_EQ(detailCode(), 0);
    EXPECT_EQ(activeRecordLocked(), nullptr);
}

TEST_F(ReadinessTest, UnpairedDeviceIsNotReadyAlthoughConnected)
{
    initialise();
    addRecord(false);
    connect();
    EXPECT_EQ(readinessCheckLocked(), VIMRAEXT_NOT_READY);
    EXPECT_EQ(detailCode(), 0);
}

TEST_F(ReadinessTest, PairedDeviceWithoutConnectionIsACommunicationFailure)
{
    initialise();
    addRecord(true);
    EXPECT_EQ(readinessCheckLocked(), VIMRAEXT_COMM_FAILURE);
    EXPECT_EQ(detailCode(), VIMRAEXT_DETAIL_NO_CONNECTION);
}

TEST_F(ReadinessTest, PairedAndConnectedDeviceIsReady)
{
    initialise();
    addRecord(true);
    connect();
    setDetailCode(517);
    EXPECT_EQ(readinessCheckLocked(), VIMRAEXT_OK);
    EXPECT_EQ(detailCode(), 0);
    ASSERT_NE(activeRecordLocked(), nullptr);
    EXPECT_EQ(activeRecordLocked()->serialNumber, kSerial);
}

}  // namespace
