// Analog-output panel benchmark, with the panel opened through the main window against simulated
// modules:
//  1. responsiveness: the longest gap between ticks of a 1 ms GUI-thread timer over 10 s while the
//     panel refreshes once a second, first from a module that answers at once, then from one that
//     answers so slowly that every tick finds the driver still busy (each such tick asks again ten
//     times, 10 ms apart, from a timer), then from one that has stopped answering;
//  2. the time of one repaint from a report (update_ui_from_device), with and without the settings
//     editor, and followed by a synchronous paint of the panel;
//  3. CPU use of the idle program over 10 s with the panel open (no tick timer running).
//
//     bench_oxaao_panel [screenshot dir]
//
// The simulated line runs in a child process, so that the CPU figure is the program's own. With a
// directory given, the window is saved as panel_before.png (panel just opened) and
// panel_after.png (after its first refresh). Runs on the offscreen platform unless a display is set
// (then e.g. under xvfb-run).

#include "gui_bench.h"
#include "core/console.h"
#include "core/settings_manager.h"
#include "platform/process_setup.h"
#include "platform/serial_ports.h"
#include "sim/kavo_module.h"
#include "sim/sim_bus.h"
#include "ui/main_window.h"
#include "ui/panel_factory.h"
#include "widgets/widget_oxaao_control.h"

#include <QApplication>
#include <QEventLoop>
#include <QListWidget>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace gui_bench;

constexpr int kFastAddress = 1;
constexpr int kSlowAddress = 2;
constexpr int kSilentAddress = 3;
// The four reads of a refresh without the settings at 300 ms each: 1.2 s, longer than the 1 s
// period, so that every tick finds the driver busy.
constexpr auto kSlowReply = std::chrono::milliseconds(300);

// Counts the driver's refusals (each costs the GUI thread one 10 ms pause) while it lives; the
// console lines are collected instead of printed meanwhile.
class Refusals {
public:
    void report() const
    {
        const auto lines = capture_.lines();
        const auto refused = std::count(lines.begin(), lines.end(),
                                        "Предыдущее обновление ещё не завершено, пропускаем "
                                        "запуск нового.");
        std::printf("%-44s %ld (ticks that found the driver busy: %ld)\n", "  driver refusals",
                    long(refused), long(refused / WidgetOXAAOControl::PLACE_ATTEMPTS));
    }

private:
    console::Capture capture_;
};

bool wait_until(const std::function<bool()>& done, int timeout_ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (Clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The simulated line in a child process: a fast and a slow analog-output module. Writes the
// device path to `out`, then serves until `in` reaches end of file (the parent has gone).
[[noreturn]] void serve_line(int out, int in)
{
    {
        sim::SimBus bus;
        bus.add_slave(kFastAddress, std::make_shared<sim::KavoModule>(kFastAddress));
        auto slow = std::make_shared<sim::KavoModule>(kSlowAddress);
        slow->set_reply_delay(kSlowReply);
        bus.add_slave(kSlowAddress, slow);
        auto silent = std::make_shared<sim::KavoModule>(kSilentAddress);
        silent->set_silent(true);
        bus.add_slave(kSilentAddress, silent);
        const std::string path = bus.device_path() + "\n";
        if (write(out, path.data(), path.size()) != ssize_t(path.size()))
            _exit(1);
        close(out);
        char c;
        while (read(in, &c, 1) > 0) {
        }
    }
    _exit(0);
}

// Opens the panel of `address` through the window's device list, as a click does.
WidgetOXAAOControl* open_panel(MainWindow& window, int address)
{
    window.add_device(window.modbus_client, address, QStringLiteral("VADIVAZ"),
                      QStringLiteral("Успех"));
    auto* list = window.findChild<QListWidget*>("listDevice");
    window.on_item_clicked(list->item(list->count() - 1));
    auto* stack = window.findChild<QStackedWidget*>("stackedWidget");
    return qobject_cast<WidgetOXAAOControl*>(stack->currentWidget());
}

} // namespace

int main(int argc, char* argv[])
{
    const QString shots = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();

    int to_parent[2];
    int to_child[2];
    if (pipe(to_parent) != 0 || pipe(to_child) != 0)
        return 2;
    const pid_t child = fork();
    if (child < 0)
        return 2;
    if (child == 0) {
        close(to_parent[0]);
        close(to_child[1]);
        serve_line(to_parent[1], to_child[0]);
    }
    close(to_parent[1]);
    close(to_child[0]);
    std::string path;
    for (char c; read(to_parent[0], &c, 1) == 1 && c != '\n';)
        path.push_back(c);
    close(to_parent[0]);
    if (path.empty())
        return 2;

    platform::prepare_process();
    QTemporaryDir dir;
    if (!gui_bench::enter_bench_environment(dir))
        return 2;

    Settings settings = load_settings();
    QApplication app(argc, argv);
    platform::apply_application_icon();
    panel_factory::register_standard_panels();
    MainWindow window(settings);
    window.show();
    while (!window.windowHandle() || !window.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    std::printf("platform %s\n", qPrintable(QGuiApplication::platformName()));

    const QString port = QString::fromStdString(path);
    platform::set_serial_port_lister([port] { return QStringList{port}; });
    window.update_com_ports(false);
    window.connect_port();
    if (!window.modbus_client->is_connected()) {
        std::fprintf(stderr, "cannot connect to %s\n", path.c_str());
        return 1;
    }

    // The panel as it opens, and after its first refresh.
    WidgetOXAAOControl* panel = open_panel(window, kFastAddress);
    if (!panel)
        return 1;
    run_for(50);
    if (!shots.isEmpty())
        window.grab().save(shots + "/panel_before.png");
    if (!wait_until([panel] { return !panel->settings_read_asked(); }, 5000)) {
        std::fprintf(stderr, "the panel was not painted\n");
        return 1;
    }
    run_for(50);
    if (!shots.isEmpty())
        window.grab().save(shots + "/panel_after.png");

    TickRecorder ticks;
    {
        const Refusals refusals;
        ticks.start();
        run_for(10000);
        ticks.stop();
        ticks.report("panel refreshing, module answers (10 s)");
        refusals.report();
    }

    // One repaint from a report's data, alternating between two snapshots that differ in every
    // value shown (and in two ranges), so that every repaint changes every text.
    const oxa_kavo::DeviceData data = panel->driver()->get_device_data();
    oxa_kavo::DeviceData other = data;
    other.info.fw_version = "3.03";
    other.settings.communication.baud_rate = oxa_kavo::VadIVAZBaudRate::BPS_9600;
    other.settings.timer.value += 1;
    other.state.request_counter += 1;
    other.state.channel_errors[2] = true;
    for (int n = 1; n <= 4; ++n) {
        other.values.val[n] = (other.values.val[n] + 1) & 0xFFFF;
        other.settings.channels[n].safe_value += 1;
        other.settings.channels[n].power_on_value += 1;
        other.settings.channels[n].slew_rate = oxa_kavo::OxaKASlewRate::SR_5;
    }
    other.settings.channels[1].range = oxa_kavo::VadIVAZRanges::RANGE_0_5V;
    other.settings.channels[3].range = oxa_kavo::VadIVAZRanges::RANGE_4_20MA;
    auto time_repaint = [&](const char* what, bool settings_part, bool paint) {
        panel->stop_updating();
        run_for(1200); // no refresh of the panel's own in between
        std::vector<double> times;
        for (int i = 0; i < 500; ++i) {
            if (settings_part)
                panel->request_settings_read();
            const auto start = Clock::now();
            panel->update_ui_from_device(i % 2 ? other : data, settings_part, false);
            if (paint)
                panel->repaint();
            times.push_back(ms(Clock::now() - start));
        }
        panel->start_updating();
        std::sort(times.begin(), times.end());
        std::printf("%-44s median %6.3f ms  max %6.3f ms\n", what, times[times.size() / 2],
                    times.back());
    };
    time_repaint("repaint, outputs and states", false, false);
    time_repaint("repaint, with the settings editor", true, false);
    time_repaint("repaint with settings + paint of the panel", true, true);

    // The idle program with the panel open.
    run_for(1000);
    const double cpu_before = cpu_seconds();
    const auto wall_before = Clock::now();
    run_for(10000);
    const double cpu = cpu_seconds() - cpu_before;
    const double wall = ms(Clock::now() - wall_before) / 1000.0;
    std::printf("%-44s %.2f %% of one core (%.3f s CPU in %.1f s)\n", "idle with the panel open",
                100.0 * cpu / wall, cpu, wall);

    // A module so slow that every tick finds the driver busy, then one that does not answer at
    // all (every read waits for the link's timeouts).
    const struct {
        int address;
        const char* what;
    } busy_phases[] = {
        {kSlowAddress, "panel refreshing, driver busy at ticks (10 s)"},
        {kSilentAddress, "panel refreshing, module silent (10 s)"},
    };
    for (const auto& phase : busy_phases) {
        window.ui_clear_widgets();
        run_for(100);
        panel = open_panel(window, phase.address);
        if (!panel)
            return 1;
        run_for(2500);
        const Refusals refusals;
        ticks.start();
        run_for(10000);
        ticks.stop();
        ticks.report(phase.what);
        refusals.report();
    }

    window.close();
    close(to_child[1]);
    waitpid(child, nullptr, 0);
    return 0;
}
