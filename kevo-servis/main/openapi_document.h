// The API description built into the service, and the operations it lists
// for --help.
#pragma once

#include "layer.h"

#include <string>
#include <string_view>
#include <vector>

namespace kevo {

// docs/openapi.yaml as it was when the service was built.
std::string_view openApiDocument();

// One operation the document describes.
struct DocumentedEndpoint {
    std::string method;  // upper case, e.g. "GET"
    std::string path;
    std::string summary;
};

// The operations under "paths:" of the document, in its order. Reads only the
// layout the document keeps: a path at two spaces of indentation, a method at
// four, its summary at six.
std::vector<DocumentedEndpoint> documentedEndpoints(std::string_view document);

}  // namespace kevo
