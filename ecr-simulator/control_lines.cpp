/*
 * Splits one text line at spaces into a verb and its arguments and turns it into a call on the
 * link, its register or the options. A known verb with the wrong number of words falls through the
 * chain to the unknown-line error. Numbers that do not parse become 0, so of the matched verbs
 * only "set" can fail.
 */
#include "control_lines.h"

#include "ecr_link.h"
#include "options.h"

#include <QCoreApplication>
#include <QStringList>

namespace sim {

namespace {

QByteArray fromHex(const QString& text)
{
    return QByteArray::fromHex(text.toLatin1());
}

}  // namespace

bool runControlLine(const QString& line, EcrLink& link, Options& options, QString* error)
{
    const QStringList words = line.split(' ', Qt::SkipEmptyParts);
    if (words.isEmpty()) {
        return true;
    }
    const QString& verb = words.first();
    if (verb == "quit") {
        QCoreApplication::quit();
        return true;
    }
    if (verb == "drop") {
        link.drop("control");
    } else if (verb == "set" && words.size() == 3) {
        if (!options.set(words[1], words[2], error)) {
            return false;
        }
    } else if (verb == "screen" && words.size() >= 2 && words.size() <= 4) {
        // value() gives an empty string past the end of the list, which toInt() turns into 0:
        // "screen 11" calls setScreen(11, 0, 0).
        link.reg().setScreen(words[1].toInt(), words.value(2).toInt(), words.value(3).toInt());
    } else if (verb == "report") {
        link.reg().reportState();
    } else if (verb == "ui" && words.size() <= 2) {
        link.reg().sendUiMessage(fromHex(words.value(1)));
    } else if (verb == "app-message" && words.size() >= 2 && words.size() <= 3) {
        link.reg().sendApplicationMessage(words[1].toInt(), fromHex(words.value(2)));
    } else if (verb == "reset") {
        link.reg().reset();
    } else {
        *error = "unknown control line: " + line;
        return false;
    }
    // Tells whoever drives the simulator that the line has taken effect, so
    // what it does next meets the changed register.
    link.announce("done " + line);
    return true;
}

}  // namespace sim
