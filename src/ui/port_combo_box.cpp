/*
 * Sends every popup request to popup_request when it is set; orig_showPopup() opens the list past
 * that hook, so the hook can call it without recursion.
 */
#include "ui/port_combo_box.h"

PortComboBox::PortComboBox(QWidget* parent) : QComboBox(parent) {}

void PortComboBox::showPopup()
{
    if (popup_request)
        popup_request();
    else
        QComboBox::showPopup();
}

void PortComboBox::orig_showPopup()
{
    QComboBox::showPopup();
}
