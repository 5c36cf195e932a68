#pragma once

#include <cstdint>

#include <QString>

namespace twinscope::app {

// The values kept between runs, all in one group of the settings file.
inline constexpr const char* kSettingsGroup = "Options";
inline constexpr const char* kColorSetting = "Color";  // highlight colour, 0x00BBGGRR
inline constexpr const char* kOnTopSetting = "onTop";  // 0 or 1
inline constexpr const char* kIgnoreNoiseSetting = "ignoreNoise"; // 0 or 1
inline constexpr const char* kFile0Setting = "File_0"; // full path of the last first file
inline constexpr const char* kFile1Setting = "File_1"; // full path of the last second file

// The value holding the last file of the first (0) or the second (1) slot.
inline const char* lastFileSetting(int slot) { return slot == 0 ? kFile0Setting : kFile1Setting; }

// The value holding the program database the user chose for the file at `path`: one per file,
// named by a hash of its path, since a path may hold what a value's name may not.
QString symbolFileSetting(const QString& path);

enum class SettingKind { Text = 1, Number = 4 };

// The per-user settings, in an INI file. An INI file holds only text, so every value carries
// its kind in front of it:
//     Color=dword:9498256      a number: "dword:" and its 32 bits as unsigned decimal
//     File_0=sz:/home/u/a.exe  a text: "sz:" and the text as it was given
// A value without one of these markers, or not of this form, counts as absent.
//
// Nothing here fails loudly: a settings file that cannot be read, is not well-formed text or
// cannot be written reads as empty and is left exactly as it is, since what it holds may be
// the user's.
class SettingsStore {
public:
    explicit SettingsStore(QString filePath);

    // The value as text; never fails. Absent or unreadable: "" (empty). A number reads as its
    // 32 bits in signed decimal.
    QString readSetting(const QString& name) const;

    // Stores `value` as the given kind, at once; true when it could be written, false
    // otherwise (callers do not look at it). A number is read from `value` as
    // settingNumber() does.
    bool writeSetting(const QString& name, const QString& value, SettingKind kind);

    const QString& filePath() const;

private:
    QString filePath_;
};

// The text read as C's strtol reads decimal with a 64-bit long (leading blanks, an optional
// sign, digits up to the first non-digit, saturating on overflow), cut to its low 32 bits.
// "" and text without digits give 0.
std::int32_t settingNumber(const QString& text);

constexpr std::uint32_t kDefaultHighlightColour = 0x90EE90;

// The highlight colour from the stored `Color` text: 0 (absent, unreadable, stored 0) means
// the default.
std::uint32_t highlightColourFromSetting(const QString& text);

// Always on top from the stored `onTop` text: any number but 0, whether it was stored as a
// number or as text ("1"), means on; absent means off.
bool onTopFromSetting(const QString& text);

} // namespace twinscope::app
