#pragma once

#include <QObject>

// The connection of one session tab.
class Transport : public QObject {
public:
    using QObject::QObject;
    bool running = false;
    bool ready = false;
};
