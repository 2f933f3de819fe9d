// Checks shared by the tests of the Designer forms: an object's class, Qt parent and properties,
// an item's cell in its layout, the texts that go through translation, the Tab order, and
// whether a window shows its controls whole.
#pragma once

#include <QtTest>

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QFormLayout>
#include <QGridLayout>
#include <QHash>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSizePolicy>
#include <QSpacerItem>
#include <QStyle>
#include <QStyleOption>
#include <QTranslator>
#include <QWidget>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace form_checks {

// Qt's largest widget size: no limit in that direction.
constexpr int NO_LIMIT = 16777215;

// One object of a form: its object name, class, the object name of its Qt parent (a layout's
// parent is its widget or the layout it is nested in) and the property values it must have.
struct Node {
    QString name;
    QString className;
    QString parent;
    QVariantMap properties;
};

// Where an item of a form sits. For a QGridLayout `row` and `column` are its cell (spanning one
// row and one column); for a QBoxLayout `row` is its index; for a QFormLayout `row` is the form
// row and `column` the QFormLayout::ItemRole. `item` is the object name of a widget or layout, or
// the member name of a spacer.
struct Place {
    QString item;
    QString layout;
    int row;
    int column;
};

// A spacer of a form, known by its member name only.
struct Spacer {
    QString member;
    QSize sizeHint;
    QSizePolicy::Policy horizontal;
    QSizePolicy::Policy vertical;
};

inline QString describe(const QVariant& value)
{
    QString text;
    QDebug(&text) << value;
    return text;
}

// A size policy as far as a form sets it: both policies, both stretch factors, height-for-width.
inline QString policy_text(const QSizePolicy& p)
{
    return QStringLiteral("%1/%2 stretch %3/%4 hfw %5")
        .arg(int(p.horizontalPolicy()))
        .arg(int(p.verticalPolicy()))
        .arg(p.horizontalStretch())
        .arg(p.verticalStretch())
        .arg(p.hasHeightForWidth());
}

// The margins and spacing that the style gives a layout of class L installed on a widget inside
// a window, i.e. what a form layout that sets none of them has.
template <typename L> QMargins style_child_margins()
{
    QWidget window;
    return (new L(new QWidget(&window)))->contentsMargins();
}
template <typename L> int style_spacing()
{
    QWidget widget;
    return (new L(&widget))->spacing();
}

// What a QFormLayout installed on a window has when its form sets neither margins nor spacing.
inline QVariantMap style_form_layout()
{
    QWidget widget;
    auto* layout = new QFormLayout(&widget);
    return {{"contentsMargins", QVariant::fromValue(layout->contentsMargins())},
            {"horizontalSpacing", layout->horizontalSpacing()},
            {"verticalSpacing", layout->verticalSpacing()}};
}

inline void verify_node(const QObject* top, const Node& node)
{
    const QList<QObject*> found = top->findChildren<QObject*>(node.name);
    QVERIFY2(found.size() == 1, qPrintable(QStringLiteral("%1 found %2 times")
                                               .arg(node.name)
                                               .arg(found.size())));
    const QObject* object = found.first();
    QCOMPARE(QString(object->metaObject()->className()), node.className);
    QVERIFY(object->parent());
    QCOMPARE(object->parent()->objectName(), node.parent);
    for (auto it = node.properties.cbegin(); it != node.properties.cend(); ++it) {
        const QVariant actual = object->property(it.key().toLatin1().constData());
        QVERIFY2(actual.isValid(), qPrintable(it.key()));
        if (it.value().metaType() == QMetaType::fromType<QSizePolicy>()) {
            QCOMPARE(policy_text(actual.value<QSizePolicy>()),
                     policy_text(it.value().value<QSizePolicy>()));
            continue;
        }
        QVERIFY2(actual == it.value(), qPrintable(QStringLiteral("%1 is %2, expected %3")
                                                      .arg(it.key(), describe(actual),
                                                           describe(it.value()))));
    }
}

inline QLayoutItem* item_at(QLayout* layout, int row, int column)
{
    if (auto* grid = qobject_cast<QGridLayout*>(layout))
        return grid->itemAtPosition(row, column);
    if (auto* form = qobject_cast<QFormLayout*>(layout))
        return form->itemAt(row, QFormLayout::ItemRole(column));
    return layout->itemAt(row);
}

inline void verify_place(const QObject* top, const QHash<QString, QSpacerItem*>& spacers,
                         const Place& place)
{
    auto* layout = top->findChild<QLayout*>(place.layout);
    QVERIFY2(layout, qPrintable(place.layout));
    QLayoutItem* item = item_at(layout, place.row, place.column);
    QVERIFY2(item,
             qPrintable(QStringLiteral("nothing at %1, %2").arg(place.row).arg(place.column)));
    if (spacers.contains(place.item)) {
        QVERIFY(item->spacerItem() == spacers.value(place.item));
    } else {
        const QObject* object = top->findChild<QObject*>(place.item);
        QVERIFY2(object, qPrintable(place.item));
        QVERIFY2(item->widget() == object || item->layout() == object,
                 qPrintable(QStringLiteral("another item stands there")));
    }
    if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
        int row = 0, column = 0, rows = 0, columns = 0;
        grid->getItemPosition(grid->indexOf(item), &row, &column, &rows, &columns);
        QCOMPARE(QPoint(row, column), QPoint(place.row, place.column));
        QCOMPARE(rows, 1);
        QCOMPARE(columns, 1);
    }
}

// Every layout named in `places` holds those items and nothing else.
inline void verify_nothing_else_placed(const QObject* top, const std::vector<Place>& places)
{
    std::map<QString, int> counts;
    for (const Place& place : places)
        ++counts[place.layout];
    for (const auto& [name, count] : counts) {
        auto* layout = top->findChild<QLayout*>(name);
        QVERIFY2(layout, qPrintable(name));
        QVERIFY2(layout->count() == count, qPrintable(QStringLiteral("%1 holds %2 items, not %3")
                                                          .arg(name)
                                                          .arg(layout->count())
                                                          .arg(count)));
    }
}

inline void verify_spacer(QSpacerItem* spacer, const Spacer& expected)
{
    QVERIFY2(spacer, qPrintable(expected.member));
    QCOMPARE(spacer->sizeHint(), expected.sizeHint);
    QCOMPARE(spacer->sizePolicy().horizontalPolicy(), expected.horizontal);
    QCOMPARE(spacer->sizePolicy().verticalPolicy(), expected.vertical);
}

// Answers every lookup with "context|source" and keeps what it was asked, so a test sees the
// context of each text and that it went through translation at all.
class RecordingTranslator : public QTranslator {
public:
    struct Lookup {
        QString context;
        QString source;
        bool disambiguated;
    };

    RecordingTranslator() { QCoreApplication::installTranslator(this); }
    ~RecordingTranslator() override { QCoreApplication::removeTranslator(this); }

    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char* disambiguation,
                      int) const override
    {
        lookups.append({QString::fromUtf8(context), QString::fromUtf8(source),
                        disambiguation != nullptr});
        return QString::fromUtf8(context) + QLatin1Char('|') + QString::fromUtf8(source);
    }

    // The texts looked up in `context`, in the order asked; fails the test on a disambiguation.
    QStringList sources(const QString& context) const
    {
        QStringList list;
        for (const Lookup& lookup : lookups) {
            if (lookup.context != context)
                continue;
            if (lookup.disambiguated)
                list.append(QStringLiteral("<disambiguated> ") + lookup.source);
            else
                list.append(lookup.source);
        }
        return list;
    }

    mutable QList<Lookup> lookups;
};

// The object name of the widget that has the keyboard focus; the inner line edit of a spin box
// counts as the spin box.
inline QString focus_name()
{
    QWidget* widget = QApplication::focusWidget();
    while (widget && widget->objectName().startsWith(QLatin1String("qt_")))
        widget = widget->parentWidget();
    return widget ? widget->objectName() : QStringLiteral("<no focus>");
}

// Shows `window`, gives `first` the focus and presses Tab `presses` times; returns the names of
// the widgets that held the focus, `first` included.
inline QStringList tab_walk(QWidget* window, QWidget* first, int presses)
{
    window->show();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window))
        return {QStringLiteral("<window not active>")};
    first->setFocus(Qt::OtherFocusReason);
    QStringList names{focus_name()};
    for (int i = 0; i < presses; ++i) {
        QWidget* focused = QApplication::focusWidget();
        QTest::keyClick(focused ? focused : window, Qt::Key_Tab);
        names.append(focus_name());
    }
    return names;
}

// The style option that a line edit draws its frame and text with (QLineEdit::initStyleOption,
// which is protected).
inline QStyleOptionFrame line_edit_option(const QLineEdit* edit)
{
    struct Access : QLineEdit {
        static void init(const QLineEdit* edit, QStyleOptionFrame* option)
        {
            (edit->*&Access::initStyleOption)(option);
        }
    };
    QStyleOptionFrame option;
    Access::init(edit, &option);
    return option;
}

// What a line edit keeps free on either side of its text inside its contents rectangle (Qt's
// private horizontal margin of QLineEdit).
constexpr int LINE_EDIT_MARGIN = 2;

// The width that the text of a label, button, check box, combo box or line edit takes, and the
// width that the widget gives it; {0, 0} for other widgets and for an empty text. A label needs
// its minimum size hint; a button or check box draws its text in the style's contents rectangle;
// a combo box draws the current item in its edit field (less a pixel on either side) and may show
// any item; a line edit needs room for the cursor after its text, and draws the text in the
// style's contents rectangle less its text margins and Qt's margin on either side, scrolling it
// sideways where that is narrower.
inline std::pair<int, int> text_width_needed_and_given(const QWidget* widget)
{
    const QFontMetrics metrics = widget->fontMetrics();
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        if (label->text().isEmpty())
            return {0, 0};
        return {label->minimumSizeHint().width(), label->width()};
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        if (button->text().isEmpty())
            return {0, 0};
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        QStyle::SubElement contents = QStyle::SE_CheckBoxContents;
        if (const auto* push = qobject_cast<const QPushButton*>(button)) {
            contents = QStyle::SE_PushButtonContents;
            if (push->autoDefault())
                option.features |= QStyleOptionButton::AutoDefaultButton;
            if (push->isDefault())
                option.features |= QStyleOptionButton::DefaultButton;
            if (push->isFlat())
                option.features |= QStyleOptionButton::Flat;
        } else if (!qobject_cast<const QCheckBox*>(button)) {
            return {0, 0};
        }
        const QRect given = widget->style()->subElementRect(contents, &option, widget);
        return {metrics.horizontalAdvance(button->text()), given.width()};
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
        int needed = 0;
        for (int i = 0; i < combo->count(); ++i)
            needed = std::max(needed, metrics.horizontalAdvance(combo->itemText(i)));
        if (needed == 0)
            return {0, 0};
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        option.frame = combo->hasFrame();
        option.subControls = QStyle::SC_All;
        const QRect field = widget->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                            QStyle::SC_ComboBoxEditField, widget);
        return {needed, field.width() - 2};
    }
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) {
        const QString text = edit->displayText();
        if (text.isEmpty())
            return {0, 0};
        const int cursor = std::max(
            1, widget->style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, widget));
        const QStyleOptionFrame option = line_edit_option(edit);
        const QRect contents =
            widget->style()->subElementRect(QStyle::SE_LineEditContents, &option, widget);
        const QMargins margins = edit->textMargins();
        return {metrics.horizontalAdvance(text) + cursor,
                contents.width() - margins.left() - margins.right() - 2 * LINE_EDIT_MARGIN};
    }
    return {0, 0};
}

// What of the controls under `top` (a window) is not shown whole at this moment, one line per
// control; empty when everything is. Every visible named widget under it (Qt's own parts, "qt_...", aside) must
// lie inside `top` and inside the contents rectangle of each widget between them, so that a
// control cut by the window's edge, by the frame around it or by a tab widget's page area (the
// contents of the tab widget's page stack) is a fault, and so is one squeezed to nothing although
// it has something to show. A label, button, check box, combo box or line edit must also be as
// wide as its text needs (text_width_needed_and_given): a line edit too narrow for its text
// scrolls it and hides its beginning.
inline QStringList cut_off_controls_now(QWidget* top)
{
    QStringList faults;
    const auto rect_in_top = [top](const QWidget* widget, const QRect& rect) {
        return QRect(widget->mapTo(top, rect.topLeft()), rect.size());
    };
    for (QWidget* widget : top->findChildren<QWidget*>()) {
        const QString name = widget->objectName();
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_")) || !widget->isVisibleTo(top))
            continue;
        const QRect shown = rect_in_top(widget, widget->rect());
        QStringList reasons;
        if (shown.isEmpty()) {
            if (!widget->sizeHint().isEmpty())
                reasons << QStringLiteral("squeezed to nothing");
        } else {
            if (!top->rect().contains(shown))
                reasons << QStringLiteral("outside the window");
            for (QWidget* outer = widget->parentWidget(); outer && outer != top;
                 outer = outer->parentWidget()) {
                if (!rect_in_top(outer, outer->contentsRect()).contains(shown)) {
                    reasons << QStringLiteral("outside the area of ") + outer->objectName();
                    break;
                }
            }
        }
        const auto [needed, given] = text_width_needed_and_given(widget);
        if (given < needed)
            reasons << QStringLiteral("%1 px for a text of %2 px").arg(given).arg(needed);
        if (!reasons.isEmpty())
            faults << QStringLiteral("%1 (%2) at %3,%4 %5x%6: ")
                              .arg(name, QString::fromLatin1(widget->metaObject()->className()))
                              .arg(shown.x())
                              .arg(shown.y())
                              .arg(shown.width())
                              .arg(shown.height()) +
                          reasons.join(QStringLiteral("; "));
    }
    return faults;
}

// What of the controls under `top` is not shown whole once the window has settled, as the
// operator sees it (cut_off_controls_now): texts set just now and a window that has just grown
// take the layouts an event-loop pass or a few. Faults that last `settle_ms` are reported.
inline QStringList cut_off_controls(QWidget* top, int settle_ms = 1000)
{
    QStringList faults;
    // The faults of the last look are the answer, whether or not the window settled in time.
    (void)QTest::qWaitFor(
        [&] {
            faults = cut_off_controls_now(top);
            return faults.isEmpty();
        },
        settle_ms);
    return faults;
}

// The test step of cut_off_controls(): fails, naming `what`, when `faults` (what it found) is not
// empty; each fault goes to the test log on a line of its own.
inline void verify_shown_whole(const QStringList& faults, const QString& what)
{
    for (const QString& fault : faults)
        qWarning().noquote() << what + QStringLiteral(": ") + fault;
    QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("%1: %2 controls not shown whole")
                                              .arg(what)
                                              .arg(faults.size())));
}

} // namespace form_checks

Q_DECLARE_METATYPE(form_checks::Node)
Q_DECLARE_METATYPE(form_checks::Place)
