#include "api/api_ops.h"

#include "api/api_fields.h"
#include "session/session.h"
#include "terminal/terminal.h"
#include "window/window.h"

namespace {

struct Tables {
    ApiOps global;
    ApiTabOps beforeLock;  // answered also on a locked tab
    ApiTabOps tab;
};

const Tables &tables()
{
    static const Tables made = [] {
        Tables t;
        apiAddGlobalOps(t.global);
        apiAddDialogOps(t.global);
        apiAddTransferOps(t.global);
        apiAddTabStateOps(t.tab);
        apiAddTabScreenOps(t.tab);
        apiAddTabLifeOps(t.tab);
        for (const char *name : {"info", "lock", "unlock"})
            t.beforeLock.insert(QLatin1String(name), t.tab.take(QLatin1String(name)));
        return t;
    }();
    return made;
}

// Through the lock: what a locked tab still answers besides info, lock and unlock.
bool passesLock(const QString &op)
{
    return op == QLatin1String("activate") || op == QLatin1String("disconnect");
}

} // namespace

SessionPage *apiTabById(const MainWindow &window, const QString &id)
{
    for (SessionPage *page : window.sessions()) {
        if (page->tabId == id)
            return page;
    }
    return nullptr;
}

SessionPage *apiFindTab(const MainWindow &window, const QString &tab)
{
    if (tab.isEmpty() || tab == QLatin1String("active"))
        return window.current();
    return apiTabById(window, tab);
}

QJsonObject apiDispatch(MainWindow &window, ApiWindows &windows, const QJsonObject &request)
{
    const QString op = apiText(request, QStringLiteral("op"));
    const Tables &t = tables();
    // No global name begins with a tool family's prefix, so asking the exact names
    // first keeps the order in which the families are tested.
    if (const ApiOp global = t.global.value(op))
        return global(window, request);
    QJsonObject result;
    if (apiToolOp(window, windows, op, request, result))
        return result;

    SessionPage *page = apiFindTab(window, apiText(request, QStringLiteral("tab")));
    if (!page)
        return apiError(QStringLiteral("Session not found"));
    if (const ApiTabOp early = t.beforeLock.value(op))
        return early(window, *page, request);
    if (page->terminal->locked() && !passesLock(op))
        return apiError(QStringLiteral("Session is locked"));
    if (const ApiTabOp operation = t.tab.value(op))
        return operation(window, *page, request);
    return apiError(QStringLiteral("Unsupported API operation: ") + op);
}
