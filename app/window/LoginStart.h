#pragma once

// "登录时启动": the user's XDG autostart entry that starts the program with
// the desktop session.

#include <string>

namespace corvane::app {

// $XDG_CONFIG_HOME/autostart/corvane.desktop, with ~/.config for an unset
// or relative XDG_CONFIG_HOME; empty when neither gives a folder.
std::string LoginStartEntryPath();

// The entry's text for the program at `program` (an absolute path); its
// icon is the corvane.svg beside it.
std::string LoginStartEntry(const std::string& program);

// Writes the entry for this very program (on) or removes it (off). Why it
// could not, or empty.
std::string SetStartAtLogin(bool on);

}  // namespace corvane::app
