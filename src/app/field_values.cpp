/*
 * Checks the values in JSON settings records against the form rows that describe them, and words
 * an error for each refusal. disallowedValues() walks a record key by key, looks up the row and
 * goes down into records held inside; fieldAllows() settles one value. There allowedText() comes
 * first, since an empty answer means the row is not checked, and allows() then gives the verdict.
 * allowedText() and allows() must stay in step, or an error would describe other limits than those
 * applied.
 */
#include "app/field_values.h"

#include "app/json_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <cmath>

namespace {

bool textType(const QString &type)
{
    static const QStringList types{"string", "multiline", "file", "directory", "font", "color"};
    return types.contains(type);
}

QString quotedList(const QStringList &texts)
{
    QStringList quoted;
    for (const QString &text : texts)
        quoted << QLatin1Char('"') + text + QLatin1Char('"');
    return quoted.join(QStringLiteral(", "));
}

// What the row allows, in words; empty for a row that allows any value.
QString allowedText(const Field &field)
{
    if (field.group.isEmpty())
        return {};
    if (field.type == QLatin1String("int"))
        return QStringLiteral("a whole number from %1 to %2").arg(field.minimum).arg(field.maximum);
    if (field.type == QLatin1String("bool"))
        return QStringLiteral("true or false");
    if (field.type == QLatin1String("enum")) {
        // Separate stored values count only when there is one for each choice; otherwise the
        // displayed choices are what is stored.
        const QStringList stored = field.choiceValues.size() == field.choices.size() ? field.choiceValues : field.choices;
        return field.pattern.isEmpty() ? QStringLiteral("one of ") + quotedList(stored)
                                       : field.patternText + QStringLiteral(", such as ") + quotedList(stored);
    }
    if (textType(field.type))
        return QStringLiteral("a text");
    return {};
}

bool allows(const Field &field, const QJsonValue &value)
{
    if (field.type == QLatin1String("int")) {
        if (!value.isDouble())
            return false;
        const double number = value.toDouble();
        // Both ends are included: for 1 to 65535, 22.0 passes while 22.5 and 0 do not.
        return std::floor(number) == number && number >= field.minimum && number <= field.maximum;
    }
    if (field.type == QLatin1String("bool"))
        return value.isBool();
    if (field.type == QLatin1String("enum")) {
        if (!value.isString())
            return false;
        const QString text = value.toString();
        if (!field.pattern.isEmpty()) {
            // Kept per thread, so the cache needs no lock.
            static thread_local QHash<QString, QRegularExpression> compiled;
            auto found = compiled.find(field.pattern);
            // Anchoring makes the whole text match: "xterm 1" must not pass on its first five
            // letters.
            if (found == compiled.end())
                found = compiled.insert(field.pattern,
                                        QRegularExpression(QRegularExpression::anchoredPattern(field.pattern)));
            return found->match(text).hasMatch();
        }
        const QStringList stored = field.choiceValues.size() == field.choices.size() ? field.choiceValues : field.choices;
        return stored.contains(text);
    }
    // Only text types get here, because fieldAllows() has already let rows of unknown type pass.
    return value.isString();
}

} // namespace

QString fieldValueText(const QJsonValue &value)
{
    if (value.isString())
        return QLatin1Char('"') + value.toString() + QLatin1Char('"');
    if (value.isDouble()) {
        const double number = value.toDouble();
        // Below 9.0e15 in size a double still holds whole numbers exactly, so 1000000 prints as
        // such; larger ones go out as JSON.
        if (std::floor(number) == number && std::fabs(number) < 9.0e15)
            return QString::number(qint64(number));
    }
    // QJsonDocument needs an array or object at the top, so true becomes [true] and then loses its
    // brackets.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

bool fieldAllows(const Field &field, const QJsonValue &value, QString &error)
{
    const QString allowed = allowedText(field);
    if (allowed.isEmpty() || allows(field, value))
        return true;
    // One arg() call with three texts fills them in one pass, so a %3 inside the value stays as it
    // is.
    error = QStringLiteral("\"%1\" cannot be %2: it takes %3.").arg(field.key, fieldValueText(value), allowed);
    return false;
}

QStringList disallowedValues(const QString &kind, const QJsonObject &record, const QString &label)
{
    QStringList faults;
    // fieldNamed() returns pointers into this list, so it has to outlive the loop.
    const QList<Field> fields = fieldsOf(kind);
    const auto named = [&label](const QString &text) { return label.isEmpty() ? text : label + QStringLiteral(": ") + text; };
    for (auto it = record.begin(); it != record.end(); ++it) {
        const Field *field = fieldNamed(fields, it.key());
        if (!field)
            continue;
        // Records held inside (a document's sessions, a snapshot's tabs) are walked as theirs.
        if (!field->records.isEmpty() && (it.value().isObject() || it.value().isArray())) {
            const QString what = field->what.isEmpty() ? label : field->what;
            if (it.value().isObject())
                faults << disallowedValues(field->records, it.value().toObject(), what);
            // An object gives an empty toArray(), so the loop below runs for arrays only.
            const QList<Field> inner = fieldsOf(field->records);
            for (const QJsonValue &element : it.value().toArray()) {
                const QJsonObject held = element.toObject();
                const QString title = recordTitle(inner, held);
                faults << disallowedValues(field->records, held,
                                           title.isEmpty() ? what : what + QStringLiteral(" \"") + title + QLatin1Char('"'));
            }
            // A row that is also on the form still has its own value checked: an array under
            // keymap is refused as not being a text.
            if (field->group.isEmpty())
                continue;
        }
        QString error;
        if (!fieldAllows(*field, it.value(), error))
            faults << named(error);
    }
    return faults;
}

QStringList disallowedInDocument(const QJsonObject &document)
{
    return disallowedValues(QStringLiteral("document"), document);
}
