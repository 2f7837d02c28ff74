/*
 * Answers a request by handing this window and the request to apiDispatch.
 */
#include "window/window.h"

#include "api/api_ops.h"

QJsonObject MainWindow::rpc(const QJsonObject &request)
{
    return apiDispatch(*this, request);
}
