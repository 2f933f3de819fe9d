#pragma once
// The serial-line settings kept between runs in "sett.conf" (a JSON object in the working
// directory), the default map and the choice lists that the main window offers.
//
// A settings map keeps its keys in insertion order. Keys the program does not know are carried
// along and written back in their place. Values are never checked against their expected types:
// read them through settings_int() / settings_text(), which never throw.

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>

// Always a JSON object when it comes from load_settings() or DEFAULT_SETTINGS.
using Settings = nlohmann::ordered_json;

inline constexpr std::array<int, 10> STANDARD_BAUDRATES{1200,  2400,  4800,  9600,   14400,
                                                        19200, 38400, 57600, 115200, 128000};
inline constexpr std::array<std::string_view, 3> STANDARD_PARITY{"None", "Even", "Odd"};
inline constexpr std::array<int, 2> STANDARD_STOP_BITS{1, 2};

// port "COM3", baudrate 115200, parity "None", stop_bits 1, logfile_path "" (in this order).
// Use find()/at() on it: operator[] on a const map with a missing key is undefined.
extern const Settings DEFAULT_SETTINGS;

inline constexpr const char* SETTINGS_FILE_NAME = "sett.conf";

// Writes the map (indent 4, non-ASCII as \u escapes, no line break after the closing brace) to
// fname, relative to the working directory. The text goes to a temporary file beside the file
// that replaces it only when it was written completely, so a failed save (no temporary file can
// be made, for one) leaves the previous file as it was. Only a regular file is ever replaced: a
// symbolic link is followed and its target replaced; a directory, FIFO, device or dangling link
// is an error. Prints "Settings saved to <fname>" or "Error saving settings: <reason>". Never
// throws.
bool save_settings(const Settings& settings, const std::string& fname = SETTINGS_FILE_NAME);

// Reads fname. A file holding a JSON object is returned as read, with the keys of the defaults
// that it lacks appended (the file itself is not rewritten). A missing, unreadable or invalid file
// (a top-level value other than an object, anything but a regular file, a file larger than
// 1 MiB included) gives a copy of the defaults, which is also saved to fname. Before that, the
// bytes of a regular file that was read but failed to load are kept in "<fname>.bak" (an older one
// is replaced); the load error line says whether they were. default_settings == nullptr means
// DEFAULT_SETTINGS. Never throws on file, encoding or parse errors.
Settings load_settings(const std::string& fname = SETTINGS_FILE_NAME,
                       const Settings* default_settings = nullptr);

// The value under key as an int: a JSON integer, or a floating-point number with an integral
// value (9600.0), within the range of int. Anything else (missing key, text such as "9600",
// booleans, null, fractions, out of range, settings not an object) gives nullopt.
std::optional<int> settings_int(const Settings& settings, std::string_view key);

// The text of a string value; empty for a missing key, null, or settings that are not an
// object; the compact JSON text of any other value (115200 -> "115200", true -> "true").
std::string settings_text(const Settings& settings, std::string_view key);
