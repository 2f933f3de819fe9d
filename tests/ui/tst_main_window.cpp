// The main window end to end: its form, the line-setting choices, connect and disconnect over a
// real pseudo-terminal, the bus scan against the simulated line, the device list and the panels.
#include <QtTest>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>

#include "core/console.h"
#include "core/logging.h"
#include "core/settings_manager.h"
#include "platform/serial_ports.h"
#include "sim/sim_bus.h"
#include "ui/main_window.h"
#include "ui/panel_factory.h"
#include "ui/port_combo_box.h"
#include "ui/port_list.h"
#include "ui_mainwindow.h"

using namespace std::chrono_literals;
using panel_factory::PanelKind;

namespace {

// Closes every modal box that opens while it lives and keeps its title and text.
class ModalCloser {
public:
    // A 10 ms timer polls for the active modal widget. Its timeout also fires inside the nested
    // event loop a modal box runs, so a box opened by a click is recorded and closed while that
    // click is still in progress.
    ModalCloser()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            // Message boxes keep their title and text; any other modal keeps its title and an
            // empty text.
            if (auto* box = qobject_cast<QMessageBox*>(modal))
                boxes.append({box->windowTitle(), box->text()});
            else
                boxes.append({modal->windowTitle(), QString()});
            modal->close();
        });
        timer_.start(10);
    }
    struct Box {
        QString title;
        QString text;
    };
    QList<Box> boxes;
    // Texts in the order the boxes appeared, one per box.
    QStringList texts() const
    {
        QStringList list;
        for (const Box& b : boxes)
            list.append(b.text);
        return list;
    }

private:
    // Polling stops when the closer is destroyed, so a box opened after that stays open.
    QTimer timer_;
};

// Registers a panel creator for one test and removes it again.
class PanelRegistration {
public:
    // Each test gets its own creator; the destructor registers an empty creator for the same kind,
    // so later tests do not inherit this one.
    PanelRegistration(PanelKind kind, panel_factory::PanelCreator creator) : kind_(kind)
    {
        panel_factory::register_panel(kind, std::move(creator));
    }
    ~PanelRegistration() { panel_factory::register_panel(kind_, {}); }

private:
    PanelKind kind_;
};

// The window with the widgets the tests drive, found by object name.
struct Window {
    // Widgets are looked up by object name; any that is missing stays null, and complete() reports
    // it.
    explicit Window(Settings& settings) : window(std::make_unique<MainWindow>(settings))
    {
        QWidget* w = window.get();
        port = w->findChild<PortComboBox*>("SerialPort");
        baud = w->findChild<QComboBox*>("BitRate");
        parity = w->findChild<QComboBox*>("Parity");
        stop_bits = w->findChild<QComboBox*>("StopBits");
        connect_button = w->findChild<QPushButton*>("connectButton");
        scan_button = w->findChild<QPushButton*>("scanButton");
        progress = w->findChild<QProgressBar*>("scanProgressBar");
        list = w->findChild<QListWidget*>("listDevice");
        stack = w->findChild<QStackedWidget*>("stackedWidget");
        page = w->findChild<QWidget*>("page");
        status = w->findChild<QStatusBar*>("statusbar");
        // Clearing the status bar emits an empty message. Such messages are skipped, so messages
        // holds every shown text in order, repeats included.
        QObject::connect(status, &QStatusBar::messageChanged, [this](const QString& message) {
            if (!message.isEmpty())
                messages.append(message);
        });
        // Records every progress change, so a test can check the whole sequence after a scan.
        QObject::connect(progress, &QProgressBar::valueChanged,
                         [this](int value) { progress_values.append(value); });
    }

    bool complete() const
    {
        return port && baud && parity && stop_bits && connect_button && scan_button && progress &&
               list && stack && page && status;
    }
    // Waiting for exposure makes sure the mouse clicks that follow reach the widgets.
    bool show()
    {
        window->show();
        return QTest::qWaitForWindowExposed(window.get());
    }
    int count_messages(const QString& text) const { return int(messages.count(text)); }
    int count_messages_starting(const QString& prefix) const
    {
        int n = 0;
        for (const QString& m : messages)
            n += m.startsWith(prefix) ? 1 : 0;
        return n;
    }
    // Exact, case-sensitive match; with duplicates the first item is returned, and null when there
    // is none.
    QListWidgetItem* item_with_text(const QString& text) const
    {
        const auto found = list->findItems(text, Qt::MatchExactly);
        return found.isEmpty() ? nullptr : found.first();
    }
    // Clicks the item's visible centre in the viewport, so the list's own click handling runs as
    // for a user; the item must be on screen.
    void click_item(QListWidgetItem* item) const
    {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
    }
    // All of caption, colour and enabled states must agree; a partly updated window fails.
    bool looks_connected() const
    {
        return connect_button->text() == "Отключить" &&
               connect_button->styleSheet() == "background-color: #F44336;" &&
               scan_button->isEnabled() && !port->isEnabled() && !baud->isEnabled() &&
               !parity->isEnabled() && !stop_bits->isEnabled();
    }
    bool looks_disconnected() const
    {
        return connect_button->text() == "Подключить" &&
               connect_button->styleSheet() == "background-color: #4CAF50;" &&
               !scan_button->isEnabled() && port->isEnabled() && baud->isEnabled() &&
               parity->isEnabled() && stop_bits->isEnabled();
    }
    // Idle means the start caption and a hidden progress bar; the form shows the bar, so this
    // checks the window's own handling.
    bool scan_idle() const { return scan_button->text() == "Сканировать" && progress->isHidden(); }

    std::unique_ptr<MainWindow> window;
    PortComboBox* port = nullptr;
    QComboBox* baud = nullptr;
    QComboBox* parity = nullptr;
    QComboBox* stop_bits = nullptr;
    QPushButton* connect_button = nullptr;
    QPushButton* scan_button = nullptr;
    QProgressBar* progress = nullptr;
    QListWidget* list = nullptr;
    QStackedWidget* stack = nullptr;
    QWidget* page = nullptr;
    QStatusBar* status = nullptr;
    QStringList messages;
    QList<int> progress_values;
};

// Returns an empty array when the file cannot be opened, so a missing file compares equal to an
// empty one.
QByteArray file_bytes(const QString& name)
{
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

Settings settings_file()
{
    return Settings::parse(file_bytes(SETTINGS_FILE_NAME).toStdString());
}

// Returns a copy, so a test may change it and still compare against fresh defaults.
Settings defaults()
{
    return DEFAULT_SETTINGS;
}

// Names each panel panel_<address> (address 2 gives panel_2), so tests can tell which panel the
// stack shows; created counts every construction.
QWidget* counting_panel(int& created, int address, QWidget* parent)
{
    ++created;
    auto* panel = new QWidget(parent);
    panel->setObjectName(QStringLiteral("panel_%1").arg(address));
    return panel;
}

// A panel that asks for a given size.
class SizedPanel : public QWidget {
public:
    explicit SizedPanel(QSize hint) : hint_(hint) {}
    // The fixed hint is what grow_for_panel reads to decide how far the window grows.
    QSize sizeHint() const override { return hint_; }

private:
    QSize hint_;
};

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void form_tree_data();
    void form_tree();
    void form_starting_look();
    void captions_show_whole_line();

    void line_settings_at_start_data();
    void line_settings_at_start();
    void no_port_at_all();
    void closing_writes_settings_back_unchanged();

    void connect_passes_letter_and_stores_word_data();
    void connect_passes_letter_and_stores_word();
    void refused_connect_changes_nothing();
    void disconnect_and_reconnect();

    void port_popup_refreshes_list_data();
    void port_popup_refreshes_list();
    void port_popup_keeps_choice();
    void port_popup_request_during_refresh_is_ignored();
    void port_popup_failed_enumeration();

    void scan_lists_modules();
    void scan_without_connection();
    void panels_open_once_per_address();
    void panel_construction_error_is_reported();
    void window_grows_for_panel_data();
    void window_grows_for_panel();
    void item_click_data();
    void item_click();
    void scan_reports_data();
    void scan_reports();

    void stop_then_restart_before_old_thread_ends();
    void disconnect_during_scan();
    void lost_port_data();
    void lost_port();
    void close_during_scan();
    void destroy_during_scan();

private:
    // Holds the working directory for all tests, so the settings file is written there and removed
    // with it.
    QTemporaryDir dir_;
};

void TestMainWindow::initTestCase()
{
    QVERIFY(dir_.isValid());
    QVERIFY(QDir::setCurrent(dir_.path()));
}

void TestMainWindow::init()
{
    // Each test starts without a saved settings file, so none sees what an earlier test saved.
    QFile::remove(SETTINGS_FILE_NAME);
}

// ---------------------------------------------------------------------------------------------
// The form

void TestMainWindow::form_tree_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");

    // Rows of object name, exact class name and parent's object name for the generated form.
    const char* rows[][3] = {
        {"centralwidget", "QWidget", "MainWindow"},
        {"formLayout", "QFormLayout", "centralwidget"},
        {"splitter", "QSplitter", "centralwidget"},
        {"gridFrame", "QFrame", "splitter"},
        {"gridLayout_5", "QGridLayout", "gridFrame"},
        {"verticalLayout", "QVBoxLayout", "gridLayout_5"},
        {"gridLayout", "QGridLayout", "verticalLayout"},
        {"listDevice", "QListWidget", "gridFrame"},
        {"scanButton", "QPushButton", "gridFrame"},
        {"label", "QLabel", "gridFrame"},
        {"scanProgressBar", "QProgressBar", "gridFrame"},
        {"ComPortSettings", "QVBoxLayout", "verticalLayout"},
        {"horizontalLayout", "QHBoxLayout", "ComPortSettings"},
        {"label_2", "QLabel", "gridFrame"},
        {"SerialPort", "PortComboBox", "gridFrame"},
        {"horizontalLayout_2", "QHBoxLayout", "ComPortSettings"},
        {"label_3", "QLabel", "gridFrame"},
        {"BitRate", "QComboBox", "gridFrame"},
        {"horizontalLayout_4", "QHBoxLayout", "ComPortSettings"},
        {"label_5", "QLabel", "gridFrame"},
        {"Parity", "QComboBox", "gridFrame"},
        {"horizontalLayout_5", "QHBoxLayout", "ComPortSettings"},
        {"label_6", "QLabel", "gridFrame"},
        {"StopBits", "QComboBox", "gridFrame"},
        {"connectButton", "QPushButton", "gridFrame"},
        {"gridFrame_2", "QFrame", "splitter"},
        {"formLayout_2", "QFormLayout", "gridFrame_2"},
        {"stackedWidget", "QStackedWidget", "gridFrame_2"},
        {"page", "QWidget", "stackedWidget"},
        {"menubar", "QMenuBar", "MainWindow"},
        {"statusbar", "QStatusBar", "MainWindow"},
    };
    for (const auto& row : rows)
        QTest::newRow(row[0]) << QString(row[0]) << QString(row[1]) << QString(row[2]);
}

void TestMainWindow::form_tree()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parentName);

    QMainWindow host;
    Ui_MainWindow form;
    // The generated form is set up on a bare QMainWindow, so the checks cover the form alone,
    // without MainWindow's changes.
    form.setupUi(&host);
    QObject* object = host.findChild<QObject*>(name);
    QVERIFY2(object, qPrintable(name));
    // The class name must match exactly, so a plain QComboBox in place of PortComboBox fails.
    QCOMPARE(QString(object->metaObject()->className()), className);
    // A layout's parent is its widget or the layout it is nested in; widgets sit under their
    // Qt parent.
    QObject* parent = object->parent();
    QVERIFY(parent);
    QCOMPARE(parent->objectName(), parentName);
}

void TestMainWindow::form_starting_look()
{
    // setupUi keeps an object name that is already set; an unnamed window gets MainWindow.
    QMainWindow named;
    named.setObjectName("host");
    Ui_MainWindow named_form;
    named_form.setupUi(&named);
    QCOMPARE(named.objectName(), QString("host"));

    QMainWindow host;
    Ui_MainWindow form;
    form.setupUi(&host);
    QCOMPARE(host.objectName(), QString("MainWindow"));
    QCOMPARE(host.size(), QSize(965, 693));
    QCOMPARE(host.windowTitle(), QString("OXA_Linkdeck"));
    // The form's caption differs from the one looks_disconnected expects, so these checks show
    // that the window replaces the form's captions.
    QCOMPARE(form.connectButton->text(), QString("Подключиться"));
    QCOMPARE(form.scanButton->text(), QString("Сканировать"));
    QCOMPARE(form.label->text(), QString("Список устройств:"));
    QCOMPARE(form.label_2->text(), QString("Порт:"));
    QCOMPARE(form.label_3->text(), QString("Скорость:"));
    QCOMPARE(form.label_5->text(), QString("Чётность:"));
    QCOMPARE(form.label_6->text(), QString("Стоповых бит:"));
    // Cast to the base class so that all four combos fit one initializer list.
    for (QComboBox* combo : {static_cast<QComboBox*>(form.SerialPort), form.BitRate, form.Parity,
                             form.StopBits}) {
        QCOMPARE(combo->count(), 0);
        QVERIFY(!combo->isEditable());
        QCOMPARE(combo->maximumSize(), QSize(200, 20));
    }
    QCOMPARE(form.listDevice->count(), 0);
    QVERIFY(!form.scanProgressBar->isHidden());
    QCOMPARE(form.scanProgressBar->value(), 0);
    QCOMPARE(form.stackedWidget->count(), 1);
    QCOMPARE(form.stackedWidget->currentWidget(), form.page);
    QVERIFY(form.statusbar->currentMessage().isEmpty());
    QVERIFY(form.menubar->actions().isEmpty());
    QCOMPARE(form.gridFrame->minimumWidth(), 250);
    QCOMPARE(form.gridFrame->maximumWidth(), 250);
    QCOMPARE(form.splitter->font().family(), QString("MS Shell Dlg 2"));
    QCOMPARE(form.splitter->orientation(), Qt::Horizontal);
    QCOMPARE(form.label_2->maximumSize(), QSize(100, 10));
    // The splitter panes and the order of the items in the left pane.
    QCOMPARE(form.splitter->widget(0), form.gridFrame);
    QCOMPARE(form.splitter->widget(1), form.gridFrame_2);
    QCOMPARE(form.verticalLayout->itemAt(0)->layout(), form.gridLayout);
    QCOMPARE(form.verticalLayout->itemAt(1)->layout(), form.ComPortSettings);
    QCOMPARE(form.ComPortSettings->itemAt(4)->widget(), form.connectButton);
    QCOMPARE(form.gridLayout->itemAtPosition(0, 0)->widget(), form.label);
    QCOMPARE(form.gridLayout->itemAtPosition(1, 0)->widget(), form.listDevice);
    QCOMPARE(form.gridLayout->itemAtPosition(2, 0)->widget(), form.scanProgressBar);
    QCOMPARE(form.gridLayout->itemAtPosition(3, 0)->widget(), form.scanButton);
}

// The form keeps its captions 10 px high, too low for Ё and б; the window gives them one line of
// their font, no more than the combo beside them, so the rows keep the combos' height.
void TestMainWindow::captions_show_whole_line()
{
    PortList ports({"/dev/ttyA"});
    Settings settings = defaults();
    Window w(settings);
    QVERIFY(w.show());
    for (const char* name : {"label_2", "label_3", "label_5", "label_6"}) {
        const auto* caption = w.window->findChild<QLabel*>(name);
        QVERIFY2(caption, name);
        // Example: a font 17 px high needs a caption at least 17 px high; a 23 px font is capped
        // at 20, the combos' height.
        const int line = std::min(caption->fontMetrics().height(), 20);
        QVERIFY2(caption->height() >= line, name);
        QVERIFY2(caption->maximumHeight() <= 20, name);
        QCOMPARE(caption->maximumWidth(), 100);
    }
    for (const QComboBox* combo : {static_cast<QComboBox*>(w.port), w.baud, w.parity, w.stop_bits})
        QCOMPARE(combo->height(), 20);
}

// ---------------------------------------------------------------------------------------------
// Line settings at start-up

void TestMainWindow::line_settings_at_start_data()
{
    QTest::addColumn<QByteArray>("stored"); // JSON members merged over the defaults
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("baud");
    QTest::addColumn<QString>("parity");
    QTest::addColumn<QString>("stopBits");

    // Stored values that exist in each combo are selected as they are.
    QTest::newRow("stored values") << QByteArray(R"({"port": "/dev/ttyB", "baudrate": 9600,
        "parity": "Even", "stop_bits": 2})") << "/dev/ttyB" << "9600" << "Even" << "2";
    QTest::newRow("14400 and 128000 are offered")
        << QByteArray(R"({"baudrate": 128000, "parity": "Odd"})") << "/dev/ttyA" << "128000"
        << "Odd" << "1";
    // A saved port that is not listed falls back to the first listed port.
    QTest::newRow("saved port missing") << QByteArray(R"({"port": "COM3"})") << "/dev/ttyA"
                                        << "115200" << "None" << "1";
    // Lookups are exact: "none" matches nothing, so parity falls back to the first item, which is
    // None; 250000 and 3 fall back to 1200 and 1.
    QTest::newRow("unknown values fall back to the first item")
        << QByteArray(R"({"baudrate": 250000, "parity": "none", "stop_bits": 3})") << "/dev/ttyA"
        << "1200" << "None" << "1";
    // Numbers given as text are accepted like the numbers themselves.
    QTest::newRow("numbers as text") << QByteArray(R"({"baudrate": "9600", "stop_bits": "2"})")
                                     << "/dev/ttyA" << "9600" << "None" << "2";
    QTest::newRow("integral floats") << QByteArray(R"({"baudrate": 19200.0, "stop_bits": 2.0})")
                                     << "/dev/ttyA" << "19200" << "None" << "2";
    // Values of other JSON types fall back to the first item, as unknown values do.
    QTest::newRow("values of other types")
        << QByteArray(R"({"port": 3, "baudrate": true, "parity": null, "stop_bits": [2]})")
        << "/dev/ttyA" << "1200" << "None" << "1";
}

void TestMainWindow::line_settings_at_start()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, port);
    QFETCH(QString, baud);
    QFETCH(QString, parity);
    QFETCH(QString, stopBits);

    PortList ports({"/dev/ttyA", "/dev/ttyB"});
    Settings settings = defaults();
    const Settings overrides = Settings::parse(stored.toStdString());
    // Only the members present in the stored JSON replace the defaults.
    for (const auto& [key, value] : overrides.items())
        settings[key] = value;

    Window w(settings);
    QVERIFY(w.complete());
    QCOMPARE(w.port->currentText(), port);
    QCOMPARE(w.baud->currentText(), baud);
    QCOMPARE(w.parity->currentText(), parity);
    QCOMPARE(w.stop_bits->currentText(), stopBits);
    QCOMPARE(w.port->count(), 2);
    // Ten bit rates, with 14400 fifth.
    QCOMPARE(w.baud->count(), 10);
    QCOMPARE(w.baud->itemText(4), QString("14400"));
    QCOMPARE(w.parity->count(), 3);
    QCOMPARE(w.stop_bits->count(), 2);
    QVERIFY(w.looks_disconnected());
    QVERIFY(w.scan_idle());
    QCOMPARE(w.window->windowTitle(), QString("OXA_Linkdeck"));
    QVERIFY(!QFile::exists(SETTINGS_FILE_NAME)); // building the window opens and saves nothing
}

void TestMainWindow::no_port_at_all()
{
    // An empty port list leaves the port combo empty, so connecting has nothing to open.
    PortList ports({});
    Settings settings = defaults();
    Window w(settings);
    QVERIFY(w.show());
    QCOMPARE(w.port->count(), 0);

    ModalCloser closer;
    QTest::mouseClick(w.connect_button, Qt::LeftButton);
    // Exactly one box: the error is reported once, both in a box and in the status bar.
    QCOMPARE(closer.boxes.size(), 1);
    QCOMPARE(closer.boxes[0].title, QString("Ошибка"));
    QCOMPARE(closer.boxes[0].text, QString("Не выбран COM-порт"));
    QCOMPARE(w.status->currentMessage(), QString("Не выбран COM-порт"));
    QVERIFY(w.looks_disconnected());
    QVERIFY(!QFile::exists(SETTINGS_FILE_NAME));
    QCOMPARE(settings, defaults());
}

void TestMainWindow::closing_writes_settings_back_unchanged()
{
    PortList ports({"/dev/ttyA"});
    QFile file(SETTINGS_FILE_NAME);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // An unlisted port, a bit rate of the wrong type and an unknown member.
    file.write(R"({"port": "COM9", "baudrate": "fast", "extra": [1, 2]})");
    file.close();

    Settings settings = load_settings();
    {
        Window w(settings);
        // The display falls back to 1200, but the stored value is not overwritten by it.
        QCOMPARE(w.baud->currentText(), QString("1200"));
        // Closing must be accepted; the window is destroyed at the end of this block, before the
        // file is read back.
        QVERIFY(w.window->close());
    }
    const Settings saved = settings_file();
    QCOMPARE(QString::fromStdString(saved.at("port").get<std::string>()), QString("COM9"));
    QCOMPARE(QString::fromStdString(saved.at("baudrate").get<std::string>()), QString("fast"));
    // The stored map keeps the unknown port, the textual bit rate and the unknown member as
    // written.
    QCOMPARE(saved.at("extra"), Settings::parse("[1, 2]"));
    QCOMPARE(saved.size(), size_t(6));
}

// ---------------------------------------------------------------------------------------------
// Connect and disconnect over a pseudo-terminal

void TestMainWindow::connect_passes_letter_and_stores_word_data()
{
    QTest::addColumn<QString>("parity");
    QTest::addColumn<QString>("baud");
    QTest::addColumn<QString>("stopBits");
    QTest::addColumn<QString>("letters"); // as the link logs them: baud/letter/stop bits

    // Parity goes to the link as a letter (None N, Even E, Odd O), while settings keep the word.
    QTest::newRow("None") << "None" << "115200" << "1" << "115200/N/1";
    QTest::newRow("Even") << "Even" << "9600" << "2" << "9600/E/2";
    QTest::newRow("Odd") << "Odd" << "14400" << "1" << "14400/O/1";
}

void TestMainWindow::connect_passes_letter_and_stores_word()
{
    QFETCH(QString, parity);
    QFETCH(QString, baud);
    QFETCH(QString, stopBits);
    QFETCH(QString, letters);

    sim::SimBus bus;
    const QString path = QString::fromStdString(bus.device_path());
    // A decoy port is listed first, so the test must select the simulated line itself.
    PortList ports({"/dev/ttyS9", path});
    Settings settings = defaults();
    // A non-ASCII log path checks how non-ASCII text is written to the settings file.
    settings["logfile_path"] = "журнал.txt";
    {
        Window w(settings);
        QVERIFY(w.show());
        w.port->setCurrentText(path);
        w.baud->setCurrentText(baud);
        w.parity->setCurrentText(parity);
        w.stop_bits->setCurrentText(stopBits);

        // Capture starts just before the click, so only this connection's log lines are seen.
        logging::Capture log;
        QTest::mouseClick(w.connect_button, Qt::LeftButton);
        QVERIFY(w.window->modbus_client->is_connected());
        const QString expected = "Подключено к " + path + " (" + letters + ")";
        QVERIFY2(log.contains(logging::Level::Info, expected.toStdString()), qPrintable(expected));
        QVERIFY(w.looks_connected());
        QVERIFY(w.scan_idle());
        // The status bar names the port without the line letters that the log carries.
        QCOMPARE(w.status->currentMessage(), "Подключено к " + path);

        // The map in memory and the file hold the word, the numbers as integers.
        const auto check = [&](const Settings& s) {
            QCOMPARE(QString::fromStdString(s.at("port").get<std::string>()), path);
            QCOMPARE(s.at("baudrate"), Settings(baud.toInt()));
            QCOMPARE(QString::fromStdString(s.at("parity").get<std::string>()), parity);
            QCOMPARE(s.at("stop_bits"), Settings(stopBits.toInt()));
            QCOMPARE(s.at("logfile_path"), Settings("журнал.txt"));
        };
        check(settings);
        if (QTest::currentTestFailed())
            return;
        check(settings_file());
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!file_bytes(SETTINGS_FILE_NAME).contains("\xd0")); // pure ASCII
    }

    // The next start selects what was connected.
    Settings reloaded = load_settings();
    Window next(reloaded);
    QCOMPARE(next.port->currentText(), path);
    QCOMPARE(next.baud->currentText(), baud);
    QCOMPARE(next.parity->currentText(), parity);
    QCOMPARE(next.stop_bits->currentText(), stopBits);
}

void TestMainWindow::refused_connect_changes_nothing()
{
    PortList ports({"/nonexistent/ttyX"});
    // Saving the defaults first gives a byte image to compare after the refused connect.
    QVERIFY(save_settings(defaults()));
    const QByteArray before = file_bytes(SETTINGS_FILE_NAME);

    Settings settings = defaults();
    Window w(settings);
    QVERIFY(w.show());
    // A changed choice before a failed connect must reach neither the settings map nor the file.
    w.parity->setCurrentText("Odd");

    ModalCloser closer;
    QTest::mouseClick(w.connect_button, Qt::LeftButton);
    QCOMPARE(closer.texts(), QStringList{"Не удалось подключиться к порту"});
    QCOMPARE(w.status->currentMessage(), QString("Не удалось подключиться к порту"));
    QVERIFY(!w.window->modbus_client->is_connected());
    QVERIFY(w.looks_disconnected());
    QCOMPARE(settings, defaults());
    QCOMPARE(file_bytes(SETTINGS_FILE_NAME), before);
}

void TestMainWindow::disconnect_and_reconnect()
{
    sim::SimBus bus;
    const QString path = QString::fromStdString(bus.device_path());
    PortList ports({path});
    Settings settings = defaults();
    Window w(settings);
    QVERIFY(w.show());

    QTest::mouseClick(w.connect_button, Qt::LeftButton);
    QVERIFY(w.looks_connected());
    // Removing the file after the connect lets the disconnect's own saving show up.
    QVERIFY(QFile::remove(SETTINGS_FILE_NAME));

    QTest::mouseClick(w.connect_button, Qt::LeftButton);
    QVERIFY(!w.window->modbus_client->is_connected());
    QVERIFY(w.looks_disconnected());
    QCOMPARE(w.status->currentMessage(), QString("Отключено"));
    QVERIFY(!QFile::exists(SETTINGS_FILE_NAME)); // a disconnect saves nothing

    // With the port closed behind the window's back, the button first shows the disconnected
    // look; the next press connects again.
    QTest::mouseClick(w.connect_button, Qt::LeftButton);
    QVERIFY(w.looks_connected());
    // The link is closed behind the window, so the next press finds it closed: it shows the
    // lost-link status and the disconnected look and does not disconnect again.
    w.window->modbus_client->disconnect();
    QTest::mouseClick(w.connect_button, Qt::LeftButton);
    QVERIFY(!w.window->modbus_client->is_connected());
    QVERIFY(w.looks_disconnected());
    QCOMPARE(w.status->currentMessage(), QString("Связь с портом потеряна"));
    // This press connects again and saves the settings, so the file exists again.
    QTest::mouseClick(w.connect_button, Qt::LeftButton);
    QVERIFY(w.window->modbus_client->is_connected());
    QCOMPARE(w.status->currentMessage(), "Подключено к " + path);
    QVERIFY(QFile::exists(SETTINGS_FILE_NAME));
}

// ---------------------------------------------------------------------------------------------
// The port list

void TestMainWindow::port_popup_refreshes_list_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("call") << "call";
    QTest::newRow("mouse") << "mouse";
    QTest::newRow("keyboard") << "keyboard";
}

void TestMainWindow::port_popup_refreshes_list()
{
    QFETCH(QString, how);
    PortList ports({"/dev/ttyA"});
    Settings settings = defaults();
    Window w(settings);
    QVERIFY(w.show());
    // Building the window enumerates the ports once.
    QCOMPARE(ports.calls, 1);

    ports.set({"/dev/ttyA", "/dev/ttyUSB0"});
    if (how == "call") {
        w.port->showPopup();
    } else if (how == "mouse") {
        QTest::mouseClick(w.port, Qt::LeftButton);
    } else {
        w.port->setFocus();
        QTest::keyClick(w.port, Qt::Key_F4);
    }
    // Opening the popup, by any of the three routes, enumerates exactly once more, before the list
    // is shown.
    QCOMPARE(ports.calls, 2);
    QCOMPARE(w.port->count(), 2);
    QCOMPARE(w.port->itemText(1), QString("/dev/ttyUSB0"));
    // The list opens on the next pass of the event loop, once refreshed.
    QTRY_VERIFY(w.port->view()->isVisible());
    // Showing the popup on the next pass does not enumerate again.
    QCOMPARE(ports.calls, 2);
    w.port->hidePopup();
}

void TestMainWindow::port_popup_keeps_choice()
{
    PortList ports({"/dev/ttyA", "/dev/ttyB", "/dev/ttyC"});
    Settings settings = defaults();
    settings["port"] = "/dev/ttyB";
    Window w(settings);
    QCOMPARE(w.port->currentText(), QString("/dev/ttyB"));

    // A choice made by hand survives a refresh while its port is still listed.
    w.port->setCurrentIndex(2);
    w.window->update_com_ports(false);
    QCOMPARE(w.port->currentText(), QString("/dev/ttyC"));

    ports.set({"/dev/ttyA", "/dev/ttyB"});
    w.window->update_com_ports(false);
    // When the chosen port disappears, the port saved in settings is selected instead.
    QCOMPARE(w.port->currentText(), QString("/dev/ttyB"));

    ports.set({"/dev/ttyZ", "/dev/ttyA"});
    w.window->update_com_ports(false);
    // With neither listed, the first port is selected; refreshes never write to settings.
    QCOMPARE(w.port->currentText(), QString("/dev/ttyZ"));
    QCOMPARE(settings.at("port"), Settings("/dev/ttyB"));
}

void TestMainWindow::port_popup_request_during_refresh_is_ignored()
{
    PortList ports({"/dev/ttyA"});
    Settings settings = defaults();
    Window w(settings);
    QVERIFY(w.show());

    int nested = 0;
    // The hook runs inside the enumeration, so a second popup request arrives while the list is
    // being rebuilt.
    ports.during_call = [&] {
        ++nested;
        w.port->showPopup(); // arrives while the list is being rebuilt
    };
    w.port->showPopup();
    // Two calls, from construction and the outer request: the nested request does not enumerate,
    // and the popup still opens once.
    QCOMPARE(ports.calls, 2);
    QCOMPARE(nested, 1);
    QTRY_VERIFY(w.port->view()->isVisible());
    w.port->hidePopup();
    QVERIFY(!w.window->_updating_ports);
}

void TestMainWindow::port_popup_failed_enumeration()
{
    PortList ports({"/dev/ttyA"});
    Settings settings = defaults();
    Window w(settings);
    QVERIFY(w.show());

    // A throwing enumeration leaves the combo empty and the popup closed, and clears the refresh
    // flag, so the next request works.
    ports.fail = true;
    w.port->showPopup();
    QCOMPARE(w.port->count(), 0);
    // Gives the event loop time to show the popup, if it were going to be shown.
    QTest::qWait(50);
    QVERIFY(!w.port->view()->isVisible());
    QVERIFY(!w.window->_updating_ports);

    ports.fail = false;
    w.port->showPopup();
    QCOMPARE(w.port->count(), 1);
    QTRY_VERIFY(w.port->view()->isVisible());
    w.port->hidePopup();
}

// ---------------------------------------------------------------------------------------------
// The scan

void TestMainWindow::scan_lists_modules()
{
    sim::SimBus bus;
    // Address 2 answers with an empty name, address 4 with a name stored from holding register 10.
    bus.add_slave(2); // answers with an empty name
    bus.add_slave(4)->set_holding_text(10, "VADIVAZ", 6);
    const QString path = QString::fromStdString(bus.device_path());
    PortList ports({path});
    Settings settings = defaults();
    Window w(settings);
    // Probes addresses 1..5 only, which keeps the scan short and fixes the progress steps at 20 %.
    w.window->scan_range.end_addr = 5;
    QVERIFY(w.show());
    QTest::mouseClick(w.connect_button, Qt::LeftButton);
    QVERIFY(w.looks_connected());

    // A leftover item from before is cleared by the start.
    w.list->addItem("old");
    // Cleared so that only this scan's progress values are checked.
    w.progress_values.clear();
    QTest::mouseClick(w.scan_button, Qt::LeftButton);
    QCOMPARE(w.scan_button->text(), QString("Остановить сканирование"));
    QVERIFY(!w.progress->isHidden());
    QCOMPARE(w.progress->value(), 0);
    QCOMPARE(w.progress->format(), QString("Сканирование... %p%"));
    QCOMPARE(w.list->count(), 0);
    QVERIFY(w.window->modbus_scanner->is_scanning());

    QTRY_VERIFY_WITH_TIMEOUT(w.count_messages_starting("Найдено устройств: ") > 0, 5000);
    QCOMPARE(w.status->currentMessage(), QString("Найдено устройств: 2"));
    QVERIFY(w.scan_idle());
    QVERIFY(!w.window->progress_timer.isActive());

    // Progress: n of 5 addresses shows n * 20 %; the status names the address being probed.
    for (int value : w.progress_values)
        QVERIFY2(value % 20 == 0 && value > 0, qPrintable(QString::number(value)));
    QVERIFY(!w.progress_values.isEmpty());
    QVERIFY(std::is_sorted(w.progress_values.begin(), w.progress_values.end()));
    QVERIFY(w.count_messages_starting("Сканирование адреса ") > 0);
    for (const QString& m : w.messages) {
        if (!m.startsWith("Сканирование адреса "))
            continue;
        QVERIFY2(m.endsWith("..."), qPrintable(m));
        // Example: "Сканирование адреса 3..." gives "3..." after the 20-character prefix, and "3"
        // once the dots are chopped.
        const int address = m.mid(20).chopped(3).toInt();
        QVERIFY2(address >= 1 && address <= 5, qPrintable(m));
    }

    QCOMPARE(w.list->count(), 2);
    const QListWidgetItem* blank = w.list->item(0);
    const QListWidgetItem* named = w.list->item(1);
    // A module with an empty name shows the result text in red; a named one shows its name in
    // green.
    QCOMPARE(blank->text(), QString("2: Успех"));
    QCOMPARE(blank->foreground().color(), QColor("#FF0000"));
    QCOMPARE(named->text(), QString("4: VADIVAZ"));
    QCOMPARE(named->foreground().color(), QColor("#008000"));
    // Each item carries a weak reference to the client (UserRole), its address (UserRole + 1) and
    // its name (UserRole + 2).
    for (const QListWidgetItem* item : {blank, named})
        QCOMPARE(item->data(Qt::UserRole).value<ModbusClientRef>().lock(),
                 w.window->modbus_client);
    QCOMPARE(blank->data(Qt::UserRole + 1).toInt(), 2);
    QCOMPARE(named->data(Qt::UserRole + 1).toInt(), 4);
    QCOMPARE(blank->data(Qt::UserRole + 2).toString(), QString(""));
    QCOMPARE(named->data(Qt::UserRole + 2).toString(), QString("VADIVAZ"));

    // Until the panel classes exist, clicks print the selection and open nothing.
    console::Capture out;
    w.click_item(w.list->item(0));
    w.click_item(w.list->item(1));
    QCOMPARE(out.lines(), (std::vector<std::string>{"Выбрано устройство: 2 (Имя: )",
                                                    "Выбрано устройство: 4 (Имя: VADIVAZ)"}));
    QCOMPARE(w.stack->count(), 1);
    QCOMPARE(w.stack->currentWidget(), w.page);
}

void TestMainWindow::scan_without_connection()
{
    PortList ports({});
    Settings settings = defaults();
    Window w(settings);
    QVERIFY(w.show());
    w.list->addItem("kept");

    ModalCloser closer;
    // Called directly, since the scan button is disabled while disconnected; the box is shown and
    // the earlier list stays.
    w.window->toggle_scan();
    QCOMPARE(closer.texts(), QStringList{"Сначала подключитесь к порту"});
    QCOMPARE(w.list->count(), 1);
    QVERIFY(w.scan_idle());
    QVERIFY(!w.window->progress_timer.isActive());
}

void TestMainWindow::panels_open_once_per_address()
{
    int created = 0;
    PanelRegistration output(PanelKind::ANALOG_OUTPUT, [&](auto, int address, QWidget* parent) {
        return counting_panel(created, address, parent);
    });
    // This creator throws on a null client, so it works only when the window passes the scanned
    // client.
    PanelRegistration input(PanelKind::ANALOG_INPUT, [&](auto client, int address, QWidget* parent) {
        if (!client)
            throw std::invalid_argument("Modbus client cannot be None");
        return counting_panel(created, address, parent);
    });

    sim::SimBus bus;
    bus.add_slave(1)->set_holding_text(10, "ZUDORA", 6);
    bus.add_slave(2)->set_holding_text(10, "DUDADA", 6);
    bus.add_slave(3)->set_holding_text(10, "vadivaz", 6); // names are case-sensitive
    PortList ports({QString::fromStdString(bus.device_path())});
    Settings settings = defaults();
    Window w(settings);
    w.window->scan_range.end_addr = 3;
    QVERIFY(w.show());
    QTest::mouseClick(w.connect_button, Qt::LeftButton);

    for (int scan = 0; scan < 2; ++scan) {
        // On the first pass nothing is cached yet, so the pointer is already null; on the second
        // it holds the first scan's panel.
        QPointer<QWidget> earlier = w.window->cached_panel(1);
        w.messages.clear();
        QTest::mouseClick(w.scan_button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(w.count_messages("Найдено устройств: 3") > 0, 5000);
        // The panels of the previous scan are gone from the stack and deleted.
        QTRY_VERIFY(earlier.isNull());
        QCOMPARE(w.stack->count(), 1);
        QVERIFY(w.window->widget_oxamodules_control.empty());
        // Reset so the count covers only the panels this scan's clicks create.
        created = 0;

        console::Capture out;
        QListWidgetItem* output_item = w.item_with_text("1: ZUDORA");
        QListWidgetItem* input_item = w.item_with_text("2: DUDADA");
        QListWidgetItem* other_item = w.item_with_text("3: vadivaz");
        QVERIFY(output_item && input_item && other_item);

        w.click_item(output_item);
        QWidget* output_panel = w.stack->currentWidget();
        QCOMPARE(output_panel->objectName(), QString("panel_1"));
        w.click_item(input_item);
        QCOMPARE(w.stack->currentWidget()->objectName(), QString("panel_2"));
        w.click_item(other_item); // selects no panel: the page shown stays
        QCOMPARE(w.stack->currentWidget()->objectName(), QString("panel_2"));
        w.click_item(output_item);
        // Clicking an address again shows the cached panel; nothing new is created.
        QCOMPARE(w.stack->currentWidget(), output_panel);

        QCOMPARE(created, 2);
        // The start page plus the two panels.
        QCOMPARE(w.stack->count(), 3);
        QCOMPARE(w.window->widget_oxamodules_control.size(), size_t(2));
        // One click, one line, however many scans came before.
        QCOMPARE(out.lines().size(), size_t(4));
        QCOMPARE(QString::fromStdString(out.lines()[2]),
                 QString("Выбрано устройство: 3 (Имя: vadivaz)"));
    }

    // A cached panel that the stack no longer holds.
    QWidget* output_panel = w.window->cached_panel(1);
    // The cache still holds the panel, but the stack no longer does; the click reports this and
    // leaves the cache as it was.
    w.stack->removeWidget(output_panel);
    console::Capture out;
    w.click_item(w.item_with_text("1: ZUDORA"));
    QCOMPARE(out.lines().back(), std::string("Ошибка: не удалось найти виджет в stackedWidget"));
    QCOMPARE(w.window->cached_panel(1), output_panel);

    // A disconnect empties the list and the panels.
    QPointer<QWidget> input_panel = w.window->cached_panel(2);
    // The connect button disconnects here; that empties the list, deletes the cached panels and
    // returns to the start page.
    QTest::mouseClick(w.connect_button, Qt::LeftButton);
    QCOMPARE(w.list->count(), 0);
    QTRY_VERIFY(input_panel.isNull());
    QCOMPARE(w.stack->count(), 1);
    QCOMPARE(w.stack->currentWidget(), w.page);
}

void TestMainWindow::panel_construction_error_is_reported()
{
    int attempts = 0;
    // The creator throws every time, to check that a failure is not cached.
    PanelRegistration output(PanelKind::ANALOG_OUTPUT, [&](auto, int, QWidget*) -> QWidget* {
        ++attempts;
        throw std::runtime_error("нет ответа от модуля");
    });
    PortList ports({});
    Settings settings = defaults();
    Window w(settings);
    QVERIFY(w.show());
    // Adds an item directly, without a connection or a scan.
    w.window->add_device(w.window->modbus_client, 12, "VADIVAZ", "Успех");

    ModalCloser closer;
    // Each click tries the construction again and shows exactly one new box, and a failed panel is
    // neither cached nor added to the stack.
    for (int click = 1; click <= 2; ++click) {
        w.click_item(w.list->item(0));
        QCOMPARE(attempts, click);
        QCOMPARE(closer.texts().size(), click);
        QCOMPARE(closer.texts().back(),
                 QString("Ошибка открытия панели устройства: нет ответа от модуля"));
        QVERIFY(w.window->widget_oxamodules_control.empty());
        QCOMPARE(w.stack->count(), 1);
    }
}

// The window grows so that the panel shown gets its size hint: by what the panel's area lacks,
// never smaller than it was, never past the screen's available area (1280 x 1024 here, the
// window's frame 2 px on every side), and moved back onto the screen along an axis it grew along
// where growing took it past the right or bottom edge, by no more than it grew by there.
void TestMainWindow::window_grows_for_panel_data()
{
    QTest::addColumn<QPoint>("place"); // the window's frame
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("lacking"); // the panel's hint less the size of the panel's area
    QTest::addColumn<QSize>("grown");   // empty: the screen's area less the window's frame
    QTest::addColumn<QPoint>("moved");  // where the window's frame is once grown

    const QSize start(965, 693);
    QTest::newRow("panel fits") << QPoint(0, 0) << start << QSize(-100, -50) << start
                                << QPoint(0, 0);
    // 965 + 40 = 1005 and 693 + 30 = 723.
    QTest::newRow("wider and taller")
        << QPoint(0, 0) << start << QSize(40, 30) << QSize(1005, 723) << QPoint(0, 0);
    QTest::newRow("wider only")
        << QPoint(0, 0) << start << QSize(40, -30) << QSize(1005, 693) << QPoint(0, 0);
    // An empty size asks for the screen less the frame: 1276 x 1020, moved to the corner from
    // wherever it was.
    QTest::newRow("larger than the screen")
        << QPoint(0, 0) << start << QSize(1000, 1000) << QSize() << QPoint(0, 0);
    QTest::newRow("larger than the screen, away from its corner")
        << QPoint(300, 200) << start << QSize(1000, 1000) << QSize() << QPoint(0, 0);
    // The frame is 1069 x 797. Its right edge at 250 + 1069 = 1319 passes 1280, so x moves to 211,
    // back by 39 of the 100 grown; y moves from 300 to 227 the same way.
    QTest::newRow("grown past the right and bottom edges")
        << QPoint(250, 300) << start << QSize(100, 100) << QSize(1065, 793)
        << QPoint(1280 - 1069, 1024 - 797);
    // The frame is past both edges by more than it grew, so each axis moves back only by the 100
    // grown: 500 to 400 and 600 to 500.
    QTest::newRow("already past the right and bottom edges")
        << QPoint(500, 600) << start << QSize(100, 100) << QSize(1065, 793) << QPoint(400, 500);
    // The frame is already past the right edge but did not grow in width, so x stays at 500.
    QTest::newRow("past the right edge, taller only")
        << QPoint(500, 0) << start << QSize(-20, 40) << QSize(965, 733) << QPoint(500, 0);
    QTest::newRow("past the bottom edge, wider only")
        << QPoint(0, 600) << start << QSize(40, -30) << QSize(1005, 693) << QPoint(0, 600);
    // Only the right and bottom edges move the window; past the left edge it stays where it is.
    QTest::newRow("past the left edge, wider")
        << QPoint(-50, 0) << start << QSize(100, 0) << QSize(1065, 693) << QPoint(-50, 0);
    // A width already larger than needed is kept (never smaller); only the height grows, by 20.
    QTest::newRow("made larger by the operator")
        << QPoint(0, 0) << QSize(1200, 900) << QSize(-10, 20) << QSize(1200, 920) << QPoint(0, 0);
}

void TestMainWindow::window_grows_for_panel()
{
    QFETCH(QPoint, place);
    QFETCH(QSize, size);
    QFETCH(QSize, lacking);
    QFETCH(QSize, grown);
    QFETCH(QPoint, moved);

    PortList ports({});
    Settings settings = defaults();
    Window w(settings);
    w.window->resize(size);
    w.window->move(place);
    QVERIFY(w.show());
    // Waits for the window system to place the frame before anything is measured.
    QTRY_COMPARE(w.window->frameGeometry().topLeft(), place);
    QCOMPARE(w.window->size(), size);
    const QSize frame = w.window->frameGeometry().size() - w.window->size();
    // The expected positions assume a 2 px frame on every side, which this check enforces.
    QCOMPARE(frame, QSize(4, 4));
    const QRect screen = w.window->screen()->availableGeometry();
    QCOMPARE(screen, QRect(0, 0, 1280, 1024));
    if (grown.isEmpty())
        grown = screen.size() - frame;
    const QRect expected(moved, grown + frame);

    const QSize area = w.stack->size();
    // The hint is the current panel area plus the data row's shortfall, so a negative shortfall
    // asks for less than the area has.
    auto* panel = new SizedPanel(area + lacking);
    w.stack->addWidget(panel);
    w.stack->setCurrentWidget(panel);
    w.window->grow_for_panel(panel);
    QTRY_COMPARE(w.window->frameGeometry(), expected);
    QCOMPARE(w.window->size(), grown);
    // The panel's area has taken all that the window has grown by.
    QTRY_COMPARE(w.stack->size(), area + (grown - size));
}

// An item is accepted only with a client, an address in 0..247 and a name (which may be empty);
// anything else prints the unknown-device line.
void TestMainWindow::item_click_data()
{
    QTest::addColumn<bool>("withClient");
    QTest::addColumn<QVariant>("address");
    QTest::addColumn<QVariant>("name");
    QTest::addColumn<QString>("line");

    // The line writes the letter й as и followed by a combining breve.
    const QString unknown = QString::fromUtf8("Выбрано неизвестное устро\xd0\xb8\xcc\x86ство");
    QTest::newRow("no data") << false << QVariant() << QVariant() << unknown;
    QTest::newRow("no client") << false << QVariant(5) << QVariant("X") << unknown;
    QTest::newRow("no address") << true << QVariant() << QVariant("X") << unknown;
    QTest::newRow("no name") << true << QVariant(5) << QVariant() << unknown;
    QTest::newRow("address 248") << true << QVariant(248) << QVariant("X") << unknown;
    QTest::newRow("address -1") << true << QVariant(-1) << QVariant("X") << unknown;
    QTest::newRow("address 0") << true << QVariant(0) << QVariant("X")
                               << "Выбрано устройство: 0 (Имя: X)";
    QTest::newRow("address 247") << true << QVariant(247) << QVariant("")
                                 << "Выбрано устройство: 247 (Имя: )";
}

void TestMainWindow::item_click()
{
    QFETCH(bool, withClient);
    QFETCH(QVariant, address);
    QFETCH(QVariant, name);
    QFETCH(QString, line);

    PortList ports({});
    Settings settings = defaults();
    Window w(settings);
    // An item outside any list, passed straight to the handler, so only its data decides the
    // result.
    QListWidgetItem item;
    if (withClient)
        item.setData(Qt::UserRole, QVariant::fromValue(ModbusClientRef(w.window->modbus_client)));
    if (address.isValid())
        item.setData(Qt::UserRole + 1, address);
    if (name.isValid())
        item.setData(Qt::UserRole + 2, name);

    console::Capture out;
    w.window->on_item_clicked(&item);
    QCOMPARE(out.lines(), std::vector<std::string>{line.toStdString()});
    // No panel is opened for any row, as no creator is registered here.
    QCOMPARE(w.stack->count(), 1);
}

void TestMainWindow::scan_reports_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<int>("listed");
    QTest::addColumn<bool>("finished");

    // Only a RUNNING report with client, address and name adds an item; a STOPPED one with full
    // data is dropped but still ends the scan.
    QTest::newRow("answer while running") << int(ScanStatus::RUNNING) << true << 1 << false;
    QTest::newRow("running, no name") << int(ScanStatus::RUNNING) << false << 0 << false;
    QTest::newRow("answer after a stop") << int(ScanStatus::STOPPED) << true << 0 << true;
    QTest::newRow("end: completed") << int(ScanStatus::COMPLETED) << false << 0 << true;
    QTest::newRow("end: error") << int(ScanStatus::ERROR) << false << 0 << true;
    // IDLE neither lists nor ends the scan.
    QTest::newRow("idle") << int(ScanStatus::IDLE) << true << 0 << false;
}

void TestMainWindow::scan_reports()
{
    QFETCH(int, status);
    QFETCH(bool, complete);
    QFETCH(int, listed);
    QFETCH(bool, finished);

    PortList ports({});
    Settings settings = defaults();
    Window w(settings);
    ModalCloser closer;
    // Puts the window into the scanning display first, so that ending the scan can be observed.
    w.window->update_scan_status(true);
    w.window->_handle_scan_result(
        static_cast<ScanStatus>(status), complete ? w.window->modbus_client : nullptr,
        complete ? std::optional<int>(7) : std::nullopt,
        complete ? std::optional<std::string>("ZUVIDAR") : std::nullopt, "Успех");
    QCOMPARE(w.list->count(), listed);
    if (listed)
        QCOMPARE(w.list->item(0)->text(), QString("7: ZUVIDAR"));
    QCOMPARE(w.scan_idle(), finished);
    // An end report shows the item count, 0 here, exactly once; other statuses show none.
    QCOMPARE(w.count_messages("Найдено устройств: 0"), finished ? 1 : 0);
    // Not even the ERROR status opens a box.
    QVERIFY(closer.boxes.isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Stop, disconnect and close while a scan runs

void TestMainWindow::stop_then_restart_before_old_thread_ends()
{
    sim::SimBus bus;
    PortList ports({QString::fromStdString(bus.device_path())});
    Settings settings = defaults();
    Window w(settings);
    // Forty addresses with no slaves, so the scan is still running when it is stopped.
    w.window->scan_range.end_addr = 40;
    QVERIFY(w.show());
    QTest::mouseClick(w.connect_button, Qt::LeftButton);

    QTest::mouseClick(w.scan_button, Qt::LeftButton);
    QTRY_VERIFY(w.count_messages_starting("Сканирование адреса ") > 0);

    logging::Capture log;
    w.messages.clear();
    // Stopping switches to idle at once and shows the count; the scanner reports that it is no
    // longer scanning.
    QTest::mouseClick(w.scan_button, Qt::LeftButton); // stop
    QVERIFY(w.scan_idle());
    QCOMPARE(w.messages, QStringList{"Найдено устройств: 0"});
    QVERIFY(!w.window->modbus_scanner->is_scanning());

    // At once again: the old thread is still alive, so the scanner refuses, while the window
    // shows the scanning display until the old thread's end report.
    QTest::mouseClick(w.scan_button, Qt::LeftButton);
    QCOMPARE(w.scan_button->text(), QString("Остановить сканирование"));
    QVERIFY(log.contains(logging::Level::Warning, "Сканирование уже выполняется"));
    QTRY_VERIFY_WITH_TIMEOUT(w.scan_idle(), 3000);
    QCOMPARE(w.progress->value(), 0);
    QCOMPARE(w.status->currentMessage(), QString("Найдено устройств: 0"));
    QCOMPARE(w.count_messages_starting("Сканирование адреса "), 0);

    // Now a real scan starts.
    w.window->scan_range.end_addr = 3;
    w.messages.clear();
    QTest::mouseClick(w.scan_button, Qt::LeftButton);
    QVERIFY(w.window->modbus_scanner->is_scanning());
    QTRY_VERIFY_WITH_TIMEOUT(w.count_messages("Найдено устройств: 0") == 1, 3000);
    QVERIFY(w.count_messages_starting("Сканирование адреса ") > 0);
    QVERIFY(w.scan_idle());
}

void TestMainWindow::disconnect_during_scan()
{
    sim::SimBus bus;
    bus.add_slave(1)->set_holding_text(10, "ZUVIDAR", 6);
    PortList ports({QString::fromStdString(bus.device_path())});
    Settings settings = defaults();
    Window w(settings);
    w.window->scan_range.end_addr = 40;
    QVERIFY(w.show());
    QTest::mouseClick(w.connect_button, Qt::LeftButton);
    QTest::mouseClick(w.scan_button, Qt::LeftButton);
    // The first slave has been listed, so the scan is known to be running.
    QTRY_VERIFY(w.list->count() == 1);

    w.messages.clear();
    QTest::mouseClick(w.connect_button, Qt::LeftButton);
    QVERIFY(!w.window->modbus_client->is_connected());
    QVERIFY(!w.window->modbus_scanner->is_scanning());
    QVERIFY(w.looks_disconnected());
    QVERIFY(w.scan_idle());
    QCOMPARE(w.list->count(), 0);
    // The disconnect stops the scan and clears the list at once; the status shows the disconnect
    // first.
    QCOMPARE(w.status->currentMessage(), QString("Отключено"));
    // The old scan's end report arrives afterwards and shows the (empty) count.
    QTRY_VERIFY_WITH_TIMEOUT(w.status->currentMessage() == "Найдено устройств: 0", 3000);
    QCOMPARE(w.list->count(), 0);
}

// The adapter is pulled while connected (the simulated bus closes its pty). The link closes the
// port on the first request that meets the port error; the window must then show the
// disconnected look and the reason, so that another port can be chosen.
void TestMainWindow::lost_port_data()
{
    QTest::addColumn<QString>("notice"); // what makes the window look at the link

    QTest::newRow("connect button") << "connect button";
    QTest::newRow("scan button") << "scan button";
    QTest::newRow("end of a scan") << "end of a scan";
    QTest::newRow("progress poll of a running scan") << "progress poll";
}

void TestMainWindow::lost_port()
{
    QFETCH(QString, notice);
    const QString lost = "Связь с портом потеряна";

    // Held by pointer so that it can be unplugged and later destroyed in the middle of the test.
    auto adapter = std::make_unique<sim::SimBus>();
    adapter->add_slave(1)->set_holding_text(10, "ZUVIDAR", 6);
    // A second line, to show that a new port can be connected right after the loss.
    sim::SimBus other;
    const QString other_path = QString::fromStdString(other.device_path());
    PortList ports({QString::fromStdString(adapter->device_path()), other_path});
    Settings settings = defaults();
    Window w(settings);
    QVERIFY(w.show());
    QTest::mouseClick(w.connect_button, Qt::LeftButton);
    QVERIFY(w.looks_connected());
    // A copy, to prove the loss writes nothing into the settings.
    const Settings connected_settings = settings;

    const bool scanning = notice == "progress poll";
    int end_reports = 0; // counted after the window has handled each
    // Connected after the window's own handler, with the window as context, so the count rises
    // only after the window has handled each report.
    QObject::connect(w.window->modbus_signals.get(), &ModbusSignals::scan_finished,
                     w.window.get(), [&] { ++end_reports; });
    if (scanning) {
        // The whole bus: over a dead port the scan would run on for half a minute.
        QTest::mouseClick(w.scan_button, Qt::LeftButton);
        QTRY_VERIFY(w.list->count() == 1);
    }
    adapter->unplug();
    if (!scanning) {
        // A request of anyone on the link (a panel's refresh, say) meets the dead port.
        QCOMPARE(w.window->modbus_client->read_register(10, 6, 1).status,
                 ModbusStatus::CONNECTION_ERROR);
        QVERIFY(w.looks_connected()); // nothing has looked at the link yet
    }
    // In the scanning case the link is closed by the scan's next probe instead.
    QTRY_VERIFY(!w.window->modbus_client->is_connected()); // the scan's next probe

    ModalCloser closer;
    w.messages.clear();
    // Each row gives the window a different reason to look at the link; the progress-poll row
    // triggers nothing here and relies on the running scan's timer.
    if (notice == "connect button")
        QTest::mouseClick(w.connect_button, Qt::LeftButton);
    else if (notice == "scan button")
        QTest::mouseClick(w.scan_button, Qt::LeftButton);
    else if (notice == "end of a scan")
        emit w.window->modbus_signals->scan_finished();
    QTRY_VERIFY(w.looks_disconnected());
    QVERIFY(w.scan_idle());
    QVERIFY(!w.window->progress_timer.isActive());
    QCOMPARE(w.list->count(), 0);
    QCOMPARE(w.status->currentMessage(), lost);
    // The window shows the loss without trying to reconnect.
    QVERIFY(!w.window->modbus_client->is_connected()); // no connect was tried
    QVERIFY(closer.boxes.isEmpty());
    if (scanning) {
        QVERIFY(!w.window->modbus_scanner->is_scanning());
        // The scan thread ends within its current probe and pause; its end report keeps the
        // reason on screen instead of an empty count.
        QTRY_COMPARE_WITH_TIMEOUT(end_reports, 1, 5000);
        QCOMPARE(w.status->currentMessage(), lost);
        QCOMPARE(w.count_messages_starting("Найдено устройств: "), 0);
    } else {
        QCOMPARE(w.count_messages(lost), 1);
    }
    QCOMPARE(settings, connected_settings);

    // Another port can be chosen and connected at once.
    adapter.reset();
    QVERIFY(w.port->isEnabled());
    w.port->setCurrentText(other_path);
    QCOMPARE(w.port->currentText(), other_path);
    QTest::mouseClick(w.connect_button, Qt::LeftButton);
    QVERIFY(w.looks_connected());
    QCOMPARE(w.status->currentMessage(), "Подключено к " + other_path);
    QVERIFY(closer.boxes.isEmpty());
}

void TestMainWindow::close_during_scan()
{
    sim::SimBus bus;
    PortList ports({QString::fromStdString(bus.device_path())});
    Settings settings = defaults();
    Window w(settings);
    w.window->scan_range.end_addr = 40;
    QVERIFY(w.show());
    QTest::mouseClick(w.connect_button, Qt::LeftButton);
    // Removed after connecting, so that the file's reappearance shows the close saved the
    // settings.
    QVERIFY(QFile::remove(SETTINGS_FILE_NAME));
    QTest::mouseClick(w.scan_button, Qt::LeftButton);
    QTRY_VERIFY(w.count_messages_starting("Сканирование адреса ") > 0);

    // Closing stops the scan and disconnects before returning.
    QVERIFY(w.window->close());
    QVERIFY(!w.window->modbus_scanner->is_scanning());
    QVERIFY(!w.window->modbus_client->is_connected());
    QVERIFY(QFile::exists(SETTINGS_FILE_NAME));
    // Destroyed while the scan thread may still be probing; the wait lets any late report arrive
    // after the window is gone.
    w.window.reset(); // the scan thread may still be in its last probe
    QTest::qWait(300);
}

void TestMainWindow::destroy_during_scan()
{
    sim::SimBus bus;
    // Every address answers, so reports keep arriving while the window is destroyed.
    for (int address = 1; address <= 40; ++address)
        bus.add_slave(address)->set_holding_text(10, "DUDADA", 6);
    PortList ports({QString::fromStdString(bus.device_path())});
    Settings settings = defaults();
    auto w = std::make_unique<Window>(settings);
    w->window->scan_range.end_addr = 40;
    QVERIFY(w->show());
    QTest::mouseClick(w->connect_button, Qt::LeftButton);
    QTest::mouseClick(w->scan_button, Qt::LeftButton);
    QTRY_VERIFY(w->list->count() >= 2);

    // Reports keep coming while the window goes; none may reach it afterwards.
    w.reset();
    QTest::qWait(400);
}

QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
