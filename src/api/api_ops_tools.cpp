#include "api/api_ops.h"

#include "api/api_fields.h"

#include <array>

// The tool windows (remote desktop views, BBS directory, SFTP browser, key copy,
// update dialog) are not driven over the API yet; their operations say so plainly
// instead of pretending to succeed.
bool apiToolOp(const QString &op, QJsonObject &result)
{
    static const std::array<QLatin1String, 4> families{QLatin1String("rdp."), QLatin1String("bbsdir."),
                                                       QLatin1String("sftp."), QLatin1String("copykey.")};
    bool tool = op == QLatin1String("update.check") || op == QLatin1String("update.state");
    for (const QLatin1String &family : families)
        tool = tool || op.startsWith(family);
    if (tool)
        result = apiError(QStringLiteral("This operation is not available yet: ") + op);
    return tool;
}
