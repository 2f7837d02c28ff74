#pragma once

#include "app/fields.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

// What a setting allows, as its form row declares it: its type, its range, its
// choices (or, for a row with a pattern, the text that matches it). A record's own
// keys (ids, names, lists of records) declare no form row and allow any value.
[[nodiscard]] bool fieldAllows(const Field &field, const QJsonValue &value, QString &error);

// A value as an error or a note shows it: a text quoted, a whole number without
// an exponent, anything else as compact JSON.
QString fieldValueText(const QJsonValue &value);

// Each value of `record`, a record of `kind` ("session", "global", ...) named
// `label`, that its field does not allow, as an error naming the key, the value
// and what is allowed.
QStringList disallowedValues(const QString &kind, const QJsonObject &record, const QString &label = QString());
// The same for a settings document or an import file: the global settings, the
// default session and every saved session.
QStringList disallowedInDocument(const QJsonObject &document);
