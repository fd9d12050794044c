#pragma once

// The settings file: a small INI reader and writer working on GBK bytes.
//
// Format: "[section]" header lines, then "key=value" lines. Section and key
// names match without regard to ASCII case (the two bytes of a GBK character
// are always compared exactly). Blanks (spaces and tabs) around a name or a
// value are not part of it. Lines may end in CRLF or LF. A line starting
// with ';' or '#' is a comment. Lines before the first section, lines without
// '=' and comments are never keys but are kept as they are by every write.
// When a key appears twice, the first one counts, for reads and writes alike.
//
// Encoding: the file is GBK. A file an editor saved in UTF-8 is recognised
// (a byte-order mark, or the settings file's Chinese key names found in
// UTF-8 and none in GBK) and read as UTF-8, every value reaching the program
// as GBK; the next write of any key writes the whole file back in GBK,
// without the mark. Characters GBK lacks become '?'.
//
// Anything at the path that is not a regular file (a FIFO, a device, a
// folder) reads as a missing file, and opening it never waits. A file larger
// than kMaxSettingsBytes is refused: reads give nothing and writes fail, so
// that a runaway file costs neither memory nor time.
//
// Every read and write of any settings file in this process is serialised by
// one mutex, so a worker thread may write one key while the window's thread
// saves others. A write replaces the file atomically (files/AtomicFile.h):
// a crash or a full disk leaves either the old file or the new one, never a
// half-written file, and WriteItems sets several keys in one such replace.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "files/AtomicFile.h"
#include "settings/IniDocument.h"
#include "text/TextCodec.h"

namespace corvane::settings {

// A settings write ends as the atomic replace under it ends.
using files::WriteResult;

// A read yields at most this many bytes of a value.
inline constexpr std::size_t kMaxItemBytes = 10239;

// The largest settings file read or written: far above a thousand records.
inline constexpr std::size_t kMaxSettingsBytes = 1024 * 1024;
// Why a larger one is refused.
inline constexpr std::string_view kTooLargeReason = "the settings file is larger than 1 MiB";

// The whole settings file, read once (the program's text: a UTF-8 file comes
// back as GBK). A missing, unreadable or non-regular file reads as empty.
struct SettingsFile {
    enum class Status { kRead, kMissing, kTooLarge };
    Status status = Status::kMissing;
    IniDocument document;
};
SettingsFile ReadSettingsFile(const std::string& path);

// Reads key of section from the INI file at path; empty text when the file,
// section or key is missing. At most 10,239 bytes; a value ends at a NUL byte.
text::Text ReadItem(const std::string& path, std::string_view section, std::string_view key);

// Writes key=value into section, creating a missing file or section, keeping
// every other line; atomic replace; false on failure (value holding CR, LF or
// NUL, empty or malformed section or key name, missing folder, read-only file
// or folder, full disk). The folder is never created. A new file is created
// readable and writable by its owner only; a replaced file keeps its owner
// permission bits but loses any group or other access.
bool WriteItem(const std::string& path, std::string_view section, std::string_view key,
               std::string_view value);

// One key and its value.
using Item = std::pair<std::string_view, std::string_view>;

// Sets every item in section, in the given order, in one atomic replace: the
// file afterwards holds all of them or, on failure, is left as it was. Same
// rules as WriteItem; when one item cannot be written, none is. The reason
// of a failure is short and holds no value.
WriteResult WriteItems(const std::string& path, std::string_view section,
                       std::span<const Item> items);

// Changes the file in one atomic replace, under the same locks as every
// write: reads it (a missing file as empty), hands its content to `edit`,
// and writes the result when `edit` answers success and the content changed.
// When `edit` fails, or the result would be larger than kMaxSettingsBytes,
// the file is left as it was and the result says why. `edit` decides on the
// file as it is at that moment, so a check it makes holds for what it writes.
WriteResult EditSettings(const std::string& path,
                         const std::function<WriteResult(IniDocument&)>& edit);

// The pure parts, for callers that hold the content in memory.

// Whether content (a settings file's bytes) is in UTF-8 rather than GBK.
[[nodiscard]] bool IsUtf8Content(std::string_view content);

// Content as the GBK text the program reads: UTF-8 content converted (the
// byte-order mark dropped), GBK content as it is.
std::string GbkContent(std::string_view content);

// The value of key in section of content, or empty; same rules as ReadItem.
text::Text FindItem(std::string_view content, std::string_view section, std::string_view key);

// Content with key=value set in section; same rules as WriteItem. False when
// the names or the value cannot be written.
[[nodiscard]] bool SetItem(std::string& content, std::string_view section, std::string_view key,
                           std::string_view value);

}  // namespace corvane::settings
