#include "settings/IniFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

#include "files/ReadFile.h"
#include "settings/SettingsKeys.h"
#include "text/Bytes.h"

namespace corvane::settings {
namespace {

enum class LineKind { kOther, kSection, kKey };

struct Line {
    std::size_t begin = 0;  // first byte of the line
    std::size_t end = 0;    // end of its content (before CR LF or LF)
    std::size_t next = 0;   // first byte of the following line
    bool hasEnd = false;    // ends with a line end
    LineKind kind = LineKind::kOther;
    std::string_view name;   // section or key name, trimmed
    std::size_t equals = 0;  // offset of '=' in a key line
};

std::vector<Line> ParseLines(std::string_view content) {
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < content.size()) {
        Line line;
        line.begin = pos;
        const std::size_t lf = content.find('\n', pos);
        if (lf == std::string_view::npos) {
            line.end = content.size();
            line.next = content.size();
        } else {
            line.end = lf;
            line.next = lf + 1;
            line.hasEnd = true;
        }
        if (line.end > line.begin && content[line.end - 1] == '\r') --line.end;

        const std::string_view body = content.substr(line.begin, line.end - line.begin);
        const std::string_view trimmed = text::TrimBlanks(body);
        if (!trimmed.empty() && trimmed.front() == '[') {
            const std::size_t close = trimmed.find(']');
            if (close != std::string_view::npos) {
                line.kind = LineKind::kSection;
                line.name = text::TrimBlanks(trimmed.substr(1, close - 1));
            }
        } else if (!trimmed.empty() && trimmed.front() != ';' && trimmed.front() != '#') {
            const std::size_t eq = body.find('=');
            if (eq != std::string_view::npos && !text::TrimBlanks(body.substr(0, eq)).empty()) {
                line.kind = LineKind::kKey;
                line.name = text::TrimBlanks(body.substr(0, eq));
                line.equals = line.begin + eq;
            }
        }
        lines.push_back(line);
        pos = line.next;
    }
    return lines;
}

struct Found {
    std::optional<std::size_t> section;  // index of the first matching header
    std::optional<std::size_t> key;      // index of the first matching key line
    std::size_t lastInSection = 0;       // index of the section's last non-blank line
};

Found Locate(std::string_view content, const std::vector<Line>& lines, std::string_view section,
             std::string_view key) {
    Found found;
    bool inside = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (line.kind == LineKind::kSection) {
            if (inside && found.section) break;  // the first matching section ends here
            inside = text::EqualsNoCaseGbk(line.name, section);
            if (inside) {
                found.section = i;
                found.lastInSection = i;
            }
            continue;
        }
        if (!inside) continue;
        if (!text::TrimBlanks(content.substr(line.begin, line.end - line.begin)).empty()) {
            found.lastInSection = i;
        }
        if (line.kind == LineKind::kKey && text::EqualsNoCaseGbk(line.name, key)) {
            found.key = i;
            return found;
        }
    }
    return found;
}

bool HasAny(std::string_view s, std::string_view bytes) {
    return s.find_first_of(bytes) != std::string_view::npos;
}

const std::string_view kLineBreaks("\r\n\0", 3);

bool ValidSection(std::string_view section) {
    return !section.empty() && !HasAny(section, kLineBreaks) && !HasAny(section, "[]");
}

bool ValidKey(std::string_view key) {
    return !key.empty() && !HasAny(key, kLineBreaks) && !HasAny(key, "=") && key.front() != '[' &&
           key.front() != ';' && key.front() != '#';
}

// The line end new lines get: the file's own (from its first line), CRLF for
// a new file.
std::string_view LineEndOf(std::string_view content) {
    const std::size_t lf = content.find('\n');
    if (lf == std::string_view::npos) return "\r\n";
    return (lf > 0 && content[lf - 1] == '\r') ? "\r\n" : "\n";
}

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

bool HasHighByte(std::string_view s) {
    return std::any_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Why SetItem refused: a short text without the value itself.
std::string RefusalReason(std::string_view section, std::string_view key, std::string_view value) {
    if (!ValidSection(text::TrimBlanks(section))) return "invalid section name";
    if (!ValidKey(text::TrimBlanks(key))) return "invalid key name";
    if (HasAny(value, kLineBreaks)) return "value holds a line end or NUL";
    return "cannot be written";
}

}  // namespace

text::Text FindItem(std::string_view content, std::string_view section, std::string_view key) {
    section = text::TrimBlanks(section);
    key = text::TrimBlanks(key);
    if (section.empty() || key.empty()) return {};
    const std::vector<Line> lines = ParseLines(content);
    const Found found = Locate(content, lines, section, key);
    if (!found.key) return {};
    const Line& line = lines[*found.key];
    std::string_view value = content.substr(line.equals + 1, line.end - line.equals - 1);
    const std::size_t nul = value.find('\0');
    if (nul != std::string_view::npos) value = value.substr(0, nul);
    value = text::TrimBlanks(value);
    if (value.size() > kMaxItemBytes) value = value.substr(0, kMaxItemBytes);
    return text::Text(value);
}

bool SetItem(std::string& content, std::string_view section, std::string_view key,
             std::string_view value) {
    section = text::TrimBlanks(section);
    key = text::TrimBlanks(key);
    if (!ValidSection(section) || !ValidKey(key) || HasAny(value, kLineBreaks)) return false;

    const std::vector<Line> lines = ParseLines(content);
    const Found found = Locate(content, lines, section, key);
    const std::string eol(LineEndOf(content));

    if (found.key) {
        // Keep the line's key as spelled in the file; replace what follows '='.
        const Line& line = lines[*found.key];
        content.replace(line.equals + 1, line.end - line.equals - 1, value);
        return true;
    }

    const std::string keyLine = std::string(key) + "=" + std::string(value) + eol;
    if (found.section) {
        const Line& last = lines[found.lastInSection];
        if (last.hasEnd) {
            content.insert(last.next, keyLine);
        } else {
            content.insert(last.next, eol + keyLine);
        }
        return true;
    }

    if (!content.empty() && content.back() != '\n') content += eol;
    content += "[" + std::string(section) + "]" + eol + keyLine;
    return true;
}

bool IsUtf8Content(std::string_view content) {
    if (content.starts_with(kUtf8Mark)) return true;
    if (!HasHighByte(content) || !text::IsValidUtf8(content)) return false;
    // The Chinese key names decide: found in UTF-8 and not in GBK.
    bool inUtf8 = false;
    bool inGbk = false;
    for (const Line& line : ParseLines(content)) {
        if (line.kind != LineKind::kKey || !HasHighByte(line.name)) continue;
        for (const text::Text& name : ResolutionKeyNames()) {
            if (text::EqualsNoCaseGbk(line.name, name)) inGbk = true;
            if (text::EqualsNoCaseGbk(line.name, text::GbkToUtf8(name))) inUtf8 = true;
        }
    }
    if (inUtf8 || inGbk) return inUtf8 && !inGbk;
    // No key name to tell: UTF-8 when it cannot be GBK.
    return !text::IsValidGbk(content);
}

std::string GbkContent(std::string_view content) {
    if (!IsUtf8Content(content)) return std::string(content);
    if (content.starts_with(kUtf8Mark)) content.remove_prefix(kUtf8Mark.size());
    return text::Utf8ToGbk(content);
}

text::Text ReadItem(const std::string& path, std::string_view section, std::string_view key) {
    std::lock_guard<std::mutex> lock(files::SettingsFileMutex());
    std::string content;
    if (files::ReadWholeFile(path, content) != files::FileRead::kRead) return {};
    return FindItem(GbkContent(content), section, key);
}

bool WriteItem(const std::string& path, std::string_view section, std::string_view key,
               std::string_view value) {
    const Item item{key, value};
    return WriteItems(path, section, std::span<const Item>(&item, 1)).ok;
}

WriteResult WriteItems(const std::string& path, std::string_view section,
                       std::span<const Item> items) {
    if (path.empty()) return WriteResult::Failed("no settings path");
    if (items.empty()) return WriteResult::Done();
    std::lock_guard<std::mutex> inProcess(files::SettingsFileMutex());

    const std::string target = files::WriteTarget(path);
    if (target.empty()) return WriteResult::FromErrno(errno);
    const files::FolderLock lock(files::FolderOf(target));
    if (!lock.Held()) return WriteResult::Failed("settings file busy");

    std::string original;
    mode_t mode = S_IRUSR | S_IWUSR;
    // Anything but a regular file reads as missing, and is replaced.
    const files::FileRead read = files::ReadWholeFile(target, original, {}, &mode);
    if (read == files::FileRead::kFailed) return WriteResult::FromErrno(errno);
    if (read == files::FileRead::kRead) {
        // A file without write permission is not replaced, also not by root.
        if (!(mode & S_IWUSR)) return WriteResult::FromErrno(EACCES);
        if (::access(target.c_str(), W_OK) != 0) return WriteResult::FromErrno(errno);
        mode &= S_IRUSR | S_IWUSR;
    } else {
        original.clear();
        mode = S_IRUSR | S_IWUSR;
    }

    std::string content = GbkContent(original);
    for (const auto& [key, value] : items) {
        if (!SetItem(content, section, key, value)) {
            return WriteResult::Failed(RefusalReason(section, key, value));
        }
    }
    if (read == files::FileRead::kRead && content == original) return WriteResult::Done();
    return files::ReplaceFile(target, content, mode);
}

}  // namespace corvane::settings
