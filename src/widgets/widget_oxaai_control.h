#pragma once
// The analog-input module panel: the measurement view of one module (16 channels) at one bus
// address, shown in the main window's stacked area.
//
// The panel owns the module's driver and gets the module's polling updater from the per-process
// updater registry, keyed by (link, bus address), which it shares with the module's settings and
// calibration windows. Every refresh report reaches update_ui_from_device() on the GUI thread: it
// shows the request counter and each channel's value and range; the firmware version is shown
// once. The two dialog buttons are enabled by the first report, whatever it read. Until a report
// has read each group once, the updater keeps reading that group; from then on it reads only the
// name and firmware, the measurements and the counter, apart from what an open dialog asks for.
// A group that is read while one of the panel's dialogs runs keeps its flag until the dialog has
// ended, so the panel never lowers a flag that the dialog raised.
//
// Destroying the panel (the main window deletes it later) runs close(): the driver is closed and
// the key's updater is taken out of the registry and closed, so the module is polled no more.

#include "oxa_modules/oxa_znip.h"
#include "widgets/device_updater.h"

#include <QString>
#include <QWidget>

#include <array>
#include <map>
#include <memory>
#include <string_view>
#include <utility>

class ModbusClient;
class QDialog;
class QLabel;
class QPushButton;
class Ui_WidgetDUDADAMeas;

// "<value> <unit>" with three decimals for a channel value of `range`, as `get_real_value` gives
// it: milliamperes ("мА") for the current range, the value x 1000 in millivolts ("мВ") for the two
// millivolt ranges, volts ("В") for every other range, RANGE_OFF included. The decimal point is a
// point whatever the locale, and a negative zero keeps its sign ("-0.000 В"). A range that no
// member has shows no number: "?".
QString measurement_text(double value, oxa_znip::ZuvIDARRanges range);

// Return and Enter in a field of `dialog` only finish the input there: none of the dialog's push
// buttons is, or becomes, its default button, so a write or an end runs only on a click. For the
// settings and calibration windows, after their form is set up.
void no_default_button(QDialog& dialog);

class WidgetDUDADAControl : public QWidget {
    Q_OBJECT
public:
    // A module on a link: the link counts by identity (the same ModbusClient object), the address
    // by value. The panel that made an entry keeps its link alive while the entry exists.
    using UpdaterKey = std::pair<const ModbusClient*, int>;
    using UpdaterRegistry = std::map<UpdaterKey, std::shared_ptr<DeviceUpdater>>;

    // The updater registry of the process: an entry is added by a panel's constructor when its
    // key has none, and removed by close(). GUI thread only.
    static UpdaterRegistry& _updater_registry();
    // The updater registered for the module that `driver` models (its link and address), as the
    // dialogs look it up; std::out_of_range when the registry has no entry for that key.
    static std::shared_ptr<DeviceUpdater> registered_updater(const oxa_znip::DudADA& driver);

    // std::invalid_argument "Modbus client cannot be None" without a link, then "Invalid Modbus
    // address" for an address outside 0..247. Builds the form first; polling starts at once.
    WidgetDUDADAControl(std::shared_ptr<ModbusClient> client, int address,
                        QWidget* parent = nullptr);
    // Runs close().
    ~WidgetDUDADAControl() override;

    // Closes and releases the driver, then takes the key's updater out of the registry and closes
    // it. Leaves the view and the report connection as they are; a second call finds nothing to do.
    // Not the widget's own close(): it neither hides nor closes the widget.
    void close();

    // The dialog openers behind the two buttons: each click runs a new SettingsWindow or
    // CalibrationWindow for the panel's driver modally, and deletes it when it has ended.
    void open_settings();
    void open_calibration();

    // The slot of the updater's data_updated. Never lets an error out: it prints
    // "Ошибка обновления UI: <text>" and keeps what it has shown so far.
    void update_ui_from_device(const oxa_znip::DudADA::Report& report);

    std::unique_ptr<Ui_WidgetDUDADAMeas> ui;
    std::shared_ptr<ModbusClient> modbus_client;
    int address = 0;
    // The panel's own driver; empty after close().
    std::shared_ptr<oxa_znip::DudADA> oxa_znip;
    // The updater of the panel's key, still held after close().
    std::shared_ptr<DeviceUpdater> updater;
    // True until the firmware version and the groups of the first data have each been read once.
    bool first_update = true;

private:
    // A group of the first data: its read flag stays raised until a report has read it.
    struct FirstGroup {
        std::string_view flag;
        bool oxa_znip::ReadFlags::*read;
        bool unread = true;
        // Read while a dialog ran: the flag is lowered once the dialog has ended.
        bool lower_later = false;
    };
    void _take_first_data(const oxa_znip::DudADA::Report& report);
    // Runs a new dialog of class D for the panel's driver modally.
    template <typename D>
    void _run_dialog(std::string_view what);
    // After a dialog: the first-data groups read meanwhile lose their flags, those still unread
    // get theirs back (the dialog may have lowered them as it ended).
    void _dialog_ended();

    bool fw_version_pending_ = true;
    std::array<FirstGroup, 3> first_groups_{{
        {"read_comm", &oxa_znip::ReadFlags::read_comm},
        {"read_ai_config", &oxa_znip::ReadFlags::read_ai_config},
        {"read_calibr", &oxa_znip::ReadFlags::read_calibr},
    }};
    bool dialog_running_ = false;
    QLabel* fw_version_ = nullptr;
    QLabel* cmnd_cntr_ = nullptr;
    QPushButton* settings_button_ = nullptr;
    QPushButton* calibration_button_ = nullptr;
    std::array<QLabel*, oxa_znip::DudADA::CHANNEL_COUNT> value_labels_{};
    std::array<QLabel*, oxa_znip::DudADA::CHANNEL_COUNT> range_labels_{};
};
