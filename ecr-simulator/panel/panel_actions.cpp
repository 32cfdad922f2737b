/*
 * Translates a button name from the control page into a control line through a fixed table. Only
 * names in the table give a line, and the page's value enters it only after a digit check, so the
 * page cannot add other text to a command.
 */
#include "panel_actions.h"

#include <algorithm>
#include <iterator>

namespace sim {

namespace {

struct PanelAction {
    const char* name;
    const char* line;  // "%1" stands for the number the page sends
};

const PanelAction kActions[] = {
    {"card-approve", "set card-outcome approve"},
    {"card-decline", "set card-outcome decline"},
    {"card-device-cancelled", "set card-outcome device-cancelled"},
    {"card-never-started", "set card-outcome never-started"},
    {"drop-link", "drop"},
    {"answer-late", "set answer-late-ms %1"},
    {"login-due", "screen 4"},
    {"z-report-due", "screen 9"},
    {"print-ms", "set print-ms %1"},
    {"card-ms", "set card-ms %1"},
};

}  // namespace

QString controlLineOfAction(const QString& name, const QString& value, QString* error)
{
    const auto* action = std::find_if(std::begin(kActions), std::end(kActions),
                                      [&](const PanelAction& a) { return name == QLatin1String(a.name); });
    if (action == std::end(kActions)) {
        *error = "unknown action: " + name.left(40);
        return QString();
    }
    // Lines without a placeholder ignore the value, even a bad one.
    const QString line = QString::fromLatin1(action->line);
    if (!line.contains("%1")) {
        return line;
    }
    // Six digits at most give the range 0 to 999999; an empty value is refused. With "250",
    // print-ms becomes "set print-ms 250".
    const bool decimal = !value.isEmpty() && value.size() <= 6
                         && std::all_of(value.begin(), value.end(), [](QChar c) { return c >= '0' && c <= '9'; });
    if (!decimal) {
        *error = QString("action %1 needs a value of 0 to 999999").arg(name);
        return QString();
    }
    return line.arg(value);
}

}  // namespace sim
