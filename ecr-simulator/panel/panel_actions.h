// The control page's buttons: each names one control line (control_lines.h),
// so a button does exactly what that line does on standard input.
#pragma once

#include <QString>

namespace sim {

// The control line of the action `name`, with `value` (decimal, at most six
// digits) put in where the line takes a number; an empty text with the
// reason in error for an unknown action or a bad value.
QString controlLineOfAction(const QString& name, const QString& value, QString* error);

}  // namespace sim
