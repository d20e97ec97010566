/*
 * Runs a rich-text editor in which a list exists only as marker characters at the start of
 * paragraphs, with no Qt list objects behind it. Key presses and pastes edit the document through
 * cursors and then lead to renumberLists(), which reads each paragraph again with listLine() and
 * hands the list items to styleListItem(). Deletions that the base class carries out are followed
 * by a delayed renumbering instead. m_markers holds the marker ranges that handleDelete()
 * consults; it is rebuilt on caret moves and at the end of each renumbering. Character formats
 * come from baseFormat(), so size and font start from one place.
 */
#include "recording/aids/formattedtextview.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMimeData>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTimer>

#include <limits>
#include <tuple>

const QString FormattedTextView::emptyString = QString(QChar(0x200B));
const QString FormattedTextView::placeHolderString
    = QStringLiteral("Start typing or paste text here\u2026");

namespace {

// Two UTF-16 units long; the literal 2 in listLine() and markerRanges() is this length and must
// change with it.
const QString kBullet = QStringLiteral("\u2022 ");

// Matches digits, a full stop and exactly one white-space character, so "12.  x" yields "12. " and
// leaves the second space in the text. The expression is built once, on first use.
const QRegularExpression &numberedPrefix()
{
    static const QRegularExpression re(QStringLiteral("^[0-9]+\\.\\s"));
    return re;
}

// Undoes the hanging indent of a list item: both the left margin and the negative first-line
// indent have to go back to zero.
QTextBlockFormat plainParagraph()
{
    QTextBlockFormat format;
    format.setLeftMargin(0);
    format.setTextIndent(0);
    return format;
}

// The marker at the start of a list paragraph, as it stands in the text.
QString markerOf(const QString &paragraph, const FormattedTextView::ListLine &line)
{
    if (line.kind == FormattedTextView::ListLine::Kind::bullet)
        return kBullet;
    // Read from the text and not rebuilt from line.number: "07. " has the number 7 but is four
    // characters long, and callers replace or remove exactly that many.
    if (line.kind == FormattedTextView::ListLine::Kind::numbered)
        return numberedPrefix().match(paragraph).captured(0);
    return {};
}

} // namespace

FormattedTextView::FormattedTextView(QWidget *parent)
    : QTextEdit(parent)
{
    setAcceptRichText(true);
    setUndoRedoEnabled(true);
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(false);
    setPlaceholderText(placeHolderString);
    setFont(baseFont());
    document()->setDefaultFont(baseFont());
    setCurrentCharFormat(baseFormat());
    // The marker ranges follow every caret move; a changed count means lists changed shape.
    connect(this, &QTextEdit::cursorPositionChanged, this, [this] {
        // Offsets in the plain text equal document positions, since a paragraph end counts as one
        // character in both.
        const auto markers = markerRanges(toPlainText());
        const bool changed = markers.size() != m_markers.size();
        // Stored before renumberLists() runs. Renumbering can move the caret and re-enter this
        // slot, which then finds an equal count and stops.
        m_markers = markers;
        if (changed)
            renumberLists();
    });
}

// Starts from the application's font, so the family follows it; weight and slant are cleared so
// that a bold application font does not make plain text bold.
QFont FormattedTextView::baseFont() const
{
    QFont font = QApplication::font();
    font.setPointSizeF(m_fontSize);
    font.setBold(false);
    font.setItalic(false);
    return font;
}

// Sets no text colour on purpose of effect: such text is drawn in the palette's colour, which is
// how setCurrentColor() recolours it without editing the document.
QTextCharFormat FormattedTextView::baseFormat() const
{
    QTextCharFormat format;
    format.setFont(baseFont());
    format.setFontUnderline(false);
    return format;
}

// Numbers use the plain look. Bullets are bold and 5 points larger, so at the initial size of 16 a
// bullet is drawn at 21.
QTextCharFormat FormattedTextView::markerFormat(bool bullet) const
{
    QTextCharFormat format = baseFormat();
    if (bullet) {
        QFont font = QApplication::font();
        font.setPointSizeF(m_fontSize + 5);
        font.setBold(true);
        format.setFont(font);
    }
    return format;
}

// Looks at the first non-empty line only. "12. milk" gives numbered, 12, not empty; "3. " gives
// numbered, 3, empty. The white-space test does not count the U+200B placeholder as white space,
// so an item holding one is not empty.
FormattedTextView::ListLine FormattedTextView::listLine(const QString &paragraph)
{
    const QStringList pieces = paragraph.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return {};
    const QString &first = pieces.first();
    const QRegularExpressionMatch match = numberedPrefix().match(first);
    if (match.hasMatch()) {
        QString digits = match.captured(0).trimmed();
        digits.chop(1);
        bool ok = false;
        // Digits beyond the qint64 range fail here, and the paragraph then counts as plain text.
        const qint64 n = digits.toLongLong(&ok);
        if (!digits.isEmpty() && ok)
            return {ListLine::Kind::numbered, n,
                    first.mid(match.capturedLength()).trimmed().isEmpty()};
    }
    if (first.startsWith(kBullet))
        return {ListLine::Kind::bullet, 1, first.mid(2).trimmed().isEmpty()};
    return {};
}

// Walks the text with a running offset. For "1. a", a newline and "• b" it returns (0, 3) and (5,
// 2).
std::vector<FormattedTextView::Range> FormattedTextView::markerRanges(const QString &text)
{
    std::vector<Range> out;
    int start = 0;
    for (const QString &paragraph : text.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = numberedPrefix().match(paragraph);
        if (match.hasMatch())
            out.emplace_back(start, match.capturedLength());
        else if (paragraph.startsWith(kBullet))
            out.emplace_back(start, 2);
        // The extra 1 is the newline that split() dropped.
        start += static_cast<int>(paragraph.size()) + 1;
    }
    return out;
}

// Swaps the marker text and sets the hanging indent. oldMarker must be exactly what stands at the
// start of the block, because its length decides how much is replaced. When nothing would change
// it returns early, so repeated renumbering does not keep adding edits to the document.
void FormattedTextView::styleListItem(const QTextBlock &block, const QString &oldMarker,
                                      const QString &newMarker, bool bullet)
{
    const QTextCharFormat marker = markerFormat(bullet);
    // Measured in the marker's own font, as a bullet is larger and bolder than the text after it.
    const double width = QFontMetricsF(marker.font()).horizontalAdvance(newMarker);
    // An item already styled for this marker and size is left as it is.
    if (oldMarker == newMarker
        && qFuzzyCompare(block.blockFormat().leftMargin(), width + indentation)
        && block.begin() != block.end()
        && block.begin().fragment().charFormat().font() == marker.font())
        return;
    QTextCursor cursor(block);
    cursor.setPosition(block.position());
    cursor.setPosition(block.position() + static_cast<int>(oldMarker.size()),
                       QTextCursor::KeepAnchor);
    // The marker's last character, its space, is written in the base format. Text typed after it
    // takes the format of the character before the caret, and so does not come out in the bullet's
    // large bold font.
    cursor.insertText(newMarker.chopped(1), marker);
    cursor.insertText(newMarker.right(1), baseFormat());
    // Starting from the present format keeps the paragraph's other properties. With a marker 24
    // wide, the margin is 34 and the indent -24: the first line starts at 10 and wrapped lines at
    // 34, level with the item's text.
    QTextBlockFormat format = block.blockFormat();
    format.setLeftMargin(width + indentation);
    format.setTextIndent(-width);
    cursor.setBlockFormat(format);
}

// Goes through the whole document, so a change anywhere corrects later items too. The typed
// numbers are not kept: a list that begins with "5. " becomes "1. ".
void FormattedTextView::renumberLists()
{
    QTextCursor edit(document());
    // Joins the edit made just before, so one undo takes back both that edit and the renumbering
    // it caused.
    edit.joinPreviousEditBlock();
    qint64 counter = 1;
    bool previousNumbered = false;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        // Counts on only when the paragraph before was numbered. Numbered, numbered, plain,
        // numbered gives 1, 2, none, 1. At the qint64 maximum it starts again at 1 instead of
        // overflowing.
        counter
            = previousNumbered && counter < std::numeric_limits<qint64>::max() ? counter + 1 : 1;
        const QString text = block.text();
        const ListLine line = listLine(text);
        switch (line.kind) {
        case ListLine::Kind::none:
            previousNumbered = false;
            break;
        case ListLine::Kind::bullet:
            previousNumbered = false;
            styleListItem(block, kBullet, kBullet, true);
            break;
        case ListLine::Kind::numbered:
            previousNumbered = true;
            styleListItem(block, markerOf(text, line),
                          QString::number(counter) + QStringLiteral(". "), false);
            break;
        }
    }
    edit.endEditBlock();
    // Going from "9. " to "10. " shifts all later positions, so the ranges are rebuilt once the
    // edits are done.
    m_markers = markerRanges(toPlainText());
}

// The delay lets the base class delete first: handleDelete() schedules this before the text has
// changed. With this as the context object, a pending call is dropped if the view is destroyed.
void FormattedTextView::scheduleRenumber(int ms)
{
    QTimer::singleShot(ms, this, [this] { renumberLists(); });
}

// Replaces the typed "*" or "1." with a full marker. The marker brings its own space, which is why
// keyPressEvent() does not pass the space key on.
void FormattedTextView::insertListMarker(bool bullet, int from, int length)
{
    const QString marker = bullet ? kBullet : QStringLiteral("1. ");
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    cursor.setPosition(from);
    cursor.setPosition(from + length, QTextCursor::KeepAnchor);
    cursor.insertText(marker, baseFormat());
    cursor.endEditBlock();
    const int caret = from + static_cast<int>(marker.size());
    renumberLists();
    // characterCount() includes the final paragraph separator, so the last valid caret position is
    // one less.
    cursor.setPosition(std::min(caret, document()->characterCount() - 1));
    setTextCursor(cursor);
}

// Puts a marker on the paragraph holding the caret, which handleReturn() has just created. The
// number must be below the qint64 maximum, as one is added to it; the caller checks this. After
// item 9 the marker is "10. ", and the caret goes four characters into the block.
void FormattedTextView::continueList(ListLine::Kind kind, qint64 number)
{
    const QString marker = kind == ListLine::Kind::bullet
        ? kBullet
        : QString::number(number + 1) + QStringLiteral(". ");
    QTextCursor cursor = textCursor();
    const QTextBlock block = cursor.block();
    cursor.beginEditBlock();
    // Text carried into the new item takes the plain look.
    cursor.setPosition(block.position());
    // A block's length includes its separator; leaving that out keeps the selection inside this
    // paragraph.
    cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
    cursor.setCharFormat(baseFormat());
    cursor.setPosition(block.position());
    cursor.insertText(marker, baseFormat());
    cursor.endEditBlock();
    const int caret = block.position() + static_cast<int>(marker.size());
    renumberLists();
    cursor.setPosition(caret);
    setTextCursor(cursor);
}

// Turns a list item into a plain paragraph that starts with the placeholder. The line must be the
// listLine() result for this same block. Removing the marker of item 2 in a list of three leaves
// 1, plain text, 1, because the run of numbers is broken.
void FormattedTextView::removeMarker(const QTextBlock &block, const ListLine &line)
{
    // Only the marker itself goes, wherever the caret stands.
    const QString marker = markerOf(block.text(), line);
    QTextCursor cursor(block);
    cursor.beginEditBlock();
    cursor.setBlockFormat(plainParagraph());
    cursor.setPosition(block.position());
    cursor.setPosition(block.position() + static_cast<int>(marker.size()), QTextCursor::KeepAnchor);
    cursor.insertText(emptyString, baseFormat());
    cursor.endEditBlock();
    renumberLists();
    // Just behind the placeholder, which is one character long.
    cursor.setPosition(block.position() + 1);
    setTextCursor(cursor);
}

// Returns true when the key has been dealt with. With a selection it returns false and the base
// class replaces the selected text.
bool FormattedTextView::handleReturn()
{
    QTextCursor cursor = textCursor();
    if (cursor.hasSelection())
        return false;
    const QTextBlock block = cursor.block();
    const ListLine line = listLine(block.text());
    if (line.kind != ListLine::Kind::none && line.isEmptyItem) {
        removeMarker(block, line); // ends the list; no new line
        return true;
    }
    cursor.beginEditBlock();
    // A list item's block format carries its hanging indent, so the new paragraph starts plain and
    // is given its own indent when continueList() renumbers. Splitting plain text keeps the
    // paragraph's format.
    cursor.insertBlock(line.kind == ListLine::Kind::none ? block.blockFormat() : plainParagraph(),
                       baseFormat());
    // A fresh empty last line holds the placeholder, the view's look and no indent.
    if (line.kind == ListLine::Kind::none && cursor.atEnd() && cursor.block().text().isEmpty()) {
        cursor.setBlockFormat(plainParagraph());
        cursor.insertText(emptyString, baseFormat());
    }
    cursor.endEditBlock();
    // Must come before continueList(), which finds the new paragraph through textCursor().
    setTextCursor(cursor);
    // The largest item number has no successor: the list simply ends there.
    if (line.kind == ListLine::Kind::bullet
        || (line.kind == ListLine::Kind::numbered
            && line.number < std::numeric_limits<qint64>::max()))
        continueList(line.kind, line.number);
    return true;
}

// Returns true if the deletion was done here, false if the base class is to do it. Cases that may
// join paragraphs schedule a renumbering, since list runs can merge.
bool FormattedTextView::handleDelete(bool backwards)
{
    QTextCursor cursor = textCursor();
    if (cursor.hasSelection()) {
        // Selected text marks paragraph ends with U+2029, not with a newline.
        if (cursor.selectedText().contains(QChar::ParagraphSeparator))
            scheduleRenumber(100);
        return false;
    }
    // The character about to go: with the caret at 5, Backspace takes index 4 and Delete takes
    // index 5.
    const int index = backwards ? cursor.position() - 1 : cursor.position();
    // The document's final separator cannot be deleted, so the last index is left out.
    if (index < 0 || index >= document()->characterCount() - 1)
        return false;
    const QChar gone = document()->characterAt(index);
    if (gone == QChar::ParagraphSeparator) {
        scheduleRenumber(100);
        return false;
    }
    if (gone == emptyString.at(0)) {
        // The placeholder goes together with the character before it, when there is one.
        cursor.setPosition(std::max(0, index - 1));
        // With the placeholder at index 4, positions 3 to 5 are removed. If the character before
        // is a paragraph separator, the otherwise empty line disappears with one key press.
        cursor.setPosition(index + 1, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        setTextCursor(cursor);
        scheduleRenumber(100);
        return true;
    }
    // Deleting one character of a marker removes the whole marker. A range (20, 4) covers indexes
    // 20 to 23; index 24 is already the item's text.
    for (const auto &[start, length] : m_markers) {
        if (index < start || index >= start + length)
            continue;
        const QTextBlock block = document()->findBlock(index);
        // Checked again because markerRanges() also accepts numbers too large for qint64. Those
        // are not list items here and are deleted character by character.
        const ListLine line = listLine(block.text());
        if (line.kind == ListLine::Kind::none)
            break;
        removeMarker(block, line);
        return true;
    }
    return false;
}

void FormattedTextView::keyPressEvent(QKeyEvent *event)
{
    // Shift and the keypad flag are ignored, so Shift+Return and the keypad's Enter act like
    // Return. Other modifiers, such as Ctrl, go straight to the base class.
    const Qt::KeyboardModifiers mods
        = event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
    if (mods == Qt::NoModifier) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            if (handleReturn())
                return;
        } else if (event->key() == Qt::Key_Backspace) {
            if (handleDelete(true))
                return;
        } else if (event->key() == Qt::Key_Delete) {
            if (handleDelete(false))
                return;
        } else if (event->text() == QLatin1String(" ") && !textCursor().hasSelection()) {
            // The caret position can index the plain text directly, as both count a paragraph end
            // as one character.
            const int c = textCursor().position();
            const QString text = toPlainText();
            if (c >= 2 && text.mid(c - 2, 2) == QLatin1String("1.")
                && listLine(textCursor().block().text()).kind == ListLine::Kind::none) {
                insertListMarker(false, c - 2, 2);
                return;
            }
            if (c >= 1 && text.at(c - 1) == QLatin1Char('*')) {
                insertListMarker(true, c - 1, 1);
                return;
            }
        }
    }
    QTextEdit::keyPressEvent(event);
}

bool FormattedTextView::canInsertFromMimeData(const QMimeData *source) const
{
    return source->hasHtml() || source->hasText() || QTextEdit::canInsertFromMimeData(source);
}

// HTML is preferred over plain text because only it carries the bold, italic and underline that
// are kept.
void FormattedTextView::insertFromMimeData(const QMimeData *source)
{
    if (source->hasHtml()) {
        insertCleanText(QTextDocumentFragment::fromHtml(source->html()), QString());
        return;
    }
    if (source->hasText()) {
        insertCleanText(QTextDocumentFragment(), source->text());
        return;
    }
    QTextEdit::insertFromMimeData(source);
}

// Rebuilds the paste run by run instead of inserting the fragment, which would bring in foreign
// fonts, sizes, colours and block formats. The first pasted line joins the caret's paragraph; each
// later one starts a plain paragraph. Everything, including removal of the selection, is one edit
// block.
void FormattedTextView::insertCleanText(const QTextDocumentFragment &fragment, const QString &plain)
{
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    const auto insertRun = [&](const QString &text, const QTextCharFormat &from) {
        QTextCharFormat format = baseFormat();
        // Weights from DemiBold up become bold; lighter ones become regular.
        const bool bold = from.fontWeight() >= QFont::DemiBold;
        if (bold || from.fontItalic()) {
            QFont font = baseFont();
            font.setBold(bold);
            font.setItalic(from.fontItalic());
            format.setFont(font);
        }
        // A link's underline is its look, not the text's: links come in as plain text.
        format.setFontUnderline(!from.isAnchor()
                                && from.underlineStyle() == QTextCharFormat::SingleUnderline);
        // A line break inside an HTML paragraph arrives as U+2028. Splitting there makes each line
        // a paragraph of its own, which list detection needs.
        const QStringList lines = text.split(QChar::LineSeparator);
        for (int i = 0; i < lines.size(); ++i) {
            if (i > 0)
                cursor.insertBlock(plainParagraph(), baseFormat());
            cursor.insertText(lines.at(i), format);
        }
    };
    if (!fragment.isEmpty()) {
        QTextDocument pasted;
        // The scratch document is there to be walked block by block, which a fragment does not
        // allow.
        QTextCursor(&pasted).insertFragment(fragment);
        bool first = true;
        for (QTextBlock block = pasted.begin(); block.isValid(); block = block.next()) {
            if (!first)
                cursor.insertBlock(plainParagraph(), baseFormat());
            first = false;
            for (auto it = block.begin(); !it.atEnd(); ++it)
                if (it.fragment().isValid())
                    insertRun(it.fragment().text(), it.fragment().charFormat());
        }
    } else {
        const QStringList lines = plain.split(QLatin1Char('\n'));
        for (int i = 0; i < lines.size(); ++i) {
            if (i > 0)
                cursor.insertBlock(plainParagraph(), baseFormat());
            cursor.insertText(lines.at(i), baseFormat());
        }
    }
    cursor.endEditBlock();
    setTextCursor(cursor);
    // Pasted lines that look like list items become ones here: "3. a" and "7. b" pasted into an
    // empty document turn into items 1 and 2.
    renumberLists();
}

// Applies flip to each run on its own, so a range with mixed styles has each part inverted and is
// not made uniform. The range is cut to the document, and the affected text is left selected.
void FormattedTextView::toggleCharacter(int start, int length,
                                        const std::function<void(QTextCharFormat &)> &flip)
{
    if (length <= 0)
        return;
    // Worked out before start is raised to 0, so a start of -3 with length 5 covers 0 to 2, not 0
    // to 5.
    const int end = std::min(start + length, document()->characterCount() - 1);
    start = std::max(0, start);
    if (start >= end)
        return;
    // The runs are read first: changing formats while walking them would merge them.
    std::vector<std::tuple<int, int, QTextCharFormat>> changes;
    for (QTextBlock block = document()->findBlock(start); block.isValid() && block.position() < end;
         block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment run = it.fragment();
            // Cuts the run to the range. For a range of 4 to 10 over runs 0 to 6 and 6 to 12, the
            // changes are 4 to 6 and 6 to 10.
            const int a = std::max(start, run.position());
            const int b = std::min(end, run.position() + run.length());
            if (a >= b)
                continue;
            QTextCharFormat format = run.charFormat();
            flip(format);
            format.setFontPointSize(m_fontSize);
            changes.emplace_back(a, b, format);
        }
    }
    QTextCursor edit(document());
    edit.beginEditBlock();
    for (const auto &[a, b, format] : changes) {
        edit.setPosition(a);
        edit.setPosition(b, QTextCursor::KeepAnchor);
        // Replaces the whole format, which is why each change starts from a copy of the run's own
        // format.
        edit.setCharFormat(format);
    }
    edit.endEditBlock();
    QTextCursor selection(document());
    selection.setPosition(start);
    selection.setPosition(end, QTextCursor::KeepAnchor);
    setTextCursor(selection);
}

// Clears italic in both directions, so a bold italic run ends up regular and upright.
void FormattedTextView::toggleBold(int start, int length)
{
    toggleCharacter(start, length, [](QTextCharFormat &f) {
        const bool bold = f.fontWeight() >= QFont::DemiBold;
        f.setFontWeight(bold ? QFont::Normal : QFont::Bold);
        f.setFontItalic(false);
    });
}

// The counterpart of toggleBold(): the weight goes back to normal whichever way italic is flipped.
void FormattedTextView::toggleItalic(int start, int length)
{
    toggleCharacter(start, length, [](QTextCharFormat &f) {
        const bool italic = f.fontItalic();
        f.setFontItalic(!italic);
        f.setFontWeight(QFont::Normal);
    });
}

// Leaves weight and slant alone, so underline combines with either.
void FormattedTextView::toggleUnderline(int start, int length)
{
    toggleCharacter(start, length, [](QTextCharFormat &f) {
        f.setFontUnderline(f.underlineStyle() != QTextCharFormat::SingleUnderline);
    });
}

// Sizes each run while keeping its other properties. m_fontSize is set first because baseFont()
// and markerFormat() read it during the steps below.
void FormattedTextView::setFontSize(double size)
{
    m_fontSize = size;
    std::vector<std::tuple<int, int, QTextCharFormat>> changes;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment run = it.fragment();
            QTextCharFormat format = run.charFormat();
            format.setFontPointSize(size);
            changes.emplace_back(run.position(), run.position() + run.length(), format);
        }
    QTextCursor edit(document());
    edit.beginEditBlock();
    for (const auto &[a, b, format] : changes) {
        edit.setPosition(a);
        edit.setPosition(b, QTextCursor::KeepAnchor);
        edit.setCharFormat(format);
    }
    edit.endEditBlock();
    document()->setDefaultFont(baseFont());
    // The typing format is set separately, as an empty document has no run that could carry the
    // new size.
    QTextCharFormat typing = currentCharFormat();
    typing.setFontPointSize(size);
    setCurrentCharFormat(typing);
    // The loop above gave bullets the plain text size; this brings back their 5 extra points and
    // fits the indents to the new marker widths.
    renumberLists();
}

// Works through the palette alone, so the text and its undo history stay untouched. The
// placeholder text gets the same colour at 21 % opacity.
void FormattedTextView::setCurrentColor(const QColor &colour)
{
    m_colour = colour;
    QPalette p = palette();
    p.setColor(QPalette::Text, colour);
    QColor faint = colour;
    faint.setAlphaF(0.21f);
    p.setColor(QPalette::PlaceholderText, faint);
    setPalette(p);
}

void FormattedTextView::resetParagraphFormatting()
{
    QTextCursor cursor = textCursor();
    const QTextBlock block = cursor.block();
    const QString text = block.text();
    cursor.beginEditBlock();
    // A paragraph of one character is left as it is: that may be the placeholder itself, which
    // still has to hold the format.
    if (text.size() > 1) {
        const int at = static_cast<int>(text.indexOf(emptyString));
        if (at >= 0) {
            QTextCursor drop(block);
            drop.setPosition(block.position() + at);
            drop.setPosition(block.position() + at + 1, QTextCursor::KeepAnchor);
            drop.removeSelectedText();
        }
    } else if (text.isEmpty()) {
        QTextCursor(block).insertText(emptyString, baseFormat());
    }
    cursor.setBlockFormat(plainParagraph());
    cursor.endEditBlock();
}
