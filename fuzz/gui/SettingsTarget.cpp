// The settings store over an arbitrary settings file: every value read, then a number and a
// text written. A write either lands (and reads back as written) or leaves the file's bytes
// exactly as they were.
//
// Input: the whole settings file. The text written is made from its last 64 bytes, read as
// Latin-1 (zero bytes left out: no path holds one).
#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>
#include <cstdlib>

#include "FuzzTargets.h"
#include "gui/shell/SettingsStore.h"

namespace twinscope::fuzz {

namespace {

using namespace twinscope::app;

const QString& folder()
{
    static const QString path = QString::fromStdString(scratchFolder());
    return path;
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Writes one value and checks the promise: written and read back, or nothing touched.
void writeAndCheck(SettingsStore& store, const QString& name, const QString& value, SettingKind kind)
{
    const QByteArray before = contentOf(store.filePath());
    if (!store.writeSetting(name, value, kind)) {
        check(contentOf(store.filePath()) == before, "a refused write changed the settings file");
        return;
    }
    const QString expected =
        kind == SettingKind::Number ? QString::number(settingNumber(value)) : value;
    check(store.readSetting(name) == expected, "a written setting does not read back");
}

} // namespace

int settingsOneInput(const std::uint8_t* data, std::size_t size)
{
    static std::atomic<unsigned> counter{0};
    const QString path = folder() + QStringLiteral("/settings-%1.ini").arg(counter++);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char*>(data), qsizetype(size));
    }

    SettingsStore store(path);
    for (const char* name : {kColorSetting, kOnTopSetting, kFile0Setting, kFile1Setting}) {
        const QString value = store.readSetting(QString::fromLatin1(name));
        sink(std::size_t(value.size()) + highlightColourFromSetting(value) + onTopFromSetting(value));
    }

    QString number = QString::fromLatin1(reinterpret_cast<const char*>(data), qsizetype(std::min<std::size_t>(size, 24)));
    writeAndCheck(store, QString::fromLatin1(kColorSetting), number, SettingKind::Number);

    QString text;
    for (std::size_t i = size > 64 ? size - 64 : 0; i < size; ++i)
        if (data[i] != 0)
            text += QChar(data[i]);
    writeAndCheck(store, QString::fromLatin1(kFile0Setting), text, SettingKind::Text);

    QFile::remove(path);
    return 0;
}

} // namespace twinscope::fuzz
