#pragma once

// The process-wide objects, created before the window in a fixed order and
// destroyed by the exit routine in its own fixed order.

#include <memory>

#include "http/HttpClient.h"
#include "pybridge/PythonHost.h"

namespace corvane::app {

struct ProcessObjects {
    std::unique_ptr<http::HttpClient> httpClient;      // its session is opened at once
    std::unique_ptr<pybridge::Py_Module> module;       // empty until start-up imports velmora
    std::unique_ptr<pybridge::PythonHost> pythonHost;  // nothing loaded until Initialize

    // The HTTP client, the module object, the interpreter host, in this order.
    static ProcessObjects Create();
};

}  // namespace corvane::app
