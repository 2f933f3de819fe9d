/*
 * Shows the module's communication and analog-input settings and writes back only the groups the
 * operator edited. The constructor builds `_user_modified`, one edit mark per field: five
 * communication fields, input mode and rate, then one per channel, in the order the COMM and
 * CONFIG positions assume. It raises the updater's read flags and notes the last refresh started.
 * `update_from_device` copies each group a fresh report read into the unedited fields and unlocks
 * the form after the first report that read both groups. `apply_settings` writes each marked group
 * whole and clears its marks. `_finish` runs once, from close, Esc or the destructor.
 */
#include "widgets/widget_dudada_settings.h"

#include "core/console.h"
#include "core/error_text.h"
#include "widgets/coded_list.h"
#include "widgets/text_fit.h"
#include "widgets/widget_oxaai_control.h"

#include "ui_widget_dudada_settings.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>

#include <exception>
#include <initializer_list>
#include <stdexcept>

using oxa_znip::DudADA;
using oxa_znip::DudADABaudRate;
using oxa_znip::DudADAInputMode;
using oxa_znip::DudADAInputRate;
using oxa_znip::DudADAParity;
using oxa_znip::DudADAProtocol;
using oxa_znip::DudADAStopBits;
using oxa_znip::ZuvIDARRanges;

namespace {

// Positions in the field list: the communication group, then the configuration group.
constexpr std::size_t COMM_FIRST = 0;
constexpr std::size_t COMM_COUNT = 5;
constexpr std::size_t CONFIG_FIRST = COMM_FIRST + COMM_COUNT;
// Input mode and rate plus one entry per channel, so channel box p (from 0) is entry CONFIG_FIRST
// + 2 + p: ChnlType1 is entry 7.
constexpr std::size_t CONFIG_COUNT = 2 + DudADA::CHANNEL_COUNT;

// The members in code order, and room for a code of the module's that none of them has.
template <typename E>
void fill(QComboBox* box)
{
    coded_list::fill<E>(box);
    // Widened also for the texts the box may show later, so a later item is not cut either.
    text_fit::fit_list(box, coded_list::later_texts<E>());
}

// Shows `value` in `box` without taking it for an edit; a code that no member has shows as
// unknown.
template <typename E>
void show_code(QComboBox* box, E value)
{
    // With signals blocked, currentIndexChanged does not fire, so the shown value neither marks
    // the field as edited nor runs `_input_mode_changed`.
    const QSignalBlocker quiet(box);
    coded_list::show(box, value);
}

} // namespace

SettingsWindow::SettingsWindow(std::shared_ptr<DudADA> driver, QWidget* parent) : QDialog(parent)
{
    if (!driver)
        throw std::invalid_argument("Modbus client cannot be None");
    // The order must match COMM_FIRST and CONFIG_FIRST: the five communication fields, then the
    // two configuration fields.
    for (const char* name :
         {"DevAddress", "Speed", "Protocol", "Parity", "StopBits", "InputMode", "InputRate"})
        _user_modified.emplace_back(QString::fromLatin1(name), false);
    for (int n = 1; n <= DudADA::CHANNEL_COUNT; ++n)
        _user_modified.emplace_back(QStringLiteral("ChnlType%1").arg(n), false);

    // Writes go through this updater's `device`; `driver` serves only to find the updater.
    updater = WidgetDUDADAControl::registered_updater(*driver);
    updater->set_flag("read_comm", true);
    updater->set_flag("read_ai_config", true);
    // A refresh numbered up to this one may have taken its flags before they were raised.
    fresh_after_ = updater->device->last_refresh_started();
    connect(updater.get(), &DeviceUpdater::data_updated, this,
            &SettingsWindow::update_from_device);

    ui = std::make_unique<Ui_SettingsWindow>();
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Настройки"));
    _setup_ui();
    // The fields stay locked until a report has filled both groups, so nothing half-known can be
    // written.
    flg_1st_update = false;
    set_ui_enabled(false);
    // Return in a field only finishes the value: as the dialog's default button the write button
    // would send a half-made edit (a new address moves the module away at once).
    no_default_button(*this);
    connect(ui->BtnSaveSettDevice, &QPushButton::clicked, this, &SettingsWindow::apply_settings);
}

SettingsWindow::~SettingsWindow()
{
    _finish();
}

void SettingsWindow::_setup_ui()
{
    ui->DevAddress->setRange(1, 247);
    // Each list as wide as its texts need in the window's font (fill): the form's width limits
    // are narrower than some of them in the usual fonts here.
    fill<DudADABaudRate>(ui->Speed);
    fill<DudADAProtocol>(ui->Protocol);
    fill<DudADAParity>(ui->Parity);
    fill<DudADAStopBits>(ui->StopBits);
    fill<DudADAInputMode>(ui->InputMode);
    fill<DudADAInputRate>(ui->InputRate);
    for (int n = 1; n <= DudADA::CHANNEL_COUNT; ++n) {
        const QString name = QStringLiteral("ChnlType%1").arg(n);
        QComboBox* box = findChild<QComboBox*>(name);
        if (!box)
            throw std::logic_error("В форме нет элемента " + name.toStdString());
        // Kept from 0 so that entry p lines up with `data.ai_ranges` and the mark at CONFIG_FIRST
        // + 2 + p.
        channel_types_[static_cast<std::size_t>(n - 1)] = box;
        fill<ZuvIDARRanges>(box);
    }

    // Only now, with every item in place, so that filling the boxes marks nothing.
    const auto marks = [this](const QString& name) {
        // Each slot keeps its own copy of the field name.
        return [this, name] { _mark_modified(name); };
    };
    connect(ui->DevAddress, &QSpinBox::valueChanged, this, marks(QStringLiteral("DevAddress")));
    connect(ui->Speed, &QComboBox::currentIndexChanged, this, marks(QStringLiteral("Speed")));
    connect(ui->Protocol, &QComboBox::currentIndexChanged, this, marks(QStringLiteral("Protocol")));
    connect(ui->Parity, &QComboBox::currentIndexChanged, this, marks(QStringLiteral("Parity")));
    connect(ui->StopBits, &QComboBox::currentIndexChanged, this, marks(QStringLiteral("StopBits")));
    connect(ui->InputMode, &QComboBox::currentIndexChanged, this,
            marks(QStringLiteral("InputMode")));
    // A second connection to the same signal: besides marking, a new mode locks or frees the
    // channel boxes at once.
    connect(ui->InputMode, &QComboBox::currentIndexChanged, this,
            &SettingsWindow::_input_mode_changed);
    connect(ui->InputRate, &QComboBox::currentIndexChanged, this,
            marks(QStringLiteral("InputRate")));
    for (int n = 1; n <= DudADA::CHANNEL_COUNT; ++n)
        connect(channel_types_[static_cast<std::size_t>(n - 1)], &QComboBox::currentIndexChanged,
                this, marks(QStringLiteral("ChnlType%1").arg(n)));
}

void SettingsWindow::set_ui_enabled(bool enabled)
{
    for (QWidget* w : std::initializer_list<QWidget*>{ui->DevAddress, ui->Speed, ui->Protocol,
                                                       ui->Parity, ui->StopBits, ui->InputMode,
                                                       ui->InputRate, ui->BtnSaveSettDevice})
        w->setEnabled(enabled);
    // Enabling frees every channel box, so the input mode's limit has to be applied again
    // afterwards.
    for (QComboBox* box : channel_types_)
        box->setEnabled(enabled);
}

void SettingsWindow::_mark_modified(const QString& name)
{
    // An unknown name marks nothing.
    for (auto& [field, marked] : _user_modified)
        if (field == name)
            marked = true;
}

bool SettingsWindow::is_modified(const QString& name) const
{
    // A name not in the list counts as unedited.
    for (const auto& [field, marked] : _user_modified)
        if (field == name)
            return marked;
    return false;
}

// Clears the marks of one group, entries first to first + count - 1, once that group has been
// written.
void SettingsWindow::_unmark(std::size_t first, std::size_t count)
{
    for (std::size_t i = first; i < first + count; ++i)
        _user_modified[i].second = false;
}

bool SettingsWindow::_any_marked(std::size_t first, std::size_t count) const
{
    for (std::size_t i = first; i < first + count; ++i)
        if (_user_modified[i].second)
            return true;
    return false;
}

void SettingsWindow::_input_mode_changed()
{
    try {
        // If reading the selection throws, the field is not marked, the channel boxes keep their
        // state and the error is printed.
        const DudADAInputMode mode = coded_list::selected<DudADAInputMode>(ui->InputMode);
        _mark_modified(QStringLiteral("InputMode"));
        update_channel_enabled_state(mode);
    } catch (...) {
        console::print_line("Ошибка выбора режима входов: " + error_text(std::current_exception()));
    }
}

void SettingsWindow::update_channel_enabled_state(DudADAInputMode input_mode)
{
    // Differential input uses only the first half of the channels: if CHANNEL_COUNT were 8, boxes
    // 1 to 4 stay enabled and 5 to 8 are locked.
    const int usable = input_mode == DudADAInputMode::DIFFERENTIAL ? DudADA::CHANNEL_COUNT / 2
                                                                   : DudADA::CHANNEL_COUNT;
    for (int i = 1; i <= DudADA::CHANNEL_COUNT; ++i)
        channel_types_[static_cast<std::size_t>(i - 1)]->setEnabled(i <= usable);
}

void SettingsWindow::update_from_device(const DudADA::Report& report)
{
    // A call that was already queued when the window ended is still delivered.
    if (finished_)
        return;
    try {
        // A refresh started before the flags were raised or before the last write may show the
        // module as it was before.
        if (report.number <= fresh_after_)
            return;
        const oxa_znip::DeviceData& data = report.data;
        // Until the form is unlocked only a report that read both groups counts, so every field is
        // filled at once.
        if (!flg_1st_update && !(report.read.read_comm && report.read.read_ai_config))
            return;

        // Each group from the reports that really read it: the others carry older values.
        if (report.read.read_comm) {
            if (!is_modified(QStringLiteral("DevAddress"))) {
                const QSignalBlocker quiet(ui->DevAddress);
                // Blocked so that the device's value does not mark the field as edited.
                ui->DevAddress->setValue(data.communication.address);
            }
            if (!is_modified(QStringLiteral("Speed")))
                show_code(ui->Speed, data.communication.baudrate);
            if (!is_modified(QStringLiteral("Protocol")))
                show_code(ui->Protocol, data.communication.protocol);
            if (!is_modified(QStringLiteral("Parity")))
                show_code(ui->Parity, data.communication.parity);
            if (!is_modified(QStringLiteral("StopBits")))
                show_code(ui->StopBits, data.communication.stop_bits);
        }
        if (report.read.read_ai_config) {
            if (!is_modified(QStringLiteral("InputMode"))) {
                show_code(ui->InputMode, data.ai_mode);
                // Only when the operator has not chosen a mode; a chosen one already set the boxes
                // through `_input_mode_changed`.
                update_channel_enabled_state(data.ai_mode);
            }
            if (!is_modified(QStringLiteral("InputRate")))
                show_code(ui->InputRate, data.ai_rate);
            // Channel boxes are matched to their marks by position, not by name.
            for (std::size_t p = 0; p < channel_types_.size(); ++p)
                if (!_user_modified[CONFIG_FIRST + 2 + p].second)
                    show_code(channel_types_[p], data.ai_ranges.at(p));
        }

        if (!flg_1st_update) {
            flg_1st_update = true;
            // Unlocking enables every channel box, so the module's input mode limits them again
            // right after.
            set_ui_enabled(true);
            update_channel_enabled_state(data.ai_mode);
        }
    } catch (...) {
        console::print_line("Ошибка обновления настроек: " + error_text(std::current_exception()));
    }
}

void SettingsWindow::apply_settings()
{
    try {
        DudADA& device = *updater->device;
        bool written = false;

        // The whole configuration group is written together: mode, rate and every channel's range,
        // with unedited fields giving back what the module reported.
        if (_any_marked(CONFIG_FIRST, CONFIG_COUNT)) {
            // A field left as shown gives the module's code back, also one no member has.
            const DudADAInputMode mode = coded_list::selected<DudADAInputMode>(ui->InputMode);
            const DudADAInputRate rate = coded_list::selected<DudADAInputRate>(ui->InputRate);
            std::vector<int> ranges;
            for (const QComboBox* box : channel_types_)
                ranges.push_back(box->currentData().toInt());
            if (device.write_ai_config(ranges, mode, rate)) {
                console::print_line("Параметры AI записаны успешно");
                // A refused write keeps the marks: the operator's values stay shown, are not
                // overwritten by reports, and the next Save tries again.
                _unmark(CONFIG_FIRST, CONFIG_COUNT);
                written = true;
            } else {
                console::print_line("Ошибка записи конфигурации AI");
            }
        }

        // The configuration goes first, while the module still answers at the address it had; a
        // new address in this group moves it at once.
        if (_any_marked(COMM_FIRST, COMM_COUNT)) {
            const int address = ui->DevAddress->value();
            const DudADABaudRate baudrate = coded_list::selected<DudADABaudRate>(ui->Speed);
            const DudADAProtocol protocol = coded_list::selected<DudADAProtocol>(ui->Protocol);
            const DudADAParity parity = coded_list::selected<DudADAParity>(ui->Parity);
            const DudADAStopBits stop_bits = coded_list::selected<DudADAStopBits>(ui->StopBits);
            if (device.write_communication(address, baudrate, protocol, parity, stop_bits)) {
                console::print_line("Параметры связи записаны успешно");
                _unmark(COMM_FIRST, COMM_COUNT);
                written = true;
            } else {
                console::print_line("Ошибка записи параметров связи");
            }
        }

        // A refresh under way now may have read the module before the write reached it.
        if (written)
            fresh_after_ = device.last_refresh_started();
    } catch (...) {
        console::print_line("Ошибка записи настроек: " + error_text(std::current_exception()));
    }
}

void SettingsWindow::_finish()
{
    // Close, Esc and the destructor all reach this; the flags are lowered once.
    if (finished_)
        return;
    finished_ = true;
    // A constructor that threw before the updater was found leaves nothing to undo.
    if (!updater)
        return;
    updater->set_flag("read_comm", false);
    updater->set_flag("read_ai_config", false);
    // Reports already queued still arrive; `finished_` turns them away.
    disconnect(updater.get(), &DeviceUpdater::data_updated, this,
               &SettingsWindow::update_from_device);
}

void SettingsWindow::closeEvent(QCloseEvent* event)
{
    _finish();
    QDialog::closeEvent(event);
}

void SettingsWindow::done(int result)
{
    _finish();
    QDialog::done(result);
}
