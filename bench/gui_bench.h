#pragma once
// Measuring helpers shared by the GUI benchmarks: durations in milliseconds, CPU time, sample
// statistics and the gaps between ticks of a 1 ms GUI-thread timer.

#include <QDir>
#include <QEventLoop>
#include <QObject>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace gui_bench {

using Clock = std::chrono::steady_clock;

inline double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Offscreen unless a platform or a display was chosen, and `dir` as the working directory, where
// the main window keeps its settings file. False when the directory cannot be entered.
inline bool enter_bench_environment(const QTemporaryDir& dir)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return dir.isValid() && QDir::setCurrent(dir.path());
}

// Serves the event loop for `milliseconds`.
inline void run_for(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// User + system CPU seconds of the process (RUSAGE_SELF) or of the calling thread (RUSAGE_THREAD).
inline double cpu_seconds(int who = RUSAGE_SELF)
{
    rusage usage{};
    getrusage(who, &usage);
    const auto sec = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return sec(usage.ru_utime) + sec(usage.ru_stime);
}

struct Stats {
    std::vector<double> values;

    void report(const char* what, const char* unit) const
    {
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        if (v.empty()) {
            std::printf("%-44s no samples\n", what);
            return;
        }
        std::printf("%-44s n %6zu  median %7.3f  p99 %7.3f  max %7.3f %s\n", what, v.size(),
                    v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)], v.back(),
                    unit);
    }
};

// Gaps between consecutive ticks of a 1 ms timer while it runs: how long the GUI thread was
// kept from serving its events.
class TickRecorder {
public:
    TickRecorder()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            if (running_)
                gaps.values.push_back(ms(now - last_));
            last_ = now;
            running_ = true;
        });
    }
    void start()
    {
        gaps.values.clear();
        running_ = false;
        timer_.start();
    }
    void stop() { timer_.stop(); }
    // Ticks, the largest gap, the 99th percentile and the gaps over 20 ms.
    void report(const char* what) const
    {
        std::vector<double> sorted = gaps.values;
        std::sort(sorted.begin(), sorted.end());
        const double max = sorted.empty() ? 0.0 : sorted.back();
        const double p99 = sorted.empty() ? 0.0 : sorted[sorted.size() * 99 / 100];
        const auto over = std::count_if(sorted.begin(), sorted.end(), [](double g) { return g > 20; });
        std::printf("%-44s ticks %6zu  max gap %7.2f ms  p99 %5.2f ms  gaps > 20 ms: %ld\n", what,
                    sorted.size(), max, p99, long(over));
    }

    Stats gaps;

private:
    QTimer timer_;
    Clock::time_point last_;
    bool running_ = false;
};

} // namespace gui_bench
