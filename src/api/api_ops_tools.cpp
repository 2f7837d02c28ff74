#include "api/api_ops.h"

// The tool windows answer by family prefix, before any tab is looked for: each
// family finds its own window, so "tab" means nothing to most of them.
bool apiToolOp(MainWindow &window, ApiWindows &windows, const QString &op, const QJsonObject &request,
               QJsonObject &result)
{
    if (op.startsWith(QLatin1String("rdp.")))
        result = apiRdpOp(window, op, request);
    else if (op.startsWith(QLatin1String("bbsdir.")))
        result = apiBbsDirOp(window, op, request);
    else if (op == QLatin1String("update.check") || op == QLatin1String("update.state"))
        result = apiUpdateOp(window, op);
    else if (op.startsWith(QLatin1String("sftp.")) || op.startsWith(QLatin1String("copykey.")))
        result = apiToolWindowOp(window, windows, op, request);
    else
        return false;
    return true;
}
