#pragma once

#include <QAbstractScrollArea>
#include <QBitmap>
#include <QByteArray>
#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QPoint>
#include <QRegion>
#include <QRegularExpression>
#include <QSize>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <utility>

#include "terminal/terminal_cell.h"
#include "terminal/terminal_history.h"

class QKeyEvent;

// The terminal screen of a session tab: an emulator screen plus a history of
// lines that scrolled off, drawn into the viewport of a scroll area. The
// emulator (libvterm) stays behind `Vt`, inside the terminal's own files.
// Absolute rows number history and screen together: 0 is the oldest history
// line, history size H + r is screen row r.
class Terminal : public QAbstractScrollArea {
public:
    explicit Terminal(QWidget *parent = nullptr);
    ~Terminal() override;

    // Set by the owner once after construction; an unset callback is not called.
    std::function<void(const QByteArray &)> onInput;  // bytes for the remote side
    std::function<void(int columns, int rows)> onResize;
    std::function<void(const QString &)> onTitle;     // whole title, fragments joined
    std::function<void()> onPasteRequest;
    std::function<void(const QString &)> onAction;    // action TAB argument
    std::function<bool(QKeyEvent *)> isAppShortcut;
    // A bell from the remote side, at most one per 250 ms; what it does is the owner's choice.
    std::function<void()> onBell;

    // Data path: decoded received text (UTF-8) in, one damage flush per call.
    void feed(const QByteArray &bytes);
    void writeVt(const QByteArray &bytes);  // straight to libvterm, nothing applied

    void configure(const QJsonObject &session);
    // Only the key map of the session record last configured, from the next key on.
    void setKeymap(const QString &keymap);
    void setGrid(int rows, int columns);
    void scrollRange();
    void setLocked(bool on);
    void clear(bool withHistory);
    void reset();
    void zoom(int delta);

    TerminalCell cell(int row, int column) const;          // screen row
    TerminalCell absoluteCell(int row, int column) const;  // absolute row
    int historySize() const { return scrollback.size(); }

    // Selection, text and clipboard.
    void selectAll();
    void copySelection();
    QString selectedText() const;
    QString screenText(bool wholeHistory) const;
    QString lineText(int row, QList<int> *columns) const;
    bool selected(int row, int column) const;
    void pasteText(const QString &text, bool bracketed);

    // Mouse and keyboard.
    QPoint cellAt(QPointF point) const;  // x column, y absolute row; nearest cell

    // Find and keyword highlighting.
    bool findText(const QString &text, bool forward, bool regex, bool caseSensitive, bool wholeWord);
    void rebuildHighlights();
    QList<QColor> highlightColours(int row);  // one colour per column, invalid = none

    // The colour a cell's colour is drawn in, under the current settings and palette.
    QColor color(const TerminalColour &colour) const;

    // The last 1 MiB received, raw, for the hex view; the session tab appends each chunk.
    void appendRaw(const QByteArray &bytes)
    {
        rawBytes.append(bytes);
        if (rawBytes.size() > rawCaptureLimit)
            rawBytes.remove(0, rawBytes.size() - rawCaptureLimit);  // Qt moves the start, not the data
    }
    const QByteArray &rawCapture() const { return rawBytes; }
    // Both repaint at once: the phrase comes from the toolbar, iCE colours from the
    // session's setting and from the ANSI-BBS stream.
    void setHighlightPhrase(const QString &phrase);
    void setIceColours(bool on);

    // Read by the session tab and the window; the stream, setGrid and setLocked change them.
    int rows() const { return gridRows; }
    int columns() const { return gridColumns; }
    int cursorRow() const { return cursorAtRow; }  // on the screen, 0-based
    int cursorColumn() const { return cursorAtColumn; }
    bool locked() const { return inputLocked; }

protected:
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    bool focusNextPrevChild(bool next) override;

private:
    struct Image {
        qint64 line = 0;  // absolute line number (droppedLines + row) of its top row
        int column = 0;
        int columns = 0;
        int rows = 0;
        QImage image;        // the drawn part of the picture, at `offset` in it
        QPoint offset;
        QSize size;          // the whole picture, in pixels
        quint32 background = 0;  // ARGB of the rest of the picture; 0 leaves it transparent
    };

    QJsonObject settings;  // the session record last given to configure
    int gridRows = 24;
    int gridColumns = 80;
    int cursorAtRow = 0;
    int cursorAtColumn = 0;
    bool inputLocked = false;
    std::deque<Image> images;
    qint64 droppedLines = 0;
    QByteArray pendingSequence;
    bool columnMode = false;
    int cellWidth = 9;
    int cellHeight = 18;
    int ascent = 14;
    int scrollbackLimit = 10000;
    bool selecting = false;
    QPoint selectionAnchor{-1, -1};  // x column, y absolute row
    QPoint selectionExtent{-1, -1};
    int findColumn = -1;
    int findRow = -1;
    bool blinkOn = true;
    bool blinkSeen = false;
    int vgaHeight = 16;
    QColor palette[16];
    QList<std::pair<QRegularExpression, QColor>> highlightRules;

    // libvterm state, its callback tables and the handlers they reach; terminal_vt.h.
    struct Vt;
    std::unique_ptr<Vt> vt;

    // Screen callbacks, reached through one-line trampolines in terminal.cpp.
    void damaged(int firstRow, int lastRow);
    void cursorMoved(int row, int column, bool visible);
    void propertyChanged(int property, const void *value);
    void bell();
    void resized(int rows, int columns);
    void clearHistory();
    // libvterm's replies and key output.
    void emitBytes(const char *bytes, size_t length);

    // Rendering, 132-column mode and sixel pictures.
    void metrics();
    QRect cursorRect() const;
    bool drawVgaGlyph(QPainter &painter, const QRect &cell, uint codePoint, const QColor &colour,
                      bool underline);
    void setColumnMode(bool on);
    void fitWideFont();
    void placeSixel(const QByteArray &parameters, const QByteArray &data);
    void dropImagesIn(int firstRow, int lastRow);

    static constexpr qsizetype rawCaptureLimit = 1048576;
    QByteArray rawBytes;

    void scanAndWrite(const QByteArray &bytes);
    void mendUtf8(QByteArray &bytes);
    void holdUnfinishedCharacter(QByteArray &bytes);
    void vtWrite(const char *bytes, qsizetype length);
    void dropOldestLine();
    void indexLines(int count);
    void readCursor();
    void resetMarginsKeepingCursor(bool leftRight);
    void sendToHost();
    void blinkTick();
    void damageRows(int firstScreenRow, int lastScreenRow);
    void commitPaint();
    void repaintNow();
    void scrollContentsBy(int dx, int dy) override;
    void sendDirect(const QByteArray &bytes);
    bool copyPasteKey(QKeyEvent *event);
    bool keymapClaims(const QString &keyText) const;
    bool runKeymap(const QString &keyText);
    bool mouseReports(const QMouseEvent *event) const;
    bool reportMouseMove(const QMouseEvent *event);

    bool lastWasCR = false;
    QElapsedTimer bellTimer;
    QString highlightPhrase;
    bool keepImages = false;
    QByteArray pendingUtf8;  // the start of a character the next read finishes
    int savedColumns = 80;
    QFont savedFont;
    int savedVgaHeight = 16;
    int mouseMode = 0;
    // libvterm's own numbers for the shapes (VTERM_PROP_CURSORSHAPE_*).
    enum class CursorShape { Block = 1, Underline = 2, Bar = 3 };
    CursorShape cursorShape = CursorShape::Block;
    bool cursorVisible = true;
    bool cursorBlinkOn = true;
    bool altScreen = false;
    QTimer blinkTimer;
    QColor foreground;
    QColor background;
    QColor cursorColor;
    TerminalHistory scrollback;
    bool ansiBbs = false;
    bool iceColours = false;
    bool vgaFont = false;
    QHash<int, QBitmap> glyphCache;
    QSize glyphCacheSize{-1, -1};
    QFont fonts[16];
    bool fontsExact = false;
    QString highlightKey;
    QHash<QString, QList<QColor>> highlightCache;
    QString highlightCachePhrase;

    // What libvterm's callbacks touched since the last commit; kept as plain
    // numbers because the cursor callback runs for nearly every output line.
    bool feeding = false;
    bool damageAll = false;
    bool cursorDirty = false;
    QRect oldCursorRect;
    int damageFirstRow = -1;
    int damageLastRow = -1;
    qsizetype pendingSixelAt = -1;       // offset of 'q' when pendingSequence holds a sixel string
    qsizetype pendingSearchedTo = 0;     // the held sixel string has no terminator before this
    bool discardingSixel = false;        // an over-long sixel string is being skipped to its end

    // Repaints of the data path are united here and painted at a capped rate:
    // paintSoon restarts with every chunk, paintLatest never does, so a burst
    // paints once and a steady stream paints at a fixed rate.
    QRegion pendingRegion;
    QTimer paintSoon;
    QTimer paintLatest;
    // Replies and keys are collected and handed over once per event-loop turn,
    // so a paste through libvterm does not become one write per character.
    QByteArray hostPending;
    QTimer hostTimer;
};
