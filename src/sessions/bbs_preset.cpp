/*
 * Overlays the BBS template on a by-value copy, leaving the caller's record unchanged.
 */
#include "sessions/bbs_preset.h"

#include "app/config.h"

QJsonObject bbsWithPreset(QJsonObject record)
{
    const QJsonObject preset = bbsTemplate();
    for (auto it = preset.begin(); it != preset.end(); ++it)
        record.insert(it.key(), it.value());
    return record;
}
