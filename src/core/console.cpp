/*
 * Writes whole lines to standard output or standard error under one process-wide mutex, or diverts
 * them into the innermost live Capture. Captures form a chain through previous_: construction
 * pushes, destruction pops, both under the same mutex that printing takes, so a printing thread
 * always sees one consistent target.
 */
#include "core/console.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace console {
namespace {

// Never destroyed: a background thread may still print while the process exits.
std::mutex& console_mutex()
{
    static std::mutex& m = *new std::mutex;
    return m;
}

Capture* current_capture = nullptr; // guarded by console_mutex()

void write_line(std::FILE* stream, std::string_view line)
{
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    // The flush happens while the lock is held, so each line has left the stream's buffer before
    // another thread can write the next one.
    std::fflush(stream);
}

} // namespace

void print_line(std::string_view line)
{
    std::lock_guard lock(console_mutex());
    // A captured line is neither written nor flushed, and the stream is not touched at all.
    if (current_capture) {
        current_capture->lines_.emplace_back(line);
        return;
    }
    write_line(stdout, line);
}

void print_error_line(std::string_view line)
{
    std::lock_guard lock(console_mutex());
    if (current_capture) {
        current_capture->error_lines_.emplace_back(line);
        return;
    }
    write_line(stderr, line);
}

Capture::Capture()
{
    std::lock_guard lock(console_mutex());
    previous_ = current_capture;
    current_capture = this;
}

Capture::~Capture()
{
    std::lock_guard lock(console_mutex());
    // Only the innermost capture puts its predecessor back; destroying any other capture leaves
    // current_capture as it is.
    if (current_capture == this)
        current_capture = previous_;
}

std::vector<std::string> Capture::lines() const
{
    std::lock_guard lock(console_mutex());
    // The caller gets a copy taken under the lock, so it can read it while other threads keep
    // printing into this capture.
    return lines_;
}

bool Capture::contains(std::string_view line) const
{
    std::lock_guard lock(console_mutex());
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
}

std::vector<std::string> Capture::error_lines() const
{
    std::lock_guard lock(console_mutex());
    return error_lines_;
}

void Capture::clear()
{
    std::lock_guard lock(console_mutex());
    lines_.clear();
    error_lines_.clear();
}

} // namespace console
