// Program entry: settings from "sett.conf", the Qt application, the main window, the event loop.

#include "core/console.h"
#include "core/settings_manager.h"
#include "platform/process_setup.h"
#include "ui/main_window.h"
#include "ui/panel_factory.h"

#include <QApplication>

#include <exception>
#include <string>

// Runs platform::prepare_process() first, then loads the settings before any Qt object exists, so
// a settings failure ends the program with exit code 1 and a line on standard output. Next it
// creates the application, applies the icon, registers the standard panels and shows a main window
// built from those settings; the result is the event loop's exit code. An exception thrown
// anywhere in that second stage is printed on standard error and also gives exit code 1.
int main(int argc, char* argv[])
{
    platform::prepare_process();

    Settings settings;
    try {
        settings = load_settings();
    } catch (const std::exception& e) {
        console::print_line(std::string("Ошибка загрузки настроек: ") + e.what());
        return 1;
    } catch (...) {
        console::print_line("Ошибка загрузки настроек: неизвестная ошибка");
        return 1;
    }

    try {
        QApplication app(argc, argv);
        platform::apply_application_icon();
        panel_factory::register_standard_panels();

        MainWindow window(settings);
        window.show();
        return app.exec();
    } catch (const std::exception& e) {
        console::print_error_line(std::string("Необработанная ошибка: ") + e.what());
    } catch (...) {
        console::print_error_line("Необработанная ошибка: неизвестная ошибка");
    }
    return 1;
}
