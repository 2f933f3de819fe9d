#pragma once
// The settings editor of the analog-output panel: the left column of the panel's form (bus
// address, line settings, watchdog) and the four output pages, with the one record of what the
// module holds.
//
// The record is what the last settings read delivered, updated by every write of a save that the
// module took. Each field of the editor remembers what it was last painted with; a field that
// shows anything else has been edited by the operator. A settings read paints every field that is
// not edited and leaves the edited ones alone, so nothing the operator types is replaced. A save
// writes, group by group, where the edits differ from the record: an unedited field keeps the
// module's code, also one its widget cannot show (a watchdog time beyond the control's span, a
// code that no member of its list has, a value outside the output's range).
//
// An output page follows the range chosen on it: its slew-rate list is filled for that range and
// keeps its code (filled from empty, the output's code in the record), and an unedited safe or
// power-on field shows the record's code converted with that range. An output switched off and
// on again in the editor therefore shows, and keeps, the codes it holds.
//
// Sends nothing and knows no bus: the panel writes the groups that changes() gives and tells the
// editor which of them the module took (saved()). GUI thread only.

#include "oxa_modules/oxa_kavo.h"

#include <QString>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class Ui_WidgetOXAAOControl;
class Ui_ao_sett;

class OxaaoSettingsEditor {
public:
    static constexpr int OUTPUTS = 4;
    // The slew-rate code selected when a list is filled from empty before any settings read.
    static constexpr int DEFAULT_SLEW_RATE_INDEX = 14;

    // What a save writes: each group whose content differs from the record, complete as the
    // driver writes it, and a line for each value that was refused.
    struct Changes {
        std::optional<std::map<int, oxa_kavo::ChannelSettings>> outputs;
        // The first output (1..4) that differs, when the outputs group does.
        int first_changed_output = 0;
        std::optional<oxa_kavo::SWTimerSettings> timer;
        std::optional<oxa_kavo::DeviceCommunicationSettings> communication;
        std::vector<std::string> refused;
    };

    // Over the panel's form `ui`, whose tab area takes the output pages (add_page).
    explicit OxaaoSettingsEditor(Ui_WidgetOXAAOControl& ui);
    ~OxaaoSettingsEditor();
    OxaaoSettingsEditor(const OxaaoSettingsEditor&) = delete;
    OxaaoSettingsEditor& operator=(const OxaaoSettingsEditor&) = delete;

    // Builds the page of output `n` (1..4) on the form's tab area, "AO<n>", with its range list
    // filled and "Выключено" chosen; pages are added in output order.
    void add_page(int n);
    // The output pages, index = output number - 1.
    const std::vector<std::unique_ptr<Ui_ao_sett>>& pages() const { return ao_uis; }

    // Takes what the fields show now as what they were painted with: called once the form and
    // the pages are built.
    void take_built_state();

    // The module's settings as last read and written; nothing before the first settings read.
    const std::optional<oxa_kavo::DeviceSettings>& held() const { return held_; }

    // A settings read: the record becomes `settings`, and every field not edited since it was
    // last painted shows the record.
    void show_read(const oxa_kavo::DeviceSettings& settings);

    // The range list of output `n` chose `range` (the operator, or a repaint): refills the
    // slew-rate list and repaints the unedited safe and power-on fields for it.
    void range_chosen(int n, oxa_kavo::VadIVAZRanges range);

    // What a save writes, measured against the record (the defaults of DeviceSettings before
    // any read). A safe or power-on value that no code holds, or a text that is no number, is
    // refused: its line names the output, the field and the text, the output keeps the module's
    // code and the field shows it again.
    Changes changes();

    // After a save of `changes`: each group written with success goes into the record, and the
    // fields of every group that now matches the record count as painted with what they show.
    // A group whose write failed stays edited.
    void saved(const Changes& changes, bool outputs_written, bool timer_written,
               bool communication_written);

    // Fills a slew-rate list for `range`: emptied and disabled for RANGE_OFF, otherwise enabled
    // with the sixteen codes of the range and `selected` selected, or else the code selected
    // before (DEFAULT_SLEW_RATE_INDEX when none was); a code that no member has gets an item of
    // its own. A range the program does not know has no rates: the list holds that code alone
    // and is disabled.
    static void ui_update_SlewRate(QComboBox* combobox, oxa_kavo::VadIVAZRanges range,
                                   std::optional<oxa_kavo::OxaKASlewRate> selected = std::nullopt);

private:
    // What each field was last painted with (codes of lists, the shown texts of value fields).
    struct OutputPainted {
        int range = 0;
        int slew_rate = DEFAULT_SLEW_RATE_INDEX;
        QString safe_value;
        QString power_on_value;
    };
    struct Painted {
        int address = 0;
        std::optional<int> baud_rate;
        std::optional<int> protocol;
        std::optional<int> parity;
        std::optional<int> stop_bits;
        bool timer_enabled = false;
        int timer_value = 0;
        std::array<OutputPainted, OUTPUTS> outputs;
    };

    Ui_ao_sett& page(int n) const;
    const oxa_kavo::DeviceSettings& record() const;
    // The range chosen on page `n`; RANGE_OFF while its list has no item.
    oxa_kavo::VadIVAZRanges page_range(int n) const;
    bool slew_rate_edited(int n) const;
    void paint_communication(const oxa_kavo::DeviceCommunicationSettings& comm);
    void paint_timer(const oxa_kavo::SWTimerSettings& timer);
    void paint_output(int n, const oxa_kavo::ChannelSettings& ch);
    // Shows the record's safe and power-on codes of output `n` in the fields not edited, by the
    // range chosen on its page.
    void paint_values(int n);
    // The code of an edited safe or power-on value of output `n`; nothing, with a line in
    // `refused`, for a text that gives no code.
    std::optional<int> value_code(int n, const std::string& field, const QString& text,
                                  std::vector<std::string>& refused) const;
    void take_communication_as_painted();
    void take_timer_as_painted();
    void take_output_as_painted(int n, const oxa_kavo::ChannelSettings& ch);

    Ui_WidgetOXAAOControl& ui_;
    std::vector<std::unique_ptr<Ui_ao_sett>> ao_uis;
    std::optional<oxa_kavo::DeviceSettings> held_;
    Painted painted_;
};
