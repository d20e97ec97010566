#include "prefs/window/notetextview.h"

#include <QFont>

NoteTextView::NoteTextView(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("noteTextView"));
    setHighlightType(0);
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
}

void NoteTextView::clear()
{
    QPlainTextEdit::clear();
}
