/*
 * Builds a fixed-layout form with labelled fields for domain, host, type and TTL, fills it from
 * the record passed in, and on saving reads the fields back and hands them to the caller's Store.
 * Value converts each field from Qt text to GBK and trims it; only the TTL can be refused at that
 * stage. Save closes the dialog with accept only when both Value and Store report no problem.
 * Otherwise the reason is shown in red under the fields, and the dialog stays open for another
 * try.
 */
#include "app/window/RecordDialog.h"

#include <QPushButton>

#include "app/window/QtText.h"
#include "settings/FieldText.h"

namespace corvane::app {
namespace {

QLabel* Label(QWidget* parent, const QString& caption, int y) {
    auto* label = new QLabel(caption, parent);
    label->setGeometry(13, y, 104, 32);
    return label;
}

// Every field sits at x 124 and is 250 wide, beside its label at x 13; the constructor places the
// rows 40 pixels apart.
template <typename T>
T* Field(QWidget* parent, const char16_t* name, int y) {
    auto* field = new T(parent);
    field->setObjectName(QString::fromUtf16(name));
    field->setGeometry(124, y, 250, 32);
    return field;
}

}  // namespace

RecordDialog::RecordDialog(QWidget* parent, const QString& title,
                           const settings::RecordValue& shown, Store store)
    : QDialog(parent), store_(std::move(store)) {
    setWindowTitle(title);
    resize(390, 250);
    Label(this, QStringLiteral("主域名:"), 12);
    domain_ = Field<QLineEdit>(this, u"记录主域名", 12);
    Label(this, QStringLiteral("二级域名:"), 52);
    host_ = Field<QLineEdit>(this, u"记录二级域名", 52);
    Label(this, QStringLiteral("记录值:"), 92);
    type_ = Field<QComboBox>(this, u"记录类型", 92);
    type_->addItems({QStringLiteral("A"), QStringLiteral("AAAA")});
    Label(this, QStringLiteral("TTL (秒):"), 132);
    ttl_ = Field<QLineEdit>(this, u"记录TTL", 132);
    ttl_->setPlaceholderText(QStringLiteral("默认"));
    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("记录问题"));
    problem_->setGeometry(13, 170, 364, 32);
    problem_->setWordWrap(true);
    problem_->setStyleSheet(QStringLiteral("color: rgb(200, 0, 0)"));
    auto* save = new QPushButton(QStringLiteral("保 存"), this);
    save->setObjectName(QStringLiteral("记录保存"));
    save->setGeometry(124, 208, 112, 33);
    save->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("记录取消"));
    cancel->setGeometry(246, 208, 112, 33);

    domain_->setText(QStringFromGbk(shown.domain));
    host_->setText(QStringFromGbk(shown.host));
    // MatchFixedString compares without regard to case, so a stored "aaaa" selects AAAA; a type
    // not in the list gives -1 and falls back to index 0, A.
    const int type = type_->findText(QStringFromGbk(shown.type), Qt::MatchFixedString);
    type_->setCurrentIndex(type < 0 ? 0 : type);
    // An absent TTL leaves the field empty, so its placeholder shows the default.
    if (shown.ttl) ttl_->setText(QString::number(*shown.ttl));

    connect(save, &QPushButton::clicked, this, &RecordDialog::Save);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool RecordDialog::Value(settings::RecordValue& value, std::string& problem) const {
    value.domain = settings::TrimFieldText(GbkFromQString(domain_->text()));
    value.host = settings::TrimFieldText(GbkFromQString(host_->text()));
    value.type = GbkFromQString(type_->currentText());
    const text::Text ttl = settings::TrimFieldText(GbkFromQString(ttl_->text()));
    if (!settings::ParseTtl(ttl, value.ttl)) {
        // The reason is UTF-8, the same form Store answers in, because Save shows either one
        // through fromStdString.
        problem = "the TTL is not a positive number of seconds";
        return false;
    }
    return true;
}

void RecordDialog::Save() {
    settings::RecordValue value;
    std::string problem;
    // Store runs only for a value that parsed. Its answer replaces the problem, so an empty answer
    // means the value was stored.
    if (Value(value, problem)) problem = store_(value);
    if (problem.empty()) {
        accept();
        return;
    }
    problem_->setText(QString::fromStdString(problem));
}

}  // namespace corvane::app
