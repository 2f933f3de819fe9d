/*
 * Keeps a process-wide table from panel kind to creator, filled by register_panel() and read by
 * has_panel() and create_panel(), while panel_kind_for_name() turns a reported device name into a
 * kind. The table is a function-local static, so it exists at the first registration whatever the
 * order of static initialisation.
 */
#include "ui/panel_factory.h"

#include <map>
#include <utility>

namespace panel_factory {

namespace {

std::map<PanelKind, PanelCreator>& creators()
{
    static std::map<PanelKind, PanelCreator> table;
    return table;
}

} // namespace

std::optional<PanelKind> panel_kind_for_name(const QString& device_name)
{
    if (device_name == QLatin1String("VADIVAZ") || device_name == QLatin1String("ZUDORA"))
        return PanelKind::ANALOG_OUTPUT;
    if (device_name == QLatin1String("ZUVIDAR") || device_name == QLatin1String("DUDADA"))
        return PanelKind::ANALOG_INPUT;
    return std::nullopt;
}

void register_panel(PanelKind kind, PanelCreator creator)
{
    // An empty std::function is treated as removal, so the table never holds a creator that would
    // throw bad_function_call.
    if (creator)
        creators()[kind] = std::move(creator);
    else
        creators().erase(kind);
}

bool has_panel(PanelKind kind)
{
    return creators().count(kind) != 0;
}

QWidget* create_panel(PanelKind kind, std::shared_ptr<ModbusClient> client, int address,
                      QWidget* parent)
{
    const auto it = creators().find(kind);
    if (it == creators().end())
        return nullptr;
    // A copy: a creator may re-register while it runs.
    const PanelCreator creator = it->second;
    // The creator's result passes through unchanged, a nullptr included.
    return creator(std::move(client), address, parent);
}

} // namespace panel_factory
