#pragma once

// The passes' port without a window: a pass's inputs come from the settings
// file, read anew at each pass, so that a `--set` or `--set-keys` made while
// the program runs counts from its next pass; the log's entries go to
// standard output only, nothing of them is kept.

#include <functional>
#include <string>

#include "text/TextCodec.h"
#include "update/PassPorts.h"

namespace corvane::app {

class FilePassPort : public update::PassWindow {
public:
    // `intervalRead` learns the interval as the file holds it at each read
    // that could read it (on the reading pass's thread); it may be empty.
    explicit FilePassPort(std::function<void(const text::Text& interval)> intervalRead = {})
        : intervalRead_(std::move(intervalRead)) {}

    // Where the inputs are read from; before the first pass.
    void UseSettingsFile(std::string settingsPath) { settingsPath_ = std::move(settingsPath); }

    // The settings asked for as the file holds them now (none of them when
    // it cannot be read: the pass says why).
    [[nodiscard]] update::PassInputs ReadInputs(settings::SettingSet wanted) override;

    // The log without a window, for the passes and for start-up alike: each
    // entry on standard output (UTF-8, written by a thread of its own, never
    // waiting for the reader: see EchoLogEntry).
    void PrependToLog(const text::Text& entry) override;

private:
    std::string settingsPath_;
    std::function<void(const text::Text&)> intervalRead_;
};

}  // namespace corvane::app
