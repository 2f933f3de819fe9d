// The analog-output module panel over a simulated module on a real pseudo-terminal line: its
// construction and starting look, the output pages, the refresh cycle and what it paints, the
// watchdog controls, the release, and the panel as the main window opens and drops it.

#include <QtTest>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/console.h"
#include "core/rtu_client.h"
#include "core/settings_manager.h"
#include "sim/connected_line.h"
#include "sim/kavo_module.h"
#include "sim/sim_bus.h"
#include "ui/main_window.h"
#include "widgets/widget_oxaao_control.h"

#include "form_checks.h"
#include "module_in_window.h"

#include "ui_wdgt_sett_ao.h"
#include "ui_widget_oxaao_control.h"

using namespace std::chrono_literals;
using Report = WidgetOXAAOControl::Report;
using Clock = std::chrono::steady_clock;
using ModuleSetup = std::function<void(sim::KavoModule&)>;
Q_DECLARE_METATYPE(ModuleSetup)
using PanelEdit = std::function<void(WidgetOXAAOControl&)>;
Q_DECLARE_METATYPE(PanelEdit)
using Words = QList<QPair<int, int>>; // register, code
Q_DECLARE_METATYPE(Words)

namespace {

constexpr int kAddress = 3;
const std::string kClosed = "Устройство успешно закрыто";
const std::string kDone = "Обновление регистров завершено.";
const std::string kRefused = "Предыдущее обновление ещё не завершено, пропускаем запуск нового.";

// One simulated line with one analog-output module at kAddress and a link connected to it. The
// link sends every request once, so a silent module costs one timeout per read.
struct Line : sim::ConnectedLine<sim::KavoModule> {
    explicit Line(double timeout = 0.1) : ConnectedLine(kAddress, timeout) {}
};

// The reports of a panel as they reach the GUI thread, each after the panel's own repaint of it
// (the panel's queued connection is made first).
struct Painted {
    explicit Painted(WidgetOXAAOControl& panel)
    {
        QObject::connect(&panel, &WidgetOXAAOControl::registers_updated, &context,
                         [this](const Report& r) { reports.push_back(r); });
    }
    bool wait(size_t n, int timeout_ms = 5000)
    {
        return QTest::qWaitFor([&] { return reports.size() >= n; }, timeout_ms);
    }

    QObject context;
    std::vector<Report> reports;
};

// A panel with its timer stopped, so that a test places every refresh itself.
std::unique_ptr<WidgetOXAAOControl> quiet_panel(const Line& line)
{
    auto panel = std::make_unique<WidgetOXAAOControl>(line.client, kAddress);
    panel->stop_updating();
    return panel;
}

// Places one refresh and waits until its report has been painted.
bool refresh(WidgetOXAAOControl& panel, Painted& painted)
{
    const size_t before = painted.reports.size();
    return panel.update_registers_async() && painted.wait(before + 1);
}

int count_of(const console::Capture& cap, const std::string& line)
{
    const auto lines = cap.lines();
    return int(std::count(lines.begin(), lines.end(), line));
}

QStringList items_of(const QComboBox* combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i) + "=" + combo->itemData(i).toString();
    return items;
}

// What the settings editor shows, as one list: a painted and an unpainted editor differ.
QStringList editor_of(const WidgetOXAAOControl& panel)
{
    const Ui_WidgetOXAAOControl& ui = panel.form();
    QStringList shown = {QString::number(ui.DevAddress->value()),
                         ui.Speed->currentText(),
                         ui.Protocol->currentText(),
                         ui.Parity->currentText(),
                         ui.StopBits->currentText(),
                         ui.SwTimerEnbl->isChecked() ? "on" : "off",
                         QString::number(ui.SwTimerTime->value())};
    for (const auto& page : panel.pages())
        shown << page->Range->currentText() << page->SlewRate->currentText()
              << page->SafeValue->text() << page->PowerOnValue->text();
    return shown;
}

QLineEdit* value_field(const WidgetOXAAOControl& panel, int n)
{
    QLineEdit* const fields[] = {panel.form().Value1, panel.form().Value2, panel.form().Value3,
                                 panel.form().Value4};
    return fields[n - 1];
}

QLabel* state_label(const WidgetOXAAOControl& panel, int n)
{
    QLabel* const labels[] = {panel.form().ao1_state, panel.form().ao2_state, panel.form().ao3_state,
                              panel.form().ao4_state};
    return labels[n - 1];
}

// The writes in the bus's request log (functions 6 and 16).
std::vector<sim::Request> writes_of(const sim::SimBus& bus)
{
    std::vector<sim::Request> writes;
    for (const sim::Request& r : bus.requests())
        if (r.function == 6 || r.function == 16)
            writes.push_back(r);
    return writes;
}

// A shown, active panel whose widgets can take the keyboard focus, with its timer stopped.
std::unique_ptr<WidgetOXAAOControl> shown_panel(const Line& line)
{
    auto panel = quiet_panel(line);
    panel->show();
    panel->activateWindow();
    if (!QTest::qWaitForWindowActive(panel.get()))
        throw std::runtime_error("the panel did not become active");
    return panel;
}

bool focus(QWidget* widget)
{
    widget->setFocus();
    return QTest::qWaitFor([widget] { return widget->hasFocus(); });
}

// Types `text` over the whole field (a line edit or a spin box) as the operator does, and
// finishes with Return unless `finish` is false.
template <typename Field>
bool type_into(Field* field, const QString& text, bool finish = true)
{
    if (!focus(field))
        return false;
    field->selectAll();
    if (text.isEmpty())
        QTest::keyClick(field, Qt::Key_Backspace);
    else
        QTest::keyClicks(field, text);
    if (finish)
        QTest::keyClick(field, Qt::Key_Return);
    return true;
}

// The writes in the bus's request log as "function@register=v1,v2,...".
QStringList write_texts(const sim::SimBus& bus)
{
    QStringList texts;
    for (const sim::Request& r : writes_of(bus)) {
        QStringList values;
        for (uint16_t v : r.values)
            values << QString::number(v);
        texts << QString("%1@%2=%3").arg(r.function).arg(r.address).arg(values.join(","));
    }
    return texts;
}

// The look of the calibration box, idle or calibrating, with the text of the value box.
QString calibration_look(const WidgetOXAAOControl& panel)
{
    const Ui_WidgetOXAAOControl& ui = panel.form();
    const bool idle = ui.CalibrType->isEnabled() && ui.CalibrNum->isEnabled() &&
                      !ui.CalibrVal->isEnabled() && !ui.SaveButton->isEnabled() &&
                      ui.StartButton->text() == "Начать" && !panel.calibrating();
    const bool calibrating = !ui.CalibrType->isEnabled() && !ui.CalibrNum->isEnabled() &&
                             ui.CalibrVal->isEnabled() && ui.SaveButton->isEnabled() &&
                             ui.StartButton->text() == "Закончить" && panel.calibrating();
    if (idle)
        return "idle " + ui.CalibrVal->text();
    if (calibrating)
        return "calibrating " + ui.CalibrVal->text();
    return "mixed";
}

// Starts a calibration of `type` (0 offset, 1 gain) on `output` as the operator does.
void start_calibration(WidgetOXAAOControl& panel, int type, int output)
{
    panel.form().CalibrType->setCurrentIndex(type);
    panel.form().CalibrNum->setCurrentIndex(output - 1);
    QTest::mouseClick(panel.form().StartButton, Qt::LeftButton);
}

// A shown panel, refreshed once, in which the operator started a calibration of `type` on
// `output`; its timer is stopped, so that the test places every refresh itself.
struct CalibratingPanel {
    CalibratingPanel(int type, int output) : panel(shown_panel(line)), painted(*panel)
    {
        if (!refresh())
            throw std::runtime_error("the panel was not refreshed");
        start_calibration(*panel, type, output);
        panel->stop_updating();
    }
    bool refresh() { return ::refresh(*panel, painted); }

    Line line;
    sim::SimBus& bus = line.bus;
    sim::KavoModule& module = *line.module;
    std::unique_ptr<WidgetOXAAOControl> panel;
    Painted painted;
};

} // namespace

class TestWidgetOXAAOControl : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void construction_arguments_data();
    void construction_arguments();
    void combo_items_data();
    void combo_items();
    void starting_look();
    void output_pages();
    void shown_whole_after_font_change_data();
    void shown_whole_after_font_change();

    void first_refresh_paints_by_timer();
    void unread_settings_leave_editor_data();
    void unread_settings_leave_editor();
    void settings_asked_for_during_refresh();
    void unknown_codes_spoil_only_their_fields();
    void state_texts_data();
    void state_texts();
    void focused_field_keeps_text();
    void busy_driver_is_asked_ten_times();
    void placement_cancelled_data();
    void placement_cancelled();
    void conversion_by_output_range();

    void watchdog_controls();

    void value_entry_data();
    void value_entry();
    void value_entry_without_edit_writes_nothing();
    void value_entry_refused_write();

    void settings_save_data();
    void settings_save();
    void settings_read_keeps_edits();
    void range_change_sends_nothing();
    void lost_answer_of_a_taken_write();

    void calibration_data();
    void calibration();
    void calibration_value_shown_data();
    void calibration_value_shown();
    void calibration_value_without_edit_writes_nothing();
    void module_leaves_calibration();
    void calibration_read_failure_keeps_calibration();
    void stale_report_keeps_new_calibration();
    void release_during_calibration_data();
    void release_during_calibration();

    void release_data();
    void release();
    void release_during_slow_reply_data();
    void release_during_slow_reply();

    void through_main_window_data();
    void through_main_window();
    void shown_whole_in_main_window();

private:
    QTemporaryDir dir_;
};

void TestWidgetOXAAOControl::initTestCase()
{
    // The main window saves its settings file in the working directory.
    QVERIFY(dir_.isValid());
    QVERIFY(QDir::setCurrent(dir_.path()));
}

// ---------------------------------------------------------------------------------------------
// Construction

void TestWidgetOXAAOControl::construction_arguments_data()
{
    QTest::addColumn<bool>("withClient");
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("error");

    QTest::newRow("address 0") << true << 0 << QString();
    QTest::newRow("address 247") << true << 247 << QString();
    QTest::newRow("address -1") << true << -1 << QString("Invalid Modbus address");
    QTest::newRow("address 248") << true << 248 << QString("Invalid Modbus address");
    QTest::newRow("no client") << false << 5 << QString("Modbus client cannot be None");
    QTest::newRow("no client, bad address")
        << false << 248 << QString("Modbus client cannot be None");
}

void TestWidgetOXAAOControl::construction_arguments()
{
    QFETCH(bool, withClient);
    QFETCH(int, address);
    QFETCH(QString, error);

    Line line;
    const std::shared_ptr<ModbusClient> client = withClient ? line.client : nullptr;
    QString thrown;
    try {
        WidgetOXAAOControl panel(client, address);
        QCOMPARE(panel.bus_address(), address);
        QCOMPARE(panel.client(), line.client);
        QVERIFY(panel.driver());
        QCOMPARE(panel.driver()->address(), address);
    } catch (const std::invalid_argument& e) {
        thrown = QString::fromUtf8(e.what());
    }
    QCOMPARE(thrown, error);
    // Neither a panel nor a refused construction sends anything.
    QTest::qWait(50);
    QCOMPARE(line.bus.request_count(), size_t(0));
}

void TestWidgetOXAAOControl::combo_items_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("items");

    QTest::newRow("Speed") << "Speed"
                           << QStringList{"1200=0",  "2400=1",  "4800=2",   "9600=3",  "19200=4",
                                          "38400=5", "57600=6", "115200=7", "230400=8"};
    QTest::newRow("Protocol") << "Protocol" << QStringList{"Modbus RTU=0", "DCON=1"};
    QTest::newRow("Parity") << "Parity" << QStringList{"None=0", "Even=1", "Odd=2"};
    QTest::newRow("StopBits") << "StopBits" << QStringList{"1=0", "2=1"};
    QTest::newRow("CalibrType") << "CalibrType"
                                << QStringList{"Смещение \"0\"=161", "Усиление=178"};
    QTest::newRow("CalibrNum") << "CalibrNum" << QStringList{"1=1", "2=2", "3=3", "4=4"};
}

void TestWidgetOXAAOControl::combo_items()
{
    QFETCH(QString, name);
    QFETCH(QStringList, items);

    Line line;
    WidgetOXAAOControl panel(line.client, kAddress);
    const auto* combo = panel.findChild<QComboBox*>(name);
    QVERIFY(combo);
    QCOMPARE(items_of(combo), items);
    // Each shows its first item until a refresh selects the module's setting.
    QCOMPARE(combo->currentIndex(), 0);
}

void TestWidgetOXAAOControl::starting_look()
{
    Line line;
    WidgetOXAAOControl panel(line.client, kAddress);
    const Ui_WidgetOXAAOControl& ui = panel.form();

    QVERIFY(panel.settings_read_asked());
    QVERIFY(!panel.calibrating());
    QVERIFY(panel.refresh_timer().isActive());
    QCOMPARE(panel.refresh_timer().interval(), 1000);

    QCOMPARE(ui.DevAddress->minimum(), 1);
    QCOMPARE(ui.DevAddress->maximum(), 247);
    QCOMPARE(ui.SwTimerTime->minimum(), 1);
    QCOMPARE(ui.SwTimerTime->maximum(), 100);
    QVERIFY(!ui.SwTimerEnbl->isChecked());

    // Disabled until there is something to do with them: the watchdog time and reset, the
    // calibration value and its save, the settings save until the settings were read, and the
    // output values until their ranges were read.
    QWidget* const disabled[] = {ui.SwTimerTime, ui.sw_timer_rst_btn, ui.CalibrVal,
                                 ui.SaveButton,  ui.SaveSettButton,   ui.Value1,
                                 ui.Value2,      ui.Value3,           ui.Value4};
    for (QWidget* w : disabled)
        QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
    QWidget* const enabled[] = {ui.SwTimerEnbl, ui.DevAddress, ui.Speed,     ui.Protocol,
                                ui.Parity,      ui.StopBits,   ui.CalibrType, ui.CalibrNum,
                                ui.StartButton};
    for (QWidget* w : enabled)
        QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));

    // No version before the module's identity has been read (the form's "1" would look like
    // one); the form's other texts stand until the first refresh.
    QVERIFY(ui.fw_version->text().isEmpty());
    QCOMPARE(ui.sw_timer_state->text(), QString("в работе"));
    QCOMPARE(ui.cmnd_cntr->text(), QString("0"));
    for (int n = 1; n <= 4; ++n) {
        QCOMPARE(state_label(panel, n)->text(), QString("отключен"));
        QVERIFY(value_field(panel, n)->text().isEmpty());
    }

    // Checking the watchdog box enables its time and writes nothing; the reset button keeps its
    // state, which follows the module's setting.
    ui.SwTimerEnbl->setChecked(true);
    QVERIFY(ui.SwTimerTime->isEnabled());
    QVERIFY(!ui.sw_timer_rst_btn->isEnabled());
    ui.SwTimerEnbl->setChecked(false);
    QVERIFY(!ui.SwTimerTime->isEnabled());
    QTest::qWait(50);
    QCOMPARE(line.bus.request_count(), size_t(0));
}

void TestWidgetOXAAOControl::output_pages()
{
    Line line;
    WidgetOXAAOControl panel(line.client, kAddress);
    const QTabWidget* tabs = panel.form().tabWidget;

    QCOMPARE(tabs->count(), 4);
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(panel.pages().size(), size_t(4));
    const QStringList ranges = {"Выключено=0", "0...10В=1",  "-10...10В=2", "0...5В=3",
                                "-5...5В=4",   "0...20мА=5", "4...20мА=6"};
    for (int n = 1; n <= 4; ++n) {
        const Ui_ao_sett& page = *panel.pages()[size_t(n - 1)];
        QCOMPARE(tabs->tabText(n - 1), QStringLiteral("AO%1").arg(n));
        // The page's own form, on the tab of its output.
        QCOMPARE(page.Range->window(), tabs->widget(n - 1)->window());
        QVERIFY(tabs->widget(n - 1)->isAncestorOf(page.Range));
        QCOMPARE(page.Name->text(), QString("Настро\u0438\u0306ки выхода ") + QString::number(n));
        QCOMPARE(items_of(page.Range), ranges);
        QCOMPARE(page.Range->currentIndex(), 0);
        QCOMPARE(page.SlewRate->count(), 0);
        QVERIFY(!page.SlewRate->isEnabled());
        QVERIFY(page.SafeValue->text().isEmpty());
        QVERIFY(page.PowerOnValue->text().isEmpty());
        QVERIFY(page.Name_2->text().isEmpty());
    }
}

// Captions of a fixed width in the form are widened to their text where the font is wider than
// the form was laid out for, also after the panel takes the font of the window that adopts it.
// A panel shows every control whole, each output page with the longest slew-rate texts, in its
// own window and once a window with a 1.3 times larger font adopts it: captions, state values
// and lists of a fixed width take the width of their text, the frames, pages and tab area grow
// with them, and the panel's size hint holds its content.
void TestWidgetOXAAOControl::shown_whole_after_font_change_data()
{
    QTest::addColumn<double>("points"); // the adopting window's font; 0: 1.3 times the default
    QTest::newRow("1.3 times the default") << 0.0;
    QTest::newRow("10 pt") << 10.0;
    QTest::newRow("11 pt") << 11.0;
}

void TestWidgetOXAAOControl::shown_whole_after_font_change()
{
    QFETCH(double, points);
    Line line;
    QWidget host;
    QFont wide = host.font();
    wide.setPointSizeF(points > 0 ? points : wide.pointSizeF() * 1.3);
    host.setFont(wide);
    auto* panel = new WidgetOXAAOControl(line.client, kAddress);
    panel->stop_updating();
    // The widest values of a -10..10 V output, each with its sign.
    for (QLineEdit* value : {panel->form().Value1, panel->form().Value2, panel->form().Value3,
                             panel->form().Value4})
        value->setText("-10.000");
    for (const auto& page : panel->pages()) {
        page->Range->setCurrentIndex(5); // 0...20мА
        page->SafeValue->setText("-10.000");
        page->PowerOnValue->setText("-10.000");
    }
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            panel->setParent(&host);
            QCOMPARE(panel->font().pointSizeF(), wide.pointSizeF());
        }
        QWidget* window = panel->window();
        window->show();
        panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        panel->resize(panel->sizeHint().expandedTo(panel->size()));
        if (window != panel) {
            panel->move(0, 0);
            window->resize(window->size().expandedTo(panel->size()));
        }
        for (int page = 0; page < oxa_kavo::OUTPUTS; ++page) {
            panel->form().tabWidget->setCurrentIndex(page);
            QApplication::processEvents();
            form_checks::verify_shown_whole(
                form_checks::cut_off_controls(window),
                QString("%1, page AO%2").arg(pass == 0 ? "own window" : "adopted").arg(page + 1));
            if (QTest::currentTestFailed())
                return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The refresh cycle

void TestWidgetOXAAOControl::first_refresh_paints_by_timer()
{
    Line line;
    line.module->set_holding(sim::KavoModule::REG_COMM + 1, 5); // 38400 bit/s
    line.module->set_holding(sim::KavoModule::REG_COMM + 3, 2); // odd parity
    WidgetOXAAOControl panel(line.client, kAddress);
    const Ui_WidgetOXAAOControl& ui = panel.form();
    Painted painted(panel);

    // The timer places the first refresh one period after construction.
    const auto built = Clock::now();
    QVERIFY(QTest::qWaitFor([&] { return line.bus.request_count() > 0; }, 3000));
    QVERIFY(Clock::now() - built >= 900ms);
    QVERIFY(painted.wait(1));
    const Report first = painted.reports[0];
    QVERIFY(first.read.read_info && first.read.read_settings && first.read.read_state &&
            first.read.read_values);
    QVERIFY(!first.read.read_calibr);

    QVERIFY(!panel.settings_read_asked());
    QCOMPARE(ui.fw_version->text(), QString("3.02"));
    QCOMPARE(ui.DevAddress->value(), kAddress);
    QCOMPARE(ui.Speed->currentText(), QString("38400"));
    QCOMPARE(ui.Protocol->currentText(), QString("Modbus RTU"));
    QCOMPARE(ui.Parity->currentText(), QString("Odd"));
    QCOMPARE(ui.StopBits->currentText(), QString("1"));
    // Watchdog on with 5.0 s.
    QVERIFY(ui.SwTimerEnbl->isChecked());
    QCOMPARE(ui.SwTimerTime->value(), 50);
    QVERIFY(ui.SwTimerTime->isEnabled());
    QVERIFY(ui.sw_timer_rst_btn->isEnabled());
    QVERIFY(ui.SaveSettButton->isEnabled());

    struct Page {
        QString range;
        QString slew;
        QString safe;
        QString power_on;
        QString value;
    };
    const Page pages[] = {
        {"0...10В", "SR14 (3907.2 В/сек)", "0.000", "1.000", "5.000"},
        {"-10...10В", "SR3 (4.03 В/сек)", "-2.500", "0.000", "-7.500"},
        {"0...20мА", "Отключено", "4.000", "0.000", "10.000"},
        {"4...20мА", "SR15 (10083.13 мА/сек)", "4.000", "12.000", "20.000"},
    };
    for (int n = 1; n <= 4; ++n) {
        const Ui_ao_sett& page = *panel.pages()[size_t(n - 1)];
        const Page& want = pages[n - 1];
        QCOMPARE(page.Range->currentText(), want.range);
        QVERIFY(page.SlewRate->isEnabled());
        QCOMPARE(page.SlewRate->count(), 16);
        QCOMPARE(page.SlewRate->currentText(), want.slew);
        QCOMPARE(page.SafeValue->text(), want.safe);
        QCOMPARE(page.PowerOnValue->text(), want.power_on);
        QCOMPARE(value_field(panel, n)->text(), want.value);
        QVERIFY(value_field(panel, n)->isEnabled());
        QCOMPARE(state_label(panel, n)->text(), QString("в работе"));
    }
    QCOMPARE(ui.sw_timer_state->text(), QString("в работе"));
    QCOMPARE(ui.cmnd_cntr->text(), QString::number(first.data.state.request_counter));
    QVERIFY(first.data.state.request_counter > 0);

    // Later refreshes read neither identity nor settings, and edits in the editor stay.
    panel.pages()[0]->SafeValue->setText("1.5");
    ui.DevAddress->setValue(9);
    line.module->set_holding(sim::KavoModule::REG_OUTPUTS, 2500);
    QVERIFY(painted.wait(2, 3000));
    const Report second = painted.reports[1];
    QVERIFY(!second.read.read_info && !second.read.read_settings);
    QVERIFY(second.read.read_state && second.read.read_values);
    QCOMPARE(panel.pages()[0]->SafeValue->text(), QString("1.5"));
    QCOMPARE(ui.DevAddress->value(), 9);
    QCOMPARE(ui.Value1->text(), QString("2.500"));
    QVERIFY(second.data.state.request_counter > first.data.state.request_counter);
    QCOMPARE(ui.cmnd_cntr->text(), QString::number(second.data.state.request_counter));
}

void TestWidgetOXAAOControl::unread_settings_leave_editor_data()
{
    QTest::addColumn<ModuleSetup>("fault");
    QTest::addColumn<bool>("settingsRead"); // the settings group was read in spite of the fault
    QTest::addColumn<bool>("identityRead"); // the identity block was read in spite of the fault

    QTest::newRow("silent module")
        << ModuleSetup([](sim::KavoModule& m) { m.set_silent(true); }) << false << false;
    // The settings need no identity: the editor is painted, and the version is asked for again.
    QTest::newRow("name block refused") << ModuleSetup([](sim::KavoModule& m) {
        m.add_exception({.code = 4, .function = 3, .first = 10, .last = 17});
    }) << true << false;
    QTest::newRow("output block refused") << ModuleSetup([](sim::KavoModule& m) {
        m.add_exception({.code = 4, .function = 3, .first = 31, .last = 46});
    }) << false << true;
    QTest::newRow("watchdog word refused") << ModuleSetup([](sim::KavoModule& m) {
        m.add_exception({.code = 4, .function = 3, .first = 27, .last = 27});
    }) << false << true;
}

void TestWidgetOXAAOControl::unread_settings_leave_editor()
{
    QFETCH(ModuleSetup, fault);
    QFETCH(bool, settingsRead);
    QFETCH(bool, identityRead);

    Line line;
    auto panel = quiet_panel(line);
    Painted painted(*panel);
    const QStringList built = editor_of(*panel);
    fault(*line.module);

    QVERIFY(refresh(*panel, painted));
    QCOMPARE(painted.reports[0].read.read_settings, settingsRead);
    QCOMPARE(painted.reports[0].read.read_info, identityRead);
    QCOMPARE(panel->form().fw_version->text(), identityRead ? QString("3.02") : QString());
    if (!settingsRead) {
        // Nothing of the editor is painted from defaults or from part of a settings read, the
        // save stays out of reach, and the next refresh asks for the settings again.
        QCOMPARE(editor_of(*panel), built);
        QVERIFY(panel->settings_read_asked());
        QVERIFY(!panel->form().SaveSettButton->isEnabled());
    }
    // The next refresh asks again for what was not read.
    line.module->clear_faults();
    QVERIFY(refresh(*panel, painted));
    QCOMPARE(painted.reports.back().read.read_settings, !settingsRead);
    QVERIFY(painted.reports.back().read.read_info);
    QVERIFY(!panel->settings_read_asked());
    QVERIFY(panel->form().SaveSettButton->isEnabled());
    QCOMPARE(panel->form().fw_version->text(), QString("3.02"));
    QCOMPARE(panel->form().SwTimerTime->value(), 50);
    QCOMPARE(panel->pages()[3]->Range->currentText(), QString("4...20мА"));
    QCOMPARE(panel->pages()[3]->PowerOnValue->text(), QString("12.000"));
    QVERIFY(panel->form().Value4->isEnabled());
}

// A refresh that was already running when the settings were asked for again (as a settings save
// does) may have read them before the request: its report does not paint them.
void TestWidgetOXAAOControl::settings_asked_for_during_refresh()
{
    Line line(2.0);
    auto panel = quiet_panel(line);
    Painted painted(*panel);
    QVERIFY(refresh(*panel, painted));
    QCOMPARE(panel->form().Speed->currentText(), QString("115200"));

    panel->request_settings_read();
    // A refresh with the settings flag, whose first answer comes late; the module's settings
    // change and the settings are asked for again while it runs.
    line.module->set_late_delay(500ms);
    line.module->set_fault(sim::Fault::late_reply, 1);
    line.bus.clear_requests();
    QVERIFY(panel->update_registers_async());
    QVERIFY(line.bus.wait_for_requests(1, 1000ms));
    panel->request_settings_read();
    line.module->set_line_speed_code(3); // 9600 bit/s, read by the refresh under way
    QVERIFY(painted.wait(2));
    QVERIFY(painted.reports[1].read.read_settings);
    QCOMPARE(panel->form().Speed->currentText(), QString("115200"));
    QVERIFY(panel->settings_read_asked());

    QVERIFY(refresh(*panel, painted));
    QCOMPARE(panel->form().Speed->currentText(), QString("9600"));
    QVERIFY(!panel->settings_read_asked());
}

// A module that holds codes the program does not know (a newer firmware's): each spoils only its
// own field, shown by the fallback text, and the rest of the panel is live and editable.
void TestWidgetOXAAOControl::unknown_codes_spoil_only_their_fields()
{
    Line line;
    line.module->set_line_speed_code(9);
    line.module->set_range_code(1, 99);
    line.module->set_slew_rate_code(2, 16);
    line.module->set_holding(sim::KavoModule::REG_OUTPUTS, std::vector<uint16_t>{2500, 0xFB1E});
    line.module->set_error_bits(0x2);
    auto panel = quiet_panel(line);
    Painted painted(*panel);
    console::Capture out;
    QVERIFY(refresh(*panel, painted));

    const Report& report = painted.reports.back();
    QVERIFY(report.read.read_info && report.read.read_settings && report.read.read_state &&
            report.read.read_values);
    for (const char* error : {"9 is not a valid VadIVAZBaudRate", "99 is not a valid VadIVAZRanges",
                              "16 is not a valid OxaKASlewRate"})
        QCOMPARE(count_of(out, std::string("Failed to update registers: ") + error), 1);

    // The state and the outputs: output 1 drives its 2.5 V in a range the program does not
    // know (its value needs no range) but takes no value, the others as always.
    const Ui_WidgetOXAAOControl& ui = panel->form();
    QCOMPARE(ui.cmnd_cntr->text(), QString::number(report.data.state.request_counter));
    QVERIFY(report.data.state.request_counter > 0);
    QCOMPARE(value_field(*panel, 1)->text(), QString("2.500"));
    QCOMPARE(value_field(*panel, 2)->text(), QString("-1.250"));
    QCOMPARE(state_label(*panel, 1)->text(), QString("в работе"));
    QCOMPARE(state_label(*panel, 2)->text(), QString("ошибка"));
    QVERIFY(!value_field(*panel, 1)->isEnabled());
    for (int n = 2; n <= 4; ++n)
        QVERIFY(value_field(*panel, n)->isEnabled());
    QCOMPARE(ui.fw_version->text(), QString("3.02"));

    // The editor: each unknown code as an item of its own after the members.
    QVERIFY(!panel->settings_read_asked());
    QVERIFY(ui.SaveSettButton->isEnabled());
    QCOMPARE(ui.Speed->currentText(), QString("?"));
    QCOMPARE(ui.Speed->currentIndex(), 9);
    QCOMPARE(ui.Speed->currentData().toInt(), 9);
    QCOMPARE(ui.Protocol->currentText(), QString("Modbus RTU"));
    const Ui_ao_sett& page1 = *panel->pages()[0];
    QCOMPARE(page1.Range->currentText(), QString("Unknown Range"));
    QCOMPARE(page1.Range->currentData().toInt(), 99);
    QCOMPARE(page1.Range->count(), 8);
    QCOMPARE(items_of(page1.SlewRate), QStringList{"SR_14=14"});
    QVERIFY(!page1.SlewRate->isEnabled());
    QCOMPARE(page1.SafeValue->text(), QString("0.000"));
    QCOMPARE(page1.PowerOnValue->text(), QString("1.000"));
    const Ui_ao_sett& page2 = *panel->pages()[1];
    QCOMPARE(page2.Range->currentText(), QString("-10...10В"));
    QCOMPARE(page2.SlewRate->count(), 17);
    QCOMPARE(page2.SlewRate->currentText(), QString("?"));
    QCOMPARE(page2.SlewRate->currentData().toInt(), 16);
    QVERIFY(page2.SlewRate->isEnabled());

    // Another unknown code takes the same item.
    line.module->set_range_code(1, 98);
    panel->request_settings_read();
    QVERIFY(refresh(*panel, painted));
    QCOMPARE(page1.Range->count(), 8);
    QCOMPARE(page1.Range->currentData().toInt(), 98);
    QCOMPARE(page1.Range->currentText(), QString("Unknown Range"));

    // The module's codes become known ones: the unknown items go.
    line.module->set_line_speed_code(4);
    line.module->set_range_code(1, 1);
    line.module->set_slew_rate_code(2, 5);
    panel->request_settings_read();
    QVERIFY(refresh(*panel, painted));
    QCOMPARE(ui.Speed->count(), 9);
    QCOMPARE(ui.Speed->currentText(), QString("19200"));
    QCOMPARE(page1.Range->count(), 7);
    QCOMPARE(page1.Range->currentText(), QString("0...10В"));
    QCOMPARE(page1.SlewRate->currentText(), QString("SR14 (3907.2 В/сек)"));
    QVERIFY(value_field(*panel, 1)->isEnabled());
    QCOMPARE(page2.SlewRate->count(), 16);
    QCOMPARE(page2.SlewRate->currentData().toInt(), 5);
}

void TestWidgetOXAAOControl::state_texts_data()
{
    QTest::addColumn<ModuleSetup>("setup");
    QTest::addColumn<QString>("watchdog");
    QTest::addColumn<QStringList>("outputs");
    QTest::addColumn<QStringList>("values");

    const QStringList running = {"в работе", "в работе", "в работе", "в работе"};
    const QStringList values = {"5.000", "-7.500", "10.000", "20.000"};
    QTest::newRow("as built") << ModuleSetup([](sim::KavoModule&) {}) << "в работе" << running
                              << values;
    QTest::newRow("watchdog tripped")
        << ModuleSetup([](sim::KavoModule& m) { m.trip_watchdog(); }) << "сраб." << running
        << values;
    QTest::newRow("watchdog off and tripped") << ModuleSetup([](sim::KavoModule& m) {
        m.set_holding(sim::KavoModule::REG_WATCHDOG, 0x0032);
        m.trip_watchdog();
    }) << "отключен" << running << values;
    QTest::newRow("errors on 2 and 4") << ModuleSetup([](sim::KavoModule& m) {
        m.set_error_bits(0b1010);
    }) << "в работе" << QStringList{"в работе", "ошибка", "в работе", "ошибка"} << values;
    // An output that is off shows 0.000 whatever its code, and off whatever its error bit.
    QTest::newRow("output 3 off with error") << ModuleSetup([](sim::KavoModule& m) {
        m.set_range_code(3, 0);
        m.set_error_bits(0b0100);
    }) << "в работе" << QStringList{"в работе", "в работе", "отключен", "в работе"}
                                             << QStringList{"5.000", "-7.500", "0.000", "20.000"};
    QTest::newRow("extreme codes") << ModuleSetup([](sim::KavoModule& m) {
        m.set_holding(sim::KavoModule::REG_OUTPUTS, {32768, 65535, 0, 32767});
    }) << "в работе" << running << QStringList{"-32.768", "-0.001", "0.000", "32.767"};
}

void TestWidgetOXAAOControl::state_texts()
{
    QFETCH(ModuleSetup, setup);
    QFETCH(QString, watchdog);
    QFETCH(QStringList, outputs);
    QFETCH(QStringList, values);

    Line line;
    setup(*line.module);
    auto panel = quiet_panel(line);
    Painted painted(*panel);
    QVERIFY(refresh(*panel, painted));

    QCOMPARE(panel->form().sw_timer_state->text(), watchdog);
    for (int n = 1; n <= 4; ++n) {
        QCOMPARE(state_label(*panel, n)->text(), outputs[n - 1]);
        QCOMPARE(value_field(*panel, n)->text(), values[n - 1]);
        QCOMPARE(value_field(*panel, n)->isEnabled(), outputs[n - 1] != "отключен");
    }
}

void TestWidgetOXAAOControl::focused_field_keeps_text()
{
    Line line;
    auto panel = quiet_panel(line);
    Painted painted(*panel);
    panel->show();
    panel->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(panel.get()));
    QVERIFY(refresh(*panel, painted));
    QLineEdit* field = panel->form().Value3;
    QCOMPARE(field->text(), QString("10.000"));

    field->setFocus();
    QVERIFY(QTest::qWaitFor([&] { return field->hasFocus(); }));
    field->setText("7.7");
    line.module->set_holding(sim::KavoModule::REG_OUTPUTS, {1000, 2000, 3000, 4000});
    line.module->set_error_bits(0b0100);
    QVERIFY(refresh(*panel, painted));
    // The field being typed in keeps its text; everything else follows the module.
    QCOMPARE(field->text(), QString("7.7"));
    QCOMPARE(panel->form().ao3_state->text(), QString("ошибка"));
    QVERIFY(field->isEnabled());
    QCOMPARE(panel->form().Value1->text(), QString("1.000"));
    QCOMPARE(panel->form().Value4->text(), QString("4.000"));

    panel->form().Value1->setFocus();
    QVERIFY(QTest::qWaitFor([&] { return !field->hasFocus(); }));
    QVERIFY(refresh(*panel, painted));
    QCOMPARE(field->text(), QString("3.000"));
    QCOMPARE(panel->form().Value1->text(), QString("1.000"));
}

// While the driver's last refresh runs, a placement asks it again ten times, 10 ms apart, from a
// timer: the GUI thread serves its events between the attempts.
void TestWidgetOXAAOControl::busy_driver_is_asked_ten_times()
{
    Line line(2.0);
    auto panel = quiet_panel(line);
    Painted painted(*panel);
    line.module->set_late_delay(800ms);
    line.module->set_fault(sim::Fault::late_reply, 1);
    QVERIFY(panel->update_registers_async());

    console::Capture out;
    bool served_meanwhile = false;
    const auto asked = Clock::now();
    QVERIFY(!panel->update_registers_async());
    QVERIFY(Clock::now() - asked < 50ms);
    QCOMPARE(count_of(out, kRefused), 1);
    QVERIFY(panel->placing_refresh());
    QTimer::singleShot(0, [&] { served_meanwhile = panel->placing_refresh(); });
    // A tick during the attempts places nothing of its own.
    panel->_update_callback();
    QCOMPARE(count_of(out, kRefused), 1);

    QVERIFY(QTest::qWaitFor([&] { return !panel->placing_refresh(); }, 2000));
    const auto took = Clock::now() - asked;
    QVERIFY(served_meanwhile);
    QCOMPARE(count_of(out, kRefused), 10);
    // Nine pauses of 10 ms between the ten attempts.
    QVERIFY(took >= 85ms);
    QVERIFY(took < 700ms);

    // The timer's next tick places the next refresh once the driver is free.
    QVERIFY(painted.wait(1));
    panel->start_updating(50);
    QVERIFY(painted.wait(2));
}

// A stop, a save, a calibration step, a close or the panel's destruction during a placement's
// attempts cancels the attempts left: nothing more is asked of the driver.
void TestWidgetOXAAOControl::placement_cancelled_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("stop") << "stop";
    QTest::newRow("settings save") << "save";
    QTest::newRow("calibration start") << "calibrate";
    QTest::newRow("close") << "close";
    QTest::newRow("destroyed") << "delete";
}

void TestWidgetOXAAOControl::placement_cancelled()
{
    QFETCH(QString, action);

    Line line(2.0);
    auto panel = quiet_panel(line);
    Painted painted(*panel);
    QVERIFY(refresh(*panel, painted));
    line.module->set_late_delay(400ms);
    line.module->set_fault(sim::Fault::late_reply, 1);
    QVERIFY(panel->update_registers_async());

    console::Capture out;
    QVERIFY(!panel->update_registers_async());
    QVERIFY(QTest::qWaitFor([&] { return count_of(out, kRefused) >= 3; }, 1000));
    if (action == "stop") {
        panel->stop_updating();
    } else if (action == "save") {
        QTest::mouseClick(panel->form().SaveSettButton, Qt::LeftButton);
    } else if (action == "calibrate") {
        QTest::mouseClick(panel->form().StartButton, Qt::LeftButton);
    } else if (action == "close") {
        panel->close();
    } else if (action == "delete") {
        panel.reset();
    }
    const int asked = count_of(out, kRefused);
    QVERIFY(asked < 10);
    QTest::qWait(200);
    QCOMPARE(count_of(out, kRefused), asked);
    if (panel)
        QVERIFY(!panel->placing_refresh());
}

// The panel converts by each output's range as the driver last read it.
void TestWidgetOXAAOControl::conversion_by_output_range()
{
    Line line;
    line.module->set_range_code(3, 0);
    auto panel = quiet_panel(line);
    // Before the ranges are read every output counts as off.
    QCOMPARE(panel->physical_to_raw(2.5, 1), 0);
    QCOMPARE(panel->raw_to_physical(2500, 1), 0.0);

    Painted painted(*panel);
    QVERIFY(refresh(*panel, painted));
    QCOMPARE(panel->physical_to_raw(2.5, 1), 2500);
    QCOMPARE(panel->physical_to_raw(-2.5, 2), 65536 - 2500);
    QCOMPARE(panel->raw_to_physical(65536 - 2500, 2), -2.5);
    QCOMPARE(panel->raw_to_physical(1001, 4), 1.001);
    QCOMPARE(panel->physical_to_raw(1.001, 4), 1001);
    QCOMPARE(panel->physical_to_raw(7.0, 3), 0);
    QCOMPARE(panel->raw_to_physical(7000, 3), 0.0);
    for (int channel : {0, 5}) {
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, panel->physical_to_raw(1.0, channel));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, panel->raw_to_physical(1, channel));
    }

    panel->close();
    QCOMPARE(panel->physical_to_raw(2.5, 1), 0);
    QCOMPARE(panel->raw_to_physical(2500, 1), 0.0);
}

// ---------------------------------------------------------------------------------------------
// Watchdog

void TestWidgetOXAAOControl::watchdog_controls()
{
    Line line;
    line.module->trip_watchdog();
    auto panel = quiet_panel(line);
    Painted painted(*panel);
    QVERIFY(refresh(*panel, painted));
    QCOMPARE(panel->form().sw_timer_state->text(), QString("сраб."));
    QVERIFY(panel->form().sw_timer_rst_btn->isEnabled());

    // Unchecking the box only disables the time; the reset button follows the module.
    panel->form().SwTimerEnbl->setChecked(false);
    QVERIFY(!panel->form().SwTimerTime->isEnabled());
    QVERIFY(panel->form().sw_timer_rst_btn->isEnabled());
    panel->form().SwTimerEnbl->setChecked(true);
    QVERIFY(panel->form().SwTimerTime->isEnabled());

    line.bus.clear_requests();
    QTest::mouseClick(panel->form().sw_timer_rst_btn, Qt::LeftButton);
    const std::vector<sim::Request> sent = line.bus.requests();
    QCOMPARE(sent.size(), size_t(1));
    QCOMPARE(sent[0].function, 6);
    QCOMPARE(sent[0].address, 28);
    QCOMPARE(sent[0].values, std::vector<uint16_t>{241});
    QVERIFY(!line.module->watchdog_tripped());
    // The refresh runs again with a whole period before its next tick.
    QVERIFY(panel->refresh_timer().isActive());
    QCOMPARE(panel->refresh_timer().interval(), 1000);
    QVERIFY(panel->refresh_timer().remainingTime() > 800);

    QVERIFY(painted.wait(2, 3000));
    QCOMPARE(panel->form().sw_timer_state->text(), QString("в работе"));

    // A reset the module refuses is reported, and the refresh runs again all the same.
    line.module->trip_watchdog();
    line.module->add_exception({.code = 4, .function = 6, .first = 28, .last = 28});
    panel->stop_updating();
    console::Capture out;
    QTest::mouseClick(panel->form().sw_timer_rst_btn, Qt::LeftButton);
    QVERIFY(out.contains(panel->client()->get_status_message(ModbusStatus::DEVICE_ERROR)));
    QVERIFY(line.module->watchdog_tripped());
    QVERIFY(panel->refresh_timer().isActive());
}

// ---------------------------------------------------------------------------------------------
// Output value entry

void TestWidgetOXAAOControl::value_entry_data()
{
    QTest::addColumn<ModuleSetup>("setup");
    QTest::addColumn<int>("output");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("written"); // -1: nothing written
    QTest::addColumn<QString>("message"); // empty: no message

    const ModuleSetup as_built = [](sim::KavoModule&) {};
    // Outputs as built: 0..10 V at 5.000, -10..10 V at -7.500, 0..20 mA at 10.000, 4..20 mA at
    // 20.000.
    QTest::newRow("12 on 0..10 V")
        << as_built << 1 << "12" << "10.000" << 10000 << "Value 12.0 out of range [0.0, 10.0]";
    QTest::newRow("3 on 4..20 mA")
        << as_built << 4 << "3" << "4.000" << 4000 << "Value 3.0 out of range [4.0, 20.0]";
    QTest::newRow("1e-5 on 4..20 mA")
        << as_built << 4 << "1e-5" << "4.000" << 4000 << "Value 1e-05 out of range [4.0, 20.0]";
    QTest::newRow("-11 on -10..10 V")
        << as_built << 2 << "-11" << "-10.000" << 65536 - 10000
        << "Value -11.0 out of range [-10.0, 10.0]";
    QTest::newRow("-2.5 on -10..10 V") << as_built << 2 << "-2.5" << "-2.500" << 65536 - 2500 << "";
    QTest::newRow("as formatted") << as_built << 1 << "2.500" << "2.500" << 2500 << "";
    QTest::newRow("blanks and underscores")
        << as_built << 3 << " 1_2.5 " << "12.500" << 12500 << "";
    QTest::newRow("nan") << as_built << 1 << "nan" << "0.000" << 0
                         << "Value nan out of range [0.0, 10.0]";
    QTest::newRow("inf") << as_built << 1 << "inf" << "10.000" << 10000
                         << "Value inf out of range [0.0, 10.0]";
    QTest::newRow("abc") << as_built << 1 << "abc" << "5.000" << -1
                         << "Input error: Невозможно преобразовать 'abc' в число";
    QTest::newRow("comma") << as_built << 2 << "5,5" << "-7.500" << -1
                           << "Input error: Невозможно преобразовать '5,5' в число";
    QTest::newRow("empty") << as_built << 3 << "" << "10.000" << -1
                           << "Input error: Невозможно преобразовать '' в число";
    // An output that is off takes any number unchecked, as code 0 (its field is disabled; a
    // stale edit can still finish).
    QTest::newRow("7 on an output that is off")
        << ModuleSetup([](sim::KavoModule& m) { m.set_range_code(3, 0); }) << 3 << "7"
        << "7.000" << 0 << "";
}

void TestWidgetOXAAOControl::value_entry()
{
    QFETCH(ModuleSetup, setup);
    QFETCH(int, output);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(int, written);
    QFETCH(QString, message);

    Line line;
    setup(*line.module);
    auto panel = shown_panel(line);
    Painted painted(*panel);
    QVERIFY(refresh(*panel, painted));
    QLineEdit* field = value_field(*panel, output);
    // A field that is off is disabled; the operator's edit is made as if it were not.
    field->setEnabled(true);

    line.bus.clear_requests();
    console::Capture out;
    QVERIFY(type_into(field, typed));

    QCOMPARE(field->text(), shown);
    const std::vector<sim::Request> writes = writes_of(line.bus);
    if (written < 0) {
        QVERIFY(writes.empty());
    } else {
        QCOMPARE(writes.size(), size_t(1));
        QCOMPARE(writes[0].function, 6);
        QCOMPARE(writes[0].address, 51 + output);
        QCOMPARE(writes[0].values, std::vector<uint16_t>{uint16_t(written)});
        QCOMPARE(int(line.module->output_value(output)), written);
    }
    QStringList messages;
    for (const std::string& l : out.lines())
        if (l.rfind("Value ", 0) == 0 || l.rfind("Input error", 0) == 0 ||
            l.rfind("System error", 0) == 0)
            messages << QString::fromStdString(l);
    QCOMPARE(messages, message.isEmpty() ? QStringList() : QStringList{message});
    // The entry leaves the refresh running on every path.
    QVERIFY(panel->refresh_timer().isActive());
}

// Qt finishes a field's editing on a focus-out after its text changed by a repaint: no operator
// edit, so nothing is written.
void TestWidgetOXAAOControl::value_entry_without_edit_writes_nothing()
{
    Line line;
    auto panel = shown_panel(line);
    Painted painted(*panel);
    QVERIFY(refresh(*panel, painted));
    QLineEdit* field = panel->form().Value1;

    line.bus.clear_requests();
    QVERIFY(focus(field));
    QVERIFY(focus(panel->form().Value2));
    QVERIFY(writes_of(line.bus).empty());

    // An edit is written once; a repaint then changes the text of the unfocused field, and
    // clicking into it and out again writes nothing.
    QVERIFY(type_into(field, "3"));
    QVERIFY(focus(panel->form().Value2));
    QCOMPARE(writes_of(line.bus).size(), size_t(1));
    panel->stop_updating();
    line.module->set_holding(sim::KavoModule::REG_OUTPUTS, 4000);
    QVERIFY(refresh(*panel, painted));
    QCOMPARE(field->text(), QString("4.000"));
    QVERIFY(focus(field));
    QVERIFY(focus(panel->form().Value2));
    QTest::keyClick(panel->form().Value2, Qt::Key_Return);
    QCOMPARE(writes_of(line.bus).size(), size_t(1));
}

// A write that the module refuses is reported with the link's message.
void TestWidgetOXAAOControl::value_entry_refused_write()
{
    Line line;
    auto panel = shown_panel(line);
    Painted painted(*panel);
    QVERIFY(refresh(*panel, painted));
    line.module->add_exception({.code = 4, .function = 6, .first = 52, .last = 55});

    console::Capture out;
    QVERIFY(type_into(panel->form().Value1, "2"));
    QVERIFY(out.contains(panel->client()->get_status_message(ModbusStatus::DEVICE_ERROR)));
    QCOMPARE(int(line.module->output_value(1)), 5000);
    QVERIFY(panel->refresh_timer().isActive());
}

// ---------------------------------------------------------------------------------------------
// Settings save

void TestWidgetOXAAOControl::settings_save_data()
{
    QTest::addColumn<ModuleSetup>("setup");
    QTest::addColumn<PanelEdit>("edit");
    QTest::addColumn<QStringList>("writes");    // function@first register, in order
    QTest::addColumn<Words>("stored");          // registers of the module afterwards
    QTest::addColumn<QStringList>("lines");     // the save's lines, in order
    QTest::addColumn<QStringList>("fields");    // safe and power-on texts of page 3 afterwards

    const QString start = "Сохранение настроек";
    const QString done = "Сохранение настроек завершено";
    // й as и with a combining breve.
    const QString timer_line = QString::fromUtf8("Обновление параметров таи\u0306мера");
    const ModuleSetup as_built = [](sim::KavoModule&) {};
    const PanelEdit no_edit = [](WidgetOXAAOControl&) {};
    // Page 3 as built: 0..20 mA, safe 4.000, power-on 0.000.
    const QStringList page3 = {"4.000", "0.000"};

    QTest::newRow("nothing changed") << as_built << no_edit << QStringList() << Words()
                                     << QStringList{start, done} << page3;
    QTest::newRow("output 3 changed")
        << as_built << PanelEdit([](WidgetOXAAOControl& p) {
               p.pages()[2]->SafeValue->setText("7.25");
           })
        << QStringList{"16@31"} << Words{{41, 7250}, {39, 0}, {40, 65536 - 2500}}
        << QStringList{start, "Обновление параметров канала 3", done} << QStringList{"7.25", "0.000"};
    QTest::newRow("outputs 2 and 4 changed: one block")
        << as_built << PanelEdit([](WidgetOXAAOControl& p) {
               p.pages()[1]->Range->setCurrentIndex(4); // -5...5В
               p.pages()[3]->PowerOnValue->setText("5");
           })
        << QStringList{"16@31"} << Words{{32, 4}, {40, 65536 - 2500}, {46, 5000}}
        << QStringList{start, "Обновление параметров канала 2", done} << page3;
    QTest::newRow("every group, in order")
        << as_built << PanelEdit([](WidgetOXAAOControl& p) {
               p.form().DevAddress->setValue(9);
               p.form().SwTimerEnbl->setChecked(false);
               p.pages()[0]->SlewRate->setCurrentIndex(2);
           })
        << QStringList{"16@31", "6@27", "16@20"} << Words{{35, 2}, {27, 50}, {20, 9}}
        << QStringList{start, "Обновление параметров канала 1", timer_line, done} << page3;
    QTest::newRow("output switched on with its safe value")
        << ModuleSetup([](sim::KavoModule& m) { m.set_range_code(3, 0); })
        << PanelEdit([](WidgetOXAAOControl& p) {
               p.pages()[2]->Range->setCurrentIndex(6); // 4...20мА
               p.pages()[2]->SafeValue->setText("12.5");
               p.pages()[2]->PowerOnValue->setText("4");
           })
        << QStringList{"16@31"} << Words{{33, 6}, {41, 12500}, {45, 4000}}
        << QStringList{start, "Обновление параметров канала 3", done} << QStringList{"12.5", "4"};
    // Safe and power-on values are saved as typed, beyond the range's nominal limits too.
    QTest::newRow("values beyond the chosen range saved as typed")
        << as_built << PanelEdit([](WidgetOXAAOControl& p) {
               p.pages()[2]->SafeValue->setText("25");
               p.pages()[2]->PowerOnValue->setText("-1");
           })
        << QStringList{"16@31"} << Words{{41, 25000}, {45, 65536 - 1000}}
        << QStringList{start, "Обновление параметров канала 3", done} << QStringList{"25", "-1"};
    // Fault signals of a 4..20 mA loop.
    QTest::newRow("3.6 and 21 mA on 4..20 mA")
        << as_built << PanelEdit([](WidgetOXAAOControl& p) {
               p.pages()[3]->SafeValue->setText("3.6");
               p.pages()[3]->PowerOnValue->setText("21");
           })
        << QStringList{"16@31"} << Words{{42, 3600}, {46, 21000}}
        << QStringList{start, "Обновление параметров канала 4", done} << page3;
    // Only a value whose code would wrap is refused: it keeps the module's code, and the field
    // shows that code again; the lowest code is taken.
    QTest::newRow("value beyond the code span refused")
        << as_built << PanelEdit([](WidgetOXAAOControl& p) {
               p.pages()[2]->SafeValue->setText("40");
               p.pages()[2]->PowerOnValue->setText("-32.768");
           })
        << QStringList{"16@31"} << Words{{41, 4000}, {45, 32768}}
        << QStringList{start,
                       "Input error: выход 3, безопасное значение: Value 40.0 out of range "
                       "[-32.768, 32.767]",
                       "Обновление параметров канала 3"}
        << QStringList{"4.000", "-32.768"};
    // An output that the module reports off (range 0, slew code 0): its page has no slew list,
    // and an unedited save writes nothing.
    QTest::newRow("nothing changed, output 3 off")
        << ModuleSetup([](sim::KavoModule& m) { m.set_range_code(3, 0); }) << no_edit
        << QStringList() << Words{{33, 0}, {37, 0}, {41, 4000}} << QStringList{start, done}
        << QStringList{"0.000", "0.000"};
    // Switched off, an output keeps the module's slew, safe and power-on codes, so that it comes
    // back with them; its fields take no input, and what was typed before goes.
    QTest::newRow("output switched off keeps its codes")
        << ModuleSetup([](sim::KavoModule& m) {
               m.set_holding(sim::KavoModule::REG_POWER_ON_VALUES + 2, 1500);
           })
        << PanelEdit([](WidgetOXAAOControl& p) {
               const Ui_ao_sett& page3 = *p.pages()[2];
               page3.SafeValue->setText("7");
               page3.Range->setCurrentIndex(0);
               QTest::keyClicks(page3.PowerOnValue, "3");
           })
        << QStringList{"16@31"} << Words{{33, 0}, {37, 0}, {41, 4000}, {45, 1500}}
        << QStringList{start, "Обновление параметров канала 3", done}
        << QStringList{"0.000", "0.000"};
    // An output that is off, or in a range the program does not know, takes no safe or power-on
    // value: nothing typed there can vanish in a save reported done.
    const PanelEdit type_on_page3 = [](WidgetOXAAOControl& p) {
        const Ui_ao_sett& page3 = *p.pages()[2];
        QVERIFY(!page3.SafeValue->isEnabled() && !page3.PowerOnValue->isEnabled());
        QTest::keyClicks(page3.SafeValue, "5");
        QTest::keyClick(page3.SafeValue, Qt::Key_Return);
        QTest::keyClicks(page3.PowerOnValue, "5");
    };
    QTest::newRow("value typed on an off page")
        << ModuleSetup([](sim::KavoModule& m) { m.set_range_code(3, 0); }) << type_on_page3
        << QStringList() << Words{{33, 0}, {41, 4000}} << QStringList{start, done}
        << QStringList{"0.000", "0.000"};
    QTest::newRow("value typed on an unknown-range page")
        << ModuleSetup([](sim::KavoModule& m) { m.set_range_code(3, 99); }) << type_on_page3
        << QStringList() << Words{{33, 99}, {41, 4000}} << QStringList{start, done} << page3;
    // Off and on again in the editor: the slew-rate list comes back with the module's code 15.
    QTest::newRow("output switched off and on again")
        << as_built << PanelEdit([](WidgetOXAAOControl& p) {
               p.pages()[3]->Range->setCurrentIndex(0);
               p.pages()[3]->Range->setCurrentIndex(6); // 4...20мА
           })
        << QStringList() << Words{{34, 6}, {38, 15}} << QStringList{start, done} << page3;
    // Off in the module with the codes it kept (slew code 9, safe value -5 V), and switched on
    // in the editor: the page shows those codes, and the save writes them.
    QTest::newRow("output switched on again keeps its codes")
        << ModuleSetup([](sim::KavoModule& m) {
               m.set_range_code(2, 0);
               m.set_slew_rate_code(2, 9);
               m.set_holding(sim::KavoModule::REG_SAFE_VALUES + 1, 65536 - 5000);
           })
        << PanelEdit([](WidgetOXAAOControl& p) {
               const Ui_ao_sett& page2 = *p.pages()[1];
               QCOMPARE(page2.SafeValue->text(), QString("0.000"));
               page2.Range->setCurrentIndex(2); // -10...10В
               QCOMPARE(page2.SafeValue->text(), QString("-5.000"));
               QCOMPARE(page2.SlewRate->currentData().toInt(), 9);
           })
        << QStringList{"16@31"} << Words{{32, 2}, {36, 9}, {40, 65536 - 5000}}
        << QStringList{start, "Обновление параметров канала 2", done} << page3;
    // A second save before the settings are read again is measured against what the first one
    // wrote.
    QTest::newRow("second save before the repaint: safe value")
        << as_built << PanelEdit([](WidgetOXAAOControl& p) {
               p.pages()[2]->SafeValue->setText("5");
               QTest::mouseClick(p.form().SaveSettButton, Qt::LeftButton);
               p.pages()[2]->SafeValue->setText("0");
           })
        << QStringList{"16@31"} << Words{{41, 0}}
        << QStringList{start, "Обновление параметров канала 3", done}
        << QStringList{"0", "0.000"};
    QTest::newRow("second save before the repaint: watchdog")
        << as_built << PanelEdit([](WidgetOXAAOControl& p) {
               p.form().SwTimerEnbl->setChecked(false);
               QTest::mouseClick(p.form().SaveSettButton, Qt::LeftButton);
               p.form().SwTimerEnbl->setChecked(true);
           })
        << QStringList{"6@27"} << Words{{27, 0x100 | 50}} << QStringList{start, timer_line, done}
        << page3;
    // A decimal comma, natural on a Russian desktop, is no number here: refused with a line, and
    // the save is not reported done.
    QTest::newRow("no number refused")
        << as_built << PanelEdit([](WidgetOXAAOControl& p) {
               p.pages()[2]->SafeValue->setText("2,5");
               p.pages()[2]->PowerOnValue->setText("inf");
           })
        << QStringList() << Words{{41, 4000}}
        << QStringList{start,
                       "Input error: выход 3, безопасное значение: Невозможно преобразовать "
                       "'2,5' в число",
                       "Input error: выход 3, значение при включении: Value inf out of range "
                       "[-32.768, 32.767]"}
        << page3;
    // The time control holds 1..100; the module's 200 (20.0 s) shows as 100 but stays unwritten.
    QTest::newRow("unedited watchdog timeout 200")
        << ModuleSetup([](sim::KavoModule& m) {
               m.set_holding(sim::KavoModule::REG_WATCHDOG, 0x100 | 200);
           })
        << no_edit << QStringList() << Words{{27, 0x100 | 200}} << QStringList{start, done}
        << page3;
    QTest::newRow("watchdog switched off keeps timeout 200")
        << ModuleSetup([](sim::KavoModule& m) {
               m.set_holding(sim::KavoModule::REG_WATCHDOG, 0x100 | 200);
           })
        << PanelEdit([](WidgetOXAAOControl& p) { p.form().SwTimerEnbl->setChecked(false); })
        << QStringList{"6@27"} << Words{{27, 200}} << QStringList{start, timer_line, done}
        << page3;
    // 0 mA as the safe and power-on value of a 4..20 mA loop: shown, left, and not rewritten.
    QTest::newRow("unedited values outside the range")
        << ModuleSetup([](sim::KavoModule& m) {
               m.set_holding(sim::KavoModule::REG_SAFE_VALUES + 3, 0);
               m.set_holding(sim::KavoModule::REG_POWER_ON_VALUES + 3, 0);
           })
        << no_edit << QStringList() << Words{{42, 0}, {46, 0}} << QStringList{start, done}
        << page3;
    // The time control shows 1 for a stored 0: switching the watchdog on writes what it shows.
    QTest::newRow("watchdog with timeout 0 switched on")
        << ModuleSetup([](sim::KavoModule& m) { m.set_holding(sim::KavoModule::REG_WATCHDOG, 0); })
        << PanelEdit([](WidgetOXAAOControl& p) { p.form().SwTimerEnbl->setChecked(true); })
        << QStringList{"6@27"} << Words{{27, 0x100 | 1}} << QStringList{start, timer_line, done}
        << page3;
    // Codes the program does not know (a newer firmware's) stay the module's: an unedited save
    // writes nothing, and a save of other fields writes them back as they were read.
    const ModuleSetup unknown_codes = [](sim::KavoModule& m) {
        m.set_line_speed_code(9);
        m.set_range_code(1, 99);
        m.set_slew_rate_code(2, 16);
    };
    QTest::newRow("unknown codes, nothing changed")
        << unknown_codes << no_edit << QStringList() << Words{{21, 9}, {31, 99}, {36, 16}}
        << QStringList{start, done} << page3;
    QTest::newRow("unknown codes kept by a save of other fields")
        << unknown_codes << PanelEdit([](WidgetOXAAOControl& p) {
               p.form().DevAddress->setValue(9);
               p.pages()[2]->SafeValue->setText("7.25");
           })
        << QStringList{"16@31", "16@20"}
        << Words{{20, 9}, {21, 9}, {31, 99}, {35, 14}, {36, 16}, {39, 0}, {43, 1000}, {41, 7250}}
        << QStringList{start, "Обновление параметров канала 3", done}
        << QStringList{"7.25", "0.000"};
    QTest::newRow("unknown codes replaced by the operator")
        << unknown_codes << PanelEdit([](WidgetOXAAOControl& p) {
               p.form().Speed->setCurrentIndex(7);         // 115200
               p.pages()[0]->Range->setCurrentIndex(1);  // 0...10В, slew code 14 kept
               p.pages()[1]->SlewRate->setCurrentIndex(2);
           })
        << QStringList{"16@31", "16@20"} << Words{{21, 7}, {31, 1}, {35, 14}, {36, 2}, {39, 0}}
        << QStringList{start, "Обновление параметров канала 1", done} << page3;
    // A refused write is reported, the save goes on, and no completion line follows.
    QTest::newRow("refused outputs block")
        << ModuleSetup([](sim::KavoModule& m) {
               m.add_exception({.code = 4, .function = 16, .first = 31, .last = 46});
           })
        << PanelEdit([](WidgetOXAAOControl& p) {
               p.pages()[2]->SafeValue->setText("7");
               p.form().SwTimerTime->setValue(20);
           })
        << QStringList{"16@31", "6@27"} << Words{{41, 4000}, {27, 0x100 | 20}}
        << QStringList{start, "Обновление параметров канала 3",
                       QString::fromStdString(modbus_status_text(int(ModbusStatus::DEVICE_ERROR))),
                       timer_line}
        << QStringList{"7", "0.000"};
}

void TestWidgetOXAAOControl::settings_save()
{
    QFETCH(ModuleSetup, setup);
    QFETCH(PanelEdit, edit);
    QFETCH(QStringList, writes);
    QFETCH(Words, stored);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, fields);

    Line line;
    setup(*line.module);
    auto panel = quiet_panel(line);
    Painted painted(*panel);
    QVERIFY(refresh(*panel, painted));
    QVERIFY(panel->form().SaveSettButton->isEnabled());
    edit(*panel);
    if (QTest::currentTestFailed())
        return;

    line.bus.clear_requests();
    console::Capture out;
    QTest::mouseClick(panel->form().SaveSettButton, Qt::LeftButton);

    QStringList sent;
    for (const sim::Request& r : writes_of(line.bus)) {
        sent << QString("%1@%2").arg(r.function).arg(r.address);
        if (r.address == 31)
            QCOMPARE(r.values.size(), size_t(16));
    }
    QCOMPARE(sent, writes);
    for (const auto& [reg, code] : stored)
        QCOMPARE(int(line.module->holding(reg)), code);
    QStringList printed;
    for (const std::string& l : out.lines())
        if (l != kDone)
            printed << QString::fromStdString(l);
    QCOMPARE(printed, lines);
    const Ui_ao_sett& page3 = *panel->pages()[2];
    QCOMPARE(QStringList({page3.SafeValue->text(), page3.PowerOnValue->text()}), fields);

    // The settings are read and painted again, by the refresh that runs again.
    QVERIFY(panel->settings_read_asked());
    QVERIFY(panel->refresh_timer().isActive());
    QVERIFY(painted.wait(2, 3000));
    QVERIFY(painted.reports.back().read.read_settings);
    QVERIFY(!panel->settings_read_asked());
}

// A settings read paints what the operator has not edited and leaves his edits alone; the save
// after it writes them, measured against what the module holds now.
void TestWidgetOXAAOControl::settings_read_keeps_edits()
{
    Line line;
    auto panel = quiet_panel(line);
    Painted painted(*panel);
    QVERIFY(refresh(*panel, painted));
    const Ui_ao_sett& page3 = *panel->pages()[2];
    page3.SafeValue->setText("7.5");
    panel->form().DevAddress->setValue(9);

    // Another tool changes the module meanwhile.
    line.module->set_holding(sim::KavoModule::REG_SAFE_VALUES + 2, 3000);
    line.module->set_holding(sim::KavoModule::REG_POWER_ON_VALUES + 2, 2000);
    line.module->set_line_speed_code(4);
    panel->request_settings_read();
    QVERIFY(refresh(*panel, painted));
    QVERIFY(painted.reports.back().read.read_settings);
    QCOMPARE(page3.SafeValue->text(), QString("7.5"));
    QCOMPARE(page3.PowerOnValue->text(), QString("2.000"));
    QCOMPARE(panel->form().DevAddress->value(), 9);
    QCOMPARE(panel->form().Speed->currentText(), QString("19200"));

    line.bus.clear_requests();
    QTest::mouseClick(panel->form().SaveSettButton, Qt::LeftButton);
    QCOMPARE(write_texts(line.bus).size(), 2);
    QCOMPARE(int(line.module->holding(sim::KavoModule::REG_SAFE_VALUES + 2)), 7500);
    QCOMPARE(int(line.module->holding(sim::KavoModule::REG_POWER_ON_VALUES + 2)), 2000);
    QCOMPARE(int(line.module->holding(sim::KavoModule::REG_COMM)), 9);
    QCOMPARE(int(line.module->holding(sim::KavoModule::REG_COMM + 1)), 4);
}

// A range chosen on a page changes the page only: the module keeps its range until a save.
void TestWidgetOXAAOControl::range_change_sends_nothing()
{
    Line line;
    auto panel = quiet_panel(line);
    Painted painted(*panel);
    QVERIFY(refresh(*panel, painted));
    line.bus.clear_requests();

    for (const auto& page : panel->pages())
        for (int range : {0, 1, 6, 2})
            page->Range->setCurrentIndex(range);
    QCOMPARE(panel->pages()[2]->SlewRate->count(), 16);
    QCOMPARE(line.bus.request_count(), size_t(0));
    QCOMPARE(int(line.module->holding(sim::KavoModule::REG_RANGES + 2)), 5); // 0...20мА
}

// A write the module stores but whose answer is lost is no success; the next read shows what the
// module took, and an edit after it is measured against that: output 2 switched off in a save
// whose answer is garbled, then switched back on with a new safe value, which the next save
// writes.
void TestWidgetOXAAOControl::lost_answer_of_a_taken_write()
{
    Line line;
    auto panel = quiet_panel(line);
    Painted painted(*panel);
    QVERIFY(refresh(*panel, painted));
    const Ui_ao_sett& page2 = *panel->pages()[1];
    const QString start = "Сохранение настроек";
    const QString done = "Сохранение настроек завершено";

    page2.Range->setCurrentIndex(0);
    line.module->set_fault(sim::Fault::bad_crc, 1);
    {
        console::Capture out;
        QTest::mouseClick(panel->form().SaveSettButton, Qt::LeftButton);
        QVERIFY(!out.lines().empty());
        QCOMPARE(QString::fromStdString(out.lines().front()), start);
        QCOMPARE(count_of(out, done.toStdString()), 0);
    }
    QCOMPARE(int(line.module->holding(sim::KavoModule::REG_RANGES + 1)), 0);

    // The settings are read again after the save.
    const size_t before = painted.reports.size();
    QVERIFY(painted.wait(before + 1, 3000));
    QVERIFY(painted.reports.back().read.read_settings);
    panel->stop_updating();
    QCOMPARE(page2.Range->currentText(), QString("Выключено"));
    QCOMPARE(page2.SafeValue->text(), QString("0.000"));

    page2.Range->setCurrentIndex(2); // -10...10В
    QCOMPARE(page2.SafeValue->text(), QString("-2.500"));
    page2.SafeValue->setText("2.5");
    line.bus.clear_requests();
    console::Capture out;
    QTest::mouseClick(panel->form().SaveSettButton, Qt::LeftButton);
    QCOMPARE(write_texts(line.bus).size(), 1);
    QCOMPARE(int(line.module->holding(sim::KavoModule::REG_RANGES + 1)), 2);
    QCOMPARE(int(line.module->holding(sim::KavoModule::REG_SLEW_RATES + 1)), 3);
    QCOMPARE(int(line.module->holding(sim::KavoModule::REG_SAFE_VALUES + 1)), 2500);
    QCOMPARE(count_of(out, done.toStdString()), 1);
}

// ---------------------------------------------------------------------------------------------
// Calibration

const std::string kCalibrStarted = "Начали калибровку";
const std::string kCalibrEnded = "Закончили калибровку";
const std::string kCalibrSaving = "Сохранение калибровки";

void TestWidgetOXAAOControl::calibration_data()
{
    QTest::addColumn<ModuleSetup>("setup");
    // "offset N" / "gain N": choose the type and output and press StartButton; "value V": type V
    // into CalibrVal; "end": press StartButton; "save": press SaveButton; "refuse commands":
    // the module refuses writes to 47..48 from now on.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("writes");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("look");
    QTest::addColumn<int>("saved"); // stop-and-save commands the module took

    const ModuleSetup as_built = [](sim::KavoModule&) {};
    const QString started = QString::fromStdString(kCalibrStarted);
    const QString ended = QString::fromStdString(kCalibrEnded);
    const QString saving = QString::fromStdString(kCalibrSaving);
    const QString refused = QString::fromStdString(modbus_status_text(int(ModbusStatus::DEVICE_ERROR)));

    QTest::newRow("offset of output 2, saved")
        << as_built << QStringList{"offset 2", "value -5", "save"}
        << QStringList{"16@47=161,2", "6@49=65531", "16@47=195,2", "16@47=212,2"}
        << QStringList{started, saving, ended} << "idle " << 1;
    QTest::newRow("gain of output 4, ended")
        << as_built << QStringList{"gain 4", "value 1000", "end"}
        << QStringList{"16@47=178,4", "6@49=1000", "16@47=212,4"}
        << QStringList{started, ended} << "idle " << 0;
    QTest::newRow("offset -32767")
        << as_built << QStringList{"offset 1", "value -32767"}
        << QStringList{"16@47=161,1", "6@49=32769"} << QStringList{started}
        << "calibrating -32767" << 0;
    // Typed at once, before a refresh has shown the module's 25: the box already showed 0.
    QTest::newRow("value typed before the first calibration refresh")
        << ModuleSetup([](sim::KavoModule& m) {
               m.set_holding(sim::KavoModule::REG_CAL_VALUE, 25);
           })
        << QStringList{"offset 1", "value 0"} << QStringList{"16@47=161,1", "6@49=0"}
        << QStringList{started} << "calibrating 0" << 0;
    // A gain is a plain word: a negative one is not sent.
    QTest::newRow("negative gain")
        << as_built << QStringList{"gain 3", "value -3"} << QStringList{"16@47=178,3"}
        << QStringList{started, "Error setting calibration value: Значение калибровки усиления "
                                "вне диапазона 0-32767: -3"}
        << "calibrating -3" << 0;
    // A start the module refuses leaves the panel idle.
    QTest::newRow("refused start")
        << ModuleSetup([](sim::KavoModule& m) {
               m.add_exception({.code = 4, .function = 16, .first = 47, .last = 48});
           })
        << QStringList{"offset 2"} << QStringList{"16@47=161,2"} << QStringList{refused}
        << "idle 0" << 0;
    // A refused save keeps the calibration, unsaved and not stopped: it can be saved again.
    QTest::newRow("refused save")
        << as_built << QStringList{"offset 2", "value 7", "refuse commands", "save"}
        << QStringList{"16@47=161,2", "6@49=7", "16@47=195,2"}
        << QStringList{started, saving, refused} << "calibrating 7" << 0;
    // A refused stop still leaves the calibration in the panel, and says so.
    QTest::newRow("refused stop")
        << as_built << QStringList{"gain 1", "refuse commands", "end"}
        << QStringList{"16@47=178,1", "16@47=212,1"} << QStringList{started, refused}
        << "idle " << 0;
    QTest::newRow("refused value")
        << ModuleSetup([](sim::KavoModule& m) {
               m.add_exception({.code = 4, .function = 6, .first = 49, .last = 49});
           })
        << QStringList{"offset 4", "value 12"} << QStringList{"16@47=161,4", "6@49=12"}
        << QStringList{started, refused} << "calibrating 12" << 0;
}

void TestWidgetOXAAOControl::calibration()
{
    QFETCH(ModuleSetup, setup);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, writes);
    QFETCH(QStringList, lines);
    QFETCH(QString, look);
    QFETCH(int, saved);

    Line line;
    setup(*line.module);
    auto panel = shown_panel(line);
    Painted painted(*panel);
    QVERIFY(refresh(*panel, painted));
    QCOMPARE(calibration_look(*panel), QString("idle 0"));

    line.bus.clear_requests();
    console::Capture out;
    for (const QString& step : steps) {
        const QStringList words = step.split(' ');
        if (words[0] == "offset" || words[0] == "gain") {
            start_calibration(*panel, words[0] == "offset" ? 0 : 1, words[1].toInt());
        } else if (words[0] == "value") {
            QVERIFY(type_into(panel->form().CalibrVal, words[1]));
        } else if (step == "end") {
            QTest::mouseClick(panel->form().StartButton, Qt::LeftButton);
        } else if (step == "save") {
            QTest::mouseClick(panel->form().SaveButton, Qt::LeftButton);
        } else if (step == "refuse commands") {
            line.module->add_exception({.code = 4, .function = 16, .first = 47, .last = 48});
        }
        // Each step leaves the refresh running.
        QVERIFY(panel->refresh_timer().isActive());
    }
    panel->stop_updating();

    QCOMPARE(write_texts(line.bus), writes);
    QStringList printed;
    for (const std::string& l : out.lines())
        if (l != kDone)
            printed << QString::fromStdString(l);
    QCOMPARE(printed, lines);
    QCOMPARE(calibration_look(*panel), look);
    QCOMPARE(line.module->saved_calibrations(), saved);
}

void TestWidgetOXAAOControl::calibration_value_shown_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("raw");
    QTest::addColumn<QString>("shown");

    QTest::newRow("offset -5") << 0 << 65531 << "-5";
    QTest::newRow("offset 300") << 0 << 300 << "300";
    QTest::newRow("offset 0x8000") << 0 << 0x8000 << "-32767";
    QTest::newRow("gain 1000") << 1 << 1000 << "1000";
    QTest::newRow("gain 40000") << 1 << 40000 << "32767";
}

// The refresh shows the module's calibration value, signed for an offset, except while the
// operator has the box.
void TestWidgetOXAAOControl::calibration_value_shown()
{
    QFETCH(int, type);
    QFETCH(int, raw);
    QFETCH(QString, shown);

    CalibratingPanel rig(type, 2);
    rig.module.set_holding(sim::KavoModule::REG_CAL_VALUE, uint16_t(raw));

    QVERIFY(rig.refresh());
    QVERIFY(rig.painted.reports.back().read.read_calibr);
    QCOMPARE(calibration_look(*rig.panel), "calibrating " + shown);

    // A box with the keyboard focus keeps what the operator has in it.
    QVERIFY(type_into(rig.panel->form().CalibrVal, "12", false));
    rig.module.set_holding(sim::KavoModule::REG_CAL_VALUE, 50);
    QVERIFY(rig.refresh());
    QCOMPARE(rig.panel->form().CalibrVal->text(), QString("12"));
}

// The box finishes its editing on every focus-out: only the operator's change is written, once.
void TestWidgetOXAAOControl::calibration_value_without_edit_writes_nothing()
{
    CalibratingPanel rig(0, 3);
    rig.module.set_holding(sim::KavoModule::REG_CAL_VALUE, 65535);
    QVERIFY(rig.refresh());
    QCOMPARE(rig.panel->form().CalibrVal->text(), QString("-1"));

    rig.bus.clear_requests();
    QVERIFY(focus(rig.panel->form().CalibrVal));
    QVERIFY(focus(rig.panel->form().Value1));
    QVERIFY(focus(rig.panel->form().CalibrVal));
    QTest::keyClick(rig.panel->form().CalibrVal, Qt::Key_Return);
    QVERIFY(write_texts(rig.bus).isEmpty());

    QVERIFY(type_into(rig.panel->form().CalibrVal, "4"));
    QVERIFY(focus(rig.panel->form().Value1));
    QCOMPARE(write_texts(rig.bus), QStringList{"6@49=4"});

    // Steps by the arrow keys are an edit too, also when they come back to the value written.
    QVERIFY(focus(rig.panel->form().CalibrVal));
    QTest::keyClick(rig.panel->form().CalibrVal, Qt::Key_Up);
    QTest::keyClick(rig.panel->form().CalibrVal, Qt::Key_Down);
    QVERIFY(focus(rig.panel->form().Value1));
    QCOMPARE(write_texts(rig.bus), (QStringList{"6@49=4", "6@49=4"}));
}

// A module that leaves the calibration by itself ends it in the panel at the next refresh, which
// sends STOP once more; not while the operator has the value box.
void TestWidgetOXAAOControl::module_leaves_calibration()
{
    CalibratingPanel rig(0, 2);
    QVERIFY(rig.refresh());
    QCOMPARE(calibration_look(*rig.panel), QString("calibrating 0"));

    rig.module.set_holding(sim::KavoModule::REG_CAL_COMMAND, std::vector<uint16_t>{0, 0});
    QVERIFY(focus(rig.panel->form().CalibrVal));
    QVERIFY(rig.refresh());
    QVERIFY(rig.panel->calibrating());

    QVERIFY(focus(rig.panel->form().Value1));
    rig.bus.clear_requests();
    console::Capture out;
    QVERIFY(rig.refresh());
    QCOMPARE(calibration_look(*rig.panel), QString("idle "));
    QCOMPARE(write_texts(rig.bus), QStringList{"16@47=212,2"});
    QVERIFY(out.contains(kCalibrEnded));
    QVERIFY(rig.panel->refresh_timer().isActive());

    // The module ended on a wrong output: the panel ends too.
    rig.panel->stop_updating();
    start_calibration(*rig.panel, 1, 1);
    rig.panel->stop_updating();
    rig.module.set_holding(sim::KavoModule::REG_CAL_CHANNEL, 5);
    QVERIFY(rig.refresh());
    QCOMPARE(calibration_look(*rig.panel), QString("idle "));
}

// A refresh that could not read the calibration registers says nothing about the calibration.
void TestWidgetOXAAOControl::calibration_read_failure_keeps_calibration()
{
    CalibratingPanel rig(1, 4);
    rig.module.set_holding(sim::KavoModule::REG_CAL_COMMAND, std::vector<uint16_t>{0, 0, 99});
    rig.module.add_exception({.code = 4, .function = 3, .first = 47, .last = 49, .times = 1});

    QVERIFY(rig.refresh());
    QVERIFY(!rig.painted.reports.back().read.read_calibr);
    QCOMPARE(calibration_look(*rig.panel), QString("calibrating 0"));

    QVERIFY(rig.refresh());
    QCOMPARE(calibration_look(*rig.panel), QString("idle "));
}

// A report of a refresh that read the registers before a calibration began (here: a module that
// had just left the previous one) neither paints nor ends the new one.
void TestWidgetOXAAOControl::stale_report_keeps_new_calibration()
{
    CalibratingPanel rig(0, 2);

    rig.module.set_holding(sim::KavoModule::REG_CAL_COMMAND, std::vector<uint16_t>{0, 0, 77});
    console::Capture out;
    QVERIFY(rig.panel->update_registers_async());
    // The refresh ends with its report queued for the GUI thread, which has not served it yet.
    const auto deadline = Clock::now() + 3s;
    while (!out.contains(kDone) && Clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    QVERIFY(out.contains(kDone));
    rig.panel->calibr_stop();
    rig.panel->calibr_start();
    rig.panel->stop_updating();
    QVERIFY(rig.panel->calibrating());

    QVERIFY(rig.painted.wait(2));
    QCOMPARE(calibration_look(*rig.panel), QString("calibrating "));
    QVERIFY(rig.refresh());
    QCOMPARE(calibration_look(*rig.panel), QString("calibrating 77"));
}

void TestWidgetOXAAOControl::release_during_calibration_data()
{
    QTest::addColumn<QString>("release");
    QTest::newRow("deleted") << "delete";
    QTest::newRow("closed") << "close";
    QTest::newRow("close event") << "widget close";
}

// The panel's release sends no calibration command, nor the value being typed.
void TestWidgetOXAAOControl::release_during_calibration()
{
    QFETCH(QString, release);

    CalibratingPanel rig(0, 2);
    QVERIFY(type_into(rig.panel->form().CalibrVal, "25", false));

    rig.bus.clear_requests();
    if (release == "delete") {
        rig.panel.reset();
    } else if (release == "close") {
        rig.panel->close();
        QVERIFY(focus(rig.panel->form().Value1));
        QTest::mouseClick(rig.panel->form().StartButton, Qt::LeftButton);
        QTest::mouseClick(rig.panel->form().SaveButton, Qt::LeftButton);
        rig.panel.reset();
    } else {
        QWidget* widget = rig.panel.get();
        QVERIFY(widget->close());
        rig.panel.reset();
    }
    QTest::qWait(50);
    QVERIFY(write_texts(rig.bus).isEmpty());
    QCOMPARE(int(rig.module.holding(sim::KavoModule::REG_CAL_COMMAND)), 161);
}

// ---------------------------------------------------------------------------------------------
// Release

void TestWidgetOXAAOControl::release_data()
{
    QTest::addColumn<QStringList>("steps");

    QTest::newRow("destroyed") << QStringList{"delete"};
    QTest::newRow("closed, destroyed") << QStringList{"close", "delete"};
    QTest::newRow("closed twice") << QStringList{"close", "close", "delete"};
    QTest::newRow("close event") << QStringList{"widget close", "delete"};
    QTest::newRow("deleted later") << QStringList{"deleteLater"};
}

void TestWidgetOXAAOControl::release()
{
    QFETCH(QStringList, steps);

    Line line;
    console::Capture out;
    auto* panel = new WidgetOXAAOControl(line.client, kAddress);
    QPointer<WidgetOXAAOControl> alive(panel);
    panel->show();
    Painted painted(*panel);
    QVERIFY(refresh(*panel, painted));

    for (const QString& step : steps) {
        if (step == "close") {
            panel->close();
            QVERIFY(!panel->driver());
            QVERIFY(!panel->refresh_timer().isActive());
            // Released, not hidden, and no refresh is placed or painted any more.
            QVERIFY(panel->isVisible());
            QVERIFY(!panel->update_registers_async());
            panel->start_updating();
            QVERIFY(!panel->refresh_timer().isActive());
        } else if (step == "widget close") {
            QWidget* widget = panel;
            QVERIFY(widget->close());
            QVERIFY(!panel->driver());
            QVERIFY(!panel->refresh_timer().isActive());
            QVERIFY(!panel->isVisible());
        } else if (step == "delete") {
            delete panel;
        } else if (step == "deleteLater") {
            panel->deleteLater();
            QTRY_VERIFY(alive.isNull());
        }
    }
    QVERIFY(alive.isNull());
    QCOMPARE(count_of(out, kClosed), 1);
}

// A panel released while its refresh waits 2 s for an answer: the release gives up waiting after
// 1 s, and the refresh that runs on neither touches the panel nor paints anything.
void TestWidgetOXAAOControl::release_during_slow_reply_data()
{
    QTest::addColumn<bool>("destroy");
    QTest::newRow("deleted") << true;
    QTest::newRow("closed") << false;
}

void TestWidgetOXAAOControl::release_during_slow_reply()
{
    QFETCH(bool, destroy);

    Line line(3.0);
    line.module->set_late_delay(2000ms);
    line.module->set_fault(sim::Fault::late_reply, 1);
    auto panel = quiet_panel(line);
    Painted painted(*panel);
    console::Capture out;
    QVERIFY(panel->update_registers_async());
    QVERIFY(line.bus.wait_for_requests(1, 1000ms));

    const auto released = Clock::now();
    if (destroy)
        panel.reset();
    else
        panel->close();
    const auto waited = Clock::now() - released;
    QVERIFY(waited >= 900ms);
    QVERIFY(waited < 1900ms);
    QVERIFY(out.contains("Предупреждение: Поток обновления не завершился корректно"));
    QCOMPARE(count_of(out, kClosed), 1);

    // The refresh ends after the late answer, without its completion.
    QVERIFY(QTest::qWaitFor([&] { return out.contains(kDone); }, 5000));
    QTest::qWait(100);
    QVERIFY(painted.reports.empty());
    if (!destroy) {
        QVERIFY(panel->form().fw_version->text().isEmpty());
        QVERIFY(panel->settings_read_asked());
        QVERIFY(panel->form().Value1->text().isEmpty());
    }
}

// ---------------------------------------------------------------------------------------------
// Through the main window

void TestWidgetOXAAOControl::through_main_window_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("release");

    QTest::newRow("VADIVAZ, rescan") << "VADIVAZ" << "rescan";
    QTest::newRow("ZUDORA, rescan") << "ZUDORA" << "rescan";
    QTest::newRow("VADIVAZ, disconnect") << "VADIVAZ" << "disconnect";
    QTest::newRow("VADIVAZ, window destroyed") << "VADIVAZ" << "window";
}

void TestWidgetOXAAOControl::through_main_window()
{
    QFETCH(QString, name);
    QFETCH(QString, release);

    ModuleInWindow<sim::KavoModule> w(4, name.toStdString());
    QVERIFY(w.connect());
    QVERIFY(w.scan());
    QCOMPARE(w.list()->item(0)->text(), QString("4: ") + name);
    QStackedWidget* stack = w.stack();

    console::Capture out;
    w.click();
    auto* panel = w.shown_panel<WidgetOXAAOControl>();
    QVERIFY(panel);
    QCOMPARE(panel->bus_address(), 4);
    QCOMPARE(panel->client(), w.window->modbus_client);
    QPointer<WidgetOXAAOControl> alive(panel);
    // It refreshes as a page of the window.
    QVERIFY(QTest::qWaitFor([&] { return !panel->settings_read_asked(); }, 5000));
    QCOMPARE(panel->form().fw_version->text(), QString("3.02"));

    // A second click shows the same panel.
    stack->setCurrentIndex(0);
    w.click();
    QCOMPARE(stack->currentWidget(), panel);
    QCOMPARE(stack->count(), 2);

    if (release == "rescan") {
        QVERIFY(w.scan());
    } else if (release == "disconnect") {
        QTest::mouseClick(w.button("connectButton"), Qt::LeftButton);
        QVERIFY(!w.window->modbus_client->is_connected());
    } else {
        w.window.reset();
    }
    QTRY_VERIFY(alive.isNull());
    QCOMPARE(count_of(out, kClosed), 1);
    if (w.window)
        QCOMPARE(stack->count(), 1);
}

// Opened in the main window at its form's size with this system's fonts, the panel shows every
// control whole on each of its four output pages: output 1 off (its state "отключен", its
// slew-rate list empty), the others in ranges whose slew-rate lists have the longest texts, and
// the watchdog off. The window grows to hold the panel, but not past the screen.
void TestWidgetOXAAOControl::shown_whole_in_main_window()
{
    ModuleInWindow<sim::KavoModule> w(4, "VADIVAZ");
    w.module->set_range_code(1, 0);
    w.module->set_holding(sim::KavoModule::REG_WATCHDOG, 0);
    // Codes the program does not know show by their fallback texts, the longest of their lists.
    w.module->set_holding(sim::KavoModule::REG_COMM + 2, std::vector<uint16_t>{5, 7, 3});
    w.module->set_range_code(2, 99);
    w.module->set_slew_rate_code(3, 16);
    QCOMPARE(w.window->size(), QSize(965, 693));
    QVERIFY(w.connect());
    QVERIFY(w.scan());
    w.click();
    auto* panel = w.shown_panel<WidgetOXAAOControl>();
    QVERIFY(panel);
    QVERIFY(QTest::qWaitFor([&] { return !panel->settings_read_asked(); }, 5000));
    QCOMPARE(QFontInfo(panel->font()).family(), QString("DejaVu Sans"));
    QCOMPARE(panel->form().ao1_state->text(), QString("отключен"));
    QCOMPARE(panel->form().sw_timer_state->text(), QString("отключен"));

    for (int page = 0; page < oxa_kavo::OUTPUTS; ++page) {
        panel->form().tabWidget->setCurrentIndex(page);
        QApplication::processEvents();
        const int rates[oxa_kavo::OUTPUTS] = {0, 1, 17, 16};
        QCOMPARE(panel->pages()[size_t(page)]->SlewRate->count(), rates[page]);
        form_checks::verify_shown_whole(form_checks::cut_off_controls(w.window.get()),
                                        QString("page AO%1").arg(page + 1));
        if (QTest::currentTestFailed())
            return;
    }
    const QRect screen = w.window->screen()->availableGeometry();
    QVERIFY(w.window->width() <= screen.width() && w.window->height() <= screen.height());
}

QTEST_MAIN(TestWidgetOXAAOControl)
#include "tst_widget_oxaao_control.moc"
