#include "app/setting_labels.h"

#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uspoof.h>
#include <unicode/utypes.h>

#include "app/label_drawing.h"

#include <QAction>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>
#include <QStringList>

#include <algorithm>
#include <array>
#include <memory>

namespace {

static_assert(sizeof(UChar) == sizeof(char16_t));

const UChar *icuText(const QString &text)
{
    return reinterpret_cast<const UChar *>(text.utf16());
}

// Runs an ICU call that writes UTF-16 into a buffer, growing the buffer once if
// the call says it was too small; the text unchanged when ICU fails.
template <typename Call>
QString icuWritten(const QString &text, const Call &call)
{
    QString out(text.size() * 2 + 8, Qt::Uninitialized);
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length = call(reinterpret_cast<UChar *>(out.data()), int32_t(out.size()), status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(length);
            continue;
        }
        if (U_FAILURE(status))
            return text;
        out.resize(length);
        return out;
    }
    return text;
}

// A tool button shows QAction::iconText(), which drops every "..." of the text and
// then each "&", keeping the character after it.
QString asIconText(QString label)
{
    label.remove(QStringLiteral("..."));
    QString drawn;
    drawn.reserve(label.size());
    for (qsizetype i = 0; i < label.size(); ++i) {
        if (label.at(i) == QLatin1Char('&')) {
            if (i + 1 < label.size())
                drawn += label.at(++i);
            continue;
        }
        drawn += label.at(i);
    }
    return drawn;
}

// Compatibility forms as the letters they stand for (full-width letters, ligatures,
// "…" as "...", other blanks as a blank), and each accented letter as its letter
// followed by its marks.
QString decomposed(const QString &text)
{
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2 *nfkd = unorm2_getNFKDInstance(&status);
    if (U_FAILURE(status) || !nfkd)
        return text;
    return icuWritten(text, [&](UChar *out, int32_t size, UErrorCode &error) {
        return unorm2_normalize(nfkd, icuText(text), int32_t(text.size()), out, size, &error);
    });
}

struct BidiCloser {
    void operator()(UBiDi *bidi) const { ubidi_close(bidi); }
};

// The characters in the order a left-to-right widget draws them, left to right,
// each bracket as drawn in its run and without the direction controls: text that
// an override or isolate turns around reads as what is drawn.
QString inDrawnOrder(const QString &text)
{
    thread_local const std::unique_ptr<UBiDi, BidiCloser> bidi(ubidi_open());
    if (!bidi || text.isEmpty())
        return text;
    UErrorCode status = U_ZERO_ERROR;
    ubidi_setPara(bidi.get(), icuText(text), int32_t(text.size()), UBIDI_LTR, nullptr, &status);
    if (U_FAILURE(status))
        return text;
    return icuWritten(text, [&](UChar *out, int32_t size, UErrorCode &error) {
        return ubidi_writeReordered(bidi.get(), out, size, UBIDI_DO_MIRRORING | UBIDI_REMOVE_BIDI_CONTROLS, &error);
    });
}

// What draws as a blank: white space of any kind, and the braille blank.
bool drawsBlank(char32_t c)
{
    return u_isUWhiteSpace(UChar32(c)) || c == 0x2800;
}

// The visible characters, each run of blanks as one blank, none at either end.
QString visibleOnly(const QString &text)
{
    QString kept;
    kept.reserve(text.size());
    bool blank = false;
    for (const char32_t c : text.toUcs4()) {
        if (drawsBlank(c)) {
            blank = !kept.isEmpty();
            continue;
        }
        if (drawsNothing(c))
            continue;
        if (blank)
            kept += QLatin1Char(' ');
        blank = false;
        kept += QString::fromUcs4(&c, 1);
    }
    return kept;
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
    return icuWritten(text, [&](UChar *out, int32_t size, UErrorCode &error) {
        return uspoof_getSkeleton(checker.get(), 0, icuText(text), int32_t(text.size()), out, size, &error);
    });
}

// Without a GUI application there are no fonts to draw with (a tool or test that
// never shows a window): the text is folded as its characters suggest it draws.
QString foldedAsCharacters(const QString &label)
{
    QString text = visibleOnly(inDrawnOrder(decomposed(asIconText(label))));
    // Dots that "…" decomposed to, or that stood apart until what drew nothing went.
    text.remove(QStringLiteral("..."));
    return skeleton(withoutTrailingDots(text));
}

// The text a widget shows for a label: a button shows its action's icon text,
// which drops what QAction drops; the others show the text as it is.
QString shownText(const QString &label, DrawnIn where)
{
    if (where != DrawnIn::BarButton)
        return label;
    QAction action(label);
    return action.iconText();
}

// Each letter drawn as the letter the skeleton takes it for, where the two draw no
// more than a pixel or two apart in this font: shapes that hinting or a stroke's
// end tell apart only under a loupe, and letters of another script that the font
// draws alike but does not kern with their neighbours.
constexpr qsizetype lookAlikePixels = 2;

QString withLookAlikes(const QString &text, const DrawnPlace &place, QHash<char32_t, QString> &alike)
{
    DrawnPlace whole = place;
    whole.width = 0;
    const QFontMetrics metrics(place.font);
    QString drawn;
    drawn.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        auto found = alike.find(c);
        if (found == alike.end()) {
            const QString letter = QString::fromUcs4(&c, 1);
            const QString shape = skeleton(letter);
            // A letter drawn exactly as the one it is taken for is drawn as it too:
            // beside letters of that one's script it is kerned as that one would be.
            // What draws nothing stays so, whatever the table reads it as. A letter no
            // font has is drawn as the same box as every other such letter, however
            // near the box comes to the letter the table reads it as.
            const QImage drawn =
                shape == letter || !metrics.inFontUcs4(uint(c)) ? QImage() : drawnImage(letter, whole);
            const bool near = !drawn.isNull() && pixelsApart(drawn, drawnImage(shape, whole)) <= lookAlikePixels;
            found = alike.insert(c, near ? shape : letter);
        }
        drawn += *found;
    }
    return drawn;
}

struct DrawnKeys {
    int generation = -1;
    std::array<DrawnPlace, drawnInKinds> places;
    std::array<QString, drawnInKinds> fonts;
    // Each text's drawing's digest, by place, and by depth where the place cuts.
    std::array<QHash<QString, QString>, drawnInKinds> whole;
    QHash<int, QHash<QString, QString>> cut;
    QHash<QString, QHash<char32_t, QString>> alike;  // by font: each letter as drawn
};

// `cut`: as the widget cuts it at `depth` now; else whole, as a wider widget shows it.
QString drawnKey(const QString &label, DrawnIn where, int depth, bool cut)
{
    // Every judgement draws each name and label of two documents, mostly the same
    // ones, with the same fonts and widths as the last one.
    thread_local DrawnKeys known;
    if (const int generation = drawnPlacesGeneration(); generation != known.generation) {
        for (std::size_t i = 0; i < drawnInKinds; ++i) {
            known.places.at(i) = drawnPlace(DrawnIn(i));
            known.fonts.at(i) = known.places.at(i).font.key();
            known.whole.at(i).clear();
        }
        known.cut.clear();
        known.generation = generation;
    }
    DrawnPlace place = known.places.at(std::size_t(where));
    if (place.width > 0 && cut)
        place.width = std::max(1, place.width - depth * place.indent);
    else
        place.width = 0;
    QHash<QString, QString> &keys =
        place.width > 0 ? known.cut[int(where) << 16 | std::clamp(depth, 0, 0xffff)] : known.whole.at(std::size_t(where));
    if (const auto found = keys.constFind(label); found != keys.constEnd())
        return *found;
    if (keys.size() > 8192)
        keys.clear();
    const QString text = withLookAlikes(shownText(label, where), place, known.alike[known.fonts.at(std::size_t(where))]);
    return *keys.insert(label, drawnDigest(drawnImage(text, place)));
}

bool drawsWithFonts()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
}

} // namespace

bool drawsNothing(char32_t c)
{
    const auto character = UChar32(c);
    if (u_hasBinaryProperty(character, UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
        return true;
    switch (u_charType(character)) {
    case U_FORMAT_CHAR:
    case U_CONTROL_CHAR:
    // A mark is drawn over or under the letter before it, where an added one, or
    // one letter with its mark in place of another, is easily missed.
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
        return true;
    default:
        return false;
    }
}

QString labelAsDrawn(const QString &label, DrawnIn where)
{
    if (drawsWithFonts())
        return drawnKey(label, where, 0, false);
    thread_local QHash<QString, QString> known;
    if (const auto found = known.constFind(label); found != known.constEnd())
        return *found;
    if (known.size() > 8192)
        known.clear();
    return *known.insert(label, foldedAsCharacters(label));
}

namespace {

QStringList levelsOf(const QString &folder)
{
    return folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// A path of tree levels, whole and, where the tree cuts one of them now, as cut.
QStringList treeHandles(const QStringList &levels)
{
    QStringList whole;
    QStringList cut;
    for (const QString &level : levels) {
        whole << labelAsDrawn(level, DrawnIn::TreeRow);
        if (drawsWithFonts())
            cut << drawnKey(level, DrawnIn::TreeRow, int(cut.size()), true);
    }
    QStringList handles{whole.join(QLatin1Char('/'))};
    if (const QString asCut = cut.join(QLatin1Char('/')); !cut.isEmpty() && asCut != handles.first())
        handles << asCut;
    return handles;
}

} // namespace

QStringList labelHandles(const QString &label, DrawnIn where)
{
    return where == DrawnIn::TreeRow ? treeHandles({label}) : QStringList{labelAsDrawn(label, where)};
}

QStringList folderHandles(const QString &folder)
{
    return treeHandles(levelsOf(folder));
}

QStringList entryHandles(const QString &label, const QString &folder)
{
    return treeHandles(levelsOf(folder) << label);
}

QStringList sessionPathHandles(const QJsonObject &session)
{
    return entryHandles(session.value("name").toString(), session.value("folder").toString());
}
