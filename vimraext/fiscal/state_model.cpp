/*
 * Finds out which state the ECR is in, from the cached report in service mode or else by a state
 * query. queryEcrState is the base: readEcrSaleState adds a required sale state, and
 * checkSalePrecondition turns the three values into a yes or a reason for refusal.
 */
#include "fiscal/state_model.h"

#include "base/frame.h"
#include "connection/ecr_messages.h"
#include "fiscal/fiscal_common.h"

namespace vimraext {

namespace {

constexpr int32_t kStateQueryCommand = 0;

// The fast path of the service mode: true when a state report was cached.
bool copyCachedState(const ExportDevice& device, int32_t* ecrState, int32_t* saleState, int32_t* saleMode)
{
    if (!device.serviceMode)
        return false;
    const CachedEcrState cached = cachedEcrState();
    // An ECR state of 0 marks an empty cache; the caller then falls back to asking the ECR.
    if (cached.ecrState == 0)
        return false;
    *ecrState = cached.ecrState;
    // Null means that the caller does not want this value.
    if (saleState)
        *saleState = cached.saleState;
    if (saleMode)
        *saleMode = cached.saleMode;
    return true;
}

}  // namespace

int32_t queryEcrState(const ExportDevice& device, uint32_t timeoutMs, int32_t* ecrState, int32_t* saleState,
                      int32_t* saleMode)
{
    static const char* const kName = "vimraext_ecr_state_impl";
    TraceScope trace(kName);
    setDetailCode(0);
    // Must come before the cache lookup, which writes *ecrState without testing it.
    if (!ecrState)
        return recordResult(refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_ECR_STATE), kName);
    // A cached state skips the readiness check and the exchange, and this success is not recorded.
    if (copyCachedState(device, ecrState, saleState, saleMode))
        return VIMRAEXT_OK;
    assumeApiLockHeld();  // the body of an export that takes it
    if (const int32_t ready = readinessCheckLocked())
        return recordResult(ready, kName);
    QByteArray answer;
    if (const int32_t sent = exchange(device, timeoutMs, Request(kStateQueryCommand), &answer))
        return recordResult(sent, kName);
    AnswerReader in(answer);
    return recordResult(parseEcrState(in, ecrState, saleState, saleMode), kName);
}

int32_t checkSalePrecondition(const ExportDevice& device, uint32_t timeoutMs, bool checkSaleMode)
{
    int32_t ecrState = 0;
    int32_t saleState = 0;
    int32_t saleMode = 0;
    if (const int32_t queried = queryEcrState(device, timeoutMs, &ecrState, &saleState, &saleMode))
        return queried;
    if (ecrState != VIMRA_ECR_SALE)
        return VIMRAEXT_WRONG_ECR_STATE;
    if (saleState != VIMRA_SALE_WAITING_FOR_INPUT)
        return VIMRAEXT_WRONG_SALE_STATE;
    // With checkSaleMode set, modes 0 and 8 pass and any other is refused; without it the mode is
    // ignored.
    if (checkSaleMode && saleMode != 0 && saleMode != 8)
        return VIMRAEXT_REFUSED;
    return VIMRAEXT_OK;
}

int32_t readEcrSaleState(const ExportDevice& device, uint32_t timeoutMs, int32_t* ecrState, int32_t* saleState)
{
    // Checked here because queryEcrState takes a null sale state as not wanted; a null ecrState is
    // left to it.
    if (!saleState)
        return refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_SALE_STATE);
    return queryEcrState(device, timeoutMs, ecrState, saleState, nullptr);
}

}  // namespace vimraext
