#include "widgets/text_fit.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>

#include <algorithm>
#include <utility>
#include <vector>

namespace text_fit {

namespace {

// What a line edit keeps free on either side of its text inside its contents rectangle (Qt's
// private horizontal margin of QLineEdit).
constexpr int LINE_EDIT_MARGIN = 2;

int text_width(const QWidget* widget, const QString& text)
{
    return widget->fontMetrics().size(Qt::TextSingleLine, text).width();
}

// The style option that a line edit draws its frame with (QLineEdit::initStyleOption, which is
// protected).
QStyleOptionFrame line_edit_option(const QLineEdit* edit)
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

} // namespace

void fit_width(QWidget* widget, int needed)
{
    if (needed <= widget->minimumWidth())
        return;
    widget->setMinimumWidth(needed);
    widget->setMaximumWidth(std::max(needed, widget->maximumWidth()));
}

void fit_label(QLabel* label, const QStringList& later)
{
    const QMargins margins = label->contentsMargins();
    const int frame = margins.left() + margins.right() + 2 * label->margin();
    int needed = label->minimumSizeHint().width();
    for (const QString& text : later)
        needed = std::max(needed, text_width(label, text) + frame);
    fit_width(label, needed);
}

void fit_list(QComboBox* list, const QStringList& later)
{
    int widest = 0;
    for (int i = 0; i < list->count(); ++i)
        widest = std::max(widest, text_width(list, list->itemText(i)));
    for (const QString& text : later)
        widest = std::max(widest, text_width(list, text));
    if (widest == 0)
        return;
    // What the combo box adds around its text, as it works out its own size hint.
    QStyleOptionComboBox option;
    option.initFrom(list);
    option.editable = list->isEditable();
    option.frame = list->hasFrame();
    const QSize text(widest, list->fontMetrics().height());
    fit_width(list,
              list->style()->sizeFromContents(QStyle::CT_ComboBox, &option, text, list).width());
}

void fit_line_edit(QLineEdit* edit, const QStringList& texts)
{
    const QFontMetrics metrics = edit->fontMetrics();
    int widest = 0;
    for (const QString& text : texts)
        widest = std::max(widest, metrics.horizontalAdvance(text));
    if (widest == 0)
        return;
    // What the line edit adds around its text, as it works out its own size hint: the cursor,
    // Qt's margin on either side, the text margins and the contents margins inside the frame.
    const int cursor =
        std::max(1, edit->style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, edit));
    const QMargins text = edit->textMargins();
    const QMargins contents = edit->contentsMargins();
    const QSize inner(widest + cursor + 2 * LINE_EDIT_MARGIN + text.left() + text.right() +
                          contents.left() + contents.right(),
                      metrics.height() + text.top() + text.bottom() + contents.top() +
                          contents.bottom());
    const QStyleOptionFrame option = line_edit_option(edit);
    fit_width(edit,
              edit->style()->sizeFromContents(QStyle::CT_LineEdit, &option, inner, edit).width());
}

void fit_button(QPushButton* button, const QStringList& later)
{
    int widest = text_width(button, button->text());
    for (const QString& text : later)
        widest = std::max(widest, text_width(button, text));
    // The style draws the text inside its contents rectangle: what lies around it is the frame.
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    if (button->autoDefault())
        option.features |= QStyleOptionButton::AutoDefaultButton;
    if (button->isDefault())
        option.features |= QStyleOptionButton::DefaultButton;
    const QRect contents =
        button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    const int needed = widest + option.rect.width() - contents.width();
    if (needed > button->maximumWidth())
        fit_width(button, needed);
}

void let_frames_grow(QWidget* top)
{
    for (QLayout* layout : top->findChildren<QLayout*>())
        layout->invalidate();
    std::vector<std::pair<int, QWidget*>> frames;
    for (QWidget* widget : top->findChildren<QWidget*>()) {
        if (!widget->layout() || widget->isWindow())
            continue;
        int depth = 0;
        for (const QWidget* outer = widget; outer != top; outer = outer->parentWidget())
            ++depth;
        frames.emplace_back(depth, widget);
    }
    std::stable_sort(frames.begin(), frames.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [depth, frame] : frames)
        frame->setMaximumSize(frame->maximumSize().expandedTo(frame->minimumSizeHint()));
}

} // namespace text_fit
