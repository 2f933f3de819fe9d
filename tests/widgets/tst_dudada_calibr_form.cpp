// The calibration window's form Ui_CalibWindow: its widget tree with the controls that the window
// drives, cells, sizes, the live value's font, the texts in their order, the Tab order that follows
// creation order, and the widths the controls keep when the window is resized.
#include <QtTest>

#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include <memory>

#include "form_checks.h"
#include "ui_widget_dudada_calibr.h"

using namespace form_checks;

namespace {

// Translation context passed with every form text; with a recording translator installed, the
// texts test expects the context, a bar and the source, e.g. "CalibWindow|" followed by the text.
const QString CONTEXT = QStringLiteral("CalibWindow");
// Flag set expected on the labels to the left of the selectors and of the value box.
constexpr Qt::Alignment RIGHT = Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter;
const QSize NONE(0, 0);
// UNLIMITED puts NO_LIMIT in both directions. LINE caps only the height, at 20, for labels that
// share a row with a 20-high control.
const QSize UNLIMITED(NO_LIMIT, NO_LIMIT);
const QSize LINE(NO_LIMIT, 20);

// sized builds a node's expected property map from its two size bounds; combo and label add to it,
// so most widget entries check both bounds.
QVariantMap sized(QSize minimum, QSize maximum)
{
    return {{"minimumSize", minimum}, {"maximumSize", maximum}};
}
// A count of 0 means the form adds no items to a selector, and editable false keeps the selector
// from taking typed text.
QVariantMap combo(QSize minimum, QSize maximum)
{
    QVariantMap map = sized(minimum, maximum);
    map.insert("count", 0);
    map.insert("editable", false);
    return map;
}
// Labels never expect a minimum size, so only the maximum and the alignment vary from one label to
// the next.
QVariantMap label(QSize maximum, Qt::Alignment alignment)
{
    QVariantMap map = sized(NONE, maximum);
    map.insert("alignment", QVariant::fromValue(alignment));
    return map;
}
// Both frames expect the same styled panel with a plain shadow.
QVariantMap box_frame()
{
    return {{"frameShape", QVariant::fromValue(QFrame::StyledPanel)},
            {"frameShadow", QVariant::fromValue(QFrame::Plain)}};
}
// Wrapping QMargins in a QVariant lets it sit in the same property map as ints and sizes.
QVariant margins(int left, int top, int right, int bottom)
{
    return QVariant::fromValue(QMargins(left, top, right, bottom));
}

// Each node names an object the form must create, its class, the object it hangs under and the
// properties it must have; tree_data makes one row per node.
std::vector<Node> nodes()
{
    // With a maximum of 150x20 and a minimum width of 150, CalibrNum and CalibrType are held at
    // exactly 150 wide, while CalibrVal only gets an upper bound.
    const QSize fixed150(150, 20);
    // verticalLayout leaves its bottom margin to the style.
    const int style_bottom = style_child_margins<QVBoxLayout>().bottom();
    // The selector grid expects 9-pixel margins, the measurement column and the lower grid expect
    // 6. Spacing is read from the style in all three, so the expectation holds under any style.
    return {
        {"formLayout_2", "QFormLayout", "CalibWindow", style_form_layout()},
        {"frame", "QFrame", "CalibWindow", box_frame()},
        {"gridLayout", "QGridLayout", "frame",
         {{"contentsMargins", margins(9, 9, 9, 9)}, {"spacing", style_spacing<QGridLayout>()}}},
        {"CalibrNum", "QComboBox", "frame", combo(QSize(150, 0), fixed150)},
        {"InputMode", "QComboBox", "frame", combo(NONE, UNLIMITED)},
        {"label_50", "QLabel", "frame", label(LINE, RIGHT)},
        {"ChnlType", "QComboBox", "frame", combo(NONE, UNLIMITED)},
        {"CalibrType", "QComboBox", "frame", combo(QSize(150, 0), fixed150)},
        {"label_4", "QLabel", "frame", label(UNLIMITED, RIGHT)},
        {"label_3", "QLabel", "frame", label(UNLIMITED, RIGHT)},
        {"label_48", "QLabel", "frame", label(LINE, RIGHT)},
        {"measFrame", "QFrame", "CalibWindow", box_frame()},
        {"verticalLayout", "QVBoxLayout", "measFrame",
         {{"contentsMargins", margins(6, 6, 6, style_bottom)},
          {"spacing", style_spacing<QVBoxLayout>()}}},
        {"label", "QLabel", "measFrame",
         label(UNLIMITED, Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter)},
        {"measValue", "QLabel", "measFrame", label(UNLIMITED, Qt::AlignCenter)},
        {"gridLayout_2", "QGridLayout", "formLayout_2",
         {{"contentsMargins", margins(6, 6, 6, 6)}, {"spacing", style_spacing<QGridLayout>()}}},
        {"label_49", "QLabel", "CalibWindow", label(LINE, RIGHT)},
        {"SaveButton", "QPushButton", "CalibWindow",
         sized(QSize(150, 0), QSize(150, NO_LIMIT))},
        {"CalibrVal", "QSpinBox", "CalibWindow",
         {{"minimumSize", NONE},
          {"maximumSize", fixed150},
          {"minimum", -32767},
          {"maximum", 32767},
          {"value", 0}}},
        {"StartButton", "QPushButton", "CalibWindow",
         sized(QSize(150, 20), QSize(300, NO_LIMIT))},
    };
}

// Form rows give a role, grid entries give a row and a column. Spacers are listed by member name
// and resolved through spacers(). Form row 3 and row 0 of both grids are left out on purpose, and
// layouts_hold_nothing_else checks that they stay empty.
std::vector<Place> places()
{
    return {
        {"frame", "formLayout_2", 0, QFormLayout::SpanningRole},
        {"measFrame", "formLayout_2", 1, QFormLayout::SpanningRole},
        {"gridLayout_2", "formLayout_2", 2, QFormLayout::SpanningRole},
        {"verticalSpacer_3", "formLayout_2", 4, QFormLayout::LabelRole},
        {"verticalSpacer_2", "gridLayout", 1, 1},
        {"label_48", "gridLayout", 2, 0},
        {"CalibrNum", "gridLayout", 2, 1},
        {"horizontalSpacer", "gridLayout", 2, 2},
        {"label_3", "gridLayout", 3, 0},
        {"InputMode", "gridLayout", 3, 1},
        {"label_4", "gridLayout", 4, 0},
        {"ChnlType", "gridLayout", 4, 1},
        {"label_50", "gridLayout", 5, 0},
        {"CalibrType", "gridLayout", 5, 1},
        {"verticalSpacer_4", "gridLayout", 6, 1},
        {"label", "verticalLayout", 0, 0},
        {"measValue", "verticalLayout", 1, 0},
        {"label_49", "gridLayout_2", 1, 0},
        {"CalibrVal", "gridLayout_2", 1, 1},
        {"SaveButton", "gridLayout_2", 1, 2},
        {"horizontalSpacer_3", "gridLayout_2", 1, 3},
        {"verticalSpacer", "gridLayout_2", 2, 2},
        {"StartButton", "gridLayout_2", 3, 2},
    };
}

// QSpacerItem is not a QObject, so findChild cannot reach it; this map gives verify_place the
// form's own spacer pointers, looked up by member name.
QHash<QString, QSpacerItem*> spacers(const Ui_CalibWindow& form)
{
    return {{"verticalSpacer_2", form.verticalSpacer_2},
            {"verticalSpacer_4", form.verticalSpacer_4},
            {"horizontalSpacer", form.horizontalSpacer},
            {"verticalSpacer_3", form.verticalSpacer_3},
            {"horizontalSpacer_3", form.horizontalSpacer_3},
            {"verticalSpacer", form.verticalSpacer}};
}

// Plain char pointers keep TEXTS a constant array that texts_data, the order check and the
// retranslate check all walk.
struct Text {
    const char* object;
    const char* text;
};

// In the order retranslateUi sets them.
const Text TEXTS[] = {
    {"label_50", "Тип калибровки:"},
    {"label_4", "Диапазон:"},
    {"label_3", "Режим работы:"},
    {"label_48", "Канал:"},
    {"label", "Значение на входе:"},
    {"measValue", "0.000 В"},
    {"label_49", "Значение:"},
    {"SaveButton", "Сохранить"},
    {"StartButton", "Начать"},
};

// Looks the object up by name anywhere below top and reads its "text" property, so labels and
// buttons are handled alike. A missing object yields a marker that never equals an expected text,
// so the comparison fails and shows a readable value.
QString text_of(const QWidget& top, const QString& object)
{
    const QObject* child = top.findChild<QObject*>(object);
    return child ? child->property("text").toString() : QStringLiteral("<missing>");
}

} // namespace

// Every test builds a fresh form on its own top widget, so nothing carries over from one test to
// the next.
class TestDudadaCalibrForm : public QObject {
    Q_OBJECT

private slots:
    void tree_data();
    void tree();
    void cells_data();
    void cells();
    void layouts_hold_nothing_else();
    void spacers_data();
    void spacers();
    void live_value_font();
    void texts_data();
    void texts();
    void texts_are_translated_in_order();
    void retranslate_restores_the_texts();
    void top_widget_data();
    void top_widget();
    void top_widget_name_is_kept();
    void starting_state();
    void tab_follows_creation_order();
    void control_sizes_data();
    void control_sizes();
};

// Rows are named after the object, so a failing row names the widget at fault.
void TestDudadaCalibrForm::tree_data()
{
    QTest::addColumn<Node>("node");
    for (const Node& node : nodes())
        QTest::newRow(qPrintable(node.name)) << node;
}

void TestDudadaCalibrForm::tree()
{
    QFETCH(Node, node);
    QDialog top;
    Ui_CalibWindow form;
    form.setupUi(&top);
    verify_node(&top, node);
}

void TestDudadaCalibrForm::cells_data()
{
    QTest::addColumn<Place>("place");
    for (const Place& place : places())
        QTest::newRow(qPrintable(place.item)) << place;
}

void TestDudadaCalibrForm::cells()
{
    QFETCH(Place, place);
    QDialog top;
    Ui_CalibWindow form;
    form.setupUi(&top);
    // The free function needs the :: qualifier because the slot spacers() of this class would
    // otherwise hide it.
    verify_place(&top, ::spacers(form), place);
}

void TestDudadaCalibrForm::layouts_hold_nothing_else()
{
    QDialog top;
    Ui_CalibWindow form;
    form.setupUi(&top);
    verify_nothing_else_placed(&top, places());
    // setupUi must install formLayout_2 as top's layout. Its rowCount of 5 counts rows 0 to 4,
    // which includes the empty row 3 and row 4 with verticalSpacer_3.
    QCOMPARE(top.layout(), form.formLayout_2);
    // Row 3 of the form stays empty, and so does row 0 of both grids.
    QCOMPARE(form.formLayout_2->rowCount(), 5);
    QVERIFY(!form.formLayout_2->itemAt(3, QFormLayout::LabelRole));
    QVERIFY(!form.formLayout_2->itemAt(3, QFormLayout::FieldRole));
    // Row 4 holds the spacer in its label role only, so its field role must be empty.
    QVERIFY(!form.formLayout_2->itemAt(4, QFormLayout::FieldRole));
    // Four columns cover the widest grid: gridLayout_2 uses columns 0 to 3, and itemAtPosition
    // yields null beyond gridLayout's three columns.
    for (int column = 0; column < 4; ++column) {
        QVERIFY(!form.gridLayout->itemAtPosition(0, column));
        QVERIFY(!form.gridLayout_2->itemAtPosition(0, column));
    }
}

// Vertical spacers expect a 20x20 hint with Minimum in both directions. Horizontal spacers expect
// 40x20 and expand sideways. verticalSpacer_3 expects 20x40 and is the only spacer here that
// expands downward.
void TestDudadaCalibrForm::spacers_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QSize>("sizeHint");
    QTest::addColumn<QSizePolicy::Policy>("horizontal");
    QTest::addColumn<QSizePolicy::Policy>("vertical");
    for (const char* name : {"verticalSpacer_2", "verticalSpacer_4", "verticalSpacer"})
        QTest::newRow(name) << QString(name) << QSize(20, 20) << QSizePolicy::Minimum
                            << QSizePolicy::Minimum;
    for (const char* name : {"horizontalSpacer", "horizontalSpacer_3"})
        QTest::newRow(name) << QString(name) << QSize(40, 20) << QSizePolicy::Expanding
                            << QSizePolicy::Minimum;
    QTest::newRow("verticalSpacer_3") << QString("verticalSpacer_3") << QSize(20, 40)
                                      << QSizePolicy::Minimum << QSizePolicy::Expanding;
}

void TestDudadaCalibrForm::spacers()
{
    QFETCH(QString, member);
    QFETCH(QSize, sizeHint);
    QFETCH(QSizePolicy::Policy, horizontal);
    QFETCH(QSizePolicy::Policy, vertical);
    QDialog top;
    Ui_CalibWindow form;
    form.setupUi(&top);
    // The :: qualifier is needed here for the same reason as in cells.
    verify_spacer(::spacers(form).value(member), {member, sizeHint, horizontal, vertical});
}

// Only the point size is set; family, weight and the rest come from the window.
void TestDudadaCalibrForm::live_value_font()
{
    QDialog top;
    // A distinct family, 11 points and bold make any overwritten attribute show up; because 24
    // differs from 11, the pointSize check proves the form set it.
    QFont inherited("DejaVu Serif", 11);
    inherited.setBold(true);
    top.setFont(inherited);
    Ui_CalibWindow form;
    form.setupUi(&top);
    const QFont font = form.measValue->font();
    QCOMPARE(font.pointSize(), 24);
    QCOMPARE(font.family(), inherited.family());
    QVERIFY(font.bold());
    // label gets no font of its own, so it keeps the window's 11 points.
    QCOMPARE(form.label->font().pointSize(), inherited.pointSize());
}

void TestDudadaCalibrForm::texts_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("text");
    for (const Text& t : TEXTS)
        QTest::newRow(t.object) << QString(t.object) << QString(t.text);
}

void TestDudadaCalibrForm::texts()
{
    QFETCH(QString, object);
    QFETCH(QString, text);
    {
        QDialog top;
        Ui_CalibWindow form;
        form.setupUi(&top);
        QCOMPARE(text_of(top, object), text);
    }
    // The translator is live while setupUi runs, so each text comes back carrying the context
    // prefix.
    RecordingTranslator translator;
    QDialog top;
    Ui_CalibWindow form;
    form.setupUi(&top);
    QCOMPARE(text_of(top, object), CONTEXT + QLatin1Char('|') + text);
}

void TestDudadaCalibrForm::texts_are_translated_in_order()
{
    RecordingTranslator translator;
    QDialog top;
    Ui_CalibWindow form;
    form.setupUi(&top);
    QStringList expected;
    for (const Text& t : TEXTS)
        expected.append(QString(t.text));
    QCOMPARE(translator.sources(CONTEXT), expected);

    // Clearing the record before retranslateUi proves the second pass on its own asks for the same
    // nine texts in the same order.
    translator.lookups.clear();
    form.retranslateUi(&top);
    QCOMPARE(translator.sources(CONTEXT), expected);
}

// The window changes the button text and the live value; retranslateUi brings back all nine
// texts and touches nothing else.
void TestDudadaCalibrForm::retranslate_restores_the_texts()
{
    QDialog top;
    Ui_CalibWindow form;
    form.setupUi(&top);
    // Title, item list, spin value and enabled state are window state; the later checks prove
    // retranslateUi leaves all of them as set.
    top.setWindowTitle("Калибровка");
    form.StartButton->setText("Закончить");
    form.measValue->setText("12.300 мВ");
    form.measValue->setEnabled(false);
    form.CalibrNum->addItems({"1", "2"});
    form.CalibrVal->setValue(-5);

    form.retranslateUi(&top);
    for (const Text& t : TEXTS)
        QCOMPARE(text_of(top, t.object), QString(t.text));
    QCOMPARE(top.windowTitle(), QString("Калибровка"));
    QVERIFY(!form.measValue->isEnabled());
    QCOMPARE(form.CalibrNum->count(), 2);
    QCOMPARE(form.CalibrVal->value(), -5);
}

// The form builds on any widget; the window's own size settings are replaced, height-for-width
// is taken over from the widget's policy.
void TestDudadaCalibrForm::top_widget_data()
{
    QTest::addColumn<bool>("dialog");
    QTest::addColumn<bool>("heightForWidth");
    QTest::newRow("dialog") << true << false;
    QTest::newRow("plain widget, height for width") << false << true;
}

void TestDudadaCalibrForm::top_widget()
{
    QFETCH(bool, dialog);
    QFETCH(bool, heightForWidth);
    // Deleting the top widget also deletes every child setupUi created under it.
    std::unique_ptr<QWidget> top(dialog ? new QDialog : new QWidget);
    top->setWindowTitle("kept");
    // Name, bounds and policy are set before setupUi. Afterwards the size must be 482x412, the
    // bounds NONE and UNLIMITED, and the policy Minimum in both directions, with both stretches
    // back at 0.
    top->setMinimumSize(100, 100);
    top->setMaximumSize(900, 900);
    QSizePolicy before(QSizePolicy::Fixed, QSizePolicy::Ignored);
    before.setHorizontalStretch(4);
    before.setVerticalStretch(2);
    // heightForWidth is the only part of the old policy expected to survive, and both rows check
    // it.
    before.setHeightForWidth(heightForWidth);
    top->setSizePolicy(before);

    Ui_CalibWindow form;
    form.setupUi(top.get());
    // top had no name, so setupUi gives it CalibWindow; top_widget_name_is_kept shows that an
    // existing name is left alone.
    QCOMPARE(top->objectName(), CONTEXT);
    QCOMPARE(top->size(), QSize(482, 412));
    QCOMPARE(top->minimumSize(), NONE);
    QCOMPARE(top->maximumSize(), UNLIMITED);
    QSizePolicy expected(QSizePolicy::Minimum, QSizePolicy::Minimum);
    expected.setHeightForWidth(heightForWidth);
    QCOMPARE(policy_text(top->sizePolicy()), policy_text(expected));
    QCOMPARE(top->windowTitle(), QString("kept"));
}

void TestDudadaCalibrForm::top_widget_name_is_kept()
{
    QDialog top;
    top.setObjectName("calibration_of_7");
    Ui_CalibWindow form;
    form.setupUi(&top);
    QCOMPARE(top.objectName(), QString("calibration_of_7"));
    // The form sets no window title, so the title stays empty.
    QVERIFY(top.windowTitle().isEmpty());
}

void TestDudadaCalibrForm::starting_state()
{
    QDialog top;
    Ui_CalibWindow form;
    form.setupUi(&top);
    // Every child widget, frames and labels included, must start enabled, and the message names
    // any that does not.
    for (const QWidget* widget : top.findChildren<QWidget*>())
        QVERIFY2(widget->isEnabled(), qPrintable(widget->objectName()));
    // The value box shows 0 and refuses -32768.
    QCOMPARE(form.CalibrVal->value(), 0);
    // Values past either bound are clamped to it rather than refused or wrapped: -32768 reads back
    // as -32767, and 32768 as 32767.
    form.CalibrVal->setValue(-32768);
    QCOMPARE(form.CalibrVal->value(), -32767);
    form.CalibrVal->setValue(32768);
    QCOMPARE(form.CalibrVal->value(), 32767);
}

void TestDudadaCalibrForm::tab_follows_creation_order()
{
    QDialog top;
    Ui_CalibWindow form;
    form.setupUi(&top);
    // Creation order puts SaveButton before CalibrVal, even though CalibrVal sits to its left. The
    // final CalibrNum shows focus wrapping around after StartButton.
    const QStringList expected = {"CalibrNum",  "InputMode", "ChnlType",    "CalibrType",
                                  "SaveButton", "CalibrVal", "StartButton", "CalibrNum"};
    // The walk starts on CalibrNum, so it takes one step fewer than the list has entries: 7 steps
    // for 8 names.
    QCOMPARE(tab_walk(&top, form.CalibrNum, int(expected.size()) - 1), expected);

    // A disabled control is skipped.
    form.CalibrVal->setEnabled(false);
    form.InputMode->setEnabled(false);
    // Both disabled controls drop out, and the rest keep their relative order.
    const QStringList skipping = {"CalibrNum", "ChnlType", "CalibrType", "SaveButton",
                                  "StartButton", "CalibrNum"};
    QCOMPARE(tab_walk(&top, form.CalibrNum, int(skipping.size()) - 1), skipping);
}

void TestDudadaCalibrForm::control_sizes_data()
{
    QTest::addColumn<QSize>("windowSize");
    // The built size and a much larger one, which would stretch any control whose bounds failed to
    // cap it.
    QTest::newRow("as built") << QSize(482, 412);
    QTest::newRow("wide and tall") << QSize(1200, 900);
}

void TestDudadaCalibrForm::control_sizes()
{
    QFETCH(QSize, windowSize);
    QDialog top;
    Ui_CalibWindow form;
    form.setupUi(&top);
    // Showing the window and waiting for exposure makes the layout run on a real window. The
    // resize goes through the window system, so QTRY polls until the new size arrives.
    top.show();
    QVERIFY(QTest::qWaitForWindowExposed(&top));
    top.resize(windowSize);
    QTRY_COMPARE(top.size(), windowSize);
    // A positive StartButton height shows the layout has placed the controls before any widths are
    // read.
    QTRY_VERIFY(form.StartButton->height() > 0);
    QApplication::processEvents();

    // Equal minimum and maximum widths pin CalibrNum, CalibrType and SaveButton at 150 in both
    // window sizes.
    QCOMPARE(form.CalibrNum->width(), 150);
    QCOMPARE(form.CalibrType->width(), 150);
    QCOMPARE(form.SaveButton->width(), 150);
    // StartButton may grow only between its 150 minimum and 300 maximum width.
    QVERIFY(form.StartButton->width() >= 150 && form.StartButton->width() <= 300);
    QVERIFY(form.StartButton->height() >= 20);
    // CalibrVal has no minimum size, so only its 150x20 upper bound is checked.
    QVERIFY(form.CalibrVal->width() <= 150 && form.CalibrVal->height() <= 20);
    for (const QLabel* label : {form.label_48, form.label_50, form.label_49})
        QVERIFY2(label->height() <= 20, qPrintable(label->objectName()));
    // The blocks stand from top to bottom: selectors, live value, value box and buttons.
    QVERIFY(form.frame->geometry().bottom() < form.measFrame->y());
    // Strict comparisons require each block's bottom edge to lie above the next block's top, so no
    // two blocks overlap.
    QVERIFY(form.measFrame->geometry().bottom() < form.CalibrVal->y());
    // The empty spacer row 2 of gridLayout_2 separates SaveButton in row 1 from StartButton in row
    // 3.
    QVERIFY(form.SaveButton->geometry().bottom() < form.StartButton->y());
}

// QTEST_MAIN creates the application object that the widget tests need before any QDialog is
// built.
QTEST_MAIN(TestDudadaCalibrForm)
#include "tst_dudada_calibr_form.moc"
