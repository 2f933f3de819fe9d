// The analog-output panel's Designer forms. AUTOUIC runs uic on a form only for a source of the
// target that includes its generated header, so this source makes oxa_gui compile both forms
// whichever panel sources include them.
#include "ui_wdgt_sett_ao.h"
#include "ui_widget_oxaao_control.h"
