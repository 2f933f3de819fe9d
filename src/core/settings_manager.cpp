#include "core/settings_manager.h"

#include "core/console.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>

#include <cmath>
#include <limits>
#include <stdexcept>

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

QString file_path(const std::string& fname)
{
    return QString::fromStdString(fname);
}

std::string file_error(const QFileDevice& file, const std::string& fname)
{
    return file.errorString().toStdString() + ": '" + fname + "'";
}

// Error texts may quote bytes of a broken file; keep the printed line valid UTF-8 and one line.
std::string printable(const char* text)
{
    std::string out = QString::fromUtf8(text).toStdString();
    for (char& c : out) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return out;
}

Settings read_settings_file(const std::string& fname)
{
    QFile file(file_path(fname));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw std::runtime_error(file_error(file, fname));
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw std::runtime_error(file_error(file, fname));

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

} // namespace

bool save_settings(const Settings& settings, const std::string& fname)
{
    try {
        // The whole text is made before the file is touched: a value that cannot be written
        // (a text with broken UTF-8) leaves the old file alone.
        const std::string text = settings.dump(4, ' ', true);

        QSaveFile file(file_path(fname));
        // Where the directory refuses a temporary file but the file itself is writable, writing
        // in place still beats not saving at all.
        file.setDirectWriteFallback(true);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
            throw std::runtime_error(file_error(file, fname));
        const auto size = static_cast<qint64>(text.size());
        if (file.write(text.data(), size) != size || !file.commit())
            throw std::runtime_error(file_error(file, fname));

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

    if (QFileInfo::exists(file_path(fname))) {
        try {
            Settings loaded = read_settings_file(fname);
            if (defaults.is_object()) {
                for (const auto& [key, value] : defaults.items()) {
                    if (!loaded.contains(key))
                        loaded[key] = value;
                }
            }
            console::print_line("Settings loaded from " + fname);
            return loaded;
        } catch (const std::exception& e) {
            console::print_line("Error loading settings: " + printable(e.what()) +
                                ". Using defaults");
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
