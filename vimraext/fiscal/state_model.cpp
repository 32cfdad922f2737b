#include "fiscal/state_model.h"

#include "base/frame.h"
#include "base/state.h"
#include "connection/ecr_messages.h"
#include "fiscal/fiscal_common.h"

namespace vimraext {

namespace {

constexpr int32_t kStateQueryCommand = 0;

// The fast path of the service mode: true when a state report was cached.
bool copyCachedState(int32_t* ecrState, int32_t* saleState, int32_t* saleMode)
{
    LibraryState& library = state();
    if (library.mode != kServiceMode)
        return false;
    std::lock_guard<std::mutex> lock(library.stateLock);
    const CachedEcrState& cached = library.cachedState;
    if (cached.ecrState == 0)
        return false;
    *ecrState = cached.ecrState;
    if (saleState)
        *saleState = cached.saleState;
    if (saleMode)
        *saleMode = cached.saleMode;
    return true;
}

}  // namespace

int32_t queryEcrState(uint32_t timeoutMs, int32_t* ecrState, int32_t* saleState, int32_t* saleMode)
{
    static const char* const kName = "vimraext_ecr_state_impl";
    TraceScope trace(kName);
    setDetailCode(0);
    if (!ecrState)
        return recordResult(refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_ECR_STATE), kName);
    if (copyCachedState(ecrState, saleState, saleMode))
        return VIMRAEXT_OK;
    if (const int32_t ready = readinessCheck())
        return recordResult(ready, kName);
    QByteArray answer;
    if (const int32_t sent = exchange(timeoutMs, Request(kStateQueryCommand), &answer))
        return recordResult(sent, kName);
    AnswerReader in(answer);
    return recordResult(parseEcrState(in, ecrState, saleState, saleMode), kName);
}

int32_t checkSalePrecondition(uint32_t timeoutMs, bool checkSaleMode)
{
    int32_t ecrState = 0;
    int32_t saleState = 0;
    int32_t saleMode = 0;
    if (const int32_t queried = queryEcrState(timeoutMs, &ecrState, &saleState, &saleMode))
        return queried;
    if (ecrState != VIMRA_ECR_SALE)
        return VIMRAEXT_WRONG_ECR_STATE;
    if (saleState != VIMRA_SALE_WAITING_FOR_INPUT)
        return VIMRAEXT_WRONG_SALE_STATE;
    if (checkSaleMode && saleMode != 0 && saleMode != 8)
        return VIMRAEXT_REFUSED;
    return VIMRAEXT_OK;
}

}  // namespace vimraext

using namespace vimraext;

extern "C" {

VIMRAEXT_API int32_t vimraext_ecr_state(int32_t timeoutMs, int32_t* ecrState)
{
    ExportGuard guard("vimraext_ecr_state");
    return recordResult(queryEcrState(uint32_t(timeoutMs), ecrState, nullptr, nullptr), "vimraext_ecr_state");
}

VIMRAEXT_API int32_t vimraext_ecr_sale_state(int32_t timeoutMs, int32_t* ecrState, int32_t* saleState)
{
    static const char* const kName = "vimraext_ecr_sale_state";
    ExportGuard guard(kName);
    if (!saleState)
        return recordResult(refuse(VIMRAEXT_NULL_ARGUMENT, VIMRAEXT_DETAIL_NULL_SALE_STATE), kName);
    return recordResult(queryEcrState(uint32_t(timeoutMs), ecrState, saleState, nullptr), kName);
}

}  // extern "C"
