// Process start: the platform steps before the application object exists, the embedded icon,
// the port enumeration, and the program itself started as a process.
#include <QtTest>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include "core/settings_manager.h"
#include "platform/process_setup.h"
#include "platform/serial_ports.h"

namespace {

// Where standard input pointed after prepare_process() ran with it closed.
QString g_stdin_after_setup;
QString g_plugin_dir;

QString descriptor_target(int fd)
{
    return QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd)).symLinkTarget();
}

} // namespace

class TestProgramStart : public QObject {
    Q_OBJECT

private slots:
    void closed_stream_goes_to_null_device();
    void shell_identity_and_plugin_dir();
    void icon_holds_every_size();
    void system_port_enumeration();
    void port_lister_can_be_replaced();
    void program_starts_and_writes_defaults();
};

void TestProgramStart::closed_stream_goes_to_null_device()
{
    QCOMPARE(g_stdin_after_setup, QString("/dev/null"));
}

void TestProgramStart::shell_identity_and_plugin_dir()
{
    QCOMPARE(platform::application_id(), QString("OXA.OXA_Linkdeck"));
    QCOMPARE(QGuiApplication::desktopFileName(), QString("OXA.OXA_Linkdeck"));
    QCOMPARE(platform::bundled_plugin_dir(), QCoreApplication::applicationDirPath() + "/plugins");
    QVERIFY(QCoreApplication::libraryPaths().contains(QDir(g_plugin_dir).canonicalPath()));
}

void TestProgramStart::icon_holds_every_size()
{
    const QIcon icon = platform::embedded_application_icon();
    QVERIFY(!icon.isNull());
    const QList<QSize> sizes = icon.availableSizes();
    for (int side : {16, 32, 48, 64, 128, 256})
        QVERIFY2(sizes.contains(QSize(side, side)), qPrintable(QString::number(side)));

    platform::apply_application_icon();
    QVERIFY(QApplication::windowIcon().availableSizes().contains(QSize(256, 256)));
}

void TestProgramStart::system_port_enumeration()
{
    // Whatever the machine has: device paths, never pseudo-terminals.
    for (const QString& name : platform::system_serial_ports()) {
        QVERIFY2(name.startsWith("/dev/"), qPrintable(name));
        QVERIFY2(!name.startsWith("/dev/pts/"), qPrintable(name));
    }
}

void TestProgramStart::port_lister_can_be_replaced()
{
    const auto previous = platform::set_serial_port_lister([] { return QStringList{"/dev/ttyX"}; });
    QCOMPARE(platform::serial_port_names(), QStringList{"/dev/ttyX"});
    platform::set_serial_port_lister({});
    QCOMPARE(platform::serial_port_names(), platform::system_serial_ports());
    platform::set_serial_port_lister(previous);
}

void TestProgramStart::program_starts_and_writes_defaults()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcess program;
    program.setWorkingDirectory(dir.path());
    program.start(OXA_LINKDECK_BINARY, {});
    QVERIFY(program.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath("sett.conf")), 5000);
    // The save's line may follow the file by a while on a loaded machine.
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += program.readAllStandardOutput()).count('\n') >= 2, 5000);
    QCOMPARE(out, QByteArray("Using default settings\nSettings saved to sett.conf\n"));
    // The window is up and the event loop runs: the process stays.
    QVERIFY(!program.waitForFinished(500));
    QCOMPARE(program.state(), QProcess::Running);
    QCOMPARE(program.readAllStandardOutput(), QByteArray());

    QFile file(dir.filePath("sett.conf"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("{\n"
                                        "    \"port\": \"COM3\",\n"
                                        "    \"baudrate\": 115200,\n"
                                        "    \"parity\": \"None\",\n"
                                        "    \"stop_bits\": 1,\n"
                                        "    \"logfile_path\": \"\"\n"
                                        "}"));
    program.kill();
    QVERIFY(program.waitForFinished());
}

int main(int argc, char* argv[])
{
    // As the program does: the platform steps first, with a plugin directory beside the binary
    // and standard input closed.
    g_plugin_dir = platform::bundled_plugin_dir();
    QDir().mkpath(g_plugin_dir);
    const int saved_stdin = dup(0);
    close(0);
    platform::prepare_process();
    g_stdin_after_setup = descriptor_target(0);
    dup2(saved_stdin, 0);
    close(saved_stdin);

    QApplication app(argc, argv);
    TestProgramStart test;
    const int result = QTest::qExec(&test, argc, argv);
    QDir(g_plugin_dir).removeRecursively();
    return result;
}

#include "tst_program_start.moc"
