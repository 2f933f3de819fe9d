// The settings file: loading with defaults and fall-backs, the written layout, failed saves and
// the tolerant readers. Every test runs in a fresh temporary directory as working directory.

#include "core/console.h"
#include "core/settings_manager.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using Lines = std::vector<std::string>;

namespace {

// Drives load_settings, save_settings and the readers settings_int and settings_text against real
// files, and checks the console lines captured by console::Capture line by line, since the printed
// messages are part of the behaviour. The helpers below read and write raw bytes, look at entries
// with lstat and stat, and make symbolic links. Two guards, each for the scope of one test, make a
// directory read-only and lower root's capabilities to bypass permissions. DEFAULT_FILE_TEXT is
// the exact byte layout expected for the defaults: four-space indent, keys in the defaults' order
// and no trailing newline.
const QByteArray DEFAULT_FILE_TEXT = "{\n"
                                     "    \"port\": \"COM3\",\n"
                                     "    \"baudrate\": 115200,\n"
                                     "    \"parity\": \"None\",\n"
                                     "    \"stop_bits\": 1,\n"
                                     "    \"logfile_path\": \"\"\n"
                                     "}";

// Returns a marker text instead of failing when the file cannot be opened, so a missing file shows
// up as a mismatch that prints the marker.
QByteArray read_file(const QString& name)
{
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return f.readAll();
}

// On failure QVERIFY and QCOMPARE return from this helper only; QtTest records the failure, but
// the calling test carries on after the call.
void write_file(const QString& name, const QByteArray& data)
{
    QFile f(name);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(data), data.size());
}

// Lists the top-level keys in iteration order, which the tests use to check that insertion order
// is kept.
std::vector<std::string> keys_of(const Settings& s)
{
    std::vector<std::string> keys;
    for (const auto& item : s.items())
        keys.push_back(item.key());
    return keys;
}

bool starts_with(const std::string& s, std::string_view prefix)
{
    // Position 0 never exceeds the size, so compare cannot throw; a prefix longer than s is
    // clipped against it and simply compares unequal.
    return s.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string& s, std::string_view suffix)
{
    // The size test comes first because s.size() - suffix.size() would wrap around to a huge value
    // for a shorter s.
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool is_valid_utf8(const std::string& s)
{
    // A round trip through QString: decoding replaces invalid sequences, so invalid UTF-8 in s
    // makes the re-encoded text differ from s.
    return QString::fromUtf8(s.data(), qsizetype(s.size())).toStdString() == s;
}

// The directory's entries other than the given ones (left-over temporary files, for instance).
QStringList other_entries(const QStringList& expected)
{
    // Hidden is included so that dot-files are reported too.
    QStringList entries = QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const auto& e : expected)
        entries.removeAll(e);
    return entries;
}

// lstat() of the name: what the entry itself is, a symbolic link not followed.
struct stat entry_status(const QString& name)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(name).constData(), &st) != 0)
        st.st_mode = 0;
    return st;
}

// Unlike entry_status this follows symbolic links; on failure it returns mode_t(-1), which no
// value masked with 07777 can equal.
mode_t permission_bits(const QString& name)
{
    struct stat st {};
    if (::stat(QFile::encodeName(name).constData(), &st) != 0)
        return mode_t(-1);
    return st.st_mode & 07777;
}

bool make_link(const QString& target, const QString& name)
{
    // symlink stores the target text as given, so a relative target resolves against the directory
    // that holds the link.
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(name).constData()) == 0;
}

// While it lives, the directory refuses new entries (mode 0555).
class ReadOnlyDirectory {
public:
    explicit ReadOnlyDirectory(const QString& path) : path_(path)
    {
        QFile::setPermissions(path_, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                         QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
    }
    // Restores owner read, write and search only (mode 0700), whatever the mode was before, so
    // that QTemporaryDir can remove the contents at cleanup.
    ~ReadOnlyDirectory()
    {
        QFile::setPermissions(path_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    ReadOnlyDirectory(const ReadOnlyDirectory&) = delete;
    ReadOnlyDirectory& operator=(const ReadOnlyDirectory&) = delete;

private:
    QString path_;
};

// While it lives, this thread runs without the capabilities that let root ignore file
// permissions (they stay permitted and come back at the end). A no-op for other users.
class WithoutPermissionOverride {
public:
    WithoutPermissionOverride()
    {
        // capget fills the two version-3 data words with this thread's sets; if it fails, nothing
        // is changed and the destructor does nothing.
        if (::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct lowered[2];
        std::memcpy(lowered, saved_, sizeof lowered);
        // Only the effective set of word 0 is lowered, where both capability numbers (below 32)
        // live. The permitted set stays as it was, which is what lets the destructor raise them
        // again.
        lowered[0].effective &= ~(CAP_TO_MASK(CAP_DAC_OVERRIDE) | CAP_TO_MASK(CAP_DAC_READ_SEARCH));
        // lowered_ records whether capset took effect, so the restore runs only in that case.
        lowered_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~WithoutPermissionOverride()
    {
        if (lowered_)
            ::syscall(SYS_capset, &header_, saved_);
    }
    WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
    WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;

private:
    // Pid 0 in the header means the calling thread.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool lowered_ = false;
};

} // namespace

namespace QTest {
// Lets QCOMPARE print a Settings value as compact JSON on a mismatch. The replace handler
// substitutes invalid UTF-8 instead of throwing, which matters for maps holding bad bytes. QtTest
// frees the result with delete[], hence qstrdup.
template <>
char* toString(const Settings& s)
{
    return qstrdup(s.dump(-1, ' ', false, Settings::error_handler_t::replace).c_str());
}
template <>
char* toString(const Lines& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += "[" + line + "]";
    return qstrdup(text.c_str());
}
} // namespace QTest

class TestSettingsManager : public QObject {
    Q_OBJECT

private slots:
    // Remembers the starting directory so that cleanup can return to it.
    void initTestCase() { original_dir_ = QDir::currentPath(); }
    void init()
    {
        // init runs before every test function and every data row, so each row starts in a new,
        // empty directory.
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        QVERIFY(QDir::setCurrent(dir_->path()));
    }
    void cleanup()
    {
        // The working directory is left before dir_ is reset, so the removal does not take away
        // the process's current directory.
        QVERIFY(QDir::setCurrent(original_dir_));
        dir_.reset();
    }

    void choiceLists()
    {
        // The lists are compared in order, so reordering an entry fails just as changing a value
        // does.
        QCOMPARE(std::vector<int>(STANDARD_BAUDRATES.begin(), STANDARD_BAUDRATES.end()),
                 (std::vector<int>{1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200, 128000}));
        QCOMPARE(std::vector<std::string_view>(STANDARD_PARITY.begin(), STANDARD_PARITY.end()),
                 (std::vector<std::string_view>{"None", "Even", "Odd"}));
        QCOMPARE(std::vector<int>(STANDARD_STOP_BITS.begin(), STANDARD_STOP_BITS.end()),
                 (std::vector<int>{1, 2}));
    }

    void missingFileGivesAndWritesDefaults_data()
    {
        QTest::addColumn<QString>("fname");
        QTest::newRow("default name") << QString();
        QTest::newRow("other name in a subdirectory") << QStringLiteral("conf/other.json");
    }
    void missingFileGivesAndWritesDefaults()
    {
        QFETCH(QString, fname);
        console::Capture cap;
        Settings s;
        // An empty row uses the overload without arguments, whose file is sett.conf as the checks
        // below show; fname is set afterwards only for those checks.
        if (fname.isEmpty()) {
            s = load_settings();
            fname = QStringLiteral("sett.conf");
        } else {
            // The subdirectory is made beforehand, so this row saves into a directory that already
            // exists.
            QVERIFY(QDir().mkdir(QStringLiteral("conf")));
            s = load_settings(fname.toStdString());
        }
        QCOMPARE(s, DEFAULT_SETTINGS);
        QCOMPARE(keys_of(s), (std::vector<std::string>{"port", "baudrate", "parity", "stop_bits", "logfile_path"}));
        // A missing file prints no load error, only the defaults notice and the save, and the
        // defaults are written at once.
        QCOMPARE(cap.lines(), (Lines{"Using default settings", "Settings saved to " + fname.toStdString()}));
        QCOMPARE(read_file(fname), DEFAULT_FILE_TEXT);
        // Nothing else is left behind: a missing file has no bytes to keep as a backup.
        QCOMPARE(other_entries({QStringLiteral("sett.conf"), QStringLiteral("conf")}), QStringList());
    }

    // Files that hold an object are taken as they are; keys of the defaults that they lack are
    // appended; the file itself stays untouched.
    void loadsObject_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("expected"); // compact JSON of the returned map

        // Keys the file lacks are appended after its own keys, in the defaults' order.
        QTest::newRow("only port") << QByteArray(R"({"port": "COM7"})")
                                   << QByteArray(R"({"port":"COM7","baudrate":115200,"parity":"None","stop_bits":1,"logfile_path":""})");
        // Keys already present keep the file's order and values; CR and LF are plain whitespace to
        // the parser.
        QTest::newRow("all keys, other order, CRLF")
            << QByteArray("{\r\n\"stop_bits\": 2,\r\n\"logfile_path\": \"log.txt\",\r\n\"port\": \"/dev/ttyUSB0\",\r\n"
                          "\"parity\": \"Even\",\r\n\"baudrate\": 9600\r\n}\r\n")
            << QByteArray(R"({"stop_bits":2,"logfile_path":"log.txt","port":"/dev/ttyUSB0","parity":"Even","baudrate":9600})");
        QTest::newRow("empty object") << QByteArray("{}")
                                      << QByteArray(R"({"port":"COM3","baudrate":115200,"parity":"None","stop_bits":1,"logfile_path":""})");
        // Values are not type-checked on load: a text baudrate, a fractional stop_bits, a null
        // parity and an array port all pass through.
        QTest::newRow("wrong types kept")
            << QByteArray(R"({"baudrate": "fast", "stop_bits": 1.5, "parity": null, "port": [1]})")
            << QByteArray(R"({"baudrate":"fast","stop_bits":1.5,"parity":null,"port":[1],"logfile_path":""})");
        QTest::newRow("unknown key kept in place")
            << QByteArray(R"({"port": "COM1", "extra": {"a": [1, {}]}, "baudrate": 19200})")
            << QByteArray(R"({"port":"COM1","extra":{"a":[1,{}]},"baudrate":19200,"parity":"None","stop_bits":1,"logfile_path":""})");
        // Last value wins, in the place of the first occurrence.
        QTest::newRow("duplicate keys")
            << QByteArray(R"({"port": "COM1", "baudrate": 9600, "port": "COM9"})")
            << QByteArray(R"({"port":"COM9","baudrate":9600,"parity":"None","stop_bits":1,"logfile_path":""})");
        // A leading UTF-8 byte order mark is skipped, and the bytes of the path come through
        // unchanged.
        QTest::newRow("UTF-8 text and byte order mark")
            << QByteArray("\xEF\xBB\xBF{\"logfile_path\": \"\xD0\xBB\xD0\xBE\xD0\xB3\"}")
            << QByteArray("{\"logfile_path\":\"\xD0\xBB\xD0\xBE\xD0\xB3\",\"port\":\"COM3\",\"baudrate\":115200,"
                          "\"parity\":\"None\",\"stop_bits\":1}");
    }
    void loadsObject()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, expected);
        write_file(QStringLiteral("sett.conf"), content);
        console::Capture cap;
        const Settings s = load_settings();
        QCOMPARE(QByteArray::fromStdString(s.dump()), expected);
        QCOMPARE(cap.lines(), Lines{"Settings loaded from sett.conf"});
        // A file that loaded is not rewritten, even though keys were added to the map in memory.
        QCOMPARE(read_file(QStringLiteral("sett.conf")), content);
    }

    void badFileFallsBackToDefaults_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("blanks only") << QByteArray(" \n\t\n");
        QTest::newRow("truncated object") << QByteArray(R"({"port": "COM3",)");
        QTest::newRow("trailing comma") << QByteArray(R"({"port": "COM3",})");
        QTest::newRow("text after the object") << QByteArray(R"({"port": "COM3"} x)");
        QTest::newRow("single quotes") << QByteArray(R"({'port': 'COM3'})");
        QTest::newRow("array") << QByteArray(R"(["port", "COM3"])");
        QTest::newRow("number") << QByteArray("115200");
        QTest::newRow("string") << QByteArray(R"("COM3")");
        QTest::newRow("null") << QByteArray("null");
        // JSON has no NaN literal.
        QTest::newRow("NaN literal") << QByteArray(R"({"baudrate": NaN})");
        // The row expects a number that overflows a double to be a load error.
        QTest::newRow("number too large") << QByteArray(R"({"baudrate": 1e400})");
        // A high surrogate escape without its low partner.
        QTest::newRow("lone surrogate escape") << QByteArray(R"({"port": "\ud800"})");
        QTest::newRow("invalid UTF-8 in a string") << QByteArray("{\"port\": \"COM\xff\xfe\"}");
        QTest::newRow("Latin-1 text") << QByteArray("{\"logfile_path\": \"caf\xe9\"}");
        QTest::newRow("truncated UTF-8 sequence") << QByteArray("{\"port\": \"\xD0\"}");
        QTest::newRow("UTF-8 encoded surrogate") << QByteArray("{\"port\": \"\xED\xA0\x80\"}");
        // The explicit length 17 keeps the NUL byte and the bytes after it in the array.
        QTest::newRow("NUL byte") << QByteArray("{\"port\": \"CO\0M3\"}", 17);
        // Expected to end in a load error with the usual three lines, not in a crash.
        QTest::newRow("nested 100000 deep") << ("{\"x\": " + QByteArray(100000, '[') + QByteArray(100000, ']') + "}");
    }
    void badFileFallsBackToDefaults()
    {
        QFETCH(QByteArray, content);
        write_file(QStringLiteral("sett.conf"), content);
        console::Capture cap;
        Settings s = load_settings();
        QCOMPARE(s, DEFAULT_SETTINGS);
        const Lines lines = cap.lines();
        // Three lines in order: the error with its reason, the defaults notice, and the save.
        QCOMPARE(lines.size(), std::size_t(3));
        QVERIFY2(starts_with(lines[0], "Error loading settings: ") && ends_with(lines[0], ". Using defaults"),
                 lines[0].c_str());
        // The reason between the prefix and the suffix must not be empty.
        QVERIFY(lines[0].size() > std::string_view("Error loading settings: . Using defaults").size());
        // The reason may quote bytes from the file, yet the printed line must stay valid UTF-8.
        QVERIFY(is_valid_utf8(lines[0]));
        QCOMPARE(lines[1], std::string("Using default settings"));
        QCOMPARE(lines[2], std::string("Settings saved to sett.conf"));
        QCOMPARE(read_file(QStringLiteral("sett.conf")), DEFAULT_FILE_TEXT);
    }

    void directoryInPlaceOfFile()
    {
        QVERIFY(QDir().mkdir(QStringLiteral("sett.conf")));
        console::Capture cap;
        const Settings s = load_settings();
        QCOMPARE(s, DEFAULT_SETTINGS);
        const Lines lines = cap.lines();
        QCOMPARE(lines.size(), std::size_t(3));
        QVERIFY2(starts_with(lines[0], "Error loading settings: ") && ends_with(lines[0], ". Using defaults"),
                 lines[0].c_str());
        QCOMPARE(lines[1], std::string("Using default settings"));
        // The save fails because the name is taken by a directory, and the directory stays where
        // it was.
        QVERIFY2(starts_with(lines[2], "Error saving settings: "), lines[2].c_str());
        QVERIFY(QFileInfo(QStringLiteral("sett.conf")).isDir());
        QCOMPARE(other_entries({QStringLiteral("sett.conf")}), QStringList());
    }

    // Nothing but a regular file is opened, kept or replaced. Each of these is a load error, and
    // the save of the defaults that follows refuses to put a regular file in its place.
    void nonRegularEntryIsLeftAlone_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << QStringLiteral("fifo");
        QTest::newRow("directory") << QStringLiteral("directory");
        QTest::newRow("symbolic link to a character device") << QStringLiteral("device link");
        QTest::newRow("symbolic link to a directory") << QStringLiteral("directory link");
        QTest::newRow("dangling symbolic link") << QStringLiteral("dangling link");
        QTest::newRow("symbolic link to itself") << QStringLiteral("link loop");
    }
    void nonRegularEntryIsLeftAlone()
    {
        QFETCH(QString, kind);
        const QString name = QStringLiteral("sett.conf");
        const QString backup = QStringLiteral("sett.conf.bak");
        if (kind == "fifo") {
            // No writer ever opens this FIFO, so a blocking open for reading would hang the test.
            QCOMPARE(::mkfifo("sett.conf", 0644), 0);
        } else if (kind == "directory") {
            QVERIFY(QDir().mkdir(name));
        } else if (kind == "device link") {
            // Root may write to /dev: should a save ever replace the device, let it be a node of
            // the test's own (a copy of /dev/zero), not the system's.
            if (::geteuid() == 0 && ::mknod("zero", S_IFCHR | 0666, makedev(1, 5)) == 0)
                QVERIFY(make_link(QStringLiteral("zero"), name));
            else
                QVERIFY(make_link(QStringLiteral("/dev/zero"), name));
        } else if (kind == "directory link") {
            QVERIFY(QDir().mkdir(QStringLiteral("d")));
            QVERIFY(make_link(QStringLiteral("d"), name));
        } else if (kind == "dangling link") {
            QVERIFY(make_link(QStringLiteral("missing.conf"), name));
        } else if (kind == "link loop") {
            // A link to its own name cannot be resolved: the kernel stops after too many levels of
            // links.
            QVERIFY(make_link(name, name));
        }
        // A backup already present must survive, since a non-regular entry has no bytes that could
        // be copied over it.
        write_file(backup, "older");
        // lstat is taken before and after, so a replaced link or node would show up as a different
        // mode or inode.
        const struct stat before = entry_status(name);
        const QString link_before = QFile::symLinkTarget(name);

        console::Capture cap;
        const Settings s = load_settings();
        QCOMPARE(s, DEFAULT_SETTINGS);
        const Lines lines = cap.lines();
        QCOMPARE(lines.size(), std::size_t(3));
        QVERIFY2(starts_with(lines[0], "Error loading settings: ") && ends_with(lines[0], ". Using defaults"),
                 lines[0].c_str());
        QCOMPARE(lines[1], std::string("Using default settings"));
        QVERIFY2(starts_with(lines[2], "Error saving settings: "), lines[2].c_str());

        const struct stat after = entry_status(name);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(QFile::symLinkTarget(name), link_before);
        QCOMPARE(read_file(backup), QByteArray("older"));
        // zero and d are the test's own entries; nothing else may appear.
        QCOMPARE(other_entries({name, backup, QStringLiteral("zero"), QStringLiteral("d")}), QStringList());
        // Nothing may be written through the directory link.
        QVERIFY(QDir(QStringLiteral("d")).isEmpty());
    }

    // A symbolic link to a regular file is read through and kept; its target is replaced by a
    // new file (a new inode: renamed over it, not written in place).
    void saveThroughSymbolicLink_data()
    {
        QTest::addColumn<QStringList>("links"); // sett.conf first, each pointing to the next
        QTest::newRow("relative link") << QStringList{QStringLiteral("sett.conf"), QStringLiteral("real/target.conf")};
        QTest::newRow("absolute link") << QStringList{QStringLiteral("sett.conf"), QString()};
        QTest::newRow("chain of two links")
            << QStringList{QStringLiteral("sett.conf"), QStringLiteral("second"), QStringLiteral("real/target.conf")};
    }
    void saveThroughSymbolicLink()
    {
        QFETCH(QStringList, links);
        const QString target = QStringLiteral("real/target.conf");
        // An empty last element becomes the target's absolute path, which makes the link absolute.
        if (links.last().isEmpty())
            links.last() = QDir::current().absoluteFilePath(target);
        QVERIFY(QDir().mkdir(QStringLiteral("real")));
        write_file(target, R"({"port": "COM7"})");
        // Links each name to the next one: for the chain row, sett.conf points to second, and
        // second points to real/target.conf.
        for (qsizetype i = 0; i + 1 < links.size(); ++i)
            QVERIFY(make_link(links[i + 1], links[i]));
        const QString first_link = QFile::symLinkTarget(QStringLiteral("sett.conf"));
        // The old inode is recorded to show that the save renamed a new file over the target
        // rather than rewriting it.
        const ino_t old_inode = entry_status(target).st_ino;

        console::Capture cap;
        Settings s = load_settings();
        QCOMPARE(settings_text(s, "port"), std::string("COM7"));
        s["port"] = "COM8";
        QVERIFY(save_settings(s));
        // Both messages name sett.conf, the link, not the resolved target.
        QCOMPARE(cap.lines(), (Lines{"Settings loaded from sett.conf", "Settings saved to sett.conf"}));

        QVERIFY(S_ISLNK(entry_status(QStringLiteral("sett.conf")).st_mode));
        QCOMPARE(QFile::symLinkTarget(QStringLiteral("sett.conf")), first_link);
        QVERIFY(S_ISREG(entry_status(target).st_mode));
        QVERIFY(entry_status(target).st_ino != old_inode);
        // The saved text is the default layout with only the port changed, because loading
        // appended the missing keys in the defaults' order.
        QCOMPARE(read_file(target), QByteArray(DEFAULT_FILE_TEXT).replace("COM3", "COM8"));
        // The temporary file was created beside the target, and nothing remains of it in either
        // directory.
        QCOMPARE(other_entries({QStringLiteral("sett.conf"), QStringLiteral("second"), QStringLiteral("real")}),
                 QStringList());
        QCOMPARE(QDir(QStringLiteral("real")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("target.conf")});
    }

    // A file of more than 1 MiB is not read: a load error even when it holds a valid object.
    void sizeLimit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("loads");
        QTest::newRow("exactly 1 MiB") << qint64(1024 * 1024) << true;
        QTest::newRow("1 MiB and one byte") << qint64(1024 * 1024 + 1) << false;
        // The 16 GiB file is sparse and takes almost no disk space; refusing it shows the limit is
        // enforced without reading the contents.
        QTest::newRow("16 GiB, sparse") << (qint64(16) << 30) << false;
    }
    void sizeLimit()
    {
        QFETCH(qint64, size);
        QFETCH(bool, loads);
        const QString name = QStringLiteral("sett.conf");
        const QByteArray object = R"({"port": "COM7"})";
        {
            QFile f(name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Sizes up to 2 MiB are written out for real: the 16-byte object padded with spaces to
            // the exact size (1 MiB gives 1048560 spaces), which is still valid JSON. Larger sizes
            // are reached by resize, which leaves a hole.
            if (size <= 2 * 1024 * 1024)
                QCOMPARE(f.write(object + QByteArray(size - object.size(), ' ')), size);
            else
                QVERIFY2(f.write(object) == object.size() && f.resize(size), "no sparse file here");
        }

        console::Capture cap;
        const Settings s = load_settings();
        const Lines lines = cap.lines();
        if (loads) {
            QCOMPARE(settings_text(s, "port"), std::string("COM7"));
            QCOMPARE(lines, Lines{"Settings loaded from sett.conf"});
            // A file that loaded keeps its padding: it is not rewritten.
            QCOMPARE(QFileInfo(name).size(), size);
        } else {
            QCOMPARE(s, DEFAULT_SETTINGS);
            QCOMPARE(lines.size(), std::size_t(3));
            QVERIFY2(starts_with(lines[0], "Error loading settings: ") && ends_with(lines[0], ". Using defaults"),
                     lines[0].c_str());
            QCOMPARE(lines[1], std::string("Using default settings"));
            QCOMPARE(lines[2], std::string("Settings saved to sett.conf"));
            QCOMPARE(read_file(name), DEFAULT_FILE_TEXT);
        }
        // An oversized file is never read, so there is nothing to keep.
        QVERIFY(!QFile::exists(QStringLiteral("sett.conf.bak")));
    }

    // Where no temporary file can be made beside the file, a save fails and never falls back to
    // writing the file in place. As root, the test drops the capabilities that bypass file
    // permissions for its own thread.
    void saveWithoutTemporaryFileKeepsOldFile()
    {
        QVERIFY(QDir().mkdir(QStringLiteral("ro")));
        const QString name = QStringLiteral("ro/sett.conf");
        const QByteArray good = R"({"port": "COM4"})";
        write_file(name, good);
        // The guards live to the end of the function. The capability guard is destroyed first, so
        // the directory's mode is restored with capabilities back in place.
        const ReadOnlyDirectory read_only(QStringLiteral("ro"));
        const WithoutPermissionOverride no_override;
        {
            // Proves the setup took effect; if a file can still be created, the test would show
            // nothing, so it removes the probe and skips.
            QFile probe(QStringLiteral("ro/probe"));
            if (probe.open(QIODevice::WriteOnly)) {
                probe.remove();
                QSKIP("this process can create files in a directory of mode 0555");
            }
        }
        {
            console::Capture cap;
            // The save returns false with one error line, and the file keeps its old bytes.
            QVERIFY(!save_settings(DEFAULT_SETTINGS, name.toStdString()));
            QCOMPARE(cap.lines().size(), std::size_t(1));
            QVERIFY2(starts_with(cap.lines()[0], "Error saving settings: "), cap.lines()[0].c_str());
        }
        QCOMPARE(read_file(name), good);

        // A file that fails to load there: neither its backup nor the defaults can be written,
        // and the file stays as it was.
        const QByteArray bad = R"({"port": )";
        // The file itself stays writable; only new entries in the directory are refused, so it can
        // be rewritten in place.
        write_file(name, bad);
        {
            console::Capture cap;
            QCOMPARE(load_settings(name.toStdString()), DEFAULT_SETTINGS);
            const Lines lines = cap.lines();
            QCOMPARE(lines.size(), std::size_t(3));
            QVERIFY2(starts_with(lines[0], "Error loading settings: ") && ends_with(lines[0], ". Using defaults"),
                     lines[0].c_str());
            QCOMPARE(lines[1], std::string("Using default settings"));
            QVERIFY2(starts_with(lines[2], "Error saving settings: "), lines[2].c_str());
        }
        QCOMPARE(read_file(name), bad);
        // No backup, temporary file or other entry appeared in the directory.
        QCOMPARE(QDir(QStringLiteral("ro")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("sett.conf")});
    }

    // The bytes of a file that failed to load are kept beside it, with its permissions, before
    // the defaults replace it.
    void failedFileKeptAsBackup_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("setup");
        QTest::newRow("invalid JSON") << QByteArray(R"({"port": "COM7", "baudrate": 96)") << QString();
        QTest::newRow("array, older backup replaced") << QByteArray(R"(["COM7"])") << QStringLiteral("older backup");
        // The explicit length keeps the bytes past the NUL in the array.
        QTest::newRow("binary bytes") << QByteArray("\xff\xfe{\"port\"\0\r\n\x80", 12) << QString();
        QTest::newRow("empty file") << QByteArray() << QString();
        QTest::newRow("file behind a symbolic link") << QByteArray("{\"port\": \"COM7\"") << QStringLiteral("link");
        // A directory under the backup name cannot be replaced, yet the load still goes on to save
        // the defaults.
        QTest::newRow("backup name taken by a directory") << QByteArray("{") << QStringLiteral("backup directory");
    }
    void failedFileKeptAsBackup()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, setup);
        const QString name = QStringLiteral("sett.conf");
        const QString backup = QStringLiteral("sett.conf.bak");
        // In the link row the bytes live in real.conf and sett.conf points to it, so the backup
        // must hold the target's bytes.
        const QString file = setup == "link" ? QStringLiteral("real.conf") : name;
        write_file(file, content);
        // Mode 0600 is set so that the backup's permissions can be compared with it below.
        QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        if (setup == "link")
            QVERIFY(make_link(file, name));
        else if (setup == "older backup")
            write_file(backup, "{\"port\": \"older\"");
        else if (setup == "backup directory")
            QVERIFY(QDir().mkdir(backup));

        console::Capture cap;
        QCOMPARE(load_settings(), DEFAULT_SETTINGS);
        const Lines lines = cap.lines();
        QCOMPARE(lines.size(), std::size_t(3));
        QVERIFY2(starts_with(lines[0], "Error loading settings: ") && ends_with(lines[0], ". Using defaults"),
                 lines[0].c_str());
        // Every row's load error names the backup in quotes, including the row where the backup
        // could not be written.
        QVERIFY2(lines[0].find("'sett.conf.bak'") != std::string::npos, lines[0].c_str());
        QCOMPARE(lines[1], std::string("Using default settings"));
        QCOMPARE(lines[2], std::string("Settings saved to sett.conf"));
        // The defaults replace the file; in the link row they go through the link to real.conf.
        QCOMPARE(read_file(file), DEFAULT_FILE_TEXT);

        if (setup == "backup directory") {
            QVERIFY(QFileInfo(backup).isDir());
            QVERIFY(QDir(backup).isEmpty());
        } else {
            QCOMPARE(read_file(backup), content);
            QVERIFY(S_ISREG(entry_status(backup).st_mode));
            // The backup is a regular file that took over the failed file's mode 0600.
            QCOMPARE(permission_bits(backup), mode_t(0600));
        }
        if (setup == "link")
            QCOMPARE(QFile::symLinkTarget(name), QDir::current().absoluteFilePath(file));
        QCOMPARE(other_entries({name, backup, file}), QStringList());
    }

    void unwritableTarget_data()
    {
        QTest::addColumn<QString>("fname");
        QTest::newRow("directory that does not exist") << QStringLiteral("no_such_dir/sett.conf");
        QTest::newRow("name of a directory") << QStringLiteral("a_dir");
        // procfs refuses new files here, whatever the user.
        QTest::newRow("inside /proc") << QStringLiteral("/proc/oxa_sett.conf");
        QTest::newRow("empty name") << QString();
    }
    void unwritableTarget()
    {
        QFETCH(QString, fname);
        // a_dir exists in every row, so the directory row has its directory and the check for
        // leftovers always sees the same tree.
        QVERIFY(QDir().mkdir(QStringLiteral("a_dir")));
        const std::string name = fname.toStdString();
        {
            console::Capture cap;
            QVERIFY(!save_settings(DEFAULT_SETTINGS, name));
            const Lines lines = cap.lines();
            QCOMPARE(lines.size(), std::size_t(1));
            QVERIFY2(starts_with(lines[0], "Error saving settings: ") &&
                         lines[0].size() > std::string_view("Error saving settings: ").size(),
                     lines[0].c_str());
        }
        {
            console::Capture cap;
            // Loading the same name falls back to the defaults and then fails to save them.
            // Whether an earlier load-error line comes first depends on the row, so only the last
            // two lines are fixed.
            Settings s = load_settings(name);
            QCOMPARE(s, DEFAULT_SETTINGS);
            const Lines lines = cap.lines();
            QVERIFY(!lines.empty());
            QCOMPARE(lines[lines.size() - 2], std::string("Using default settings"));
            QVERIFY(starts_with(lines.back(), "Error saving settings: "));
        }
        QCOMPARE(other_entries({QStringLiteral("a_dir")}), QStringList());
        QVERIFY(QDir(QStringLiteral("a_dir")).isEmpty());
        // Nothing was created in /proc.
        QVERIFY(!QFile::exists(QStringLiteral("/proc/oxa_sett.conf")));
    }

    // Nested values of unknown keys, empty containers, non-ASCII text and the exact layout.
    void writtenLayout()
    {
        Settings s = DEFAULT_SETTINGS;
        s["logfile_path"] = "C:/Журналы/лог №1.txt";
        // Settings::parse builds the nested value, and its keys keep the parse order, as the
        // expected text below shows.
        s["extra"] = Settings::parse(R"({"list": [1, "два", {}], "empty_list": [], "empty_map": {}, "flag": true,
                                         "nothing": null, "ratio": 0.5, "negative": -7})");
        console::Capture cap;
        QVERIFY(save_settings(s, "out.conf"));
        QCOMPARE(cap.lines(), Lines{"Settings saved to out.conf"});
        const QByteArray text = read_file(QStringLiteral("out.conf"));
        QCOMPARE(text, QByteArray(R"({
    "port": "COM3",
    "baudrate": 115200,
    "parity": "None",
    "stop_bits": 1,
    "logfile_path": "C:/\u0416\u0443\u0440\u043d\u0430\u043b\u044b/\u043b\u043e\u0433 \u21161.txt",
    "extra": {
        "list": [
            1,
            "\u0434\u0432\u0430",
            {}
        ],
        "empty_list": [],
        "empty_map": {},
        "flag": true,
        "nothing": null,
        "ratio": 0.5,
        "negative": -7
    }
})"));
        // Drops the save's message so that only the load's line is compared.
        cap.clear();
        const Settings back = load_settings("out.conf");
        // Reading back gives an equal map, so the escapes decode to the original text.
        QCOMPARE(back, s);
        QCOMPARE(settings_text(back, "logfile_path"), std::string("C:/Журналы/лог №1.txt"));
        QCOMPARE(cap.lines(), Lines{"Settings loaded from out.conf"});
    }

    void unknownKeysWrittenBackInPlace()
    {
        // The unknown key window must keep its place between port and baudrate on the way back
        // out.
        write_file(QStringLiteral("sett.conf"), R"({"port": "COM2", "window": {"x": 10}, "baudrate": 4800})");
        Settings s = load_settings();
        s["port"] = "COM5";
        QVERIFY(save_settings(s));
        QCOMPARE(read_file(QStringLiteral("sett.conf")), QByteArray(R"({
    "port": "COM5",
    "window": {
        "x": 10
    },
    "baudrate": 4800,
    "parity": "None",
    "stop_bits": 1,
    "logfile_path": ""
})"));
    }

    void returnedMapsAreCopies()
    {
        const Settings pristine = DEFAULT_SETTINGS;
        Settings first = load_settings();
        first["port"] = "COM9";
        first["added"] = 1;
        // Changing, adding and erasing on the returned map must not reach DEFAULT_SETTINGS.
        first.erase("baudrate");
        // The first load wrote sett.conf, so it is removed to make the next load fall back again.
        QVERIFY(QFile::remove(QStringLiteral("sett.conf")));
        QCOMPARE(load_settings(), pristine);
        QCOMPARE(DEFAULT_SETTINGS, pristine);

        // Given defaults: used for the fall-back and for missing keys, never changed.
        const Settings mine = {{"port", "/dev/ttyS1"}, {"baudrate", 9600}};
        QVERIFY(QFile::remove(QStringLiteral("sett.conf")));
        Settings second = load_settings("sett.conf", &mine);
        // With a given defaults map and no file, the result equals that map, not DEFAULT_SETTINGS.
        QCOMPARE(second, mine);
        second["port"] = "changed";
        QCOMPARE(mine.at("port"), Settings("/dev/ttyS1"));
        write_file(QStringLiteral("sett.conf"), R"({"baudrate": 1200})");
        // Keys missing from the file come from the given map and are appended after the file's own
        // keys.
        QCOMPARE(load_settings("sett.conf", &mine).dump(), std::string(R"({"baudrate":1200,"port":"/dev/ttyS1"})"));
        QCOMPARE(DEFAULT_SETTINGS, pristine);
    }

    void failedSaveKeepsPreviousFile()
    {
        const QString name = QStringLiteral("sett.conf");
        Settings good = DEFAULT_SETTINGS;
        good["port"] = "COM4";
        QVERIFY(save_settings(good));
        const QByteArray before = read_file(name);

        // A value that cannot be written as JSON text.
        Settings broken = good;
        // Byte 0xff is not valid UTF-8, so serialising this map fails; the file must still hold
        // its earlier bytes.
        broken["logfile_path"] = std::string("bad\xff");
        {
            console::Capture cap;
            QVERIFY(!save_settings(broken));
            QCOMPARE(cap.lines().size(), std::size_t(1));
            QVERIFY(starts_with(cap.lines()[0], "Error saving settings: "));
            // The error line must itself be valid UTF-8 even though the bad value holds the
            // invalid byte.
            QVERIFY(is_valid_utf8(cap.lines()[0]));
        }
        QCOMPARE(read_file(name), before);

        // The write itself fails part-way: the file size limit stops it after 4 KiB.
        Settings big = good;
        big["logfile_path"] = std::string(64 * 1024, 'x');
        rlimit old_limit{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
        rlimit small_limit = old_limit;
        small_limit.rlim_cur = 4096;
        // Crossing the file size limit raises SIGXFSZ, whose default action ends the process; with
        // the signal ignored, the write fails with an error instead.
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small_limit), 0);
        bool saved = true;
        {
            console::Capture cap;
            saved = save_settings(big);
            // The limit and handler are restored before any check, since a failing QCOMPARE
            // returns at once and would otherwise leave them in place.
            setrlimit(RLIMIT_FSIZE, &old_limit);
            std::signal(SIGXFSZ, old_handler);
            QCOMPARE(cap.lines().size(), std::size_t(1));
            QVERIFY2(starts_with(cap.lines()[0], "Error saving settings: "), cap.lines()[0].c_str());
        }
        QVERIFY(!saved);
        QCOMPARE(read_file(name), before);
        // The partly written temporary file was removed.
        QCOMPARE(other_entries({name}), QStringList());
    }

    void saveKeepsThePermissions()
    {
        const QString name = QStringLiteral("sett.conf");
        QVERIFY(save_settings(DEFAULT_SETTINGS));
        const auto perms = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
        QVERIFY(QFile::setPermissions(name, perms));
        QVERIFY(save_settings(DEFAULT_SETTINGS));
        // ReadUser and WriteUser reflect the running user's access rather than the mode bits, so
        // they are masked out before comparing with the mode 0640 set between the two saves.
        QCOMPARE(QFile::permissions(name) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), perms);
    }

    void tolerantReaders_data()
    {
        QTest::addColumn<QByteArray>("value"); // JSON text of the value under "k"; empty: no key
        QTest::addColumn<int>("number");       // -1: no number
        QTest::addColumn<QString>("text");

        QTest::newRow("integer") << QByteArray("9600") << 9600 << QString("9600");
        QTest::newRow("negative") << QByteArray("-5") << -5 << QString("-5");
        // An integral float reads as the int, yet its text keeps the decimal point.
        QTest::newRow("integral float") << QByteArray("9600.0") << 9600 << QString("9600.0");
        QTest::newRow("fraction") << QByteArray("1.5") << -1 << QString("1.5");
        // Numeric text is not converted to a number.
        QTest::newRow("numeric text") << QByteArray(R"("9600")") << -1 << QString("9600");
        QTest::newRow("text") << QByteArray(R"("COM3")") << -1 << QString("COM3");
        QTest::newRow("cyrillic text") << QByteArray(R"("\u041f\u043e\u0440\u0442")") << -1 << QString("Порт");
        QTest::newRow("empty text") << QByteArray(R"("")") << -1 << QString("");
        QTest::newRow("boolean") << QByteArray("true") << -1 << QString("true");
        // null reads as empty text, the same as a missing key.
        QTest::newRow("null") << QByteArray("null") << -1 << QString("");
        // Containers read as their compact JSON text.
        QTest::newRow("array") << QByteArray("[1, 2]") << -1 << QString("[1,2]");
        QTest::newRow("object") << QByteArray(R"({"a": "б"})") << -1 << QString(R"({"a":"б"})");
        // 2147483648 is one past the int maximum: values outside int range give no number rather
        // than a wrapped one.
        QTest::newRow("above int") << QByteArray("2147483648") << -1 << QString("2147483648");
        QTest::newRow("below int") << QByteArray("-2147483649") << -1 << QString("-2147483649");
        QTest::newRow("huge unsigned") << QByteArray("18446744073709551615") << -1 << QString("18446744073709551615");
        // The text of a float uses the serialiser's exponent form, 1e+300.
        QTest::newRow("huge float") << QByteArray("1e300") << -1 << QString("1e+300");
        QTest::newRow("missing key") << QByteArray() << -1 << QString("");
    }
    void tolerantReaders()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, number);
        QFETCH(QString, text);
        Settings s = Settings::object();
        // The extra key makes the map a non-empty object, so the missing-key row still reads from
        // an object.
        s["other"] = 1;
        if (!value.isEmpty())
            s["k"] = Settings::parse(value.toStdString());
        const Settings stored = s;

        const std::optional<int> got = settings_int(s, "k");
        if (number == -1)
            QCOMPARE(got, std::optional<int>());
        else
            QCOMPARE(got, std::optional<int>(number));
        QCOMPARE(QString::fromStdString(settings_text(s, "k")), text);
        // The readers must not change the map, for instance by inserting a missing key the way
        // operator[] does.
        QCOMPARE(s, stored);
    }

    void readersOnNonObjects_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("array") << QByteArray(R"([["port", "COM3"]])");
        QTest::newRow("number") << QByteArray("1");
        QTest::newRow("string") << QByteArray(R"("port")");
        QTest::newRow("null") << QByteArray("null");
    }
    void readersOnNonObjects()
    {
        QFETCH(QByteArray, json);
        // Parsed values that are not objects must give no number and empty text instead of
        // throwing.
        const Settings s = Settings::parse(json.toStdString());
        QCOMPARE(settings_int(s, "port"), std::optional<int>());
        QCOMPARE(settings_text(s, "port"), std::string());
    }

private:
    QString original_dir_;
    // Held through unique_ptr so that each test gets a new directory and cleanup removes the old
    // one by resetting it.
    std::unique_ptr<QTemporaryDir> dir_;
};

QTEST_GUILESS_MAIN(TestSettingsManager)
#include "tst_settings_manager.moc"
