/*
 * A plain-text editor that can colour its contents as code or Markdown and show line numbers
 * beside them. Each contentsChanged signal leads to recolour(), which has the whole text
 * classified but updates only the blocks whose styles differ from the last pass. Formats go to the
 * block layouts, not into the document, so the text and its undo history stay plain. The ruler
 * asks the view for its width and its painting, and updateMargins() reserves the space it stands
 * in.
 */
#include "prefs/window/notetextview.h"

#include "prefs/window/notecodecolours.h"
#include "prefs/window/notemarkdowncolours.h"

#include <QFont>
#include <QPaintEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextLayout>

// The column of line numbers beside the text; the view paints it.
class NoteLineNumberRuler : public QWidget
{
public:
    explicit NoteLineNumberRuler(NoteTextView *view)
        : QWidget(view)
        , m_view(view)
    {
        setObjectName(QStringLiteral("noteLineNumbers"));
    }
    QSize sizeHint() const override { return {m_view->lineNumberRulerWidth(), 0}; }

protected:
    void paintEvent(QPaintEvent *event) override { m_view->paintLineNumbers(event); }

private:
    // Also the ruler's parent widget, which deletes it, so the pointer stays valid while the ruler
    // is in use.
    NoteTextView *m_view;
};

NoteTextView::NoteTextView(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("noteTextView"));
    // updateMargins() dereferences the ruler, so it has to be created before the calls below.
    m_ruler = new NoteLineNumberRuler(this);
    m_ruler->hide();
    updateMargins();
    setHighlightType(0);
    connect(document(), &QTextDocument::contentsChanged, this, [this] { recolour(); });
    connect(this, &QPlainTextEdit::blockCountChanged, this, [this] { updateMargins(); });
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect &rect, int dy) {
        if (!m_lineNumbersVisible)
            return;
        // A scroll moves the pixels already painted; otherwise only the strip beside the changed
        // area is repainted.
        if (dy != 0)
            m_ruler->scroll(0, dy);
        else
            m_ruler->update(0, rect.y(), m_ruler->width(), rect.height());
    });
}

QWidget *NoteTextView::lineNumberRuler() const
{
    return m_ruler;
}

void NoteTextView::setLineNumbersVisible(bool visible)
{
    // Set before updateMargins(), which reads it through lineNumberRulerWidth().
    m_lineNumbersVisible = visible;
    m_ruler->setVisible(visible);
    updateMargins();
}

int NoteTextView::lineNumberRulerWidth() const
{
    if (!m_lineNumbersVisible)
        return 0;
    // Room for at least two digits, so the text doesn't shift when a note reaches ten lines. With
    // digits 7 pixels wide, 5 lines give 10 + 7 * 2 = 24 and 1000 lines give 10 + 7 * 4 = 38.
    const int digits = int(QString::number(std::max(1, blockCount())).size());
    return 10 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * std::max(2, digits);
}

void NoteTextView::updateMargins()
{
    setViewportMargins(5 + lineNumberRulerWidth(), 10, 5, 10);
    const QRect area = contentsRect();
    m_ruler->setGeometry(area.left(), area.top(), lineNumberRulerWidth(), area.height());
}

void NoteTextView::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    updateMargins();
}

QList<int> NoteTextView::visibleLineNumbers() const
{
    QList<int> numbers;
    QTextBlock block = firstVisibleBlock();
    qreal top = blockBoundingGeometry(block).translated(contentOffset()).top();
    while (block.isValid() && top <= viewport()->height()) {
        if (block.isVisible())
            numbers.append(block.blockNumber() + 1);
        top += blockBoundingRect(block).height();
        block = block.next();
    }
    return numbers;
}

void NoteTextView::paintLineNumbers(QPaintEvent *event)
{
    QPainter painter(m_ruler);
    painter.fillRect(event->rect(), palette().color(QPalette::AlternateBase));
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.setFont(font());
    // The ruler starts at the viewport's top margin; the blocks are placed from there.
    const int offset = viewport()->geometry().top() - contentsRect().top();
    QTextBlock block = firstVisibleBlock();
    qreal top = blockBoundingGeometry(block).translated(contentOffset()).top() + offset;
    const int width = m_ruler->width() - 5;
    while (block.isValid() && top <= event->rect().bottom()) {
        const qreal height = blockBoundingRect(block).height();
        // Blocks above the area to repaint are skipped. The box is one text row high, so the
        // number of a wrapped block stands beside its first row.
        if (block.isVisible() && top + height >= event->rect().top())
            painter.drawText(QRectF(0, top, width, fontMetrics().height()),
                             Qt::AlignRight | Qt::AlignVCenter,
                             QString::number(block.blockNumber() + 1));
        top += height;
        block = block.next();
    }
}

// 0 is plain text, 1 is code and 2 is Markdown. The type is stored first because recolour() reads
// it.
void NoteTextView::setHighlightType(int type)
{
    m_highlightType = type;
    QFont font;
    if (type == 0) {
        font = QFont(QStringLiteral("Helvetica Neue"), 12);
    } else if (type == 1 || type == 2) {
        font = QFont(QStringLiteral("Menlo"), type == 1 ? 11 : 12);
        font.setStyleHint(QFont::Monospace);
    } else {
        return;
    }
    setFont(font);
    recolour();
}

static_assert(sizeof(NoteCodeColours::Kind) == 1 && sizeof(NoteMarkdownColours::Kind) == 1,
              "the colouring is read as one byte per character");

void NoteTextView::recolour()
{
    // A call that arrives while a pass is running returns at once, so a change signalled during
    // the pass cannot start another.
    if (m_recolouring)
        return;
    m_recolouring = true;
    QTextDocument *doc = document();
    const QString text = doc->toPlainText();
    // One style per character (0: drawn as plain text) and the format of each style. Both kinds
    // of colouring give one byte per character, kept in the view from one edit to the next.
    const unsigned char *styles = nullptr;
    qsizetype styleCount = 0;
    // formats[k] belongs to the kind with value k, and entry 0 stands for Plain. Both loops below
    // must therefore run to the last enumerator of their Kind; a style beyond the list is skipped
    // when the ranges are built.
    QVector<QTextCharFormat> formats(1);
    if (m_highlightType == 1) {
        QFont bold(QStringLiteral("Menlo"), 12);
        bold.setStyleHint(QFont::Monospace);
        bold.setBold(true);
        for (int k = 1; k <= int(NoteCodeColours::Kind::Comment); ++k) {
            const auto kind = NoteCodeColours::Kind(k);
            QTextCharFormat format;
            format.setForeground(NoteCodeColours::colour(kind));
            if (NoteCodeColours::bold(kind))
                format.setFont(bold);
            formats.append(format);
        }
        NoteCodeColours::classify(text, m_codeKinds);
        styles = reinterpret_cast<const unsigned char *>(m_codeKinds.constData());
        styleCount = m_codeKinds.size();
    } else if (m_highlightType == 2) {
        for (int k = 1; k <= int(NoteMarkdownColours::Kind::Table); ++k) {
            const auto kind = NoteMarkdownColours::Kind(k);
            QTextCharFormat format;
            format.setForeground(NoteMarkdownColours::colour(kind));
            switch (NoteMarkdownColours::face(kind)) {
            case NoteMarkdownColours::Face::Bold:
                format.setFontWeight(QFont::Bold);
                break;
            case NoteMarkdownColours::Face::Italic:
                format.setFontItalic(true);
                break;
            case NoteMarkdownColours::Face::SerifItalic:
                format.setFontFamilies({QStringLiteral("Georgia"), QStringLiteral("DejaVu Serif")});
                format.setFontItalic(true);
                break;
            case NoteMarkdownColours::Face::Regular:
                break;
            }
            formats.append(format);
        }
        m_markdownKinds = NoteMarkdownColours::classify(text);
        styles = reinterpret_cast<const unsigned char *>(m_markdownKinds.constData());
        styleCount = m_markdownKinds.size();
    }
    // Without colouring there is no array and styleCount is 0, so `styles` is given a real address
    // for the zero-length hash.
    static const unsigned char none = 0;
    if (!styles)
        styles = &none;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        QList<QTextLayout::FormatRange> ranges;
        const qsizetype start = block.position();
        // block.length() counts the separator that ends the block, which needs no style here. With
        // styleCount 0, `end` is 0 and can lie before `start`, hence the min and max in the hash.
        const qsizetype end = std::min<qsizetype>(start + block.length() - 1, styleCount);
        // A line whose styles are the ones it was drawn with keeps its formats: one keystroke
        // rebuilds the lines it changed, not the whole note.
        const int stamp = int(qHashBits(styles + std::min(start, end),
                                        size_t(std::max<qsizetype>(end - start, 0)),
                                        size_t(m_highlightType) + 1)
                              & 0x7fffffff);
        // The mask keeps the stamp from being negative, so it never equals -1, the state of a
        // block not yet stamped. The type is part of the hash seed, so that switching it makes the
        // lines be looked at again.
        if (block.userState() == stamp)
            continue;
        block.setUserState(stamp);
        for (qsizetype i = start; i < end;) {
            const unsigned char style = styles[i];
            qsizetype run = i + 1;
            while (run < end && styles[run] == style)
                ++run;
            if (style != 0 && style < formats.size()) {
                QTextLayout::FormatRange range;
                range.start = int(i - start);
                range.length = int(run - i);
                range.format = formats.at(style);
                ranges.append(range);
            }
            i = run;
        }
        // The stamp follows the line's length, but the ranges may stay the same: as code, "int x"
        // and "int xy" both give one range with start 0 and length 3, and nothing has to be laid
        // out again. When they differ, markContentsDirty() makes the document lay out the block
        // with its new formats.
        if (block.layout()->formats() != ranges) {
            block.layout()->setFormats(ranges);
            doc->markContentsDirty(block.position(), block.length());
        }
    }
    m_recolouring = false;
}

// Emptying the document emits contentsChanged, so recolour() runs without a call here.
void NoteTextView::clear()
{
    QPlainTextEdit::clear();
}
