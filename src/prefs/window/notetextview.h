#pragma once

// The editor of the compose-note window: a plain-text view that keeps the note in one of three
// presentations (0 plain text, 1 code, 2 Markdown). Pasting always inserts plain text and the
// view keeps the keyboard focus while its window is open. Code and Markdown are recoloured as a
// whole after every edit; the colours are drawn over the text, never stored in it.

#include "prefs/window/notecodecolours.h"
#include "prefs/window/notemarkdowncolours.h"

#include <QPlainTextEdit>

class NoteLineNumberRuler;

class NoteTextView : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit NoteTextView(QWidget *parent = nullptr);

    // 0 plain text, 1 code, 2 Markdown; any other value is stored only.
    void setHighlightType(int type);
    int highlightType() const { return m_highlightType; }
    void clear();
    // Recolours the whole text for the current type (plain text is not coloured).
    void recolour();

    // The line-number column at the left edge (shown for code).
    void setLineNumbersVisible(bool visible);
    bool lineNumbersVisible() const { return m_lineNumbersVisible; }
    QWidget *lineNumberRuler() const;
    int lineNumberRulerWidth() const;
    // The numbers of the lines whose first row is on screen, top to bottom.
    QList<int> visibleLineNumbers() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class NoteLineNumberRuler;
    void paintLineNumbers(QPaintEvent *event);
    void updateMargins();

    int m_highlightType = 0;
    // The kind of every character from the last colouring, one byte each.
    QVector<NoteCodeColours::Kind> m_codeKinds;
    QVector<NoteMarkdownColours::Kind> m_markdownKinds;
    bool m_recolouring = false;
    bool m_lineNumbersVisible = false;
    NoteLineNumberRuler *m_ruler = nullptr;
};
