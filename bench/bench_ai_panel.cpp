// Analog-input panel benchmark: the main window connected to a simulated line with one
// analog-input module, its panel open and polling once a second.
//  0. as a baseline, the GUI-thread tick gaps (see 2) while connected with no panel open;
//  1. idle CPU: process and GUI-thread CPU time over a quiet period (the simulated module runs in
//     this process too, so the process figure includes its bus thread);
//  2. responsiveness: the longest gap between ticks of a 1 ms timer on the GUI thread;
//  3. delivery: from a refresh's last request arriving at the module, and from the refresh's
//     completion on its own thread, to the values being painted (the paint event of the counter
//     label after the panel's slot has run; the rows are painted in the same pass);
//  4. cost on the GUI thread of one report: the panel's slot (counter and 16 rows), and the slot
//     with a synchronous repaint of the channel box.
//
//     bench_ai_panel [seconds per phase]      (default 10)
//
// Runs on the offscreen platform unless a display is set (then e.g. under xvfb-run).

#include "gui_bench.h"
#include "core/settings_manager.h"
#include "platform/process_setup.h"
#include "platform/serial_ports.h"
#include "sim/sim_bus.h"
#include "sim/znip_module.h"
#include "ui/main_window.h"
#include "ui/panel_factory.h"
#include "widgets/widget_oxaai_control.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace gui_bench;
constexpr int ADDR = 5;

// Records when a report is painted: the first paint of the watched label after the panel's
// slot has handled the report.
class PaintWatch : public QObject {
public:
    PaintWatch(DeviceUpdater& updater, sim::SimBus& bus, QLabel* label) : bus_(bus)
    {
        // On the refresh thread, at the emission: a time stamp only.
        connect(&updater, &DeviceUpdater::data_updated, this,
                [this](const DeviceUpdater::Report&) { emitted_ = Clock::now().time_since_epoch().count(); },
                Qt::DirectConnection);
        // Queued after the panel's own slot.
        connect(&updater, &DeviceUpdater::data_updated, this, [this](const DeviceUpdater::Report&) {
            pending_ = true;
            if (recording)
                to_slot.values.push_back(ms(Clock::now() - emitted()));
        });
        label->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && pending_) {
            pending_ = false;
            if (!recording)
                return QObject::eventFilter(watched, event);
            const auto now = Clock::now();
            const auto requests = bus_.requests();
            if (!requests.empty())
                from_last_request.values.push_back(ms(now - requests.back().time));
            from_completion.values.push_back(ms(now - emitted()));
        }
        return QObject::eventFilter(watched, event);
    }

    bool recording = false;
    Stats from_last_request;
    Stats from_completion;
    Stats to_slot;

private:
    Clock::time_point emitted() const { return Clock::time_point{Clock::duration(emitted_.load())}; }

    sim::SimBus& bus_;
    std::atomic<Clock::rep> emitted_{0};
    bool pending_ = false;
};

} // namespace

int main(int argc, char* argv[])
{
    platform::prepare_process();
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    QTemporaryDir dir;
    if (!gui_bench::enter_bench_environment(dir))
        return 2;

    Settings settings = load_settings();
    QApplication app(argc, argv);
    panel_factory::register_standard_panels();
    MainWindow window(settings);
    window.show();
    std::printf("platform %s\n", qPrintable(QGuiApplication::platformName()));

    sim::SimBus bus;
    bus.add_slave(ADDR, std::make_shared<sim::ZnipModule>(ADDR));
    const QString path = QString::fromStdString(bus.device_path());
    platform::set_serial_port_lister([path] { return QStringList{path}; });
    window.update_com_ports(false);
    window.scan_range.start_addr = ADDR;
    window.scan_range.end_addr = ADDR;
    window.findChild<QPushButton*>("connectButton")->click();
    if (!window.modbus_client->is_connected()) {
        std::fprintf(stderr, "cannot connect to %s\n", qPrintable(path));
        return 1;
    }
    // 0. The same gaps before the panel opens, as a baseline of this machine.
    {
        TickRecorder baseline;
        baseline.start();
        run_for(seconds * 1000);
        baseline.stop();
        baseline.gaps.report("GUI-thread tick gap, connected, no panel", "ms");
    }

    auto* list = window.findChild<QListWidget*>("listDevice");
    window.findChild<QPushButton*>("scanButton")->click();
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while ((list->count() == 0 || window.modbus_scanner->is_scanning()) && Clock::now() < deadline)
        run_for(20);
    if (list->count() == 0) {
        std::fprintf(stderr, "the module was not found\n");
        return 1;
    }
    window.on_item_clicked(list->item(0));
    auto* panel = qobject_cast<WidgetDUDADAControl*>(
        window.findChild<QStackedWidget*>("stackedWidget")->currentWidget());
    if (!panel) {
        std::fprintf(stderr, "no analog-input panel opened\n");
        return 1;
    }
    // The counter label: its text changes with every refresh (a label repaints only on a change).
    PaintWatch watch(*panel->updater, bus, panel->findChild<QLabel*>("cmnd_cntr"));
    run_for(2500); // first data
    std::printf("panel open, %s polling every %d ms\n",
                panel->first_update ? "still waiting for its first data," : "live,",
                panel->updater->timer.interval());

    // 1. Idle CPU.
    const double process_before = cpu_seconds(RUSAGE_SELF);
    const double gui_before = cpu_seconds(RUSAGE_THREAD);
    const auto idle_start = Clock::now();
    run_for(seconds * 1000);
    const double idle_wall = ms(Clock::now() - idle_start) / 1000.0;
    std::printf("%-44s process %.2f %%  GUI thread %.2f %% of one core (%.1f s)\n", "idle CPU",
                100.0 * (cpu_seconds(RUSAGE_SELF) - process_before) / idle_wall,
                100.0 * (cpu_seconds(RUSAGE_THREAD) - gui_before) / idle_wall, idle_wall);

    // 2 and 3. GUI-thread gaps and delivery, together.
    TickRecorder ticks;
    watch.recording = true;
    ticks.start();
    run_for(seconds * 1000);
    ticks.stop();
    watch.recording = false;
    ticks.gaps.report("GUI-thread tick gap, panel open", "ms");
    watch.from_last_request.report("last request of a refresh -> painted", "ms");
    watch.from_completion.report("refresh completion -> painted", "ms");
    watch.to_slot.report("refresh completion -> panel's slot done", "ms");

    // 4. Cost of one report on the GUI thread.
    const DeviceUpdater::Report report{panel->oxa_znip->get_device_data(),
                                       oxa_znip::ReadFlags{true, false, true, true, false, false},
                                       panel->oxa_znip->last_refresh_started()};
    QWidget* channel_box = panel->findChild<QWidget*>("verticalFrame_21");
    constexpr int rounds = 1000;
    Stats slot_only;
    Stats slot_and_repaint;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        panel->update_ui_from_device(report);
        const auto t1 = Clock::now();
        panel->update_ui_from_device(report);
        channel_box->repaint();
        const auto t2 = Clock::now();
        slot_only.values.push_back(ms(t1 - t0));
        slot_and_repaint.values.push_back(ms(t2 - t1));
    }
    slot_only.report("one report: slot (counter + 16 rows)", "ms");
    slot_and_repaint.report("one report: slot + repaint of the 16 rows", "ms");

    window.close();
    return 0;
}
