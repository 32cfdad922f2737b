/*
 * Decodes message bodies field by field through an AnswerReader, in the order the fields were
 * written. Both report parsers share one decoder, which records a result code; the report variant
 * reduces that code to true or false.
 */
#include "connection/ecr_messages.h"

#include "base/frame.h"
#include "vimraext.h"

namespace vimraext {

int32_t parseEcrState(AnswerReader& in, int32_t* ecrState, int32_t* saleState, int32_t* saleMode)
{
    TraceScope trace("parseEcrState");
    if (saleState)
        *saleState = 0;
    qint32 ecr = 0;
    QVector<qint32> saleStates;
    if (!in.read(&ecr) || !in.read(&saleStates))
        return recordResult(VIMRAEXT_BAD_ANSWER, "parseEcrState");
    if (ecr == VIMRA_ECR_SALE) {
        qint32 mode = 0;
        if (!in.read(&mode))
            return recordResult(VIMRAEXT_BAD_ANSWER, "parseEcrState");
        // In any other state saleMode keeps the caller's value, so the caller must set it
        // beforehand.
        if (saleMode)
            *saleMode = mode;
        if (saleState && !saleStates.isEmpty())
            *saleState = saleStates.first();
    }
    // Written last, so a failed read above leaves it alone.
    if (ecrState)
        *ecrState = ecr;
    return VIMRAEXT_OK;
}

bool parseEcrStateReport(const QByteArray& body, int32_t* ecrState, int32_t* saleState, int32_t* saleMode)
{
    AnswerReader in(body);
    return parseEcrState(in, ecrState, saleState, saleMode) == VIMRAEXT_OK;
}

bool parseApplicationMessage(const QByteArray& body, int32_t* messageType, QByteArray* content)
{
    AnswerReader in(body);
    qint32 type = 0;
    QByteArray bytes;
    // Both fields are read into locals first, so a failure changes neither output.
    if (!in.read(&type) || !in.read(&bytes))
        return false;
    *messageType = type;
    *content = bytes;
    return true;
}

}  // namespace vimraext
