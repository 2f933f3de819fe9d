#pragma once
// The panel of one analog-output module (VADIVAZ / ZUDORA, four outputs) at one bus address.
//
// The panel owns its driver (oxa_kavo::VadIVAZ) over the program's shared link. Once a second
// its timer asks the driver for a refresh; the refresh runs on the driver's thread, and its report
// (a copy of the snapshot with the register groups that refresh really read) reaches the GUI
// thread only as the queued signal registers_updated. The repaint uses that copy alone: nothing
// on the GUI thread reads the live snapshot except through the driver's locked getters. A tick
// that finds the driver's last refresh still running (a slow or silent module) asks again a few
// times from a short single-shot timer; the GUI thread never waits for the driver.
//
// The left column and the output pages are the settings editor (oxaao_settings_editor.h): it
// keeps the one record of what the module holds, paints it, and works out what a save writes.
// The panel feeds it the settings reads that are current and writes what it gives.
//
// What the repaint trusts (RefreshBook holds the bookkeeping):
//   - the settings editor is painted only from a refresh that really read the module's settings
//     and that started after the last request for a settings read (construction, a save); until
//     the first such read the settings save button stays disabled;
//   - the firmware version is shown once a refresh has read the identity block, which every
//     refresh asks for until one has; until then the label shows nothing;
//   - the output value fields are enabled only for outputs whose range has been read and is
//     neither off nor a code the program does not know.
//
// A register word that no member of its list has (a newer firmware's code, or one set by another
// tool) spoils only its own field: its list shows it by the fallback text (coded_list.h), the rest
// of the panel stays live, and a save keeps the code unless the operator chooses a member.
//
// Lifetime: close() (also run by closeEvent and by the destructor, which is how the main window
// takes a panel down) stops the timer and closes the driver; the driver's close cancels a
// running refresh's completion, so no report is emitted after it returns. Reports already queued
// are dropped by Qt with the panel, or ignored by a closed panel.
//
// Everything here runs on the GUI thread except on_registers_updated (the refresh thread).

#include "core/modbus_client.h"
#include "oxa_modules/oxa_kavo.h"

#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class OxaaoSettingsEditor;
class QCloseEvent;
class QComboBox;
class QLineEdit;
class Ui_WidgetOXAAOControl;
class Ui_ao_sett;

class WidgetOXAAOControl : public QWidget {
    Q_OBJECT
public:
    using Report = oxa_kavo::VadIVAZ::Report;

    static constexpr int UPDATE_INTERVAL_MS = 1000;
    // Placing a refresh while the driver's previous one still runs.
    static constexpr int PLACE_ATTEMPTS = 10;
    static constexpr std::chrono::milliseconds PLACE_RETRY_PAUSE{10};

    // Builds the form, checks the arguments (std::invalid_argument "Modbus client cannot be None"
    // for a null client, "Invalid Modbus address" for an address outside 0..247; nothing is sent
    // then), creates the driver and the settings editor with the four output pages, fills and
    // wires the other controls and starts the 1000 ms refresh timer. Sends nothing on the bus.
    WidgetOXAAOControl(std::shared_ptr<ModbusClient> client, int address,
                       QWidget* parent = nullptr);
    // Runs close().
    ~WidgetOXAAOControl() override;
    WidgetOXAAOControl(const WidgetOXAAOControl&) = delete;
    WidgetOXAAOControl& operator=(const WidgetOXAAOControl&) = delete;

    // Releases the panel: stops the refresh timer and closes the driver (waiting at most 1.0 s for
    // a running refresh, "Устройство успешно закрыто"). Neither hides nor closes the widget. Any
    // number of calls; only the first closes the driver. Hides QWidget::close for callers of the
    // panel; a close through a QWidget pointer reaches closeEvent, which runs it too.
    void close();

    // What the panel needs to show its content whole: the content's rectangle (the form's, grown
    // to what the content needs in the panel's font), and at least the panel's minimum size.
    QSize sizeHint() const override;

    // What the panel's operations keep, for reading.
    const Ui_WidgetOXAAOControl& form() const { return *ui; }
    // The output pages, index = output number - 1.
    const std::vector<std::unique_ptr<Ui_ao_sett>>& pages() const;
    const std::shared_ptr<ModbusClient>& client() const { return modbus_client; }
    int bus_address() const { return address; }
    // The panel's driver; null once close() has run.
    const oxa_kavo::VadIVAZ* driver() const { return oxa_kavo.get(); }
    const QTimer& refresh_timer() const { return update_timer; }
    // The editor waits for a settings read (construction, a save).
    bool settings_read_asked() const { return refresh_.SettUpdate; }
    // Calibration mode: refreshes read the calibration registers.
    bool calibrating() const { return refresh_.CalibrState; }
    // A refresh is being placed with the driver.
    bool placing_refresh() const { return refresh_._update_in_progress; }

    // Refresh cycle.
    void init_updating();
    // Starts the timer with `interval` unless it runs already (an active timer keeps its interval
    // and phase) or the panel is closed.
    void start_updating(int interval = UPDATE_INTERVAL_MS);
    // Stops the timer and cancels the attempts left of a placement under way. A refresh that the
    // driver already runs completes, and its report is painted.
    void stop_updating();
    void restart_updating(int interval = UPDATE_INTERVAL_MS);
    // Timer slot: places a request unless one is being placed.
    void _update_callback();
    // Places one refresh with the driver, with the groups RefreshBook::flags() gives. Up to
    // PLACE_ATTEMPTS attempts, PLACE_RETRY_PAUSE apart while the driver is busy, each with the
    // flags of its moment; the GUI thread serves its events between them. True when the first
    // attempt placed the refresh; false when the panel is closed, a placement is under way, or
    // the driver refused (the attempts left then follow from the retry timer).
    bool update_registers_async();
    // The completion of a placed refresh, on the refresh thread: emits registers_updated with the
    // report and touches nothing else.
    void on_registers_updated(const Report& report);
    // The repaint from one report's copy of the snapshot: the settings editor when `read_settings`
    // (the refresh read the settings, started after the last settings request) and SettUpdate
    // are both true; the firmware version when `read_info` (the refresh read the identity
    // block); then on every report the output values and states, the watchdog state and the
    // request counter. During a calibration, from a report that read the calibration registers
    // after it began (`read_calibr`), and while CalibrVal has no keyboard focus: the module's
    // value in CalibrVal (signed for an offset), and calibr_stop() when the module no longer
    // reports a calibration of an output 1..4. Nothing after close(). Prints
    // "Error updating UI: <error>" when a step fails.
    void update_ui_from_device(const oxa_kavo::DeviceData& data, bool read_settings,
                               bool read_calibr, bool read_info = true);
    // Asks for the settings to be read and painted again: raises SettUpdate and remembers the last
    // refresh started, whose report can no longer paint the settings (it may have read them
    // before the request).
    void request_settings_read();

    // Controls outside the settings editor.
    void _setup_ui();
    void _connect_act_ui();
    // Writes the watchdog reset (241 to register 28) with the refresh timer stopped around it;
    // a refused write prints the link's message.
    void reset_sw_timer();

    // Settings save (SaveSettButton): writes each group in which the editor differs from the
    // record of what the module holds (OxaaoSettingsEditor::changes), in this order: the outputs
    // block ("Обновление параметров канала <n>", n the first output that differs), the watchdog
    // word ("Обновление параметров таймера"), the communication block; an unedited save writes
    // nothing. A refused value prints its line first. A refused write prints the link's message
    // and the save goes on. "Сохранение настроек завершено" is printed only when every change
    // was written and no value was refused. Ends with a settings read requested and the refresh
    // running, the latter on every path.
    void save_settings();

    // Calibration of one output by the module (offset or gain, CalibrType; output, CalibrNum).
    // StartButton toggles: calibr_start() sends the start command (registers 47, 48) and, once
    // the module took it, prints "Начали калибровку" and enters calibration; calibr_stop()
    // leaves it at once and sends STOP for the same output ("Закончили калибровку" once the
    // module took it). save_calibr() (SaveButton) sends STOP_AND_SAVE and then leaves as
    // calibr_stop() does; a refused save keeps the calibration, so it can be saved again or
    // ended. set_calibr_value() writes a value to register 49, an offset as its 16-bit
    // two's-complement code ("Error setting calibration value: <error>" on a failure); every
    // edit the operator finishes in CalibrVal during a calibration reaches it, also one that
    // leaves the value the box showed, and a focus-out without an edit does not. Each ends with
    // the refresh running. A refused write prints the link's message.
    void toggle_calibr();
    void calibr_start();
    void calibr_stop();
    void save_calibr();
    void set_calibr_value(int value);

    // Output value entry: reads `value` (V or mA) by the panel's number grammar, keeps it within
    // the range of output `channel` (printing "Value <v> out of range [<min>, <max>]" when it was
    // not), shows what is written in the field and writes its code. A text that is no number
    // prints "Input error: Невозможно преобразовать '<text>' в число", restores the output's last
    // value in the field and writes nothing; any other failure prints "System error: <error>".
    // Ends with the refresh running, on every path. Nothing after close().
    void set_output_value(int channel, const QString& value);

    // Physical value (V or mA) and register code of output `channel` (1..4) by its range as the
    // driver last read it (see widgets/oxaao_units.h); a closed panel converts as for an output
    // that is off. std::invalid_argument "Invalid channel number" for another channel.
    int physical_to_raw(double value, int channel) const;
    double raw_to_physical(int value, int channel) const;

signals:
    // One refresh's report, emitted on the refresh thread and delivered queued.
    void registers_updated(const oxa_kavo::VadIVAZ::Report& report);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // What the refresh cycle knows: which groups the next refresh reads, the placement under
    // way, and which parts of a report are the module's current ones. Only the refresh-cycle
    // operations and the operations that ask for a read (a save, a calibration start) change it.
    struct RefreshBook {
        // The settings editor waits for a settings read.
        bool SettUpdate = true;
        // Calibration mode: refreshes read the calibration registers.
        bool CalibrState = false;
        // A request is being placed with the driver: from update_registers_async until the
        // driver took it, refused it PLACE_ATTEMPTS times, or a stop cancelled the attempts left.
        bool _update_in_progress = false;
        int place_attempts_left = 0;
        // A refresh has read the identity block once.
        bool identity_read = false;
        // The number of the last refresh started when the settings were last asked for: the
        // report of that refresh or of an earlier one does not paint them.
        std::uint64_t settings_requested_after = 0;
        // The same for the start of a calibration and the calibration registers.
        std::uint64_t calibr_started_after = 0;

        // The groups the next refresh reads.
        oxa_kavo::ReadFlags flags() const;
        // Whether the report's settings, or calibration registers, are the module's current ones.
        bool settings_current(const Report& report) const;
        bool calibr_current(const Report& report) const;
    };

    // Captions, state values and lists of a fixed width in the form get the width of their text
    // where the font is wider than the form was laid out for; the output pages and the tab area
    // grow to hold their content, the content frame with them, and the panel's size hint follows.
    void fit_to_font();
    QLineEdit* value_field(int channel) const;
    // Prints the link's message for a write that the module or the link refused; true when the
    // write succeeded.
    bool write_succeeded(ModbusStatus status) const;
    // One attempt of the placement under way; schedules the next one while attempts are left.
    bool place_attempt();
    void end_placement();
    void paint_outputs(const oxa_kavo::DeviceData& data);
    void on_report(const Report& report);
    // Idle or calibrating look of the calibration controls.
    void show_calibration(bool calibrating);
    oxa_kavo::VadIVAZRanges output_range(int channel) const;

    std::unique_ptr<Ui_WidgetOXAAOControl> ui;
    std::unique_ptr<OxaaoSettingsEditor> editor_;
    std::shared_ptr<ModbusClient> modbus_client;
    int address = 0;
    // The panel's driver; null once close() has run.
    std::unique_ptr<oxa_kavo::VadIVAZ> oxa_kavo;
    QTimer update_timer;
    // Spaces the attempts of a placement; single shot.
    QTimer place_retry_timer_;
    RefreshBook refresh_;
    // The operator has edited CalibrVal (typed, stepped) since the value was last written or
    // shown by the panel: a finished edit is written only then, whatever value it leaves.
    bool calibr_value_edited_ = false;
};
