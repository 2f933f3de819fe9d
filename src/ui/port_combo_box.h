#pragma once
// The port choice of the main window: a combo box whose popup request, by mouse or keyboard, can
// be taken over (the window refreshes the port list first and then opens the list itself).

#include <QComboBox>

#include <functional>

class PortComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit PortComboBox(QWidget* parent = nullptr);

    // Runs instead of the combo box's own popup while set; unset, the list opens as usual.
    // The hook must not throw.
    std::function<void()> popup_request;

    // Every popup request of QComboBox comes here.
    void showPopup() override;

    // The combo box's own popup operation.
    void orig_showPopup();
};
