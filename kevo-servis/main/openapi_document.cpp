/*
 * Picks the API operations out of the YAML text by line and indentation, without a YAML parser.
 * documentedEndpoints walks the lines once and lets keyAtIndent tell paths, methods and summaries
 * apart. The current path carries over to the methods below it, and a summary goes to the entry
 * added last.
 */
#include "openapi_document.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace kevo {
namespace {

// Lower case, as the keys are compared unchanged. No entry may be empty, since keyAtIndent returns
// an empty key for lines that do not match.
constexpr std::array<std::string_view, 5> kMethods = {"get", "post", "put", "patch", "delete"};

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// The key of a "key:" line indented by exactly `indent` spaces; empty otherwise.
std::string_view keyAtIndent(std::string_view line, std::size_t indent)
{
    // A line of blanks gives npos and a deeper line a larger index, so both fail the comparison.
    if (line.size() <= indent || line.find_first_not_of(' ') != indent)
        return {};
    const std::size_t colon = line.find(':', indent);
    if (colon == std::string_view::npos)
        return {};
    return line.substr(indent, colon - indent);
}

std::string upperCase(std::string_view text)
{
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

// Removes one matching pair of quotes; escapes inside them stay as written.
std::string unquoted(std::string_view text)
{
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
        text = text.substr(1, text.size() - 2);
    return std::string(text);
}

}  // namespace

std::vector<DocumentedEndpoint> documentedEndpoints(std::string_view document)
{
    std::vector<DocumentedEndpoint> endpoints;
    bool inPaths = false;
    std::string path;
    std::size_t start = 0;
    while (start < document.size()) {
        std::size_t end = document.find('\n', start);
        if (end == std::string_view::npos)
            end = document.size();
        const std::string_view line = document.substr(start, end - start);
        // After a last line without a line feed this passes the end of the document and stops the
        // loop.
        start = end + 1;

        // An unindented line opens a new top-level section, while blank lines and comments leave
        // the current one in force.
        if (!line.empty() && line.front() != ' ' && line.front() != '#') {
            inPaths = line == "paths:";
            continue;
        }
        if (!inPaths)
            continue;
        if (const auto key = keyAtIndent(line, 2); startsWith(key, "/")) {
            path = std::string(key);
        } else if (const auto method = keyAtIndent(line, 4);
                   std::find(kMethods.begin(), kMethods.end(), method) != kMethods.end()) {
            endpoints.push_back({upperCase(method), path, {}});
        } else if (keyAtIndent(line, 6) == "summary" && !endpoints.empty() && endpoints.back().summary.empty()) {
            std::string_view value = line.substr(line.find(':') + 1);
            // A value of blanks only gives npos; the minimum limits the cut to the value's length
            // and leaves it empty.
            value.remove_prefix(std::min(value.size(), value.find_first_not_of(' ')));
            endpoints.back().summary = unquoted(value);
        }
    }
    return endpoints;
}

}  // namespace kevo
