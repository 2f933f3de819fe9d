#include "core/settings_manager.h"

#include "core/console.h"

#include <QByteArray>
#include <QSaveFile>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <stdexcept>
#include <system_error>

const Settings DEFAULT_SETTINGS = {
    {"port", "COM3"},
    {"baudrate", 115200},
    {"parity", "None"},
    {"stop_bits", 1},
    {"logfile_path", ""},
};

namespace {

// A settings file never nests deeply; the limit keeps a hostile file from exhausting the stack
// when the map is written back (the writer recurses per level).
constexpr int MAX_NESTING_DEPTH = 256;

// The program writes a few hundred bytes; anything much larger is not a settings file, and
// reading and parsing it whole would cost seconds and hundreds of megabytes.
constexpr qint64 MAX_FILE_SIZE = 1024 * 1024;

const char* const BACKUP_SUFFIX = ".bak";

QString file_path(const std::string& fname)
{
    return QString::fromStdString(fname);
}

std::string quoted(const std::string& fname)
{
    return "'" + fname + "'";
}

std::string file_error(const QFileDevice& file, const std::string& fname)
{
    return file.errorString().toStdString() + ": " + quoted(fname);
}

std::runtime_error system_error(int err, const std::string& fname)
{
    return std::runtime_error(std::generic_category().message(err) + ": " + quoted(fname));
}

std::runtime_error not_regular_file(mode_t mode, const std::string& fname)
{
    const char* kind = S_ISDIR(mode)    ? "a directory"
                       : S_ISFIFO(mode) ? "a FIFO"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "of another kind";
    return std::runtime_error(std::string("Not a regular file but ") + kind + ": " + quoted(fname));
}

// Error texts may quote bytes of a broken file; keep the printed line valid UTF-8 and one line.
std::string printable(const std::string& text)
{
    std::string out = QString::fromUtf8(text.data(), qsizetype(text.size())).toStdString();
    for (char& c : out) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return out;
}

// Whether the name is an entry of the file system at all (a dangling symbolic link is one).
bool entry_exists(const std::string& fname)
{
    struct stat st {};
    return ::lstat(fname.c_str(), &st) == 0;
}

// Throws unless the name, symbolic links followed, is a regular file or no entry at all. Nothing
// but a regular file is ever opened or replaced: opening a FIFO blocks, a device may never end
// or act on being opened, and a save would put a regular file in the place of either.
void require_regular_or_missing(const std::string& fname)
{
    struct stat st {};
    if (::lstat(fname.c_str(), &st) != 0)
        return; // a missing entry, or one the following open reports on
    if (S_ISLNK(st.st_mode) && ::stat(fname.c_str(), &st) != 0) {
        const int err = errno;
        if (err == ENOENT)
            throw std::runtime_error("Symbolic link to a missing file: " + quoted(fname));
        throw std::runtime_error("Symbolic link that cannot be followed (" +
                                 std::generic_category().message(err) + "): " + quoted(fname));
    }
    if (!S_ISREG(st.st_mode))
        throw not_regular_file(st.st_mode, fname);
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

struct FileContent {
    QByteArray bytes;
    mode_t mode = 0;
};

// The whole content of a regular file of at most MAX_FILE_SIZE bytes.
FileContent read_file_content(const std::string& fname)
{
    require_regular_or_missing(fname);
    // The entry may change between the check and the open: O_NONBLOCK keeps a FIFO from
    // blocking here, and fstat() tells what was really opened.
    const FileDescriptor file(::open(fname.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0)
        throw system_error(errno, fname);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0)
        throw system_error(errno, fname);
    if (!S_ISREG(st.st_mode))
        throw not_regular_file(st.st_mode, fname);
    const auto too_large = [&fname] {
        return std::runtime_error("Larger than " + std::to_string(MAX_FILE_SIZE) +
                                  " bytes: " + quoted(fname));
    };
    if (st.st_size > MAX_FILE_SIZE)
        throw too_large();

    // The size may be stale (a growing file) or wrong (files under /proc say 0): read at most one
    // byte more than the limit to find out.
    FileContent content;
    content.mode = st.st_mode;
    content.bytes.resize(MAX_FILE_SIZE + 1);
    qint64 total = 0;
    while (total <= MAX_FILE_SIZE) {
        const ssize_t n = ::read(file.get(), content.bytes.data() + total,
                                 static_cast<std::size_t>(MAX_FILE_SIZE + 1 - total));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw system_error(errno, fname);
        }
        if (n == 0)
            break;
        total += n;
    }
    if (total > MAX_FILE_SIZE)
        throw too_large();
    content.bytes.truncate(total);
    return content;
}

Settings parse_settings(const QByteArray& data)
{
    const auto depth_guard = [](int depth, Settings::parse_event_t, Settings&) {
        if (depth > MAX_NESTING_DEPTH)
            throw std::runtime_error("JSON nested deeper than " + std::to_string(MAX_NESTING_DEPTH) +
                                     " levels");
        return true;
    };
    Settings loaded = Settings::parse(data.cbegin(), data.cend(), depth_guard);
    if (!loaded.is_object())
        throw std::runtime_error(std::string("the file holds a JSON ") + loaded.type_name() +
                                 ", not an object");
    return loaded;
}

// Replaces fname (a symbolic link is followed, its target replaced) by the bytes, through a
// temporary file beside the target that is renamed over it only when it was written whole.
// permissions, when given, are those of the new file; otherwise an existing file keeps its own.
void replace_file(const std::string& fname, const char* data, qint64 size, QIODevice::OpenMode mode,
                  std::optional<mode_t> permissions = std::nullopt)
{
    // The entry can still change before the rename; this keeps the program itself from ever
    // putting a file in the place of a FIFO, device or directory that it was given.
    require_regular_or_missing(fname);
    QSaveFile file(file_path(fname));
    // Never write in place when no temporary file can be made: a write that then failed
    // part-way would leave the old file truncated.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly | mode))
        throw std::runtime_error(file_error(file, fname));
    if (permissions && ::fchmod(file.handle(), *permissions & 0777) != 0)
        throw system_error(errno, fname);
    if (file.write(data, size) != size || !file.commit())
        throw std::runtime_error(file_error(file, fname));
}

// Keeps the bytes of a file that failed to load beside it, so that its values can be recovered
// after the defaults replace it. An older backup is replaced. Returns the words that the load
// error line adds about it.
std::string keep_backup(const std::string& fname, const FileContent& content)
{
    const std::string backup = fname + BACKUP_SUFFIX;
    try {
        replace_file(backup, content.bytes.constData(), content.bytes.size(), {}, content.mode);
        return "; the file is kept as " + quoted(backup);
    } catch (const std::exception& e) {
        return std::string("; the file could not be kept: ") + e.what();
    }
}

} // namespace

bool save_settings(const Settings& settings, const std::string& fname)
{
    try {
        // The whole text is made before the file is touched: a value that cannot be written
        // (a text with broken UTF-8) leaves the old file alone.
        const std::string text = settings.dump(4, ' ', true);
        replace_file(fname, text.data(), static_cast<qint64>(text.size()), QIODevice::Text);
        console::print_line("Settings saved to " + fname);
        return true;
    } catch (const std::exception& e) {
        console::print_line("Error saving settings: " + printable(e.what()));
    } catch (...) {
        console::print_line("Error saving settings: unknown error");
    }
    return false;
}

Settings load_settings(const std::string& fname, const Settings* default_settings)
{
    const Settings& defaults = default_settings ? *default_settings : DEFAULT_SETTINGS;

    if (entry_exists(fname)) {
        // Set once the bytes were read whole: only then is there something to keep.
        std::optional<FileContent> content;
        try {
            content = read_file_content(fname);
            Settings loaded = parse_settings(content->bytes);
            if (defaults.is_object()) {
                for (const auto& [key, value] : defaults.items()) {
                    if (!loaded.contains(key))
                        loaded[key] = value;
                }
            }
            console::print_line("Settings loaded from " + fname);
            return loaded;
        } catch (const std::exception& e) {
            std::string reason = e.what();
            if (content)
                reason += keep_backup(fname, *content);
            console::print_line("Error loading settings: " + printable(reason) + ". Using defaults");
        }
    }

    console::print_line("Using default settings");
    save_settings(defaults, fname);
    return defaults;
}

std::optional<int> settings_int(const Settings& settings, std::string_view key)
{
    if (!settings.is_object())
        return std::nullopt;
    const auto it = settings.find(key);
    if (it == settings.end())
        return std::nullopt;

    constexpr auto int_min = std::numeric_limits<int>::min();
    constexpr auto int_max = std::numeric_limits<int>::max();
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(int_max))
            return static_cast<int>(v);
    } else if (it->is_number_integer()) {
        const auto v = it->get<std::int64_t>();
        if (v >= int_min && v <= int_max)
            return static_cast<int>(v);
    } else if (it->is_number_float()) {
        const auto v = it->get<double>();
        if (std::isfinite(v) && v == std::trunc(v) && v >= int_min && v <= int_max)
            return static_cast<int>(v);
    }
    return std::nullopt;
}

std::string settings_text(const Settings& settings, std::string_view key)
{
    if (!settings.is_object())
        return {};
    const auto it = settings.find(key);
    if (it == settings.end() || it->is_null())
        return {};
    if (it->is_string())
        return it->get<std::string>();
    return it->dump(-1, ' ', false, Settings::error_handler_t::replace);
}
