#pragma once

#include <QString>

class SessionPage;

// Unlocks the tab when the password matches. After each wrong password the tab
// refuses every attempt, right or wrong, for a delay that doubles with each
// further failure, so a script cannot try passwords at speed, not even over
// several connections at once.
[[nodiscard]] bool apiPacedUnlock(SessionPage &page, const QString &password);

// How long the tab refuses after `failures` wrong passwords in a row.
int apiUnlockDelayMs(int failures);
