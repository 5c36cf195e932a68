#pragma once

#include <optional>
#include <string>

#include "core/pe/UserMessage.h"

namespace twinscope::pe {

// The two files being compared: the first (shown on the left) and the second.
enum class Slot { First = 0, Second = 1 };

inline int slotIndex(Slot slot) { return static_cast<int>(slot); }

// The "Last files" item of a slot: its prefix and the path the settings hold.
std::string lastFileItemText(Slot slot, const std::string& storedPath);

// Dropped paths arrive one per line: more than one file is refused with this message.
std::optional<UserMessage> dropRefusal(const std::string& droppedText);

// A last file can be opened again only when it is a file with something in it (not missing,
// not empty, not a folder).
bool fileHasContent(const std::string& path);

// A last file that is no longer there.
UserMessage missingLastFileMessage(const std::string& path);
// "Open both" with either last file no longer there.
UserMessage missingLastFilesMessage();

inline constexpr const char* kOpenFileFilter =
    "PE Files (*.exe,*.dll,*.sys,*.drv,*.scr)|*.exe;*.dll;*.sys;*.drv;*.scr|All Files (*.*)|*.*";
inline constexpr const char* kSaveReportFilter = "Text (*.txt)|*.txt;";
inline constexpr const char* kSaveReportTitle = "Please choose file to save";
// The first slot's title is spelled as users of the program have always seen it.
const char* openDialogTitle(Slot slot);

// "Load symbols...": the program database chosen for a file, and the message when it is refused
// (the reason names both files).
inline constexpr const char* kSymbolsFileFilter = "Program databases (*.pdb)|*.pdb|All Files (*.*)|*.*";
const char* symbolsDialogTitle(Slot slot);
UserMessage symbolsRefusedMessage(const std::string& reason);

} // namespace twinscope::pe
