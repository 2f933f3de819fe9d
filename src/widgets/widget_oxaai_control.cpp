#include "widgets/widget_oxaai_control.h"

#include "core/console.h"
#include "core/error_text.h"
#include "core/modbus_client.h"
#include "widgets/coded_list.h"
#include "widgets/text_fit.h"
#include "widgets/widget_dudada_calibr.h"
#include "widgets/widget_dudada_settings.h"

#include "ui_widget_dudada_measure.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <charconv>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

using oxa_znip::DudADA;
using oxa_znip::DudADAInputMode;
using oxa_znip::ZuvIDARRanges;

namespace {

// A widget of the form by its object name; the form always has it.
template <typename W>
W* form_widget(QWidget* top, const QString& name)
{
    W* widget = top->findChild<W*>(name, Qt::FindChildrenRecursively);
    if (!widget)
        throw std::logic_error("В форме нет элемента " + name.toStdString());
    return widget;
}

} // namespace

QString measurement_text(double value, ZuvIDARRanges range)
{
    // A range the program does not know has no scale: the module's reading means nothing here.
    if (!range.known())
        return QStringLiteral("?");
    double shown = value;
    const char* unit = "В";
    switch (range.value()) {
    case ZuvIDARRanges::RANGE_N20_20mA:
        unit = "мА";
        break;
    case ZuvIDARRanges::RANGE_N300_300mV:
    case ZuvIDARRanges::RANGE_N150_150mV:
        shown = value * 1000.0;
        unit = "мВ";
        break;
    default:
        break;
    }
    // std::to_chars keeps the sign of a negative zero and ignores the C library locale.
    char buf[400];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, shown, std::chars_format::fixed, 3);
    const QString number = ec == std::errc() ? QString::fromLatin1(buf, int(end - buf))
                                             : QString::number(shown, 'g');
    return number + QLatin1Char(' ') + QString::fromUtf8(unit);
}

void no_default_button(QDialog& dialog)
{
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
}

// ---------------------------------------------------------------------------------------------
// Updater registry

WidgetDUDADAControl::UpdaterRegistry& WidgetDUDADAControl::_updater_registry()
{
    static UpdaterRegistry registry;
    return registry;
}

std::shared_ptr<DeviceUpdater> WidgetDUDADAControl::registered_updater(const DudADA& driver)
{
    const auto it = _updater_registry().find({driver.client().get(), driver.address()});
    if (it == _updater_registry().end())
        throw std::out_of_range("Нет опроса устройства с адресом " +
                                std::to_string(driver.address()));
    return it->second;
}

// ---------------------------------------------------------------------------------------------
// Panel

WidgetDUDADAControl::WidgetDUDADAControl(std::shared_ptr<ModbusClient> client, int address_,
                                         QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui_WidgetDUDADAMeas>())
{
    ui->setupUi(this);
    if (!client)
        throw std::invalid_argument("Modbus client cannot be None");
    if (address_ < 0 || address_ > 247)
        throw std::invalid_argument("Invalid Modbus address");

    fw_version_ = form_widget<QLabel>(this, QStringLiteral("fw_version"));
    cmnd_cntr_ = form_widget<QLabel>(this, QStringLiteral("cmnd_cntr"));
    settings_button_ = form_widget<QPushButton>(this, QStringLiteral("settingsButton"));
    calibration_button_ = form_widget<QPushButton>(this, QStringLiteral("calibrationButton"));
    for (int n = 1; n <= DudADA::CHANNEL_COUNT; ++n) {
        value_labels_[n - 1] = form_widget<QLabel>(this, QStringLiteral("VoltAI_%1").arg(n));
        range_labels_[n - 1] = form_widget<QLabel>(this, QStringLiteral("ModeAI_%1").arg(n));
    }
    // A range label shows any range's text, or the fallback text of a code the program does not
    // know; the frame of the rows grows past its width limit where that needs more.
    QStringList range_texts = coded_list::later_texts<ZuvIDARRanges>();
    for (const ZuvIDARRanges& range : ZuvIDARRanges::members())
        range_texts << coded_list::text_of(range);
    for (QLabel* label : range_labels_)
        text_fit::fit_label(label, range_texts);
    text_fit::let_frames_grow(this);

    modbus_client = std::move(client);
    address = address_;
    oxa_znip = std::make_shared<DudADA>(modbus_client, address);

    const UpdaterKey key{modbus_client.get(), address};
    UpdaterRegistry& registry = _updater_registry();
    if (registry.find(key) == registry.end())
        registry.emplace(key, std::make_shared<DeviceUpdater>(oxa_znip));
    updater = registry.at(key);
    connect(updater.get(), &DeviceUpdater::data_updated, this,
            &WidgetDUDADAControl::update_ui_from_device);

    settings_button_->setEnabled(false);
    calibration_button_->setEnabled(false);
    connect(settings_button_, &QPushButton::clicked, this, &WidgetDUDADAControl::open_settings);
    connect(calibration_button_, &QPushButton::clicked, this,
            &WidgetDUDADAControl::open_calibration);
    first_update = true;
}

WidgetDUDADAControl::~WidgetDUDADAControl()
{
    close();
}

void WidgetDUDADAControl::close()
{
    if (oxa_znip) {
        oxa_znip->close();
        oxa_znip.reset();
    }
    UpdaterRegistry& registry = _updater_registry();
    const auto it = registry.find({modbus_client.get(), address});
    if (it != registry.end()) {
        const std::shared_ptr<DeviceUpdater> registered = std::move(it->second);
        registry.erase(it);
        registered->close();
    }
}

// A new dialog of class D for the panel's driver, child of the panel, run modally and deleted
// when it has ended. One that cannot be built (no driver after close(), no updater registered for
// it) opens nothing; the reason goes to standard output.
template <typename D>
void WidgetDUDADAControl::_run_dialog(std::string_view what)
{
    QPointer<WidgetDUDADAControl> panel(this);
    QPointer<D> dialog;
    dialog_running_ = true;
    try {
        dialog = new D(oxa_znip, this);
    } catch (...) {
        dialog_running_ = false;
        console::print_line("Окно " + std::string(what) + " не открыто: " +
                            error_text(std::current_exception()));
        return;
    }
    dialog->exec();
    // The panel may have gone while the dialog ran; its children went with it.
    if (!panel)
        return;
    if (dialog)
        dialog->deleteLater();
    dialog_running_ = false;
    _dialog_ended();
}

void WidgetDUDADAControl::open_settings()
{
    _run_dialog<SettingsWindow>("настроек");
}

void WidgetDUDADAControl::open_calibration()
{
    _run_dialog<CalibrationWindow>("калибровки");
}

void WidgetDUDADAControl::update_ui_from_device(const DudADA::Report& report)
{
    try {
        if (first_update)
            _take_first_data(report);

        const oxa_znip::DeviceData& data = report.data;
        cmnd_cntr_->setText(QString::number(data.request_counter));
        const bool differential = data.ai_mode == DudADAInputMode::DIFFERENTIAL;
        const int enabled_rows = differential ? DudADA::CHANNEL_COUNT / 2 : DudADA::CHANNEL_COUNT;
        // Each reading by the range it was measured in: both from this report.
        for (int i = 0; i < DudADA::CHANNEL_COUNT; ++i) {
            const double value = DudADA::real_value(data, i);
            const ZuvIDARRanges range = data.ai_ranges.at(i);
            value_labels_[i]->setText(measurement_text(value, range));
            value_labels_[i]->setEnabled(i < enabled_rows);
            range_labels_[i]->setText(QString::fromStdString(range.text()));
            range_labels_[i]->setEnabled(i < enabled_rows);
        }
    } catch (...) {
        console::print_line("Ошибка обновления UI: " + error_text(std::current_exception()));
    }
}

// A refresh that fails stops at its first unanswered read and still reports, so each group counts
// only once a report says it was read: the flags of the groups not yet read stay raised and the
// firmware label keeps its "?" until then. The buttons do not wait for that: a module that
// refuses one group must not keep its dialogs out of reach.
void WidgetDUDADAControl::_take_first_data(const DudADA::Report& report)
{
    settings_button_->setEnabled(true);
    calibration_button_->setEnabled(true);
    if (fw_version_pending_ && report.read.read_info) {
        fw_version_->setText(QString::fromStdString(report.data.info.fw_version));
        fw_version_pending_ = false;
    }
    bool unread = fw_version_pending_;
    for (FirstGroup& group : first_groups_) {
        // A flag that is already lowered (with none of this panel's dialogs open) was lowered by
        // another panel of this key after its own first data: that group has been read.
        const bool lowered_elsewhere =
            !dialog_running_ && updater->get_flag(group.flag) == false;
        if (group.unread && (report.read.*group.read || lowered_elsewhere)) {
            group.unread = false;
            if (dialog_running_)
                group.lower_later = true;
            else
                updater->set_flag(group.flag, false);
        }
        unread = unread || group.unread;
    }
    first_update = unread;
}

void WidgetDUDADAControl::_dialog_ended()
{
    for (FirstGroup& group : first_groups_) {
        if (group.unread) {
            updater->set_flag(group.flag, true);
        } else if (group.lower_later) {
            updater->set_flag(group.flag, false);
            group.lower_later = false;
        }
    }
}
