#include "app/setting_labels.h"

#include <unicode/uspoof.h>
#include <unicode/utypes.h>

#include <QHash>

#include <memory>

namespace {

// A tool button shows QAction::iconText(), which drops the mnemonic marks and a
// trailing ellipsis of the text.
QString withoutMnemonics(const QString &label)
{
    QString drawn;
    drawn.reserve(label.size());
    for (qsizetype i = 0; i < label.size(); ++i) {
        if (label.at(i) == QLatin1Char('&')) {
            if (i + 1 < label.size() && label.at(i + 1) == QLatin1Char('&'))
                drawn += label.at(++i);
            continue;
        }
        drawn += label.at(i);
    }
    return drawn;
}

QString withoutTrailingDots(QString text)
{
    for (;;) {
        text = text.trimmed();
        if (text.endsWith(QChar(0x2026)) || text.endsWith(QLatin1Char('.')))
            text.chop(1);
        else
            return text;
    }
}

struct SpoofCloser {
    void operator()(USpoofChecker *checker) const { uspoof_close(checker); }
};

QString skeleton(const QString &text)
{
    // One checker for the program's life: opening one loads ICU's confusables data.
    static const std::unique_ptr<USpoofChecker, SpoofCloser> checker = [] {
        UErrorCode status = U_ZERO_ERROR;
        USpoofChecker *opened = uspoof_open(&status);
        if (U_FAILURE(status)) {
            if (opened)
                uspoof_close(opened);
            opened = nullptr;
        }
        return std::unique_ptr<USpoofChecker, SpoofCloser>(opened);
    }();
    if (!checker || text.isEmpty())
        return text;
    static_assert(sizeof(UChar) == sizeof(char16_t));
    const auto *source = reinterpret_cast<const UChar *>(text.utf16());
    QString folded(text.size() * 2 + 8, Qt::Uninitialized);
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = uspoof_getSkeleton(checker.get(), 0, source, int32_t(text.size()),
                                                  reinterpret_cast<UChar *>(folded.data()),
                                                  int32_t(folded.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            folded.resize(length);
            continue;
        }
        if (U_FAILURE(status))
            return text;
        folded.resize(length);
        return folded;
    }
    return text;
}

} // namespace

QString labelAsDrawn(const QString &label)
{
    // Every judgement folds each name and label of two documents, mostly the same ones.
    thread_local QHash<QString, QString> folded;
    if (const auto known = folded.constFind(label); known != folded.constEnd())
        return *known;
    if (folded.size() > 8192)
        folded.clear();
    return *folded.insert(label, skeleton(withoutTrailingDots(withoutMnemonics(label))));
}
