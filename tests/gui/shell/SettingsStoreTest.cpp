/*
 * Checks how settings survive in an INI file and how stored text becomes start-up values. Most
 * tests write through one SettingsStore and read back through it, through a second store on the
 * same path, or straight from the file's bytes. Others put prepared bytes on disk first, to see
 * which values count and that a file which cannot be parsed is left alone. The last tests need no
 * file: they cover the conversion of text to a 32-bit number and the highlight and on-top rules
 * built on it.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <ostream>
#include <utility>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>

#if defined(__linux__)
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "gui/shell/SettingsStore.h"
#include "support/QtPrinting.h"

using namespace twinscope::app;

namespace {

// Returns an empty array when the file cannot be opened, so a missing file and an empty one look
// alike to the caller.
QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the whole file. It returns void because the ASSERT macros leave the function with a
// plain return; a failure here marks the test as failed but does not stop the caller.
void putBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Googletest builds a new fixture for each test, so each one starts with an empty folder of its
// own, which QTemporaryDir removes afterwards. The settings file does not exist until a test or a
// store creates it.
class SettingsStoreTest : public ::testing::Test {
protected:
    QString pathIn(const QString& relative) const { return dir_.filePath(relative); }
    QString settingsPath() const { return pathIn("settings.ini"); }

    QTemporaryDir dir_;
};

const char* const kAllNames[] = {kColorSetting, kOnTopSetting, kFile0Setting, kFile1Setting};

} // namespace

TEST_F(SettingsStoreTest, FirstUseReadsEmptyWithoutCreatingAnything)
{
    // Neither level of this folder exists yet. The reads must leave it so, and the first write
    // must then create both levels.
    const QString folder = pathIn("config/twinscope");
    SettingsStore store(folder + "/settings.ini");
    for (const char* name : kAllNames)
        EXPECT_EQ(store.readSetting(name), QString()) << name;
    EXPECT_FALSE(QFileInfo::exists(folder)) << "reading must not create the folder";

    EXPECT_TRUE(store.writeSetting(kFile0Setting, "/home/u/a.exe", SettingKind::Text));
    EXPECT_TRUE(QFileInfo::exists(store.filePath()));
    EXPECT_EQ(store.readSetting(kFile0Setting), QString("/home/u/a.exe"));
    EXPECT_EQ(store.readSetting(kFile1Setting), QString());
}

TEST_F(SettingsStoreTest, NumberIsReadAsStrtolAndKeepsItsLow32Bits)
{
    // Here a number is normalised when written: leading blanks are skipped, parsing stops at the
    // first other character, and text without digits counts as 0. The low 32 bits are then read as
    // signed, so 4294967295 gives -1, 4294967296 gives 0 and 2147483648 gives the smallest value.
    const struct {
        const char* written;
        const char* readBack;
    } cases[] = {
        {"9498256", "9498256"},
        {"0", "0"},
        {"4294967295", "-1"},
        {"-1", "-1"},
        {"  42abc", "42"},
        {"abc", "0"},
        {"4294967296", "0"},
        {"2147483648", "-2147483648"},
        {"99999999999999999999", "-1"}, // saturates at the 64-bit maximum before the cut
    };
    SettingsStore store(settingsPath());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_TRUE(store.writeSetting(kColorSetting, c.written, SettingKind::Number));
        EXPECT_EQ(store.readSetting(kColorSetting), QString(c.readBack));
    }
}

TEST_F(SettingsStoreTest, TextReadsBackExactly)
{
    // These texts are awkward for an INI file: very long ones, characters outside ASCII,
    // separators, quotes and backslashes, a leading @ that QSettings uses for its own encodings,
    // and a trailing space.
    const QString cases[] = {
        "/builds/" + QString(292, u'x'),      // 300 characters
        "C:\\builds\\" + QString(3990, u'y'), // 4000 characters
        QString::fromUtf8("/home/zoë/Проекты/日本語 ; a=b, \"c\" \\d\\.exe"),
        "@ByteArray(not a byte array) ",
        "",
    };
    SettingsStore store(settingsPath());
    for (const QString& text : cases) {
        SCOPED_TRACE(text.left(40).toStdString());
        EXPECT_TRUE(store.writeSetting(kFile1Setting, text, SettingKind::Text));
        EXPECT_EQ(store.readSetting(kFile1Setting), text);
        // A second store on the same path must agree, so the value does not live only in the
        // object that wrote it.
        EXPECT_EQ(SettingsStore(settingsPath()).readSetting(kFile1Setting), text);
    }
}

TEST_F(SettingsStoreTest, WritesReachTheFileAtOnceForTheNextRun)
{
    {
        SettingsStore run(settingsPath());
        ASSERT_TRUE(run.writeSetting(kColorSetting, "4294967295", SettingKind::Number));
        ASSERT_TRUE(run.writeSetting(kFile0Setting, "/home/u/first.exe", SettingKind::Text));
        // The bytes are read while the writing store still exists, so the write itself must have
        // reached the disk, not the destructor.
        const QByteArray onDisk = bytesOf(settingsPath());
        // On disk the number is unsigned, after a marker for its kind; the sign appears only on
        // reading, where the same value gives -1.
        EXPECT_TRUE(onDisk.contains("Color=dword:4294967295")) << onDisk.toStdString();
        EXPECT_TRUE(onDisk.contains("File_0=sz:/home/u/first.exe")) << onDisk.toStdString();
    }
    SettingsStore nextRun(settingsPath());
    EXPECT_EQ(nextRun.readSetting(kColorSetting), QString("-1"));
    EXPECT_EQ(nextRun.readSetting(kFile0Setting), QString("/home/u/first.exe"));
}

TEST_F(SettingsStoreTest, ValuesAreKeptPerName)
{
    SettingsStore store(settingsPath());
    ASSERT_TRUE(store.writeSetting(kFile0Setting, "/a/first.exe", SettingKind::Text));
    ASSERT_TRUE(store.writeSetting(kFile1Setting, "/a/second.exe", SettingKind::Text));
    ASSERT_TRUE(store.writeSetting(kOnTopSetting, "1", SettingKind::Number));
    EXPECT_EQ(store.readSetting(kFile0Setting), QString("/a/first.exe"));
    EXPECT_EQ(store.readSetting(kFile1Setting), QString("/a/second.exe"));
    EXPECT_EQ(store.readSetting(kOnTopSetting), QString("1"));
    EXPECT_EQ(store.readSetting(kColorSetting), QString());
    EXPECT_EQ(store.readSetting("Unknown"), QString());

    // Names that would address something other than one value of the group.
    for (const char* name : {"", "../File_0", "a/b", "a\\b"}) {
        // A slash separates groups in a QSettings key, so such a name could reach a value
        // elsewhere. These names are refused on writing and read as empty, and the check after the
        // loop shows that File_0 kept its value.
        SCOPED_TRACE(name);
        EXPECT_FALSE(store.writeSetting(name, "x", SettingKind::Text));
        EXPECT_EQ(store.readSetting(name), QString());
    }
    EXPECT_EQ(store.readSetting(kFile0Setting), QString("/a/first.exe"));
}

// Hand-edited or foreign values: only what carries a known marker in the form a write leaves
// it counts.
TEST_F(SettingsStoreTest, StoredValueCountsOnlyWithAKnownMarker)
{
    // Reading is stricter than writing: after the number marker only digits up to 4294967295
    // count, so 12ab is dropped whole instead of giving 12. The marker decides the kind, not the
    // name, which is why a text value is accepted under Color.
    const struct {
        const char* stored;
        const char* reads;
    } cases[] = {
        {"dword:9498256", "9498256"},
        {"dword:4294967295", "-1"},
        {"dword:0", "0"},
        {"sz:1", "1"},
        {"sz:", ""},
        {"9498256", ""},
        {"/home/u/a.exe", ""},
        {"qword:5", ""},
        {"dword:", ""},
        {"dword:12ab", ""},
        {"dword:-1", ""},
        {"dword: 5", ""},
        {"dword:4294967296", ""},
        {"dword:99999999999999999999", ""},
        {"@ByteArray(sz:a)", ""},
        {"@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)", ""},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // Each row gets its own path, so nothing QSettings has cached for an earlier row can
        // answer for this one.
        const QString path = pathIn(QString("row%1.ini").arg(row++));
        putBytes(path, QByteArray("[Options]\nColor=") + c.stored + "\n");
        EXPECT_EQ(SettingsStore(path).readSetting(kColorSetting), QString(c.reads));
    }
}

TEST_F(SettingsStoreTest, OnTopStoredAsTextOneCountsAsOn)
{
    // The stored kind does not matter to the on-top rule, since text 1 and number 1 both read back
    // as 1. Each write also replaces the value of the other kind left under the same name. Before
    // the first write the setting reads as empty, which means off.
    SettingsStore store(settingsPath());
    EXPECT_FALSE(onTopFromSetting(store.readSetting(kOnTopSetting)));
    ASSERT_TRUE(store.writeSetting(kOnTopSetting, "1", SettingKind::Text));
    EXPECT_TRUE(onTopFromSetting(store.readSetting(kOnTopSetting)));
    ASSERT_TRUE(store.writeSetting(kOnTopSetting, "0", SettingKind::Number));
    EXPECT_FALSE(onTopFromSetting(store.readSetting(kOnTopSetting)));
    ASSERT_TRUE(store.writeSetting(kOnTopSetting, "1", SettingKind::Number));
    EXPECT_TRUE(onTopFromSetting(store.readSetting(kOnTopSetting)));
}

// A file QSettings cannot fully understand may hold what the user wrote: it reads as empty and
// no write replaces it, neither through the first store that met it nor through a later one
// in the same process (which QSettings serves from its cache).
TEST_F(SettingsStoreTest, CorruptFileReadsEmptyAndIsLeftAsItIs)
{
    // All rows but the first contain a Color line, so an empty result shows that the file was
    // refused as a whole, even when the damage is in another section. The NUL row passes its
    // length, 33, because QByteArray would otherwise stop at the first NUL.
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"binary", QByteArray::fromHex("7f454c4602010100003d00fffe0a3d0a")},
        {"NUL bytes", QByteArray("[Options]\nColor=dword:5\nblob=\x00\x01\x02\n", 33)},
        {"not UTF-8", "[Options]\nColor=dword:5\nFile_0=sz:/home/caf\xe9.exe\n"},
        {"prose", "These are my notes, not settings.\nColor=dword:5\n"},
        {"unclosed section", "[Options\nColor=dword:5\n"},
        {"junk in another section", "[Options]\nColor=dword:5\n[Mine]\nkeep this line\n"},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = pathIn(QString("corrupt%1.ini").arg(row++));
        putBytes(path, c.bytes);
        // The second round opens a new store on the same path, after the first has read the file
        // and been refused its writes.
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run == 0 ? "first store" : "later store");
            SettingsStore store(path);
            EXPECT_EQ(store.readSetting(kColorSetting), QString());
            EXPECT_FALSE(store.writeSetting(kColorSetting, "7", SettingKind::Number));
            EXPECT_FALSE(store.writeSetting(kFile0Setting, "/x.exe", SettingKind::Text));
            EXPECT_EQ(store.readSetting(kColorSetting), QString());
            // Compared after both refused writes, so even a partial or reformatted save would
            // show.
            EXPECT_EQ(bytesOf(path), c.bytes);
        }
    }
}

// A repaired file is used again: being broken once is not held against it.
TEST_F(SettingsStoreTest, CorruptFileRepairedIsReadAgain)
{
    putBytes(settingsPath(), "[Options]\nColor=dword:5\njunk\n");
    // One store lives through the repair. It must look at the file again on the next read, and the
    // value changes from 5 to 6 so that an old result cannot pass for the new one.
    SettingsStore store(settingsPath());
    EXPECT_EQ(store.readSetting(kColorSetting), QString());
    putBytes(settingsPath(), "[Options]\nColor=dword:6\n");
    EXPECT_EQ(store.readSetting(kColorSetting), QString("6"));
    EXPECT_TRUE(store.writeSetting(kColorSetting, "7", SettingKind::Number));
    EXPECT_EQ(store.readSetting(kColorSetting), QString("7"));
}

TEST_F(SettingsStoreTest, PathThatIsAFolderReadsEmptyAndIsNotWritten)
{
    // Creates a folder under the very name the settings file should have.
    ASSERT_TRUE(QDir().mkpath(settingsPath()));
    SettingsStore store(settingsPath());
    EXPECT_EQ(store.readSetting(kColorSetting), QString());
    EXPECT_FALSE(store.writeSetting(kColorSetting, "7", SettingKind::Number));
    EXPECT_TRUE(QFileInfo(settingsPath()).isDir());
}

// Its folder cannot exist: a file stands where a folder should be.
TEST_F(SettingsStoreTest, FolderThatCannotBeMadeFailsQuietly)
{
    putBytes(pathIn("file_not_dir"), "mine");
    // In the first path the parent itself is a file; in the second a folder would have to be
    // created below that file.
    for (const char* relative : {"file_not_dir/settings.ini", "file_not_dir/sub/settings.ini"}) {
        SCOPED_TRACE(relative);
        SettingsStore store(pathIn(relative));
        EXPECT_FALSE(store.writeSetting(kColorSetting, "7", SettingKind::Number));
        EXPECT_FALSE(store.writeSetting(kFile0Setting, "/x.exe", SettingKind::Text));
        EXPECT_EQ(store.readSetting(kColorSetting), QString());
        EXPECT_EQ(SettingsStore(pathIn(relative)).readSetting(kFile0Setting), QString());
    }
    EXPECT_EQ(bytesOf(pathIn("file_not_dir")), "mine");
}

namespace {

// Makes a file or folder unwritable for the duration of a test: by its permissions, or where
// those do not stop this process (root) by the immutable attribute.
class Unwritable {
public:
    // Whether the path is locked is found by trying to write, not from the permission bits,
    // because root passes over those. The immutable attribute is set only if the permissions were
    // not enough, and a last attempt decides what effective() reports.
    explicit Unwritable(QString path) : path_(std::move(path))
    {
        // Saved before the change, so that the destructor can put back exactly these permissions.
        permissions_ = QFile::permissions(path_);
        // Only the write permissions are missing here; a folder needs its execute permission for
        // the files in it to stay reachable.
        QFile::setPermissions(path_, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                         QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        if (writable())
            immutable_ = setImmutable(true);
        effective_ = !writable();
    }
    ~Unwritable()
    {
        // The attribute has to go first, because Linux refuses to change the permissions of an
        // immutable file. If it stayed, the temporary folder could not be removed either.
        if (immutable_)
            setImmutable(false);
        QFile::setPermissions(path_, permissions_);
    }
    // A copy would restore the same path a second time, possibly while the other object still
    // relies on the lock.
    Unwritable(const Unwritable&) = delete;
    Unwritable& operator=(const Unwritable&) = delete;

    bool effective() const { return effective_; }

private:
    bool writable() const
    {
        // A folder is writable if a file can be created in it; the probe deletes itself when it
        // goes out of scope. An existing file is opened for reading and writing without
        // truncation, so its content stays as it is.
        if (QFileInfo(path_).isDir()) {
            QTemporaryFile probe(path_ + "/probe");
            return probe.open();
        }
        QFile file(path_);
        return file.open(QIODevice::ReadWrite);
    }

    // Returns true only if the attribute was really changed. Where the ioctl is not available it
    // returns false, and the permissions alone must do.
    bool setImmutable([[maybe_unused]] bool on)
    {
#if defined(__linux__) && defined(FS_IOC_SETFLAGS)
        // Opening for reading is enough for these ioctl calls, and still works once the write
        // permissions are gone.
        const int fd = ::open(QFile::encodeName(path_).constData(), O_RDONLY);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            // Changes this one flag in the set just read, so the file's other attributes are kept.
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
#else
        return false;
#endif
    }

    QString path_;
    QFile::Permissions permissions_;
    bool immutable_ = false;
    bool effective_ = false;
};

} // namespace

// A refused write must not linger anywhere: the value on disk is what later reads see.
TEST_F(SettingsStoreTest, ReadOnlyFileOrFolderKeepsTheStoredValue)
{
    // With only the file locked by its permissions, the folder would still allow a new file to be
    // renamed over it; with the folder locked, the file itself is still writable. The store must
    // refuse in both cases.
    for (const char* locked : {"ro/settings.ini", "ro"}) {
        SCOPED_TRACE(locked);
        // A new folder for each round, declared outside the guard's block so that it is removed
        // only after the guard has unlocked it.
        QTemporaryDir fresh(dir_.filePath("XXXXXX"));
        const QString path = fresh.filePath("ro/settings.ini");
        // This write creates the ro folder and the file, so it has to come before the lock.
        ASSERT_TRUE(SettingsStore(path).writeSetting(kColorSetting, "5", SettingKind::Number));
        const QByteArray before = bytesOf(path);
        {
            Unwritable guard(fresh.filePath(locked));
            // Without a working lock the write below would rightly succeed, so the test is skipped
            // rather than failed. The guard's destructor still runs on the way out.
            if (!guard.effective())
                GTEST_SKIP() << "cannot make a file unwritable for this process";
            SettingsStore store(path);
            EXPECT_FALSE(store.writeSetting(kColorSetting, "7", SettingKind::Number));
            // The same store and a new one must both give 5; a 7 would mean the refused value was
            // still held in memory.
            EXPECT_EQ(store.readSetting(kColorSetting), QString("5"));
            EXPECT_EQ(SettingsStore(path).readSetting(kColorSetting), QString("5"));
        }
        EXPECT_EQ(bytesOf(path), before);
    }
}

TEST(SettingNumber, ParsesLikeDecimalStrtolCutTo32Bits)
{
    // Digits may follow blanks and one sign, with nothing between sign and digits, so "- 5" gives
    // 0. Parsing is decimal, so 0x10 stops after its first 0. Values too large for 64 bits stop at
    // the limit before the cut: the largest ends in 32 one bits and gives -1, the smallest ends in
    // 32 zero bits and gives 0.
    const struct {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"", 0},
        {"9498256", 9498256},
        {"-1", -1},
        {"+7", 7},
        {" \t\n\v\f\r12", 12},
        {"- 5", 0},
        {"0x10", 0},
        {"2147483648", INT32_MIN},
        {"99999999999999999999", -1},
        {"-99999999999999999999", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(settingNumber(c.text), c.value) << '"' << c.text << '"';
    EXPECT_EQ(settingNumber(QString::fromUtf8("１２")), 0) << "only ASCII digits count";
}

TEST(StartUpRules, HighlightColourFallsBackToTheDefaultOnlyForZero)
{
    // A missing setting reads as empty text, which parses as 0 and so gives the default just as a
    // stored 0 does. A stored -1 is not zero and becomes the unsigned value with all 32 bits set.
    EXPECT_EQ(highlightColourFromSetting(""), kDefaultHighlightColour);
    EXPECT_EQ(highlightColourFromSetting("0"), kDefaultHighlightColour);
    EXPECT_EQ(highlightColourFromSetting("9498256"), 9498256u);
    EXPECT_EQ(highlightColourFromSetting("-1"), 0xFFFFFFFFu);
}

TEST(StartUpRules, OnTopIsAnyNumberButZero)
{
    EXPECT_FALSE(onTopFromSetting(""));
    EXPECT_FALSE(onTopFromSetting("0"));
    // Text without digits parses as 0 and therefore means off, whatever the word says.
    EXPECT_FALSE(onTopFromSetting("yes"));
    EXPECT_TRUE(onTopFromSetting("1"));
    EXPECT_TRUE(onTopFromSetting("-1"));
}
