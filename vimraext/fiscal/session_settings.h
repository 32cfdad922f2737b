// The session on the ECR and its settings: login and logout, cashier name,
// keypad blocking, sale type and limit, invoice types, sections, serial number.
#pragma once

#include "fiscal/layer.h"
#include "vimraext.h"

#include <QByteArray>

#include <cstdint>

namespace vimraext {

// A request made of the command code alone, answered by the accepted flag
// (login, logout, opening a payment application). Recorded under
// "send_message_without_data".
int32_t sendCommandWithoutData(uint32_t timeoutMs, int32_t commandCode);

int32_t decodeKeyBlockingAnswer(const QByteArray& body, int32_t* blocked);
// The sale type is written only when the accepted flag is true and it decoded.
int32_t decodeSaleTypeAnswer(const QByteArray& body, int32_t* saleType);
int32_t decodeSaleLimitAnswer(const QByteArray& body, uint64_t* limit);
// Both types are written only when both decoded and are 0 to 2.
int32_t decodeInvoiceTypesAnswer(const QByteArray& body, int32_t* firstType, int32_t* secondType);
// Writes the section's name (at most 96 bytes, terminated) and its VAT rate.
int32_t decodeSectionDataAnswer(const QByteArray& body, VimraEcrSaleItem* item);

}  // namespace vimraext
