#pragma once
// The calibration window of the analog-input module: a modal dialog that runs the offset, automatic
// offset or gain calibration of one channel in the module and shows that channel's live value.
//
// Start writes the chosen input mode, switches every channel off but the chosen one, gives that
// one the chosen range and sends the calibration command with the channel (registers 57, 58).
// While calibrating the operator writes the calibration value (register 59, a 16-bit
// two's-complement word) from the value box, but only while the box has the keyboard focus:
// values that the window puts there itself are never written. Stop sends STOP (212); Save sends
// STOP_AND_SAVE (195) and then stops.
//
// The module reports a running calibration by holding its command code in register 57. While the
// window is open the updater reads the calibration registers and the configuration on every
// refresh, and the window follows the module: a report of a running calibration while the window
// is idle resumes it, adopting the module's command, channel, input mode and range without writing
// anything; a report of no running calibration while calibrating ends it (sending STOP). Only
// reports of refreshes that started after the window raised its flags, and after its last command
// write, and that really read the calibration registers, count: an older report could show the
// state from before that write.
//
// The window ends by its close button or by Esc; either way it lowers the calibration flag once
// (the configuration stays read) and stops taking reports. A running calibration goes on in the
// module.

#include "oxa_modules/oxa_znip.h"
#include "widgets/device_updater.h"

#include <QDialog>

#include <cstdint>
#include <memory>

class ModbusClient;
class QCloseEvent;
class Ui_CalibWindow;

class CalibrationWindow : public QDialog {
    Q_OBJECT
public:
    // std::invalid_argument "Modbus client cannot be None" without a driver; std::out_of_range
    // when no updater is registered for the driver's link and address. Every write goes through
    // `driver`; the live value comes from the updater's driver.
    explicit CalibrationWindow(std::shared_ptr<oxa_znip::DudADA> driver,
                               QWidget* parent = nullptr);
    // Runs the closing steps if the window never ended.
    ~CalibrationWindow() override;

    // Prepares the module and starts the calibration chosen in the selectors. A refused mode or
    // range write sends no command and leaves the window idle; the range write's error text goes
    // to standard error.
    void calibr_start();
    // Sends STOP for the selected channel and returns to idle.
    void calibr_stop();
    // The Start button: calibr_start() when idle, calibr_stop() while calibrating.
    void toggle_calibr();
    // The Save button: STOP_AND_SAVE, then calibr_stop(). A refused save keeps the calibration
    // running, so that it can be saved again or stopped.
    void save_calibr();
    // Writes `value` (-32767..32767) to the value register as a 16-bit word (-1 becomes 65535).
    void set_calibr_value(int value);
    // The slot of the updater's data_updated.
    void update_calibration_data(const oxa_znip::DudADA::Report& report);

    // Esc rejects the dialog without a close event; the closing steps hang here as well.
    void done(int result) override;

    std::shared_ptr<oxa_znip::DudADA> DudADA;
    std::shared_ptr<DeviceUpdater> updater;
    std::unique_ptr<Ui_CalibWindow> ui;
    // True while a calibration started or resumed by this window is taken to be running.
    bool CalibrState = false;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _setup_ui();
    // The selectors locked, the value box, Save and the live value open, the button "Закончить".
    void _show_calibrating();
    // The selectors open, the value box at 0 and locked, Save and the live value locked and empty,
    // the button "Начать".
    void _show_idle();
    // Takes over a calibration that the module reports as running, writing nothing: its command
    // and channel, and (when `config_read`) its input mode and that channel's range.
    void _resume(const oxa_znip::DeviceData& data, bool config_read);
    // The driver's link; std::invalid_argument when it has none.
    const ModbusClient& _link() const;
    // Reports of refreshes started up to now cannot show the module's answer to a command.
    void _after_command();
    void _finish();

    // Reports of refreshes numbered up to this may not change the state.
    std::uint64_t fresh_after_ = 0;
    bool finished_ = false;
};
