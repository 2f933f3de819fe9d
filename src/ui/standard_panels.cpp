/*
 * Registers one creator per PanelKind, each constructing its panel class with the shared client,
 * address and parent. A second call replaces the creators with equal ones.
 */
#include "ui/panel_factory.h"

#include "widgets/widget_oxaai_control.h"
#include "widgets/widget_oxaao_control.h"

#include <memory>
#include <utility>

namespace panel_factory {

// One register_panel() line per panel class.
void register_standard_panels()
{
    // The lambdas capture nothing: each call builds a fresh widget, owned by its Qt parent or by
    // whoever takes it.
    register_panel(PanelKind::ANALOG_OUTPUT, [](std::shared_ptr<ModbusClient> client, int address,
                                                QWidget* parent) -> QWidget* {
        return new WidgetOXAAOControl(std::move(client), address, parent);
    });
    register_panel(PanelKind::ANALOG_INPUT, [](std::shared_ptr<ModbusClient> client, int address,
                                               QWidget* parent) -> QWidget* {
        return new WidgetDUDADAControl(std::move(client), address, parent);
    });
}

} // namespace panel_factory
