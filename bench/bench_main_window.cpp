// Main window benchmark:
//  1. start-up: from entering main() (settings loaded, application, window) to the window being
//     exposed on screen;
//  2. responsiveness: the longest gap between ticks of a 1 ms timer on the GUI thread, first for
//     1 s while connected and idle, then during a full scan (addresses 1..247 unless given) of an
//     empty simulated line, where every probe runs into its response timeout.
//
//     bench_main_window [last address]
//
// Runs on the offscreen platform unless a display is set (then e.g. under xvfb-run).

#include "gui_bench.h"
#include "core/settings_manager.h"
#include "platform/process_setup.h"
#include "platform/serial_ports.h"
#include "sim/sim_bus.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace gui_bench;

} // namespace

int main(int argc, char* argv[])
{
    const auto entered = Clock::now();
    platform::prepare_process();
    const int last_address = argc > 1 ? std::atoi(argv[1]) : 247;
    QTemporaryDir dir;
    if (!gui_bench::enter_bench_environment(dir))
        return 2;

    Settings settings = load_settings();
    QApplication app(argc, argv);
    platform::apply_application_icon();
    MainWindow window(settings);
    window.show();
    while (!window.windowHandle() || !window.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    const auto shown = Clock::now();
    std::printf("platform %s\n", qPrintable(QGuiApplication::platformName()));
    std::printf("%-34s %.1f ms\n", "start-up to shown window", ms(shown - entered));

    sim::SimBus bus; // no module answers
    const QString path = QString::fromStdString(bus.device_path());
    platform::set_serial_port_lister([path] { return QStringList{path}; });
    window.update_com_ports(false);
    window.scan_range.end_addr = last_address;

    auto* connect_button = window.findChild<QPushButton*>("connectButton");
    auto* scan_button = window.findChild<QPushButton*>("scanButton");
    const auto before_connect = Clock::now();
    connect_button->click();
    const auto connected = Clock::now();
    if (!window.modbus_client->is_connected()) {
        std::fprintf(stderr, "cannot connect to %s\n", qPrintable(path));
        return 1;
    }
    std::printf("%-34s %.1f ms\n", "connect (on the GUI thread)", ms(connected - before_connect));

    TickRecorder ticks;
    ticks.start();
    run_for(1000);
    ticks.stop();
    ticks.report("connected, idle (1 s)");

    QEventLoop scan_loop;
    QObject::connect(window.statusBar(), &QStatusBar::messageChanged, [&](const QString& m) {
        if (m.startsWith(QStringLiteral("Найдено устройств: ")))
            scan_loop.quit();
    });
    ticks.start();
    const auto scan_started = Clock::now();
    scan_button->click();
    scan_loop.exec();
    const auto scan_ended = Clock::now();
    ticks.stop();
    char label[64];
    std::snprintf(label, sizeof label, "scan 1..%d, empty line", last_address);
    ticks.report(label);
    std::printf("%-34s %.1f s (%.1f ms per address)\n", "scan duration",
                ms(scan_ended - scan_started) / 1000.0,
                ms(scan_ended - scan_started) / std::max(1, last_address));

    window.close();
    return 0;
}
