// The settings window of the analog-input module against a simulated module: what a report puts
// into the fields (and that it marks nothing), the write of the marked groups as the module sees
// it, failed writes, late reports from before a write, the channel selectors that follow the input
// mode, and the two ways the window ends.

#include "dudada_dialog_rig.h"
#include "widgets/widget_dudada_settings.h"

#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

#include <memory>
#include <string>
#include <vector>

using namespace dialog_rig;
using oxa_znip::DudADA;

namespace {

const std::string CONFIG_OK = "Параметры AI записаны успешно";
const std::string CONFIG_FAILED = "Ошибка записи конфигурации AI";
const std::string COMM_OK = "Параметры связи записаны успешно";

template <typename W>
W* field(const QWidget& window, const QString& name)
{
    W* w = window.findChild<W*>(name);
    if (!w)
        qFatal("no widget %s", qPrintable(name));
    return w;
}
QComboBox* combo(const QWidget& window, const QString& name)
{
    return field<QComboBox>(window, name);
}
QComboBox* channel(const QWidget& window, int n)
{
    return combo(window, QStringLiteral("ChnlType%1").arg(n));
}
QSpinBox* address_box(const QWidget& window)
{
    return field<QSpinBox>(window, QStringLiteral("DevAddress"));
}
QPushButton* write_button(const QWidget& window)
{
    return field<QPushButton>(window, QStringLiteral("BtnSaveSettDevice"));
}

const QStringList FIELDS = [] {
    QStringList names{"DevAddress", "Speed",     "Protocol", "Parity",
                      "StopBits",   "InputMode", "InputRate"};
    for (int n = 1; n <= DudADA::CHANNEL_COUNT; ++n)
        names << QStringLiteral("ChnlType%1").arg(n);
    return names;
}();

QStringList marked(const SettingsWindow& window)
{
    QStringList list;
    for (const QString& name : FIELDS)
        if (window.is_modified(name))
            list << name;
    return list;
}

// The enabled state of the 16 channel selectors, "1" for enabled.
QString enabled_channels(const QWidget& window)
{
    QString s;
    for (int n = 1; n <= DudADA::CHANNEL_COUNT; ++n)
        s += channel(window, n)->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
    return s;
}

const QString FIRST_EIGHT = QStringLiteral("1111111100000000");
const QString ALL_SIXTEEN = QStringLiteral("1111111111111111");

} // namespace

class TestSettingsWindow : public QObject {
    Q_OBJECT

private slots:
    void first_report_shows_the_module_and_marks_nothing_data();
    void first_report_shows_the_module_and_marks_nothing();
    void write_sends_configuration_then_communication();
    void unknown_codes_shown_and_written_back();
    void refused_configuration_keeps_its_marks_and_communication_is_written();
    void report_from_before_a_write_is_not_shown();
    void channel_selectors_follow_the_input_mode();
    void return_in_a_field_writes_nothing_data();
    void return_in_a_field_writes_nothing();
    void ending_lowers_the_flags_once_data();
    void ending_lowers_the_flags_once();
    void exec_ends_with_escape();
    void construction_errors();
};

// The module is at address 9, 115200 bit/s, single-ended, every channel -10..10 V: none of it is
// the first item of its box, so a window that took report values for edits would mark them all
// and the press would write them back.
void TestSettingsWindow::first_report_shows_the_module_and_marks_nothing_data()
{
    QTest::addColumn<bool>("first_read_fails");
    QTest::newRow("first refresh answered") << false;
    QTest::newRow("first refresh unanswered") << true;
}

void TestSettingsWindow::first_report_shows_the_module_and_marks_nothing()
{
    QFETCH(bool, first_read_fails);
    Rig rig;
    console::Capture capture;
    SettingsWindow window(rig.driver);
    QCOMPARE(window.windowTitle(), QStringLiteral("Настройки"));
    QCOMPARE(rig.updater->get_flag("read_comm"), std::optional<bool>(true));
    QCOMPARE(rig.updater->get_flag("read_ai_config"), std::optional<bool>(true));
    QCOMPARE(combo(window, "Speed")->count(), 9);
    QCOMPARE(combo(window, "Speed")->itemText(7), QStringLiteral("115200 бит/с"));
    QCOMPARE(combo(window, "InputRate")->itemData(2).toInt(), 2);
    QCOMPARE(channel(window, 16)->itemText(6), QStringLiteral("-20...20 мА"));
    QVERIFY(!write_button(window)->isEnabled());
    QVERIFY(!address_box(window)->isEnabled());
    QCOMPARE(enabled_channels(window), QStringLiteral("0000000000000000"));

    if (first_read_fails) {
        rig.module->set_silent(true);
        QVERIFY(rig.tick());
        QVERIFY(!rig.last_report().read.read_comm);
        // Nothing was read: the window stays waiting.
        QVERIFY(!window.flg_1st_update);
        QVERIFY(!write_button(window)->isEnabled());
        rig.module->set_silent(false);
    }
    QVERIFY(rig.tick());
    QVERIFY(window.flg_1st_update);
    QVERIFY(write_button(window)->isEnabled());
    QCOMPARE(address_box(window)->value(), ADDR);
    QCOMPARE(combo(window, "Speed")->currentIndex(), 7);
    QCOMPARE(combo(window, "InputMode")->currentIndex(), 1);
    QCOMPARE(channel(window, 12)->currentIndex(), 1);
    QCOMPARE(enabled_channels(window), ALL_SIXTEEN);
    QCOMPARE(marked(window), QStringList());

    rig.bus.clear_requests();
    write_button(window)->click();
    QCOMPARE(describe(rig.writes()), QString());
    QCOMPARE(capture.lines(), std::vector<std::string>());
}

void TestSettingsWindow::write_sends_configuration_then_communication()
{
    Rig rig;
    console::Capture capture;
    SettingsWindow window(rig.driver);
    QVERIFY(rig.tick());

    address_box(window)->setValue(17);
    combo(window, "Speed")->setCurrentIndex(3);     // 9600 bit/s
    combo(window, "Parity")->setCurrentIndex(2);    // Odd
    combo(window, "InputMode")->setCurrentIndex(0); // differential
    combo(window, "InputRate")->setCurrentIndex(2); // 250 Hz
    channel(window, 3)->setCurrentIndex(4);         // -300...300 mV
    channel(window, 12)->setCurrentIndex(0);        // off, disabled in differential mode
    QCOMPARE(marked(window), QStringList({"DevAddress", "Speed", "Parity", "InputMode",
                                          "InputRate", "ChnlType3", "ChnlType12"}));
    QCOMPARE(enabled_channels(window), FIRST_EIGHT);

    rig.bus.clear_requests();
    write_button(window)->click();

    std::vector<uint16_t> ranges(16, 1);
    ranges[2] = 4;
    ranges[11] = 0;
    const std::vector<Write> expected = {
        {16, 31, ranges}, {6, 48, {0}}, {6, 49, {2}}, {16, 20, {17, 3, 0, 0, 2, 0}}};
    QCOMPARE(describe(rig.writes()), describe(expected));
    QCOMPARE(rig.module->holding(31, 16), ranges);
    QCOMPARE(rig.module->holding(48, 2), std::vector<uint16_t>({0, 2}));
    QCOMPARE(rig.module->holding(20, 6), std::vector<uint16_t>({17, 3, 0, 0, 2, 0}));
    QCOMPARE(capture.lines(), std::vector<std::string>({CONFIG_OK, COMM_OK}));
    QCOMPARE(marked(window), QStringList());

    // The module now holds what is shown: the next reports change nothing and a press writes
    // nothing.
    QVERIFY(rig.tick());
    QCOMPARE(address_box(window)->value(), 17);
    QCOMPARE(combo(window, "Speed")->currentIndex(), 3);
    QCOMPARE(channel(window, 3)->currentIndex(), 4);
    rig.bus.clear_requests();
    write_button(window)->click();
    QCOMPARE(describe(rig.writes()), QString());
}

// Codes of the module's that no member has (a newer firmware's): each shows in its own field as
// unknown, and a write of its group sends it back unchanged until the operator chooses a member.
void TestSettingsWindow::unknown_codes_shown_and_written_back()
{
    Rig rig;
    rig.module->set_holding(sim::ZnipModule::REG_COMM + 1, 15);
    rig.module->set_raw_range(0, 99);
    rig.module->set_holding(sim::ZnipModule::REG_MODE, 2);
    console::Capture capture;
    SettingsWindow window(rig.driver);
    QVERIFY(rig.tick());

    QVERIFY(window.flg_1st_update);
    QVERIFY(write_button(window)->isEnabled());
    QCOMPARE(combo(window, "Speed")->count(), 10);
    QCOMPARE(combo(window, "Speed")->currentText(), QStringLiteral("?"));
    QCOMPARE(combo(window, "Speed")->currentData().toInt(), 15);
    QCOMPARE(combo(window, "InputMode")->currentText(), QStringLiteral("Неизвестный режим"));
    QCOMPARE(combo(window, "InputMode")->currentData().toInt(), 2);
    QCOMPARE(channel(window, 1)->count(), 8);
    QCOMPARE(channel(window, 1)->currentText(), QStringLiteral("Unknown Range"));
    QCOMPARE(channel(window, 1)->currentData().toInt(), 99);
    QCOMPARE(channel(window, 2)->currentText(), QStringLiteral("-10...10 В"));
    QCOMPARE(combo(window, "Protocol")->currentText(), QStringLiteral("Modbus RTU"));
    // A mode the program does not know is not the differential one.
    QCOMPARE(enabled_channels(window), ALL_SIXTEEN);
    QCOMPARE(marked(window), QStringList());

    // Other fields of both groups changed: the unknown codes go back as they were read.
    address_box(window)->setValue(17);
    channel(window, 2)->setCurrentIndex(4); // -300...300 mV
    rig.bus.clear_requests();
    capture.clear();
    write_button(window)->click();
    std::vector<uint16_t> ranges(16, 1);
    ranges[0] = 99;
    ranges[1] = 4;
    const std::vector<Write> expected = {
        {16, 31, ranges}, {6, 48, {2}}, {6, 49, {0}}, {16, 20, {17, 15, 0, 0, 0, 0}}};
    QCOMPARE(describe(rig.writes()), describe(expected));
    QCOMPARE(capture.lines(), std::vector<std::string>({CONFIG_OK, COMM_OK}));
    QCOMPARE(rig.module->holding(31, 2), std::vector<uint16_t>({99, 4}));

    // A member chosen in the field replaces the code; the module's next report has no unknown
    // range left, and its item goes.
    channel(window, 1)->setCurrentIndex(2); // -5...5 V
    rig.bus.clear_requests();
    write_button(window)->click();
    ranges[0] = 2;
    QCOMPARE(rig.module->holding(31, 16), ranges);
    QVERIFY(rig.tick());
    QCOMPARE(channel(window, 1)->count(), 7);
    QCOMPARE(channel(window, 1)->currentText(), QStringLiteral("-5...5 В"));
    QCOMPARE(combo(window, "Speed")->currentData().toInt(), 15);
}

void TestSettingsWindow::refused_configuration_keeps_its_marks_and_communication_is_written()
{
    Rig rig;
    console::Capture capture;
    SettingsWindow window(rig.driver);
    QVERIFY(rig.tick());

    // The module refuses the rate.
    rig.module->add_exception({.code = 3, .function = 6, .first = 49, .last = 49});
    combo(window, "InputRate")->setCurrentIndex(1); // 60 Hz
    combo(window, "StopBits")->setCurrentIndex(1);  // two
    write_button(window)->click();
    QCOMPARE(capture.lines(), std::vector<std::string>({CONFIG_FAILED, COMM_OK}));
    QCOMPARE(rig.module->holding(25), uint16_t(1));
    QCOMPARE(marked(window), QStringList({"InputRate"}));

    // The module still reports 50 Hz; the operator's choice stays.
    QVERIFY(rig.tick());
    QCOMPARE(rig.last_report().data.ai_rate,
             oxa_znip::DudADAInputRate(oxa_znip::DudADAInputRate::RATE_50HZ));
    QCOMPARE(combo(window, "InputRate")->currentIndex(), 1);
    QCOMPARE(combo(window, "StopBits")->currentIndex(), 1);

    // The next press writes the configuration again, and only that.
    rig.module->clear_exceptions();
    rig.bus.clear_requests();
    capture.clear();
    write_button(window)->click();
    const std::vector<Write> expected = {
        {16, 31, std::vector<uint16_t>(16, 1)}, {6, 48, {1}}, {6, 49, {1}}};
    QCOMPARE(describe(rig.writes()), describe(expected));
    QCOMPARE(capture.lines(), std::vector<std::string>({CONFIG_OK}));
    QCOMPARE(marked(window), QStringList());
}

// A report that arrives after a write but comes from a refresh that started before it may show
// the module as it was. It must neither bring the old values back into the fields nor mark them,
// or the next press would write them back.
void TestSettingsWindow::report_from_before_a_write_is_not_shown()
{
    Rig rig;
    SettingsWindow window(rig.driver);
    QVERIFY(rig.tick());
    const DudADA::Report before = rig.last_report();

    combo(window, "Speed")->setCurrentIndex(4); // 19200 bit/s
    channel(window, 1)->setCurrentIndex(6);     // -20...20 mA
    write_button(window)->click();
    QCOMPARE(rig.module->holding(21), uint16_t(4));
    QCOMPARE(marked(window), QStringList());

    emit rig.updater->data_updated(before);
    QCOMPARE(combo(window, "Speed")->currentIndex(), 4);
    QCOMPARE(channel(window, 1)->currentIndex(), 6);
    QCOMPARE(marked(window), QStringList());

    rig.bus.clear_requests();
    write_button(window)->click();
    QCOMPARE(describe(rig.writes()), QString());

    // Reports of refreshes after the write are shown again, also values set by someone else.
    rig.module->set_holding(20, 33);
    QVERIFY(rig.tick());
    QCOMPARE(address_box(window)->value(), 33);
    QCOMPARE(marked(window), QStringList());
}

void TestSettingsWindow::channel_selectors_follow_the_input_mode()
{
    Rig rig;
    rig.module->set_holding(48, 0); // differential
    SettingsWindow window(rig.driver);
    QVERIFY(rig.tick());
    QCOMPARE(combo(window, "InputMode")->currentIndex(), 0);
    QCOMPARE(enabled_channels(window), FIRST_EIGHT);

    // The operator's choice marks the mode and opens all sixteen.
    combo(window, "InputMode")->setCurrentIndex(1);
    QCOMPARE(enabled_channels(window), ALL_SIXTEEN);
    QCOMPARE(marked(window), QStringList({"InputMode"}));
    channel(window, 10)->setCurrentIndex(2);
    combo(window, "InputMode")->setCurrentIndex(0);
    QCOMPARE(enabled_channels(window), FIRST_EIGHT);
    QCOMPARE(channel(window, 10)->currentIndex(), 2); // kept, and written with the group
    write_button(window)->click();
    QCOMPARE(rig.module->holding(31 + 9), uint16_t(2));

    // A mode that the module reports opens and closes the selectors too, without a mark.
    rig.module->set_holding(48, 1);
    QVERIFY(rig.tick());
    QCOMPARE(combo(window, "InputMode")->currentIndex(), 1);
    QCOMPARE(enabled_channels(window), ALL_SIXTEEN);
    QCOMPARE(marked(window), QStringList());
}

void TestSettingsWindow::return_in_a_field_writes_nothing_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Enter") << int(Qt::Key_Enter);
}

// The operator types a new address and presses Return: only a click on the button writes, or the
// module would move to the new address at once.
void TestSettingsWindow::return_in_a_field_writes_nothing()
{
    QFETCH(int, key);
    Rig rig;
    console::Capture capture;
    SettingsWindow window(rig.driver);
    QVERIFY(rig.tick());
    std::vector<uint16_t> communication = rig.module->holding(20, 6);
    QCOMPARE(int(communication[0]), ADDR);

    QVERIFY(focus_field(window, address_box(window)));
    rig.bus.clear_requests();
    address_box(window)->selectAll();
    QTest::keyClicks(address_box(window), "12");
    QTest::keyClick(address_box(window), Qt::Key(key));
    QCOMPARE(describe(rig.writes()), QString());
    QCOMPARE(capture.lines(), std::vector<std::string>());
    QVERIFY(window.isVisible());
    QCOMPARE(address_box(window)->value(), 12);
    QCOMPARE(marked(window), QStringList({"DevAddress"}));

    write_button(window)->click();
    communication[0] = 12;
    const std::vector<Write> expected = {{16, 20, communication}};
    QCOMPARE(describe(rig.writes()), describe(expected));
    QCOMPARE(capture.lines(), std::vector<std::string>({COMM_OK}));
    QVERIFY(window.isVisible());
}

void TestSettingsWindow::ending_lowers_the_flags_once_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("Esc") << true;
    QTest::newRow("close button") << false;
}

void TestSettingsWindow::ending_lowers_the_flags_once()
{
    QFETCH(bool, escape);
    Rig rig;
    SettingsWindow window(rig.driver);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(rig.tick());
    QVERIFY(rig.read_holding(20) && rig.read_holding(31));

    // A report with a new address is already on its way when the window ends: the window takes
    // it no more.
    rig.module->set_holding(20, 44);
    QVERIFY(rig.tick_around([&] {
        if (escape)
            QTest::keyClick(&window, Qt::Key_Escape);
        else
            window.close();
    }));
    QCOMPARE(rig.last_report().data.communication.address, 44);
    QVERIFY(!window.isVisible());
    QCOMPARE(address_box(window)->value(), ADDR);
    QCOMPARE(rig.updater->get_flag("read_comm"), std::optional<bool>(false));
    QCOMPARE(rig.updater->get_flag("read_ai_config"), std::optional<bool>(false));

    rig.bus.clear_requests();
    QVERIFY(rig.tick());
    QVERIFY(!rig.read_holding(20));
    QVERIFY(!rig.read_holding(31));
    QVERIFY(!rig.read_holding(48));

    // A second end does not lower a flag that a newer window raised.
    rig.updater->set_flag("read_ai_config", true);
    window.close();
    window.reject();
    QCOMPARE(rig.updater->get_flag("read_ai_config"), std::optional<bool>(true));
}

void TestSettingsWindow::exec_ends_with_escape()
{
    Rig rig;
    SettingsWindow window(rig.driver);
    bool live = false;
    QTimer::singleShot(0, &window, [&] {
        live = rig.tick() && QApplication::activeModalWidget() == &window &&
               write_button(window)->isEnabled();
        QTest::keyClick(&window, Qt::Key_Escape);
    });
    QCOMPARE(window.exec(), int(QDialog::Rejected));
    QVERIFY(live);
    QCOMPARE(rig.updater->get_flag("read_comm"), std::optional<bool>(false));
    QCOMPARE(rig.updater->get_flag("read_ai_config"), std::optional<bool>(false));
}

void TestSettingsWindow::construction_errors()
{
    try {
        SettingsWindow window(nullptr);
        QFAIL("a window without a driver");
    } catch (const std::invalid_argument& e) {
        QCOMPARE(std::string(e.what()), std::string("Modbus client cannot be None"));
    }
    // A module that no panel polls: no window.
    Rig rig;
    auto stranger = std::make_shared<DudADA>(rig.client, ADDR + 1);
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, SettingsWindow{stranger});
}

QTEST_MAIN(TestSettingsWindow)
#include "tst_dudada_settings.moc"
