#include "window/window.h"

// The operation table arrives with the automation API; until then every
// authenticated request gets a plain refusal instead of a made-up answer.
QJsonObject MainWindow::rpc(const QJsonObject &request)
{
    return QJsonObject{{"error", QStringLiteral("The automation API is not available yet: ")
                                     + request.value("op").toString()}};
}
