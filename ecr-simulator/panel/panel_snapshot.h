// What the control page shows, as one JSON object: the link, the register's
// screen by number and name, the open receipt's lines and totals, the
// finished receipts, the switches the buttons change and the latest events.
// Amounts are integer hundredths, quantities thousandths.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace sim {

class EcrLink;
class Options;

// The simulator's recent announcements, as the page lists them.
class PanelLog {
public:
    // Takes one announced line; keep-alives and over-long lines are shortened
    // or left out so the list stays readable.
    void note(const QString& line);

    const QStringList& recent() const { return recent_; }
    // How the last card payment ended ("approve", "decline", ...); empty before the first.
    const QString& lastCard() const { return lastCard_; }

private:
    QStringList recent_;  // oldest first
    QString lastCard_;
};

QByteArray panelSnapshot(EcrLink& link, const Options& options, const PanelLog& log);

}  // namespace sim
