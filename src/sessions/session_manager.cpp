/*
 * Pairs a settings save with a tree rebuild, so callers need one call.
 */
#include "sessions/session_manager.h"

#include "window/window.h"

SessionManager::SessionManager(MainWindow &window, Tools tools) : window(window), tools(std::move(tools)) {}

void SessionManager::saveAndRefresh()
{
    window.save(false);
    refreshTree();
}
