#include "widgets/widget_oxaao_control.h"

#include "core/console.h"
#include "core/error_text.h"
#include "widgets/coded_list.h"
#include "widgets/oxaao_settings_editor.h"
#include "widgets/oxaao_units.h"
#include "widgets/text_fit.h"

#include "ui_widget_oxaao_control.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QSpinBox>
#include <QMetaType>
#include <QSignalBlocker>

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

using oxa_kavo::DeviceData;
using oxa_kavo::VadIVAZ;
using oxa_kavo::VadIVAZRanges;

namespace {

const QString TEXT_OFF = QStringLiteral("отключен");
const QString TEXT_ERROR = QStringLiteral("ошибка");
const QString TEXT_RUNNING = QStringLiteral("в работе");
const QString TEXT_TRIPPED = QStringLiteral("сраб.");

// Runs a handler; an error that escapes it is written to standard error and goes no further (an
// exception that leaves a slot would end the program).
template <typename F>
void guarded(F&& f) noexcept
{
    try {
        f();
    } catch (...) {
        try {
            console::print_error_line(error_text(std::current_exception()));
        } catch (...) {
        }
    }
}

// `value` kept within the limits of `range` (not RANGE_OFF); a value outside them prints
// "Value <v> out of range [<min>, <max>]" first. A NaN becomes the lower limit.
double kept_in_range(double value, VadIVAZRanges range)
{
    const double low = range.min_value();
    const double high = range.max_value();
    if (low <= value && value <= high)
        return value;
    console::print_line(oxaao_units::out_of_range_text(value, low, high));
    return value > high ? high : (value >= low ? value : low);
}

// Starts the panel's refresh again when it goes out of scope, on every path out of an operation
// that stopped it (or that must leave it running), also when a step throws.
class RefreshResume {
public:
    explicit RefreshResume(WidgetOXAAOControl& panel) : panel_(panel) {}
    ~RefreshResume()
    {
        guarded([this] { panel_.start_updating(); });
    }
    RefreshResume(const RefreshResume&) = delete;
    RefreshResume& operator=(const RefreshResume&) = delete;

private:
    WidgetOXAAOControl& panel_;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction and release

WidgetOXAAOControl::WidgetOXAAOControl(std::shared_ptr<ModbusClient> client, int address_,
                                       QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui_WidgetOXAAOControl>())
{
    ui->setupUi(this);
    if (!client)
        throw std::invalid_argument("Modbus client cannot be None");
    if (address_ < 0 || address_ > 247)
        throw std::invalid_argument("Invalid Modbus address");
    modbus_client = std::move(client);
    address = address_;
    oxa_kavo = std::make_unique<VadIVAZ>(modbus_client, address);

    // The left column and the output pages, wired to themselves.
    editor_ = std::make_unique<OxaaoSettingsEditor>(*ui);
    _setup_ui();
    fit_to_font();
    _connect_act_ui();

    request_settings_read();
    init_updating();
    start_updating();
}

WidgetOXAAOControl::~WidgetOXAAOControl()
{
    guarded([this] { close(); });
    // The controls go after this part of the panel: nothing they emit on their way reaches it.
    for (QObject* child : findChildren<QObject*>())
        disconnect(child, nullptr, this, nullptr);
}

void WidgetOXAAOControl::close()
{
    stop_updating();
    if (oxa_kavo) {
        // The driver's destruction closes it: its refresh is stopped (at most 1.0 s), its
        // completion cancelled, and "Устройство успешно закрыто" printed once. A refresh that
        // outlives the wait co-owns what it touches and never calls back.
        std::unique_ptr<VadIVAZ> driver = std::move(oxa_kavo);
        driver.reset();
    }
}

void WidgetOXAAOControl::closeEvent(QCloseEvent* event)
{
    guarded([this] { close(); });
    QWidget::closeEvent(event);
}

void WidgetOXAAOControl::_setup_ui()
{
    ui->sw_timer_rst_btn->setEnabled(false);

    coded_list::fill<oxa_kavo::VadIVAZCalibType>(ui->CalibrType);
    ui->CalibrVal->setEnabled(false);
    ui->SaveButton->setEnabled(false);

    // No version is shown before the module's identity has been read.
    ui->fw_version->clear();

    ui->CalibrNum->clear();
    for (int n = 1; n <= oxa_kavo::OUTPUTS; ++n)
        ui->CalibrNum->addItem(QString::number(n), n);

    // Nothing that writes the module's settings or outputs is offered before the module's
    // settings and ranges have been read (see update_ui_from_device and paint_outputs).
    ui->SaveSettButton->setEnabled(false);
    for (QLineEdit* field : {ui->Value1, ui->Value2, ui->Value3, ui->Value4})
        field->setEnabled(false);
}

void WidgetOXAAOControl::fit_to_font()
{
    for (QLabel* caption : {ui->label_51, ui->label_12, ui->label_13, ui->label_23, ui->label_25,
                            ui->label_27, ui->label_29})
        text_fit::fit_label(caption);
    for (QLabel* state : {ui->sw_timer_state, ui->ao1_state, ui->ao2_state, ui->ao3_state,
                          ui->ao4_state})
        text_fit::fit_label(state, {TEXT_OFF, TEXT_ERROR, TEXT_RUNNING, TEXT_TRIPPED});
    text_fit::fit_label(ui->cmnd_cntr, {QStringLiteral("65535")});
    for (QLineEdit* value : {ui->Value1, ui->Value2, ui->Value3, ui->Value4})
        text_fit::fit_line_edit(value, {oxaao_units::widest_code_text()});
    for (QComboBox* list : {ui->CalibrType, ui->CalibrNum})
        text_fit::fit_list(list);
    for (QPushButton* button : {ui->sw_timer_rst_btn, ui->SaveButton, ui->SaveSettButton})
        text_fit::fit_button(button);
    // The start button reads "Закончить" during a calibration.
    text_fit::fit_button(ui->StartButton, {QStringLiteral("Закончить")});

    editor_->fit_to_font();

    // The frames grow where their content needs more than the form's widths.
    text_fit::let_frames_grow(this);

    // So does the content, at its fixed place, and the panel with it.
    QFrame* content = ui->horizontalFrame_2;
    content->resize(content->size().expandedTo(content->minimumSizeHint()));
    setMaximumSize(maximumSize().expandedTo(sizeHint()));
    updateGeometry();
}

QSize WidgetOXAAOControl::sizeHint() const
{
    const QRect content = ui->horizontalFrame_2->geometry();
    return QSize(content.right() + 1, content.bottom() + 1).expandedTo(minimumSize());
}

void WidgetOXAAOControl::changeEvent(QEvent* event)
{
    // The panel takes the font of the window that adopts it.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        guarded([this] { fit_to_font(); });
    QWidget::changeEvent(event);
}

void WidgetOXAAOControl::_connect_act_ui()
{
    connect(ui->SaveSettButton, &QPushButton::clicked, this,
            [this](bool) { guarded([this] { save_settings(); }); });

    // A field also finishes its editing on a focus-out after a repaint changed its text: only
    // the operator's own edit is written.
    for (int n = 1; n <= oxa_kavo::OUTPUTS; ++n) {
        QLineEdit* field = value_field(n);
        connect(field, &QLineEdit::editingFinished, this, [this, n, field] {
            guarded([this, n, field] {
                if (!field->isModified())
                    return;
                field->setModified(false);
                set_output_value(n, field->text());
            });
        });
    }
    connect(ui->sw_timer_rst_btn, &QPushButton::clicked, this,
            [this](bool) { guarded([this] { reset_sw_timer(); }); });
    refresh_.CalibrState = false;
    connect(ui->StartButton, &QPushButton::clicked, this,
            [this](bool) { guarded([this] { toggle_calibr(); }); });
    // The spin box finishes its editing on every focus-out: only the operator's own edit since
    // the last write or repaint is written, whatever value it leaves: typing in its text (also
    // the value it showed already), or a step by the arrow keys or the wheel. Return announces
    // the value again unchanged, which is no edit. The panel's own changes of the value clear
    // the mark after them.
    if (QLineEdit* text = ui->CalibrVal->findChild<QLineEdit*>())
        connect(text, &QLineEdit::textEdited, this, [this] { calibr_value_edited_ = true; });
    connect(ui->CalibrVal, &QSpinBox::valueChanged, this,
            [this, announced = ui->CalibrVal->value()](int value) mutable {
                if (value != announced)
                    calibr_value_edited_ = true;
                announced = value;
            });
    connect(ui->CalibrVal, &QSpinBox::editingFinished, this, [this] {
        guarded([this] {
            if (!refresh_.CalibrState || !calibr_value_edited_)
                return;
            calibr_value_edited_ = false;
            set_calibr_value(ui->CalibrVal->value());
        });
    });
    connect(ui->SaveButton, &QPushButton::clicked, this,
            [this](bool) { guarded([this] { save_calibr(); }); });
}

void WidgetOXAAOControl::reset_sw_timer()
{
    if (!oxa_kavo)
        return;
    stop_updating();
    const RefreshResume resume(*this);
    write_succeeded(oxa_kavo->write_sw_timer_reset());
}

// ---------------------------------------------------------------------------------------------
// Output pages

const std::vector<std::unique_ptr<Ui_ao_sett>>& WidgetOXAAOControl::pages() const
{
    return editor_->pages();
}

// ---------------------------------------------------------------------------------------------
// Settings save

void WidgetOXAAOControl::save_settings()
{
    if (!oxa_kavo)
        return;
    console::print_line("Сохранение настроек");
    stop_updating();
    const RefreshResume resume(*this);

    const OxaaoSettingsEditor::Changes changes = editor_->changes();
    for (const OxaaoSettingsEditor::Refusal& refusal : changes.refused)
        console::print_line(refusal.line);
    bool outputs_written = true;
    bool timer_written = true;
    bool communication_written = true;
    if (changes.outputs) {
        console::print_line("Обновление параметров канала " +
                            std::to_string(changes.first_changed_output));
        outputs_written = write_succeeded(oxa_kavo->write_outputs_config(changes.outputs));
    }
    if (changes.timer) {
        // й written as и with a combining breve.
        console::print_line("Обновление параметров таи\u0306мера");
        timer_written = write_succeeded(oxa_kavo->write_sw_timer_params(changes.timer));
    }
    if (changes.communication)
        communication_written =
            write_succeeded(oxa_kavo->write_communication_params(changes.communication));
    editor_->saved(changes, outputs_written, timer_written, communication_written);
    if (changes.refused.empty() && outputs_written && timer_written && communication_written)
        console::print_line("Сохранение настроек завершено");

    request_settings_read();
}

// ---------------------------------------------------------------------------------------------
// Calibration

void WidgetOXAAOControl::show_calibration(bool calibrating)
{
    ui->CalibrType->setEnabled(!calibrating);
    ui->CalibrNum->setEnabled(!calibrating);
    if (!calibrating)
        ui->CalibrVal->clear();
    ui->CalibrVal->setEnabled(calibrating);
    ui->SaveButton->setEnabled(calibrating);
    ui->StartButton->setText(calibrating ? QStringLiteral("Закончить") : QStringLiteral("Начать"));
}

void WidgetOXAAOControl::toggle_calibr()
{
    if (!refresh_.CalibrState)
        calibr_start();
    else
        calibr_stop();
}

void WidgetOXAAOControl::calibr_start()
{
    if (!oxa_kavo)
        return;
    stop_updating();
    const RefreshResume resume(*this);
    const oxa_kavo::VadIVAZCalibCmnd command =
        oxa_kavo::VadIVAZCalibCmnd::decode(ui->CalibrType->currentData().toInt());
    refresh_.calibr_started_after = oxa_kavo->last_refresh_started();
    if (!write_succeeded(
            oxa_kavo->send_calibrate_cmnd(command, ui->CalibrNum->currentData().toInt())))
        return;
    console::print_line("Начали калибровку");
    refresh_.CalibrState = true;
    show_calibration(true);
    calibr_value_edited_ = false;
}

void WidgetOXAAOControl::calibr_stop()
{
    // Idle before the controls change: the value box that loses the focus writes nothing.
    refresh_.CalibrState = false;
    show_calibration(false);
    if (!oxa_kavo)
        return;
    stop_updating();
    const RefreshResume resume(*this);
    if (write_succeeded(oxa_kavo->send_calibrate_cmnd(oxa_kavo::VadIVAZCalibCmnd::STOP,
                                                      ui->CalibrNum->currentData().toInt())))
        console::print_line("Закончили калибровку");
}

void WidgetOXAAOControl::save_calibr()
{
    if (!oxa_kavo || !refresh_.CalibrState)
        return;
    console::print_line("Сохранение калибровки");
    if (!write_succeeded(oxa_kavo->send_calibrate_cmnd(
            oxa_kavo::VadIVAZCalibCmnd::STOP_AND_SAVE, ui->CalibrNum->currentData().toInt())))
        return;
    calibr_stop();
}

void WidgetOXAAOControl::set_calibr_value(int value)
{
    if (!oxa_kavo)
        return;
    try {
        stop_updating();
        const RefreshResume resume(*this);
        // Offsets are signed and go as their 16-bit code; a gain is a plain word.
        if (ui->CalibrType->currentData().toInt() == oxa_kavo::VadIVAZCalibType::OFFSET)
            value = modbus_client->cnv_int_to_int16(value);
        else if (value < 0)
            throw std::invalid_argument("Значение калибровки усиления вне диапазона 0-32767: " +
                                        std::to_string(value));
        write_succeeded(oxa_kavo->set_calibr_value(value));
    } catch (...) {
        guarded([] {
            console::print_line("Error setting calibration value: " +
                                error_text(std::current_exception()));
        });
    }
}

// ---------------------------------------------------------------------------------------------
// Output value entry

QLineEdit* WidgetOXAAOControl::value_field(int channel) const
{
    QLineEdit* const fields[oxa_kavo::OUTPUTS] = {ui->Value1, ui->Value2, ui->Value3, ui->Value4};
    oxa_kavo::check_output(channel);
    return fields[channel - 1];
}

bool WidgetOXAAOControl::write_succeeded(ModbusStatus status) const
{
    if (status == ModbusStatus::SUCCESS)
        return true;
    console::print_line(modbus_client->get_status_message(status));
    return false;
}

void WidgetOXAAOControl::set_output_value(int channel, const QString& value)
{
    if (!oxa_kavo)
        return;
    const RefreshResume resume(*this);
    QLineEdit* field = nullptr;
    QString last_value = oxaao_units::format_physical(0.0);
    try {
        field = value_field(channel);
        const VadIVAZRanges range = oxa_kavo->get_output_range(channel);
        // No limits to keep the value within (the field is disabled for such an output).
        if (!range.known())
            return;
        last_value = oxaao_units::code_text(oxa_kavo->get_output_value(channel), range);

        const std::optional<double> number = oxaao_units::parse_number(value);
        if (!number)
            throw std::invalid_argument(oxaao_units::not_a_number_text(value));
        const double v =
            range == VadIVAZRanges::RANGE_OFF ? *number : kept_in_range(*number, range);
        const int raw = oxaao_units::physical_to_raw(v, range);

        const QString shown = oxaao_units::format_physical(v);
        if (field->text() != shown) {
            const QSignalBlocker blocker(field);
            field->setText(shown);
        }
        write_succeeded(oxa_kavo->set_output_value(channel, raw));
    } catch (const std::invalid_argument& e) {
        console::print_line(std::string("Input error: ") + e.what());
        if (field) {
            const QSignalBlocker blocker(field);
            field->setText(last_value);
        }
    } catch (...) {
        console::print_line("System error: " + error_text(std::current_exception()));
    }
}

// ---------------------------------------------------------------------------------------------
// Conversion

VadIVAZRanges WidgetOXAAOControl::output_range(int channel) const
{
    oxa_kavo::check_output(channel);
    if (!oxa_kavo)
        return VadIVAZRanges::RANGE_OFF;
    return oxa_kavo->get_output_range(channel);
}

int WidgetOXAAOControl::physical_to_raw(double value, int channel) const
{
    return oxaao_units::physical_to_raw(value, output_range(channel));
}

double WidgetOXAAOControl::raw_to_physical(int value, int channel) const
{
    return oxaao_units::raw_to_physical(value, output_range(channel));
}

// ---------------------------------------------------------------------------------------------
// Refresh cycle

void WidgetOXAAOControl::init_updating()
{
    qRegisterMetaType<Report>("oxa_kavo::VadIVAZ::Report");
    connect(&update_timer, &QTimer::timeout, this,
            [this] { guarded([this] { _update_callback(); }); });
    place_retry_timer_.setSingleShot(true);
    place_retry_timer_.setTimerType(Qt::PreciseTimer);
    place_retry_timer_.setInterval(PLACE_RETRY_PAUSE);
    connect(&place_retry_timer_, &QTimer::timeout, this,
            [this] { guarded([this] { place_attempt(); }); });
    refresh_._update_in_progress = false;
    connect(this, &WidgetOXAAOControl::registers_updated, this, &WidgetOXAAOControl::on_report,
            Qt::QueuedConnection);
}

void WidgetOXAAOControl::start_updating(int interval)
{
    if (!oxa_kavo || update_timer.isActive())
        return;
    update_timer.start(interval);
}

void WidgetOXAAOControl::stop_updating()
{
    update_timer.stop();
    // The attempts of a placement run on this same thread, from the retry timer: cancelling
    // them leaves nothing to wait for.
    end_placement();
}

void WidgetOXAAOControl::restart_updating(int interval)
{
    stop_updating();
    start_updating(interval);
}

void WidgetOXAAOControl::_update_callback()
{
    if (!refresh_._update_in_progress)
        update_registers_async();
}

bool WidgetOXAAOControl::update_registers_async()
{
    if (refresh_._update_in_progress || !oxa_kavo)
        return false;
    refresh_._update_in_progress = true;
    refresh_.place_attempts_left = PLACE_ATTEMPTS;
    return place_attempt();
}

oxa_kavo::ReadFlags WidgetOXAAOControl::RefreshBook::flags() const
{
    oxa_kavo::ReadFlags flags;
    // The identity is asked for until it has been read once.
    flags.read_info = SettUpdate || !identity_read;
    flags.read_settings = SettUpdate;
    flags.read_state = true;
    flags.read_values = true;
    flags.read_calibr = CalibrState;
    return flags;
}

bool WidgetOXAAOControl::RefreshBook::settings_current(const Report& report) const
{
    // Read, and by a refresh that started after they were last asked for.
    return report.read.read_settings && report.number > settings_requested_after;
}

bool WidgetOXAAOControl::RefreshBook::calibr_current(const Report& report) const
{
    // Read after the calibration began.
    return report.read.read_calibr && report.number > calibr_started_after;
}

bool WidgetOXAAOControl::place_attempt()
{
    if (!refresh_._update_in_progress || !oxa_kavo) {
        end_placement();
        return false;
    }
    --refresh_.place_attempts_left;
    const oxa_kavo::ReadFlags flags = refresh_.flags();
    // Runs on the refresh thread. The panel outlives it: the driver's close (before the panel
    // goes) cancels it and waits for one that is running.
    const VadIVAZ::Completion completion = [this](const Report& report) {
        on_registers_updated(report);
    };
    bool placed = false;
    try {
        placed = oxa_kavo->update_registers_async(completion, flags);
    } catch (...) {
        end_placement();
        throw;
    }
    if (placed) {
        end_placement();
        return true;
    }
    if (refresh_.place_attempts_left > 0)
        place_retry_timer_.start();
    else
        end_placement();
    return false;
}

void WidgetOXAAOControl::end_placement()
{
    place_retry_timer_.stop();
    refresh_.place_attempts_left = 0;
    refresh_._update_in_progress = false;
}

void WidgetOXAAOControl::on_registers_updated(const Report& report)
{
    emit registers_updated(report);
}

void WidgetOXAAOControl::request_settings_read()
{
    refresh_.SettUpdate = true;
    refresh_.settings_requested_after = oxa_kavo ? oxa_kavo->last_refresh_started() : 0;
}

void WidgetOXAAOControl::on_report(const Report& report)
{
    update_ui_from_device(report.data, refresh_.settings_current(report),
                          refresh_.calibr_current(report), report.read.read_info);
}

void WidgetOXAAOControl::update_ui_from_device(const DeviceData& data, bool read_settings,
                                               bool read_calibr, bool read_info)
{
    if (!oxa_kavo)
        return;
    try {
        if (read_info) {
            refresh_.identity_read = true;
            ui->fw_version->setText(QString::fromStdString(data.info.fw_version));
        }
        if (refresh_.SettUpdate && read_settings) {
            refresh_.SettUpdate = false;
            editor_->show_read(data.settings);
            // The reset follows the module's setting; the editor may hold an edit of it.
            ui->sw_timer_rst_btn->setEnabled(data.settings.timer.enabled);
            // The editor now holds the module's settings: a save compares with them.
            ui->SaveSettButton->setEnabled(true);
        }
        paint_outputs(data);

        const oxa_kavo::SWTimerSettings& timer = data.settings.timer;
        if (!timer.enabled)
            ui->sw_timer_state->setText(TEXT_OFF);
        else
            ui->sw_timer_state->setText(data.state.sw_timer_triggered ? TEXT_TRIPPED : TEXT_RUNNING);

        if (refresh_.CalibrState && read_calibr && !ui->CalibrVal->hasFocus()) {
            const oxa_kavo::CalibrRegs& calibr = data.calibr;
            int value = calibr.value;
            if (ui->CalibrType->currentData().toInt() == oxa_kavo::VadIVAZCalibType::OFFSET)
                value = modbus_client->cnv_int16_to_int(value);
            ui->CalibrVal->setValue(value);
            calibr_value_edited_ = false;
            // The module has left the calibration by itself.
            const bool calibrating = (calibr.state == oxa_kavo::VadIVAZCalibType::OFFSET ||
                                      calibr.state == oxa_kavo::VadIVAZCalibType::GAIN) &&
                                     calibr.channel >= 1 && calibr.channel <= oxa_kavo::OUTPUTS;
            if (!calibrating)
                calibr_stop();
        }

        ui->cmnd_cntr->setText(QString::number(data.state.request_counter));
    } catch (...) {
        guarded([] {
            console::print_line("Error updating UI: " + error_text(std::current_exception()));
        });
    }
}

void WidgetOXAAOControl::paint_outputs(const DeviceData& data)
{
    QLabel* const states[oxa_kavo::OUTPUTS] = {ui->ao1_state, ui->ao2_state, ui->ao3_state,
                                               ui->ao4_state};
    for (int n = 1; n <= oxa_kavo::OUTPUTS; ++n) {
        QLineEdit* field = value_field(n);
        QLabel* state = states[n - 1];
        // The range of this report: a range the module has not reported yet is off.
        const VadIVAZRanges range = data.settings.channels.at(n).range;
        if (!field->hasFocus())
            field->setText(oxaao_units::code_text(data.values.val.at(n), range));
        // An output in a range the program does not know works and shows its value (the scale
        // is the same in every range), but takes no value: its limits are not known.
        field->setEnabled(range.has_limits());
        if (range != VadIVAZRanges::RANGE_OFF)
            state->setText(data.state.channel_errors.at(n) ? TEXT_ERROR : TEXT_RUNNING);
        else
            state->setText(TEXT_OFF);
    }
}
