#include "app/RunLog.h"

#include <cstdio>
#include <mutex>

namespace corvane::app {

text::Text StartupLogEntry(const text::Text& intervalText) {
    static const text::Text head = text::Utf8ToGbk("\r\n程序会自动 ");
    static const text::Text tail = text::Utf8ToGbk(" 分钟,自动运行更新 IP 一次\r\n");
    return head + intervalText + tail + text::Text(kLogBanner);
}

QString LogTextToControl(const text::Text& logText) {
    QString s = QString::fromStdU16String(text::GbkToUtf16(logText));
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

text::Text LogTextFromControl(const QString& controlText) {
    QString s = controlText;
    s.replace(QChar(u'\n'), QStringLiteral("\r\n"));
    return text::Utf16ToGbk(s.toStdU16String());
}

void EchoLogEntry(const text::Text& entry) {
    std::string out = text::GbkToUtf8(entry);
    std::string lines;
    lines.reserve(out.size() + 1);
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n') continue;
        lines += out[i];
    }
    while (!lines.empty() && (lines.front() == '\n' || lines.front() == '\r')) lines.erase(0, 1);
    while (!lines.empty() && (lines.back() == '\n' || lines.back() == '\r')) lines.pop_back();
    lines += '\n';
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    std::fwrite(lines.data(), 1, lines.size(), stdout);
    std::fflush(stdout);
}

}  // namespace corvane::app
