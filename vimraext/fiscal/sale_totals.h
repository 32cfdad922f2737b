// The receipt totals that close most sale answers: five int64 amounts and the
// int32 line count, in the field order of VimraEcrSaleTotals.
#pragma once

#include "connection/payload.h"
#include "fiscal/layer.h"
#include "vimraext.h"

namespace vimraext {

// False when any of the six values did not decode; *totals is then untouched.
bool readSaleTotals(AnswerReader& in, VimraEcrSaleTotals* totals);

// Reads the accepted flag, the ECR state and the sale-state list that lead the
// sale answers: 5 undecodable, 8 refused, 6 not in Sale, 7 for an empty list;
// on success *saleState is the first sale state of the list.
int32_t readSaleHeader(AnswerReader& in, qint32* saleState);
// The same for the line operations, which also need WaitingForInput (else 7).
int32_t readSaleLineHeader(AnswerReader& in);

}  // namespace vimraext
