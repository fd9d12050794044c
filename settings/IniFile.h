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
// Every read and write of any settings file in this process is serialised by
// one mutex, so a worker thread may write one key while the window's thread
// saves others. A write replaces the file atomically: the new content goes to
// a temporary file in the same folder (owner read/write only), is flushed to
// disk, and is renamed over the old file. A crash or a full disk therefore
// leaves either the old file or the new one, never a half-written file.

#include <cstddef>
#include <string>
#include <string_view>

#include "text/TextCodec.h"

namespace corvane::settings {

// A read yields at most this many bytes of a value.
inline constexpr std::size_t kMaxItemBytes = 10239;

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

// The pure parts, for callers that hold the content in memory.

// The value of key in section of content, or empty; same rules as ReadItem.
text::Text FindItem(std::string_view content, std::string_view section, std::string_view key);

// Content with key=value set in section; same rules as WriteItem. False when
// the names or the value cannot be written.
bool SetItem(std::string& content, std::string_view section, std::string_view key,
             std::string_view value);

}  // namespace corvane::settings
