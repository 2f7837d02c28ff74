#pragma once

#include <QJsonObject>

// The record with every key of the BBS preset written over it; other keys stay.
QJsonObject bbsWithPreset(QJsonObject record);
