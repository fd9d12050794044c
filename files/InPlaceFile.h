#pragma once

// Rewriting in place a small file that the program rewrites often from what
// it knows (the status file): no temporary, no rename, no sync. A power cut
// may cost the last rewrite; nothing else is lost, since the next rewrite
// makes the whole file again.
//
// The content goes in with one write at offset 0. Where it is shorter than
// the file, that same write pads it with line ends up to the file's length,
// and only then is the file cut to the content: a writer killed at any
// moment leaves the old content or the new one, at worst followed by blank
// lines, which an INI reader skips. Linux copies a buffered write into the
// file's cache page by page and gives way to a kill only between pages, so a
// write within the first page (kInPlaceLimit) is never cut short; a longer
// file is replaced through a temporary and a rename instead (ReplaceFile,
// not synced, under the folder's lock).
//
// A reader that must never see a write half done holds the file's lock
// shared while it reads (ReadOptions::waitForWriter): the writer holds it
// exclusively for the write and the cut.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "files/AtomicFile.h"

namespace corvane::files {

// The largest file written in place; the smallest page size of Linux.
inline constexpr std::size_t kInPlaceLimit = 4096;

// Rewrites target with content, readable and writable by its owner as
// `mode` says. Refused with nothing written, for the same reasons and with
// the same words as ReplaceFile: a symbolic link at target, a file of
// another user. Anything but a plain file of one name (a FIFO, a file with a
// second hard link) is replaced as ReplaceFile would, so no other name sees
// the content.
WriteResult RewriteInPlace(const std::string& target, std::string_view content, mode_t mode);

}  // namespace corvane::files
