#pragma once
// The settings editor of the analog-output panel: the left column of the panel's form (bus
// address, line settings, watchdog) and the four output pages, with the one record of what the
// module holds.
//
// The editor sets up the widgets it owns: the spans of the address and the watchdog time, the
// line-setting lists, the watchdog switch that enables the time, and the output pages on the
// form's tab area, each with its range list wired to the page. fit_to_font() sizes them.
//
// The record is what the last settings read delivered, updated by every write of a save that the
// module took. Each field of the editor knows how it shows the record: a list the code, a spin box
// the value within its span, a value field the code's text by the range chosen on its page. A
// field that shows anything else has been edited by the operator. A settings read brings every
// field's view of the new record, and paints the fields that were not edited; an edited one keeps
// what the operator put there, and is an edit no more once it equals what the module now holds.
// A save writes, group by group, where the edits differ from the record, so a write whose answer
// was lost but which the module took is measured by what the next read brought: an unedited field
// keeps the module's code, also one its widget cannot show (a watchdog time beyond the control's
// span, a code that no member of its list has, a value outside the output's range).
//
// An output page follows the range chosen on it: its slew-rate list is filled for that range and
// keeps its code (filled from empty, the output's code in the record), and an unedited safe or
// power-on field shows the record's code converted with that range. An output switched off and
// on again in the editor therefore shows, and keeps, the codes it holds. While the range is off,
// or a code the program does not know (no limits), the slew-rate list and the two value fields
// take no input and show what a save keeps, the record's codes: an edit in them is dropped.
//
// Sends nothing and knows no bus: the panel writes the groups that changes() gives and tells the
// editor which of them the module took (saved()). GUI thread only.

#include "oxa_modules/oxa_kavo.h"

#include <QObject>
#include <QString>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLineEdit;
class Ui_WidgetOXAAOControl;
class Ui_ao_sett;

class OxaaoSettingsEditor {
public:
    // The two value fields of an output page.
    enum class ValueField { SAFE_VALUE, POWER_ON_VALUE };

    // A typed value that the save does not write, with the line that says so and names it.
    struct Refusal {
        int output = 0;
        ValueField field = ValueField::SAFE_VALUE;
        std::string line;
    };

    // What a save writes: each group whose content differs from the record, complete as the
    // driver writes it, and the values that were refused.
    struct Changes {
        std::optional<std::map<int, oxa_kavo::ChannelSettings>> outputs;
        // The first output (1..4) that differs, when the outputs group does.
        int first_changed_output = 0;
        std::optional<oxa_kavo::SWTimerSettings> timer;
        std::optional<oxa_kavo::DeviceCommunicationSettings> communication;
        std::vector<Refusal> refused;
    };

    // Sets up the left column of the panel's form `ui` and builds the output pages on its tab
    // area, outputs 1 to 4 (_add_ao_tab), before their range lists are wired
    // (_connect_act_ao_tab): the first filling of a list runs no handler.
    explicit OxaaoSettingsEditor(Ui_WidgetOXAAOControl& ui);
    ~OxaaoSettingsEditor();
    OxaaoSettingsEditor(const OxaaoSettingsEditor&) = delete;
    OxaaoSettingsEditor& operator=(const OxaaoSettingsEditor&) = delete;

    // The output pages, index = output number - 1.
    const std::vector<std::unique_ptr<Ui_ao_sett>>& pages() const { return ao_uis; }

    // The module's settings as last read and written; the defaults of DeviceSettings before the
    // first settings read.
    const oxa_kavo::DeviceSettings& record() const;

    // Widths of the editor's captions, lists and value fields for the texts they show in their
    // font, and the pages and the tab area as large as their content then needs. Run once the
    // panel is built and again when its font changes.
    void fit_to_font();

    // A settings read: the record becomes `settings`, and every field shows it but those the
    // operator edited, which keep his input. An edit that equals the new record is one no more.
    void show_read(const oxa_kavo::DeviceSettings& settings);

    // The range-list handler of output `channel` (the operator, or a repaint): `range` is the
    // list's current item data, absent when it has none. Refills the slew-rate list for the
    // range, and shows the record's codes in the unedited value fields by that range; a range
    // without limits also drops the edits in them and takes their input away. Nothing for an
    // absent or negative code. Prints "Error setting output range: <error>" on any failure.
    void set_output_range(int channel, std::optional<int> range);

    // What a save writes, measured against the record. Changes no widget. A safe or power-on
    // value that no code holds, or a text that is no number, is refused with a line that names
    // the output, the field and the text; the output keeps the module's code. An output whose
    // range has no limits keeps the module's slew, safe and power-on codes.
    Changes changes() const;

    // After a save of `changes`: each refused field shows the record's code again; each group
    // written with success goes into the record, and what the fields of every group that now
    // matches the record show counts as the record. A group whose write failed stays edited, and
    // the next read tells whether the module took it.
    void saved(const Changes& changes, bool outputs_written, bool timer_written,
               bool communication_written);

    // Fills a slew-rate list for `range`: emptied and disabled for RANGE_OFF, otherwise enabled
    // with the sixteen codes of the range and `selected` selected, or else the code selected
    // before (the default slew rate when none was); a code that no member has gets an item of
    // its own. A range the program does not know has no rates: the list holds that code alone
    // and is disabled.
    static void ui_update_SlewRate(QComboBox* combobox, oxa_kavo::VadIVAZRanges range,
                                   std::optional<oxa_kavo::OxaKASlewRate> selected = std::nullopt);

private:
    // The record as each field shows it: the codes of lists, the values of spin boxes within
    // their spans, the texts of value fields. Before the first read, what the fields were built
    // with.
    struct OutputView {
        std::optional<int> range;
        int slew_rate = oxa_kavo::ChannelSettings::DEFAULT_SLEW_RATE;
        QString safe_value;
        QString power_on_value;
    };
    struct RecordView {
        int address = 0;
        std::optional<int> baud_rate;
        std::optional<int> protocol;
        std::optional<int> parity;
        std::optional<int> stop_bits;
        bool timer_enabled = false;
        int timer_value = 0;
        std::array<OutputView, oxa_kavo::OUTPUTS> outputs;
    };

    // Builds the page of output `channel_num` on the form's tab area, "AO<n>", with its range
    // list filled and "Выключено" chosen.
    void _add_ao_tab(int channel_num);
    // Connects the range list of output `channel_num` to set_output_range.
    void _connect_act_ao_tab(int channel_num);
    // SwTimerTime enabled exactly while SwTimerEnbl is checked.
    void toggle_sw_timer();
    // The range list of output `n` chose `range`.
    void range_chosen(int n, oxa_kavo::VadIVAZRanges range);

    Ui_ao_sett& page(int n) const;
    OutputView& output_view(int n);
    const OutputView& output_view(int n) const;
    QLineEdit* value_field(int n, ValueField field) const;
    bool value_edited(int n, ValueField field) const;
    // The range chosen on page `n`; RANGE_OFF while its list has no item.
    oxa_kavo::VadIVAZRanges page_range(int n) const;
    void paint_communication(const oxa_kavo::DeviceCommunicationSettings& comm);
    void paint_timer(const oxa_kavo::SWTimerSettings& timer);
    void paint_output(int n, const oxa_kavo::ChannelSettings& ch);
    // The value fields of output `n` for the range chosen on its page: the record's codes by that
    // range in the unedited ones; without limits, an edit is dropped and the fields take no input.
    void follow_range(int n);
    // Shows the record's code in a value field of output `n` by the range chosen on its page
    // (before the first read, what the field was built with), unless `keep_edit` and the field
    // holds an edit.
    void paint_value(int n, ValueField field, bool keep_edit = false);
    // The code of an edited safe or power-on value of output `n`; nothing, with its refusal in
    // `refused`, for a text that gives no code.
    std::optional<int> value_code(int n, ValueField field, std::vector<Refusal>& refused) const;
    void take_communication_as_record();
    void take_timer_as_record();
    void take_output_as_record(int n, const oxa_kavo::ChannelSettings& ch);

    Ui_WidgetOXAAOControl& ui_;
    std::vector<std::unique_ptr<Ui_ao_sett>> ao_uis;
    // Nothing before the first settings read.
    std::optional<oxa_kavo::DeviceSettings> record_;
    RecordView view_;
    // Context of the editor's connections to its widgets, which outlive it a little: destroyed
    // first, it takes the connections with it.
    QObject connections_;
};
