#include "ui/panel_factory.h"

namespace panel_factory {

// One register_panel() line per panel class, e.g.
//     register_panel(PanelKind::ANALOG_OUTPUT, [](std::shared_ptr<ModbusClient> client,
//                                                 int address, QWidget* parent) -> QWidget* {
//         return new WidgetOXAAOControl(std::move(client), address, parent);
//     });
// No panel class exists yet, so a click on a module prints its selection and opens nothing.
void register_standard_panels() {}

} // namespace panel_factory
