#pragma once
// Which module panel a reported device name selects, and how such a panel is made.
//
// The main window looks the name up with panel_kind_for_name() and asks create_panel() for the
// panel of that kind. Each panel class registers its creator once at start-up, in
// register_standard_panels(); a kind without a creator opens nothing.
//
// Everything here is used on the GUI thread only.

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class ModbusClient;
class QWidget;

namespace panel_factory {

enum class PanelKind {
    ANALOG_OUTPUT, // "VADIVAZ", "ZUDORA": WidgetOXAAOControl
    ANALOG_INPUT,  // "ZUVIDAR", "DUDADA": WidgetDUDADAControl
};

// Builds the panel of the module at `address` over the shared link. `parent` is the Qt parent
// (the main window passes none and adds the panel to its stacked widget). May throw; the caller
// reports the error.
using PanelCreator =
    std::function<QWidget*(std::shared_ptr<ModbusClient> client, int address, QWidget* parent)>;

// Exact, case-sensitive match of the name a module reports; nullopt for any other name.
std::optional<PanelKind> panel_kind_for_name(const QString& device_name);

// Sets (or, with an empty creator, removes) the creator of a kind. A later call replaces the
// earlier creator.
void register_panel(PanelKind kind, PanelCreator creator);
bool has_panel(PanelKind kind);

// A new panel from the kind's creator, or nullptr when the kind has none (or the creator gave
// none). Exceptions of the creator pass through.
QWidget* create_panel(PanelKind kind, std::shared_ptr<ModbusClient> client, int address,
                      QWidget* parent = nullptr);

// Registers the creators of the panel classes the program has. main() calls it once before the
// main window is created.
void register_standard_panels();

} // namespace panel_factory
