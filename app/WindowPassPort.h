/*
 * Adapts MainWindow to the interface an update pass reads. ReadInputs maps each requested field to
 * a window control and to a PassInputs member through one table, and reads them all in a single
 * task on the window's thread. Log entries go straight to the window.
 */
#pragma once

#include "app/MainWindow.h"
#include "update/PassPorts.h"

namespace corvane::app {

// The window as an update pass sees it: the fields a pass asks for, read
// together in one visit to the window's thread, and the run log.
class WindowPassPort : public update::PassWindow {
public:
    explicit WindowPassPort(MainWindow& window) : window_(window) {}

    [[nodiscard]] update::PassInputs ReadInputs(update::PassFields fields) override {
        using update::PassFields;
        update::PassInputs inputs;
        // Each row ties a field flag to the control it is read from and to the PassInputs member
        // it is written to, held as a pointer-to-member.
        const struct {
            PassFields field;
            const char16_t* control;
            text::Text update::PassInputs::*text;
        } table[] = {
            {PassFields::kIpPage, control::kIpPage, &update::PassInputs::ipPage},
            {PassFields::kKeyId, control::kAccessKeyId, &update::PassInputs::keyId},
            {PassFields::kKeySecret, control::kAccessKeySecret, &update::PassInputs::keySecret},
            {PassFields::kRegion, control::kRegion, &update::PassInputs::region},
            {PassFields::kDomain, control::kDomain, &update::PassInputs::domain},
            {PassFields::kHost, control::kHost, &update::PassInputs::host},
            {PassFields::kType, control::kRecordType, &update::PassInputs::type},
        };
        window_.RunOnWindowThread([&] {
            for (const auto& row : table) {
                // Fields not asked for keep their default-constructed value in `inputs`.
                if (update::Holds(fields, row.field))
                    inputs.*row.text = window_.FieldText(row.control);
            }
        });
        return inputs;
    }
    void PrependToLog(const text::Text& entry) override { window_.PrependToLog(entry); }

private:
    MainWindow& window_;
};

}  // namespace corvane::app
