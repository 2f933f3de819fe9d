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

// While a Capture lives, lines of print_line() are collected instead of printed. Captures nest:
// the innermost one collects. Meant for tests.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<std::string> lines() const;
    bool contains(std::string_view line) const;
    void clear();

private:
    friend void print_line(std::string_view line);
    Capture* previous_;
    std::vector<std::string> lines_;
};

} // namespace console
