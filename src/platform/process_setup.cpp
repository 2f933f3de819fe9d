#include "platform/process_setup.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

#include <iterator>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#include <io.h>
#include <shobjidl.h>

#include <cstdio>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#endif

// Resources of a static library are not registered by themselves: the linker drops their
// initialiser. This must stand outside any namespace.
static void register_icon_resource()
{
    Q_INIT_RESOURCE(oxa_linkdeck);
}

namespace platform {

namespace {

QString executable_dir()
{
#ifdef _WIN32
    wchar_t buffer[4096];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
    if (n == 0 || n >= std::size(buffer))
        return {};
    return QFileInfo(QString::fromWCharArray(buffer, static_cast<int>(n))).absolutePath();
#else
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    return QFileInfo(QString::fromStdString(exe.string())).absolutePath();
#endif
}

void attach_closed_streams_to_null()
{
#ifdef _WIN32
    // A GUI-subsystem process started without a console has no usable standard handles.
    if (_fileno(stdin) < 0 || _get_osfhandle(_fileno(stdin)) < 0)
        std::freopen("NUL", "r", stdin);
    if (_fileno(stdout) < 0 || _get_osfhandle(_fileno(stdout)) < 0)
        std::freopen("NUL", "w", stdout);
    if (_fileno(stderr) < 0 || _get_osfhandle(_fileno(stderr)) < 0)
        std::freopen("NUL", "w", stderr);
#else
    // In order 0, 1, 2: open() takes the lowest free descriptor, which is then the closed one.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null_fd >= 0 && null_fd != fd) {
            dup2(null_fd, fd);
            close(null_fd);
        }
    }
#endif
}

void set_shell_identity()
{
#ifdef _WIN32
    SetCurrentProcessExplicitAppUserModelID(reinterpret_cast<PCWSTR>(application_id().utf16()));
#else
    // Needs no application object: it is kept until QGuiApplication reads it.
    QGuiApplication::setDesktopFileName(application_id());
#endif
}

} // namespace

QString application_id()
{
    return QString::fromLatin1(MAKER_NAME) + QLatin1Char('.') + QString::fromLatin1(PROGRAM_NAME);
}

QString bundled_plugin_dir()
{
    const QString dir = executable_dir();
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/plugins");
}

void prepare_process()
{
    try {
        attach_closed_streams_to_null();
        set_shell_identity();
        const QString plugins = bundled_plugin_dir();
        if (!plugins.isEmpty() && QFileInfo(plugins).isDir())
            QCoreApplication::addLibraryPath(plugins);
    } catch (...) {
        // Start-up goes on without the convenience steps.
    }
}

QIcon embedded_application_icon()
{
    static std::once_flag registered;
    std::call_once(registered, register_icon_resource);

    QIcon icon;
    const QDir dir(QStringLiteral(":/icons"));
    const auto files = dir.entryInfoList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    for (const QFileInfo& file : files)
        icon.addFile(file.filePath());
    return icon;
}

void apply_application_icon()
{
    QApplication::setWindowIcon(embedded_application_icon());
}

} // namespace platform
