/*
 * Builds the texts for choosing and reopening the two compared files; the functions share no
 * state, and only the check for content looks at the disk.
 */
#include "core/pe/FileSelection.h"

#include "core/pe/SystemFiles.h"

namespace twinscope::pe {

std::string lastFileItemText(Slot slot, const std::string& storedPath)
{
    // The parentheses are needed because + binds tighter than ?:, so First with "a.exe" gives "1.
    // a.exe".
    return (slot == Slot::First ? "1. " : "2. ") + storedPath;
}

std::optional<UserMessage> dropRefusal(const std::string& droppedText)
{
    // Any line break counts as a second file, so a single path must arrive without a trailing one;
    // empty text passes.
    if (droppedText.find('\n') == std::string::npos)
        return std::nullopt;
    return UserMessage{"Error", "Drag & Drop. Only one file!", MessageIcon::None};
}

bool fileHasContent(const std::string& path)
{
    const auto st = sys::statusOf(path);
    // Testing st first keeps a failed lookup from being dereferenced and makes it count as no
    // content.
    return st && st->kind == sys::FileKind::Regular && st->size > 0;
}

UserMessage missingLastFileMessage(const std::string& path)
{
    return {"Error", "File '" + path + "'\ndoes not exist", MessageIcon::Warning};
}

UserMessage missingLastFilesMessage() { return {"Error", "File does not exist", MessageIcon::Warning}; }

const char* openDialogTitle(Slot slot)
{
    return slot == Slot::First ? "Open first file" : "Open second file";
}

const char* symbolsDialogTitle(Slot slot)
{
    return slot == Slot::First ? "Load symbols for first file" : "Load symbols for second file";
}

UserMessage symbolsRefusedMessage(const std::string& reason)
{
    return UserMessage{"Attention", "The symbols were not loaded:\n" + reason, MessageIcon::Warning};
}

} // namespace twinscope::pe
