#pragma once
// The program's main window: serial-line choice, connect and disconnect, the bus scan with its
// progress, the list of answering modules and the stacked area where their panels open.

#include "core/modbus_client.h"
#include "core/modbus_scanner.h"
#include "core/settings_manager.h"

#include <QMainWindow>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QCloseEvent;
class QListWidgetItem;
class Ui_MainWindow;

// A reference to the program's link that does not keep it alive: what the scan reports and the
// device list items carry.
using ModbusClientRef = std::weak_ptr<ModbusClient>;
Q_DECLARE_METATYPE(ModbusClientRef)

// Carries the scan thread's reports to the GUI thread. Created (and living) on the GUI thread,
// its signals reach the window's slots as queued calls when emitted on the scan thread.
class ModbusSignals : public QObject {
    Q_OBJECT
public:
    ModbusSignals();

signals:
    void device_found(ModbusClientRef client, int address, QString name, QString description);
    void scan_finished();
    // Nothing emits it; connected to MainWindow::show_error.
    void error_occurred(QString message);
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Bus addresses and response timeout of the scan.
    struct ScanRange {
        int start_addr = 1;
        int end_addr = 247;
        double timeout_per_device = 0.05;
    };
    static constexpr int PROGRESS_POLL_MS = 100;
    static constexpr int STATUS_SHORT_MS = 3000;
    static constexpr int STATUS_LONG_MS = 5000;

    // Keeps `settings` by reference (it must outlive the window), builds the form, fills the
    // line-setting choices from it and the port list from the machine. Opens no port.
    explicit MainWindow(Settings& settings, QWidget* parent = nullptr);
    // Closes the scanner (stop, wait at most 1.0 s; no report after that) before the signal
    // carrier and the panels go.
    ~MainWindow() override;

    std::unique_ptr<Ui_MainWindow> ui;
    Settings& settings;
    const std::shared_ptr<ModbusClient> modbus_client;
    const std::unique_ptr<ModbusScanner> modbus_scanner;
    const std::unique_ptr<ModbusSignals> modbus_signals;
    // Open panels by bus address, in the order they were opened.
    std::vector<std::pair<int, QPointer<QWidget>>> widget_oxamodules_control;
    QTimer progress_timer;
    bool _updating_ports = false;
    bool _item_click_connected = false;
    // The window shows the connected look (update_connection_status).
    bool _shows_connected = false;
    // A lost port ended a scan whose end report is still to come; that report names the loss
    // instead of the count.
    bool _lost_port_report_due = false;
    // The full bus in the program; tests narrow it.
    ScanRange scan_range;

    // Line settings and connection.
    void _setup_ui();
    void setup_connections();
    void update_com_ports(bool show = true);
    void toggle_connection();
    void connect_port();
    void disconnect_port();
    void update_connection_status(bool connected);
    void ui_clear_widgets();
    // The port can go while the window looks connected (the link closes it on a port error, e.g.
    // a pulled adapter). Then a running scan is told to stop, the window takes the disconnected
    // look and says so in the status bar, and the result is true; otherwise nothing happens.
    bool drop_lost_port();

    // Scan, device list and panels.
    void toggle_scan();
    void start_scan();
    void stop_scan();
    void update_scan_status(bool scanned);
    void update_progress();
    // Scan thread: emits the report through modbus_signals, touches nothing else.
    void _handle_scan_result(ScanStatus status, std::shared_ptr<ModbusClient> client,
                             std::optional<int> addr, std::optional<std::string> name,
                             const std::string& description);
    void on_item_clicked(QListWidgetItem* item);

    // The cached panel of an address, or nullptr.
    QWidget* cached_panel(int address) const;
    // Grows the window so that `panel`, the page shown, gets its size hint (at least its minimum
    // size): never past the screen's available area, and never smaller than it is. Where growing
    // takes it past the screen's right or bottom edge, it moves back along that axis by as much,
    // at most by what it grew by there. A window that is not shown, maximized or full-screen
    // keeps its size.
    void grow_for_panel(QWidget* panel);

public slots:
    void show_error(const QString& message);
    void add_device(ModbusClientRef client, int address, const QString& name,
                    const QString& description);
    void scan_completed();

protected:
    void closeEvent(QCloseEvent* event) override;
};
