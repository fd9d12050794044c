#include "app/window/WindowPassPort.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include "app/window/QtText.h"

namespace corvane::app {
namespace {

bool IsKeyPairSetting(settings::SettingId id) {
    return id == settings::SettingId::kAccessKeyId || id == settings::SettingId::kAccessKeySecret;
}

}  // namespace

WindowPassPort::WindowPassPort(MainWindow& window) : window_(window) {
    for (const settings::Setting& setting : settings::SettingsTable()) {
        if (!setting.control.empty() && !IsKeyPairSetting(setting.id) && Watch(setting))
            kept_ = kept_ | settings::SettingSet{setting.id};
    }
    ReadKeptFields();
}

bool WindowPassPort::Watch(const settings::Setting& setting) {
    QObject* field = window_.Control(QStringFromUtf8(setting.control));
    const auto changed = [this] { FieldChanged(); };
    if (auto* edit = qobject_cast<QLineEdit*>(field)) {
        QObject::connect(edit, &QLineEdit::textChanged, &watcher_, changed);
    } else if (auto* box = qobject_cast<QComboBox*>(field)) {
        QObject::connect(box, &QComboBox::currentTextChanged, &watcher_, changed);
        QObject::connect(box, &QComboBox::editTextChanged, &watcher_, changed);
    } else if (auto* check = qobject_cast<QCheckBox*>(field)) {
        QObject::connect(check, &QCheckBox::toggled, &watcher_, changed);
    } else {
        return false;
    }
    return true;
}

// On the window's thread, in the middle of whatever changes the fields.
void WindowPassPort::FieldChanged() {
    {
        auto shown = shown_.Acquire();
        if (!shown->current) return;  // a reading is on its way
        shown->current = false;
    }
    QMetaObject::invokeMethod(
        &watcher_, [this] { ReadKeptFields(); }, Qt::QueuedConnection);
}

void WindowPassPort::ReadKeptFields() {
    Kept read;
    for (const settings::Setting& setting : settings::SettingsTable()) {
        if (kept_.Holds(setting.id))
            read.texts[setting.id] = window_.FieldText(QStringFromUtf8(setting.control));
    }
    read.current = true;
    *shown_.Acquire() = std::move(read);
}

update::PassInputs WindowPassPort::ReadInputs(settings::SettingSet wanted) {
    bool visit = false;
    for (const settings::Setting& setting : settings::SettingsTable()) {
        if (wanted.Holds(setting.id) && !kept_.Holds(setting.id) && !setting.control.empty())
            visit = true;
    }
    update::PassInputs inputs;
    if (!visit) {
        const auto shown = shown_.Acquire();
        if (shown->current) {
            for (const settings::Setting& setting : settings::SettingsTable()) {
                if (wanted.Holds(setting.id)) inputs[setting.id] = shown->texts[setting.id];
            }
            return inputs;
        }
    }
    window_.RunOnWindowThread([&] {
        for (const settings::Setting& setting : settings::SettingsTable()) {
            if (wanted.Holds(setting.id) && !setting.control.empty())
                inputs[setting.id] = window_.FieldText(QStringFromUtf8(setting.control));
        }
    });
    return inputs;
}

}  // namespace corvane::app
