#pragma once

// The runtime's default module search path completed with the program's
// folder (the one the program starts with is files::StartupSearchPath).

#include <string>

#include "text/TextCodec.h"

namespace corvane::pybridge {

using text::Text;

// The program's folder as a program text (GBK), without a trailing '/'.
Text ProgramFolderText();

// The default search path with the program folder: `path` unchanged when it
// already holds `folder` followed by ':' (whole GBK characters compared),
// otherwise `path` + ':' + `folder`.
Text AddProgramFolder(const Text& path, const Text& folder);

}  // namespace corvane::pybridge
