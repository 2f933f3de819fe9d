#pragma once
// The forms give some captions, values and lists a fixed width or a width limit, chosen for a
// narrower font than the usual ones on Linux desktops (DejaVu Sans here). These helpers let such
// a widget grow to the width its text needs in the widget's own font, and the frames around it
// with it, so that the text is not cut. Widths only grow: what the form gives stays the least.
//
// GUI thread only.

#include <QStringList>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace text_fit {

// Raises the minimum width of `widget` to `needed` where it is less, and the maximum width with
// it.
void fit_width(QWidget* widget, int needed);

// A label as wide as its text needs, and as the widest of `later` (texts it shows later).
void fit_label(QLabel* label, const QStringList& later = {});

// A combo box as wide as its widest item needs, `later` (items it holds later) included.
void fit_list(QComboBox* list, const QStringList& later = {});

// A line edit as wide as the widest of `texts` (the texts it shows) needs with the cursor after
// it, the edit's margins and the style's frame, so that none of them is scrolled.
void fit_line_edit(QLineEdit* edit, const QStringList& texts);

// A push button whose width limit is narrower than its text, and than `later` (texts it shows
// later), needs with the style's frame around it: as wide as that. Any other keeps its width.
void fit_button(QPushButton* button, const QStringList& later = {});

// The frames with a layout under `top` (top itself not included), innermost first, each allowed
// to grow past its maximum size to what its layout needs. The layouts under `top` work their
// sizes out afresh first, so that the result does not wait for the event loop.
void let_frames_grow(QWidget* top);

} // namespace text_fit
