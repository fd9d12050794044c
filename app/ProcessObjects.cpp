#include "app/ProcessObjects.h"

namespace corvane::app {

ProcessObjects ProcessObjects::Create() {
    ProcessObjects objects;
    objects.httpClient = std::make_unique<http::HttpClient>();
    objects.module = std::make_unique<pybridge::Py_Module>();
    objects.pythonHost = std::make_unique<pybridge::PythonHost>();
    return objects;
}

}  // namespace corvane::app
