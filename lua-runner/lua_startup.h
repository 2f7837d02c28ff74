#pragma once

#include <QElapsedTimer>
#include <QStringList>

// Runs corvaso-lua for its arguments (the program name excluded) and returns the exit code.
[[nodiscard]] int luaRunnerMain(const QStringList &arguments, const QElapsedTimer &clockStarted);
