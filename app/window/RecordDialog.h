#pragma once

// The small box in which a further record is added or edited: its main
// domain, host record, type (A or AAAA) and TTL (empty: the service's
// default). "保 存" hands the value to the caller's `store`, which stores it
// and answers why it could not (UTF-8) or nothing; the box closes only once
// the value is stored, and shows why not otherwise.

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <functional>
#include <string>

#include "settings/Records.h"

namespace corvane::app {

class RecordDialog : public QDialog {
    Q_OBJECT
public:
    using Store = std::function<std::string(const settings::RecordValue&)>;
    RecordDialog(QWidget* parent, const QString& title, const settings::RecordValue& shown,
                 Store store);

    // What the fields hold now, trimmed as the window's fields are saved;
    // false, with the reason, when the TTL is not a number.
    bool Value(settings::RecordValue& value, std::string& problem) const;

private:
    void Save();

    QLineEdit* domain_;
    QLineEdit* host_;
    QComboBox* type_;
    QLineEdit* ttl_;
    QLabel* problem_;
    Store store_;
};

}  // namespace corvane::app
