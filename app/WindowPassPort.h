#pragma once

#include "app/MainWindow.h"
#include "update/PassPorts.h"

namespace corvane::app {

// The window as an update pass sees it: field texts and the run log, served
// on the window's thread.
class WindowPassPort : public update::PassWindow {
public:
    explicit WindowPassPort(MainWindow& window) : window_(window) {}
    text::Text FieldText(std::string_view objectName) override {
        return window_.FieldText(
            QString::fromUtf8(objectName.data(), static_cast<qsizetype>(objectName.size())));
    }
    void PrependToLog(const text::Text& entry) override { window_.PrependToLog(entry); }

private:
    MainWindow& window_;
};

}  // namespace corvane::app
