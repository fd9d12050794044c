#pragma once

// Where the bridge finds the Python runtime library, and what happens when it
// cannot. Usable without the runtime's headers.

#include <cstdint>
#include <functional>
#include <string>

#include "text/TextCodec.h"

namespace corvane::pybridge {

using text::Text;

// The library's file name, fixed at build time to the runtime we build
// against (e.g. "libpython3.11.so.1.0").
const char* RuntimeLibraryName();

// The library file that the first runtime call opens: by default the one in
// the program's folder (files/ProgramFolder.h). Tests point it
// elsewhere with SetRuntimeLibraryPath before the first runtime call; a later
// change has no effect once the library is open.
std::string RuntimeLibraryPath();
// The library file below another program folder.
std::string RuntimeLibraryPathIn(const std::string& programFolder);
void SetRuntimeLibraryPath(const std::string& path);

// True once the library has been opened.
[[nodiscard]] bool RuntimeLibraryLoaded();

// Receives the fatal error's text (GBK) when the library or one of its
// functions is missing, e.g. to show it in a message box; the process ends
// with a non-zero status after it returns. The text is written to standard
// error in any case. An empty hook restores the default (standard error only).
using FatalErrorHook = std::function<void(const Text& message)>;
void SetFatalErrorHook(FatalErrorHook hook);

// How many runtime calls the bridge has made so far in this process.
std::uint64_t RuntimeCallCount();

}  // namespace corvane::pybridge
