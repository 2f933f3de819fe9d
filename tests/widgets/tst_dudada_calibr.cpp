// The calibration window of the analog-input module against a simulated module: the procedure's
// states with what each step sends, the value box and its 16-bit words, failed preparation writes,
// the module ending or already running a calibration, late reports, and the two ways the window
// ends.

#include "dudada_dialog_rig.h"
#include "widgets/widget_dudada_calibr.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

#include <memory>
#include <string>
#include <vector>

using namespace dialog_rig;
using oxa_znip::DudADA;

namespace {

// Every control whose enabled state is compared, in the order `enabled` reports them; the expected
// lists below must keep this relative order or QCOMPARE fails on order alone. StartButton is
// absent, so its enabled state is never checked.
const QStringList CONTROLS = {"CalibrType", "CalibrNum",  "InputMode", "ChnlType",
                              "CalibrVal",  "SaveButton", "measValue"};
// The controls left enabled while no calibration runs: what the operator picks before a start.
const QStringList SELECTORS = {"CalibrType", "CalibrNum", "InputMode", "ChnlType"};
// The controls left enabled while calibrating; the four selectors are then locked.
const QStringList CALIBRATING = {"CalibrVal", "SaveButton", "measValue"};

// Console lines the window prints when a calibration starts, ends and is saved, compared whole
// against the capture.
const std::string STARTED = "Начали калибровку";
const std::string ENDED = "Закончили калибровку";
const std::string SAVED = "Сохранение калибровки";

// Looks a child up by object name; a missing one stops the whole test program with qFatal naming
// it, so a renamed widget shows as that message and not as a null dereference deep in a check.
template <typename W>
W* control(const QWidget& window, const QString& name)
{
    W* w = window.findChild<W*>(name);
    if (!w)
        qFatal("no widget %s", qPrintable(name));
    return w;
}
QComboBox* combo(const QWidget& window, const QString& name)
{
    return control<QComboBox>(window, name);
}
QSpinBox* value_box(const QWidget& window)
{
    return control<QSpinBox>(window, QStringLiteral("CalibrVal"));
}
QLabel* live_value(const QWidget& window)
{
    return control<QLabel>(window, QStringLiteral("measValue"));
}
QPushButton* start_button(const QWidget& window)
{
    return control<QPushButton>(window, QStringLiteral("StartButton"));
}
QPushButton* save_button(const QWidget& window)
{
    return control<QPushButton>(window, QStringLiteral("SaveButton"));
}

// Names of the enabled controls, in CONTROLS order, so one QCOMPARE against SELECTORS or
// CALIBRATING checks every control's state at once.
QStringList enabled(const QWidget& window)
{
    QStringList list;
    for (const QString& name : CONTROLS)
        if (control<QWidget>(window, name)->isEnabled())
            list << name;
    return list;
}

// The current item's data, not its index or text, so the tests compare the codes the window sends,
// such as 161 or 178.
int data_of(const QWidget& window, const QString& name)
{
    return combo(window, name)->currentData().toInt();
}

// Selects by item data through findData, which gives -1 when no item carries it; that case stops
// the program, so a code missing from a combo is never silently ignored.
void select(const QWidget& window, const QString& name, int data)
{
    QComboBox* box = combo(window, name);
    const int index = box->findData(data);
    if (index < 0)
        qFatal("no item %d in %s", data, qPrintable(name));
    box->setCurrentIndex(index);
}

// Gain calibration of channel 3, single-ended, -1...1 V.
void choose_gain_on_channel_3(const QWidget& window)
{
    // Channel 3, mode 1, range 3 and type 178 are the values the "start" row expects in its
    // writes: 1 to register 48, range 3 at channel 3 and 178, 3 to register 57.
    select(window, "CalibrNum", 3);
    select(window, "InputMode", 1);
    select(window, "ChnlType", 3);
    select(window, "CalibrType", 178);
}

// Sixteen range words with `range` at the 1-based `channel` and zero elsewhere; only_channel(3, 3)
// gives {0, 0, 3, 0, ..., 0}. The channel must lie in 1..16.
std::vector<uint16_t> only_channel(int channel, uint16_t range)
{
    std::vector<uint16_t> ranges(16, 0);
    ranges[static_cast<std::size_t>(channel - 1)] = range;
    return ranges;
}

// Gives the value box the keyboard focus, as the operator's click does.
bool focus_value_box(CalibrationWindow& window)
{
    return focus_field(window, value_box(window));
}

} // namespace

class TestCalibrationWindow : public QObject {
    Q_OBJECT

private slots:
    void new_window_keeps_its_presets_while_idle();
    void procedure_data();
    void procedure();
    void typed_value_is_written_as_a_word_data();
    void typed_value_is_written_as_a_word();
    void return_in_value_box_keeps_calibrating();
    void module_word_is_shown_signed_data();
    void module_word_is_shown_signed();
    void refused_preparation_returns_to_idle_data();
    void refused_preparation_returns_to_idle();
    void refused_command_is_reported_data();
    void refused_command_is_reported();
    void module_ends_the_calibration_by_itself();
    void running_calibration_is_resumed_as_the_module_has_it();
    void unknown_range_shows_no_reading();
    void late_reports_change_no_state_data();
    void late_reports_change_no_state();
    void ending_lowers_only_the_calibration_flag_data();
    void ending_lowers_only_the_calibration_flag();
    void exec_ends_with_escape();
};

// A fresh window raises both read flags on the updater and, while the module reports no running
// calibration, keeps its presets whatever else the reports carry.
void TestCalibrationWindow::new_window_keeps_its_presets_while_idle()
{
    Rig rig;
    CalibrationWindow window(rig.driver);
    QCOMPARE(window.windowTitle(), QStringLiteral("Калибровка"));
    QCOMPARE(rig.updater->get_flag("read_calibr"), std::optional<bool>(true));
    QCOMPARE(rig.updater->get_flag("read_ai_config"), std::optional<bool>(true));
    QCOMPARE(combo(window, "CalibrType")->count(), 3);
    QCOMPARE(combo(window, "CalibrType")->itemText(0), QStringLiteral("Смещение \"0\""));
    QCOMPARE(combo(window, "CalibrType")->itemText(2), QStringLiteral("Усиление"));
    QCOMPARE(combo(window, "CalibrNum")->count(), 16);
    QCOMPARE(combo(window, "CalibrNum")->itemText(15), QStringLiteral("16"));
    QCOMPARE(combo(window, "InputMode")->itemText(1), QStringLiteral("однопроводный"));
    QCOMPARE(combo(window, "ChnlType")->count(), 6);
    QCOMPARE(combo(window, "ChnlType")->itemData(0).toInt(), 1);

    // The module runs no calibration: its reports change nothing.
    rig.module->set_holding(31, 6);
    // The report is read with the calibration group, so the window did receive calibration data
    // and chose to change nothing.
    QVERIFY(rig.tick());
    QVERIFY(rig.last_report().read.read_calibr);
    // The presets: type 161, channel 1, mode 0, range 1, even though the module's first range word
    // was just set to 6.
    QCOMPARE(data_of(window, "CalibrType"), 161);
    QCOMPARE(data_of(window, "CalibrNum"), 1);
    QCOMPARE(data_of(window, "InputMode"), 0);
    QCOMPARE(data_of(window, "ChnlType"), 1);
    QCOMPARE(enabled(window), SELECTORS);
    QCOMPARE(value_box(window)->value(), 0);
    QCOMPARE(live_value(window)->text(), QString());
    QCOMPARE(start_button(window)->text(), QStringLiteral("Начать"));
    // No write reached the bus from construction or from the report.
    QCOMPARE(describe(rig.writes()), QString());
}

// One row per button press: the expected state, button text, enabled controls, the writes in bus
// order as {function, register, words} and the console lines.
void TestCalibrationWindow::procedure_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<bool>("calibrating");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("open");
    QTest::addColumn<std::vector<Write>>("writes");
    QTest::addColumn<std::vector<std::string>>("lines");

    // A start writes the mode with a single-register write, then all sixteen range words, then the
    // type and channel to register 57, and prints the mode, the range and STARTED.
    QTest::newRow("start") << "start" << true << "Закончить" << CALIBRATING
                           << std::vector<Write>{{6, 48, {1}},
                                                 {16, 31, only_channel(3, 3)},
                                                 {16, 57, {178, 3}}}
                           << std::vector<std::string>{"InputMode изменён на: однопроводный",
                                                       "Тип канала 3 изменён на: -1...1 В",
                                                       STARTED};
    // Stopping sends one write to register 57 carrying the channel, with 212 in place of the type.
    QTest::newRow("stop") << "stop" << false << "Начать" << SELECTORS
                          << std::vector<Write>{{16, 57, {212, 3}}}
                          << std::vector<std::string>{ENDED};
    // Saving sends 195 then the same write as the stop, ends the calibration, and prints ENDED
    // before SAVED.
    QTest::newRow("save") << "save" << false << "Начать" << SELECTORS
                          << std::vector<Write>{{16, 57, {195, 3}}, {16, 57, {212, 3}}}
                          << std::vector<std::string>{ENDED, SAVED};
}

void TestCalibrationWindow::procedure()
{
    QFETCH(QString, step);
    QFETCH(bool, calibrating);
    QFETCH(QString, button);
    QFETCH(QStringList, open);
    QFETCH(std::vector<Write>, writes);
    QFETCH(std::vector<std::string>, lines);

    Rig rig;
    CalibrationWindow window(rig.driver);
    choose_gain_on_channel_3(window);
    // Stop and save need a running calibration: start it and let one report confirm it before the
    // step under test.
    if (step != "start") {
        start_button(window)->click();
        QVERIFY(rig.tick());
        QVERIFY(window.CalibrState);
    }

    // Clears the bus log so only the step's own writes are compared.
    rig.bus.clear_requests();
    console::Capture capture;
    if (step == "save")
        save_button(window)->click();
    else
        start_button(window)->click();

    QCOMPARE(window.CalibrState, calibrating);
    QCOMPARE(start_button(window)->text(), button);
    QCOMPARE(enabled(window), open);
    QCOMPARE(describe(rig.writes()), describe(writes));
    QCOMPARE(capture.lines(), lines);
    QCOMPARE(rig.updater->get_flag("read_calibr"), std::optional<bool>(true));
    // The module holds the chosen type in register 57 while calibrating and 0 after.
    QCOMPARE(rig.module->holding(57), uint16_t(calibrating ? 178 : 0));
    QCOMPARE(rig.module->saved_calibrations(), step == "save" ? 1 : 0);

    // The next report agrees with the window: no further command, and while calibrating the live
    // value of channel 3 (1.25 V in the module) in the unit of the chosen range.
    rig.bus.clear_requests();
    // A following report must not make the window send anything or change its state; while
    // calibrating it shows channel 3's reading in volts, the unit of range 3.
    QVERIFY(rig.tick());
    QCOMPARE(window.CalibrState, calibrating);
    QCOMPARE(describe(rig.writes()), QString());
    QCOMPARE(live_value(window)->text(), calibrating ? QStringLiteral("1.250 В") : QString());
    // After the end the module keeps the calibrated channel alone, in the chosen mode.
    QCOMPARE(rig.module->holding(31, 16), only_channel(3, 3));
    // The mode word stays 1, the single-ended mode chosen before the start.
    QCOMPARE(rig.module->holding(48), uint16_t(1));
}

// A negative typed value goes out as its 16-bit two's complement: -1 gives 65536 - 1 = 65535,
// -32767 gives 65536 - 32767 = 32769; non-negative values go out unchanged.
void TestCalibrationWindow::typed_value_is_written_as_a_word_data()
{
    QTest::addColumn<int>("typed");
    QTest::addColumn<int>("word");
    QTest::newRow("-1") << -1 << 65535;
    QTest::newRow("-32767") << -32767 << 32769;
    QTest::newRow("32767") << 32767 << 32767;
    QTest::newRow("5") << 5 << 5;
}

void TestCalibrationWindow::typed_value_is_written_as_a_word()
{
    QFETCH(int, typed);
    QFETCH(int, word);
    Rig rig;
    CalibrationWindow window(rig.driver);
    start_button(window)->click();
    // The box takes the focus first, as after the operator's click; with the focus, later reports
    // leave its value alone.
    QVERIFY(focus_value_box(window));

    rig.bus.clear_requests();
    value_box(window)->setValue(typed);
    // One single-register write of the word to register 59 for the changed value.
    const std::vector<Write> expected = {{6, 59, {uint16_t(word)}}};
    QCOMPARE(describe(rig.writes()), describe(expected));
    QCOMPARE(int(rig.module->holding(59)), word);

    // While the box has the focus reports leave it alone.
    rig.module->set_holding(59, 1);
    // The module's register 59 is changed behind the window; the tick must not overwrite what the
    // operator typed.
    QVERIFY(rig.tick());
    QCOMPARE(value_box(window)->value(), typed);
}

// The operator types a value and presses Return: the value goes out, the calibration goes on.
void TestCalibrationWindow::return_in_value_box_keeps_calibrating()
{
    Rig rig;
    CalibrationWindow window(rig.driver);
    start_button(window)->click();
    QVERIFY(focus_value_box(window));

    rig.bus.clear_requests();
    // Selecting all makes the typed "7" replace the current 0 rather than append to it.
    value_box(window)->selectAll();
    QTest::keyClicks(value_box(window), "7");
    QTest::keyClick(value_box(window), Qt::Key_Return);
    const std::vector<Write> writes = rig.writes();
    QVERIFY(!writes.empty());
    // The edit and the Return may each send the value; any number of writes passes as long as each
    // is 7 to register 59.
    for (const Write& w : writes)
        QVERIFY2(w == Write({6, 59, {7}}), qPrintable(describe(writes)));
    // Return in the box must neither end the calibration, close the dialog nor save.
    QVERIFY(window.CalibrState);
    QVERIFY(window.isVisible());
    QCOMPARE(rig.module->saved_calibrations(), 0);
}

// Words from register 59 are read as signed 16-bit: 65535 shows -1; 32768 would be -32768, below
// the box's minimum, so the box clamps it to -32767.
void TestCalibrationWindow::module_word_is_shown_signed_data()
{
    QTest::addColumn<int>("word");
    QTest::addColumn<int>("shown");
    QTest::newRow("65535") << 65535 << -1;
    QTest::newRow("32768, below the box") << 32768 << -32767;
    QTest::newRow("32767") << 32767 << 32767;
    QTest::newRow("100") << 100 << 100;
}

void TestCalibrationWindow::module_word_is_shown_signed()
{
    QFETCH(int, word);
    QFETCH(int, shown);
    Rig rig;
    CalibrationWindow window(rig.driver);
    start_button(window)->click();
    // Without the focus in the box, the report's word is shown there.
    rig.module->set_holding(59, uint16_t(word));
    rig.bus.clear_requests();
    QVERIFY(rig.tick());
    QCOMPARE(value_box(window)->value(), shown);
    // What the window puts into the box is not written back.
    QCOMPARE(describe(rig.writes()), QString());
    QCOMPARE(int(rig.module->holding(59)), word);
}

// The module refuses with exception code 4 the write of one register; the rows give what was sent
// and what went to standard output and to standard error.
void TestCalibrationWindow::refused_preparation_returns_to_idle_data()
{
    QTest::addColumn<int>("function");
    QTest::addColumn<int>("reg");
    QTest::addColumn<std::vector<Write>>("writes");
    QTest::addColumn<std::vector<std::string>>("lines");
    QTest::addColumn<std::vector<std::string>>("errorLines");

    // A refused mode write ends the preparation at once: nothing more is sent and only the
    // window's own error line is printed.
    QTest::newRow("mode") << 6 << 48 << std::vector<Write>{{6, 48, {1}}}
                          << std::vector<std::string>{"Ошибка записи режима работы каналов"}
                          << std::vector<std::string>{};
    // The driver's error text, on standard error.
    QTest::newRow("ranges") << 16 << 31
                            << std::vector<Write>{{6, 48, {1}}, {16, 31, only_channel(3, 3)}}
                            << std::vector<std::string>{"InputMode изменён на: однопроводный"}
                            << std::vector<std::string>{
                                   "Ошибка записи диапазонов аналоговых входов"};
}

void TestCalibrationWindow::refused_preparation_returns_to_idle()
{
    QFETCH(int, function);
    QFETCH(int, reg);
    QFETCH(std::vector<Write>, writes);
    QFETCH(std::vector<std::string>, lines);
    QFETCH(std::vector<std::string>, errorLines);

    Rig rig;
    CalibrationWindow window(rig.driver);
    choose_gain_on_channel_3(window);
    // With no count given the refusal holds until clear_exceptions below.
    rig.module->add_exception({.code = 4, .function = function, .first = reg, .last = reg});
    console::Capture capture;
    start_button(window)->click();

    QCOMPARE(describe(rig.writes()), describe(writes));
    QCOMPARE(capture.lines(), lines);
    QCOMPARE(capture.error_lines(), errorLines);
    QVERIFY(!window.CalibrState);
    QCOMPARE(start_button(window)->text(), QStringLiteral("Начать"));
    QCOMPARE(enabled(window), SELECTORS);
    // Register 57 still holds 0: no start command was sent after the refused preparation.
    QCOMPARE(rig.module->holding(57), uint16_t(0));

    // Reports find the module idle and leave the window so; the next click starts.
    QVERIFY(rig.tick());
    QVERIFY(!window.CalibrState);
    rig.module->clear_exceptions();
    start_button(window)->click();
    QVERIFY(window.CalibrState);
    // Once the module accepts again the same choices start normally and register 57 receives 178
    // and channel 3.
    QCOMPARE(rig.module->holding(57, 2), std::vector<uint16_t>({178, 3}));
}

// The module refuses register 57 once; the rows give the writes sent at the following report, the
// console lines and the state after it.
void TestCalibrationWindow::refused_command_is_reported_data()
{
    QTest::addColumn<bool>("save");
    QTest::addColumn<std::vector<Write>>("writes");
    QTest::addColumn<std::vector<std::string>>("lines");
    QTest::addColumn<bool>("calibrating");

    // A start whose command the module refused: calibrating until the next report shows that no
    // calibration runs, then STOP.
    QTest::newRow("start") << false << std::vector<Write>{{16, 57, {212, 1}}}
                           << std::vector<std::string>{"InputMode изменён на: дифференциальный",
                                                       "Тип канала 1 изменён на: -10...10 В",
                                                       "Ошибка отправки команды калибровки",
                                                       ENDED}
                           << false;
    // A refused save ends nothing: the result can still be saved.
    QTest::newRow("save") << true << std::vector<Write>{}
                          << std::vector<std::string>{"Ошибка сохранения калибровки"} << true;
}

void TestCalibrationWindow::refused_command_is_reported()
{
    QFETCH(bool, save);
    QFETCH(std::vector<Write>, writes);
    QFETCH(std::vector<std::string>, lines);
    QFETCH(bool, calibrating);

    Rig rig;
    CalibrationWindow window(rig.driver);
    console::Capture capture;
    if (save) {
        start_button(window)->click();
        QVERIFY(rig.tick());
        // Drops the start's lines so only the save's are compared.
        capture.clear();
    }
    rig.module->add_exception({.code = 4, .function = 16, .first = 57, .last = 57, .times = 1});
    if (save)
        save_button(window)->click();
    else
        start_button(window)->click();
    // Right after the click the window counts as calibrating whether or not the module accepted
    // the command.
    QVERIFY(window.CalibrState);
    QCOMPARE(start_button(window)->text(), QStringLiteral("Закончить"));

    // Clears the log so only what the report triggers is compared.
    rig.bus.clear_requests();
    QVERIFY(rig.tick());
    QCOMPARE(describe(rig.writes()), describe(writes));
    QCOMPARE(capture.lines(), lines);
    QCOMPARE(window.CalibrState, calibrating);
    QCOMPARE(rig.module->saved_calibrations(), 0);
}

void TestCalibrationWindow::module_ends_the_calibration_by_itself()
{
    Rig rig;
    CalibrationWindow window(rig.driver);
    select(window, "CalibrNum", 2);
    start_button(window)->click();
    QVERIFY(rig.tick());
    QVERIFY(window.CalibrState);

    // The module clears register 57 by itself, as at the end of its own calibration; the next
    // report makes the window send the ending write for channel 2 once and print ENDED.
    rig.module->set_holding(57, 0);
    rig.module->set_holding(59, 7);
    rig.bus.clear_requests();
    console::Capture capture;
    QVERIFY(rig.tick());
    QVERIFY(!window.CalibrState);
    const std::vector<Write> stop = {{16, 57, {212, 2}}};
    QCOMPARE(describe(rig.writes()), describe(stop));
    QCOMPARE(capture.lines(), std::vector<std::string>({ENDED}));
    QCOMPARE(enabled(window), SELECTORS);
    // The last value and live value stay in the locked controls.
    QCOMPARE(value_box(window)->value(), 7);
    QVERIFY(!live_value(window)->text().isEmpty());

    rig.bus.clear_requests();
    QVERIFY(rig.tick());
    // A second report with the module idle sends nothing more.
    QCOMPARE(describe(rig.writes()), QString());
    QVERIFY(!window.CalibrState);
}

void TestCalibrationWindow::running_calibration_is_resumed_as_the_module_has_it()
{
    Rig rig;
    // Automatic offset of channel 5, differential, -150...150 mV; the channel reads 12.3 mV.
    rig.module->set_holding(48, 0);
    // Channel 5's range word is the fifth of the block at 31, and its value index is 4; 0.0123 V
    // in the -150...150 mV range shows as 12.300 mV.
    rig.module->set_holding(31 + 4, 5);
    rig.module->set_channel_value(4, 0.0123);
    // Type 162, channel 5 and value word 0 in registers 57 to 59: a calibration already running
    // when the window opens.
    rig.module->set_holding(57, std::vector<uint16_t>{162, 5, 0});
    CalibrationWindow window(rig.driver);
    rig.bus.clear_requests();
    console::Capture capture;
    QVERIFY(rig.tick());

    // The window takes the type, channel, mode and range from the report and locks the selectors,
    // sending nothing.
    QVERIFY(window.CalibrState);
    QCOMPARE(data_of(window, "CalibrType"), 162);
    QCOMPARE(data_of(window, "CalibrNum"), 5);
    QCOMPARE(data_of(window, "InputMode"), 0);
    QCOMPARE(data_of(window, "ChnlType"), 5);
    QCOMPARE(enabled(window), CALIBRATING);
    QCOMPARE(start_button(window)->text(), QStringLiteral("Закончить"));
    QCOMPARE(live_value(window)->text(), QStringLiteral("12.300 мВ"));
    QCOMPARE(describe(rig.writes()), QString());
    // The first channel keeps its range word 1: resuming writes no ranges.
    QCOMPARE(rig.module->holding(31, 16)[0], uint16_t(1)); // the other channels untouched

    rig.bus.clear_requests();
    start_button(window)->click();
    // The ending write carries the resumed channel, 5.
    const std::vector<Write> stop = {{16, 57, {212, 5}}};
    QCOMPARE(describe(rig.writes()), describe(stop));
}

void TestCalibrationWindow::unknown_range_shows_no_reading()
{
    Rig rig;
    // A calibration of channel 5 runs in the module, whose range there is a code the program
    // does not know: the reading has no scale.
    rig.module->set_holding(31 + 4, 99);
    // Range code 99 has no scale in the window, so the reading shows "?" instead of a number.
    rig.module->set_channel_value(4, 0.0123);
    rig.module->set_holding(57, std::vector<uint16_t>{162, 5, 0});
    CalibrationWindow window(rig.driver);
    QVERIFY(rig.tick());
    QVERIFY(window.CalibrState);
    QCOMPARE(live_value(window)->text(), QStringLiteral("?"));
    const DudADA::Report unknown = rig.last_report();

    // Known again, the channel measures.
    rig.module->set_holding(31 + 4, 5);
    QVERIFY(rig.tick());
    QCOMPARE(live_value(window)->text(), QStringLiteral("12.300 мВ"));
    const DudADA::Report known = rig.last_report();

    // A report is shown by itself, the reading with the range it was measured in, whatever the
    // driver has read since.
    rig.module->set_holding(31 + 4, 99);
    QVERIFY(rig.tick());
    QCOMPARE(live_value(window)->text(), QStringLiteral("?"));
    // Emitting a stored report directly shows it with its own range, not the range the driver
    // holds now: the old known report gives 12.300 mV again.
    emit rig.updater->data_updated(known);
    QCOMPARE(live_value(window)->text(), QStringLiteral("12.300 мВ"));
    rig.module->set_holding(31 + 4, 5);
    QVERIFY(rig.tick());
    // The reverse: the stored unknown-range report brings "?" back though the module's range is
    // known again.
    emit rig.updater->data_updated(unknown);
    QCOMPARE(live_value(window)->text(), QStringLiteral("?"));
}

// Reports that arrive after a click with state from before it, or one whose calibration group went
// unanswered, must not undo the click.
void TestCalibrationWindow::late_reports_change_no_state_data()
{
    QTest::addColumn<QString>("late");
    QTest::addColumn<bool>("calibrating");
    QTest::newRow("report from before the start") << "before start" << true;
    QTest::newRow("report from before the stop") << "before stop" << false;
    QTest::newRow("unanswered refresh after the start") << "unanswered" << true;
}

void TestCalibrationWindow::late_reports_change_no_state()
{
    QFETCH(QString, late);
    QFETCH(bool, calibrating);
    Rig rig;
    CalibrationWindow window(rig.driver);
    QVERIFY(rig.tick());
    // A report taken while idle, to be delivered again after the start.
    const DudADA::Report idle = rig.last_report();
    start_button(window)->click();
    if (late == "before start") {
        emit rig.updater->data_updated(idle);
    } else if (late == "before stop") {
        QVERIFY(rig.tick());
        const DudADA::Report running = rig.last_report();
        // The running report carries 161, the preset type, in the command word.
        QCOMPARE(running.data.calibr_command, 161);
        start_button(window)->click();
        QVERIFY(!window.CalibrState);
        emit rig.updater->data_updated(running);
    } else {
        // The module leaves one request unanswered, so the next report comes without the
        // calibration group.
        rig.module->set_fault(sim::Fault::silent, 1);
        rig.bus.clear_requests();
        QVERIFY(rig.tick());
        QVERIFY(!rig.last_report().read.read_calibr);
    }
    QCOMPARE(window.CalibrState, calibrating);
    // The button text follows the state the click set, not the late report.
    QCOMPARE(start_button(window)->text(),
             calibrating ? QStringLiteral("Закончить") : QStringLiteral("Начать"));

    // The module agrees at the next fresh report; nothing was sent meanwhile.
    rig.bus.clear_requests();
    QVERIFY(rig.tick());
    QCOMPARE(window.CalibrState, calibrating);
    QCOMPARE(describe(rig.writes()), QString());
    // The module's register 57 agrees: 161 while calibrating, 0 after the stop.
    QCOMPARE(rig.module->holding(57), uint16_t(calibrating ? 161 : 0));
}

// The two ways the window ends: Escape and close().
void TestCalibrationWindow::ending_lowers_only_the_calibration_flag_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("Esc") << true;
    QTest::newRow("close button") << false;
}

void TestCalibrationWindow::ending_lowers_only_the_calibration_flag()
{
    QFETCH(bool, escape);
    Rig rig;
    CalibrationWindow window(rig.driver);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    start_button(window)->click();
    QVERIFY(rig.tick());
    rig.bus.clear_requests();

    // A report that says the calibration has ended is already on its way when the window ends:
    // it must not stop anything.
    rig.module->set_holding(57, 0);
    // The report saying the calibration ended is read while the window ends, so it arrives after
    // the end.
    QVERIFY(rig.tick_around([&] {
        if (escape)
            QTest::keyClick(&window, Qt::Key_Escape);
        else
            window.close();
    }));
    QVERIFY(!window.isVisible());
    // Ending lowers read_calibr on the updater but leaves read_ai_config raised.
    QCOMPARE(rig.updater->get_flag("read_calibr"), std::optional<bool>(false));
    QCOMPARE(rig.updater->get_flag("read_ai_config"), std::optional<bool>(true));
    // The late report changed nothing: state, button text and bus stay as they were, with no
    // ending write sent.
    QVERIFY(window.CalibrState);
    QCOMPARE(start_button(window)->text(), QStringLiteral("Закончить"));
    QCOMPARE(describe(rig.writes()), QString());

    // A second end does not lower the flag that a newer window raised.
    rig.updater->set_flag("read_calibr", true);
    // Ending again by close and by reject must not lower read_calibr, which was raised again after
    // the first end.
    window.close();
    window.reject();
    QCOMPARE(rig.updater->get_flag("read_calibr"), std::optional<bool>(true));
}

void TestCalibrationWindow::exec_ends_with_escape()
{
    Rig rig;
    CalibrationWindow window(rig.driver);
    bool modal = false;
    // A zero timer runs only once exec has entered its event loop, so the tick, the modal check
    // and the Escape all happen inside the modal run.
    QTimer::singleShot(0, &window, [&] {
        modal = rig.tick() && QApplication::activeModalWidget() == &window;
        QTest::keyClick(&window, Qt::Key_Escape);
    });
    // Escape makes exec return Rejected, and that end lowers read_calibr as the other ends do.
    QCOMPARE(window.exec(), int(QDialog::Rejected));
    QVERIFY(modal);
    QCOMPARE(rig.updater->get_flag("read_calibr"), std::optional<bool>(false));
}

// The tests show real widgets, so they need a full QApplication rather than a GUI-less main.
QTEST_MAIN(TestCalibrationWindow)
#include "tst_dudada_calibr.moc"
