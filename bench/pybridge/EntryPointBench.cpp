// The entry-point call: a Python function returning a 60-character str, called
// with seven 30-character GBK texts. Target: at least 200,000 calls per second
// on one core (exit status 1 when missed).
//
// Runs against the runtime in the build's dist folder (CORVANE_DIST_DIR, else
// the folder configured at build time).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/RateTarget.h"
#include "files/ProgramFolder.h"
#include "pybridge/PythonHost.h"
#include "text/TextCodec.h"

namespace {

namespace fs = std::filesystem;
using namespace corvane::pybridge;

void CallEntryPointBench(benchmark::State& state) {
    const char* distEnv = std::getenv("CORVANE_DIST_DIR");
    fs::path dist = distEnv ? fs::path(distEnv) : fs::path(CORVANE_BENCH_DIST_DIR);
    fs::path root = fs::temp_directory_path() / ("corvane-bench-" + std::to_string(getpid()));
    fs::create_directories(root / "Profiles" / "packages" / "Velmora");
    fs::create_directory_symlink(dist / "Profiles" / "dll", root / "Profiles" / "dll");
    fs::create_directory_symlink(dist / "Profiles" / "lib", root / "Profiles" / "lib");
    std::ofstream(root / "Profiles" / "packages" / "Velmora" / "bench_entry.py")
        << "RESULT = '解析成功' + 'x' * 52\n"
           "def Tarvex(a, b, c, d, e, f, g):\n"
           "    return RESULT\n";
    SetRuntimeLibraryPath((dist / "Profiles" / "dll" / RuntimeLibraryName()).string());
    if (chdir(root.c_str()) != 0) {
        state.SkipWithError("cannot enter the program folder");
        return;
    }
    static PythonHost host;
    if (!host.Initialize(corvane::files::StartupSearchPath(root.string()))) {
        state.SkipWithError("interpreter did not start");
        return;
    }
    PythonGuard guard;
    Py_Module module = ImportModule("bench_entry");
    // Seven texts of 30 characters: Chinese and ASCII mixed.
    std::vector<Text> texts(7,
                            corvane::text::Utf8ToGbk("阿里云解析记录更新" + std::string(21, 'a')));
    Text expected = corvane::text::Utf8ToGbk("解析成功" + std::string(52, 'x'));
    for (auto _ : state) {
        Text result = CallEntryPoint(module, texts);
        if (result != expected) {
            state.SkipWithError("wrong result");
            break;
        }
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
    fs::remove_all(root);
}
BENCHMARK(CallEntryPointBench);

}  // namespace

int main(int argc, char** argv) {
    return corvane::bench::RunWithRateTarget(argc, argv, {"CallEntryPointBench", 200000, "calls"});
}
