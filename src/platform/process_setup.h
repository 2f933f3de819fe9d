#pragma once
// Process start-up steps that differ per platform: run prepare_process() first thing in main(),
// before the Qt application object exists, and apply_application_icon() right after it exists.

#include <QIcon>
#include <QString>

namespace platform {

inline constexpr const char* MAKER_NAME = "OXA";
inline constexpr const char* PROGRAM_NAME = "OXA_Linkdeck";

// The process's identity in the desktop shell: maker, a dot, program ("OXA.OXA_Linkdeck").
// Windows: the explicit AppUserModelID; elsewhere: the desktop file name of the application.
QString application_id();

// Directory "plugins" beside the executable (it need not exist).
QString bundled_plugin_dir();

// Before QApplication:
//  - standard input, output and error that are closed are attached to the null device, so writes
//    of diagnostic lines cannot fail or land in a file that happens to get descriptor 1 or 2;
//  - the shell identity is set (application_id());
//  - bundled_plugin_dir() is added to Qt's plugin search path when it exists.
// Never throws.
void prepare_process();

// Every icon size built into the executable, as one icon.
QIcon embedded_application_icon();

// Sets embedded_application_icon() as the window icon of the application. Needs the QApplication.
void apply_application_icon();

} // namespace platform
