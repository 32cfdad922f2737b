// The simulated register: its screen (ECR state, sale state, sale mode), the
// session flags and counters, and the table that maps command codes to the
// functions that carry the commands out.
//
// Adding a command handler
// ------------------------
// 1. In a file under ecr-simulator/register/, write one function per command:
//
//        void handleLogin(sim::Command& command)
//        {
//            bool accepted = command.reg().completeLogin();
//            command.out() << accepted;
//        }
//
//    command.in() reads the request fields that follow the command code
//    (QDataStream, Qt_4_6, big-endian); command.out() writes the answer body,
//    which the core sends as a message of type 516. For a request the library
//    sends without waiting for an answer, call command.noAnswer().
//    Change the register only through command.reg(): setScreen() sends the
//    state report (515) for you; after() runs a later step (card payment,
//    printing) on the event loop; sendApplicationMessage() sends 525.
//    Data of your own (sale lines, totals) lives in command.reg().extension<T>(),
//    one default-constructed T per register, so it is reset with the register.
//
// 2. Add one line per command to a table in the same file, and register it:
//
//        const sim::CommandEntry kSessionCommands[] = {
//            {1, handleLogin},
//            {2, handleLogout},
//        };
//        const sim::CommandTableRegistration registerSession(kSessionCommands);
//
// 3. List the file in ecr-simulator/register/CMakeLists.txt:
//
//        target_sources(ecr-simulator PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/session.cpp)
//
//    The files are compiled into the simulator executable itself, so the
//    registration objects always run before main(). A code registered twice
//    makes the simulator refuse to start (it names the code on stderr).
//
// Options of your handlers (card outcome, printing time, ...) are read with
// command.reg().options(); new ones are registered the same way with an
// OptionRegistration (options.h) and then appear in --help.
#pragma once

#include "options.h"

#include <QByteArray>
#include <QDataStream>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace sim {

// The ECR's own state numbers, passed through unchanged by the library.
enum EcrState : int32_t {
    kInitialization = 0,
    kIdle = 1,
    kNotUsable = 2,
    kError = 3,
    kLogin = 4,
    kSale = 5,
    kSaleWithInvoice = 6,
    kMainMenu = 7,
    kReports = 8,
    kZReportRequired = 9,
    kPrintingMerchantSlip = 10,
    kInsertedCardCheck = 11,
    kPaymentApplicationActive = 12,
    kSaleWithCardPaymentCanceled = 13,
};

enum SaleState : int32_t {
    kSaleIdle = 0,
    kWaitingForInput = 1,
    kWaitingForTransactionCompleted = 6,
    kDataFinalized = 15,
};

// The names of the state numbers; "Ecr(%d)" and "Sale(%d)" for numbers without one.
QString ecrStateName(int32_t state);
QString saleStateName(int32_t state);

// Message types of the plaintexts the ECR sends.
constexpr uint32_t kUiMessage = 513;
constexpr uint32_t kStateReportMessage = 515;
constexpr uint32_t kAnswerMessage = 516;
constexpr uint32_t kApplicationMessage = 525;

enum class Model { T410, T870, Other };
// "KQ"/"VIMRA" give T410, "ZW"/"X4" T870 (prefix tested case-sensitively in that order).
Model modelOfSerial(const QByteArray& serial);

struct Screen {
    int32_t ecrState = kMainMenu;
    int32_t saleState = kSaleIdle;
    int32_t saleMode = 0;

    bool operator==(const Screen& other) const
    {
        return ecrState == other.ecrState && saleState == other.saleState && saleMode == other.saleMode;
    }
};

// A state report: int32 ECR state, list of int32 holding the sale state,
// and the int32 sale mode only when the ECR state is Sale.
void writeStateReport(QDataStream& out, const Screen& screen);
QByteArray stateReport(const Screen& screen);

// Where the register's messages and events go; the connection side
// implements it.
class RegisterOutlet {
public:
    virtual ~RegisterOutlet() = default;
    // Sends an unsolicited message (type + body) on the paired work connection;
    // false when there is none.
    virtual bool sendMessage(uint32_t type, const QByteArray& body) = 0;
    // One line on standard output for the tests.
    virtual void announce(const QString& line) = 0;
};

class RegisterModel {
public:
    RegisterModel(const QByteArray& serial, Options& options, RegisterOutlet& outlet);

    Model model() const { return modelOfSerial(serial_); }
    Options& options() { return options_; }

    // ---- Screen ------------------------------------------------------------
    const Screen& screen() const { return screen_; }
    int32_t ecrState() const { return screen_.ecrState; }
    int32_t saleState() const { return screen_.saleState; }
    int32_t saleMode() const { return screen_.saleMode; }
    // Moves to a new screen and sends a state report when anything changed.
    // Outside Sale the sale state and mode are always reported as 0.
    void setScreen(int32_t ecrState, int32_t saleState = kSaleIdle, int32_t saleMode = 0);
    // Sends the current state report even if nothing changed.
    void reportState();

    // ---- Session -----------------------------------------------------------
    // On the login screen: logs the cashier in and moves to the Z report
    // screen when one is due, else to the main menu. False elsewhere.
    bool completeLogin();
    // Logs out: the login screen. False while a receipt is open.
    bool logout();
    // The screen after login or after a Z report: Z report when due, else main menu.
    int32_t restingScreen() const;

    // ---- Counters ----------------------------------------------------------
    // Number of the current (or next) receipt within the Z period, from 1.
    uint32_t receiptNumber() const { return receiptNumber_; }
    void advanceReceiptNumber() { ++receiptNumber_; }
    // Number of the current Z period, from 1; a Z report closes it.
    uint32_t zNumber() const { return zNumber_; }
    // Closes the Z period: the next Z number, receipt numbers from 1, no Z report due.
    void closeZPeriod();

    // ---- Messages and timing -----------------------------------------------
    void sendApplicationMessage(int32_t type, const QByteArray& data);
    void sendUiMessage(const QByteArray& body);
    void event(const QString& line) { outlet_.announce(line); }
    // Runs step on the event loop after ms milliseconds (0: at the next turn).
    // Steps scheduled before reset() are dropped.
    void after(int ms, std::function<void()> step);

    // ---- Handler data ------------------------------------------------------
    template <typename T> T& extension()
    {
        auto& slot = extensions_[std::type_index(typeid(T))];
        if (!slot) {
            slot = std::shared_ptr<void>(new T(), [](void* p) { delete static_cast<T*>(p); });
        }
        return *static_cast<T*>(slot.get());
    }

    // Back to the screen, flags and counters of the start; handler data dropped.
    void reset();

private:
    QByteArray serial_;
    Options& options_;
    RegisterOutlet& outlet_;
    Screen screen_;
    bool loginDue_ = false;
    bool zReportDue_ = false;
    uint32_t receiptNumber_ = 1;
    uint32_t zNumber_ = 1;
    uint64_t generation_ = 0;  // bumped by reset() so older scheduled steps are dropped
    std::unordered_map<std::type_index, std::shared_ptr<void>> extensions_;
};

// ---- Commands ---------------------------------------------------------------

// One request from the library, as a handler sees it.
class Command {
public:
    Command(int32_t code, const QByteArray& fields, RegisterModel& model);
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    int32_t code() const { return code_; }
    // The request bytes after the command code.
    const QByteArray& fields() const { return fields_; }
    QDataStream& in() { return in_; }
    QDataStream& out() { return out_; }
    RegisterModel& reg() { return model_; }
    // The library does not wait for this command: nothing is sent back.
    void noAnswer() { answerWanted_ = false; }

    bool answerWanted() const { return answerWanted_; }
    const QByteArray& answerBody() const { return answer_; }

private:
    int32_t code_;
    QByteArray fields_;
    QByteArray answer_;
    QDataStream in_;
    QDataStream out_;
    RegisterModel& model_;
    bool answerWanted_ = true;
};

using CommandHandler = void (*)(Command& command);

struct CommandEntry {
    int32_t code;
    CommandHandler handler;
};

// The process-wide command table; filled before main() by registrations.
class CommandTable {
public:
    static CommandTable& instance();
    void add(const CommandEntry& entry);
    // The handler of a code, or null.
    CommandHandler find(int32_t code) const;
    // Codes registered more than once (the simulator refuses to start).
    const std::vector<int32_t>& duplicates() const { return duplicates_; }

private:
    std::unordered_map<int32_t, CommandHandler> handlers_;
    std::vector<int32_t> duplicates_;
};

// Registers a file's table of handlers at static initialisation.
class CommandTableRegistration {
public:
    template <std::size_t N> explicit CommandTableRegistration(const CommandEntry (&entries)[N])
    {
        for (const CommandEntry& entry : entries) {
            CommandTable::instance().add(entry);
        }
    }
};

}  // namespace sim
