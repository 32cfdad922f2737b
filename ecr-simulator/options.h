// Command-line options of the simulator. Every option is also a switch that
// can be changed while running ("set <name> <value>" on standard input), so
// one table describes --help, the parser and the control channel.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <vector>

namespace sim {

enum class OptionKind {
    Flag,    // given without a value on the command line; "1" or "0" with set
    Number,  // a decimal integer
    Text,
};

struct OptionDefinition {
    const char* name;  // without the leading "--"
    OptionKind kind;
    const char* defaultValue;
    const char* help;
};

class Options {
public:
    // Every registered option at its default value.
    Options();

    // Reads "--name value" / "--name" pairs; false with a message on a name
    // that is not registered, a missing value or a value of the wrong kind.
    bool parse(const QStringList& arguments, QString* error);
    // Changes one option; false with a message like parse.
    bool set(const QString& name, const QString& value, QString* error);

    // Puts an option back to its default (a one-shot switch after use).
    void reset(const QString& name);

    QString text(const QString& name) const;
    int number(const QString& name) const;
    bool flag(const QString& name) const;

    // The --help text: usage, every option with its default, the events and
    // the control lines.
    static QString helpText();

private:
    QMap<QString, QString> values_;
};

// The process-wide list of option definitions, in registration order.
std::vector<OptionDefinition>& optionRegistry();

// Registers a table of options at static initialisation (like command tables).
class OptionRegistration {
public:
    template <std::size_t N> explicit OptionRegistration(const OptionDefinition (&definitions)[N])
    {
        for (const OptionDefinition& definition : definitions) {
            optionRegistry().push_back(definition);
        }
    }
};

}  // namespace sim
