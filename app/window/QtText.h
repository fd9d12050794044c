#pragma once

// The one crossing between the program's GBK texts and Qt's strings: every
// control, box and log text of the window goes through this pair, so the
// window shows what the settings file and the passes hold, and gives back
// the same bytes.

#include <QString>
#include <QStringView>
#include <string>
#include <string_view>

#include "text/TextCodec.h"

namespace corvane::app {

inline QString QStringFromGbk(const text::Text& gbk) {
    return QString::fromStdU16String(text::GbkToUtf16(gbk));
}

inline text::Text GbkFromQString(QStringView s) {
    return text::Utf16ToGbk(std::u16string_view(s.utf16(), static_cast<std::size_t>(s.size())));
}

// Log text (GBK, CR LF) to what the log box holds (LF), and back.
inline QString LogTextToControl(const text::Text& logText) {
    QString s = QStringFromGbk(logText);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

inline text::Text LogTextFromControl(const QString& controlText) {
    QString s = controlText;
    s.replace(QChar(u'\n'), QStringLiteral("\r\n"));
    return GbkFromQString(s);
}

// Names written in the program's source (UTF-8), such as a control's objectName.
inline QString QStringFromUtf8(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace corvane::app
