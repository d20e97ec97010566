#pragma once

// The colours of a Markdown note. The text is parsed as CommonMark and every element is coloured
// by its kind, in document order; list content ends up in the list colour, tables (header row,
// delimiter row and the rows up to a blank line) take the table colour over their contents, and
// "~~struck~~" runs, bare web and mail addresses and link definitions are found in the text.

#include <QColor>
#include <QString>
#include <QVector>

namespace NoteMarkdownColours {

enum class Kind : unsigned char {
    Plain,
    Header,
    Quote,
    List,
    Code,
    Html,
    HtmlComment,
    Strike,
    Strong,
    Emphasis,
    Image,
    Link,
    LinkDefinition,
    Table,
};

enum class Face { Regular, Bold, Italic, SerifItalic };

// One kind per character of `text`.
QVector<Kind> classify(const QString &text);

// How a kind is drawn; an invalid colour means the usual text colour.
QColor colour(Kind kind);
Face face(Kind kind);

} // namespace NoteMarkdownColours
