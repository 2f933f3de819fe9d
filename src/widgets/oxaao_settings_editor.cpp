#include "widgets/oxaao_settings_editor.h"

#include "core/console.h"
#include "core/error_text.h"
#include "widgets/coded_list.h"
#include "widgets/oxaao_units.h"
#include "widgets/text_fit.h"

#include "ui_wdgt_sett_ao.h"
#include "ui_widget_oxaao_control.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>

#include <algorithm>
#include <exception>
#include <stdexcept>

using oxa_kavo::ChannelSettings;
using oxa_kavo::DeviceSettings;
using oxa_kavo::OxaKASlewRate;
using oxa_kavo::VadIVAZRanges;

namespace {

// The page caption is written with и and a combining breve in place of й.
const QString TEXT_PAGE_NAME = QStringLiteral("Настро\u0438\u0306ки выхода ");
const QString TEXT_TAB = QStringLiteral("AO");

constexpr OxaaoSettingsEditor::ValueField VALUE_FIELDS[] = {
    OxaaoSettingsEditor::ValueField::SAFE_VALUE, OxaaoSettingsEditor::ValueField::POWER_ON_VALUE};

// The field as a refusal line names it.
std::string name_of(OxaaoSettingsEditor::ValueField field)
{
    return field == OxaaoSettingsEditor::ValueField::SAFE_VALUE ? "безопасное значение"
                                                                : "значение при включении";
}

// The safe or power-on member of an output's settings, or of the record as its fields show it.
template <typename Output>
auto& member_of(Output& output, OxaaoSettingsEditor::ValueField field)
{
    return field == OxaaoSettingsEditor::ValueField::SAFE_VALUE ? output.safe_value
                                                                : output.power_on_value;
}

// A read's `value` for a list that showed the record as `shown`: the list shows it unless the
// operator chose another item there.
template <typename E>
void paint_list(QComboBox* box, std::optional<int>& shown, E value)
{
    const bool edited = coded_list::code(box) != shown;
    shown = value.code();
    if (!edited)
        coded_list::show(box, value);
}

// A read's `value` for a spin box that showed the record as `shown`, likewise; the box shows a
// value beyond its span at the nearest limit.
void paint_spin_box(QSpinBox* box, int& shown, int value)
{
    const bool edited = box->value() != shown;
    shown = std::clamp(value, box->minimum(), box->maximum());
    if (!edited)
        box->setValue(shown);
}

// Whether the operator chose an item of a list other than the one that showed the record as
// `shown`; an empty list (an output off) holds no choice.
bool list_edited(const QComboBox* box, const std::optional<int>& shown)
{
    const std::optional<int> code = coded_list::code(box);
    return code && code != shown;
}

// The value of a list the operator changed, or else `held`.
template <typename E>
E edited_or(const QComboBox* box, const std::optional<int>& shown, E held)
{
    return list_edited(box, shown) ? E::from_code(*coded_list::code(box)) : held;
}

} // namespace

OxaaoSettingsEditor::OxaaoSettingsEditor(Ui_WidgetOXAAOControl& ui) : ui_(ui)
{
    ui_.DevAddress->setRange(1, 247);
    // In steps of 0.1 s: 0.1 s to 10.0 s.
    ui_.SwTimerTime->setRange(1, 100);
    coded_list::fill<oxa_kavo::VadIVAZBaudRate>(ui_.Speed);
    coded_list::fill<oxa_kavo::VadIVAZProtocolType>(ui_.Protocol);
    coded_list::fill<oxa_kavo::VadIVAZParity>(ui_.Parity);
    coded_list::fill<oxa_kavo::VadIVAZStopBits>(ui_.StopBits);
    ui_.SwTimerEnbl->setChecked(false);
    QObject::connect(ui_.SwTimerEnbl, &QCheckBox::stateChanged, &connections_,
                     [this](int) { toggle_sw_timer(); });
    toggle_sw_timer();

    for (int n = 1; n <= oxa_kavo::OUTPUTS; ++n)
        _add_ao_tab(n);
    // What the fields show now stands for the record until the first read.
    take_communication_as_record();
    take_timer_as_record();
    for (int n = 1; n <= oxa_kavo::OUTPUTS; ++n) {
        take_output_as_record(n, ChannelSettings{});
        // "Выключено": the page takes no value.
        follow_range(n);
    }
    for (int n = 1; n <= oxa_kavo::OUTPUTS; ++n)
        _connect_act_ao_tab(n);
}

OxaaoSettingsEditor::~OxaaoSettingsEditor() = default;

void OxaaoSettingsEditor::_add_ao_tab(int channel_num)
{
    auto sheet = std::make_unique<QWidget>();
    auto form = std::make_unique<Ui_ao_sett>();
    form->setupUi(sheet.get());
    form->Name->setText(TEXT_PAGE_NAME + QString::number(channel_num));

    coded_list::fill<VadIVAZRanges>(form->Range);
    ui_update_SlewRate(form->SlewRate, coded_list::selected<VadIVAZRanges>(form->Range));

    ui_.tabWidget->addTab(sheet.release(), TEXT_TAB + QString::number(channel_num));
    ao_uis.push_back(std::move(form));
}

void OxaaoSettingsEditor::_connect_act_ao_tab(int channel_num)
{
    QComboBox* range = page(channel_num).Range;
    QObject::connect(range, &QComboBox::currentIndexChanged, &connections_,
                     [this, channel_num, range](int) {
                         set_output_range(channel_num, coded_list::code(range));
                     });
}

void OxaaoSettingsEditor::toggle_sw_timer()
{
    ui_.SwTimerTime->setEnabled(ui_.SwTimerEnbl->isChecked());
}

void OxaaoSettingsEditor::fit_to_font()
{
    // The line-setting lists can also hold a code of the module's that none of their members has.
    text_fit::fit_list(ui_.Speed, coded_list::later_texts<oxa_kavo::VadIVAZBaudRate>());
    text_fit::fit_list(ui_.Protocol, coded_list::later_texts<oxa_kavo::VadIVAZProtocolType>());
    text_fit::fit_list(ui_.Parity, coded_list::later_texts<oxa_kavo::VadIVAZParity>());
    text_fit::fit_list(ui_.StopBits, coded_list::later_texts<oxa_kavo::VadIVAZStopBits>());

    // A slew-rate list holds the rates of whichever range is chosen, or a code none of them has.
    QStringList rates = coded_list::later_texts<OxaKASlewRate>();
    for (const VadIVAZRanges& range : VadIVAZRanges::members())
        if (range.has_limits())
            for (const std::string& text : OxaKASlewRate::get_display_values(range))
                rates << QString::fromStdString(text);
    for (const auto& p : ao_uis) {
        for (QLabel* caption : {p->label_31, p->label_32, p->label_44, p->label_45})
            text_fit::fit_label(caption);
        text_fit::fit_list(p->Range, coded_list::later_texts<VadIVAZRanges>());
        text_fit::fit_list(p->SlewRate, rates);
        // A value field shows any value a code holds.
        for (QLineEdit* value : {p->SafeValue, p->PowerOnValue})
            text_fit::fit_line_edit(value, {oxaao_units::widest_code_text()});
    }

    // A page's frame sits at a fixed geometry: it grows to what its layout needs, and the page
    // holds it with the frame's offset as margin on every side; the tab area holds the pages.
    for (const auto& p : ao_uis) {
        QFrame* frame = p->verticalFrame_4;
        QWidget* sheet = frame->parentWidget();
        text_fit::let_frames_grow(sheet);
        frame->resize(frame->size().expandedTo(frame->sizeHint()));
        const QRect held = frame->geometry();
        sheet->setMinimumSize(sheet->minimumSize().expandedTo(
            QSize(held.right() + 1 + held.left(), held.bottom() + 1 + held.top())));
    }
    ui_.tabWidget->setMinimumSize(
        ui_.tabWidget->minimumSize().expandedTo(ui_.tabWidget->minimumSizeHint()));
}

Ui_ao_sett& OxaaoSettingsEditor::page(int n) const
{
    oxa_kavo::check_output(n);
    return *ao_uis.at(size_t(n - 1));
}

OxaaoSettingsEditor::OutputView& OxaaoSettingsEditor::output_view(int n)
{
    return view_.outputs.at(size_t(n - 1));
}

const OxaaoSettingsEditor::OutputView& OxaaoSettingsEditor::output_view(int n) const
{
    return view_.outputs.at(size_t(n - 1));
}

QLineEdit* OxaaoSettingsEditor::value_field(int n, ValueField field) const
{
    return field == ValueField::SAFE_VALUE ? page(n).SafeValue : page(n).PowerOnValue;
}

bool OxaaoSettingsEditor::value_edited(int n, ValueField field) const
{
    return value_field(n, field)->text() != member_of(output_view(n), field);
}

const DeviceSettings& OxaaoSettingsEditor::record() const
{
    static const DeviceSettings defaults;
    return record_ ? *record_ : defaults;
}

VadIVAZRanges OxaaoSettingsEditor::page_range(int n) const
{
    return coded_list::current<VadIVAZRanges>(page(n).Range)
        .value_or(VadIVAZRanges::RANGE_OFF);
}

void OxaaoSettingsEditor::take_communication_as_record()
{
    view_.address = ui_.DevAddress->value();
    view_.baud_rate = coded_list::code(ui_.Speed);
    view_.protocol = coded_list::code(ui_.Protocol);
    view_.parity = coded_list::code(ui_.Parity);
    view_.stop_bits = coded_list::code(ui_.StopBits);
}

void OxaaoSettingsEditor::take_timer_as_record()
{
    view_.timer_enabled = ui_.SwTimerEnbl->isChecked();
    view_.timer_value = ui_.SwTimerTime->value();
}

void OxaaoSettingsEditor::take_output_as_record(int n, const ChannelSettings& ch)
{
    const Ui_ao_sett& p = page(n);
    OutputView& view = output_view(n);
    view.range = coded_list::code(p.Range);
    // An empty list (the output off) comes back with the output's code.
    view.slew_rate = coded_list::code(p.SlewRate).value_or(ch.slew_rate.code());
    view.safe_value = p.SafeValue->text();
    view.power_on_value = p.PowerOnValue->text();
}

void OxaaoSettingsEditor::show_read(const DeviceSettings& settings)
{
    record_ = settings;
    paint_communication(settings.communication);
    paint_timer(settings.timer);
    for (int n = 1; n <= int(ao_uis.size()); ++n)
        paint_output(n, settings.channels.at(n));
}

void OxaaoSettingsEditor::paint_communication(const oxa_kavo::DeviceCommunicationSettings& comm)
{
    paint_spin_box(ui_.DevAddress, view_.address, comm.address);
    // A code that no member has shows as unknown and stays the module's until the operator
    // chooses a member.
    paint_list(ui_.Speed, view_.baud_rate, comm.baud_rate);
    paint_list(ui_.Protocol, view_.protocol, comm.protocol);
    paint_list(ui_.Parity, view_.parity, comm.parity);
    paint_list(ui_.StopBits, view_.stop_bits, comm.stop_bits);
}

void OxaaoSettingsEditor::paint_timer(const oxa_kavo::SWTimerSettings& timer)
{
    // The switch enables the time control (toggle_sw_timer).
    const bool switch_edited = ui_.SwTimerEnbl->isChecked() != view_.timer_enabled;
    view_.timer_enabled = timer.enabled;
    if (!switch_edited)
        ui_.SwTimerEnbl->setChecked(timer.enabled);
    // The control holds 0.1 s to 10.0 s: a timeout beyond shows at the nearest limit.
    paint_spin_box(ui_.SwTimerTime, view_.timer_value, timer.value);
}

void OxaaoSettingsEditor::paint_output(int n, const ChannelSettings& ch)
{
    Ui_ao_sett& p = page(n);
    OutputView& view = output_view(n);
    const bool slew_rate_edit = list_edited(p.SlewRate, view.slew_rate);
    view.slew_rate = ch.slew_rate.code();
    // A new range refills the slew-rate list through the range handler, with the record's code
    // where the list was empty or the range has no rates.
    paint_list(p.Range, view.range, ch.range);
    if (!slew_rate_edit)
        ui_update_SlewRate(p.SlewRate, page_range(n), ch.slew_rate);
    follow_range(n);
}

void OxaaoSettingsEditor::paint_value(int n, ValueField field, bool keep_edit)
{
    const bool edited = value_edited(n, field);
    QString& shown = member_of(output_view(n), field);
    // Before the first read the field shows what it was built with.
    if (record_)
        shown = oxaao_units::code_text(member_of(record_->channels.at(n), field), page_range(n));
    if (!(keep_edit && edited))
        value_field(n, field)->setText(shown);
}

void OxaaoSettingsEditor::follow_range(int n)
{
    const bool takes_values = page_range(n).has_limits();
    for (ValueField field : VALUE_FIELDS) {
        // Without limits an edit goes: the field takes no input.
        paint_value(n, field, takes_values);
        value_field(n, field)->setEnabled(takes_values);
    }
}

void OxaaoSettingsEditor::set_output_range(int channel, std::optional<int> range)
{
    try {
        if (!range || *range < 0)
            return;
        // The list may hold the module's own code that no member has.
        range_chosen(channel, VadIVAZRanges::from_code(*range));
    } catch (...) {
        try {
            console::print_line("Error setting output range: " +
                                error_text(std::current_exception()));
        } catch (...) {
        }
    }
}

void OxaaoSettingsEditor::range_chosen(int n, VadIVAZRanges range)
{
    // A list filled from empty (the page showed the output off) takes the output's own code, so
    // that an output switched off and on again in the editor keeps it. A range without rates
    // shows the code a save keeps for it, the output's own.
    QComboBox* slew_rates = page(n).SlewRate;
    std::optional<OxaKASlewRate> selected;
    if (slew_rates->count() == 0 || !range.has_limits())
        selected = OxaKASlewRate::from_code(output_view(n).slew_rate);
    ui_update_SlewRate(slew_rates, range, selected);
    follow_range(n);
}

std::optional<int> OxaaoSettingsEditor::value_code(int n, ValueField field,
                                                   std::vector<Refusal>& refused) const
{
    const QString text = value_field(n, field)->text();
    const std::string where = "Input error: выход " + std::to_string(n) + ", " + name_of(field) + ": ";
    const std::optional<double> number = oxaao_units::parse_number(text);
    if (!number) {
        refused.push_back({n, field, where + oxaao_units::not_a_number_text(text)});
        return std::nullopt;
    }
    // Saved as typed, also beyond the range's nominal limits (outputs signal a fault so, e.g. 3.6
    // or 21 mA on a 4..20 mA loop), but not beyond what a code holds: its code would wrap.
    if (!oxaao_units::holds_code(*number)) {
        refused.push_back({n, field,
                           where + oxaao_units::out_of_range_text(*number,
                                                                  oxaao_units::LOWEST_VALUE,
                                                                  oxaao_units::HIGHEST_VALUE)});
        return std::nullopt;
    }
    return oxaao_units::physical_to_raw(*number, page_range(n));
}

OxaaoSettingsEditor::Changes OxaaoSettingsEditor::changes() const
{
    const DeviceSettings& was = record();
    DeviceSettings next = was;
    Changes changes;

    oxa_kavo::DeviceCommunicationSettings& comm = next.communication;
    if (ui_.DevAddress->value() != view_.address)
        comm.address = ui_.DevAddress->value();
    comm.baud_rate = edited_or(ui_.Speed, view_.baud_rate, comm.baud_rate);
    comm.protocol = edited_or(ui_.Protocol, view_.protocol, comm.protocol);
    comm.parity = edited_or(ui_.Parity, view_.parity, comm.parity);
    comm.stop_bits = edited_or(ui_.StopBits, view_.stop_bits, comm.stop_bits);

    // A watchdog switched off keeps its stored time; one switched on, or given a new time, gets
    // the time the control shows.
    const bool enabled = ui_.SwTimerEnbl->isChecked();
    const int timeout = ui_.SwTimerTime->value();
    const bool enabled_edited = enabled != view_.timer_enabled;
    if (enabled_edited)
        next.timer.enabled = enabled;
    if (timeout != view_.timer_value || (enabled_edited && enabled))
        next.timer.value = timeout;

    for (int n = 1; n <= int(ao_uis.size()); ++n) {
        const Ui_ao_sett& p = page(n);
        ChannelSettings& ch = next.channels.at(n);
        ch.range = edited_or(p.Range, output_view(n).range, ch.range);
        // An output without limits (off, or a range the program does not know) keeps the
        // module's slew, safe and power-on codes, so that it comes back with them; its page
        // takes none of them.
        if (!ch.range.has_limits())
            continue;
        ch.slew_rate = edited_or(p.SlewRate, output_view(n).slew_rate, ch.slew_rate);
        for (ValueField field : VALUE_FIELDS) {
            if (!value_edited(n, field))
                continue;
            if (const std::optional<int> typed = value_code(n, field, changes.refused))
                member_of(ch, field) = *typed;
        }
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
    if (!record_)
        record_ = DeviceSettings{};
    if (changes.outputs && outputs_written)
        record_->channels = *changes.outputs;
    // A refused value is the module's code again.
    for (const Refusal& refusal : changes.refused)
        paint_value(refusal.output, refusal.field);
    if (!changes.outputs || outputs_written)
        for (int n = 1; n <= int(ao_uis.size()); ++n)
            take_output_as_record(n, record_->channels.at(n));
    if (!changes.timer || timer_written) {
        if (changes.timer)
            record_->timer = *changes.timer;
        take_timer_as_record();
    }
    if (!changes.communication || communication_written) {
        if (changes.communication)
            record_->communication = *changes.communication;
        take_communication_as_record();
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
    const OxaKASlewRate kept = selected ? *selected
                                        : coded_list::current<OxaKASlewRate>(combobox).value_or(
                                              ChannelSettings::DEFAULT_SLEW_RATE);
    combobox->clear();
    if (!range.has_limits()) {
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
