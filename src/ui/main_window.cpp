/*
 * Builds the main window's form, keeps the line-setting combos in step with the stored settings,
 * and drives the link and the bus scan from the window's buttons. The scan runs on its own thread:
 * its callback only emits through modbus_signals, whose queued signals reach add_device and
 * scan_completed on the GUI thread. A timer polls the scan's progress and, through drop_lost_port,
 * notices a port the link closed while the window still looked connected; _shows_connected and
 * _lost_port_report_due carry that state between these calls. Clicking a listed device opens or
 * reuses one panel per bus address in the stacked area and grows the window to fit it.
 */
#include "ui/main_window.h"

#include "core/console.h"
#include "core/error_text.h"
#include "platform/serial_ports.h"
#include "ui/panel_factory.h"
#include "ui/port_combo_box.h"
#include "ui_mainwindow.h"

#include <QCloseEvent>
#include <QColor>
#include <QListWidgetItem>
#include <QMessageBox>
#include <QScreen>
#include <QStatusBar>
#include <QVariant>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace {

const QString TEXT_TITLE = QStringLiteral("OXA_Linkdeck");
const QString TEXT_ERROR_TITLE = QStringLiteral("Ошибка");
const QString TEXT_CONNECT = QStringLiteral("Подключить");
const QString TEXT_DISCONNECT = QStringLiteral("Отключить");
const QString STYLE_CONNECT = QStringLiteral("background-color: #4CAF50;");
const QString STYLE_DISCONNECT = QStringLiteral("background-color: #F44336;");
const QString TEXT_SCAN = QStringLiteral("Сканировать");
const QString TEXT_STOP_SCAN = QStringLiteral("Остановить сканирование");
const QString PROGRESS_FORMAT = QStringLiteral("Сканирование... %p%");
const QString TEXT_PORT_LOST = QStringLiteral("Связь с портом потеряна");

// Turns a captured exception into its text through error_text, for message boxes and the status
// bar.
QString qerror_text(const std::exception_ptr& error)
{
    return QString::fromStdString(error_text(error));
}

// An exception must never leave a slot or an event handler (Qt ends the process then): runs `f`
// and reports anything it throws on standard error.
template <typename F>
void guarded(const char* where, F&& f) noexcept
{
    try {
        f();
    } catch (...) {
        // The inner try keeps a failing print from leaving this noexcept function, which would
        // call std::terminate.
        try {
            console::print_error_line(std::string("Непредвиденная ошибка (") + where +
                                      "): " + error_text(std::current_exception()));
        } catch (...) {
        }
    }
}

// The integer of a combo box text; the choices hold decimal texts only.
int combo_int(const QString& text)
{
    bool ok = false;
    // Only whole decimal text parses: "9600" gives 9600, while "" or "96.5" fail and throw.
    const int value = text.toInt(&ok);
    if (!ok)
        throw std::invalid_argument("некорректное целое число: '" + text.toStdString() + "'");
    return value;
}

// How a numeric setting is shown in its combo box: the decimal text of an integer (9600.0 counts
// as 9600), else the value's own text ("9600" stays "9600"; true becomes "true" and matches no
// item, so the first item stays current). Never throws on a value of an unexpected type.
QString number_setting_text(const Settings& settings, std::string_view key)
{
    if (const auto value = settings_int(settings, key))
        return QString::number(*value);
    return QString::fromStdString(settings_text(settings, key));
}

// How far a window that grew by `grew` along an axis goes back towards the screen's near (left
// or top) edge: by what growing took its far (right or bottom) edge `far` past the screen's far
// edge `area_far`, so never more than it grew by (a window already past that edge stays off the
// screen by as much as before), and never so far that its near edge `near` passes `area_near`.
int move_back(int near, int far, int grew, int area_near, int area_far)
{
    // Example: area 0..1919, near edge 1000, and the window grew by 300 so its far edge is at
    // 2100: min(181, 300, 1000) moves it back by 181. With the far edge at 1900, the overshoot is
    // negative and the result is 0.
    return std::max(0, std::min({far - area_far, grew, near - area_near}));
}

// Called from the member initializer list, so every widget exists before the constructor body runs
// _setup_ui.
std::unique_ptr<Ui_MainWindow> build_form(QMainWindow* window)
{
    auto form = std::make_unique<Ui_MainWindow>();
    form->setupUi(window);
    return form;
}

} // namespace

// No Qt parent: the window owns it through a unique_ptr, not through Qt's object tree.
ModbusSignals::ModbusSignals() : QObject(nullptr) {}

// Members initialize in their declaration order, which matches this list, so the shared client
// exists before the scanner that takes it.
MainWindow::MainWindow(Settings& settings_, QWidget* parent)
    : QMainWindow(parent), ui(build_form(this)), settings(settings_),
      modbus_client(std::make_shared<ModbusClient>()),
      modbus_scanner(std::make_unique<ModbusScanner>(modbus_client)),
      modbus_signals(std::make_unique<ModbusSignals>())
{
    // A queued connection can carry ModbusClientRef from the scan thread only once the type is
    // registered.
    qRegisterMetaType<ModbusClientRef>("ModbusClientRef");
    _setup_ui();
    setup_connections();
}

MainWindow::~MainWindow()
{
    // First the scan thread: once close() returns no report reaches modbus_signals, which goes
    // with the members after this body.
    guarded("~MainWindow", [this] { modbus_scanner->close(); });
    progress_timer.stop();
    // Dropping the lambda that holds this matters because the combo is a Qt child and outlives the
    // members being destroyed.
    ui->SerialPort->popup_request = nullptr;
    // The panels next, while the window is still whole; the Qt children go after the members.
    const auto panels = std::exchange(widget_oxamodules_control, {});
    for (const auto& entry : panels)
        delete entry.second.data();
}

// ---------------------------------------------------------------------------------------------
// Line settings and connection

void MainWindow::_setup_ui()
{
    setWindowTitle(TEXT_TITLE);
    // Initial pixel widths: 250 for the left pane and 1000 for the panel area.
    ui->splitter->setSizes({250, 1000});
    ui->splitter->setCollapsible(0, false);
    // The panel area takes what the window grows by; the left pane keeps its width.
    ui->splitter->setStretchFactor(1, 1);
    ui->gridFrame->setMinimumWidth(250);
    ui->gridFrame_2->setMinimumWidth(500);
    // Starts with the idle scan text and the progress bar hidden.
    update_scan_status(false);

    // Each tick goes through guarded, because a throw out of a timer slot would end the process.
    connect(&progress_timer, &QTimer::timeout, this,
            [this] { guarded("update_progress", [this] { update_progress(); }); });

    update_connection_status(false);
    _updating_ports = false;

    // update_com_ports with show left true refreshes the list and then opens the popup itself
    // through orig_showPopup.
    ui->SerialPort->popup_request = [this] {
        guarded("update_com_ports", [this] { update_com_ports(); });
    };
    // At start-up the list is filled without opening the popup.
    update_com_ports(false);

    ui->BitRate->clear();
    for (int rate : STANDARD_BAUDRATES)
        ui->BitRate->addItem(QString::number(rate));
    ui->BitRate->setCurrentText(number_setting_text(settings, "baudrate"));

    ui->Parity->clear();
    for (std::string_view parity : STANDARD_PARITY)
        ui->Parity->addItem(QString::fromUtf8(parity.data(), static_cast<qsizetype>(parity.size())));
    ui->Parity->setCurrentText(QString::fromStdString(settings_text(settings, "parity")));

    ui->StopBits->clear();
    for (int bits : STANDARD_STOP_BITS)
        ui->StopBits->addItem(QString::number(bits));
    ui->StopBits->setCurrentText(number_setting_text(settings, "stop_bits"));

    // The form limits the captions beside the combos to 10 px, which cuts the top of Ё and б with
    // the usual fonts here; they get the height of one line of their font (at most the combo's).
    for (QLabel* caption : {ui->label_2, ui->label_3, ui->label_5, ui->label_6}) {
        // Example: a 15 px line against the form's 10 px limit raises the limit to 15, or to the
        // combo's maximum height if that is lower.
        const int line = caption->fontMetrics().height();
        if (line > caption->maximumHeight())
            caption->setMaximumHeight(std::min(line, ui->SerialPort->maximumHeight()));
    }
}

void MainWindow::setup_connections()
{
    connect(ui->connectButton, &QPushButton::clicked, this,
            [this] { guarded("toggle_connection", [this] { toggle_connection(); }); });
    connect(ui->scanButton, &QPushButton::clicked, this,
            [this] { guarded("toggle_scan", [this] { toggle_scan(); }); });
    connect(modbus_signals.get(), &ModbusSignals::device_found, this, &MainWindow::add_device);
    connect(modbus_signals.get(), &ModbusSignals::scan_finished, this, &MainWindow::scan_completed);
    connect(modbus_signals.get(), &ModbusSignals::error_occurred, this, &MainWindow::show_error);
}

void MainWindow::update_com_ports(bool show)
{
    // A call made while a refresh is in progress returns at once, so a nested call cannot clear
    // the combo midway.
    if (_updating_ports)
        return;
    _updating_ports = true;

    PortComboBox* combo = ui->SerialPort;
    bool refreshed = false;
    try {
        // Read before clear(), which empties the current text.
        const QString remembered = combo->currentText();
        combo->clear();
        const QStringList names = platform::serial_port_names();
        combo->addItems(names);
        // Selection order: first the port shown before the refresh, then the stored port, else the
        // first name, which addItems makes current in the emptied combo.
        if (names.contains(remembered)) {
            combo->setCurrentText(remembered);
        } else if (!names.isEmpty()) {
            const QString stored = QString::fromStdString(settings_text(settings, "port"));
            if (names.contains(stored))
                combo->setCurrentText(stored);
        }
        refreshed = true;
    } catch (...) {
        console::print_error_line("Ошибка обновления списка портов: " +
                                  error_text(std::current_exception()));
    }
    _updating_ports = false;

    if (refreshed && show)
        QTimer::singleShot(0, combo, [combo] { combo->orig_showPopup(); });
}

void MainWindow::toggle_connection()
{
    // A window that looks connected over a closed port only switches to the disconnected look on
    // this click; the next click connects.
    if (drop_lost_port())
        return;
    if (modbus_client->is_connected())
        disconnect_port();
    else
        connect_port();
}

void MainWindow::connect_port()
{
    const QString port = ui->SerialPort->currentText();
    if (port.isEmpty()) {
        show_error(QStringLiteral("Не выбран COM-порт"));
        return;
    }
    try {
        const int baudrate = combo_int(ui->BitRate->currentText());
        const QString parity_word = ui->Parity->currentText();
        if (parity_word.isEmpty())
            throw std::invalid_argument("не выбрана чётность");
        // Only the first character of the parity text is passed on; e.g. a text "None" would give
        // "N".
        const std::string parity_letter = QString(parity_word.front()).toStdString();
        const int stopbits = combo_int(ui->StopBits->currentText());

        // Settings are written only after a successful connect, so a failed attempt keeps the last
        // working line settings.
        if (modbus_client->connect(port.toStdString(), baudrate, parity_letter, stopbits)) {
            update_connection_status(true);
            ui->statusbar->showMessage(QStringLiteral("Подключено к ") + port, STATUS_SHORT_MS);
            settings["port"] = port.toStdString();
            settings["baudrate"] = combo_int(ui->BitRate->currentText());
            settings["parity"] = ui->Parity->currentText().toStdString();
            settings["stop_bits"] = combo_int(ui->StopBits->currentText());
            save_settings(settings);
        } else {
            show_error(QStringLiteral("Не удалось подключиться к порту"));
        }
    } catch (...) {
        show_error(QStringLiteral("Ошибка подключения: ") + qerror_text(std::current_exception()));
    }
}

void MainWindow::disconnect_port()
{
    try {
        // A running scan is stopped before the link closes under it.
        if (modbus_scanner->is_scanning())
            stop_scan();
        modbus_client->disconnect();
        update_connection_status(false);
        ui->statusbar->showMessage(QStringLiteral("Отключено"), STATUS_SHORT_MS);
    } catch (...) {
        show_error(QStringLiteral("Ошибка отключения: ") + qerror_text(std::current_exception()));
    }
}

void MainWindow::update_connection_status(bool connected)
{
    if (connected) {
        ui->connectButton->setText(TEXT_DISCONNECT);
        ui->connectButton->setStyleSheet(STYLE_DISCONNECT);
    } else {
        ui->connectButton->setText(TEXT_CONNECT);
        ui->connectButton->setStyleSheet(STYLE_CONNECT);
        // The disconnected look also empties the device list and destroys the open panels.
        ui->listDevice->clear();
        ui_clear_widgets();
    }
    // In both cases the scan controls return to idle; a scan is only started by start_scan.
    update_scan_status(false);
    ui->scanButton->setEnabled(connected);
    ui->SerialPort->setEnabled(!connected);
    ui->BitRate->setEnabled(!connected);
    ui->Parity->setEnabled(!connected);
    ui->StopBits->setEnabled(!connected);
    _shows_connected = connected;
    // Connecting clears any pending lost-port report, so the next scan's end reports its count.
    if (connected)
        _lost_port_report_due = false;
}

bool MainWindow::drop_lost_port()
{
    // Acts only on a mismatch: the window shows connected while the client reports it is not.
    if (!_shows_connected || modbus_client->is_connected())
        return false;
    progress_timer.stop();
    if (modbus_scanner->is_scanning())
        modbus_scanner->stop_async_scan();
    // A scan thread still alive sends its end report after this; that report repeats the reason
    // in place of the count.
    _lost_port_report_due = modbus_scanner->scan_thread_alive();
    update_connection_status(false);
    ui->statusbar->showMessage(TEXT_PORT_LOST, STATUS_LONG_MS);
    return true;
}

void MainWindow::ui_clear_widgets()
{
    // Iterates a copy. deleteLater defers destruction to the event loop, so a panel can still
    // finish any call it is in.
    const auto panels = widget_oxamodules_control;
    for (const auto& entry : panels) {
        QWidget* panel = entry.second.data();
        if (!panel)
            continue;
        ui->stackedWidget->removeWidget(panel);
        panel->deleteLater();
    }
    widget_oxamodules_control.clear();
}

void MainWindow::show_error(const QString& message)
{
    guarded("show_error", [this, &message] {
        // The modal box blocks until it is dismissed; after that, the status bar repeats the
        // message for STATUS_LONG_MS.
        QMessageBox::critical(this, TEXT_ERROR_TITLE, message);
        ui->statusbar->showMessage(message, STATUS_LONG_MS);
    });
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    guarded("closeEvent", [this, event] {
        // This only asks the scan to stop; the destructor's close() is what waits for the thread.
        modbus_scanner->stop_async_scan();
        if (modbus_client->is_connected())
            modbus_client->disconnect();
        event->accept();
        save_settings(settings);
    });
    // Closing cannot be refused, whatever failed above.
    event->accept();
    QMainWindow::closeEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Scan, device list and panels

void MainWindow::toggle_scan()
{
    try {
        if (drop_lost_port())
            return;
        // is_scanning decides the direction, so the button's text never has to be read back.
        if (modbus_scanner->is_scanning())
            stop_scan();
        else
            start_scan();
    } catch (...) {
        const std::string text = error_text(std::current_exception());
        console::print_error_line("Ошибка при переключении сканирования: " + text);
        show_error(QStringLiteral("Ошибка переключения сканирования: ") +
                   QString::fromStdString(text));
    }
}

void MainWindow::start_scan()
{
    try {
        if (!modbus_client->is_connected()) {
            show_error(QStringLiteral("Сначала подключитесь к порту"));
            return;
        }
        ui->listDevice->clear();
        ui_clear_widgets();
        // Shows the stop text and resets the progress bar to 0..100 before the thread starts, so
        // the first timer tick finds it ready.
        update_scan_status(true);
        ui->scanProgressBar->setFormat(PROGRESS_FORMAT);
        ui->scanProgressBar->setValue(0);
        progress_timer.start(PROGRESS_POLL_MS);
        // The callback runs on the scan thread and only forwards the report to
        // _handle_scan_result.
        modbus_scanner->start_async_scan(
            scan_range.start_addr, scan_range.end_addr, scan_range.timeout_per_device,
            [this](ScanStatus status, std::shared_ptr<ModbusClient> client,
                   std::optional<int> addr, std::optional<std::string> name,
                   const std::string& description) {
                _handle_scan_result(status, std::move(client), addr, std::move(name),
                                    description);
            });
    } catch (...) {
        const std::string text = error_text(std::current_exception());
        console::print_error_line("Ошибка при запуске сканирования: " + text);
        show_error(QStringLiteral("Ошибка запуска сканирования: ") + QString::fromStdString(text));
        // After a failed start, this puts back the idle look and stops the timer.
        scan_completed();
    }
}

void MainWindow::stop_scan()
{
    try {
        progress_timer.stop();
        if (modbus_scanner->is_scanning())
            modbus_scanner->stop_async_scan();
        // The idle look is set here without waiting for the scan thread's end report.
        scan_completed();
        update_scan_status(false);
    } catch (...) {
        const std::string text = error_text(std::current_exception());
        console::print_error_line("Ошибка при остановке сканирования: " + text);
        show_error(QStringLiteral("Ошибка остановки сканирования: ") +
                   QString::fromStdString(text));
    }
}

void MainWindow::update_scan_status(bool scanned)
{
    if (scanned) {
        ui->scanButton->setText(TEXT_STOP_SCAN);
        ui->scanProgressBar->setVisible(true);
        ui->scanProgressBar->setRange(0, 100);
        ui->scanProgressBar->setValue(0);
        ui->scanProgressBar->setFormat(PROGRESS_FORMAT);
    } else {
        ui->scanButton->setText(TEXT_SCAN);
        ui->scanProgressBar->setVisible(false);
    }
}

void MainWindow::update_progress()
{
    // A scan over a lost port would only run on through the rest of the range.
    if (drop_lost_port())
        return;
    if (!modbus_scanner->is_scanning())
        return;
    // progress() is scaled to percent, e.g. 0.42 becomes 42. The cast truncates, so 0.999 shows
    // 99.
    ui->scanProgressBar->setValue(static_cast<int>(modbus_scanner->progress() * 100));
    ui->statusbar->showMessage(QStringLiteral("Сканирование адреса ") +
                               QString::number(modbus_scanner->current_address()) +
                               QStringLiteral("..."));
}

void MainWindow::_handle_scan_result(ScanStatus status, std::shared_ptr<ModbusClient> client,
                                     std::optional<int> addr, std::optional<std::string> name,
                                     const std::string& description)
{
    switch (status) {
    case ScanStatus::RUNNING:
        // A RUNNING report without a client, an address and a name emits nothing.
        if (client && addr && name)
            emit modbus_signals->device_found(ModbusClientRef(client), *addr,
                                              QString::fromStdString(*name),
                                              QString::fromStdString(description));
        break;
    case ScanStatus::STOPPED:
    case ScanStatus::COMPLETED:
    // Each end state becomes the same scan_finished; no error text travels with ERROR.
    case ScanStatus::ERROR:
        emit modbus_signals->scan_finished();
        break;
    case ScanStatus::IDLE:
        break;
    }
}

void MainWindow::add_device(ModbusClientRef client, int address, const QString& name,
                            const QString& description)
{
    guarded("add_device", [&] {
        auto item = std::make_unique<QListWidgetItem>();
        // A blank or whitespace-only name lists the description in red; a named device lists its
        // name in green, e.g. address 5 named "X" shows "5: X".
        const bool blank = name.trimmed().isEmpty();
        item->setForeground(QColor(blank ? "red" : "green"));
        item->setText(QString::number(address) + QStringLiteral(": ") + (blank ? description : name));
        // Roles: UserRole holds the weak client, +1 the address and +2 the raw name.
        // on_item_clicked reads them back.
        item->setData(Qt::UserRole, QVariant::fromValue(client));
        item->setData(Qt::UserRole + 1, address);
        item->setData(Qt::UserRole + 2, name);
        // release hands ownership of the item to the list widget.
        ui->listDevice->addItem(item.release());

        // The click handler is connected once, on the first device, so a single click never runs
        // it twice.
        if (!_item_click_connected) {
            connect(ui->listDevice, &QListWidget::itemClicked, this, [this](QListWidgetItem* clicked) {
                guarded("on_item_clicked", [this, clicked] { on_item_clicked(clicked); });
            });
            _item_click_connected = true;
        }
    });
}

void MainWindow::scan_completed()
{
    guarded("scan_completed", [this] {
        // exchange reads and clears the flag in one step, so only the first end report after a
        // loss names the loss.
        const bool port_lost = std::exchange(_lost_port_report_due, false);
        progress_timer.stop();
        update_scan_status(false);
        if (port_lost)
            ui->statusbar->showMessage(TEXT_PORT_LOST, STATUS_LONG_MS);
        else
            ui->statusbar->showMessage(QStringLiteral("Найдено устройств: ") +
                                           QString::number(ui->listDevice->count()),
                                       STATUS_LONG_MS);
        // Catches a port lost as the scan ended. It does nothing once the window already shows the
        // disconnected look.
        drop_lost_port();
    });
}

QWidget* MainWindow::cached_panel(int address) const
{
    // Linear search; on_item_clicked erases any old entry for an address before adding one, so
    // each address has at most one entry.
    for (const auto& [cached_address, panel] : widget_oxamodules_control)
        if (cached_address == address)
            return panel.data();
    return nullptr;
}

void MainWindow::on_item_clicked(QListWidgetItem* item)
{
    std::shared_ptr<ModbusClient> client;
    QVariant address_data;
    QVariant name_data;
    if (item) {
        const QVariant client_data = item->data(Qt::UserRole);
        if (client_data.canConvert<ModbusClientRef>())
            client = client_data.value<ModbusClientRef>().lock();
        address_data = item->data(Qt::UserRole + 1);
        name_data = item->data(Qt::UserRole + 2);
    }
    bool address_ok = false;
    const int address = address_data.toInt(&address_ok);
    // Addresses outside 0..247 are rejected, along with items whose roles are missing or not
    // convertible.
    if (!client || !address_data.isValid() || !address_ok || !name_data.isValid() || address < 0 ||
        address > 247) {
        console::print_line("Выбрано неизвестное устро\u0438\u0306ство");
        return;
    }
    const QString name = name_data.toString();
    console::print_line(("Выбрано устройство: " + QString::number(address) + " (Имя: " + name + ")")
                            .toStdString());

    const auto kind = panel_factory::panel_kind_for_name(name);
    // A name with no panel kind opens nothing and shows no error.
    if (!kind)
        return;

    // A live cached panel is reused with its state; a panel destroyed elsewhere reads as null
    // through its QPointer and is built again.
    QWidget* panel = cached_panel(address);
    if (!panel) {
        // A panel class that is not part of the program yet opens nothing.
        if (!panel_factory::has_panel(*kind))
            return;
        try {
            // Created without a parent; addWidget below reparents it into the stacked widget.
            panel = panel_factory::create_panel(*kind, client, address, nullptr);
        } catch (...) {
            const std::string text = error_text(std::current_exception());
            console::print_error_line("Ошибка при создании панели устройства: " + text);
            show_error(QStringLiteral("Ошибка открытия панели устройства: ") +
                       QString::fromStdString(text));
            return;
        }
        if (!panel)
            return;
        // An entry whose panel was destroyed elsewhere is replaced.
        std::erase_if(widget_oxamodules_control,
                      [address](const auto& entry) { return entry.first == address; });
        widget_oxamodules_control.emplace_back(address, panel);
        ui->stackedWidget->addWidget(panel);
    }

    const int index = ui->stackedWidget->indexOf(panel);
    // indexOf gives -1 if the panel has left the stacked widget by some other route.
    if (index >= 0) {
        ui->stackedWidget->setCurrentIndex(index);
        grow_for_panel(panel);
    } else {
        console::print_line("Ошибка: не удалось найти виджет в stackedWidget");
    }
}

void MainWindow::grow_for_panel(QWidget* panel)
{
    if (!isVisible() || isMaximized() || isFullScreen())
        return;
    // expandedTo: a panel whose size hint is below its minimum size gets its minimum size.
    const QSize needed = panel->sizeHint().expandedTo(panel->minimumSize());
    const QSize missing =
        (needed - ui->stackedWidget->contentsRect().size()).expandedTo(QSize(0, 0));
    if (missing.isNull())
        return;
    // The panel's area takes all that the window grows by (_setup_ui).
    QSize wanted = size() + missing;
    QPoint place = frameGeometry().topLeft();
    if (const QScreen* shown_on = screen()) {
        // The window system's frame around the window takes room on the screen too.
        const QSize frame = frameGeometry().size() - size();
        const QRect area = shown_on->availableGeometry();
        // The frame plus the client area must fit the available area, but the window never shrinks
        // below its current size.
        wanted = wanted.boundedTo(area.size() - frame).expandedTo(size());
        // Moved back onto the screen only along the axes it grew along, and only by what growing
        // took it past the right or bottom edge.
        const QSize grew = wanted - size();
        // The frame rectangle after growing, whose edges move_back compares with the screen's.
        const QRect grown(place, wanted + frame);
        place -= QPoint(
            move_back(grown.left(), grown.right(), grew.width(), area.left(), area.right()),
            move_back(grown.top(), grown.bottom(), grew.height(), area.top(), area.bottom()));
    }
    if (place != frameGeometry().topLeft())
        move(place);
    // resize takes the client size, which is why the frame was subtracted from the area above.
    resize(wanted);
}
