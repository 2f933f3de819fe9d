// The analog-output settings editor on its own, over the panel's form without a bus: what a
// settings read paints, what a save writes, and what the record keeps after writes that the
// module took or refused.

#include <QtTest>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>

#include <cmath>
#include <functional>
#include <optional>

#include "core/console.h"
#include "oxa_modules/oxa_kavo.h"
#include "widgets/oxaao_settings_editor.h"

#include "ui_wdgt_sett_ao.h"
#include "ui_widget_oxaao_control.h"

using oxa_kavo::DeviceSettings;
using oxa_kavo::OxaKASlewRate;
using oxa_kavo::VadIVAZRanges;
using PageEdit = std::function<void(Ui_ao_sett&)>;
Q_DECLARE_METATYPE(PageEdit)

namespace {

Ui_WidgetOXAAOControl& form_on(QWidget& host, Ui_WidgetOXAAOControl& ui)
{
    ui.setupUi(&host);
    return ui;
}

// The panel's form with the editor over it, as the panel builds them.
struct Editor {
    Ui_ao_sett& page(int n) const { return *editor.pages()[size_t(n - 1)]; }

    QWidget host;
    Ui_WidgetOXAAOControl ui;
    OxaaoSettingsEditor editor{form_on(host, ui)};
};

// A module with output 2 at -10..10 V, slew code 9, safe -5 V, power-on 1 V; the others off.
DeviceSettings module_settings()
{
    DeviceSettings s;
    s.communication.address = 4;
    s.timer = {true, 50};
    s.channels[2] = {VadIVAZRanges::RANGE_N10_10V, OxaKASlewRate::SR_9, 65536 - 5000, 1000};
    return s;
}

using Changes = OxaaoSettingsEditor::Changes;

// One field of the editor, in codes: how the module holds it, how the operator sets it, what its
// widget shows, and what a save writes of it (nothing when its group is not written).
struct Field {
    std::function<void(DeviceSettings&, int)> hold;
    std::function<void(Editor&, int)> put;
    std::function<int(const Editor&)> shown;
    std::function<std::optional<int>(const Changes&)> written;
};

// What a save writes of a field of `group`, as `get` reads it there; nothing when the group is not
// written.
template <typename Group, typename Get>
std::function<std::optional<int>(const Changes&)> written_in(std::optional<Group> Changes::*group,
                                                             Get get)
{
    return [group, get](const Changes& c) -> std::optional<int> {
        if (!(c.*group))
            return std::nullopt;
        return get(*(c.*group));
    };
}

// A list's item of `code` chosen.
void choose(QComboBox* box, int code)
{
    box->setCurrentIndex(box->findData(code));
}

// A value of output 2 typed as its field shows values ("2.500", "-5.000"), and read back as a
// code.
Field output_value(int oxa_kavo::ChannelSettings::*member)
{
    const auto field = [member](Ui_ao_sett& p) {
        return member == &oxa_kavo::ChannelSettings::safe_value ? p.SafeValue : p.PowerOnValue;
    };
    return {[member](DeviceSettings& s, int code) { s.channels[2].*member = code; },
            [field](Editor& e, int code) {
                field(e.page(2))->setText(QString::number(int16_t(code) / 1000.0, 'f', 3));
            },
            [field](const Editor& e) {
                return int(std::lround(field(e.page(2))->text().toDouble() * 1000)) & 0xFFFF;
            },
            written_in(&Changes::outputs, [member](const auto& outputs) {
                return outputs.at(2).*member;
            })};
}

} // namespace
Q_DECLARE_METATYPE(Field)

class TestOxaaoSettingsEditor : public QObject {
    Q_OBJECT
private slots:
    void slew_rate_list_follows_range();
    void value_fields_follow_range_data();
    void value_fields_follow_range();
    void read_paints_what_was_not_edited();
    void edit_measured_against_last_read_data();
    void edit_measured_against_last_read();
    void refused_value_shown_again_after_the_save();
    void refused_write_stays_an_edit();
    void output_switched_off_and_on();
};

void TestOxaaoSettingsEditor::slew_rate_list_follows_range()
{
    Editor e;
    Ui_ao_sett& page = e.page(3);
    Ui_ao_sett& other = e.page(2);
    QComboBox* slew = page.SlewRate;

    // From empty: sixteen codes, code 14 selected.
    page.Range->setCurrentIndex(1); // 0...10В
    QVERIFY(slew->isEnabled());
    QCOMPARE(slew->count(), 16);
    QCOMPARE(slew->currentIndex(), 14);
    QCOMPARE(slew->currentData().toInt(), 14);
    QCOMPARE(slew->itemText(0), QString("Отключено"));
    for (int code = 0; code < 16; ++code)
        QCOMPARE(slew->itemData(code).toInt(), code);
    for (int code = 1; code < 16; ++code) {
        QVERIFY(slew->itemText(code).startsWith(QStringLiteral("SR%1 (").arg(code)));
        QVERIFY(slew->itemText(code).endsWith(" В/сек)"));
    }
    QCOMPARE(slew->itemText(3), QString("SR3 (2.01 В/сек)"));

    // Between two ranges that are not off the code stays, its rate changes, and the value
    // fields keep what was typed.
    page.SafeValue->setText("x");
    page.PowerOnValue->setText("y");
    slew->setCurrentIndex(3);
    page.Range->setCurrentIndex(3); // 0...5В
    QCOMPARE(slew->currentIndex(), 3);
    QCOMPARE(slew->currentText(), QString("SR3 (1.01 В/сек)"));
    for (int current : {5, 6}) { // 0...20мА, 4...20мА
        page.Range->setCurrentIndex(current);
        QCOMPARE(slew->itemText(0), QString("Отключено"));
        for (int code = 1; code < 16; ++code)
            QVERIFY(slew->itemText(code).endsWith(" мА/сек)"));
    }
    QCOMPARE(page.SafeValue->text(), QString("x"));
    QCOMPARE(page.PowerOnValue->text(), QString("y"));

    // Off empties and disables the list; the next range starts again at code 14.
    page.Range->setCurrentIndex(0);
    QCOMPARE(slew->count(), 0);
    QVERIFY(!slew->isEnabled());
    page.Range->setCurrentIndex(2); // -10...10В
    QCOMPARE(slew->currentIndex(), 14);
    QCOMPARE(slew->currentText(), QString("SR14 (7814.41 В/сек)"));

    // Only that page changed.
    QCOMPARE(other.Range->currentIndex(), 0);
    QCOMPARE(other.SlewRate->count(), 0);

    // No current item and a negative code change nothing.
    console::Capture out;
    e.editor.set_output_range(3, std::nullopt);
    e.editor.set_output_range(3, -1);
    QCOMPARE(slew->count(), 16);
    QCOMPARE(slew->currentIndex(), 14);
    // A range the program does not know (the module's own code) has no rates: the list holds,
    // unchangeable, the code a save keeps for it (the output's own, the default before a read),
    // whatever was chosen before, and a known range takes that code up again.
    slew->setCurrentIndex(9);
    e.editor.set_output_range(3, 7);
    QCOMPARE(slew->count(), 1);
    QCOMPARE(slew->itemText(0), QString("SR_14"));
    QCOMPARE(slew->itemData(0).toInt(), 14);
    QVERIFY(!slew->isEnabled());
    page.Range->setCurrentIndex(1); // 0...10В
    QVERIFY(slew->isEnabled());
    QCOMPARE(slew->currentText(), QString("SR14 (3907.2 В/сек)"));
    QVERIFY(out.lines().empty());
}

void TestOxaaoSettingsEditor::value_fields_follow_range_data()
{
    QTest::addColumn<int>("held");           // range code of output 2 in the module
    QTest::addColumn<PageEdit>("edit");      // on the page of output 2
    QTest::addColumn<bool>("takes_input");   // its safe and power-on fields
    QTest::addColumn<QString>("safe");       // the text of its safe value field
    QTest::addColumn<QString>("slew");       // the text of its slew-rate list
    QTest::addColumn<QString>("written");    // output 2 in the save: range/slew/safe/power-on

    const PageEdit none = [](Ui_ao_sett&) {};
    const PageEdit type_safe = [](Ui_ao_sett& p) { p.SafeValue->setText("2.5"); };
    // Output 2 holds slew code 9, safe -5 V (60536) and power-on 1 V (1000).
    QTest::newRow("off in the module") << 0 << none << false << "0.000" << "" << "";
    QTest::newRow("unknown range in the module")
        << 99 << none << false << "-5.000" << "SR_9" << "";
    QTest::newRow("typed on a page with limits")
        << 2 << type_safe << true << "2.5" << "SR9 (244.2 В/сек)" << "2/9/2500/1000";
    // Off, the output takes no value: what was typed goes, and its codes stay the module's.
    QTest::newRow("typed, then switched off") << 2 << PageEdit([](Ui_ao_sett& p) {
        p.SafeValue->setText("2.5");
        p.Range->setCurrentIndex(0);
    }) << false << "0.000" << "" << "0/9/60536/1000";
    QTest::newRow("off in the module, switched on")
        << 0 << PageEdit([](Ui_ao_sett& p) { p.Range->setCurrentIndex(1); }) << true << "-5.000"
        << "SR9 (122.1 В/сек)" << "1/9/60536/1000";
    QTest::newRow("unknown in the module, switched to a range")
        << 99 << PageEdit([](Ui_ao_sett& p) { p.Range->setCurrentIndex(2); }) << true
        << "-5.000" << "SR9 (244.2 В/сек)" << "2/9/60536/1000";
    QTest::newRow("unknown in the module, switched off")
        << 99 << PageEdit([](Ui_ao_sett& p) { p.Range->setCurrentIndex(0); }) << false
        << "0.000" << "" << "0/9/60536/1000";
    // Back at the module's unknown range, the page shows the slew rate a save keeps: the
    // module's, not the one chosen on the way.
    QTest::newRow("slew rate chosen on a range, then back to the unknown one")
        << 99 << PageEdit([](Ui_ao_sett& p) {
               p.Range->setCurrentIndex(1); // 0...10В
               p.SlewRate->setCurrentIndex(3);
               QCOMPARE(p.SlewRate->currentText(), QString("SR3 (2.01 В/сек)"));
               p.Range->setCurrentIndex(p.Range->findData(99));
           })
        << false << "-5.000" << "SR_9" << "";
}

// A page whose range is off or unknown takes no safe or power-on value, so that nothing typed
// there can vanish in a save; a range with limits gives the fields back.
void TestOxaaoSettingsEditor::value_fields_follow_range()
{
    QFETCH(int, held);
    QFETCH(PageEdit, edit);
    QFETCH(bool, takes_input);
    QFETCH(QString, safe);
    QFETCH(QString, slew);
    QFETCH(QString, written);

    Editor e;
    DeviceSettings s = module_settings();
    s.channels[2].range = VadIVAZRanges::from_code(held);
    e.editor.show_read(s);
    Ui_ao_sett& page = e.page(2);
    edit(page);
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(page.SafeValue->isEnabled(), takes_input);
    QCOMPARE(page.PowerOnValue->isEnabled(), takes_input);
    QCOMPARE(page.SafeValue->text(), safe);
    QCOMPARE(page.SlewRate->currentText(), slew);
    const OxaaoSettingsEditor::Changes c = e.editor.changes();
    QVERIFY(c.refused.empty());
    QString shown;
    if (c.outputs) {
        const oxa_kavo::ChannelSettings ch = c.outputs->at(2);
        shown = QString("%1/%2/%3/%4")
                    .arg(ch.range.code())
                    .arg(ch.slew_rate.code())
                    .arg(ch.safe_value)
                    .arg(ch.power_on_value);
    }
    QCOMPARE(shown, written);
}

// A read paints every field the operator left and none he edited; the edits stay the save's
// changes, measured against the new record.
void TestOxaaoSettingsEditor::read_paints_what_was_not_edited()
{
    Editor e;
    e.editor.show_read(module_settings());
    QVERIFY(!e.editor.changes().outputs && !e.editor.changes().timer &&
            !e.editor.changes().communication);
    e.page(2).SafeValue->setText("2.5");
    e.ui.SwTimerTime->setValue(70);

    DeviceSettings later = module_settings();
    later.channels[2].safe_value = 3000;
    later.channels[2].power_on_value = 2000;
    later.timer.enabled = false;
    later.communication.address = 5;
    e.editor.show_read(later);
    QCOMPARE(e.page(2).SafeValue->text(), QString("2.5"));
    QCOMPARE(e.page(2).PowerOnValue->text(), QString("2.000"));
    QCOMPARE(e.ui.SwTimerTime->value(), 70);
    QVERIFY(!e.ui.SwTimerEnbl->isChecked());
    QCOMPARE(e.ui.DevAddress->value(), 5);

    const OxaaoSettingsEditor::Changes c = e.editor.changes();
    QVERIFY(c.refused.empty());
    QVERIFY(c.outputs && c.timer && !c.communication);
    QCOMPARE(c.first_changed_output, 2);
    QCOMPARE(c.outputs->at(2).safe_value, 2500);
    QCOMPARE(c.outputs->at(2).power_on_value, 2000);
    // The time is the operator's; the switch, which he left, is the module's.
    QCOMPARE(c.timer->value, 70);
    QVERIFY(!c.timer->enabled);
}

void TestOxaaoSettingsEditor::edit_measured_against_last_read_data()
{
    QTest::addColumn<Field>("field");
    QTest::addColumn<int>("held"); // by the module at first
    QTest::addColumn<int>("edit"); // the operator's
    QTest::addColumn<int>("now");  // by the module at the next read

    const Field range{
        [](DeviceSettings& s, int code) { s.channels[2].range = VadIVAZRanges::from_code(code); },
        [](Editor& e, int code) { choose(e.page(2).Range, code); },
        [](const Editor& e) { return e.page(2).Range->currentData().toInt(); },
        written_in(&Changes::outputs, [](const auto& g) { return g.at(2).range.code(); })};
    const Field slew_rate{
        [](DeviceSettings& s, int code) {
            s.channels[2].slew_rate = OxaKASlewRate::from_code(code);
        },
        [](Editor& e, int code) { choose(e.page(2).SlewRate, code); },
        [](const Editor& e) { return e.page(2).SlewRate->currentData().toInt(); },
        written_in(&Changes::outputs, [](const auto& g) { return g.at(2).slew_rate.code(); })};
    const Field address{
        [](DeviceSettings& s, int value) { s.communication.address = value; },
        [](Editor& e, int value) { e.ui.DevAddress->setValue(value); },
        [](const Editor& e) { return e.ui.DevAddress->value(); },
        written_in(&Changes::communication, [](const auto& g) { return g.address; })};
    const Field line_speed{
        [](DeviceSettings& s, int code) {
            s.communication.baud_rate = oxa_kavo::VadIVAZBaudRate::from_code(code);
        },
        [](Editor& e, int code) { choose(e.ui.Speed, code); },
        [](const Editor& e) { return e.ui.Speed->currentData().toInt(); },
        written_in(&Changes::communication, [](const auto& g) { return g.baud_rate.code(); })};
    const Field watchdog_switch{
        [](DeviceSettings& s, int on) { s.timer.enabled = on != 0; },
        [](Editor& e, int on) { e.ui.SwTimerEnbl->setChecked(on != 0); },
        [](const Editor& e) { return int(e.ui.SwTimerEnbl->isChecked()); },
        written_in(&Changes::timer, [](const auto& g) { return int(g.enabled); })};
    const Field watchdog_time{
        [](DeviceSettings& s, int value) { s.timer.value = value; },
        [](Editor& e, int value) { e.ui.SwTimerTime->setValue(value); },
        [](const Editor& e) { return e.ui.SwTimerTime->value(); },
        written_in(&Changes::timer, [](const auto& g) { return g.value; })};

    // Output 2 off in the editor, saved, and the answer lost: the module took it.
    QTest::newRow("range, a lost write the module took") << range << 2 << 0 << 0;
    QTest::newRow("range") << range << 2 << 4 << 1;
    QTest::newRow("slew rate") << slew_rate << 9 << 3 << 5;
    QTest::newRow("safe value") << output_value(&oxa_kavo::ChannelSettings::safe_value)
                                << 65536 - 5000 << 2500 << 3000;
    QTest::newRow("power-on value") << output_value(&oxa_kavo::ChannelSettings::power_on_value)
                                    << 1000 << 2500 << 0;
    QTest::newRow("address") << address << 4 << 9 << 5;
    QTest::newRow("line speed") << line_speed << 7 << 4 << 2;
    QTest::newRow("watchdog switch, a lost write the module took")
        << watchdog_switch << 1 << 0 << 0;
    QTest::newRow("watchdog time") << watchdog_time << 50 << 70 << 30;
}

// An edit stays on screen through a read that brings another value; a save then writes what
// differs from what the module holds now: nothing for the module's new value, its old one again.
void TestOxaaoSettingsEditor::edit_measured_against_last_read()
{
    QFETCH(Field, field);
    QFETCH(int, held);
    QFETCH(int, edit);
    QFETCH(int, now);

    Editor e;
    DeviceSettings s = module_settings();
    field.hold(s, held);
    e.editor.show_read(s);
    field.put(e, edit);
    QCOMPARE(field.written(e.editor.changes()), std::optional<int>(edit));

    field.hold(s, now);
    e.editor.show_read(s);
    QCOMPARE(field.shown(e), edit);
    QCOMPARE(field.written(e.editor.changes()),
             edit == now ? std::nullopt : std::optional<int>(edit));

    field.put(e, now);
    const OxaaoSettingsEditor::Changes same = e.editor.changes();
    QVERIFY(!same.outputs && !same.timer && !same.communication);
    QVERIFY(same.refused.empty());

    field.put(e, held);
    QCOMPARE(field.written(e.editor.changes()), std::optional<int>(held));
}

// What a save writes is worked out without touching a widget; a refused value shows the module's
// code again once the save is over.
void TestOxaaoSettingsEditor::refused_value_shown_again_after_the_save()
{
    Editor e;
    e.editor.show_read(module_settings());
    e.page(2).SafeValue->setText("2,5");
    e.page(2).PowerOnValue->setText("3");
    const OxaaoSettingsEditor::Changes c = e.editor.changes();
    QCOMPARE(e.page(2).SafeValue->text(), QString("2,5"));
    QCOMPARE(int(c.refused.size()), 1);
    QCOMPARE(c.refused[0].output, 2);
    QVERIFY(c.refused[0].field == OxaaoSettingsEditor::ValueField::SAFE_VALUE);
    QCOMPARE(QString::fromStdString(c.refused[0].line),
             QString("Input error: выход 2, безопасное значение: Невозможно преобразовать '2,5' "
                     "в число"));
    QVERIFY(c.outputs);
    QCOMPARE(c.outputs->at(2).safe_value, 65536 - 5000);
    QCOMPARE(c.outputs->at(2).power_on_value, 3000);

    e.editor.saved(c, true, true, true);
    QCOMPARE(e.page(2).SafeValue->text(), QString("-5.000"));
    QCOMPARE(e.page(2).PowerOnValue->text(), QString("3"));
    QVERIFY(!e.editor.changes().outputs);
}

// A group the module refused stays the next save's change; one it took is in the record.
void TestOxaaoSettingsEditor::refused_write_stays_an_edit()
{
    Editor e;
    e.editor.show_read(module_settings());
    e.page(2).SafeValue->setText("2.5");
    e.ui.SwTimerEnbl->setChecked(false);
    const OxaaoSettingsEditor::Changes first = e.editor.changes();
    QVERIFY(first.outputs && first.timer);
    e.editor.saved(first, false, true, true);

    QVERIFY(!e.editor.record().timer.enabled);
    QCOMPARE(e.editor.record().channels.at(2).safe_value, 65536 - 5000);
    const OxaaoSettingsEditor::Changes second = e.editor.changes();
    QVERIFY(second.outputs && !second.timer);
    QCOMPARE(second.outputs->at(2).safe_value, 2500);
    e.editor.saved(second, true, true, true);
    QCOMPARE(e.editor.record().channels.at(2).safe_value, 2500);
    QVERIFY(!e.editor.changes().outputs);
}

// Switched off and on again on its page, an output shows the codes the module holds for it and
// a save changes nothing.
void TestOxaaoSettingsEditor::output_switched_off_and_on()
{
    Editor e;
    e.editor.show_read(module_settings());
    Ui_ao_sett& page = e.page(2);
    page.Range->setCurrentIndex(0);
    QCOMPARE(page.SlewRate->count(), 0);
    QCOMPARE(page.SafeValue->text(), QString("0.000"));
    page.Range->setCurrentIndex(4); // -5...5В
    QCOMPARE(page.SlewRate->currentData().toInt(), 9);
    QCOMPARE(page.SafeValue->text(), QString("-5.000"));
    QCOMPARE(page.PowerOnValue->text(), QString("1.000"));
    const OxaaoSettingsEditor::Changes c = e.editor.changes();
    QVERIFY(c.outputs);
    const oxa_kavo::ChannelSettings ch = c.outputs->at(2);
    QCOMPARE(ch.range.code(), 4);
    QCOMPARE(ch.slew_rate.code(), 9);
    QCOMPARE(ch.safe_value, 65536 - 5000);
    QCOMPARE(ch.power_on_value, 1000);

    page.Range->setCurrentIndex(2); // back to the module's -10...10В
    QVERIFY(!e.editor.changes().outputs);
}

QTEST_MAIN(TestOxaaoSettingsEditor)
#include "tst_oxaao_settings_editor.moc"
