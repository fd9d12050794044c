#include "pybridge/SearchPath.h"

#include "files/ProgramFolder.h"
#include "text/Bytes.h"

namespace corvane::pybridge {

Text ProgramFolderText() { return text::SystemTextToText(files::ProgramFolder()); }

Text AddProgramFolder(const Text& path, const Text& folder) {
    const Text needle = folder + ":";
    std::size_t i = 0;
    while (i + needle.size() <= path.size()) {
        if (path.compare(i, needle.size(), needle) == 0) return path;
        // A GBK lead byte and its trail byte are one character.
        const bool lead = text::IsGbkLead(path[i]) && i + 1 < path.size();
        i += lead ? 2 : 1;
    }
    return path + ":" + folder;
}

}  // namespace corvane::pybridge
