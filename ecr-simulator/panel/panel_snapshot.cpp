/*
 * Turns the register's current state and a short log of events into one compact JSON object.
 * Announced lines enter through PanelLog::note(), which filters and trims them before they are
 * kept. panelSnapshot() reaches the register through the link and fills the object from the open
 * sale, the finished receipts, the options and the log. Nothing is cached between calls, so a
 * snapshot shows the values at the moment it is built.
 */
#include "panel_snapshot.h"

#include "../ecr_link.h"
#include "../register/sale_register.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace sim {

namespace {

constexpr int kRecentEvents = 30;
constexpr int kLongestEvent = 100;

// JSON numbers are doubles, so the amounts are cast; whole hundredths stay exact up to 2^53. The
// open receipt and the finished ones both use these field names.
QJsonObject totalsJson(const SaleTotals& totals)
{
    return {
        {"total", double(totals.total)}, {"vat", double(totals.vat)},   {"to_pay", double(totals.toPay)},
        {"cash", double(totals.cash)},   {"card", double(totals.card)}, {"items", totals.itemCount},
    };
}

QJsonArray linesJson(const SaleRegister& sale)
{
    QJsonArray lines;
    for (const SaleLine& line : sale.lines) {
        lines.append(QJsonObject{
            {"name", QString::fromUtf8(line.name)},
            {"section", line.section},
            {"quantity", line.quantity},
            {"amount", double(line.amount)},
        });
    }
    return lines;
}

// Newest first: by Z number, then receipt number.
QJsonArray finishedJson(const SaleRegister& sale)
{
    using Key = QPair<uint32_t, uint32_t>;  // (receipt, Z)
    QList<Key> keys = sale.finished.keys();
    // The key holds the receipt number first, so the pair's own ordering would not group by Z. For
    // example (5,1), (2,2), (7,1) becomes (2,2), (7,1), (5,1).
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        return a.second != b.second ? a.second > b.second : a.first > b.first;
    });
    QJsonArray receipts;
    for (const Key& key : keys) {
        QJsonObject receipt{{"receipt_no", double(key.first)}, {"z_no", double(key.second)}};
        const QJsonObject totals = totalsJson(sale.finished.value(key).totals);
        for (auto it = totals.begin(); it != totals.end(); ++it) {
            receipt.insert(it.key(), it.value());
        }
        receipts.append(receipt);
    }
    return receipts;
}

}  // namespace

void PanelLog::note(const QString& line)
{
    if (line == "keepalive") {
        return;
    }
    // Taken from the whole line before it is shortened: "card decline" stores "decline".
    if (line.startsWith("card ")) {
        lastCard_ = line.mid(5);
    }
    // A cut line keeps 100 characters and gains the ellipsis, so it is 101 long.
    recent_.append(line.size() > kLongestEvent ? line.left(kLongestEvent) + "…" : line);
    while (recent_.size() > kRecentEvents) {
        recent_.removeFirst();
    }
}

QByteArray panelSnapshot(EcrLink& link, const Options& options, const PanelLog& log)
{
    RegisterModel& reg = link.reg();
    const SaleRegister& sale = saleRegister(reg);
    const QJsonObject snapshot{
        {"link", link.linkState()},
        {"ecr_state", reg.ecrState()},
        {"ecr_state_name", ecrStateName(reg.ecrState())},
        {"sale_state", reg.saleState()},
        {"sale_state_name", saleStateName(reg.saleState())},
        {"sale_mode", reg.saleMode()},
        {"receipt_no", double(reg.receiptNumber())},
        {"z_no", double(reg.zNumber())},
        {"lines", linesJson(sale)},
        {"totals", totalsJson(sale.totals())},
        {"finished", finishedJson(sale)},
        {"settings",
         QJsonObject{
             {"card_outcome", options.text("card-outcome")},
             {"card_ms", options.number("card-ms")},
             {"print_ms", options.number("print-ms")},
             {"answer_late_ms", options.number("answer-late-ms")},
         }},
        {"last_card", log.lastCard()},
        {"events", QJsonArray::fromStringList(log.recent())},
    };
    return QJsonDocument(snapshot).toJson(QJsonDocument::Compact);
}

}  // namespace sim
