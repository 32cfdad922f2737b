// The built-in API description against the route table, and the command line
// that lists it.
#include "base/version.h"
#include "command_line.h"
#include "handlers.h"
#include "openapi_document.h"
#include "simulator_process.h"
#include "scripted_register.h"
#include "vimra/manager/device_manager.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace kevo {
namespace {

// Being a set, it holds a path documented under several methods once, like the route table it is
// compared with.
std::set<std::string> documentedPaths()
{
    std::set<std::string> paths;
    for (const auto& endpoint : documentedEndpoints(openApiDocument()))
        paths.insert(endpoint.path);
    return paths;
}

// Comparing the sets for equality works in both directions: a route without a description fails,
// and so does a description whose route is gone. The manager, journal and gate are here because
// makeRoutes() takes them; no request is made.
TEST(ApiDescription, DocumentsEveryRouteAndNoOther)
{
    vimratest::TempWorkDir dir;
    DeviceManager manager(std::make_shared<testing::ScriptedRegister>());
    auto journal = journal::PaymentJournal::open(journal::PaymentJournal::kFileName, 0).journal;
    PaymentGate gate;
    UnwrittenOutcomes unwritten;
    std::set<std::string> routes;
    for (const auto& route : makeRoutes(manager, PaymentServices{*journal, gate, unwritten}))
        routes.insert(route.first);
    EXPECT_EQ(documentedPaths(), routes);
}

TEST(ApiDescription, DocumentsTheOneMethodOfEachDeviceRoute)
{
    vimratest::TempWorkDir dir;
    DeviceManager manager(std::make_shared<testing::ScriptedRegister>());
    auto journal = journal::PaymentJournal::open(journal::PaymentJournal::kFileName, 0).journal;
    PaymentGate gate;
    UnwrittenOutcomes unwritten;
    const auto endpoints = documentedEndpoints(openApiDocument());
    for (const auto& [path, route] : makeRoutes(manager, PaymentServices{*journal, gate, unwritten})) {
        // A route with an empty method is not tied to a single one, so there is nothing to
        // compare.
        if (route.method.empty())
            continue;
        std::set<std::string> methods;
        // Collects all methods of the path instead of stopping at the first. A description with
        // GET and POST for a GET route then gives two entries and fails.
        for (const auto& endpoint : endpoints)
            if (endpoint.path == path)
                methods.insert(endpoint.method);
        EXPECT_EQ(methods, std::set<std::string>{route.method}) << path;
    }
}

TEST(ApiDescription, EveryOperationHasAMethodAndASummary)
{
    const auto endpoints = documentedEndpoints(openApiDocument());
    // With an empty list the loop below would pass without having checked anything.
    ASSERT_FALSE(endpoints.empty());
    for (const auto& endpoint : endpoints) {
        EXPECT_FALSE(endpoint.summary.empty()) << endpoint.method << " " << endpoint.path;
        EXPECT_TRUE(endpoint.method == "GET" || endpoint.method == "POST") << endpoint.method << " " << endpoint.path;
    }
}

// An empty exitStatus means that the command line asked for nothing that ends the process, and the
// service should start.
struct CommandLineRun {
    std::optional<int> exitStatus;
    std::string out;
    std::string err;
};

// Takes the arguments by value because it puts the program name in front, as in a real argv:
// {"--version", "-x"} becomes an argument count of 3.
CommandLineRun runCommandLine(std::vector<const char*> arguments)
{
    arguments.insert(arguments.begin(), "kevo-servis");
    std::ostringstream out;
    std::ostringstream err;
    const auto exitStatus = handleCommandLine(static_cast<int>(arguments.size()), arguments.data(), out, err);
    return {exitStatus, out.str(), err.str()};
}

TEST(CommandLine, NoArgumentsRunTheService)
{
    const auto run = runCommandLine({});
    EXPECT_FALSE(run.exitStatus);
    EXPECT_EQ(run.out + run.err, "");
}

TEST(CommandLine, VersionPrintsTheProjectVersion)
{
    const auto run = runCommandLine({"--version"});
    // An empty optional does not equal 0, so this also fails if the option were ignored and the
    // service started.
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, std::string("kevo-servis ") + kServiceVersion + "\n");
}

TEST(CommandLine, HelpListsSettingsFilesAndEveryEndpoint)
{
    for (const char* option : {"--help", "-h"}) {
        const auto run = runCommandLine({option});
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.err, "");
        for (const char* text :
             {"KEVO_SERVIS_ADDR", "(default 127.0.0.1:3003)", "KEVO_SERVIS_TOKEN_FILE", "KEVO_SERVIS_ALLOWED_ORIGINS",
              "KEVO_SERVIS_ALLOWED_HOSTS", "device_config.json", "libvimraext_log.txt", "GET   /api/v1/openapi.yaml"})
            EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
        // The spaces on both sides keep a path from being found inside a longer one that begins or
        // ends with it.
        for (const auto& path : documentedPaths())
            EXPECT_NE(run.out.find(" " + path + " "), std::string::npos) << path;
    }
}

TEST(CommandLine, AnythingElseIsAUsageError)
{
    // The second row shows that a good option does not hide a bad one after it: the version is not
    // printed and the status is 2. A word without a dash gets a different message from an unknown
    // option.
    const struct {
        std::vector<const char*> arguments;
        const char* error;
    } cases[] = {
        {{"--port"}, "kevo-servis: unknown option '--port'\nTry 'kevo-servis --help'.\n"},
        {{"--version", "-x"}, "kevo-servis: unknown option '-x'\nTry 'kevo-servis --help'.\n"},
        {{"3003"}, "kevo-servis: unexpected argument '3003'\nTry 'kevo-servis --help'.\n"},
    };
    for (const auto& c : cases) {
        const auto run = runCommandLine(c.arguments);
        EXPECT_EQ(run.exitStatus, 2) << c.error;
        EXPECT_EQ(run.err, c.error);
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
}  // namespace kevo
