#include "prefs/window/notetextview.h"

#include "prefs/window/notecodecolours.h"

#include <QFont>
#include <QTextBlock>
#include <QTextLayout>

NoteTextView::NoteTextView(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("noteTextView"));
    setViewportMargins(5, 10, 5, 10);
    setHighlightType(0);
    connect(document(), &QTextDocument::contentsChanged, this, [this] { recolour(); });
}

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

void NoteTextView::recolour()
{
    if (m_recolouring)
        return;
    m_recolouring = true;
    QTextDocument *doc = document();
    const QString text = doc->toPlainText();
    QVector<NoteCodeColours::Kind> kinds;
    if (m_highlightType == 1)
        kinds = NoteCodeColours::classify(text);
    QFont bold(QStringLiteral("Menlo"), 12);
    bold.setStyleHint(QFont::Monospace);
    bold.setBold(true);
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        QList<QTextLayout::FormatRange> ranges;
        const qsizetype start = block.position();
        const qsizetype end = std::min<qsizetype>(start + block.length() - 1, kinds.size());
        for (qsizetype i = start; i < end;) {
            const auto kind = kinds.at(i);
            qsizetype run = i + 1;
            while (run < end && kinds.at(run) == kind)
                ++run;
            if (kind != NoteCodeColours::Kind::Plain) {
                QTextLayout::FormatRange range;
                range.start = int(i - start);
                range.length = int(run - i);
                range.format.setForeground(NoteCodeColours::colour(kind));
                if (NoteCodeColours::bold(kind))
                    range.format.setFont(bold);
                ranges.append(range);
            }
            i = run;
        }
        if (block.layout()->formats() != ranges) {
            block.layout()->setFormats(ranges);
            doc->markContentsDirty(block.position(), block.length());
        }
    }
    m_recolouring = false;
}

void NoteTextView::clear()
{
    QPlainTextEdit::clear();
}
