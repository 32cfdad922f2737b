// The control lines that change a running simulator ("drop", "set NAME VALUE",
// "screen ECR [SALE [MODE]]", ...). Standard input and the control page both
// carry their changes out through runControlLine, so both drive the register
// the same way.
#pragma once

#include <QString>

namespace sim {

class EcrLink;
class Options;

// Carries out one control line and announces "done <line>"; false with a
// message when the line is unknown or a value does not fit. An empty line
// does nothing; "quit" ends the event loop.
bool runControlLine(const QString& line, EcrLink& link, Options& options, QString* error);

}  // namespace sim
