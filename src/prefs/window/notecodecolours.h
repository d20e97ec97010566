#pragma once

// The colouring of a code note: keywords, preprocessor words, brackets, operators, numbers,
// strings and comments, worked out over the whole text at once (a comment or a string may span
// lines). Later kinds win over earlier ones where they overlap.

#include <QColor>
#include <QString>
#include <QVector>

namespace NoteCodeColours {

enum class Kind : unsigned char {
    Plain,
    Keyword,
    Preprocessor,
    Bracket,
    Operator,
    Number,
    String,
    Comment,
};

// One kind per character of `text`.
QVector<Kind> classify(const QString &text);
// The same into `kinds`, whose memory is reused from one call to the next.
void classify(const QString &text, QVector<Kind> &kinds);

// How a kind is drawn; an invalid colour means the usual text colour.
QColor colour(Kind kind);
bool bold(Kind kind);
int pointSize(Kind kind);

} // namespace NoteCodeColours
