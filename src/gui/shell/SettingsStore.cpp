#include "gui/shell/SettingsStore.h"

#include <QCryptographicHash>

#include <mutex>
#include <utility>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSettings>
#include <QStringDecoder>
#include <QTemporaryFile>
#include <QVariant>

namespace twinscope::app {

QString symbolFileSetting(const QString& path)
{
    return QStringLiteral("Symbols_") +
           QString::fromLatin1(QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha1).toHex());
}

namespace {

constexpr QLatin1StringView kNumberMarker("dword:");
constexpr QLatin1StringView kTextMarker("sz:");

// A slash would make QSettings address a value outside the group; an empty name, the group.
bool validName(const QString& name)
{
    return !name.isEmpty() && !name.contains(u'/') && !name.contains(u'\\');
}

QString keyOf(const QString& name)
{
    return QLatin1StringView(kSettingsGroup) + u'/' + name;
}

// Whether the file may be handed to QSettings: absent (first use), or readable UTF-8 text.
// QSettings reads bytes it cannot decode as replacement characters and takes many binary
// files for keys, and the next write would then put its reading back in place of the bytes.
bool contentIsText(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) // no read permission, or a folder
        return false;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError || bytes.contains('\0'))
        return false;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    [[maybe_unused]] const QString text = decoder.decode(bytes); // decodes only when kept
    return !decoder.hasError();
}

struct FileStamp {
    qint64 size = 0;
    QDateTime modified;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

FileStamp stampOf(const QString& path)
{
    const QFileInfo info(path);
    return {info.size(), info.lastModified()};
}

// Files QSettings failed to parse, as they were then.
struct BrokenFiles {
    std::mutex mutex;
    QHash<QString, FileStamp> stamps;
};

BrokenFiles& brokenFiles()
{
    static BrokenFiles files;
    return files;
}

// Whether `settings` holds the whole file, parsed without error. QSettings parses a section
// only when first asked for it, and reports a parse error only to the object that first read
// the file: it caches the parsed keys process-wide, and a later object on the unchanged file
// gets them with status NoError; a write through it would put the half-parsed keys back over
// what the user had. So the whole file is parsed at once, and a broken one is remembered
// until it changes on disk.
bool parsedWhole(const QSettings& settings, const QString& path)
{
    (void)settings.allKeys();
    const QString key = QFileInfo(path).absoluteFilePath();
    BrokenFiles& broken = brokenFiles();
    const std::lock_guard lock(broken.mutex);
    if (settings.status() == QSettings::FormatError)
        broken.stamps.insert(key, stampOf(path));
    if (settings.status() != QSettings::NoError)
        return false;
    const auto found = broken.stamps.constFind(key);
    if (found == broken.stamps.cend())
        return true;
    if (*found == stampOf(path))
        return false;
    broken.stamps.erase(found);
    return true;
}

// Whether a write of `path` can reach the disk. QSettings keeps a change it failed to save in
// its process-wide cache, where later objects on the same file would take it for stored; so
// a write that cannot succeed must not get as far as QSettings. The rewrite goes through a
// new file beside the old one, so the folder must take new files too.
bool canWrite(const QString& path)
{
    const QFileInfo info(path);
    if (info.exists()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite))
            return false;
    }
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    QTemporaryFile probe(path);
    return probe.open();
}

QString decode(const QVariant& value)
{
    if (value.typeId() != QMetaType::QString)
        return {};
    const QString stored = value.toString();
    if (stored.startsWith(kTextMarker))
        return stored.sliced(kTextMarker.size());
    if (!stored.startsWith(kNumberMarker))
        return {};
    const QStringView digits = QStringView(stored).sliced(kNumberMarker.size());
    // Only what a write produces: 1 to 10 decimal digits, at most 0xFFFFFFFF.
    if (digits.isEmpty() || digits.size() > 10)
        return {};
    for (QChar c : digits) {
        if (c < u'0' || c > u'9')
            return {};
    }
    const qulonglong bits = digits.toULongLong();
    if (bits > 0xFFFFFFFFu)
        return {};
    return QString::number(static_cast<std::int32_t>(static_cast<std::uint32_t>(bits)));
}

} // namespace

SettingsStore::SettingsStore(QString filePath) : filePath_(std::move(filePath)) {}

const QString& SettingsStore::filePath() const
{
    return filePath_;
}

QString SettingsStore::readSetting(const QString& name) const
{
    if (!validName(name) || !contentIsText(filePath_))
        return {};
    const QSettings settings(filePath_, QSettings::IniFormat);
    if (!parsedWhole(settings, filePath_))
        return {};
    const QVariant value = settings.value(keyOf(name));
    if (settings.status() != QSettings::NoError)
        return {};
    return decode(value);
}

bool SettingsStore::writeSetting(const QString& name, const QString& value, SettingKind kind)
{
    QString stored;
    if (kind == SettingKind::Number)
        stored = kNumberMarker + QString::number(static_cast<std::uint32_t>(settingNumber(value)));
    else if (kind == SettingKind::Text)
        stored = kTextMarker + value;
    else
        return false;

    if (!validName(name) || !contentIsText(filePath_))
        return false;
    QSettings settings(filePath_, QSettings::IniFormat);
    if (!parsedWhole(settings, filePath_) || !canWrite(filePath_))
        return false;
    settings.setValue(keyOf(name), stored);
    // At once, so that a restart finds it whatever becomes of this run.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

std::int32_t settingNumber(const QString& text)
{
    const qsizetype size = text.size();
    qsizetype i = 0;
    auto at = [&](qsizetype k) { return text.at(k).unicode(); };
    while (i < size && (at(i) == u' ' || (at(i) >= u'\t' && at(i) <= u'\r')))
        ++i;
    bool negative = false;
    if (i < size && (at(i) == u'+' || at(i) == u'-'))
        negative = at(i++) == u'-';

    const std::uint64_t limit = negative ? 0x8000000000000000u : 0x7FFFFFFFFFFFFFFFu;
    std::uint64_t magnitude = 0;
    for (; i < size && at(i) >= u'0' && at(i) <= u'9'; ++i) {
        const unsigned digit = at(i) - u'0';
        if (magnitude > (limit - digit) / 10) {
            magnitude = limit;
            break;
        }
        magnitude = magnitude * 10 + digit;
    }
    const std::uint64_t bits = negative ? 0 - magnitude : magnitude;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
}

std::uint32_t highlightColourFromSetting(const QString& text)
{
    const auto colour = static_cast<std::uint32_t>(settingNumber(text));
    return colour == 0 ? kDefaultHighlightColour : colour;
}

bool onTopFromSetting(const QString& text)
{
    return settingNumber(text) != 0;
}

} // namespace twinscope::app
