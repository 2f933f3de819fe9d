// The analog-input module panel against the simulated bus: construction and its argument checks,
// the first data and the read flags, what each report shows, the updater registry, destruction
// while a refresh is on the bus, and the panel as the main window opens and drops it.

#include "core/console.h"
#include "core/modbus_client.h"
#include "core/rtu_client.h"
#include "core/settings_manager.h"
#include "oxa_modules/oxa_znip.h"
#include "sim/sim_bus.h"
#include "sim/znip_module.h"
#include "ui/main_window.h"
#include "ui/panel_factory.h"
#include "widgets/device_updater.h"
#include "widgets/widget_oxaai_control.h"

#include "form_checks.h"
#include "module_in_window.h"

#include <QtTest>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTemporaryDir>

#include <algorithm>
#include <clocale>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using oxa_znip::DudADA;
using oxa_znip::ZuvIDARRanges;

namespace {

constexpr int ADDR = 5;
const std::string THREAD_LEFT = "Поток обновления не завершился корректно";
const std::string CLOSED = "Соединение с устройством закрыто";

// One module on a simulated line and a link connected to it.
struct Rig {
    sim::SimBus bus;
    std::shared_ptr<sim::ZnipModule> module = std::make_shared<sim::ZnipModule>(ADDR);
    std::shared_ptr<ModbusClient> client = std::make_shared<ModbusClient>();

    explicit Rig(double timeout = 0.3)
    {
        bus.add_slave(ADDR, module);
        if (!client->connect(bus.device_path(), 115200, "N", 1, timeout))
            throw std::runtime_error("cannot connect to the simulated line");
        client->client()->set_retries(0);
        bus.clear_requests();
    }
};

// The panel's widgets by object name.
struct View {
    explicit View(QWidget* panel)
        : fw_version(panel->findChild<QLabel*>("fw_version")),
          cmnd_cntr(panel->findChild<QLabel*>("cmnd_cntr")),
          settings(panel->findChild<QPushButton*>("settingsButton")),
          calibration(panel->findChild<QPushButton*>("calibrationButton"))
    {
        for (int n = 1; n <= 16; ++n) {
            value.push_back(panel->findChild<QLabel*>(QStringLiteral("VoltAI_%1").arg(n)));
            range.push_back(panel->findChild<QLabel*>(QStringLiteral("ModeAI_%1").arg(n)));
        }
    }
    bool live() const { return settings->isEnabled() && calibration->isEnabled(); }

    QLabel* fw_version;
    QLabel* cmnd_cntr;
    QPushButton* settings;
    QPushButton* calibration;
    std::vector<QLabel*> value;
    std::vector<QLabel*> range;
};

// Counts the reports of an updater as they reach the GUI thread (after the panel's slot).
struct Reports : QObject {
    explicit Reports(DeviceUpdater& updater)
    {
        connect(&updater, &DeviceUpdater::data_updated, this,
                [this](const DudADA::Report& report) { list.push_back(report); });
    }
    std::vector<DudADA::Report> list;
};

oxa_znip::ReadFlags flags_of(const DeviceUpdater& updater)
{
    return updater.flags->values();
}

const oxa_znip::ReadFlags ALL{true, true, true, true, true, true};
const oxa_znip::ReadFlags POLLING{true, false, true, true, false, false};

// "fn@address#count" of each request on the line.
QStringList wire(const sim::SimBus& bus)
{
    QStringList out;
    for (const sim::Request& r : bus.requests())
        out << QStringLiteral("%1@%2#%3").arg(r.function).arg(r.address).arg(r.count);
    return out;
}

bool registered(const std::shared_ptr<ModbusClient>& client, int address)
{
    return WidgetDUDADAControl::_updater_registry().count({client.get(), address}) != 0;
}

} // namespace

Q_DECLARE_METATYPE(oxa_znip::ReadFlags)

namespace oxa_znip {
char* toString(const ReadFlags& f)
{
    return QTest::toString(
        QStringLiteral("info %1 comm %2 measure %3 counter %4 config %5 calibr %6")
            .arg(f.read_info).arg(f.read_comm).arg(f.read_measure).arg(f.read_counter)
            .arg(f.read_ai_config).arg(f.read_calibr));
}
} // namespace oxa_znip

class TestWidgetOxaaiControl : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void measurement_text_data();
    void measurement_text();
    void measurement_text_ignores_the_c_locale();

    void construction_checks_data();
    void construction_checks();
    void first_data_leaves_name_measurements_and_counter();
    void rows_by_input_mode_data();
    void rows_by_input_mode();
    void channel_values_as_shown();
    void unknown_codes_spoil_only_their_fields();
    void reading_and_range_from_one_report();
    void unread_groups_keep_their_flags_data();
    void unread_groups_keep_their_flags();
    void buttons_open_a_new_modal_dialog_per_click_data();
    void buttons_open_a_new_modal_dialog_per_click();
    void dialogs_of_a_closed_panel_do_not_open();

    void registry_shared_per_module();
    void deleted_during_a_slow_reply();
    void through_the_main_window();
    void shown_whole_in_main_window();

private:
    QTemporaryDir dir_;
};

void TestWidgetOxaaiControl::initTestCase()
{
    // The main window writes its settings file into the working directory.
    QVERIFY(dir_.isValid());
    QVERIFY(QDir::setCurrent(dir_.path()));
}

// ---------------------------------------------------------------------------------------------
// The text of one value

void TestWidgetOxaaiControl::measurement_text_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("range");
    QTest::addColumn<QString>("text");

    using R = ZuvIDARRanges;
    // Values as the driver gives them: volts on every voltage range, milliamperes on the current
    // range.
    QTest::newRow("300 mV range") << 0.12345 << int(R::RANGE_N300_300mV) << "123.450 мВ";
    QTest::newRow("150 mV range") << 0.00015 << int(R::RANGE_N150_150mV) << "0.150 мВ";
    QTest::newRow("negative mV") << -0.0025 << int(R::RANGE_N300_300mV) << "-2.500 мВ";
    QTest::newRow("10 V range") << 12.345 << int(R::RANGE_N10_10V) << "12.345 В";
    QTest::newRow("beyond the range") << 65.535 << int(R::RANGE_N10_10V) << "65.535 В";
    QTest::newRow("5 V range, small") << 0.0001 << int(R::RANGE_N5_5V) << "0.000 В";
    QTest::newRow("5 V range, small negative") << -0.0001 << int(R::RANGE_N5_5V) << "-0.000 В";
    QTest::newRow("1 V range") << -0.9999 << int(R::RANGE_N1_1V) << "-1.000 В";
    QTest::newRow("20 mA range negative") << -12.345 << int(R::RANGE_N20_20mA) << "-12.345 мА";
    QTest::newRow("20 mA range") << 0.5 << int(R::RANGE_N20_20mA) << "0.500 мА";
    QTest::newRow("off") << 0.0 << int(R::RANGE_OFF) << "0.000 В";
    QTest::newRow("off with the sign bit") << -0.0 << int(R::RANGE_OFF) << "-0.000 В";
    QTest::newRow("negative zero in mV") << -0.0 << int(R::RANGE_N150_150mV) << "-0.000 мВ";
    // A range the program does not know gives the reading no scale: no number is shown.
    QTest::newRow("unknown range") << 0.0 << 99 << "?";
}

void TestWidgetOxaaiControl::measurement_text()
{
    QFETCH(double, value);
    QFETCH(int, range);
    QFETCH(QString, text);
    QCOMPARE(::measurement_text(value, ZuvIDARRanges::from_code(range)), text);
}

void TestWidgetOxaaiControl::measurement_text_ignores_the_c_locale()
{
    // QApplication has applied the environment's locale; one with a decimal comma shows whether
    // the text follows it.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    const char* comma = nullptr;
    for (const char* name : {"ru_RU.UTF-8", "ru_RU.utf8", "de_DE.UTF-8", "de_DE.utf8"})
        if (std::setlocale(LC_ALL, name)) {
            comma = name;
            break;
        }
    if (!comma)
        QSKIP("no locale with a decimal comma is installed");
    const QString text = ::measurement_text(-12.5, ZuvIDARRanges::RANGE_N10_10V);
    const QString mv = ::measurement_text(0.0123, ZuvIDARRanges::RANGE_N300_300mV);
    std::setlocale(LC_ALL, previous.c_str());
    QCOMPARE(text, QString("-12.500 В"));
    QCOMPARE(mv, QString("12.300 мВ"));
}

// ---------------------------------------------------------------------------------------------
// The panel on its own

void TestWidgetOxaaiControl::construction_checks_data()
{
    QTest::addColumn<bool>("withClient");
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("error");

    QTest::newRow("address -1") << true << -1 << "Invalid Modbus address";
    QTest::newRow("address 0") << true << 0 << "";
    QTest::newRow("address 247") << true << 247 << "";
    QTest::newRow("address 248") << true << 248 << "Invalid Modbus address";
    QTest::newRow("no link") << false << 5 << "Modbus client cannot be None";
    QTest::newRow("no link, bad address") << false << 248 << "Modbus client cannot be None";
}

void TestWidgetOxaaiControl::construction_checks()
{
    QFETCH(bool, withClient);
    QFETCH(int, address);
    QFETCH(QString, error);

    // A link that is not connected: every read fails at once.
    auto client = withClient ? std::make_shared<ModbusClient>() : nullptr;
    const size_t entries = WidgetDUDADAControl::_updater_registry().size();
    console::Capture capture;
    if (!error.isEmpty()) {
        try {
            WidgetDUDADAControl panel(client, address);
            QFAIL("no error");
        } catch (const std::invalid_argument& e) {
            QCOMPARE(QString::fromUtf8(e.what()), error);
        }
        QCOMPARE(WidgetDUDADAControl::_updater_registry().size(), entries);
        QVERIFY(capture.lines().empty()); // no driver was made, so none was closed
        return;
    }

    auto panel = std::make_unique<WidgetDUDADAControl>(client, address);
    QVERIFY(registered(client, address));
    QCOMPARE(panel->updater, WidgetDUDADAControl::_updater_registry().at({client.get(), address}));
    QCOMPARE(panel->updater->device, panel->oxa_znip);
    QCOMPARE(panel->updater->timer.interval(), 1000);
    QVERIFY(panel->updater->timer.isActive());
    QCOMPARE(flags_of(*panel->updater), ALL);
    QCOMPARE(panel->objectName(), QString("WidgetDUDADAMeas"));

    // Waiting for data: the form's texts and both buttons disabled.
    View view(panel.get());
    QVERIFY(!view.settings->isEnabled());
    QVERIFY(!view.calibration->isEnabled());
    QCOMPARE(view.fw_version->text(), QString("?"));
    QCOMPARE(view.cmnd_cntr->text(), QString("?"));
    for (int i = 0; i < 16; ++i) {
        QCOMPARE(view.value[i]->text(), QString("0.000"));
        QCOMPARE(view.range[i]->text(), QString());
    }

    panel.reset();
    QVERIFY(!registered(client, address));
}

void TestWidgetOxaaiControl::first_data_leaves_name_measurements_and_counter()
{
    Rig rig;
    WidgetDUDADAControl panel(rig.client, ADDR);
    View view(&panel);
    Reports reports(*panel.updater);

    QTRY_VERIFY_WITH_TIMEOUT(view.live(), 5000);
    QCOMPARE(reports.list.size(), size_t(1));
    QCOMPARE(reports.list.front().read, ALL);
    QVERIFY(!panel.first_update);
    QCOMPARE(flags_of(*panel.updater), POLLING);
    QCOMPARE(view.fw_version->text(), QString("2.13"));
    QCOMPARE(view.cmnd_cntr->text(), QString::number(reports.list.front().data.request_counter));

    // The next refresh reads the name block, the measurements and the counter only.
    rig.bus.clear_requests();
    QTRY_COMPARE_WITH_TIMEOUT(reports.list.size(), size_t(2), 5000);
    QCOMPARE(wire(rig.bus), (QStringList{"3@10#10", "4@0#16", "4@16#1", "3@30#1"}));
    QCOMPARE(reports.list.back().read, POLLING);
    QCOMPARE(view.cmnd_cntr->text(), QString::number(reports.list.back().data.request_counter));

    // The firmware is shown once: a later change on the module does not reach the label.
    rig.module->set_holding_text(sim::ZnipModule::REG_FIRMWARE, "3.00", 4);
    QTRY_COMPARE_WITH_TIMEOUT(reports.list.size(), size_t(3), 5000);
    QCOMPARE(reports.list.back().data.info.fw_version, std::string("3.00"));
    QCOMPARE(view.fw_version->text(), QString("2.13"));

    // A second panel of the same module shares the updater, whose flags the first one lowered
    // already: it goes live with the next report all the same.
    WidgetDUDADAControl second(rig.client, ADDR);
    View second_view(&second);
    QCOMPARE(second.updater, panel.updater);
    QTRY_VERIFY_WITH_TIMEOUT(second_view.live(), 5000);
    QCOMPARE(second_view.fw_version->text(), QString("3.00"));
    QCOMPARE(flags_of(*panel.updater), POLLING);
}

void TestWidgetOxaaiControl::rows_by_input_mode_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("enabledRows");
    QTest::newRow("differential") << int(oxa_znip::DudADAInputMode::DIFFERENTIAL) << 8;
    QTest::newRow("single-ended") << int(oxa_znip::DudADAInputMode::SINGLE) << 16;
}

void TestWidgetOxaaiControl::rows_by_input_mode()
{
    QFETCH(int, mode);
    QFETCH(int, enabledRows);
    Rig rig;
    rig.module->set_holding(sim::ZnipModule::REG_MODE, uint16_t(mode));
    for (int i = 0; i < 16; ++i)
        rig.module->set_raw_reading(i, uint16_t(1000 + i), false);
    WidgetDUDADAControl panel(rig.client, ADDR);
    View view(&panel);
    QTRY_VERIFY_WITH_TIMEOUT(view.live(), 5000);

    // Every row is written, whatever the mode; only the rows in use are enabled.
    for (int i = 0; i < 16; ++i) {
        const QString row = QStringLiteral("row %1").arg(i + 1);
        QVERIFY2(view.value[i]->isEnabled() == (i < enabledRows), qPrintable(row));
        QVERIFY2(view.range[i]->isEnabled() == (i < enabledRows), qPrintable(row));
        QCOMPARE(view.value[i]->text(), QStringLiteral("1.%1 В").arg(i, 3, 10, QChar('0')));
        QCOMPARE(view.range[i]->text(), QString("-10...10 В"));
    }
    // The captions stay as the form made them.
    QCOMPARE(panel.findChild<QLabel*>("labelValue1_20")->text(), QString("Канал 16:"));
}

void TestWidgetOxaaiControl::channel_values_as_shown()
{
    struct Case {
        uint16_t raw;
        bool negative;
        ZuvIDARRanges::Value range;
        const char* value;
        const char* range_text;
    };
    using R = ZuvIDARRanges;
    const Case cases[16] = {
        {12345, false, R::RANGE_N300_300mV, "123.450 мВ", "-300...300 мВ"},
        {12345, false, R::RANGE_N10_10V, "12.345 В", "-10...10 В"},
        {12345, true, R::RANGE_N20_20mA, "-12.345 мА", "-20...20 мА"},
        {777, true, R::RANGE_OFF, "-0.000 В", "Выключено"},
        {777, false, R::RANGE_OFF, "0.000 В", "Выключено"},
        {15, false, R::RANGE_N150_150mV, "0.150 мВ", "-150...150 мВ"},
        {65535, false, R::RANGE_N10_10V, "65.535 В", "-10...10 В"},
        {1, false, R::RANGE_N5_5V, "0.000 В", "-5...5 В"},
        {1, true, R::RANGE_N5_5V, "-0.000 В", "-5...5 В"},
        {250, true, R::RANGE_N300_300mV, "-2.500 мВ", "-300...300 мВ"},
        {999, false, R::RANGE_N10_10V, "0.999 В", "-10...10 В"},
        {500, false, R::RANGE_N20_20mA, "0.500 мА", "-20...20 мА"},
        {0, true, R::RANGE_N1_1V, "-0.000 В", "-1...1 В"},
        {10000, false, R::RANGE_N1_1V, "1.000 В", "-1...1 В"},
        {30000, true, R::RANGE_N150_150mV, "-300.000 мВ", "-150...150 мВ"},
        {0, false, R::RANGE_N10_10V, "0.000 В", "-10...10 В"},
    };
    Rig rig;
    for (int i = 0; i < 16; ++i) {
        rig.module->set_raw_range(i, uint16_t(cases[i].range));
        rig.module->set_raw_reading(i, cases[i].raw, cases[i].negative);
    }
    WidgetDUDADAControl panel(rig.client, ADDR);
    View view(&panel);
    QTRY_VERIFY_WITH_TIMEOUT(view.live(), 5000);
    for (int i = 0; i < 16; ++i) {
        QCOMPARE(view.value[i]->text(), QString(cases[i].value));
        QCOMPARE(view.range[i]->text(), QString(cases[i].range_text));
    }
}

// A module that holds codes the program does not know (a newer firmware's): the panel goes live
// with its first report all the same, and only the field of such a code shows it as unknown.
void TestWidgetOxaaiControl::unknown_codes_spoil_only_their_fields()
{
    Rig rig;
    rig.module->set_holding(sim::ZnipModule::REG_COMM + 1, 15);
    rig.module->set_raw_range(0, 99);
    rig.module->set_raw_reading(0, 2500, false);
    rig.module->set_raw_reading(1, 12345, true);
    console::Capture capture;
    WidgetDUDADAControl panel(rig.client, ADDR);
    View view(&panel);
    Reports reports(*panel.updater);

    QTRY_VERIFY_WITH_TIMEOUT(view.live(), 5000);
    QCOMPARE(reports.list.front().read, ALL);
    QCOMPARE(flags_of(*panel.updater), POLLING);
    QCOMPARE(view.fw_version->text(), QString("2.13"));
    QCOMPARE(view.cmnd_cntr->text(), QString::number(reports.list.front().data.request_counter));
    // Channel 1 has no divisor to scale by and shows no number; every other channel measures as
    // always.
    QCOMPARE(view.value[0]->text(), QString("?"));
    QCOMPARE(view.range[0]->text(), QString("Unknown Range"));
    QCOMPARE(view.value[1]->text(), QString("-12.345 В"));
    for (int i = 1; i < 16; ++i)
        QCOMPARE(view.range[i]->text(), QString("-10...10 В"));
    for (const std::string line : {"Ошибка при обновлении: 15 is not a valid DudADABaudRate",
                                   "Ошибка при обновлении: 99 is not a valid ZuvIDARRanges"}) {
        const auto lines = capture.lines();
        QCOMPARE(std::count(lines.begin(), lines.end(), line), 1);
    }
    for (const std::string& line : capture.lines())
        QVERIFY2(line.rfind("Ошибка обновления UI", 0) != 0, line.c_str());

    // The polling that follows reads neither group again and stays quiet about them.
    capture.clear();
    QTRY_COMPARE_WITH_TIMEOUT(reports.list.size(), size_t(2), 5000);
    QCOMPARE(view.cmnd_cntr->text(), QString::number(reports.list.back().data.request_counter));
    for (const std::string& line : capture.lines())
        QVERIFY2(line.rfind("Ошибка", 0) != 0, line.c_str());
}

// A report shows each reading by the range it was measured in, both from that report, whatever
// the driver has read since.
void TestWidgetOxaaiControl::reading_and_range_from_one_report()
{
    Rig rig;
    rig.module->set_raw_reading(0, 2500, false);
    WidgetDUDADAControl panel(rig.client, ADDR);
    View view(&panel);
    Reports reports(*panel.updater);
    QTRY_VERIFY_WITH_TIMEOUT(!reports.list.empty(), 5000);
    const DudADA::Report known = reports.list.front();
    QVERIFY(known.read.read_ai_config);
    QCOMPARE(view.value[0]->text(), QString("2.500 В"));

    // Channel 1 goes to a range the program does not know, and reads 7000 there.
    rig.module->set_raw_range(0, 99);
    rig.module->set_raw_reading(0, 7000, false);
    panel.updater->set_flag("read_ai_config", true);
    QTRY_VERIFY_WITH_TIMEOUT(!reports.list.back().data.ai_ranges.at(0).known(), 5000);
    QCOMPARE(view.value[0]->text(), QString("?"));
    const DudADA::Report unknown = reports.list.back();

    panel.update_ui_from_device(known);
    QCOMPARE(view.value[0]->text(), QString("2.500 В"));
    QCOMPARE(view.range[0]->text(), QString("-10...10 В"));

    // Back in the range, the driver reads 7.000 V; the report from the unknown range still has
    // no number.
    rig.module->set_raw_range(0, uint16_t(ZuvIDARRanges::RANGE_N10_10V));
    const size_t before = reports.list.size();
    QTRY_VERIFY_WITH_TIMEOUT(reports.list.size() > before &&
                                 reports.list.back().data.ai_ranges.at(0).known(),
                             5000);
    QCOMPARE(view.value[0]->text(), QString("7.000 В"));
    panel.update_ui_from_device(unknown);
    QCOMPARE(view.value[0]->text(), QString("?"));
    QCOMPARE(view.range[0]->text(), QString("Unknown Range"));
}

void TestWidgetOxaaiControl::unread_groups_keep_their_flags_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("openSettings");
    QTest::addColumn<oxa_znip::ReadFlags>("flagsAfterFirst");
    QTest::addColumn<oxa_znip::ReadFlags>("flagsAtLast");

    const oxa_znip::ReadFlags calibr_pending{true, false, true, true, false, true};
    // No answer at all: nothing read, every flag stays raised until the next refresh.
    QTest::newRow("no answer") << "silent" << false << ALL << POLLING;
    // The ranges refused once: the refresh ends there, before the calibration registers.
    QTest::newRow("ranges refused")
        << "ranges once" << false << oxa_znip::ReadFlags{true, false, true, true, true, true}
        << POLLING;
    // The settings window is open when the missing groups are read: its flags stay raised while
    // it runs, and the panel lowers its own ones after it has ended.
    QTest::newRow("no answer, settings window open")
        << "silent" << true << ALL << POLLING;
    // The calibration registers are refused for good: the settings window is reachable and
    // works all the same, and the calibration registers are still asked for.
    QTest::newRow("calibration registers refused")
        << "calibration always" << true << calibr_pending << calibr_pending;
}

void TestWidgetOxaaiControl::unread_groups_keep_their_flags()
{
    QFETCH(QString, fault);
    QFETCH(bool, openSettings);
    QFETCH(oxa_znip::ReadFlags, flagsAfterFirst);
    QFETCH(oxa_znip::ReadFlags, flagsAtLast);
    Rig rig;
    if (fault == "silent")
        rig.module->set_fault(sim::Fault::silent, 1);
    else if (fault == "ranges once")
        rig.module->add_exception({.code = 2, .function = 3, .first = 31, .last = 46, .times = 1});
    else
        rig.module->add_exception({.code = 2,
                                   .function = 3,
                                   .first = sim::ZnipModule::REG_CAL_COMMAND,
                                   .last = sim::ZnipModule::REG_CAL_VALUE});
    WidgetDUDADAControl panel(rig.client, ADDR);
    View view(&panel);
    Reports reports(*panel.updater);

    QTRY_COMPARE_WITH_TIMEOUT(reports.list.size(), size_t(1), 5000);
    QCOMPARE(flags_of(*panel.updater), flagsAfterFirst);
    QVERIFY(panel.first_update);
    // The first report opens both dialogs, whatever it read.
    QVERIFY(view.settings->isEnabled());
    QVERIFY(view.calibration->isEnabled());
    QCOMPARE(view.fw_version->text(), fault == "silent" ? QString("?") : QString("2.13"));
    const bool ranges_read = !flagsAfterFirst.read_ai_config;
    for (int i = 0; i < 16; ++i) {
        QCOMPARE(view.range[i]->text(), ranges_read ? QString("-10...10 В") : QString("Выключено"));
        if (!ranges_read) {
            // Every channel off, rows 9..16 grey; a sign bit already read shows as "-0.000 В".
            QVERIFY2(view.value[i]->text().endsWith(QString("0.000 В")),
                     qPrintable(view.value[i]->text()));
            QCOMPARE(view.value[i]->isEnabled(), i < 8);
        }
    }

    if (openSettings) {
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        console::Capture capture;
        oxa_znip::ReadFlags while_open;
        bool written = false;
        QTimer::singleShot(0, &panel, [&] {
            if (!QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 5000))
                return;
            QWidget* dialog = QApplication::activeModalWidget();
            auto* write = dialog->findChild<QPushButton*>("BtnSaveSettDevice");
            auto* rate = dialog->findChild<QComboBox*>("InputRate");
            if (write && rate && QTest::qWaitFor([&] { return write->isEnabled(); }, 5000)) {
                while_open = flags_of(*panel.updater);
                rate->setCurrentIndex(2); // 250 Hz
                write->click();
                written = rig.module->holding(sim::ZnipModule::REG_RATE) == 2;
            }
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        view.settings->click();
        QVERIFY(written);
        QVERIFY(capture.contains("Параметры AI записаны успешно"));
        // The window's groups kept their flags while it ran.
        QVERIFY(while_open.read_comm && while_open.read_ai_config);
    } else {
        // The next refresh reads what is missing.
        QTRY_COMPARE_WITH_TIMEOUT(reports.list.size(), size_t(2), 5000);
        QVERIFY(reports.list.back().read.read_ai_config);
        QVERIFY(reports.list.back().read.read_calibr);
    }
    QCOMPARE(flags_of(*panel.updater), flagsAtLast);
    QCOMPARE(panel.first_update, flagsAtLast.read_calibr);
    QCOMPARE(view.fw_version->text(), QString("2.13"));
    for (int i = 0; i < 16; ++i) {
        QCOMPARE(view.range[i]->text(), QString("-10...10 В"));
        QVERIFY(view.value[i]->isEnabled());
        QVERIFY(view.value[i]->text() != QString("0.000 В"));
    }
}

void TestWidgetOxaaiControl::buttons_open_a_new_modal_dialog_per_click_data()
{
    QTest::addColumn<bool>("settings");
    QTest::addColumn<QString>("title");
    QTest::addColumn<oxa_znip::ReadFlags>("open");
    QTest::addColumn<oxa_znip::ReadFlags>("after");

    // The calibration window leaves the configuration read after it has ended.
    QTest::newRow("settings") << true << "Настройки"
                              << oxa_znip::ReadFlags{true, true, true, true, true, false}
                              << POLLING;
    QTest::newRow("calibration") << false << "Калибровка"
                                 << oxa_znip::ReadFlags{true, false, true, true, true, true}
                                 << oxa_znip::ReadFlags{true, false, true, true, true, false};
}

// Each click runs a new dialog modally with the panel as its parent; reports reach the panel and
// the dialog while it runs; Esc ends it, and the ended dialog is deleted.
void TestWidgetOxaaiControl::buttons_open_a_new_modal_dialog_per_click()
{
    QFETCH(bool, settings);
    QFETCH(QString, title);
    QFETCH(oxa_znip::ReadFlags, open);
    QFETCH(oxa_znip::ReadFlags, after);

    Rig rig;
    WidgetDUDADAControl panel(rig.client, ADDR);
    View view(&panel);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QTRY_VERIFY_WITH_TIMEOUT(view.live(), 5000);
    Reports reports(*panel.updater);

    std::vector<QPointer<QDialog>> dialogs;
    for (int click = 0; click < 2; ++click) {
        bool seen = false;
        QTimer::singleShot(0, &panel, [&] {
            if (!QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 5000))
                return;
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            dialogs.emplace_back(dialog);
            // The panel is refreshed behind the dialog, and a settings window goes live with a
            // report that it takes.
            const std::size_t before = reports.list.size();
            auto* write = dialog->findChild<QPushButton*>("BtnSaveSettDevice");
            const bool refreshed = QTest::qWaitFor(
                [&] { return reports.list.size() > before && (!settings || write->isEnabled()); },
                5000);
            seen = refreshed && dialog->parent() == &panel && dialog->windowTitle() == title &&
                   flags_of(*panel.updater) == open;
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        (settings ? view.settings : view.calibration)->click();
        QVERIFY(seen);
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        QCOMPARE(flags_of(*panel.updater), after);
        QTRY_VERIFY(dialogs.back().isNull());
    }
    QCOMPARE(dialogs.size(), std::size_t(2));
}

void TestWidgetOxaaiControl::dialogs_of_a_closed_panel_do_not_open()
{
    Rig rig;
    WidgetDUDADAControl panel(rig.client, ADDR);
    View view(&panel);
    QTRY_VERIFY_WITH_TIMEOUT(view.live(), 5000);
    panel.close();

    console::Capture capture;
    view.settings->click();
    view.calibration->click();
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QCOMPARE(panel.findChildren<QDialog*>().size(), qsizetype(0));
    QCOMPARE(capture.lines(),
             std::vector<std::string>({"Окно настроек не открыто: Modbus client cannot be None",
                                       "Окно калибровки не открыто: Modbus client cannot be None"}));
}

// ---------------------------------------------------------------------------------------------
// Registry and teardown

void TestWidgetOxaaiControl::registry_shared_per_module()
{
    // A link that is not connected: the refreshes fail at once, the registry is what counts.
    auto client = std::make_shared<ModbusClient>();
    auto other_link = std::make_shared<ModbusClient>();
    console::Capture capture;

    auto first = std::make_unique<WidgetDUDADAControl>(client, ADDR);
    WidgetDUDADAControl second(client, ADDR);
    WidgetDUDADAControl elsewhere(other_link, ADDR);
    WidgetDUDADAControl next_address(client, ADDR + 1);
    const std::shared_ptr<DeviceUpdater> shared = first->updater;
    QCOMPARE(second.updater, shared);
    // The second panel has its own driver, which nobody polls.
    QVERIFY(second.oxa_znip != first->oxa_znip);
    QCOMPARE(shared->device, first->oxa_znip);
    QVERIFY(elsewhere.updater != shared);
    QVERIFY(next_address.updater != shared);
    QCOMPARE(WidgetDUDADAControl::registered_updater(*second.oxa_znip), shared);

    // The first close of either panel takes the entry out and closes the updater.
    capture.clear();
    second.close();
    // Its driver closes, and closes again as it goes (nothing else holds it).
    QCOMPARE(capture.lines(), (std::vector<std::string>{CLOSED, CLOSED}));
    QVERIFY(!second.oxa_znip);
    QCOMPARE(second.updater, shared); // still held
    QVERIFY(!registered(client, ADDR));
    QVERIFY(!shared->timer.isActive());
    QVERIFY_THROWS_EXCEPTION(std::out_of_range,
                             WidgetDUDADAControl::registered_updater(*first->oxa_znip));
    // A second close does nothing and prints nothing.
    capture.clear();
    second.close();
    QVERIFY(capture.lines().empty());

    // A panel made after that gets an updater of its own.
    auto third = std::make_unique<WidgetDUDADAControl>(client, ADDR);
    QVERIFY(third->updater != shared);
    QVERIFY(third->updater->timer.isActive());
    third.reset();
    QVERIFY(!registered(client, ADDR));
    auto fourth = std::make_unique<WidgetDUDADAControl>(client, ADDR);
    const std::shared_ptr<DeviceUpdater> newest = fourth->updater;

    // The first panel, closing late, takes out the newest entry.
    first.reset();
    QVERIFY(!registered(client, ADDR));
    QVERIFY(!newest->timer.isActive());
    QVERIFY(registered(other_link, ADDR));
    QVERIFY(registered(client, ADDR + 1));
}

void TestWidgetOxaaiControl::deleted_during_a_slow_reply()
{
    // Long enough that the link waits for the late reply.
    Rig rig(3.0);
    QPointer<WidgetDUDADAControl> panel = new WidgetDUDADAControl(rig.client, ADDR);
    View view(panel);
    QTRY_VERIFY_WITH_TIMEOUT(view.live(), 5000);
    std::weak_ptr<DeviceUpdater> updater = panel->updater;
    std::weak_ptr<DudADA> driver = panel->oxa_znip;

    rig.module->set_late_delay(1500ms);
    rig.module->set_fault(sim::Fault::late_reply, 1);
    rig.bus.clear_requests();
    // The next refresh waits for its answer.
    QTRY_VERIFY_WITH_TIMEOUT(rig.bus.request_count() >= 1, 5000);

    console::Capture capture;
    panel->deleteLater(); // as the main window drops its panels
    QTRY_VERIFY_WITH_TIMEOUT(panel.isNull(), 5000);
    QVERIFY(capture.contains(THREAD_LEFT));
    QVERIFY(capture.contains(CLOSED));
    QVERIFY(updater.expired());
    QVERIFY(driver.expired());
    QVERIFY(!registered(rig.client, ADDR));

    // The refresh that outlived the wait ends on its own; then the line stays quiet.
    QTest::qWait(1500);
    const size_t requests = rig.bus.request_count();
    QTest::qWait(1500);
    QCOMPARE(rig.bus.request_count(), requests);
}

// ---------------------------------------------------------------------------------------------
// Through the main window

void TestWidgetOxaaiControl::through_the_main_window()
{
    ModuleInWindow<sim::ZnipModule> w(ADDR);
    w.module->set_channel_value(0, 1.234);
    QVERIFY(w.connect());
    QVERIFY(w.scan());
    QCOMPARE(w.list()->item(0)->text(), QStringLiteral("%1: DUDADA").arg(ADDR));
    w.click();
    QPointer<WidgetDUDADAControl> panel = w.shown_panel<WidgetDUDADAControl>();
    QVERIFY(panel);
    View view(panel);
    QTRY_COMPARE_WITH_TIMEOUT(view.value[0]->text(), QString("1.234 В"), 5000);
    QCOMPARE(view.fw_version->text(), QString("2.13"));
    QVERIFY(view.cmnd_cntr->text().toInt() > 0);
    // Live: a new value on the module shows within a refresh or two.
    w.module->set_channel_value(0, -2.5);
    QTRY_COMPARE_WITH_TIMEOUT(view.value[0]->text(), QString("-2.500 В"), 5000);

    // A rescan drops the panel, and with it the polling.
    std::weak_ptr<DeviceUpdater> updater = panel->updater;
    QVERIFY(w.scan());
    QTRY_VERIFY_WITH_TIMEOUT(panel.isNull(), 5000);
    QVERIFY(updater.expired());
    QVERIFY(!registered(w.window->modbus_client, ADDR));
    w.bus.clear_requests();
    QTest::qWait(2500);
    for (const sim::Request& r : w.bus.requests())
        QVERIFY2(r.function != 4, "the dropped panel's updater still polls");

    QTest::mouseClick(w.button("connectButton"), Qt::LeftButton);
    panel_factory::register_panel(panel_factory::PanelKind::ANALOG_INPUT, {});
}

// Opened in the main window at its form's size with this system's fonts, the panel shows every
// control whole with the module's data in it, and so do its settings and calibration windows
// once their first data have come. The window grows to hold the panel, but not past the screen.
void TestWidgetOxaaiControl::shown_whole_in_main_window()
{
    ModuleInWindow<sim::ZnipModule> w(ADDR);
    for (int channel = 0; channel < sim::ZnipModule::CHANNELS; ++channel)
        w.module->set_channel_value(channel, -1.5 - channel);
    // Codes the program does not know show by their fallback texts, the longest of their lists.
    w.module->set_holding(sim::ZnipModule::REG_COMM + 1, std::vector<uint16_t>{9, 2, 0, 3, 2});
    w.module->set_holding(sim::ZnipModule::REG_MODE, std::vector<uint16_t>{2, 3});
    w.module->set_raw_range(0, 99);
    QCOMPARE(w.window->size(), QSize(965, 693));
    QVERIFY(w.connect());
    QVERIFY(w.scan());
    w.click();
    QPointer<WidgetDUDADAControl> panel = w.shown_panel<WidgetDUDADAControl>();
    QVERIFY(panel);
    View view(panel);
    QTRY_VERIFY_WITH_TIMEOUT(view.live(), 5000);
    QCOMPARE(QFontInfo(panel->font()).family(), QString("DejaVu Sans"));
    form_checks::verify_shown_whole(form_checks::cut_off_controls(w.window.get()), "panel");
    if (QTest::currentTestFailed())
        return;
    const QRect screen = w.window->screen()->availableGeometry();
    QVERIFY(w.window->width() <= screen.width() && w.window->height() <= screen.height());

    Reports reports(*panel->updater);
    for (QPushButton* opener : {view.settings, view.calibration}) {
        QStringList faults{"no dialog"};
        QString title;
        QTimer::singleShot(0, panel, [&] {
            if (!QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 5000))
                return;
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            title = dialog->windowTitle();
            // Its first data: a report after it opened, which a settings window goes live with.
            const std::size_t before = reports.list.size();
            auto* write = dialog->findChild<QPushButton*>("BtnSaveSettDevice");
            if (QTest::qWaitFor([&] { return reports.list.size() > before &&
                                             (!write || write->isEnabled()); },
                                5000))
                faults = form_checks::cut_off_controls(dialog);
            else
                faults = QStringList{"no data"};
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        opener->click();
        form_checks::verify_shown_whole(faults, title);
        if (QTest::currentTestFailed())
            return;
    }
    QTest::mouseClick(w.button("connectButton"), Qt::LeftButton);
    panel_factory::register_panel(panel_factory::PanelKind::ANALOG_INPUT, {});
}

QTEST_MAIN(TestWidgetOxaaiControl)
#include "tst_widget_oxaai_control.moc"
