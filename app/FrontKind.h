#pragma once

namespace corvane::app {

// Which front runs. The running instance tells the settings commands through
// its lock file, since what a change of the settings file does to it depends
// on its front.
enum class FrontKind {
    kWindow,    // the first record is what the fields show: what was loaded stays
    kTerminal,  // every pass reads the settings file anew
};

}  // namespace corvane::app
