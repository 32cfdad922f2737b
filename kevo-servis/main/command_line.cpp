/*
 * Interprets the program's arguments and prints the help or the version. handleCommandLine() goes
 * through the whole argument list before it prints, so a bad argument after --help gives the usage
 * error and no help. The help text is put together from the two tables here and the endpoints of
 * the OpenAPI document.
 */
#include "command_line.h"

#include "access_control.h"
#include "base/version.h"
#include "listen_address.h"
#include "openapi_document.h"

#include <iomanip>
#include <string_view>

namespace kevo {
namespace {

// Differs from the 0 returned after --help and --version, so a script can tell a refused command
// line.
constexpr int kUsageError = 2;

// The fallback is only text for the help. The listen address shares its constant, but the other
// rows are prose to be kept in step by hand with the code that reads the variable.
struct Setting {
    const char* variable;
    const char* meaning;
    const char* fallback;
};

// Every environment variable the service reads, with its default.
const Setting kSettings[] = {
    {kListenAddressVariable, "listen address: host:port, :port or [v6-host]:port", kDefaultListenAddress},
    {kTokenFileVariable,
     "file holding the bearer token every route but /health then asks for (mode 0600, owned by the service's "
     "user); needed for a non-loopback listen address",
     "unset: the systemd credential kevo-servis-token if passed, else no token"},
    {kAllowedOriginsVariable, "comma-separated Origin values whose browser pages may call the API",
     "empty, browsers refused"},
    {kAllowedHostsVariable,
     "comma-separated host names requests may name in Host, beside loopback addresses and localhost", "empty"},
};

struct File {
    const char* name;
    const char* meaning;
};

// What the service and the library keep in the working directory.
const File kFiles[] = {
    {"device_config.json", "the last device connected, reconnected at start"},
    {"kevo_journal.sqlite3", "the payment journal: every payment request, its state and its reply (90 days)"},
    {"libvimraext_trace.txt", "the library's trace (appended)"},
    {"libvimraext_log.txt", "the library's log (appended)"},
};

void printHelp(std::ostream& out)
{
    out << "Usage: kevo-servis [--help | --version]\n\n"
           "Runs fiscal sales on an ECR through the vimraext library (libvimraext.so, found\n"
           "beside the executable) and offers them as a JSON API over HTTP. Log lines go to\n"
           "standard error. Stop it with Ctrl+C or a signal.\n\n"
           "Settings (environment):\n";
    // setw holds for one field only, so it is repeated in each row, and it never cuts:
    // KEVO_SERVIS_ALLOWED_ORIGINS has 27 characters, which leaves two spaces before its meaning.
    for (const auto& setting : kSettings)
        out << "  " << std::left << std::setw(29) << setting.variable << setting.meaning << " (default "
            << setting.fallback << ")\n";
    out << "\nFiles (working directory):\n";
    for (const auto& file : kFiles)
        out << "  " << std::left << std::setw(29) << file.name << file.meaning << "\n";
    out << "\nEndpoints (the whole description: GET /api/v1/openapi.yaml):\n";
    // The written-out spaces keep the columns apart even when a path is longer than its 26
    // characters.
    for (const auto& endpoint : documentedEndpoints(openApiDocument()))
        out << "  " << std::left << std::setw(5) << endpoint.method << " " << std::setw(26) << endpoint.path << " "
            << endpoint.summary << "\n";
}

}  // namespace

std::optional<int> handleCommandLine(int argc, const char* const argv[], std::ostream& out, std::ostream& err)
{
    bool help = false;
    bool version = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            help = true;
        } else if (argument == "--version") {
            version = true;
        } else {
            // substr also works on an empty argument, which is then reported as unexpected rather
            // than as an option.
            err << "kevo-servis: " << (argument.substr(0, 1) == "-" ? "unknown option" : "unexpected argument") << " '"
                << argument << "'\nTry 'kevo-servis --help'.\n";
            return kUsageError;
        }
    }
    // When both options are given, the help wins and the version is not printed.
    if (help)
        printHelp(out);
    else if (version)
        out << "kevo-servis " << kServiceVersion << "\n";
    else
        return std::nullopt;
    return 0;
}

}  // namespace kevo
