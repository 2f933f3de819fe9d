#include "widgets/widget_dudada_calibr.h"

#include "core/console.h"
#include "core/error_text.h"
#include "core/modbus_client.h"
#include "widgets/coded_list.h"
#include "widgets/text_fit.h"
#include "widgets/widget_oxaai_control.h"

#include "ui_widget_dudada_calibr.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

using oxa_znip::DudADAInputMode;
using oxa_znip::ZuvIDARCalibCmnd;
using oxa_znip::ZuvIDARCalibType;
using oxa_znip::ZuvIDARRanges;

namespace {

// The command codes by which the module reports a running calibration.
bool is_running(int command)
{
    return ZuvIDARCalibType::is_member(command);
}

// Selects the item whose data is `code`; no such item leaves the selection as it is.
void select_data(QComboBox* box, int code)
{
    const int index = box->findData(code);
    if (index >= 0)
        box->setCurrentIndex(index);
}

} // namespace

CalibrationWindow::CalibrationWindow(std::shared_ptr<oxa_znip::DudADA> driver, QWidget* parent)
    : QDialog(parent)
{
    if (!driver)
        throw std::invalid_argument("Modbus client cannot be None");
    CalibrState = false;
    DudADA = std::move(driver);
    updater = WidgetDUDADAControl::registered_updater(*DudADA);
    updater->set_flag("read_calibr", true);
    updater->set_flag("read_ai_config", true);
    // A refresh numbered up to this one may have taken its flags before they were raised.
    fresh_after_ = updater->device->last_refresh_started();
    connect(updater.get(), &DeviceUpdater::data_updated, this,
            &CalibrationWindow::update_calibration_data);

    ui = std::make_unique<Ui_CalibWindow>();
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Калибровка"));
    _setup_ui();

    // Return in the value box only finishes the number: a dialog's default button would end
    // (and store) the calibration.
    no_default_button(*this);
    connect(ui->StartButton, &QPushButton::clicked, this, &CalibrationWindow::toggle_calibr);
    connect(ui->SaveButton, &QPushButton::clicked, this, &CalibrationWindow::save_calibr);
    connect(ui->CalibrVal, &QSpinBox::valueChanged, this, [this](int value) {
        if (ui->CalibrVal->hasFocus())
            set_calibr_value(value);
    });
}

CalibrationWindow::~CalibrationWindow()
{
    _finish();
}

void CalibrationWindow::_setup_ui()
{
    coded_list::fill<ZuvIDARCalibType>(ui->CalibrType);
    ui->CalibrVal->setEnabled(false);
    ui->SaveButton->setEnabled(false);
    ui->measValue->setEnabled(false);
    ui->measValue->setText(QString());
    for (int n = 1; n <= oxa_znip::DudADA::CHANNEL_COUNT; ++n)
        ui->CalibrNum->addItem(QString::number(n), n);
    coded_list::fill<DudADAInputMode>(ui->InputMode);
    for (const ZuvIDARRanges& range : ZuvIDARRanges::members())
        if (range != ZuvIDARRanges::RANGE_OFF)
            ui->ChnlType->addItem(coded_list::text_of(range), range.code());
    // Each list as wide as its texts need in the window's font: the form's fixed widths are
    // narrower than some of them in the usual fonts here.
    for (QComboBox* box : findChildren<QComboBox*>())
        text_fit::fit_list(box);
}

void CalibrationWindow::_show_calibrating()
{
    ui->CalibrType->setEnabled(false);
    ui->CalibrNum->setEnabled(false);
    ui->ChnlType->setEnabled(false);
    ui->InputMode->setEnabled(false);
    ui->CalibrVal->setEnabled(true);
    ui->SaveButton->setEnabled(true);
    ui->measValue->setEnabled(true);
    ui->StartButton->setText(QStringLiteral("Закончить"));
}

void CalibrationWindow::_show_idle()
{
    ui->CalibrType->setEnabled(true);
    ui->CalibrNum->setEnabled(true);
    ui->ChnlType->setEnabled(true);
    ui->InputMode->setEnabled(true);
    {
        // The window's own value, not the operator's: never written.
        const QSignalBlocker quiet(ui->CalibrVal);
        ui->CalibrVal->setValue(0);
    }
    ui->CalibrVal->setEnabled(false);
    ui->SaveButton->setEnabled(false);
    ui->measValue->setEnabled(false);
    ui->measValue->setText(QString());
    ui->StartButton->setText(QStringLiteral("Начать"));
}

void CalibrationWindow::_after_command()
{
    fresh_after_ = updater->device->last_refresh_started();
}

void CalibrationWindow::calibr_start()
{
    _show_calibrating();
    updater->set_flag("read_calibr", true);
    const int current_channel = ui->CalibrNum->currentData().toInt();

    const DudADAInputMode mode = DudADAInputMode::decode(ui->InputMode->currentData().toInt());
    if (!DudADA->write_ai_mode(mode)) {
        console::print_line("Ошибка записи режима работы каналов");
        _show_idle();
        return;
    }
    console::print_line("InputMode изменён на: " + mode.text());

    std::vector<ZuvIDARRanges> ranges(oxa_znip::DudADA::CHANNEL_COUNT,
                                      ZuvIDARRanges::RANGE_OFF);
    const ZuvIDARRanges range = ZuvIDARRanges::decode(ui->ChnlType->currentData().toInt());
    ranges.at(static_cast<std::size_t>(current_channel - 1)) = range;
    try {
        DudADA->write_ai_ranges(ranges);
    } catch (...) {
        // The driver's own text, as an error of the operator's action.
        console::print_error_line(error_text(std::current_exception()));
        _show_idle();
        return;
    }
    console::print_line("Тип канала " + std::to_string(current_channel) +
                        " изменён на: " + range.text());

    const ZuvIDARCalibCmnd command =
        ZuvIDARCalibCmnd::decode(ui->CalibrType->currentData().toInt());
    const bool sent = DudADA->send_calibrate_cmnd(command, current_channel);
    _after_command();
    // A refused command still counts as started: the next report shows that none runs, and the
    // window stops.
    CalibrState = true;
    if (sent)
        console::print_line("Начали калибровку");
    else
        console::print_line("Ошибка отправки команды калибровки");
}

void CalibrationWindow::calibr_stop()
{
    _show_idle();
    updater->set_flag("read_calibr", true);
    const bool sent = DudADA->send_calibrate_cmnd(ZuvIDARCalibCmnd::STOP,
                                                  ui->CalibrNum->currentData().toInt());
    _after_command();
    CalibrState = false;
    if (sent)
        console::print_line("Закончили калибровку");
    else
        console::print_line("Ошибка отправки команды калибровки");
}

void CalibrationWindow::toggle_calibr()
{
    try {
        if (!CalibrState)
            calibr_start();
        else
            calibr_stop();
    } catch (...) {
        console::print_line("Ошибка калибровки: " + error_text(std::current_exception()));
        if (CalibrState)
            _show_calibrating();
        else
            _show_idle();
    }
}

void CalibrationWindow::save_calibr()
{
    try {
        const bool saved = DudADA->send_calibrate_cmnd(ZuvIDARCalibCmnd::STOP_AND_SAVE,
                                                       ui->CalibrNum->currentData().toInt());
        _after_command();
        if (!saved) {
            console::print_line("Ошибка сохранения калибровки");
            return;
        }
        calibr_stop();
        console::print_line("Сохранение калибровки");
    } catch (...) {
        console::print_line("Ошибка калибровки: " + error_text(std::current_exception()));
    }
}

const ModbusClient& CalibrationWindow::_link() const
{
    const std::shared_ptr<ModbusClient>& client = DudADA->client();
    if (!client)
        throw std::invalid_argument("Modbus client cannot be None");
    return *client;
}

void CalibrationWindow::set_calibr_value(int value)
{
    try {
        DudADA->set_calibr_value(_link().cnv_int_to_int16(value));
    } catch (...) {
        console::print_line("Error setting calibration value: " +
                            error_text(std::current_exception()));
    }
}

void CalibrationWindow::_resume(const oxa_znip::DeviceData& data, bool config_read)
{
    select_data(ui->CalibrType, data.calibr_command);
    select_data(ui->CalibrNum, data.calibr_channel);
    if (config_read) {
        select_data(ui->InputMode, data.ai_mode.code());
        const int channel = ui->CalibrNum->currentData().toInt();
        select_data(ui->ChnlType,
                    data.ai_ranges.at(static_cast<std::size_t>(channel - 1)).code());
    }
    _show_calibrating();
    updater->set_flag("read_calibr", true);
    CalibrState = true;
}

void CalibrationWindow::update_calibration_data(const oxa_znip::DudADA::Report& report)
{
    // A call that was already queued when the window ended is still delivered.
    if (finished_)
        return;
    try {
        // An older report, or one whose calibration registers were not read in this refresh,
        // may show the module as it was before the last command.
        if (report.number <= fresh_after_ || !report.read.read_calibr)
            return;
        const oxa_znip::DeviceData& data = report.data;
        const bool running = is_running(data.calibr_command);
        if (!CalibrState) {
            if (!running)
                return;
            _resume(data, report.read.read_ai_config);
        } else if (!running) {
            // The module ended the calibration by itself.
            calibr_stop();
        }

        select_data(ui->CalibrType, data.calibr_command);
        const int current_channel = ui->CalibrNum->currentData().toInt();
        if (report.read.read_ai_config) {
            select_data(ui->InputMode, data.ai_mode.code());
            select_data(ui->ChnlType,
                        data.ai_ranges.at(static_cast<std::size_t>(current_channel - 1)).code());
        }
        if (!ui->CalibrVal->hasFocus())
            ui->CalibrVal->setValue(_link().cnv_int16_to_int(data.calibr_value));

        // The reading by the range the list shows, unless the module's range of the channel is
        // one the program does not know: then the reading has no scale and shows no number. The
        // reading and the module's range both come from this report.
        const double value = oxa_znip::DudADA::real_value(data, current_channel - 1);
        const ZuvIDARRanges held = data.ai_ranges.at(static_cast<std::size_t>(current_channel - 1));
        const ZuvIDARRanges shown =
            held.known() ? ZuvIDARRanges::decode(ui->ChnlType->currentData().toInt()) : held;
        ui->measValue->setText(measurement_text(value, shown));
    } catch (...) {
        console::print_line("Ошибка обновления калибровки: " +
                            error_text(std::current_exception()));
    }
}

void CalibrationWindow::_finish()
{
    if (finished_)
        return;
    finished_ = true;
    if (!updater)
        return;
    updater->set_flag("read_calibr", false);
    disconnect(updater.get(), &DeviceUpdater::data_updated, this,
               &CalibrationWindow::update_calibration_data);
}

void CalibrationWindow::closeEvent(QCloseEvent* event)
{
    _finish();
    QDialog::closeEvent(event);
}

void CalibrationWindow::done(int result)
{
    _finish();
    QDialog::done(result);
}
