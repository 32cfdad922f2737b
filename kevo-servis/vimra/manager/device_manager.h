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
#include "common/annotated_mutex.h"
#include "vimra/manager/payment_watch_rules.h"
#include "vimra/manager/register_records.h"
#include "vimra/manager/sale_follow_up.h"
#include "vimra/manager/sale_records.h"

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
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
    // lock without a time limit and holds it to the end; a payment gives it
    // up only while it sleeps between two looks at the ECR. Inside the
    // manager, a function whose name ends in Locked expects the device lock
    // held, and the compiler checks every call; one that gives the lock up
    // while it waits takes the held lock as its first argument, so the
    // release shows at every call on the way down from the payment.

    // While a payment runs, Connect, Login, SetKeypadLock, StartSale and
    // AddSaleItem are refused with the "devam eden bir ödeme işlemi var" text;
    // status, sections and cancel keep working.

    // Connects the library to the device (empty address: "0.0.0.0", port 0:
    // 59000), unlocks the keypad and remembers the device for reconnection.
    Error Connect(const std::string& serialNo, const std::string& ip, int32_t port) EXCLUDES(deviceMutex_);
    // Logs a cashier in; an empty name logs in as "KASIYER 1".
    Error Login(const std::string& cashierName) EXCLUDES(deviceMutex_);
    Result<DeviceStatus> GetStatus() EXCLUDES(deviceMutex_);
    // Sections 1..maxSection that are defined, in ascending order; an error
    // when none is.
    Result<std::vector<SectionInfo>> GetSections(int maxSection) EXCLUDES(deviceMutex_);
    // Whether a payment runs; answers without the device lock.
    bool IsSalePaymentPending() EXCLUDES(paymentCancelMutex_);
    // Keypad lock outside a sale; a reconnection unlocks it again.
    Error SetKeypadLock(bool lock) EXCLUDES(deviceMutex_);

    // Brings the ECR to an open sale (cashier login or Z report when due).
    Error StartSale() EXCLUDES(deviceMutex_);
    // Adds one line to the open sale; price and quantity as given. After a
    // lost answer the line is sent again only when the sale does not hold it.
    Error AddSaleItem(uint8_t section, double price, double quantity, const std::string& name) EXCLUDES(deviceMutex_);
    // Signals a running payment, then cancels the open sale on the ECR. The
    // payment learns whether the ECR took the cancel and ends with that truth;
    // when no payment runs, a successful cancel also unlocks the keypad.
    Error CancelSale() EXCLUDES(deviceMutex_);

    // Pays the open sale with one payment and waits for the receipt; the
    // keypad is locked for the payment and unlocked (confirmed) afterwards.
    // ctx fires when the client has gone. paymentType: 1 cash, 0 or 2 card.
    // amount in currency units; an amount below the amount to pay is booked
    // as a partial payment and the receipt stays open. onStart is called once
    // the facts of the payment are known, before the payment key is pressed.
    PaymentResult ProcessSale(const OneShotSignal& ctx, int32_t paymentType, double amount,
                              const PaymentStartSink& onStart = {}) EXCLUDES(deviceMutex_);
    // Starts a sale, adds the lines, pays the device's amount and waits for
    // the receipt; keypad and onStart as in ProcessSale.
    PaymentResult CompleteCheckout(const OneShotSignal& ctx, const std::vector<SaleItem>& items, int32_t paymentType,
                                   const PaymentStartSink& onStart = {}) EXCLUDES(deviceMutex_);

    // Looks once at what became of a payment after its request ended:
    // closed paid, cancelled, still open or not decidable yet. Waits for no
    // running payment: while one runs the answer is Pending. When recovering
    // (a stopped service's payment), an open sale of that payment without
    // money on it is cancelled.
    SaleFollowUp FollowSale(const PaymentStart& sale, bool recovering) EXCLUDES(deviceMutex_);
    // Ends the device session at shutdown: unlocks the keypad and closes the
    // library's connection.
    void CloseSession() EXCLUDES(deviceMutex_);

    // The register's documents and session. Each is refused as InProgress while a
    // payment runs. The reports are also refused while the ECR is not on its
    // main menu or idle screen (the Z report also when it demands one), and
    // answer once the ECR is back on its main menu. A request that prints is
    // sent again after a lost link only when it never left the service.
    RegisterDone PrintXReport() EXCLUDES(deviceMutex_);
    // The number of the Z period the report closed.
    Result<uint32_t> PrintZReport() EXCLUDES(deviceMutex_);
    Result<std::string> GetReportText(const ReportQuery& query) EXCLUDES(deviceMutex_);
    RegisterDone PrintReceiptCopy(uint16_t zNo, uint16_t receiptNo) EXCLUDES(deviceMutex_);
    RegisterDone PrintSlip(const std::vector<SlipLine>& lines) EXCLUDES(deviceMutex_);
    Result<DeviceInfo> GetDeviceInfo() EXCLUDES(deviceMutex_);
    RegisterDone Logout() EXCLUDES(deviceMutex_);
    RegisterDone SetCashierName(const std::string& name) EXCLUDES(deviceMutex_);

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

    Error setKeypadLockLocked(bool lock, bool forSale) REQUIRES(deviceMutex_);
    void releasePaymentKeypadLocked(const char* flowName) REQUIRES(deviceMutex_);
    // Holds the device lock for the whole payment and hands it to `pay`,
    // which gives it up only while it sleeps.
    template <typename Pay> PaymentResult runPayment(const char* flowName, Pay pay) EXCLUDES(deviceMutex_);
    PaymentResult processLocked(locking::UniqueLock& lock, const OneShotSignal& ctx, int32_t paymentType, double amount,
                                const PaymentStartSink& onStart) REQUIRES(deviceMutex_);
    PaymentResult checkoutLocked(locking::UniqueLock& lock, const OneShotSignal& ctx,
                                 const std::vector<SaleItem>& items, int32_t paymentType,
                                 const PaymentStartSink& onStart) REQUIRES(deviceMutex_);
    Error reportPaymentStartLocked(const PaymentStartSink& onStart, const VimraReceiptInfo& receipt,
                                   uint64_t amountCents, int32_t paymentType) const REQUIRES(deviceMutex_);
    std::shared_ptr<PaymentCancel> cancelRequestedBeforePaymentLocked(locking::UniqueLock& lock) REQUIRES(deviceMutex_);
    static PaymentResult cancelledPayment(const PaymentCancel& cancel);
    PaymentResult watchAndCleanUpLocked(locking::UniqueLock& lock, const char* flow, const OneShotSignal& ctx,
                                        const PaymentPlan& plan) REQUIRES(deviceMutex_);
    Error reconnectLocked(int maxAttempts) REQUIRES(deviceMutex_);
    Result<DeviceStatus> checkEcrSaleStateLocked() REQUIRES(deviceMutex_);
    template <typename Call>
    std::invoke_result_t<Call&> callWithReconnectLocked(Call call, Error& reconnectError) REQUIRES(deviceMutex_);

    Error ensureReadyForSaleLocked() REQUIRES(deviceMutex_);
    Error takeZReportLocked() REQUIRES(deviceMutex_);
    Result<uint32_t> printZReportLocked(bool startedOnIdle) REQUIRES(deviceMutex_);
    Error waitForReportEndLocked(const char* report, bool startedOnIdle) REQUIRES(deviceMutex_);
    Error requireReportScreenLocked(bool zReport, bool& onIdle) REQUIRES(deviceMutex_);
    template <typename Call> CallResult printOnceLocked(Call call, Error& reconnectError) REQUIRES(deviceMutex_);
    template <typename Send, typename FailureOf>
    RegisterDone callOutsidePayment(Send send, FailureOf failureOf) EXCLUDES(deviceMutex_);
    template <typename Call> RegisterDone printDocument(const char* document, Call call) EXCLUDES(deviceMutex_);
    template <typename Call> RegisterDone sessionCall(const char* failureText, Call call) EXCLUDES(deviceMutex_);
    Error startSaleOnMainMenuLocked() REQUIRES(deviceMutex_);
    Error requireSaleActiveLocked() REQUIRES(deviceMutex_);
    Error cancelOpenSaleLocked() REQUIRES(deviceMutex_);
    std::shared_ptr<PaymentCancel> armAbort() EXCLUDES(paymentCancelMutex_);
    std::shared_ptr<PaymentCancel> currentCancel() EXCLUDES(paymentCancelMutex_);
    void clearAbort() EXCLUDES(paymentCancelMutex_);
    std::shared_ptr<PaymentCancel> signalAbort() EXCLUDES(paymentCancelMutex_);
    void awaitCancelVerdictLocked(locking::UniqueLock& lock, PaymentCancel& cancel) REQUIRES(deviceMutex_);
    bool paymentRunning() EXCLUDES(paymentCancelMutex_);
    // A payment starts only under the device lock, so the answer holds until
    // the lock is given up.
    Error requireNoActivePaymentWaitLocked() REQUIRES(deviceMutex_);
    void onStateReport(int32_t ecrState, int32_t saleState) EXCLUDES(reportMutex_);
    void forgetReportedCard() EXCLUDES(reportMutex_);
    bool cardReportedAtWork() EXCLUDES(reportMutex_);
    void armStateReportWaker() EXCLUDES(reportMutex_);
    void disarmStateReportWaker() EXCLUDES(reportMutex_);

    WatchEnd waitPaymentAndSaleEndLocked(locking::UniqueLock& lock, const OneShotSignal& ctx, const PaymentPlan& plan)
        REQUIRES(deviceMutex_);
    WatchEnd watchPaymentLocked(locking::UniqueLock& lock, const OneShotSignal& ctx, const PaymentPlan& plan)
        REQUIRES(deviceMutex_);
    template <typename Query>
    std::invoke_result_t<Query&> pollQueryLocked(PaymentWatch& watch, Query query, const char* reconnectFailedLine)
        REQUIRES(deviceMutex_);
    void readSaleLocked(PaymentWatch& watch) REQUIRES(deviceMutex_);
    void logState(const PaymentWatch& watch, int32_t ecrState, int32_t saleState) const;
    void enterState(PaymentWatch& watch, WatchState next, int32_t ecrState);
    std::optional<WatchEnd> onInterruptionLocked(locking::UniqueLock& lock, PaymentWatch& watch) REQUIRES(deviceMutex_);
    void pressPaymentAgainLocked(PaymentWatch& watch) REQUIRES(deviceMutex_);
    WatchStep takeStep(PaymentWatch& watch, const EcrSaleStateAnswer& shown);
    void logCashReceiptWait(int32_t ecrState, int32_t saleState) const;
    void endCashSaleLocked() REQUIRES(deviceMutex_);
    WatchEnd onMainMenuLocked(PaymentWatch& watch) REQUIRES(deviceMutex_);
    WatchEnd confirmPaidLocked(PaymentWatch& watch) REQUIRES(deviceMutex_);
    WatchEnd paidOrFailLocked(PaymentWatch& watch, const WatchStep& step) REQUIRES(deviceMutex_);
    WatchEnd unconfirmed(const PaymentWatch& watch) const;
    WatchEnd partialPayment(const PaymentWatch& watch) const;
    ReceiptCheck checkReceiptLocked(const PaymentPlan& plan, CheckoutResult& paidResult) REQUIRES(deviceMutex_);
    CallResult addPaymentOnceLocked(const char* flow, int32_t paymentType, uint64_t amountCents,
                                    const VimraEcrSaleTotals& beforeTotals, Error& reconnectError)
        REQUIRES(deviceMutex_);
    CallResult addLineOnceLocked(const char* flow, const SaleItem& item, std::optional<uint32_t> linesBefore,
                                 Error& reconnectError) REQUIRES(deviceMutex_);
    void cancelAfterFailedPaymentLocked(const char* flow, WatchEnd& end) REQUIRES(deviceMutex_);
    Error waitPollIntervalLocked(locking::UniqueLock& lock, const OneShotSignal& ctx, const OneShotSignal& abort,
                                 Clock::Duration d) REQUIRES(deviceMutex_);

    const std::shared_ptr<DeviceDriver> driver_;
    const std::shared_ptr<Clock> clock_;
    // The device lock; taken before either of the two below.
    locking::Mutex deviceMutex_;
    std::string serialNo_ GUARDED_BY(deviceMutex_);
    std::string ip_ GUARDED_BY(deviceMutex_);
    int32_t port_ GUARDED_BY(deviceMutex_) = 0;
    bool saleKeypadHeld_ GUARDED_BY(deviceMutex_) = false;
    // The running payment's cancel hand-over; null while no payment runs.
    locking::Mutex paymentCancelMutex_ ACQUIRED_AFTER(deviceMutex_);
    std::shared_ptr<PaymentCancel> paymentCancel_ GUARDED_BY(paymentCancelMutex_);
    // Fired by the ECR's next state report; armed while a payment is watched
    // and armed anew after every sleep, before the next poll's queries, so
    // that a report during any poll's queries cuts the sleep after them.
    // Both are written from the library's callback thread too.
    locking::Mutex reportMutex_ ACQUIRED_AFTER(deviceMutex_);
    std::shared_ptr<OneShotSignal> stateReportWaker_ GUARDED_BY(reportMutex_);
    // A state report since the payment key was pressed showed the card
    // terminal at work. A card read and declined between two polls is only
    // known from the reports.
    bool cardReportedSincePaymentKey_ GUARDED_BY(reportMutex_) = false;
};

}  // namespace kevo
