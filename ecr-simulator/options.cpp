/*
 * Holds the simulator's settings as text values by name, checked against a registry of definitions
 * that give each option its kind, default and help. Registrations fill the registry during static
 * initialisation; an Options object then starts from the defaults, parse applies the command line,
 * and text, number and flag convert a value at each read. EcrLink keeps a reference to the Options
 * object that main also hands to the control lines, so a later set shows at the next read. The
 * help text takes its option list from the same registry.
 */
#include "options.h"

#include <algorithm>

namespace sim {

namespace {

// Each entry is name, kind, default and help. The constructor stores defaults without calling
// valueFits, so a Number entry needs a default that toInt can read, and a Flag entry "0" or "1".
// The Number kind suits echo-keepalive, which is on by default: parse can only switch a Flag on,
// while "--echo-keepalive 0" switches this one off.
const OptionDefinition kCoreOptions[] = {
    {"connect", OptionKind::Text, "",
     "HOST:PORT  connect to the library's listening port; a connection that ends is made anew at once, "
     "a refused attempt is tried again after --connect-retry-ms"},
    {"connect-retry-ms", OptionKind::Number, "100", "MS  how long the connect role waits after a refused attempt"},
    {"relay", OptionKind::Text, "",
     "[HOST:]PORT  serve as the service-centre relay on that port (host 127.0.0.1 unless given), "
     "with this ECR behind it"},
    {"serial", OptionKind::Text, "KQ0000000001",
     "serial number, 12 characters; the model follows from its prefix (KQ/VIMRA: T410, ZW/X4: T870)"},
    {"cert", OptionKind::Text, "", "FILE  the ECR's certificate (PEM); default from the test PKI for the serial"},
    {"key", OptionKind::Text, "", "FILE  the ECR's private key (PEM); default from the test PKI for the serial"},
    {"certificate", OptionKind::Text, "device",
     "device | outsider | expired  which test PKI certificate to present when --cert is not given"},
    {"issuer", OptionKind::Number, "1", "1 to 3  the test PKI intermediate that issued the device certificate"},
    {"refuse-pairing", OptionKind::Text, "", "CODE  answer the pairing step of --refuse-step with response code CODE"},
    {"refuse-step", OptionKind::Number, "8", "8, 9 or 10  the pairing step that --refuse-pairing refuses"},
    {"bad-signature", OptionKind::Flag, "0", "sign something else than the public value in pairing step 9"},
    {"key-exchange", OptionKind::Text, "sound",
     "sound | no-prime | even-prime | short-prime | huge-prime | no-generator | generator-one | "
     "generator-p-minus-one | no-public | public-one | public-p-minus-one | zero-secret  the Diffie-Hellman "
     "group of pairing step 8 and the (signed) public value of step 9: a sound 2048-bit group, or one that lets "
     "an outsider compute the keys (short-prime: 2047 bits; huge-prime: 10240 bits, too large for a key pair; "
     "zero-secret: the group 3^1293 with public value 3)"},
    {"request-column", OptionKind::Number, "0",
     "STEP  answer pairing step STEP (8 to 10) with the request-column message type"},
    {"request-column-times", OptionKind::Number, "1", "N  how many answers --request-column spoils (0: every one)"},
    {"drop-pairing-step", OptionKind::Number, "0",
     "STEP  close the key-exchange connection instead of answering pairing step STEP (once)"},
    {"drop-before-answer", OptionKind::Number, "-1",
     "CODE  carry out command CODE, then close the work connection instead of answering it (once)"},
    {"lose-command", OptionKind::Number, "-1",
     "CODE  close the work connection instead of carrying out command CODE, as if it was lost with the link (once)"},
    {"answer-late-ms", OptionKind::Number, "0", "MS  send answers to commands that much later"},
    {"late-command", OptionKind::Number, "-1", "CODE  only answers to this command are late (-1: every command)"},
    {"echo-keepalive", OptionKind::Number, "1", "1 or 0  echo the library's keep-alive frame"},
    {"wrong-echo", OptionKind::Flag, "0", "relay: echo another serial number than the one received"},
    {"no-echo", OptionKind::Flag, "0", "relay: never echo the serial number"},
    {"login-due", OptionKind::Flag, "0", "start on the login screen (read at start and on the control line reset)"},
    {"z-report-due", OptionKind::Flag, "0",
     "a Z report is due at start, after login when --login-due (read at start and on reset)"},
    {"start-state", OptionKind::Number, "7",
     "N  ECR state at start when neither login nor Z report is due (read at start and on reset)"},
    {"print-ms", OptionKind::Number, "50", "MS  how long printing a receipt or report takes"},
    {"card-ms", OptionKind::Number, "50", "MS  how long each step of a card payment takes"},
    {"card-outcome", OptionKind::Text, "approve",
     "approve | decline | never-started | device-cancelled  how card payments end"},
    {"help", OptionKind::Flag, "0", "this text"},
};
// As a namespace-scope object it is constructed during static initialisation, before main builds
// its Options. The panel option that main reads is not in this table, so it needs a registration
// of its own.
const OptionRegistration registerCoreOptions(kCoreOptions);

// Returns a pointer into the registry's vector, null for an unknown name. A registration that
// grows the vector would invalidate it, so callers use it at once and don't store it. Names have
// to be unique, since the search stops at the first match.
const OptionDefinition* findDefinition(const QString& name)
{
    const auto& registry = optionRegistry();
    auto it = std::find_if(registry.begin(), registry.end(),
                           [&](const OptionDefinition& definition) { return name == QLatin1String(definition.name); });
    return it == registry.end() ? nullptr : &*it;
}

// Numbers are whole decimal ints: "-1" fits, "50ms" and an empty text do not. Limits that depend
// on the option, such as 1 to 3 for issuer, are not applied here, so a reader of the number has to
// expect any int.
bool valueFits(const OptionDefinition& definition, const QString& value)
{
    bool ok = true;
    switch (definition.kind) {
    case OptionKind::Flag: return value == "0" || value == "1";
    case OptionKind::Number: value.toInt(&ok); return ok;
    case OptionKind::Text: return true;
    }
    return false;
}

}  // namespace

std::vector<OptionDefinition>& optionRegistry()
{
    // Built on the first call, so a registration in another source file can run before this file's
    // own statics are initialised. A plain global vector might not exist yet at that point.
    static std::vector<OptionDefinition> registry;
    return registry;
}

// Takes in the options registered up to now; one registered later would have no entry and read as
// empty text.
Options::Options()
{
    for (const OptionDefinition& definition : optionRegistry()) {
        values_.insert(QString::fromLatin1(definition.name), QString::fromLatin1(definition.defaultValue));
    }
}

// Works from left to right and stops at the first error, with the values set so far kept. In
// "--relay 3004 --no-echo", index 0 takes 3004 through ++i and the loop goes on at index 2. An
// option given twice ends with its last value.
bool Options::parse(const QStringList& arguments, QString* error)
{
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (!argument.startsWith("--")) {
            *error = QString("unexpected argument %1").arg(argument);
            return false;
        }
        const QString name = argument.mid(2);
        // The whole rest of the argument is the name, so "--serial=X" is unknown; the value has to
        // be an argument of its own.
        const OptionDefinition* definition = findDefinition(name);
        if (!definition) {
            *error = QString("unknown option %1").arg(argument);
            return false;
        }
        // A flag takes no value: in "--login-due 0" the 0 would be read next and refused as an
        // unexpected argument.
        if (definition->kind == OptionKind::Flag) {
            values_[name] = "1";
            continue;
        }
        if (i + 1 >= arguments.size()) {
            *error = QString("option %1 needs a value").arg(argument);
            return false;
        }
        // The next argument is the value whatever it starts with, which lets "--late-command -1"
        // through.
        if (!set(name, arguments[++i], error)) {
            return false;
        }
    }
    return true;
}

// Both checks come before the assignment, so a failed set leaves the old value in place and the
// caller gets the message in error.
bool Options::set(const QString& name, const QString& value, QString* error)
{
    const OptionDefinition* definition = findDefinition(name);
    if (!definition) {
        *error = QString("unknown option %1").arg(name);
        return false;
    }
    if (!valueFits(*definition, value)) {
        *error = QString("bad value for %1: %2").arg(name, value);
        return false;
    }
    values_[name] = value;
    return true;
}

// Goes back to the registered default, not to the value of the command line; an unknown name is
// ignored.
void Options::reset(const QString& name)
{
    if (const OptionDefinition* definition = findDefinition(name)) {
        values_[name] = QString::fromLatin1(definition->defaultValue);
    }
}

// An unknown name gives an empty string, which number reads as 0 and flag as false; a misspelt
// name therefore raises no error.
QString Options::text(const QString& name) const
{
    return values_.value(name);
}

int Options::number(const QString& name) const
{
    return values_.value(name).toInt();
}

bool Options::flag(const QString& name) const
{
    return values_.value(name) == "1";
}

QString Options::helpText()
{
    QString text = "Usage: ecr-simulator (--connect HOST:PORT | --relay [HOST:]PORT) [options]\n"
                   "\n"
                   "The project's simulated ECR: pairs with the library, answers its protected requests from a\n"
                   "register model and sends state reports. Exits when standard input reaches end of file.\n"
                   "\nOptions (each can also be changed while running with \"set NAME VALUE\"):\n";
    // Runs in registry order and covers options registered from other source files, so a new
    // definition needs no change here.
    for (const OptionDefinition& definition : optionRegistry()) {
        text += QString("  --%1\n      %2").arg(definition.name, definition.help);
        // connect-retry-ms gets "(default 100)", while connect with its empty default gets no such
        // note. The default must not be null, as its first character is read.
        if (definition.kind != OptionKind::Flag && definition.defaultValue[0] != '\0') {
            text += QString(" (default %1)").arg(definition.defaultValue);
        }
        text += "\n";
    }
    // Events and control lines are literal text, unlike the options above: a change to an
    // announced line or a control command has to be repeated here by hand.
    text += "\nEvents on standard output, one per line, flushed at once:\n"
            "  connecting HOST:PORT | listening PORT    started; the relay listens\n"
            "  panel URL                                 the control page is served at URL (--panel)\n"
            "  connect-refused                           an attempt to connect was refused; the next follows after "
            "--connect-retry-ms\n"
            "  connected                                 a work connection is up\n"
            "  pairing-requested                         the library sent the pairing trigger\n"
            "  key-exchange                              the key-exchange connection is up (after a trigger, or\n"
            "                                            a connection that starts with a bare pairing frame)\n"
            "  pairing-step STEP CODE                    pairing step 8, 9 or 10 answered with response code CODE\n"
            "  paired SERIAL                             pairing finished, keys kept across reconnections\n"
            "  attached                                  first keep-alive or request on a paired work connection\n"
            "  keepalive                                 a keep-alive frame arrived\n"
            "  request CODE HEX                          a command arrived (fields after the code, hex)\n"
            "  answered CODE HEX                         its answer was sent (answer body after type 516, hex)\n"
            "  unhandled CODE                            no handler for the command; nothing is answered\n"
            "  state ECR SALE MODE                       a state report (515) was sent\n"
            "  message TYPE HEX                          an unsolicited message (513, 525) was sent\n"
            "  dropped REASON                            the simulator closed a connection on purpose\n"
            "  refused REASON                            a frame was refused (bad frame, MAC, no keys), or a\n"
            "                                            message too large for a protected frame was not sent\n"
            "  relay-echo SERIAL                         the relay received a serial number and answered it\n"
            "  relay-unknown HEX | relay-silent SERIAL   the relay closed an unknown serial / kept silent (--no-echo)\n"
            "  disconnected                              the work connection is gone\n"
            "  done LINE                                 a control line has taken effect\n"
            "Events of the register's command handlers:\n"
            "  keys-blocked 0|1                          the keypad block command\n"
            "  cashier NAME                              the cashier name was set\n"
            "  card approve|decline|device-cancelled|never-started   how a card payment ended\n"
            "  receipt NO Z                              a paid receipt was printed (the next number follows)\n"
            "  slip LINES                                a free-text slip was printed\n"
            "  application CODE                          a payment application was opened\n"
            "\nControl lines on standard input:\n"
            "  drop                         close the work connection now\n"
            "  quit                         exit\n"
            "  set NAME VALUE               change an option\n"
            "  screen ECR [SALE [MODE]]     move the register to that screen (sends a state report)\n"
            "  report                       send the current state report\n"
            "  ui HEX                       send a 513 message with that body\n"
            "  app-message TYPE HEX         send a 525 application message\n"
            "  reset                        back to the register of the start (keys are kept)\n";
    return text;
}

}  // namespace sim
