#pragma once

// The interpreter's module search path: the one the program starts with, and
// the runtime's default path completed with the program's folder.

#include <string>

#include "text/TextCodec.h"

namespace corvane::pybridge {

using text::Text;

// The program's folder as a program text (GBK), without a trailing '/'.
Text ProgramFolderText();

// The interpreter's search path for a program folder R: R/Profiles,
// R/Profiles/dll, R/Profiles/lib, R/Profiles/packages,
// R/Profiles/packages/Velmora, each followed by ':' (so the last entry is
// empty and stands for the working directory, the program's folder). File
// names in, file names out: the file system's bytes, never GBK.
std::string StartupSearchPath(const std::string& programFolder);

// The default search path with the program folder: `path` unchanged when it
// already holds `folder` followed by ':' (whole GBK characters compared),
// otherwise `path` + ':' + `folder`.
Text AddProgramFolder(const Text& path, const Text& folder);

}  // namespace corvane::pybridge
