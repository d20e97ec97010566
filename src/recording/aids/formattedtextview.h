#pragma once

// The notes' rich-text editor: bold, italic and single underline on a selection; bulleted and
// numbered lists typed as "* " and "1. ", continued on Return, ended by Return on an empty item,
// renumbered by themselves and hung with an indent; a marker is deleted as a whole; one text
// size for the whole text; a paste keeps only bold, italic and single underline.
//
// List markers are ordinary characters at the start of their paragraph ("• " or "12. "). A list
// item whose marker was taken away keeps an invisible placeholder, the zero-width space U+200B,
// so its paragraph keeps the view's font and colour and loses the list indent. Structural edits
// are single undo steps. Main thread.

#include <QColor>
#include <QTextEdit>

#include <optional>
#include <utility>
#include <vector>

class FormattedTextView : public QTextEdit
{
    Q_OBJECT

public:
    // What a paragraph is, judged from its text.
    struct ListLine
    {
        enum class Kind { none, bullet, numbered };
        Kind kind = Kind::none;
        qint64 number = 0; // the item number; 1 for bullets, 0 for none
        bool isEmptyItem = false; // nothing but white space after the marker
        bool operator==(const ListLine &) const = default;
    };
    using Range = std::pair<int, int>; // start, length (UTF-16 units)

    static const QString emptyString; // U+200B
    static const QString placeHolderString; // "Start typing or paste text here..."
    static constexpr double indentation = 10;

    explicit FormattedTextView(QWidget *parent = nullptr);

    static ListLine listLine(const QString &paragraph);
    // The marker ranges of every paragraph of a text.
    static std::vector<Range> markerRanges(const QString &text);

    double currentFontSize() const { return m_fontSize; }
    void setFontSize(double size);
    QColor currentColor() const { return m_colour; }
    void setCurrentColor(const QColor &colour);

    // Each flips its style on every run of the range separately; an empty range does nothing.
    void toggleBold(int start, int length);
    void toggleItalic(int start, int length);
    void toggleUnderline(int start, int length);

    // Gives the caret's paragraph the plain style and drops its placeholder once it holds more.
    void resetParagraphFormatting();
    // Counts every run of numbered paragraphs 1, 2, 3 … and restyles every marker.
    void renumberLists();
    const std::vector<Range> &nonSelectableRanges() const { return m_markers; }

    // The base font: the notes font at the current size.
    QFont baseFont() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    QTextCharFormat baseFormat() const;
    QTextCharFormat markerFormat(bool bullet) const;
    void styleListItem(const QTextBlock &block, const QString &oldMarker, const QString &newMarker,
                       bool bullet);
    void insertListMarker(bool bullet, int from, int length);
    bool handleReturn();
    bool handleDelete(bool backwards);
    void continueList(ListLine::Kind kind, qint64 number);
    void removeMarker(const QTextBlock &block, const ListLine &line);
    void insertCleanText(const QTextDocumentFragment &fragment, const QString &plain);
    void toggleCharacter(int start, int length, const std::function<void(QTextCharFormat &)> &flip);
    void scheduleRenumber(int ms);

    double m_fontSize = 16;
    QColor m_colour = Qt::white;
    std::vector<Range> m_markers;
};
