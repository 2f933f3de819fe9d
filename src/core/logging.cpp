/*
 * Sends each logger's records either into the innermost live Capture, at any level, or to standard
 * error through console, filtered by the Qt category's per-level switches. Loggers are created on
 * first use with warning as the category's default threshold. The capture chain is kept the same
 * way as console's, under its own mutex.
 */
#include "core/logging.h"

#include "core/console.h"

#include <mutex>

namespace logging {
namespace {

// The loggers, their categories and this mutex are never destroyed: a scan or refresh thread may
// still log while the process exits.
std::mutex& capture_mutex()
{
    static std::mutex& m = *new std::mutex;
    return m;
}

Capture* current_capture = nullptr; // guarded by capture_mutex()

} // namespace

void Logger::log(Level level, std::string_view text) const
{
    {
        // The capture check comes before the level check, so a capture also gets info records that
        // the category has switched off.
        std::lock_guard lock(capture_mutex());
        if (current_capture) {
            current_capture->records_.push_back({name(), level, std::string(text)});
            // The lock's scope closes before printing, so capture_mutex is never held while
            // console's mutex is taken.
            return;
        }
    }
    bool enabled = false;
    switch (level) {
    case Level::Info:
        enabled = category_.isInfoEnabled();
        break;
    case Level::Warning:
        enabled = category_.isWarningEnabled();
        break;
    case Level::Error:
        // Error is tested against Qt's critical switch, because a category has no separate error
        // level.
        enabled = category_.isCriticalEnabled();
        break;
    }
    if (enabled)
        console::print_error_line(text);
}

const Logger& modbus_client_logger()
{
    // Initialising a function-local static is thread-safe, so concurrent first calls all get the
    // same logger. The Logger only stores a reference to its category, which is why the category
    // is also allocated and kept for good.
    static const Logger& logger =
        *new Logger(*new QLoggingCategory("core.modbus_client", QtWarningMsg));
    return logger;
}

const Logger& modbus_scanner_logger()
{
    static const Logger& logger =
        *new Logger(*new QLoggingCategory("core.modbus_scanner", QtWarningMsg));
    return logger;
}

Capture::Capture()
{
    std::lock_guard lock(capture_mutex());
    previous_ = current_capture;
    current_capture = this;
}

Capture::~Capture()
{
    std::lock_guard lock(capture_mutex());
    if (current_capture == this)
        current_capture = previous_;
}

std::vector<Record> Capture::records() const
{
    std::lock_guard lock(capture_mutex());
    return records_;
}

std::vector<std::string> Capture::texts(Level level, std::string_view logger) const
{
    std::lock_guard lock(capture_mutex());
    std::vector<std::string> out;
    // An empty logger name matches every logger. For example, texts(Level::Warning) returns the
    // warnings of both loggers, while texts(Level::Warning, "core.modbus_scanner") returns only
    // the scanner's.
    for (const auto& r : records_)
        if (r.level == level && (logger.empty() || r.logger == logger))
            out.push_back(r.text);
    return out;
}

bool Capture::contains(Level level, std::string_view text) const
{
    std::lock_guard lock(capture_mutex());
    // Needs both the level and the exact whole text to match; it stops at the first match.
    for (const auto& r : records_)
        if (r.level == level && r.text == text)
            return true;
    return false;
}

void Capture::clear()
{
    std::lock_guard lock(capture_mutex());
    records_.clear();
}

} // namespace logging
