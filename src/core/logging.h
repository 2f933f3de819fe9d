#pragma once
// Named loggers of the link objects ("core.modbus_client", "core.modbus_scanner").
//
// Nothing configures an output for them: warnings and errors reach standard error as the bare
// message text, info is off by default. Each logger is a Qt logging category with warning as its
// default threshold, so QT_LOGGING_RULES="core.modbus_client.info=true" switches info on.

#include <QLoggingCategory>

#include <string>
#include <string_view>
#include <vector>

namespace logging {

enum class Level { Info, Warning, Error };

class Logger {
public:
    explicit Logger(const QLoggingCategory& category) : category_(category) {}

    const char* name() const { return category_.categoryName(); }
    void info(std::string_view text) const { log(Level::Info, text); }
    void warning(std::string_view text) const { log(Level::Warning, text); }
    void error(std::string_view text) const { log(Level::Error, text); }
    void log(Level level, std::string_view text) const;

private:
    const QLoggingCategory& category_;
};

const Logger& modbus_client_logger();
const Logger& modbus_scanner_logger();

struct Record {
    std::string logger;
    Level level;
    std::string text;
};

// While a Capture lives, every record of every level is collected (info included, whatever the
// thresholds) and nothing is printed. Captures nest: the innermost one collects. Meant for tests.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Record> records() const;
    // Texts of the records of one level (and one logger, when given), in order.
    std::vector<std::string> texts(Level level, std::string_view logger = {}) const;
    bool contains(Level level, std::string_view text) const;
    void clear();

private:
    friend class Logger;
    Capture* previous_;
    std::vector<Record> records_;
};

} // namespace logging
