#pragma once

// Text from outside (a file name, a server's item name, an argument) on its way into a notice or
// a log line: control characters and the characters that reorder text (right-to-left overrides,
// isolates, marks) are shown escaped as "\uXXXX", so one line stays one line and
// "rtl\u202Egnp.exe" cannot pose as "exe.png". Long texts are shortened in the middle.

#include <QString>

namespace DisplayText {

// Whether the character is a control or a reordering character.
bool isUnsafe(char32_t c);
// The text with each control and reordering character written as "\uXXXX".
QString escaped(const QString &text);
// escaped(text), then at most maxLength characters: the head, "…", the tail.
QString shortened(const QString &text, int maxLength);
// The text shortened in the middle to at most `length` user-perceived characters (grapheme
// clusters, so an emoji, a flag or a letter with its accents is never cut), the ellipsis
// counted in: the head gets the larger half of the rest.
QString truncatedMiddle(const QString &text, int length,
                        const QString &ellipsis = QString(QChar(0x2026)));
// At most `length` grapheme clusters from the start of the text.
QString leftGraphemes(const QString &text, int length);

} // namespace DisplayText
