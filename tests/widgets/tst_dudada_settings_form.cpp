// The settings dialog's form Ui_SettingsWindow: its widget tree with the field names that the
// dialog looks up, cells, sizes, texts, the Tab order that follows creation order, and how the
// boxes and the button behave when the dialog is resized.
#include <QtTest>

#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include "form_checks.h"
#include "ui_widget_dudada_settings.h"

using namespace form_checks;

namespace {

// Checks that Ui_SettingsWindow::setupUi builds the expected settings dialog on a QDialog. The
// tables from nodes(), places() and all_texts() list each object with its class, Qt parent,
// properties, layout cell and text. The data-driven slots feed one row per entry into the
// form_checks helpers, and every test builds its own QDialog and form, so nothing carries over
// between rows. The other slots check what the layouts hold, the spacers, translation and
// retranslation, the top widget, the starting state, the Tab chain and the geometry of a shown,
// resized dialog. CONTEXT is the translation context every form text must be requested in.
const QString CONTEXT = QStringLiteral("SettingsWindow");
// Expected alignment of the field labels in the two grids; the full flag set is listed because
// alignment is compared as a whole value.
constexpr Qt::Alignment RIGHT = Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter;
// Expected alignment of the box captions: left and vertically centred.
constexpr Qt::Alignment LABEL_DEFAULT = Qt::AlignLeft | Qt::AlignVCenter;
// No limit in either direction; the expected maximum size of the frames and of the dialog itself.
const QSize UNLIMITED(NO_LIMIT, NO_LIMIT);

// Channel row N (1 to 16): its layout and caption; the names follow no pattern.
struct ChannelRow {
    // Object name of the row's horizontal layout.
    const char* layout;
    // Object name of the row's caption label.
    const char* label;
};
// Indexed by channel number minus one, and nodes(), places() and all_texts() all read it as
// CHANNEL_ROWS[n - 1], so the order must match the channels. For example, channel 2 is
// horizontalLayout_21 with label_23, which the retranslation test expects to read "Канал 2:".
const ChannelRow CHANNEL_ROWS[16] = {
    {"horizontalLayout_17", "label_20"}, {"horizontalLayout_21", "label_23"},
    {"horizontalLayout_20", "label_22"}, {"horizontalLayout_22", "label_24"},
    {"horizontalLayout_23", "label_25"}, {"horizontalLayout_24", "label_26"},
    {"horizontalLayout_25", "label_27"}, {"horizontalLayout_26", "label_28"},
    {"horizontalLayout_27", "label_29"}, {"horizontalLayout_28", "label_30"},
    {"horizontalLayout_29", "label_31"}, {"horizontalLayout_30", "label_32"},
    {"horizontalLayout_31", "label_33"}, {"horizontalLayout_35", "label_34"},
    {"horizontalLayout_36", "label_35"}, {"horizontalLayout_37", "label_36"},
};

// Builds the combo name with no underscore, so channel 5 gives "ChnlType5"; starting_state also
// checks that "ChnlType_5" does not exist.
QString channel_combo(int n) { return QStringLiteral("ChnlType%1").arg(n); }
// Channels 1 to 8 sit in the left column layout and 9 to 16 in the right one. Together with the
// row index (n - 1) % 8 in places(), channel 9 lands at row 0 of the right column.
QString channel_column(int n) { return n <= 8 ? "verticalLayout_4" : "verticalLayout_7"; }

// The same margin on all four sides, wrapped so it can be compared as a property value.
QVariant margins(int m) { return QVariant::fromValue(QMargins(m, m, m, m)); }

// Grid field labels: height capped at 20, width free, right-aligned.
QVariantMap field_label()
{
    return {{"maximumSize", QSize(NO_LIMIT, 20)}, {"alignment", QVariant::fromValue(RIGHT)}};
}
// Box titles: the same 20-pixel height cap as the field labels, but left-aligned.
QVariantMap caption()
{
    return {{"maximumSize", QSize(NO_LIMIT, 20)},
            {"alignment", QVariant::fromValue(LABEL_DEFAULT)}};
}
// Combos start with no items and are not editable; the dialog fills them later. Only the maximum
// size differs from one use to the next.
QVariantMap combo(QSize maximum)
{
    return {{"minimumSize", QSize(0, 0)}, {"maximumSize", maximum}, {"count", 0},
            {"editable", false}};
}
// Frames have no size limit and a plain shadow; only the shape varies, with StyledPanel for the
// three boxes and NoFrame for the button bar.
QVariantMap box_frame(QFrame::Shape shape)
{
    return {{"maximumSize", UNLIMITED},
            {"frameShape", QVariant::fromValue(shape)},
            {"frameShadow", QVariant::fromValue(QFrame::Plain)}};
}
// Equal margins on every side plus a spacing.
QVariantMap box_layout(int margin, int spacing)
{
    return {{"contentsMargins", margins(margin)}, {"spacing", spacing}};
}

// Returns 32 fixed entries followed by three entries per channel, 80 in all. Widgets name their
// frame as Qt parent, while nested layouts name the layout that holds them.
std::vector<Node> nodes()
{
    // Spacings the form leaves unset are read per layout type through style_spacing, so the
    // expectations follow the running style instead of fixed numbers.
    const int vertical = style_spacing<QVBoxLayout>();
    const int horizontal = style_spacing<QHBoxLayout>();
    const int in_grid = style_spacing<QGridLayout>();
    // Width cap of 150 for the fields of the upper two boxes, with no height cap.
    const QSize narrow(150, NO_LIMIT);
    std::vector<Node> list = {
        {"formLayout_settings", "QFormLayout", "SettingsWindow", style_form_layout()},
        // Communication box.
        {"verticalFrame", "QFrame", "SettingsWindow", box_frame(QFrame::StyledPanel)},
        {"verticalLayout_2", "QVBoxLayout", "verticalFrame", box_layout(5, vertical)},
        {"label_3", "QLabel", "verticalFrame", caption()},
        {"gridLayout_5", "QGridLayout", "verticalLayout_2", box_layout(9, in_grid)},
        {"label_4", "QLabel", "verticalFrame", field_label()},
        {"DevAddress", "QSpinBox", "verticalFrame",
         {{"maximumSize", QSize(150, 20)}, {"minimum", 1}, {"maximum", 247}, {"value", 1}}},
        {"label_11", "QLabel", "verticalFrame", field_label()},
        {"Protocol", "QComboBox", "verticalFrame", combo(narrow)},
        {"label_10", "QLabel", "verticalFrame", field_label()},
        {"Speed", "QComboBox", "verticalFrame", combo(narrow)},
        {"label_14", "QLabel", "verticalFrame", field_label()},
        {"Parity", "QComboBox", "verticalFrame", combo(narrow)},
        {"label_15", "QLabel", "verticalFrame", field_label()},
        {"StopBits", "QComboBox", "verticalFrame", combo(narrow)},
        // General box.
        {"verticalFrame_2", "QFrame", "SettingsWindow", box_frame(QFrame::StyledPanel)},
        {"verticalLayout_6", "QVBoxLayout", "verticalFrame_2", box_layout(5, vertical)},
        {"label_6", "QLabel", "verticalFrame_2", caption()},
        {"gridLayout_4", "QGridLayout", "verticalLayout_6", box_layout(9, in_grid)},
        {"label_7", "QLabel", "verticalFrame_2", field_label()},
        {"InputMode", "QComboBox", "verticalFrame_2", combo(narrow)},
        {"label_12", "QLabel", "verticalFrame_2", field_label()},
        {"InputRate", "QComboBox", "verticalFrame_2", combo(narrow)},
        // Channel-types box.
        {"frame", "QFrame", "SettingsWindow", box_frame(QFrame::StyledPanel)},
        {"verticalLayout_8", "QVBoxLayout", "frame", box_layout(5, vertical)},
        {"label_37", "QLabel", "frame", caption()},
        {"horizontalLayout_4", "QHBoxLayout", "verticalLayout_8",
         {{"contentsMargins", margins(0)},
          {"spacing", vertical},
          {"sizeConstraint", QVariant::fromValue(QLayout::SetDefaultConstraint)}}},
        {"verticalLayout_4", "QVBoxLayout", "horizontalLayout_4", box_layout(9, 3)},
        {"verticalLayout_7", "QVBoxLayout", "horizontalLayout_4", box_layout(9, 3)},
        // Button bar.
        {"frame1", "QFrame", "SettingsWindow", box_frame(QFrame::NoFrame)},
        {"horizontalLayout_15", "QHBoxLayout", "frame1",
         {{"contentsMargins", margins(5)},
          {"spacing", horizontal},
          {"sizeConstraint", QVariant::fromValue(QLayout::SetMaximumSize)}}},
        {"BtnSaveSettDevice", "QPushButton", "frame1",
         {{"minimumSize", QSize(0, 20)}, {"maximumSize", QSize(150, 20)}}},
    };
    for (int n = 1; n <= 16; ++n) {
        const ChannelRow& row = CHANNEL_ROWS[n - 1];
        // Each channel row is a horizontal layout inside its column, with margin 1 and spacing 6.
        // Its label and combo are parented to the channel box frame.
        list.push_back({row.layout, "QHBoxLayout", channel_column(n), box_layout(1, 6)});
        list.push_back({row.label, "QLabel", "frame", field_label()});
        // Channel combos are capped at 400 pixels wide, wider than the 150 of the upper fields.
        list.push_back({channel_combo(n), "QComboBox", "frame", combo(QSize(400, NO_LIMIT))});
    }
    return list;
}

// Gives each item's cell. In the form layout that is a row and a role; in the grids a row and a
// column; in box layouts the position in order followed by 0.
std::vector<Place> places()
{
    std::vector<Place> list = {
        {"verticalFrame", "formLayout_settings", 0, QFormLayout::SpanningRole},
        {"verticalFrame_2", "formLayout_settings", 1, QFormLayout::SpanningRole},
        {"frame", "formLayout_settings", 2, QFormLayout::SpanningRole},
        {"frame1", "formLayout_settings", 3, QFormLayout::FieldRole},
        {"verticalSpacer_2", "formLayout_settings", 4, QFormLayout::FieldRole},
        {"label_3", "verticalLayout_2", 0, 0},
        {"gridLayout_5", "verticalLayout_2", 1, 0},
        {"label_4", "gridLayout_5", 0, 0},
        {"DevAddress", "gridLayout_5", 0, 2},
        {"horizontalSpacer_5", "gridLayout_5", 0, 3},
        {"label_11", "gridLayout_5", 1, 0},
        {"Protocol", "gridLayout_5", 1, 2},
        {"label_10", "gridLayout_5", 2, 0},
        {"Speed", "gridLayout_5", 2, 2},
        {"label_14", "gridLayout_5", 3, 0},
        {"Parity", "gridLayout_5", 3, 2},
        {"label_15", "gridLayout_5", 4, 0},
        {"StopBits", "gridLayout_5", 4, 2},
        {"label_6", "verticalLayout_6", 0, 0},
        {"gridLayout_4", "verticalLayout_6", 1, 0},
        {"label_7", "gridLayout_4", 0, 1},
        {"InputMode", "gridLayout_4", 0, 2},
        {"horizontalSpacer_4", "gridLayout_4", 0, 3},
        {"label_12", "gridLayout_4", 1, 1},
        {"InputRate", "gridLayout_4", 1, 2},
        {"label_37", "verticalLayout_8", 0, 0},
        {"horizontalLayout_4", "verticalLayout_8", 1, 0},
        {"verticalLayout_4", "horizontalLayout_4", 0, 0},
        {"verticalLayout_7", "horizontalLayout_4", 1, 0},
        {"horizontalSpacer_2", "horizontalLayout_4", 2, 0},
        {"horizontalSpacer_6", "horizontalLayout_15", 0, 0},
        {"BtnSaveSettDevice", "horizontalLayout_15", 1, 0},
        {"horizontalSpacer", "horizontalLayout_15", 2, 0},
    };
    for (int n = 1; n <= 16; ++n) {
        const ChannelRow& row = CHANNEL_ROWS[n - 1];
        // Gives each channel row's position within its column: channels 1 and 9 are both at 0, and
        // channel 16 is at 7.
        list.push_back({row.layout, channel_column(n), (n - 1) % 8, 0});
        // Inside a channel row the label comes first and the combo second.
        list.push_back({row.label, row.layout, 0, 0});
        list.push_back({channel_combo(n), row.layout, 1, 0});
    }
    return list;
}

// Spacers are not QObjects and carry no name, so they are looked up by their member pointers,
// keyed by the member name that places() uses.
QHash<QString, QSpacerItem*> spacers(const Ui_SettingsWindow& form)
{
    return {{"horizontalSpacer_5", form.horizontalSpacer_5},
            {"horizontalSpacer_4", form.horizontalSpacer_4},
            {"horizontalSpacer_2", form.horizontalSpacer_2},
            {"horizontalSpacer_6", form.horizontalSpacer_6},
            {"horizontalSpacer", form.horizontalSpacer},
            {"verticalSpacer_2", form.verticalSpacer_2}};
}

// A source text and the object whose "text" property must show it.
struct Text {
    QString object;
    QString text;
};

// 11 fixed texts plus one caption per channel, 27 in all, which is the count
// every_text_goes_through_translation expects.
std::vector<Text> all_texts()
{
    std::vector<Text> list = {
        {"label_3", "Связь"},
        {"label_10", "Скорость:"},
        {"label_14", "Чётность:"},
        {"label_4", "Адрес модуля:"},
        {"label_11", "Протокол:"},
        {"label_15", "Стоп бит:"},
        {"label_6", "Общие"},
        {"label_7", "Режим работы каналов:"},
        {"label_12", "Частота обновления:"},
        {"label_37", "Типы каналов"},
        {"BtnSaveSettDevice", "Записать в устройство"},
    };
    for (int n = 1; n <= 16; ++n)
        list.push_back({CHANNEL_ROWS[n - 1].label, QStringLiteral("Канал %1:").arg(n)});
    return list;
}

// Reads the "text" property of the named descendant. A missing object yields "<missing>", so the
// comparison fails with a readable value instead of dereferencing null.
QString text_of(const QWidget& top, const QString& object)
{
    const QObject* child = top.findChild<QObject*>(object);
    return child ? child->property("text").toString() : QStringLiteral("<missing>");
}

} // namespace

class TestDudadaSettingsForm : public QObject {
    Q_OBJECT

private slots:
    void tree_data();
    void tree();
    void cells_data();
    void cells();
    void layouts_hold_nothing_else();
    void spacers_data();
    void spacers();
    void texts_data();
    void texts();
    void every_text_goes_through_translation();
    void retranslate_sets_only_the_texts();
    void top_widget();
    void starting_state();
    void tab_follows_creation_order();
    void boxes_and_button_when_resized();
};

// One row per expected object, named after it.
void TestDudadaSettingsForm::tree_data()
{
    QTest::addColumn<Node>("node");
    for (const Node& node : nodes())
        QTest::newRow(qPrintable(node.name)) << node;
}

// Builds a fresh dialog for each row, so one failing row cannot disturb another.
void TestDudadaSettingsForm::tree()
{
    QFETCH(Node, node);
    QDialog top;
    Ui_SettingsWindow form;
    form.setupUi(&top);
    verify_node(&top, node);
}

void TestDudadaSettingsForm::cells_data()
{
    QTest::addColumn<Place>("place");
    for (const Place& place : places())
        QTest::newRow(qPrintable(place.item)) << place;
}

// The spacer map is passed along so that rows naming a spacer can be resolved.
void TestDudadaSettingsForm::cells()
{
    QFETCH(Place, place);
    QDialog top;
    Ui_SettingsWindow form;
    form.setupUi(&top);
    verify_place(&top, ::spacers(form), place);
}

// Beyond the places listed, nothing else may sit in any layout, and the form layout must be the
// dialog's own layout.
void TestDudadaSettingsForm::layouts_hold_nothing_else()
{
    QDialog top;
    Ui_SettingsWindow form;
    form.setupUi(&top);
    verify_nothing_else_placed(&top, places());
    QCOMPARE(top.layout(), form.formLayout_settings);
    // Five rows: the three boxes, the button bar and the bottom spacer.
    QCOMPARE(form.formLayout_settings->rowCount(), 5);
    // Column 1 of the communication grid and column 0 of the general grid stay empty.
    for (int row = 0; row < 5; ++row)
        QVERIFY(!form.gridLayout_5->itemAtPosition(row, 1));
    // The general grid puts its labels in column 1, so column 0 must stay empty.
    for (int row = 0; row < 2; ++row)
        QVERIFY(!form.gridLayout_4->itemAtPosition(row, 0));
}

// Five horizontal spacers at 40x20 that expand in width, and one vertical spacer at 20x40 that
// expands in height.
void TestDudadaSettingsForm::spacers_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QSize>("sizeHint");
    QTest::addColumn<QSizePolicy::Policy>("horizontal");
    QTest::addColumn<QSizePolicy::Policy>("vertical");
    for (const char* name : {"horizontalSpacer_5", "horizontalSpacer_4", "horizontalSpacer_2",
                             "horizontalSpacer_6", "horizontalSpacer"})
        QTest::newRow(name) << QString(name) << QSize(40, 20) << QSizePolicy::Expanding
                            << QSizePolicy::Minimum;
    QTest::newRow("verticalSpacer_2") << QString("verticalSpacer_2") << QSize(20, 40)
                                      << QSizePolicy::Minimum << QSizePolicy::Expanding;
}

void TestDudadaSettingsForm::spacers()
{
    QFETCH(QString, member);
    QFETCH(QSize, sizeHint);
    QFETCH(QSizePolicy::Policy, horizontal);
    QFETCH(QSizePolicy::Policy, vertical);
    QDialog top;
    Ui_SettingsWindow form;
    form.setupUi(&top);
    // An unknown member name yields a null spacer from the hash, which verify_spacer receives
    // unchanged.
    verify_spacer(::spacers(form).value(member), {member, sizeHint, horizontal, vertical});
}

void TestDudadaSettingsForm::texts_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("text");
    for (const Text& t : all_texts())
        QTest::newRow(qPrintable(t.object)) << t.object << t.text;
}

// The first block builds the dialog with no translator, so each text must equal its source. That
// dialog is destroyed before RecordingTranslator is installed. The second dialog is built with the
// translator in place, so the text must come back as CONTEXT, "|" and the source.
void TestDudadaSettingsForm::texts()
{
    QFETCH(QString, object);
    QFETCH(QString, text);
    {
        QDialog top;
        Ui_SettingsWindow form;
        form.setupUi(&top);
        QCOMPARE(text_of(top, object), text);
    }
    RecordingTranslator translator;
    QDialog top;
    Ui_SettingsWindow form;
    form.setupUi(&top);
    QCOMPARE(text_of(top, object), CONTEXT + QLatin1Char('|') + text);
}

// The order of the requests is not fixed, so both lists are sorted. The count is checked first so
// that a repeated or missing request shows up as such.
void TestDudadaSettingsForm::every_text_goes_through_translation()
{
    RecordingTranslator translator;
    QDialog top;
    Ui_SettingsWindow form;
    form.setupUi(&top);
    QStringList expected;
    for (const Text& t : all_texts())
        expected.append(t.text);
    QStringList asked = translator.sources(CONTEXT);
    QCOMPARE(asked.size(), 27);
    asked.sort();
    expected.sort();
    QCOMPARE(asked, expected);
}

// A second retranslateUi brings the 27 texts back and leaves the title, the combo items and the
// spin-box value as the dialog set them.
void TestDudadaSettingsForm::retranslate_sets_only_the_texts()
{
    QDialog top;
    Ui_SettingsWindow form;
    form.setupUi(&top);
    // The title is set after setupUi; retranslateUi must leave it alone because the form has no
    // title text of its own.
    top.setWindowTitle("Настройки");
    form.Speed->addItems({"1200 бит/с", "2400 бит/с"});
    form.Speed->setCurrentIndex(1);
    form.DevAddress->setValue(17);
    // Overwriting two texts shows that retranslateUi writes them back.
    form.label_23->setText("changed");
    form.BtnSaveSettDevice->setText("changed");

    form.retranslateUi(&top);
    QCOMPARE(form.label_23->text(), QString("Канал 2:"));
    QCOMPARE(form.BtnSaveSettDevice->text(), QString("Записать в устройство"));
    QCOMPARE(top.windowTitle(), QString("Настройки"));
    QCOMPARE(form.Speed->count(), 2);
    QCOMPARE(form.Speed->currentIndex(), 1);
    QCOMPARE(form.DevAddress->value(), 17);
}

// setupUi must set the object name and the 354x631 size, but leave the preset title, the size
// policy and the minimum and maximum sizes as they were.
void TestDudadaSettingsForm::top_widget()
{
    {
        QDialog top;
        top.setWindowTitle("kept");
        const QSizePolicy policy = top.sizePolicy();
        Ui_SettingsWindow form;
        form.setupUi(&top);
        QCOMPARE(top.objectName(), CONTEXT);
        QCOMPARE(top.size(), QSize(354, 631));
        QCOMPARE(top.windowTitle(), QString("kept"));
        QCOMPARE(policy_text(top.sizePolicy()), policy_text(policy));
        QCOMPARE(top.minimumSize(), QSize(0, 0));
        QCOMPARE(top.maximumSize(), UNLIMITED);
    }
    // When the dialog already has an object name, setupUi keeps that name and still sets no title.
    QDialog named;
    named.setObjectName("settings_of_7");
    Ui_SettingsWindow form;
    form.setupUi(&named);
    QCOMPARE(named.objectName(), QString("settings_of_7"));
    QVERIFY(named.windowTitle().isEmpty());
}

// Every child widget starts enabled.
void TestDudadaSettingsForm::starting_state()
{
    QDialog top;
    Ui_SettingsWindow form;
    form.setupUi(&top);
    for (const QWidget* widget : top.findChildren<QWidget*>())
        QVERIFY2(widget->isEnabled(), qPrintable(widget->objectName()));
    // The dialog builds the channel names without an underscore.
    for (int n = 1; n <= 16; ++n) {
        QVERIFY(top.findChild<QComboBox*>(channel_combo(n)));
        QVERIFY(!top.findChild<QObject*>(QStringLiteral("ChnlType_%1").arg(n)));
    }
    // The address box holds 1 and keeps to 1..247.
    QCOMPARE(form.DevAddress->value(), 1);
    // Values outside 1..247 are clamped: 0 becomes 1 and 248 becomes 247.
    form.DevAddress->setValue(0);
    QCOMPARE(form.DevAddress->value(), 1);
    form.DevAddress->setValue(248);
    QCOMPARE(form.DevAddress->value(), 247);
}

// Tab starts at Speed and passes through the upper fields in creation order, then channels 1 to
// 16, then the button, and wraps around.
void TestDudadaSettingsForm::tab_follows_creation_order()
{
    QDialog top;
    Ui_SettingsWindow form;
    form.setupUi(&top);
    QStringList expected = {"Speed",    "DevAddress", "Protocol",  "Parity",
                            "StopBits", "InputRate",  "InputMode"};
    for (int n = 1; n <= 16; ++n)
        expected.append(channel_combo(n));
    expected.append("BtnSaveSettDevice");
    expected.append("Speed"); // and round again
    // The list has 25 names and 24 steps are asked for, so the walk must end back on Speed right
    // after the button.
    QCOMPARE(tab_walk(&top, form.Speed, int(expected.size()) - 1), expected);
}

void TestDudadaSettingsForm::boxes_and_button_when_resized()
{
    QDialog top;
    Ui_SettingsWindow form;
    form.setupUi(&top);
    top.show();
    QVERIFY(QTest::qWaitForWindowExposed(&top));
    // The check waits until the layout has given the channel box a height, then records the three
    // box heights at the default size for comparison after the resize.
    QTRY_VERIFY(form.frame->height() > 0);
    const int box_heights = form.verticalFrame->height() + form.verticalFrame_2->height() +
                            form.frame->height();

    // The resize is applied asynchronously; the test waits for the new size and for the channel
    // box to widen, then flushes pending events so every geometry is final.
    top.resize(900, 1100);
    QTRY_COMPARE(top.size(), QSize(900, 1100));
    QTRY_VERIFY(form.frame->width() > 600);
    QApplication::processEvents();

    // The boxes take the whole width; the spacers inside them take what the fields do not.
    for (const QFrame* box : {form.verticalFrame, form.verticalFrame_2, form.frame})
        QCOMPARE(box->width(), form.formLayout_settings->contentsRect().width());
    const QWidget* fields[] = {form.DevAddress, form.Speed,     form.Protocol, form.Parity,
                               form.StopBits,   form.InputMode, form.InputRate};
    for (const QWidget* field : fields)
        QVERIFY2(field->width() <= 150, qPrintable(field->objectName()));
    QVERIFY(form.horizontalSpacer_5->geometry().width() > 40);
    QVERIFY(form.horizontalSpacer_4->geometry().width() > 40);
    QVERIFY(form.horizontalSpacer_2->geometry().width() > 40);
    for (int n = 1; n <= 16; ++n) {
        const auto* combo = top.findChild<QComboBox*>(channel_combo(n));
        QVERIFY2(combo->width() <= 400, qPrintable(combo->objectName()));
        // Both columns sit at the left, channels 9 to 16 to the right of 1 to 8.
        const auto* left = top.findChild<QComboBox*>(channel_combo((n - 1) % 8 + 1));
        if (n > 8)
            QVERIFY(combo->x() > left->x() + left->width());
    }

    // The button stays centred between its spacers, at most 150 x 20.
    const QPushButton* button = form.BtnSaveSettDevice;
    QVERIFY(button->width() <= 150);
    QCOMPARE(button->height(), 20);
    // The left gap runs from the start of the left spacer to the button; the right gap runs from
    // the button's end to the right spacer's end. One pixel of rounding is allowed between them.
    const int left_gap = button->x() - form.horizontalSpacer_6->geometry().x();
    const QRect right = form.horizontalSpacer->geometry();
    const int right_gap = right.x() + right.width() - (button->x() + button->width());
    QVERIFY2(qAbs(left_gap - right_gap) <= 1,
             qPrintable(QStringLiteral("%1 vs %2").arg(left_gap).arg(right_gap)));

    // The extra height goes to the spacer below, not to the boxes; no label grows past 20.
    QVERIFY(form.verticalSpacer_2->geometry().height() > 40);
    // The box heights must be exactly what they were before the resize.
    QCOMPARE(form.verticalFrame->height() + form.verticalFrame_2->height() + form.frame->height(),
             box_heights);
    for (const QLabel* label : top.findChildren<QLabel*>())
        QVERIFY2(label->height() <= 20, qPrintable(label->objectName()));
    QVERIFY(form.DevAddress->height() <= 20);
}

QTEST_MAIN(TestDudadaSettingsForm)
#include "tst_dudada_settings_form.moc"
