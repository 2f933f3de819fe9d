#pragma once
// The settings window of the analog-input module: a modal dialog that shows the module's
// communication settings, input mode, measurement rate and the range of each channel, and writes
// the groups the operator changed.
//
// While the window is open the module's polling updater also reads the communication block and
// the configuration registers. The window goes live (its controls enabled) with the first report
// of a refresh that started after it raised those flags and really read both groups. From then on
// every field that the operator has not changed follows the reports that read its group; a changed
// field is marked and keeps the operator's value. Values put into the fields from a report are
// not edits and mark nothing. A click on the write button (Return or Enter in a field only
// finishes the value there) writes the configuration group, then the communication group, each
// only when it holds a marked field; a successful write unmarks its group, and reports of
// refreshes that started before it are not shown. The outcome goes to standard output, one line
// per group.
//
// A code of the module's that no member of its list has (a newer firmware's, or one set by
// another tool) shows in its field as unknown, by the fallback text (coded_list.h); a write of its
// group sends it back unchanged unless the operator chose a member there.
//
// The window ends by its close button or by Esc; either way it lowers the two flags once and
// stops taking reports.

#include "oxa_modules/oxa_znip.h"
#include "widgets/device_updater.h"

#include <QDialog>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class QCloseEvent;
class QComboBox;
class Ui_SettingsWindow;

class SettingsWindow : public QDialog {
    Q_OBJECT
public:
    // std::invalid_argument "Modbus client cannot be None" without a driver; std::out_of_range
    // when no updater is registered for the driver's link and address. The driver serves as the
    // key of the updater registry only: the window shows and writes the updater's driver.
    explicit SettingsWindow(std::shared_ptr<oxa_znip::DudADA> driver, QWidget* parent = nullptr);
    // Runs the closing steps if the window never ended.
    ~SettingsWindow() override;

    // Enables or disables every input control and the write button.
    void set_ui_enabled(bool enabled);
    // Enables the channel selectors that `input_mode` uses (1..8 differential, all 16 otherwise).
    // A disabled selector keeps its item and is written with the configuration group.
    void update_channel_enabled_state(oxa_znip::DudADAInputMode input_mode);
    // The slot of the updater's data_updated.
    void update_from_device(const oxa_znip::DudADA::Report& report);
    // The slot of the write button: writes each group that holds a marked field.
    void apply_settings();

    // True when the field named `name` (the object name of its widget) is marked as changed.
    bool is_modified(const QString& name) const;

    // Esc rejects the dialog without a close event; the closing steps hang here as well.
    void done(int result) override;

    std::unique_ptr<Ui_SettingsWindow> ui;
    std::shared_ptr<DeviceUpdater> updater;
    // True from the report that made the window live on.
    bool flg_1st_update = false;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _setup_ui();
    void _mark_modified(const QString& name);
    void _input_mode_changed();
    void _unmark(std::size_t first, std::size_t count);
    bool _any_marked(std::size_t first, std::size_t count) const;
    // Lowers the two flags and stops taking reports; once per window.
    void _finish();

    // Field name to mark, in field order: the five communication fields, the mode and the rate,
    // then the sixteen channels.
    std::vector<std::pair<QString, bool>> _user_modified;
    std::array<QComboBox*, oxa_znip::DudADA::CHANNEL_COUNT> channel_types_{};
    // Reports of refreshes numbered up to this are not shown: a refresh that was under way when
    // the window raised its flags, or when a write last succeeded, may have read the module before.
    std::uint64_t fresh_after_ = 0;
    bool finished_ = false;
};
