// The single owner of the device session. Every device operation of the
// service runs through a DeviceManager: it serialises them under one device
// lock, remembers the last device so it can reconnect on its own, keeps the
// ECR keypad locked for a whole sale payment, runs the sale and payment flow,
// and turns the library's codes into the service's error texts.
#pragma once

#include "vimra/manager/layer.h"

#include "vimra/driver/device_driver.h"
#include "vimra/manager/clock.h"
#include "base/one_shot_signal.h"
#include "vimra/manager/payment_watch_rules.h"
#include "vimra/manager/register_records.h"
#include "vimra/manager/sale_follow_up.h"
#include "vimra/manager/sale_records.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kevo {

// Names of the ECR and sale state numbers for log lines and error texts;
// unknown numbers give "Ecr(%d)" and "Sale(%d)".
std::string ecrStateName(int32_t ecrState);
std::string saleStateName(int32_t saleState);

class DeviceManager {
public:
    explicit DeviceManager(std::shared_ptr<DeviceDriver> driver,
                           std::shared_ptr<Clock> clock = std::make_shared<SystemClock>());
    ~DeviceManager();
    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    // Every operation below except IsSalePaymentPending waits for the device
    // lock without a time limit and holds it to the end.

    // While a payment runs, Connect, Login, SetKeypadLock, StartSale and
    // AddSaleItem are refused with the "devam eden bir ödeme işlemi var" text;
    // status, sections and cancel keep working.

    // Connects the library to the device (empty address: "0.0.0.0", port 0:
    // 59000), unlocks the keypad and remembers the device for reconnection.
    Error Connect(const std::string& serialNo, const std::string& ip, int32_t port);
    // Logs a cashier in; an empty name logs in as "KASIYER 1".
    Error Login(const std::string& cashierName);
    Result<DeviceStatus> GetStatus();
    // Sections 1..maxSection that are defined, in ascending order; an error
    // when none is.
    Result<std::vector<SectionInfo>> GetSections(int maxSection);
    // Whether a payment runs; answers without the device lock.
    bool IsSalePaymentPending();
    // Keypad lock outside a sale; a reconnection unlocks it again.
    Error SetKeypadLock(bool lock);

    // Brings the ECR to an open sale (cashier login or Z report when due).
    Error StartSale();
    // Adds one line to the open sale; price and quantity as given. After a
    // lost answer the line is sent again only when the sale does not hold it.
    Error AddSaleItem(uint8_t section, double price, double quantity, const std::string& name);
    // Signals a running payment, then cancels the open sale on the ECR. The
    // payment learns whether the ECR took the cancel and ends with that truth;
    // when no payment runs, a successful cancel also unlocks the keypad.
    Error CancelSale();

    // Pays the open sale with one payment and waits for the receipt; the
    // keypad is locked for the payment and unlocked (confirmed) afterwards.
    // ctx fires when the client has gone. paymentType: 1 cash, 0 or 2 card.
    // amount in currency units; an amount below the amount to pay is booked
    // as a partial payment and the receipt stays open. onStart is called once
    // the facts of the payment are known, before the payment key is pressed.
    PaymentResult ProcessSale(const OneShotSignal& ctx, int32_t paymentType, double amount,
                              const PaymentStartSink& onStart = {});
    // Starts a sale, adds the lines, pays the device's amount and waits for
    // the receipt; keypad and onStart as in ProcessSale.
    PaymentResult CompleteCheckout(const OneShotSignal& ctx, const std::vector<SaleItem>& items, int32_t paymentType,
                                   const PaymentStartSink& onStart = {});

    // Looks once at what became of a payment after its request ended:
    // closed paid, cancelled, still open or not decidable yet. Waits for no
    // running payment: while one runs the answer is Pending. When recovering
    // (a stopped service's payment), an open sale of that payment without
    // money on it is cancelled.
    SaleFollowUp FollowSale(const PaymentStart& sale, bool recovering);
    // Ends the device session at shutdown: unlocks the keypad and closes the
    // library's connection.
    void CloseSession();

    // The register's documents and session. Each is refused as InProgress while a
    // payment runs. The reports are also refused while the ECR is not on its
    // main menu or idle screen (the Z report also when it demands one), and
    // answer once the ECR is back on its main menu. A request that prints is
    // sent again after a lost link only when it never left the service.
    RegisterDone PrintXReport();
    // The number of the Z period the report closed.
    Result<uint32_t> PrintZReport();
    Result<std::string> GetReportText(const ReportQuery& query);
    RegisterDone PrintReceiptCopy(uint16_t zNo, uint16_t receiptNo);
    RegisterDone PrintSlip(const std::vector<SlipLine>& lines);
    Result<DeviceInfo> GetDeviceInfo();
    RegisterDone Logout();
    RegisterDone SetCashierName(const std::string& name);

private:
    struct PaymentWatch;
    // A cancel request's hand-over to the running payment: the request fires
    // `requested` before it waits for the device lock, cancels the sale under
    // it, posts whether the ECR took the cancel and fires `answered`.
    struct PaymentCancel {
        OneShotSignal requested;
        OneShotSignal answered;
        // Written under the device lock before `answered` fires.
        bool accepted = false;
        Error refusal;
    };
    // What a payment hands to its watcher.
    struct PaymentPlan {
        VimraEcrSaleTotals beforeTotals{};
        VimraReceiptInfo beforeReceipt{};
        uint64_t expectedTotalCents = 0;
        int32_t paymentType = 0;
        // The amount is below the amount to pay: the receipt stays open.
        bool partial = false;
    };
    // How a watch ended: the payment's result, whether money (or printing)
    // was seen, and whether the sale was already cancelled on the ECR.
    struct WatchEnd {
        PaymentResult result;
        bool moneySeen = false;
        bool saleCancelled = false;
    };
    // What the receipt-data query says of a sale's receipt: closed with the
    // payment, closed without it, no such closed receipt, or nothing (the
    // query failed otherwise).
    enum class ReceiptCheck { Paid, Unpaid, NoSuchReceipt, Unknown };
    static constexpr int kReconnectAttempts = 10;

    Error setKeypadLockLocked(bool lock, bool forSale);
    void releasePaymentKeypadLocked(const char* flowName);
    template <typename Pay> PaymentResult runPayment(const char* flowName, Pay pay);
    PaymentResult processLocked(const OneShotSignal& ctx, int32_t paymentType, double amount,
                                const PaymentStartSink& onStart);
    PaymentResult checkoutLocked(const OneShotSignal& ctx, const std::vector<SaleItem>& items, int32_t paymentType,
                                 const PaymentStartSink& onStart);
    Error reportPaymentStart(const PaymentStartSink& onStart, const VimraReceiptInfo& receipt, uint64_t amountCents,
                             int32_t paymentType) const;
    std::shared_ptr<PaymentCancel> cancelRequestedBeforePayment();
    static PaymentResult cancelledPayment(const PaymentCancel& cancel);
    PaymentResult watchAndCleanUp(const char* flow, const OneShotSignal& ctx, const PaymentPlan& plan);
    Error reconnectLocked(int maxAttempts);
    Result<DeviceStatus> checkEcrSaleState();
    template <typename Call> auto callWithReconnect(Call call, Error& reconnectError) -> decltype(call());

    Error ensureReadyForSale();
    Error takeZReport();
    Result<uint32_t> printZReportLocked(bool startedOnIdle);
    Error waitForReportEndLocked(const char* report, bool startedOnIdle);
    Error requireReportScreenLocked(bool zReport, bool& onIdle);
    template <typename Call> CallResult printOnceLocked(Call call, Error& reconnectError);
    template <typename Send, typename FailureOf> RegisterDone callOutsidePayment(Send send, FailureOf failureOf);
    template <typename Call> RegisterDone printDocument(const char* document, Call call);
    template <typename Call> RegisterDone sessionCall(const char* failureText, Call call);
    Error startSaleOnMainMenu();
    Error requireSaleActive();
    Error cancelOpenSale();
    std::shared_ptr<PaymentCancel> armAbort();
    std::shared_ptr<PaymentCancel> currentCancel();
    void clearAbort();
    std::shared_ptr<PaymentCancel> signalAbort();
    void awaitCancelVerdict(PaymentCancel& cancel);
    bool paymentRunning();
    Error requireNoActivePaymentWaitLocked();
    void onStateReport(int32_t ecrState, int32_t saleState);
    void forgetReportedCard();
    bool cardReportedAtWork();
    void armStateReportWaker();
    void disarmStateReportWaker();

    WatchEnd waitPaymentAndSaleEnd(const OneShotSignal& ctx, const PaymentPlan& plan);
    WatchEnd watchPayment(const OneShotSignal& ctx, const PaymentPlan& plan);
    template <typename Query>
    auto pollQuery(PaymentWatch& watch, Query query, const char* reconnectFailedLine) -> decltype(query());
    void readSale(PaymentWatch& watch);
    void logState(const PaymentWatch& watch, int32_t ecrState, int32_t saleState) const;
    void enterState(PaymentWatch& watch, WatchState next, int32_t ecrState);
    std::optional<WatchEnd> onInterruption(PaymentWatch& watch);
    void pressPaymentAgain(PaymentWatch& watch);
    WatchStep takeStep(PaymentWatch& watch, const EcrSaleStateAnswer& shown);
    void logCashReceiptWait(int32_t ecrState, int32_t saleState) const;
    void endCashSale();
    WatchEnd onMainMenu(PaymentWatch& watch);
    WatchEnd confirmPaid(PaymentWatch& watch);
    WatchEnd paidOrFail(PaymentWatch& watch, const WatchStep& step);
    WatchEnd unconfirmed(const PaymentWatch& watch) const;
    WatchEnd partialPayment(const PaymentWatch& watch) const;
    ReceiptCheck checkReceipt(const PaymentPlan& plan, CheckoutResult& paidResult);
    CallResult addPaymentOnce(const char* flow, int32_t paymentType, uint64_t amountCents,
                              const VimraEcrSaleTotals& beforeTotals, Error& reconnectError);
    CallResult addLineOnce(const char* flow, const SaleItem& item, std::optional<uint32_t> linesBefore,
                           Error& reconnectError);
    void cancelAfterFailedPayment(const char* flow, WatchEnd& end);
    Error waitPollInterval(const OneShotSignal& ctx, const OneShotSignal& abort, Clock::Duration d);

    const std::shared_ptr<DeviceDriver> driver_;
    const std::shared_ptr<Clock> clock_;
    // The device lock.
    std::mutex deviceMutex_;
    std::string serialNo_;
    std::string ip_;
    int32_t port_ = 0;
    bool saleKeypadHeld_ = false;
    // The running payment's cancel hand-over; null while no payment runs.
    std::mutex paymentCancelMutex_;
    std::shared_ptr<PaymentCancel> paymentCancel_;
    // Fired by the ECR's next state report; armed while a payment is watched
    // and armed anew after every sleep, before the next poll's queries, so
    // that a report during any poll's queries cuts the sleep after them.
    std::mutex reportMutex_;
    std::shared_ptr<OneShotSignal> stateReportWaker_;
    // A state report since the payment key was pressed showed the card
    // terminal at work. A card read and declined between two polls is only
    // known from the reports.
    bool cardReportedSincePaymentKey_ = false;
};

}  // namespace kevo
