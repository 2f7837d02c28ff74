/*
 * Supplies the directory's fixed data: the default download lists, a former list address and one
 * ready-made entry, with host names spliced into the literals by the preprocessor.
 */
#include "bbs/bbsdir.h"

QJsonArray BbsDirectory::defaultLists()
{
    return QJsonArray{
        QJsonObject{{"name", "Synchronet BBS List"},
                    {"url", QStringLiteral("https://" CORVASO_LIST_HOST "/bbslist/synchronet.lst")}},
        QJsonObject{{"name", "Telnet BBS Guide"},
                    {"url", QStringLiteral("http://" CORVASO_SYNCTERM_HOST "/telnetbbsguide.lst")}},
    };
}

QString BbsDirectory::formerListUrl()
{
    return QStringLiteral("http://" CORVASO_SYNCTERM_HOST "/syncterm.lst");
}

// The source value matters to the dialog: "builtin" keeps Remove disabled and does not count as an
// entry from a downloaded list.
QJsonObject BbsDirectory::builtInEntry()
{
    return QJsonObject{
        {"id", "quillowen-retro-bbs"},
        {"name", "Quillowen Retro BBS"},
        {"protocol", "Telnet"},
        {"host", QStringLiteral(CORVASO_BBS_HOST)},
        {"port", 23},
        {"username", ""},
        {"description", "A Synchronet BBS in Quillowen with the door games Legend of the Red Dragon, "
                        "Trade Wars 2002 and Usurper."},
        {"source", "builtin"},
    };
}
