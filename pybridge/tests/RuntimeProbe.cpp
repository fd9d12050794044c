// A small program that starts the interpreter the way the product does: from
// its own folder, on the five-entry search path below it. Prints what it
// found, one "key=value" line each; exit status 0 when everything imported.
//
// Usage: pybridge_probe [module [text...]]  (calls module.Tarvex(*texts))

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "files/ProgramFolder.h"
#include "pybridge/PythonHost.h"

using namespace corvane::pybridge;

int main(int argc, char** argv) {
    if (chdir(corvane::files::ProgramFolder().c_str()) != 0) return 3;
    PythonHost host;
    bool started =
        host.Initialize(corvane::files::StartupSearchPath(corvane::files::ProgramFolder()), {},
                        [](const PythonError& e) { std::printf("error=%s\n", e.text.c_str()); });
    std::printf("started=%d\n", started ? 1 : 0);
    int status = started ? 0 : 1;
    {
        PythonGuard guard;
        Py_Module sys = ImportModule("sys");
        std::printf("path=%s\n", sys.GetAttrString("path").StrText().c_str());
        std::printf("encoding=%s\n",
                    sys.GetAttrString("stdout").GetAttrString("encoding").StrText().c_str());
        for (const char* name : {"json", "ssl", "hashlib", "encodings.gbk"}) {
            Py_Module module = ImportModule(name);
            if (module.Empty()) status = 1;
            std::printf("import %s=%s\n", name,
                        module.Empty() ? "" : module.GetAttrString("__file__").StrText().c_str());
        }
        if (argc > 1) {
            std::vector<Text> texts(argv + 2, argv + argc);
            std::printf("entry=%s\n", CallEntryPoint(ImportModule(argv[1]), texts).c_str());
        }
    }
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find(RuntimeLibraryName()) != std::string::npos) {
            std::printf("library=%s\n", line.substr(line.find('/')).c_str());
            break;
        }
    }
    std::fflush(stdout);
    return status;
}
