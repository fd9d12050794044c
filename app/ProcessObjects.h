#pragma once

// The process-wide objects and the values start-up sets, owned by the run
// (RunFront) and handed to whoever needs them: nothing of it is a global.
//
// The objects are made at once, in the order the HTTP client, the module
// object, the interpreter host. They end with the run, in the reverse order
// of the members below, which is the exit's fixed order:
//   the settings path, the HTTP client, the protection key (wiped), the
//   module object, the interpreter host (which finalises the interpreter
//   and then frees the bridge's own buffers), the interpreter's search path.
// The members are private, and the values cannot be set again: nothing ends
// out of turn.

#include <memory>
#include <string>

#include "app/WipedText.h"
#include "http/HttpClient.h"
#include "pybridge/PythonHost.h"
#include "sync/SetOnce.h"

namespace corvane::app {

// The program's parts; tests put parts in that record when they end.
struct ProgramParts {
    using HttpClient = http::HttpClient;
    using Module = pybridge::Py_Module;
    using PythonHost = pybridge::PythonHost;
    using Path = std::string;
    using Key = WipedText;
};

template <typename Parts>
class ProcessObjectsOf {
public:
    using HttpClient = typename Parts::HttpClient;
    using Module = typename Parts::Module;
    using PythonHost = typename Parts::PythonHost;
    using Path = typename Parts::Path;
    using Key = typename Parts::Key;

    ProcessObjectsOf() {
        httpClient_ = std::make_unique<HttpClient>();  // its session is opened at once
        module_ = std::make_unique<Module>();          // empty until start-up imports velmora
        pythonHost_ = std::make_unique<PythonHost>();  // nothing loaded until Initialize
    }
    ProcessObjectsOf(const ProcessObjectsOf&) = delete;
    ProcessObjectsOf& operator=(const ProcessObjectsOf&) = delete;

    HttpClient& Http() const { return *httpClient_; }
    Module& VelmoraModule() const { return *module_; }
    PythonHost& Host() const { return *pythonHost_; }

    // Set by start-up, each once, before any pass runs; read by the passes
    // and the front, without a lock, from then on.
    sync::SetOnce<Path>& SettingsPath() { return settingsPath_; }
    sync::SetOnce<Key>& ProtectionKey() { return protectionKey_; }
    sync::SetOnce<Path>& PythonSearchPath() { return pythonSearchPath_; }

private:
    // In the reverse of the exit's order: the last member ends first.
    sync::SetOnce<Path> pythonSearchPath_;
    std::unique_ptr<PythonHost> pythonHost_;
    std::unique_ptr<Module> module_;
    sync::SetOnce<Key> protectionKey_;
    std::unique_ptr<HttpClient> httpClient_;
    sync::SetOnce<Path> settingsPath_;
};

using ProcessObjects = ProcessObjectsOf<ProgramParts>;

}  // namespace corvane::app
