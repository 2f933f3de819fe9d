#pragma once
// Plain console lines of the drivers, panels and the settings file.
//
// Several threads print (refresh threads, the GUI thread); every call writes one whole line under
// one lock, so lines never interleave. Tests can capture the lines instead of printing them.

#include <string>
#include <string_view>
#include <vector>

namespace console {

// One line on standard output (a line end is added).
void print_line(std::string_view line);

// One line on standard error (a line end is added).
void print_error_line(std::string_view line);

// While a Capture lives, lines of print_line() and print_error_line() are collected (each stream
// on its own) instead of printed. Captures nest: the innermost one collects. Meant for tests.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // The lines meant for standard output.
    std::vector<std::string> lines() const;
    bool contains(std::string_view line) const;
    // The lines meant for standard error.
    std::vector<std::string> error_lines() const;
    // Forgets the lines of both streams.
    void clear();

private:
    friend void print_line(std::string_view line);
    friend void print_error_line(std::string_view line);
    Capture* previous_;
    std::vector<std::string> lines_;
    std::vector<std::string> error_lines_;
};

} // namespace console
