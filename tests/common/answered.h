#pragma once
// Forms and questions open window-modal and are answered after the call that opened
// them has returned: a test waits until its driver has taken every queued step and no
// dialog is open any more, bounded.
#include "modal_driver.h"

#include <QApplication>
#include <QTest>

inline bool allAnswered(const ModalDriver &driver, int ms = 20000)
{
    return QTest::qWaitFor([&driver] { return driver.steps.isEmpty() && !QApplication::activeModalWidget(); }, ms);
}
