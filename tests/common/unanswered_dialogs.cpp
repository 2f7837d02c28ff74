// Part of every test program: one with widgets watches for modal dialogs that nothing in
// its test answers (see modal_driver.h), from the moment its application is made.
#ifdef QT_WIDGETS_LIB
#include "modal_driver.h"

#include <QCoreApplication>

namespace {

void watchUnansweredDialogs()
{
    ModalDriver::watchUnanswered();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(watchUnansweredDialogs)
#endif
