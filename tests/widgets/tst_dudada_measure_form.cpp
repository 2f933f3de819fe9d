// The measurement panel's form Ui_WidgetDUDADAMeas: its widget tree with the object names that the
// panel looks up, sizes, cells and texts, and how the column behaves when the panel is resized.
#include <QtTest>

#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "form_checks.h"
#include "ui_widget_dudada_measure.h"

using namespace form_checks;

namespace {

// The translation context the form asks for; texts() expects a translated text as this context, a
// bar and the source, so the window title becomes "WidgetDUDADAMeas|Form".
const QString CONTEXT = QStringLiteral("WidgetDUDADAMeas");
// Right alignment of label_51, label_13 and every channel caption, including AlignTrailing, so the
// check matches the exact flag set the form holds.
constexpr Qt::Alignment RIGHT = Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter;
// Alignment expected for the labels on the left: label_9, label_46, fw_version, cmnd_cntr and each
// ModeAI label.
constexpr Qt::Alignment LABEL_DEFAULT = Qt::AlignLeft | Qt::AlignVCenter;

// The captions of channel rows 1 to 16; their names follow no pattern.
const char* const CAPTIONS[16] = {
    "labelValue1_11", "labelValue2_3",  "labelValue3_3",  "labelValue4_3",
    "labelValue1_12", "labelValue1_13", "labelValue1_14", "labelValue1_15",
    "labelValue2_5",  "labelValue2_4",  "labelValue1_19", "labelValue1_18",
    "labelValue3_4",  "labelValue1_17", "labelValue1_16", "labelValue1_20",
};

// Builds a row's object name from the channel number with no padding: volt(3) gives "VoltAI_3" and
// mode(16) gives "ModeAI_16"; starting_state checks that padded or unseparated forms do not exist.
QString volt(int n) { return QStringLiteral("VoltAI_%1").arg(n); }
QString mode(int n) { return QStringLiteral("ModeAI_%1").arg(n); }

// Keys are Qt property names; the alignment is wrapped with fromValue so it is stored as a
// Qt::Alignment and not as a plain int.
QVariantMap label(QSize minimum, QSize maximum, Qt::Alignment alignment)
{
    return {{"minimumSize", minimum},
            {"maximumSize", maximum},
            {"alignment", QVariant::fromValue(alignment)}};
}
// Every frame is expected with a zero minimum size and a plain shadow; only the maximum size and
// the shape vary.
QVariantMap frame(QSize maximum, QFrame::Shape shape)
{
    return {{"minimumSize", QSize(0, 0)},
            {"maximumSize", maximum},
            {"frameShape", QVariant::fromValue(shape)},
            {"frameShadow", QVariant::fromValue(QFrame::Plain)}};
}
// The same margin goes on all four sides, and the spacing is the style's default for a
// QVBoxLayout.
QVariantMap box(int margin)
{
    return {{"contentsMargins", QVariant::fromValue(QMargins(margin, margin, margin, margin))},
            {"spacing", style_spacing<QVBoxLayout>()}};
}
QVariantMap grid(int margin)
{
    return {{"contentsMargins", QVariant::fromValue(QMargins(margin, margin, margin, margin))},
            {"spacing", style_spacing<QGridLayout>()}};
}

// Each node gives the object name, the class, the parent's name and the expected properties; a
// layout's parent may be another layout, as gridLayout_7 under verticalLayout_3, while each widget
// names the frame that owns it.
std::vector<Node> nodes()
{
    const QSize none(0, 0);
    const QSize unlimited(NO_LIMIT, NO_LIMIT);
    // One line of text: unlimited width, at most 20 pixels high.
    const QSize line(NO_LIMIT, 20);
    std::vector<Node> list = {
        {"formLayout_3", "QFormLayout", "WidgetDUDADAMeas", style_form_layout()},
        {"verticalFrame_12", "QFrame", "WidgetDUDADAMeas",
         frame(QSize(300, NO_LIMIT), QFrame::NoFrame)},
        {"verticalLayout_12", "QVBoxLayout", "verticalFrame_12", box(5)},
        {"verticalFrame_3", "QFrame", "verticalFrame_12",
         frame(QSize(300, 100), QFrame::StyledPanel)},
        {"verticalLayout_3", "QVBoxLayout", "verticalFrame_3", box(5)},
        {"label_9", "QLabel", "verticalFrame_3", label(none, line, LABEL_DEFAULT)},
        {"gridLayout_7", "QGridLayout", "verticalLayout_3", grid(9)},
        {"label_51", "QLabel", "verticalFrame_3", label(QSize(120, 0), QSize(12000, 20), RIGHT)},
        {"fw_version", "QLabel", "verticalFrame_3", label(none, unlimited, LABEL_DEFAULT)},
        {"label_13", "QLabel", "verticalFrame_3", label(QSize(120, 0), QSize(1200, 20), RIGHT)},
        {"cmnd_cntr", "QLabel", "verticalFrame_3",
         label(QSize(60, 0), QSize(1200, 20), LABEL_DEFAULT)},
        {"verticalFrame_21", "QFrame", "verticalFrame_12", frame(unlimited, QFrame::StyledPanel)},
        {"verticalLayout", "QVBoxLayout", "verticalFrame_21", box(6)},
        {"label_46", "QLabel", "verticalFrame_21", label(none, line, LABEL_DEFAULT)},
        {"gridLayout_6", "QGridLayout", "verticalLayout", grid(9)},
        {"verticalFrame", "QFrame", "verticalFrame_12", frame(unlimited, QFrame::NoFrame)},
        {"verticalLayout_5", "QVBoxLayout", "verticalFrame", box(6)},
        {"settingsButton", "QPushButton", "verticalFrame",
         {{"minimumSize", none}, {"maximumSize", unlimited}}},
        {"calibrationButton", "QPushButton", "verticalFrame",
         {{"minimumSize", none}, {"maximumSize", unlimited}}},
        {"verticalLayout_9", "QVBoxLayout", "verticalLayout_12", box(6)},
    };
    // Adds three labels per channel, 48 nodes in all; the caption's name is taken from CAPTIONS at
    // n - 1, so channel 1 uses "labelValue1_11".
    for (int n = 1; n <= 16; ++n) {
        QVariantMap caption = label(none, line, RIGHT);
        // Only the captions carry a size policy here: Minimum across, so they stay at their size
        // hint while the value and range columns take the width.
        caption.insert("sizePolicy", QSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred));
        list.push_back({CAPTIONS[n - 1], "QLabel", "verticalFrame_21", caption});
        list.push_back({volt(n), "QLabel", "verticalFrame_21",
                        label(QSize(100, 0), QSize(150, 20), Qt::AlignCenter)});
        list.push_back(
            {mode(n), "QLabel", "verticalFrame_21", label(none, unlimited, LABEL_DEFAULT)});
    }
    return list;
}

// Each place names an item, its layout and its cell; in a box layout the third field is the index
// and the fourth is 0, and in the form layout the fourth is the role.
std::vector<Place> places()
{
    std::vector<Place> list = {
        {"verticalFrame_12", "formLayout_3", 0, QFormLayout::LabelRole},
        {"verticalFrame_3", "verticalLayout_12", 0, 0},
        {"verticalFrame_21", "verticalLayout_12", 1, 0},
        {"verticalFrame", "verticalLayout_12", 2, 0},
        {"verticalLayout_9", "verticalLayout_12", 3, 0},
        {"label_9", "verticalLayout_3", 0, 0},
        {"gridLayout_7", "verticalLayout_3", 1, 0},
        {"label_51", "gridLayout_7", 0, 0},
        {"fw_version", "gridLayout_7", 0, 1},
        {"label_13", "gridLayout_7", 1, 0},
        {"cmnd_cntr", "gridLayout_7", 1, 1},
        {"label_46", "verticalLayout", 0, 0},
        {"gridLayout_6", "verticalLayout", 1, 0},
        {"settingsButton", "verticalLayout_5", 0, 0},
        {"calibrationButton", "verticalLayout_5", 1, 0},
        {"verticalSpacer", "verticalLayout_9", 0, 0},
    };
    // Channel n fills row n - 1 of gridLayout_6, with the caption in column 0, the value in column
    // 1 and the range in column 2; channel 16 lands in row 15.
    for (int n = 1; n <= 16; ++n) {
        list.push_back({CAPTIONS[n - 1], "gridLayout_6", n - 1, 0});
        list.push_back({volt(n), "gridLayout_6", n - 1, 1});
        list.push_back({mode(n), "gridLayout_6", n - 1, 2});
    }
    return list;
}

struct Text {
    QString object; // empty: the top widget's window title
    QString text;
    // False means the text is set without translation, so under a translator it is still returned
    // exactly as given.
    bool translated;
};

std::vector<Text> all_texts()
{
    std::vector<Text> list = {
        {"", "Form", true},
        {"label_9", "Информация", true},
        {"label_51", "Версия прошивки:", true},
        {"fw_version", "?", true},
        {"label_13", "Счётчик команд:", true},
        {"cmnd_cntr", "?", true},
        {"label_46", "Значения на входах", true},
        {"settingsButton", "Настройки", true},
        {"calibrationButton", "Калибровка", true},
    };
    for (int n = 1; n <= 16; ++n) {
        // Captions count from 1: channel 1 reads "Канал 1:" and channel 16 reads "Канал 16:".
        list.push_back({CAPTIONS[n - 1], QStringLiteral("Канал %1:").arg(n), true});
        list.push_back({volt(n), "0.000", true});
        list.push_back({mode(n), "", false}); // set empty, without translation
    }
    return list;
}

// Reads the "text" property through the meta-object, so labels and buttons are handled alike;
// "<missing>" makes a child that is not found fail the check even against the empty text expected
// of a range label.
QString text_of(const QWidget& top, const QString& object)
{
    if (object.isEmpty())
        return top.windowTitle();
    const QObject* child = top.findChild<QObject*>(object);
    return child ? child->property("text").toString() : QStringLiteral("<missing>");
}

} // namespace

class TestDudadaMeasureForm : public QObject {
    Q_OBJECT

private slots:
    void tree_data();
    void tree();
    void cells_data();
    void cells();
    void layouts_hold_nothing_else();
    void spacer();
    void texts_data();
    void texts();
    void every_text_goes_through_translation();
    void top_widget();
    void top_widget_name_is_kept();
    void starting_state();
    void buttons_take_focus_in_creation_order();
    void column_keeps_its_limits_when_resized();
};

void TestDudadaMeasureForm::tree_data()
{
    QTest::addColumn<Node>("node");
    for (const Node& node : nodes())
        QTest::newRow(qPrintable(node.name)) << node;
}

void TestDudadaMeasureForm::tree()
{
    // Each row builds a new form on a new top widget, so rows share no state.
    QFETCH(Node, node);
    QWidget top;
    Ui_WidgetDUDADAMeas form;
    form.setupUi(&top);
    verify_node(&top, node);
}

void TestDudadaMeasureForm::cells_data()
{
    QTest::addColumn<Place>("place");
    for (const Place& place : places())
        QTest::newRow(qPrintable(place.item)) << place;
}

void TestDudadaMeasureForm::cells()
{
    QFETCH(Place, place);
    QWidget top;
    Ui_WidgetDUDADAMeas form;
    form.setupUi(&top);
    // A spacer is not a QObject and cannot be found by name, so the pointer held by the form is
    // passed to verify_place under the spacer's name.
    verify_place(&top, {{"verticalSpacer", form.verticalSpacer}}, place);
}

void TestDudadaMeasureForm::layouts_hold_nothing_else()
{
    QWidget top;
    Ui_WidgetDUDADAMeas form;
    form.setupUi(&top);
    verify_nothing_else_placed(&top, places());
    // The column is the label of the form's only row; its field stays empty.
    QCOMPARE(form.formLayout_3->rowCount(), 1);
    // A null item means the field cell of that row holds nothing.
    QVERIFY(!form.formLayout_3->itemAt(0, QFormLayout::FieldRole));
    QCOMPARE(top.layout(), form.formLayout_3);
}

void TestDudadaMeasureForm::spacer()
{
    QWidget top;
    Ui_WidgetDUDADAMeas form;
    form.setupUi(&top);
    verify_spacer(form.verticalSpacer,
                  {"verticalSpacer", QSize(20, 40), QSizePolicy::Minimum, QSizePolicy::Expanding});
}

void TestDudadaMeasureForm::texts_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("translated");
    // The window title has no object name and would give an empty row name, so it gets a name of
    // its own.
    for (const Text& t : all_texts())
        QTest::newRow(t.object.isEmpty() ? "window title" : qPrintable(t.object))
            << t.object << t.text << t.translated;
}

void TestDudadaMeasureForm::texts()
{
    QFETCH(QString, object);
    QFETCH(QString, text);
    QFETCH(bool, translated);

    {
        // The first form is built and destroyed before the translator exists, so this check sees
        // the untranslated texts.
        QWidget top;
        Ui_WidgetDUDADAMeas form;
        form.setupUi(&top);
        QCOMPARE(text_of(top, object), text);
    }
    // Under a translator the text is what it answers for the form's context.
    RecordingTranslator translator;
    QWidget top;
    Ui_WidgetDUDADAMeas form;
    form.setupUi(&top);
    // With a translator, label_9 is expected to read "WidgetDUDADAMeas|Информация", while a ModeAI
    // label stays empty.
    QCOMPARE(text_of(top, object), translated ? CONTEXT + QLatin1Char('|') + text : text);
}

void TestDudadaMeasureForm::every_text_goes_through_translation()
{
    RecordingTranslator translator;
    QWidget top;
    Ui_WidgetDUDADAMeas form;
    form.setupUi(&top);
    QStringList expected;
    for (const Text& t : all_texts()) {
        if (t.translated)
            expected.append(t.text);
    }
    // Both lists are sorted, so the order of the translation calls does not matter; counts still
    // do, since expected holds "?" twice and "0.000" sixteen times.
    QStringList asked = translator.sources(CONTEXT);
    asked.sort();
    expected.sort();
    QCOMPARE(asked, expected);
}

void TestDudadaMeasureForm::top_widget()
{
    QWidget top;
    // The policy is changed before setupUi so the test can show which parts the form replaces: the
    // stretch of 3 is dropped and height-for-width stays.
    QSizePolicy before = top.sizePolicy();
    before.setHeightForWidth(true);
    before.setHorizontalStretch(3);
    top.setSizePolicy(before);
    Ui_WidgetDUDADAMeas form;
    form.setupUi(&top);

    QCOMPARE(top.objectName(), CONTEXT);
    // The form sets this starting size; the minimum is smaller, so the window may shrink down to
    // 660 by 600.
    QCOMPARE(top.size(), QSize(660, 751));
    QCOMPARE(top.minimumSize(), QSize(660, 600));
    QCOMPARE(top.maximumSize(), QSize(NO_LIMIT, NO_LIMIT));
    // Expanding both ways with no stretch; height-for-width is taken over from before.
    QCOMPARE(policy_text(top.sizePolicy()),
             policy_text([] {
                 QSizePolicy p(QSizePolicy::Expanding, QSizePolicy::Expanding);
                 p.setHeightForWidth(true);
                 return p;
             }()));
}

void TestDudadaMeasureForm::top_widget_name_is_kept()
{
    QWidget top;
    // A name set before setupUi is expected to survive it, while the form layout is still parented
    // to the top widget.
    top.setObjectName("panel_7");
    Ui_WidgetDUDADAMeas form;
    form.setupUi(&top);
    QCOMPARE(top.objectName(), QString("panel_7"));
    QCOMPARE(form.formLayout_3->parent(), &top);
}

void TestDudadaMeasureForm::starting_state()
{
    QWidget top;
    Ui_WidgetDUDADAMeas form;
    form.setupUi(&top);
    // The failure message carries the name of the disabled widget.
    for (const QWidget* widget : top.findChildren<QWidget*>())
        QVERIFY2(widget->isEnabled(), qPrintable(widget->objectName()));
    // The panel finds each row's labels by a name built from the channel number.
    for (int n = 1; n <= 16; ++n) {
        auto* value = top.findChild<QLabel*>(volt(n));
        auto* range = top.findChild<QLabel*>(mode(n));
        QVERIFY(value && range);
        QCOMPARE(form.gridLayout_6->itemAtPosition(n - 1, 1)->widget(), value);
        QCOMPARE(form.gridLayout_6->itemAtPosition(n - 1, 2)->widget(), range);
    }
    // Names with padding, with no separator or beyond channel 16 must not exist, because the panel
    // builds each name from the bare channel number.
    QVERIFY(!top.findChild<QObject*>("VoltAI_01"));
    QVERIFY(!top.findChild<QObject*>("VoltAI1"));
    QVERIFY(!top.findChild<QObject*>("VoltAI_17"));
    QCOMPARE(form.VoltAI_1, top.findChild<QLabel*>("VoltAI_1"));
    // Distinct widgets, even though "VoltAI_1" is a prefix of "VoltAI_10".
    QVERIFY(form.VoltAI_1 != form.VoltAI_10);
}

void TestDudadaMeasureForm::buttons_take_focus_in_creation_order()
{
    QWidget top;
    Ui_WidgetDUDADAMeas form;
    form.setupUi(&top);
    // The walk expected from settingsButton goes to calibrationButton and then wraps back, so no
    // other focus stop comes between the two buttons.
    QCOMPARE(tab_walk(&top, form.settingsButton, 2),
             QStringList({"settingsButton", "calibrationButton", "settingsButton"}));
}

void TestDudadaMeasureForm::column_keeps_its_limits_when_resized()
{
    QWidget top;
    Ui_WidgetDUDADAMeas form;
    form.setupUi(&top);
    top.show();
    // Geometry is only set by the layouts once the window is shown and exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&top));

    top.resize(1600, 1200);
    // A resize of a shown window can take effect later, through the window system, so the check
    // retries until the size is reached.
    QTRY_COMPARE(top.size(), QSize(1600, 1200));
    QTRY_VERIFY(form.verticalFrame_21->height() > 0);
    // These are the frames' maximum sizes (300 wide for the column, 100 high for the information
    // box), which must hold even with spare room.
    QVERIFY(form.verticalFrame_12->width() <= 300);
    QVERIFY(form.verticalFrame_3->height() <= 100);
    // The column starts at the top-left corner of the form layout's contents rectangle, the place
    // of the label cell in its only row.
    QCOMPARE(form.verticalFrame_12->x(), form.formLayout_3->contentsRect().x());
    QCOMPARE(form.verticalFrame_12->y(), form.formLayout_3->contentsRect().y());
    // The boxes sit at the top of the column, in order, and the empty space is below them.
    QVERIFY(form.verticalFrame_3->geometry().bottom() < form.verticalFrame_21->y());
    QVERIFY(form.verticalFrame_21->geometry().bottom() < form.verticalFrame->y());
    QVERIFY(form.settingsButton->geometry().bottom() < form.calibrationButton->y());

    // Asking for less than the minimum size leaves the window clamped at 660 by 600.
    top.resize(100, 100);
    QTRY_COMPARE(top.size(), QSize(660, 600));
}

QTEST_MAIN(TestDudadaMeasureForm)
#include "tst_dudada_measure_form.moc"
