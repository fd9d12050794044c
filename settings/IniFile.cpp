/*
 * Connects IniDocument to the file on disk. Reads take the bytes through ReadBounded under the
 * process-wide settings mutex, convert UTF-8 content to GBK with GbkContent, and parse it. Writes
 * go through EditSettings, which adds a lock on the file's folder, reads the current file, lets
 * the caller edit the parsed document, and replaces the file only when the result differs.
 * WriteItem and WriteItems are edits built on EditSettings. FindItem, SetItem, IsUtf8Content and
 * GbkContent work on content held in memory.
 */
#include "settings/IniFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "files/ReadFile.h"
#include "settings/SettingsKeys.h"
#include "text/Bytes.h"

namespace corvane::settings {
namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

bool HasHighByte(std::string_view s) {
    return std::any_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Reads the file at path for a read: bounded, never waiting.
files::FileRead ReadBounded(const std::string& path, std::string& content, mode_t* mode = nullptr) {
    return files::ReadWholeFile(path, content, {.maxBytes = kMaxSettingsBytes}, mode);
}

}  // namespace

text::Text FindItem(std::string_view content, std::string_view section, std::string_view key) {
    section = text::TrimBlanks(section);
    key = text::TrimBlanks(key);
    // An empty name after trimming returns before the content is parsed.
    if (section.empty() || key.empty()) return {};
    return IniDocument(content).Get(section, key);
}

bool SetItem(std::string& content, std::string_view section, std::string_view key,
             std::string_view value) {
    IniDocument document(content);
    if (!document.Set(section, key, value)) return false;
    content = document.Content();
    return true;
}

bool IsUtf8Content(std::string_view content) {
    if (content.starts_with(kUtf8Mark)) return true;
    // Pure ASCII reads the same either way and is kept as GBK, and content that is not valid UTF-8
    // cannot be UTF-8.
    if (!HasHighByte(content) || !text::IsValidUtf8(content)) return false;
    // The Chinese key names decide: found in UTF-8 and not in GBK.
    bool inUtf8 = false;
    bool inGbk = false;
    // Only key names with a byte of 0x80 or above can tell the two encodings apart. Each one is
    // compared with every known Chinese name in both its GBK and its UTF-8 spelling.
    IniDocument(content).ForEachKeyName([&](std::string_view name) {
        if (!HasHighByte(name)) return;
        for (const text::Text& known : ChineseKeyNames()) {
            if (text::EqualsNoCaseGbk(name, known)) inGbk = true;
            if (text::EqualsNoCaseGbk(name, text::GbkToUtf8(known))) inUtf8 = true;
        }
    });
    // A match in the GBK spelling, even alongside a match in UTF-8, makes the content count as
    // GBK.
    if (inUtf8 || inGbk) return inUtf8 && !inGbk;
    // No key name to tell: UTF-8 when it cannot be GBK.
    return !text::IsValidGbk(content);
}

std::string GbkContent(std::string_view content) {
    if (!IsUtf8Content(content)) return std::string(content);
    if (content.starts_with(kUtf8Mark)) content.remove_prefix(kUtf8Mark.size());
    return text::Utf8ToGbk(content);
}

SettingsFile ReadSettingsFile(const std::string& path) {
    std::string content;
    files::FileRead read;
    {
        std::lock_guard<std::mutex> lock(files::SettingsFileMutex());
        // The mutex is held only while the bytes are read; conversion and parsing run after it is
        // released.
        read = ReadBounded(path, content);
    }
    SettingsFile file;
    // A failed read leaves status kMissing with an empty document, the same as a missing file.
    if (read == files::FileRead::kTooLong) {
        file.status = SettingsFile::Status::kTooLarge;
    } else if (read == files::FileRead::kRead) {
        file.status = SettingsFile::Status::kRead;
        file.document = IniDocument(GbkContent(content));
    }
    return file;
}

text::Text ReadItem(const std::string& path, std::string_view section, std::string_view key) {
    std::lock_guard<std::mutex> lock(files::SettingsFileMutex());
    std::string content;
    if (ReadBounded(path, content) != files::FileRead::kRead) return {};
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
    // With no items it succeeds without locking, reading or touching the file.
    if (items.empty()) return WriteResult::Done();
    return EditSettings(path, [&](IniDocument& document) {
        for (const auto& [key, value] : items) {
            // On the first refused item the edit fails, so EditSettings returns before writing,
            // and the items already set in the document are dropped with it.
            if (!document.Set(section, key, value)) {
                return WriteResult::Failed(IniDocument::RefusalReason(section, key, value));
            }
        }
        return WriteResult::Done();
    });
}

WriteResult EditSettings(const std::string& path,
                         const std::function<WriteResult(IniDocument&)>& edit) {
    if (path.empty()) return WriteResult::Failed("no settings path");
    std::lock_guard<std::mutex> inProcess(files::SettingsFileMutex());

    const std::string target = files::WriteTarget(path);
    if (target.empty()) return WriteResult::FromErrno(errno);
    // The folder lock is taken after the in-process mutex, on the folder of the resolved target.
    // It is held until the function returns, across the read, the edit and the replace.
    const files::FolderLock lock(files::FolderOf(target));
    if (!lock.Held()) return WriteResult::Failed("settings file busy");

    std::string original;
    mode_t mode = S_IRUSR | S_IWUSR;
    // Anything but a regular file reads as missing, and is replaced.
    const files::FileRead read = ReadBounded(target, original, &mode);
    if (read == files::FileRead::kTooLong) return WriteResult::Failed(std::string(kTooLargeReason));
    if (read == files::FileRead::kFailed) return WriteResult::FromErrno(errno);
    if (read == files::FileRead::kRead) {
        // A file without write permission is not replaced, also not by root.
        if (!(mode & S_IWUSR)) return WriteResult::FromErrno(EACCES);
        if (::access(target.c_str(), W_OK) != 0) return WriteResult::FromErrno(errno);
        // Only the owner's read and write bits carry over to the new file: 0644 becomes 0600.
        mode &= S_IRUSR | S_IWUSR;
    } else {
        original.clear();
        mode = S_IRUSR | S_IWUSR;
    }

    // The document is built from the GBK form, so a UTF-8 file never compares equal to its
    // original bytes. It is written back in GBK even when edit changes nothing.
    IniDocument document(GbkContent(original));
    WriteResult edited = edit(document);
    if (!edited) return edited;
    const std::string content = document.Content();
    // Only an existing file whose content is unchanged is left unreplaced. A missing file is
    // always created, even when it ends up empty.
    if (read == files::FileRead::kRead && content == original) return WriteResult::Done();
    if (content.size() > kMaxSettingsBytes) {
        return WriteResult::Failed("the settings file would grow larger than 1 MiB");
    }
    return files::ReplaceFile(target, content, mode);
}

}  // namespace corvane::settings
