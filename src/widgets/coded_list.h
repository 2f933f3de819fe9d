#pragma once
// Selection lists of a module's coded settings (a CodedEnum: line speed, range, mode, ...).
//
// A list holds one item per member of the enumeration, in code order, with the member's display
// text as item text and its code as item data, so that a member's item stands at the position of
// its code. A module can hold a code that no member has (a newer firmware's, or one set by another
// tool): showing such a code adds one item for it after the members, with the enumeration's
// fallback text. The list then shows the field as unknown, and what is read back from a list the
// operator left alone is the module's own code, which a save writes back unchanged. The list holds
// at most one such item, for the code it was last shown; showing a member's code drops it.
//
// GUI thread only. Nothing here blocks the list's signals: a caller that must not take a change of
// its own for an edit blocks them itself.

#include <QComboBox>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <stdexcept>

namespace coded_list {

// The text of a value, a member's or the fallback for a code no member has.
template <typename E>
QString text_of(E value)
{
    return QString::fromStdString(value.text());
}

// The texts a list of E can hold besides its members' (for fitting its width).
template <typename E>
QStringList later_texts()
{
    return {QString::fromStdString(E::unknown_text())};
}

// The list emptied and filled with the members of E.
template <typename E>
void fill(QComboBox* box)
{
    box->clear();
    for (const E& member : E::members())
        box->addItem(text_of(member), member.code());
}

// The position of the item of a code that no member of E has, or -1.
template <typename E>
int unknown_item(const QComboBox* box)
{
    for (int i = box->count() - 1; i >= 0; --i)
        if (!E::is_member(box->itemData(i).toInt()))
            return i;
    return -1;
}

// Selects the item of `value`'s code. A code that no member has gets the item for such codes (the
// list's last), which is added when the list has none; a member's code drops that item.
template <typename E>
void show(QComboBox* box, E value)
{
    const int unknown = unknown_item<E>(box);
    int index = box->findData(value.code());
    if (index < 0) {
        if (unknown >= 0) {
            box->setItemText(unknown, text_of(value));
            box->setItemData(unknown, value.code());
            index = unknown;
        } else {
            box->addItem(text_of(value), value.code());
            index = box->count() - 1;
        }
    }
    box->setCurrentIndex(index);
    // The unknown item is the last one: dropping it moves no other item.
    if (unknown >= 0 && unknown != index)
        box->removeItem(unknown);
}

// The code of the current item; nothing when the list has no current item (an empty list, or
// none selected).
inline std::optional<int> code(const QComboBox* box)
{
    const QVariant data = box->currentData();
    bool ok = false;
    const int value = data.toInt(&ok);
    if (!data.isValid() || !ok)
        return std::nullopt;
    return value;
}

// The value of the current item: a member, or the module's code that none has; nothing when the
// list has no current item.
template <typename E>
std::optional<E> current(const QComboBox* box)
{
    const std::optional<int> value = code(box);
    if (!value)
        return std::nullopt;
    return E::from_code(*value);
}

// The value of the current item of a filled list, as current() gives it; std::logic_error for a
// list with no current item.
template <typename E>
E selected(const QComboBox* box)
{
    const std::optional<E> value = current<E>(box);
    if (!value)
        throw std::logic_error("Список " + box->objectName().toStdString() + " пуст");
    return *value;
}

} // namespace coded_list
