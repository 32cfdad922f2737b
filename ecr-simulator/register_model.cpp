/*
 * Holds the register's screen, session flags and counters, and turns screen changes into state
 * reports sent through the outlet. Handlers found in CommandTable receive a Command, whose streams
 * read the request and build the answer, and act on the model through it. Screen changes go
 * through setScreen(), which drops repeats, while reset() sets the screen silently. Delayed steps
 * carry the generation they were scheduled in, so a reset cancels them without tracking timers.
 */
#include "register_model.h"

#include <QIODevice>
#include <QTimer>

#include <iterator>

namespace sim {

namespace {

constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_4_6;

// Each stream needs these settings before its first read or write, because the version decides how
// Qt types are encoded. Both ends have to agree on it.
void prepare(QDataStream& stream)
{
    stream.setVersion(kStreamVersion);
    stream.setByteOrder(QDataStream::BigEndian);
}

}  // namespace

Model modelOfSerial(const QByteArray& serial)
{
    if (serial.startsWith("KQ")) {
        return Model::T410;
    }
    if (serial.startsWith("ZW")) {
        return Model::T870;
    }
    if (serial.startsWith("VIMRA")) {
        return Model::T410;
    }
    if (serial.startsWith("X4")) {
        return Model::T870;
    }
    return Model::Other;
}

QString ecrStateName(int32_t state)
{
    static const char* const kNames[] = {
        "Initialization",
        "Idle",
        "NotUsable",
        "Error",
        "Login",
        "Sale",
        "SaleWithInvoice",
        "MainMenu",
        "Reports",
        "ZReportRequired",
        "PrintingMerchantSlip",
        "InsertedCardCheck",
        "PaymentApplicationActive",
        "SaleWithCardPaymentCanceled",
    };
    // The array index is the state number, so the names must stay in EcrState order without gaps.
    if (state >= 0 && state < int32_t(std::size(kNames))) {
        return QString::fromLatin1(kNames[state]);
    }
    return QString("Ecr(%1)").arg(state);
}

QString saleStateName(int32_t state)
{
    switch (state) {
    case kSaleIdle: return "Idle";
    case kWaitingForInput: return "WaitingForInput";
    case kWaitingForTransactionCompleted: return "WaitingForTransactionCompleted";
    case kDataFinalized: return "DataFinalized";
    }
    return QString("Sale(%1)").arg(state);
}

void writeStateReport(QDataStream& out, const Screen& screen)
{
    // The 1 is the length of the list that holds the sale state. Main menu gives 7, 1, 0 in 12
    // bytes; a sale waiting for input in mode 0 gives 5, 1, 1, 0 in 16.
    out << qint32(screen.ecrState) << quint32(1) << qint32(screen.saleState);
    if (screen.ecrState == kSale) {
        out << qint32(screen.saleMode);
    }
}

QByteArray stateReport(const Screen& screen)
{
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    prepare(out);
    writeStateReport(out, screen);
    return body;
}

// ---- RegisterModel ------------------------------------------------------------

RegisterModel::RegisterModel(const QByteArray& serial, Options& options, RegisterOutlet& outlet)
    : serial_(serial), options_(options), outlet_(outlet)
{
    reset();
}

void RegisterModel::reset()
{
    // Raising the generation makes steps still waiting in after() do nothing when their timer
    // fires.
    ++generation_;
    // Destroys the handlers' data; references obtained earlier from extension() dangle from here
    // on.
    extensions_.clear();
    loginDue_ = options_.flag("login-due");
    zReportDue_ = options_.flag("z-report-due");
    receiptNumber_ = 1;
    zNumber_ = 1;
    Screen start;
    // A due login comes before a due Z report; restingScreen() brings up the Z report once the
    // login is done. The start-state option counts only when neither is due.
    start.ecrState = loginDue_ ? kLogin : (zReportDue_ ? kZReportRequired : options_.number("start-state"));
    // Assigned directly, not through setScreen(), so no state report goes out. The constructor
    // also comes through here.
    screen_ = start;
}

void RegisterModel::setScreen(int32_t ecrState, int32_t saleState, int32_t saleMode)
{
    Screen next;
    next.ecrState = ecrState;
    // On other screens the arguments are ignored and the defaults stay, so two calls that differ
    // only in sale state compare equal below and send one report.
    if (ecrState == kSale) {
        next.saleState = saleState;
        next.saleMode = saleMode;
    }
    if (next == screen_) {
        return;
    }
    // Stored before reporting, because reportState() reads screen_.
    screen_ = next;
    reportState();
}

void RegisterModel::reportState()
{
    // The event is announced only if the message went out, so without a work connection the screen
    // changes with no state line.
    if (outlet_.sendMessage(kStateReportMessage, stateReport(screen_))) {
        outlet_.announce(QString("state %1 %2 %3").arg(screen_.ecrState).arg(screen_.saleState).arg(screen_.saleMode));
    }
}

int32_t RegisterModel::restingScreen() const
{
    return zReportDue_ ? kZReportRequired : kMainMenu;
}

bool RegisterModel::completeLogin()
{
    if (screen_.ecrState != kLogin) {
        return false;
    }
    // The flag is cleared here, but zReportDue_ stays set until closeZPeriod().
    loginDue_ = false;
    setScreen(restingScreen());
    return true;
}

bool RegisterModel::logout()
{
    if (screen_.ecrState == kSale || screen_.ecrState == kSaleWithInvoice) {
        return false;
    }
    loginDue_ = true;
    setScreen(kLogin);
    return true;
}

// Leaves the screen as it is; the caller moves on, for which restingScreen() gives the main menu
// after this call.
void RegisterModel::closeZPeriod()
{
    ++zNumber_;
    receiptNumber_ = 1;
    zReportDue_ = false;
}

void RegisterModel::sendApplicationMessage(int32_t type, const QByteArray& data)
{
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    prepare(out);
    // A QByteArray is streamed with its 32-bit length in front, so the body is type, length, data.
    out << qint32(type) << data;
    outlet_.sendMessage(kApplicationMessage, body);
}

void RegisterModel::sendUiMessage(const QByteArray& body)
{
    outlet_.sendMessage(kUiMessage, body);
}

void RegisterModel::after(int ms, std::function<void()> step)
{
    // Copied now and compared when the timer fires: a step scheduled in generation 1 is skipped
    // once reset() has made it 2. The lambda keeps a bare this, so the model must outlive its
    // pending timers.
    const uint64_t scheduledIn = generation_;
    QTimer::singleShot(ms, [this, scheduledIn, step = std::move(step)]() {
        if (scheduledIn == generation_) {
            step();
        }
    });
}

// ---- Command ------------------------------------------------------------------

Command::Command(int32_t code, const QByteArray& fields, RegisterModel& model)
    : code_(code), fields_(fields), in_(fields_), out_(&answer_, QIODevice::WriteOnly), model_(model)
{
    // The answer stream writes straight into answer_, so answerBody() is complete as soon as the
    // handler returns.
    prepare(in_);
    prepare(out_);
}

// ---- CommandTable -------------------------------------------------------------

CommandTable& CommandTable::instance()
{
    // Created on first use, so registrations in different source files work whatever order their
    // static objects are initialised in.
    static CommandTable table;
    return table;
}

void CommandTable::add(const CommandEntry& entry)
{
    // emplace() keeps the first handler of a code; a later one is not installed, and its code is
    // recorded.
    if (!handlers_.emplace(entry.code, entry.handler).second) {
        duplicates_.push_back(entry.code);
    }
}

CommandHandler CommandTable::find(int32_t code) const
{
    auto it = handlers_.find(code);
    return it == handlers_.end() ? nullptr : it->second;
}

}  // namespace sim
