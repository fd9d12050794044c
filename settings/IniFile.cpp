#include "settings/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

namespace corvane::settings {
namespace {

std::mutex& FileMutex() {
    static std::mutex mutex;
    return mutex;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsGbkLead(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x81 && u <= 0xFE;
}

// ASCII letters match without regard to case; the two bytes of a GBK
// character match only exactly (a trail byte may look like an ASCII letter).
bool NamesEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (IsGbkLead(a[i]) && i + 1 < a.size()) {
            if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
            ++i;
        } else if (AsciiLower(a[i]) != AsciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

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
        const std::string_view trimmed = Trim(body);
        if (!trimmed.empty() && trimmed.front() == '[') {
            const std::size_t close = trimmed.find(']');
            if (close != std::string_view::npos) {
                line.kind = LineKind::kSection;
                line.name = Trim(trimmed.substr(1, close - 1));
            }
        } else if (!trimmed.empty() && trimmed.front() != ';' && trimmed.front() != '#') {
            const std::size_t eq = body.find('=');
            if (eq != std::string_view::npos && !Trim(body.substr(0, eq)).empty()) {
                line.kind = LineKind::kKey;
                line.name = Trim(body.substr(0, eq));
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
            inside = NamesEqual(line.name, section);
            if (inside) {
                found.section = i;
                found.lastInSection = i;
            }
            continue;
        }
        if (!inside) continue;
        if (!Trim(content.substr(line.begin, line.end - line.begin)).empty()) {
            found.lastInSection = i;
        }
        if (line.kind == LineKind::kKey && NamesEqual(line.name, key)) {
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

enum class ReadResult { kRead, kMissing, kFailed };

ReadResult ReadWholeFile(const std::string& path, std::string& out, struct stat* st) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? ReadResult::kMissing : ReadResult::kFailed;
    struct stat local {};
    if (::fstat(fd, &local) != 0 || !S_ISREG(local.st_mode)) {
        ::close(fd);
        return ReadResult::kFailed;
    }
    if (st) *st = local;
    out.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return ReadResult::kFailed;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ReadResult::kRead;
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The file a write must replace: a symbolic link is followed to its target,
// so the link itself stays in place.
std::optional<std::string> WriteTarget(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
    return std::string(resolved);
}

bool ReplaceFile(const std::string& target, std::string_view content, mode_t mode) {
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = folder + (folder.back() == '/' ? "" : "/") + "." + base + ".XXXXXX";

    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, content) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

}  // namespace

text::Text FindItem(std::string_view content, std::string_view section, std::string_view key) {
    section = Trim(section);
    key = Trim(key);
    if (section.empty() || key.empty()) return {};
    const std::vector<Line> lines = ParseLines(content);
    const Found found = Locate(content, lines, section, key);
    if (!found.key) return {};
    const Line& line = lines[*found.key];
    std::string_view value = content.substr(line.equals + 1, line.end - line.equals - 1);
    const std::size_t nul = value.find('\0');
    if (nul != std::string_view::npos) value = value.substr(0, nul);
    value = Trim(value);
    if (value.size() > kMaxItemBytes) value = value.substr(0, kMaxItemBytes);
    return text::Text(value);
}

bool SetItem(std::string& content, std::string_view section, std::string_view key,
             std::string_view value) {
    section = Trim(section);
    key = Trim(key);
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

text::Text ReadItem(const std::string& path, std::string_view section, std::string_view key) {
    std::lock_guard<std::mutex> lock(FileMutex());
    std::string content;
    if (ReadWholeFile(path, content, nullptr) != ReadResult::kRead) return {};
    return FindItem(content, section, key);
}

bool WriteItem(const std::string& path, std::string_view section, std::string_view key,
               std::string_view value) {
    if (path.empty()) return false;
    std::lock_guard<std::mutex> lock(FileMutex());

    const std::optional<std::string> target = WriteTarget(path);
    if (!target) return false;

    std::string content;
    struct stat st {};
    mode_t mode = S_IRUSR | S_IWUSR;
    const ReadResult read = ReadWholeFile(*target, content, &st);
    if (read == ReadResult::kFailed) return false;
    if (read == ReadResult::kRead) {
        // A file without write permission is not replaced, also not by root.
        if (!(st.st_mode & S_IWUSR) || ::access(target->c_str(), W_OK) != 0) return false;
        mode = st.st_mode & (S_IRUSR | S_IWUSR);
    }

    const std::string before = content;
    if (!SetItem(content, section, key, value)) return false;
    if (read == ReadResult::kRead && content == before) return true;
    return ReplaceFile(*target, content, mode);
}

}  // namespace corvane::settings
