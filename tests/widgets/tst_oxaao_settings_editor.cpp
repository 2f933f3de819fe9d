// The analog-output settings editor on its own, over the panel's form without a bus: what a
// settings read paints, what a save writes, and what the record keeps after writes that the
// module took or refused.

#include <QtTest>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>

#include "oxa_modules/oxa_kavo.h"
#include "widgets/coded_list.h"
#include "widgets/oxaao_settings_editor.h"

#include "ui_wdgt_sett_ao.h"
#include "ui_widget_oxaao_control.h"

using oxa_kavo::DeviceSettings;
using oxa_kavo::OxaKASlewRate;
using oxa_kavo::VadIVAZRanges;

namespace {

// The panel's form with its lists filled, the editor over it with its four pages, and each
// page's range list wired to the editor as the panel wires it.
struct Editor {
    Editor()
    {
        ui.setupUi(&host);
        ui.DevAddress->setRange(1, 247);
        ui.SwTimerTime->setRange(1, 100);
        coded_list::fill<oxa_kavo::VadIVAZBaudRate>(ui.Speed);
        coded_list::fill<oxa_kavo::VadIVAZProtocolType>(ui.Protocol);
        coded_list::fill<oxa_kavo::VadIVAZParity>(ui.Parity);
        coded_list::fill<oxa_kavo::VadIVAZStopBits>(ui.StopBits);
        for (int n = 1; n <= OxaaoSettingsEditor::OUTPUTS; ++n)
            editor.add_page(n);
        editor.take_built_state();
        for (int n = 1; n <= OxaaoSettingsEditor::OUTPUTS; ++n) {
            QComboBox* range = page(n).Range;
            QObject::connect(range, &QComboBox::currentIndexChanged, &host, [this, n, range] {
                editor.range_chosen(n, VadIVAZRanges::from_code(range->currentData().toInt()));
            });
        }
    }
    Ui_ao_sett& page(int n) const { return *editor.pages()[size_t(n - 1)]; }

    QWidget host;
    Ui_WidgetOXAAOControl ui;
    OxaaoSettingsEditor editor{ui};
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

} // namespace

class TestOxaaoSettingsEditor : public QObject {
    Q_OBJECT
private slots:
    void read_paints_what_was_not_edited();
    void refused_write_stays_an_edit();
    void output_switched_off_and_on();
};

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

    QVERIFY(!e.editor.held()->timer.enabled);
    QCOMPARE(e.editor.held()->channels.at(2).safe_value, 65536 - 5000);
    const OxaaoSettingsEditor::Changes second = e.editor.changes();
    QVERIFY(second.outputs && !second.timer);
    QCOMPARE(second.outputs->at(2).safe_value, 2500);
    e.editor.saved(second, true, true, true);
    QCOMPARE(e.editor.held()->channels.at(2).safe_value, 2500);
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
