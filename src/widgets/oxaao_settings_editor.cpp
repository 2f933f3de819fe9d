#include "widgets/oxaao_settings_editor.h"

#include "widgets/coded_list.h"
#include "widgets/oxaao_units.h"

#include "ui_wdgt_sett_ao.h"
#include "ui_widget_oxaao_control.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>

#include <stdexcept>

using oxa_kavo::ChannelSettings;
using oxa_kavo::DeviceSettings;
using oxa_kavo::OxaKASlewRate;
using oxa_kavo::VadIVAZRanges;

namespace {

// The page caption is written with и and a combining breve in place of й.
const QString TEXT_PAGE_NAME = QStringLiteral("Настро\u0438\u0306ки выхода ");
const QString TEXT_TAB = QStringLiteral("AO");
// The fields as a refusal line names them.
const std::string FIELD_SAFE_VALUE = "безопасное значение";
const std::string FIELD_POWER_ON_VALUE = "значение при включении";

// The code of a list's current item; nothing while it has none.
std::optional<int> code_of(const QComboBox* box)
{
    bool ok = false;
    const int code = box->currentData().toInt(&ok);
    if (!ok)
        return std::nullopt;
    return code;
}

// Whether the slew-rate codes of `range` have a rate table: every range the program knows but
// RANGE_OFF.
bool has_rate_table(VadIVAZRanges range)
{
    return OxaKASlewRate::_get_range_values().count(range) != 0;
}

QString value_text(int code, VadIVAZRanges range)
{
    return oxaao_units::format_physical(oxaao_units::raw_to_physical(code, range));
}

// Shows `code` by `range` in a value field that shows what it was last painted with.
void paint_value(QLineEdit* field, QString& painted, int code, VadIVAZRanges range)
{
    if (field->text() != painted)
        return;
    painted = value_text(code, range);
    field->setText(painted);
}

// Shows `value` in a list that shows what it was last painted with.
template <typename E>
void paint_list(QComboBox* box, std::optional<int>& painted, E value)
{
    if (code_of(box) != painted)
        return;
    coded_list::show(box, value);
    painted = value.code();
}

// The value of a list the operator changed, or else `held`.
template <typename E>
E edited_or(const QComboBox* box, const std::optional<int>& painted, E held)
{
    const std::optional<int> code = code_of(box);
    return code && code != painted ? E::from_code(*code) : held;
}

} // namespace

OxaaoSettingsEditor::OxaaoSettingsEditor(Ui_WidgetOXAAOControl& ui) : ui_(ui) {}

OxaaoSettingsEditor::~OxaaoSettingsEditor() = default;

void OxaaoSettingsEditor::add_page(int n)
{
    auto sheet = std::make_unique<QWidget>();
    auto form = std::make_unique<Ui_ao_sett>();
    form->setupUi(sheet.get());
    form->Name->setText(TEXT_PAGE_NAME + QString::number(n));

    coded_list::fill<VadIVAZRanges>(form->Range);
    ui_update_SlewRate(form->SlewRate, VadIVAZRanges::decode(form->Range->currentData().toInt()));

    ui_.tabWidget->addTab(sheet.release(), TEXT_TAB + QString::number(n));
    ao_uis.push_back(std::move(form));
}

Ui_ao_sett& OxaaoSettingsEditor::page(int n) const
{
    if (n < 1 || n > int(ao_uis.size()))
        throw std::invalid_argument("Invalid channel number");
    return *ao_uis[size_t(n - 1)];
}

const DeviceSettings& OxaaoSettingsEditor::record() const
{
    static const DeviceSettings defaults;
    return held_ ? *held_ : defaults;
}

VadIVAZRanges OxaaoSettingsEditor::page_range(int n) const
{
    const std::optional<int> code = code_of(page(n).Range);
    return code ? VadIVAZRanges::from_code(*code) : VadIVAZRanges(VadIVAZRanges::RANGE_OFF);
}

bool OxaaoSettingsEditor::slew_rate_edited(int n) const
{
    const std::optional<int> code = code_of(page(n).SlewRate);
    return code && *code != painted_.outputs.at(size_t(n - 1)).slew_rate;
}

void OxaaoSettingsEditor::take_built_state()
{
    take_communication_as_painted();
    take_timer_as_painted();
    for (int n = 1; n <= int(ao_uis.size()); ++n)
        take_output_as_painted(n, ChannelSettings{});
}

void OxaaoSettingsEditor::take_communication_as_painted()
{
    painted_.address = ui_.DevAddress->value();
    painted_.baud_rate = code_of(ui_.Speed);
    painted_.protocol = code_of(ui_.Protocol);
    painted_.parity = code_of(ui_.Parity);
    painted_.stop_bits = code_of(ui_.StopBits);
}

void OxaaoSettingsEditor::take_timer_as_painted()
{
    painted_.timer_enabled = ui_.SwTimerEnbl->isChecked();
    painted_.timer_value = ui_.SwTimerTime->value();
}

void OxaaoSettingsEditor::take_output_as_painted(int n, const ChannelSettings& ch)
{
    const Ui_ao_sett& p = page(n);
    OutputPainted& painted = painted_.outputs.at(size_t(n - 1));
    painted.range = code_of(p.Range).value_or(painted.range);
    // An empty list (the output off) comes back with the output's code.
    painted.slew_rate = code_of(p.SlewRate).value_or(ch.slew_rate.code());
    painted.safe_value = p.SafeValue->text();
    painted.power_on_value = p.PowerOnValue->text();
}

void OxaaoSettingsEditor::show_read(const DeviceSettings& settings)
{
    held_ = settings;
    paint_communication(settings.communication);
    paint_timer(settings.timer);
    for (int n = 1; n <= int(ao_uis.size()); ++n)
        paint_output(n, settings.channels.at(n));
}

void OxaaoSettingsEditor::paint_communication(const oxa_kavo::DeviceCommunicationSettings& comm)
{
    if (ui_.DevAddress->value() == painted_.address) {
        ui_.DevAddress->setValue(comm.address);
        painted_.address = ui_.DevAddress->value();
    }
    // A code that no member has shows as unknown and stays the module's until the operator
    // chooses a member.
    paint_list(ui_.Speed, painted_.baud_rate, comm.baud_rate);
    paint_list(ui_.Protocol, painted_.protocol, comm.protocol);
    paint_list(ui_.Parity, painted_.parity, comm.parity);
    paint_list(ui_.StopBits, painted_.stop_bits, comm.stop_bits);
}

void OxaaoSettingsEditor::paint_timer(const oxa_kavo::SWTimerSettings& timer)
{
    if (ui_.SwTimerEnbl->isChecked() == painted_.timer_enabled) {
        ui_.SwTimerEnbl->setChecked(timer.enabled);
        painted_.timer_enabled = timer.enabled;
    }
    // The control holds 0.1 s to 10.0 s: a timeout beyond shows at the nearest limit.
    if (ui_.SwTimerTime->value() == painted_.timer_value) {
        ui_.SwTimerTime->setValue(timer.value);
        painted_.timer_value = ui_.SwTimerTime->value();
    }
    ui_.SwTimerTime->setEnabled(ui_.SwTimerEnbl->isChecked());
}

void OxaaoSettingsEditor::paint_output(int n, const ChannelSettings& ch)
{
    Ui_ao_sett& p = page(n);
    OutputPainted& painted = painted_.outputs.at(size_t(n - 1));
    // A new range refills the slew-rate list through the range handler.
    if (code_of(p.Range) == painted.range) {
        painted.range = ch.range.code();
        coded_list::show(p.Range, ch.range);
    }
    if (!slew_rate_edited(n)) {
        painted.slew_rate = ch.slew_rate.code();
        ui_update_SlewRate(p.SlewRate, page_range(n), ch.slew_rate);
    }
    paint_values(n);
}

void OxaaoSettingsEditor::paint_values(int n)
{
    if (!held_)
        return;
    const Ui_ao_sett& p = page(n);
    OutputPainted& painted = painted_.outputs.at(size_t(n - 1));
    const ChannelSettings& ch = held_->channels.at(n);
    const VadIVAZRanges range = page_range(n);
    paint_value(p.SafeValue, painted.safe_value, ch.safe_value, range);
    paint_value(p.PowerOnValue, painted.power_on_value, ch.power_on_value, range);
}

void OxaaoSettingsEditor::range_chosen(int n, VadIVAZRanges range)
{
    // A list filled from empty (the page showed the output off) takes the output's own code, so
    // that an output switched off and on again in the editor keeps it.
    QComboBox* slew_rates = page(n).SlewRate;
    std::optional<OxaKASlewRate> selected;
    if (slew_rates->count() == 0)
        selected = OxaKASlewRate::from_code(painted_.outputs.at(size_t(n - 1)).slew_rate);
    ui_update_SlewRate(slew_rates, range, selected);
    paint_values(n);
}

std::optional<int> OxaaoSettingsEditor::value_code(int n, const std::string& field,
                                                   const QString& text,
                                                   std::vector<std::string>& refused) const
{
    const std::string where =
        "Input error: выход " + std::to_string(n) + ", " + field + ": ";
    const std::optional<double> number = oxaao_units::parse_number(text);
    if (!number) {
        refused.push_back(where + "Невозможно преобразовать '" + text.toStdString() +
                          "' в число");
        return std::nullopt;
    }
    // Saved as typed, also beyond the range's nominal limits (outputs signal a fault so, e.g. 3.6
    // or 21 mA on a 4..20 mA loop), but not beyond what a code holds: its code would wrap.
    if (!oxaao_units::holds_code(*number)) {
        refused.push_back(where + oxaao_units::out_of_range_text(*number,
                                                                 oxaao_units::LOWEST_VALUE,
                                                                 oxaao_units::HIGHEST_VALUE));
        return std::nullopt;
    }
    return oxaao_units::physical_to_raw(*number, page_range(n));
}

OxaaoSettingsEditor::Changes OxaaoSettingsEditor::changes()
{
    const DeviceSettings& was = record();
    DeviceSettings next = was;
    Changes changes;

    oxa_kavo::DeviceCommunicationSettings& comm = next.communication;
    if (ui_.DevAddress->value() != painted_.address)
        comm.address = ui_.DevAddress->value();
    comm.baud_rate = edited_or(ui_.Speed, painted_.baud_rate, comm.baud_rate);
    comm.protocol = edited_or(ui_.Protocol, painted_.protocol, comm.protocol);
    comm.parity = edited_or(ui_.Parity, painted_.parity, comm.parity);
    comm.stop_bits = edited_or(ui_.StopBits, painted_.stop_bits, comm.stop_bits);

    // A watchdog switched off keeps its stored time; one switched on, or given a new time, gets
    // the time the control shows.
    const bool enabled = ui_.SwTimerEnbl->isChecked();
    const int timeout = ui_.SwTimerTime->value();
    const bool enabled_edited = enabled != painted_.timer_enabled;
    if (enabled_edited)
        next.timer.enabled = enabled;
    if (timeout != painted_.timer_value || (enabled_edited && enabled))
        next.timer.value = timeout;

    for (int n = 1; n <= int(ao_uis.size()); ++n) {
        Ui_ao_sett& p = page(n);
        OutputPainted& painted = painted_.outputs.at(size_t(n - 1));
        ChannelSettings& ch = next.channels.at(n);
        ch.range = edited_or(p.Range, std::optional<int>(painted.range), ch.range);
        // An output switched off keeps the module's slew, safe and power-on codes, whatever its
        // fields hold, so that it comes back with them.
        if (ch.range == VadIVAZRanges::RANGE_OFF)
            continue;
        if (slew_rate_edited(n))
            ch.slew_rate = OxaKASlewRate::from_code(*code_of(p.SlewRate));
        const auto take_value = [&](QLineEdit* field, QString& painted_text,
                                    const std::string& name, int& code) {
            if (field->text() == painted_text)
                return;
            if (const std::optional<int> typed = value_code(n, name, field->text(),
                                                            changes.refused)) {
                code = *typed;
                return;
            }
            // Refused: the field shows the module's code again.
            painted_text = value_text(code, page_range(n));
            field->setText(painted_text);
        };
        take_value(p.SafeValue, painted.safe_value, FIELD_SAFE_VALUE, ch.safe_value);
        take_value(p.PowerOnValue, painted.power_on_value, FIELD_POWER_ON_VALUE,
                   ch.power_on_value);
    }

    for (int n = 1; n <= int(ao_uis.size()); ++n) {
        if (!(next.channels.at(n) == was.channels.at(n))) {
            changes.outputs = next.channels;
            changes.first_changed_output = n;
            break;
        }
    }
    if (!(next.timer == was.timer))
        changes.timer = next.timer;
    if (!(next.communication == was.communication))
        changes.communication = next.communication;
    return changes;
}

void OxaaoSettingsEditor::saved(const Changes& changes, bool outputs_written,
                                bool timer_written, bool communication_written)
{
    if (!held_)
        held_ = DeviceSettings{};
    if (!changes.outputs || outputs_written) {
        if (changes.outputs)
            held_->channels = *changes.outputs;
        for (int n = 1; n <= int(ao_uis.size()); ++n)
            take_output_as_painted(n, held_->channels.at(n));
    }
    if (!changes.timer || timer_written) {
        if (changes.timer)
            held_->timer = *changes.timer;
        take_timer_as_painted();
    }
    if (!changes.communication || communication_written) {
        if (changes.communication)
            held_->communication = *changes.communication;
        take_communication_as_painted();
    }
}

void OxaaoSettingsEditor::ui_update_SlewRate(QComboBox* combobox, VadIVAZRanges range,
                                             std::optional<OxaKASlewRate> selected)
{
    if (range == VadIVAZRanges::RANGE_OFF) {
        combobox->setEnabled(false);
        combobox->clear();
        return;
    }
    const OxaKASlewRate kept =
        selected ? *selected
                 : coded_list::current<OxaKASlewRate>(combobox).value_or(
                       OxaKASlewRate::from_code(DEFAULT_SLEW_RATE_INDEX));
    combobox->clear();
    if (!has_rate_table(range)) {
        // A range the program does not know gives its codes no rates: the list holds the code
        // alone, unchangeable, so that the output keeps it.
        combobox->addItem(coded_list::text_of(kept), kept.code());
        combobox->setEnabled(false);
        return;
    }
    combobox->setEnabled(true);
    const std::vector<std::string> texts = OxaKASlewRate::get_display_values(range);
    for (const OxaKASlewRate& rate : OxaKASlewRate::members())
        combobox->addItem(QString::fromStdString(texts.at(rate.code())), rate.code());
    coded_list::show(combobox, kept);
}
