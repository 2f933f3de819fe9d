// The analog-output panel's two Designer forms: the panel form Ui_WidgetOXAAOControl and the
// per-output page form Ui_ao_sett. Each form's whole widget tree is a table: object names,
// classes, Qt parents, layout items in order, margins and spacing, sizes, ranges and texts, and
// the translation context of every text.
#include <QtTest>

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QTranslator>

#include <array>
#include <functional>
#include <set>
#include <vector>

#include "ui_wdgt_sett_ao.h"
#include "ui_widget_oxaao_control.h"

namespace {

// Checks two Designer forms, Ui_WidgetOXAAOControl and Ui_ao_sett, against the node tables built
// by panel_tree() and page_tree(). For each table row, check_node builds a fresh Built<Form>,
// finds the object by name, and compares its class, Qt parent and listed properties. It also
// checks the default sizes and plain state of widgets and a layout's item order, margins and
// spacing. It then rebuilds the form under ContextMarker to prove each text went through the
// form's translation context. check_complete compares the form's named objects with the table in
// both directions, and the remaining slots check spacer members, resize limits, spin-box bounds
// and minimum-against-maximum widths. M abbreviates Qt's widget size limit.
constexpr int M = QWIDGETSIZE_MAX;
// check_node swaps this value for default_margin or default_spacing before comparing.
constexpr int DEFAULT = -1; // a margin or spacing the form leaves to Qt

// One object of a form as the form must build it.
struct Node {
    QString name;
    QString cls;
    QString parent;     // object name of the Qt parent; empty for the top widget
    QVariantMap props;  // Qt properties: name -> value
    // When true, check_node treats the object as a QBoxLayout and checks items, margins and
    // spacing; widget() leaves it false.
    bool layout = false;
    // Zero-initialised and read only when layout is true.
    std::array<int, 4> margins{};   // layouts: left, top, right, bottom
    int spacing = DEFAULT;          // layouts
    QStringList items;              // layouts: object names, or "spacer WxH", in order
};

// Builds a node for a widget; all the layout fields keep their defaults.
Node widget(const QString& name, const QString& cls, const QString& parent, QVariantMap props = {})
{
    Node n;
    n.name = name;
    n.cls = cls;
    n.parent = parent;
    n.props = std::move(props);
    return n;
}

// Builds on widget(), so a layout node also carries a class and a parent but no properties.
Node layout(const QString& name, const QString& cls, const QString& parent,
            std::array<int, 4> margins, int spacing, QStringList items)
{
    Node n = widget(name, cls, parent);
    n.layout = true;
    n.margins = margins;
    n.spacing = spacing;
    n.items = std::move(items);
    return n;
}

// A row of the panel form: spacing 1 and margins 1 unless given.
Node row(const QString& name, const QString& parent, QStringList items)
{
    return layout(name, "QHBoxLayout", parent, {1, 1, 1, 1}, 1, std::move(items));
}

// A label of at most 20 pixels in height with the given text; the text also triggers the
// translation check.
QVariantMap caption(const QString& text)
{
    return {{"maximumSize", QSize(M, 20)}, {"text", text}};
}

// The frame shape is stored as an int because check_node compares int-typed expectations with
// toInt, enumerations included.
QVariantMap frame(int max_width, QFrame::Shape shape)
{
    return {{"maximumSize", QSize(max_width, M)}, {"frameShape", int(shape)}};
}

// Keys in more override those already in props.
QVariantMap with(QVariantMap props, const QVariantMap& more)
{
    for (auto it = more.begin(); it != more.end(); ++it)
        props.insert(it.key(), it.value());
    return props;
}

// Line edits hold only text: no mask, placeholder, length limit or read-only flag.
QVariantMap line_edit(QSize max)
{
    // 32767 is QLineEdit's default maximum length, so this states that no limit was set.
    return {{"maximumSize", max}, {"text", QString()}, {"inputMask", QString()},
            {"placeholderText", QString()}, {"maxLength", 32767}, {"readOnly", false}};
}

// Built once in a function-local static and shared by the _data and test slots, which address
// nodes by their index.
const std::vector<Node>& panel_tree()
{
    static const std::vector<Node> nodes = [] {
        std::vector<Node> t;
        const QString P = "WidgetOXAAOControl";
        // The top widget has an empty parent; its 753x600 size lies between the 660x600 minimum
        // and the 1280x600 maximum.
        t.push_back(widget(P, "QWidget", "",
                           {{"size", QSize(753, 600)}, {"minimumSize", QSize(660, 600)},
                            {"maximumSize", QSize(1280, 600)}, {"windowTitle", "Form"}}));
        t.push_back(widget("horizontalFrame_2", "QFrame", P,
                           {{"geometry", QRect(10, 10, 711, 581)},
                            {"frameShape", int(QFrame::NoFrame)}}));
        t.push_back(layout("horizontalLayout", "QHBoxLayout", "horizontalFrame_2", {5, 5, 5, 5},
                           DEFAULT, {"frame", "verticalLayout_5"}));

        // Left column.
        t.push_back(widget("frame", "QFrame", "horizontalFrame_2", frame(400, QFrame::StyledPanel)));
        // The bottom margin is left to Qt; since this layout is installed on a widget, the style's
        // bottom margin is expected.
        t.push_back(layout("verticalLayout", "QVBoxLayout", "frame", {5, 5, 5, DEFAULT}, DEFAULT,
                           {"label_5", "verticalFrame", "verticalFrame_2", "verticalFrame1"}));
        t.push_back(widget("label_5", "QLabel", "frame", caption("Настройки")));

        // Communication box.
        t.push_back(widget("verticalFrame", "QFrame", "frame",
                           with(frame(360, QFrame::StyledPanel),
                                {{"frameShadow", int(QFrame::Plain)}})));
        t.push_back(layout("verticalLayout_2", "QVBoxLayout", "verticalFrame", {5, 5, 5, 5}, DEFAULT,
                           {"label_3", "horizontalLayout_3", "horizontalLayout_8",
                            "horizontalLayout_9", "horizontalLayout_12", "horizontalLayout_13"}));
        t.push_back(widget("label_3", "QLabel", "verticalFrame", caption("Связь")));
        t.push_back(row("horizontalLayout_3", "verticalLayout_2", {"label_4", "DevAddress"}));
        t.push_back(widget("label_4", "QLabel", "verticalFrame", caption("Адрес модуля:")));
        t.push_back(widget("DevAddress", "QSpinBox", "verticalFrame",
                           {{"maximumSize", QSize(150, 20)}, {"minimum", 1}, {"maximum", 247},
                            {"value", 1}}));
        // The four communication rows share one shape, a caption followed by an empty combo, so
        // they are generated from this table.
        const struct {
            const char* row;
            const char* label;
            const char* text;
            const char* combo;
        } comm[] = {
            {"horizontalLayout_8", "label_10", "Скорость:", "Speed"},
            {"horizontalLayout_9", "label_11", "Протокол:", "Protocol"},
            {"horizontalLayout_12", "label_14", "Чётность:", "Parity"},
            {"horizontalLayout_13", "label_15", "Стоп бит:", "StopBits"},
        };
        // Each row adds its layout first, then its label, then its combo.
        for (const auto& c : comm) {
            t.push_back(row(c.row, "verticalLayout_2", {c.label, c.combo}));
            t.push_back(widget(c.label, "QLabel", "verticalFrame", caption(c.text)));
            t.push_back(widget(c.combo, "QComboBox", "verticalFrame",
                               {{"maximumSize", QSize(150, M)}, {"count", 0}}));
        }

        // Watchdog box.
        t.push_back(widget("verticalFrame_2", "QFrame", "frame", frame(400, QFrame::StyledPanel)));
        t.push_back(layout("verticalLayout_6", "QVBoxLayout", "verticalFrame_2", {5, 5, 5, 5},
                           DEFAULT, {"horizontalLayout_14", "horizontalLayout_20"}));
        t.push_back(row("horizontalLayout_14", "verticalLayout_6", {"label_16", "SwTimerEnbl"}));
        t.push_back(widget("label_16", "QLabel", "verticalFrame_2", caption("Сторожевой таймер")));
        // The check box has an empty text, which check_node expects to be set directly rather than
        // translated.
        t.push_back(widget("SwTimerEnbl", "QCheckBox", "verticalFrame_2",
                           {{"maximumSize", QSize(150, M)}, {"text", QString()},
                            {"checked", false}}));
        t.push_back(row("horizontalLayout_20", "verticalLayout_6", {"label_19", "SwTimerTime"}));
        t.push_back(widget("label_19", "QLabel", "verticalFrame_2",
                           caption("Таймаут (кратно 0,1 сек):")));
        t.push_back(widget("SwTimerTime", "QSpinBox", "verticalFrame_2",
                           {{"maximumSize", QSize(150, 20)}, {"minimum", 1}, {"maximum", 255},
                            {"value", 1}}));

        // Settings-pages box: no frame shape of its own.
        t.push_back(widget("verticalFrame1", "QFrame", "frame", frame(360, QFrame::NoFrame)));
        t.push_back(layout("verticalLayout_4", "QVBoxLayout", "verticalFrame1", {1, 1, 1, 1},
                           DEFAULT, {"tabWidget", "horizontalLayout_4"}));
        // Tabs at the bottom and none present yet; the enumerations are stored as ints for
        // comparison.
        t.push_back(widget("tabWidget", "QTabWidget", "verticalFrame1",
                           {{"tabPosition", int(QTabWidget::South)},
                            {"tabShape", int(QTabWidget::Rounded)}, {"count", 0}}));
        t.push_back(layout("horizontalLayout_4", "QHBoxLayout", "verticalLayout_4", {5, 5, 5, 5},
                           DEFAULT, {"SaveSettButton"}));
        t.push_back(widget("SaveSettButton", "QPushButton", "verticalFrame1",
                           {{"text", "Сохранить"}}));

        // Right column.
        t.push_back(layout("verticalLayout_5", "QVBoxLayout", "horizontalLayout",
                           {5, 5, 5, DEFAULT}, DEFAULT,
                           {"verticalFrame_3", "verticalFrame_9", "verticalFrame_8"}));

        // State box.
        t.push_back(widget("verticalFrame_3", "QFrame", "horizontalFrame_2",
                           frame(360, QFrame::StyledPanel)));
        t.push_back(layout("verticalLayout_3", "QVBoxLayout", "verticalFrame_3", {5, 5, 5, 5},
                           DEFAULT,
                           {"label_9", "horizontalLayout_19", "horizontalLayout_10",
                            "horizontalLayout_11", "horizontalLayout_15", "horizontalLayout_16",
                            "horizontalLayout_17", "horizontalLayout_18"}));
        t.push_back(widget("label_9", "QLabel", "verticalFrame_3", caption("Состояние")));
        // Seven state rows. fill marks the two value labels that paint their own background. third
        // is either a spacer description matched by describe() or the name of the reset button.
        const struct {
            const char* row;
            const char* label;
            const char* caption;
            const char* value;
            const char* text;
            bool fill;
            const char* third; // spacer or the reset button
        } state[] = {
            {"horizontalLayout_19", "label_51", "Версия прошивки:", "fw_version", "1", true,
             "spacer 50x20"},
            {"horizontalLayout_10", "label_12", "Сторожевой таймер:", "sw_timer_state",
             "в работе", true, "sw_timer_rst_btn"},
            {"horizontalLayout_11", "label_13", "Счётчик команд:", "cmnd_cntr", "0", false,
             "spacer 50x20"},
            {"horizontalLayout_15", "label_23", "Выход 1:", "ao1_state", "отключен", false,
             "spacer 50x20"},
            {"horizontalLayout_16", "label_25", "Выход 2:", "ao2_state", "отключен", false,
             "spacer 50x20"},
            {"horizontalLayout_17", "label_27", "Выход 3:", "ao3_state", "отключен", false,
             "spacer 50x20"},
            {"horizontalLayout_18", "label_29", "Выход 4:", "ao4_state", "отключен", false,
             "spacer 50x20"},
        };
        for (const auto& s : state) {
            t.push_back(row(s.row, "verticalLayout_3", {s.label, s.value, s.third}));
            t.push_back(widget(s.label, "QLabel", "verticalFrame_3",
                               {{"minimumSize", QSize(120, 0)}, {"maximumSize", QSize(120, 20)},
                                {"text", s.caption}}));
            t.push_back(widget(s.value, "QLabel", "verticalFrame_3",
                               {{"minimumSize", QSize(60, 0)}, {"maximumSize", QSize(60, M)},
                                {"autoFillBackground", s.fill}, {"text", s.text}}));
            // Only the watchdog row has a real object in third place; spacers are not objects and
            // appear only in the layout's item list.
            if (QString(s.third) == "sw_timer_rst_btn")
                t.push_back(widget(s.third, "QPushButton", "verticalFrame_3",
                                   {{"minimumSize", QSize(50, 0)}, {"maximumSize", QSize(50, M)},
                                    {"text", "Сброс"}}));
        }

        // Calibration box.
        t.push_back(widget("verticalFrame_9", "QFrame", "horizontalFrame_2",
                           frame(360, QFrame::StyledPanel)));
        // The bottom margin is 2 while the other sides are 5.
        t.push_back(layout("verticalLayout_9", "QVBoxLayout", "verticalFrame_9", {5, 5, 5, 2},
                           DEFAULT,
                           {"label_43", "horizontalLayout_34", "horizontalLayout_32",
                            "horizontalLayout_33", "horizontalLayout_2"}));
        t.push_back(widget("label_43", "QLabel", "verticalFrame_9", caption("Калибровка")));
        t.push_back(row("horizontalLayout_34", "verticalLayout_9", {"label_50", "CalibrType"}));
        t.push_back(widget("label_50", "QLabel", "verticalFrame_9", caption("Тип калибровки:")));
        t.push_back(widget("CalibrType", "QComboBox", "verticalFrame_9",
                           {{"maximumSize", QSize(150, 20)}, {"count", 0}}));
        t.push_back(row("horizontalLayout_32", "verticalLayout_9", {"label_48", "CalibrNum"}));
        t.push_back(widget("label_48", "QLabel", "verticalFrame_9", caption("Выход:")));
        t.push_back(widget("CalibrNum", "QComboBox", "verticalFrame_9",
                           {{"maximumSize", QSize(150, 20)}, {"count", 0}}));
        t.push_back(row("horizontalLayout_33", "verticalLayout_9",
                        {"label_49", "CalibrVal", "spacer 10x20", "SaveButton"}));
        t.push_back(widget("label_49", "QLabel", "verticalFrame_9", caption("Значение:")));
        t.push_back(widget("CalibrVal", "QSpinBox", "verticalFrame_9",
                           {{"maximumSize", QSize(150, 20)}, {"minimum", -32767},
                            {"maximum", 32767}, {"value", 0}}));
        t.push_back(widget("SaveButton", "QPushButton", "verticalFrame_9", {{"text", "Сохранить"}}));
        // All margins and the spacing are left to Qt. As a nested layout it gets no margins and
        // its outer layout's spacing.
        t.push_back(layout("horizontalLayout_2", "QHBoxLayout", "verticalLayout_9",
                           {DEFAULT, DEFAULT, DEFAULT, DEFAULT}, DEFAULT, {"StartButton"}));
        t.push_back(widget("StartButton", "QPushButton", "verticalFrame_9",
                           {{"maximumSize", QSize(200, M)}, {"text", "Начать"}}));

        // Output values box.
        t.push_back(widget("verticalFrame_8", "QFrame", "horizontalFrame_2",
                           frame(360, QFrame::StyledPanel)));
        // The value rows are horizontalLayout_28 to horizontalLayout_31; n = 1 gives 27 + 1 = 28.
        QStringList value_rows{"label_42"};
        for (int n = 1; n <= 4; ++n)
            value_rows << QString("horizontalLayout_%1").arg(27 + n);
        t.push_back(layout("verticalLayout_8", "QVBoxLayout", "verticalFrame_8", {5, 5, 5, 5},
                           DEFAULT, value_rows));
        t.push_back(widget("label_42", "QLabel", "verticalFrame_8", caption("Значения на выходе:")));
        for (int n = 1; n <= 4; ++n) {
            const QString label = QString("labelValue%1").arg(n);
            const QString field = QString("Value%1").arg(n);
            t.push_back(row(QString("horizontalLayout_%1").arg(27 + n), "verticalLayout_8",
                            {label, field}));
            t.push_back(widget(label, "QLabel", "verticalFrame_8",
                               caption(QString("Напряжение на выходе %1:").arg(n))));
            // Each output value is a plain line edit capped at 120 wide.
            t.push_back(widget(field, "QLineEdit", "verticalFrame_8", line_edit(QSize(120, M))));
        }
        return t;
    }();
    return nodes;
}

// Built once in the same way as panel_tree() for the per-output page.
const std::vector<Node>& page_tree()
{
    static const std::vector<Node> nodes = [] {
        std::vector<Node> t;
        const QString F = "verticalFrame_4";
        t.push_back(widget("ao_sett", "QWidget", "",
                           {{"size", QSize(380, 173)}, {"windowTitle", "Form"}}));
        t.push_back(widget(F, "QFrame", "ao_sett",
                           {{"geometry", QRect(10, 10, 361, 144)}, {"minimumSize", QSize(300, 0)},
                            {"frameShape", int(QFrame::NoFrame)}}));
        t.push_back(layout("verticalLayout_4", "QVBoxLayout", F, {2, 2, 2, 2}, 2,
                           {"horizontalLayout_6"}));
        // The right margin is left to Qt and, because this layout is nested, is expected to be 0.
        t.push_back(layout("horizontalLayout_6", "QHBoxLayout", "verticalLayout_4",
                           {2, 2, DEFAULT, 2}, 2, {"verticalLayout_3", "verticalLayout_2"}));
        t.push_back(layout("verticalLayout_3", "QVBoxLayout", "horizontalLayout_6",
                           {2, 2, 2, DEFAULT}, 2,
                           {"Name", "label_31", "label_32", "label_44", "label_45"}));
        // The placeholder title has the precomposed letter U+0439.
        t.push_back(widget("Name", "QLabel", F, caption("Настро\u0439ки выхода")));
        const struct {
            const char* name;
            const char* text;
        } captions[] = {
            {"label_31", "Диапазон:"},
            {"label_32", "Скорость нарастания:"},
            {"label_44", "Безопасное значение:"},
            {"label_45", "Значение при включении:"},
        };
        // The minimum width of 150 exceeds the maximum of 100; page_minimum_widths_win checks
        // which one wins.
        for (const auto& c : captions)
            t.push_back(widget(c.name, "QLabel", F,
                               {{"minimumSize", QSize(150, 0)}, {"maximumSize", QSize(100, 20)},
                                {"text", c.text}}));
        t.push_back(layout("verticalLayout_2", "QVBoxLayout", "horizontalLayout_6",
                           {2, 2, 2, DEFAULT}, 2,
                           {"Name_2", "Range", "SlewRate", "SafeValue", "PowerOnValue"}));
        t.push_back(widget("Name_2", "QLabel", F, caption(QString())));
        // The minimum width of 180 exceeds the maximum of 150 here as well.
        for (const char* combo : {"Range", "SlewRate"})
            t.push_back(widget(combo, "QComboBox", F,
                               {{"minimumSize", QSize(180, 0)}, {"maximumSize", QSize(150, 20)},
                                {"count", 0}}));
        for (const char* edit : {"SafeValue", "PowerOnValue"})
            t.push_back(widget(edit, "QLineEdit", F, line_edit(QSize(50, M))));
        return t;
    }();
    return nodes;
}

// Answers every translation request with "<context>|<source>[|<disambiguation>]", so a text
// shows which context it was translated in, and a text set without translation stays as it was.
class ContextMarker : public QTranslator {
public:
    // Reports itself as non-empty even though it has loaded no file, so it is consulted like a
    // loaded translator.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char* disambiguation,
                      int) const override
    {
        // For example, context "WidgetOXAAOControl" with source "Начать" gives
        // "WidgetOXAAOControl|Начать".
        QString marked = QString::fromUtf8(context) + '|' + QString::fromUtf8(source);
        // The disambiguation may be null, and it is appended only when given.
        if (disambiguation)
            marked += '|' + QString::fromUtf8(disambiguation);
        return marked;
    }
};

// Installs the marker for as long as this object lives. The destructor removes it even when a
// failed comparison leaves the test early.
class TranslatorInstalled {
public:
    TranslatorInstalled() { QCoreApplication::installTranslator(&marker_); }
    ~TranslatorInstalled() { QCoreApplication::removeTranslator(&marker_); }

private:
    ContextMarker marker_;
};

// A form built on a fresh widget of its own.
template <typename Form>
struct Built {
    // Runs setupUi on the host at construction; host is declared before form, so it exists by
    // then.
    Built() { form.setupUi(&host); }
    QObject* find(const QString& name)
    {
        // The host is not its own child, so findChild would never find it; its own name is matched
        // first.
        if (name == host.objectName())
            return &host;
        return host.findChild<QObject*>(name);
    }
    QWidget host;
    Form form;
};

// Produces the same strings as Node::items: the object name of a widget or layout, or "spacer WxH"
// from the size hint, so a 50x20 spacer reads "spacer 50x20". Anything else gives "?".
QString describe(QLayoutItem* item)
{
    if (QWidget* w = item->widget())
        return w->objectName();
    if (QLayout* l = item->layout())
        return l->objectName();
    if (QSpacerItem* s = item->spacerItem())
        return QString("spacer %1x%2").arg(s->sizeHint().width()).arg(s->sizeHint().height());
    return "?";
}

// What Qt gives a margin the form leaves open: the style's margin for a layout installed on a
// widget, none for a nested layout.
int default_margin(QLayout* layout, QStyle::PixelMetric metric)
{
    // A layout installed on a widget has that widget as parent. A nested layout's parent is its
    // outer layout, the cast fails, and 0 is expected.
    QWidget* owner = qobject_cast<QWidget*>(layout->parent());
    return owner ? owner->style()->pixelMetric(metric, nullptr, owner) : 0;
}

// What Qt gives a spacing the form leaves open: the style's for a layout installed on a widget,
// the enclosing layout's for a nested one.
int default_spacing(QBoxLayout* layout)
{
    // A nested box layout inherits the spacing of the layout that holds it.
    if (auto* outer = qobject_cast<QLayout*>(layout->parent()))
        return outer->spacing();
    QWidget* owner = qobject_cast<QWidget*>(layout->parent());
    // The layout's direction decides whether the horizontal or the vertical spacing metric
    // applies.
    const bool horizontal = layout->direction() == QBoxLayout::LeftToRight ||
                            layout->direction() == QBoxLayout::RightToLeft;
    return owner->style()->pixelMetric(
        horizontal ? QStyle::PM_LayoutHorizontalSpacing : QStyle::PM_LayoutVerticalSpacing,
        nullptr, owner);
}

// Each row is named after its object but carries only the table index; the test slot looks the
// node up again.
void add_rows(const std::vector<Node>& tree)
{
    QTest::addColumn<int>("index");
    for (std::size_t i = 0; i < tree.size(); ++i)
        QTest::newRow(qPrintable(tree[i].name)) << int(i);
}

// The checks of one node of a form's table.
template <typename Form>
void check_node(const Node& node, const QString& context)
{
    // A fresh form per row, built without any translator.
    Built<Form> built;
    QObject* object = built.find(node.name);
    QVERIFY2(object, qPrintable(node.name));
    QCOMPARE(QString(object->metaObject()->className()), node.cls);
    // The top widget has no parent, which matches the empty parent in the table.
    QCOMPARE(object->parent() ? object->parent()->objectName() : QString(), node.parent);

    for (auto it = node.props.begin(); it != node.props.end(); ++it) {
        // The property is looked up by name; an invalid result means the object has no such
        // property.
        const QVariant actual = object->property(it.key().toLatin1());
        QVERIFY2(actual.isValid(), qPrintable(it.key()));
        const QVariant& expected = it.value();
        // The expected value's type picks the comparison. A type not listed here fails, so a new
        // kind of value in the tables needs its own case.
        switch (expected.typeId()) {
        case QMetaType::QString:
            QCOMPARE(actual.toString(), expected.toString());
            break;
        case QMetaType::Int: // integers and enumerations
            QCOMPARE(actual.toInt(), expected.toInt());
            break;
        case QMetaType::Bool:
            QCOMPARE(actual.toBool(), expected.toBool());
            break;
        case QMetaType::QSize:
            QCOMPARE(actual.toSize(), expected.toSize());
            break;
        case QMetaType::QRect:
            QCOMPARE(actual.toRect(), expected.toRect());
            break;
        default:
            QFAIL(qPrintable("no comparison for " + it.key()));
        }
    }

    // Checks that a widget not listed for a size keeps the default, and that it has no explicit
    // font, style sheet, tooltip or, for line edits, validator.
    if (auto* w = qobject_cast<QWidget*>(object)) {
        // Sizes the table does not give keep Qt's defaults; nothing else is set on the widget.
        if (!node.props.contains("minimumSize"))
            QCOMPARE(w->minimumSize(), QSize(0, 0));
        if (!node.props.contains("maximumSize"))
            QCOMPARE(w->maximumSize(), QSize(M, M));
        QVERIFY(w->isEnabled());
        QVERIFY(!w->testAttribute(Qt::WA_SetFont));
        QVERIFY(w->styleSheet().isEmpty());
        QVERIFY(w->toolTip().isEmpty());
        if (auto* edit = qobject_cast<QLineEdit*>(w))
            QVERIFY(!edit->validator());
    }

    if (node.layout) {
        auto* box = qobject_cast<QBoxLayout*>(object);
        QVERIFY(box);
        QStringList items;
        for (int i = 0; i < box->count(); ++i) {
            QLayoutItem* item = box->itemAt(i);
            items << describe(item);
            // Every spacer inside these box layouts must be fixed in width and minimum in height.
            if (QSpacerItem* s = item->spacerItem()) {
                QCOMPARE(s->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
                QCOMPARE(s->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
            }
        }
        QCOMPARE(items, node.items);
        // In left, top, right, bottom order, matching Node::margins and the actual array.
        const QStyle::PixelMetric metrics[] = {
            QStyle::PM_LayoutLeftMargin, QStyle::PM_LayoutTopMargin,
            QStyle::PM_LayoutRightMargin, QStyle::PM_LayoutBottomMargin};
        const QMargins m = box->contentsMargins();
        const int actual[] = {m.left(), m.top(), m.right(), m.bottom()};
        for (int side = 0; side < 4; ++side) {
            // For example, verticalLayout_9's bottom is 2 and is compared directly, while
            // verticalLayout's bottom is DEFAULT and becomes the frame style's bottom margin.
            const int expected = node.margins[side] == DEFAULT
                                     ? default_margin(box, metrics[side])
                                     : node.margins[side];
            QCOMPARE(actual[side], expected);
        }
        QCOMPARE(box->spacing(), node.spacing == DEFAULT ? default_spacing(box) : node.spacing);
    }

    // Every text goes through the translator in the form's context; an empty text is set
    // directly.
    for (const char* key : {"text", "windowTitle"}) {
        // Only nodes that declare this text property are rechecked.
        if (!node.props.contains(key))
            continue;
        const QString text = node.props.value(key).toString();
        // The translator is installed before the second form is built, so setupUi's texts pass
        // through it; it is removed when the iteration ends.
        TranslatorInstalled translator;
        Built<Form> translated;
        const QString shown = translated.find(node.name)->property(key).toString();
        // An empty expected text must stay empty, as with Name_2 or SwTimerEnbl; any other text
        // must carry the context prefix.
        QCOMPARE(shown, text.isEmpty() ? QString() : context + '|' + text);
    }
}

// Named objects of the form under `object`; Qt's own parts of composite widgets ("qt_...", and
// what they hold) are not the form's.
void collect_names(const QObject* object, std::set<QString>& names)
{
    // Walks every descendant. An object whose name starts with "qt_" is skipped together with
    // everything below it.
    for (const QObject* child : object->children()) {
        const QString name = child->objectName();
        if (name.startsWith("qt_"))
            continue;
        // Unnamed objects add no name, but their children are still searched.
        if (!name.isEmpty())
            names.insert(name);
        collect_names(child, names);
    }
}

// Every named object of the form is in the table, and every table entry in the form.
template <typename Form>
void check_complete(const std::vector<Node>& tree)
{
    // Both sets are sorted, so after conversion to lists one comparison shows any name missing on
    // either side.
    Built<Form> built;
    std::set<QString> expected;
    for (const Node& node : tree)
        expected.insert(node.name);
    // collect_names only visits children, so the host's own name is added here.
    std::set<QString> found{built.host.objectName()};
    collect_names(&built.host, found);
    QCOMPARE(QStringList(found.begin(), found.end()), QStringList(expected.begin(), expected.end()));
}

} // namespace

class TestOxaaoForms : public QObject {
    Q_OBJECT

private slots:
    void panel_form_tree_data();
    void panel_form_tree();
    void panel_form_is_complete();
    void panel_form_keeps_a_given_object_name();
    void panel_form_spacers_are_members();
    void panel_resizes_in_width_only();
    void calibration_value_bounds();

    void page_form_tree_data();
    void page_form_tree();
    void page_form_is_complete();
    void page_form_keeps_a_given_object_name();
    void page_minimum_widths_win();
};

// ---------------------------------------------------------------------------------------------
// Panel form

void TestOxaaoForms::panel_form_tree_data()
{
    add_rows(panel_tree());
}

void TestOxaaoForms::panel_form_tree()
{
    QFETCH(int, index);
    // The context passed in is the form's top object name, which the translated texts must carry.
    check_node<Ui_WidgetOXAAOControl>(panel_tree()[std::size_t(index)], "WidgetOXAAOControl");
}

void TestOxaaoForms::panel_form_is_complete()
{
    check_complete<Ui_WidgetOXAAOControl>(panel_tree());
}

void TestOxaaoForms::panel_form_keeps_a_given_object_name()
{
    // A preset name survives setupUi, and the outer frame is parented directly to the host.
    QWidget host;
    host.setObjectName("panel_7");
    Ui_WidgetOXAAOControl form;
    form.setupUi(&host);
    QCOMPARE(host.objectName(), QString("panel_7"));
    QCOMPARE(form.horizontalFrame_2->parent(), &host);
}

void TestOxaaoForms::panel_form_spacers_are_members()
{
    Built<Ui_WidgetOXAAOControl> b;
    const Ui_WidgetOXAAOControl& f = b.form;
    // The third item of each spacer row must be the form's own spacer member. horizontalLayout_10
    // is left out because its third item is the reset button.
    QCOMPARE(f.horizontalLayout_19->itemAt(2), static_cast<QLayoutItem*>(f.horizontalSpacer_2));
    QCOMPARE(f.horizontalLayout_11->itemAt(2), static_cast<QLayoutItem*>(f.horizontalSpacer_3));
    QCOMPARE(f.horizontalLayout_15->itemAt(2), static_cast<QLayoutItem*>(f.horizontalSpacer_4));
    QCOMPARE(f.horizontalLayout_16->itemAt(2), static_cast<QLayoutItem*>(f.horizontalSpacer_5));
    QCOMPARE(f.horizontalLayout_17->itemAt(2), static_cast<QLayoutItem*>(f.horizontalSpacer_6));
    QCOMPARE(f.horizontalLayout_18->itemAt(2), static_cast<QLayoutItem*>(f.horizontalSpacer_7));
    // In this row the third item is the 10x20 spacer between the value box and the save button.
    QCOMPARE(f.horizontalLayout_33->itemAt(2), static_cast<QLayoutItem*>(f.horizontalSpacer));
}

// Width 660 to 1280, height always 600; the content keeps its rectangle whatever the size.
void TestOxaaoForms::panel_resizes_in_width_only()
{
    Built<Ui_WidgetOXAAOControl> b;
    b.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&b.host));
    // The outer frame is placed by fixed geometry rather than by a layout on the host, so its
    // rectangle must stay the same at every size.
    const QRect content(10, 10, 711, 581);
    const struct {
        QSize asked;
        QSize got;
    } cases[] = {
        {{2000, 900}, {1280, 600}},
        {{300, 100}, {660, 600}},
        {{700, 600}, {700, 600}},
    };
    for (const auto& c : cases) {
        b.host.resize(c.asked);
        QCOMPARE(b.host.size(), c.got);
        QCOMPARE(b.form.horizontalFrame_2->geometry(), content);
    }
}

void TestOxaaoForms::calibration_value_bounds()
{
    Built<Ui_WidgetOXAAOControl> b;
    QSpinBox* value = b.form.CalibrVal;
    // -32768 and 32768 fall one step outside the range and are clamped to its ends; -5 lies inside
    // and is kept.
    value->setValue(-32768);
    QCOMPARE(value->value(), -32767);
    value->setValue(32768);
    QCOMPARE(value->value(), 32767);
    value->setValue(-5);
    QCOMPARE(value->value(), -5);
}

// ---------------------------------------------------------------------------------------------
// Page form

void TestOxaaoForms::page_form_tree_data()
{
    add_rows(page_tree());
}

void TestOxaaoForms::page_form_tree()
{
    QFETCH(int, index);
    check_node<Ui_ao_sett>(page_tree()[std::size_t(index)], "ao_sett");
}

void TestOxaaoForms::page_form_is_complete()
{
    check_complete<Ui_ao_sett>(page_tree());
}

void TestOxaaoForms::page_form_keeps_a_given_object_name()
{
    QWidget page;
    // A preset page name survives setupUi, and the frame is parented directly to the page.
    page.setObjectName("AO3");
    Ui_ao_sett form;
    form.setupUi(&page);
    QCOMPARE(page.objectName(), QString("AO3"));
    QCOMPARE(form.verticalFrame_4->parent(), &page);
}

// The captions and the two lists have a minimum width above their maximum: the minimum wins,
// 150 px for the captions and 180 px for the lists.
void TestOxaaoForms::page_minimum_widths_win()
{
    Built<Ui_ao_sett> b;
    b.host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&b.host));
    const Ui_ao_sett& f = b.form;
    for (QWidget* caption : {f.label_31, f.label_32, f.label_44, f.label_45})
        QCOMPARE(caption->width(), 150);
    for (QWidget* list : {f.Range, f.SlewRate})
        QCOMPARE(list->width(), 180);
    // The two line edits have no minimum and a maximum of 50, and they end up exactly 50 wide.
    QCOMPARE(f.SafeValue->width(), 50);
    QCOMPARE(f.PowerOnValue->width(), 50);
}

QTEST_MAIN(TestOxaaoForms)
#include "tst_oxaao_forms.moc"
