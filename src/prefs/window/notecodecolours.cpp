/*
 * Turns source text into one Kind per character by painting a flat array in passes: whole words,
 * then brackets and operators, then digit runs, then strings and comments. A later pass overwrites
 * an earlier one, so the order of the passes is the precedence. Strings and comments are first
 * collected as ranges, and coverage() turns each set into a per-character map, so that a quote
 * inside a comment opens no string and a comment mark inside a string opens no comment. The other
 * public functions say how a Kind is drawn.
 */
#include "prefs/window/notecodecolours.h"

#include <QStringList>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace NoteCodeColours {

namespace {

using Range = std::pair<qsizetype, qsizetype>; // [start, end)

// An entry must be 2 to 16 characters long to be found; the longest here, "reinterpret_cast", is
// exactly 16. Order and letter case don't matter, because sortedWords() lower-cases and sorts the
// list.
const QStringList &keywords()
{
    static const QStringList list = {"alignas",
                                     "alignof",
                                     "and",
                                     "and_eq",
                                     "asm",
                                     "auto",
                                     "bitand",
                                     "bitor",
                                     "bool",
                                     "break",
                                     "case",
                                     "catch",
                                     "char",
                                     "char16_t",
                                     "char32_t",
                                     "class",
                                     "compl",
                                     "concept",
                                     "const",
                                     "constexpr",
                                     "const_cast",
                                     "continue",
                                     "decltype",
                                     "default",
                                     "delete",
                                     "do",
                                     "double",
                                     "dynamic_cast",
                                     "else",
                                     "enum",
                                     "explicit",
                                     "export",
                                     "extern",
                                     "false",
                                     "float",
                                     "for",
                                     "friend",
                                     "goto",
                                     "if",
                                     "inline",
                                     "int",
                                     "long",
                                     "mutable",
                                     "namespace",
                                     "new",
                                     "noexcept",
                                     "not",
                                     "not_eq",
                                     "nullptr",
                                     "operator",
                                     "or",
                                     "or_eq",
                                     "private",
                                     "protected",
                                     "public",
                                     "register",
                                     "reinterpret_cast",
                                     "requires",
                                     "return",
                                     "short",
                                     "signed",
                                     "sizeof",
                                     "static",
                                     "static_assert",
                                     "static_cast",
                                     "struct",
                                     "switch",
                                     "template",
                                     "this",
                                     "thread_local",
                                     "throw",
                                     "true",
                                     "try",
                                     "typedef",
                                     "typeid",
                                     "typename",
                                     "union",
                                     "unsigned",
                                     "using",
                                     "virtual",
                                     "void",
                                     "volatile",
                                     "wchar_t",
                                     "while",
                                     "xor",
                                     "xor_eq",
                                     "@interface",
                                     "@end",
                                     "@implementation",
                                     "@protocol",
                                     "@class"};
    return list;
}

// classify() searches this list only for runs that start with "#", so an entry without it would
// never match.
const QStringList &preprocessorWords()
{
    static const QStringList list
        = {"#if",     "#elif",  "#else",    "#endif", "#defined", "#ifdef",  "#ifndef",
           "#define", "#undef", "#include", "#line",  "#error",   "#pragma", "#import"};
    return list;
}

// Only these three characters end a word. Anything else stays in the run, so "int;" is looked up
// with its semicolon and is not a keyword, while "int x" gives the runs "int" and "x".
bool isBreak(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

// Overwrites whatever was painted before. The range is not clamped: callers must keep 0 <= from <=
// to <= kinds.size().
void paint(QVector<Kind> &kinds, qsizetype from, qsizetype to, Kind kind)
{
    std::fill(kinds.begin() + from, kinds.begin() + to, kind);
}

// Whether an odd number of backslashes stands right before `at`.
bool escaped(const QString &text, qsizetype at)
{
    qsizetype slashes = 0;
    // Walks left from `at` and stops at the start of the text. Pairs of backslashes cancel out: in
    // a\" the quote has one before it and is escaped, in a\\" it has two and is not.
    while (at - slashes - 1 >= 0 && text.at(at - slashes - 1) == QLatin1Char('\\'))
        ++slashes;
    return slashes % 2 == 1;
}

// Appends each span from an unescaped `open` to the next unescaped `close`, closing included, and
// keeps the ranges already in the vector, so several pairs of delimiters can share it. Ranges from
// different calls can overlap, as each call scans on its own. With "//" and a newline, "a // b\nc"
// gives [2, 7).
void delimited(const QString &text, const QString &open, const QString &close,
               std::vector<Range> &ranges)
{
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype start = text.indexOf(open, pos);
        if (start < 0)
            return;
        if (escaped(text, start)) {
            pos = start + 1;
            continue;
        }
        bool passedEscaped = false;
        qsizetype end = -1;
        for (qsizetype at = text.indexOf(close, start + open.size()); at >= 0;
             at = text.indexOf(close, at + 1)) {
            if (escaped(text, at)) {
                passedEscaped = true;
                continue;
            }
            end = at + close.size();
            break;
        }
        if (end >= 0) {
            ranges.emplace_back(start, end);
            pos = end;
        } else if (passedEscaped) {
            // Only escaped closings follow: nothing to colour for this opening.
            pos = start + open.size();
        } else {
            // No closing at all: the span runs to the end of the text, so a comment still being
            // typed colours everything after it.
            ranges.emplace_back(start, text.size());
            return;
        }
    }
}

// Which characters lie inside one of the ranges: one pass, then a lookup per question. The
// buffer is the caller's, kept from one colouring to the next.
void coverage(const std::vector<Range> &ranges, qsizetype size, std::vector<unsigned char> &covered)
{
    covered.assign(size_t(size), 0);
    for (const Range &r : ranges)
        std::fill(covered.begin() + r.first, covered.begin() + std::min(r.second, size), 1);
}

void quoted(const QString &text, const std::vector<unsigned char> &inComment,
            std::vector<Range> &runs)
{
    runs.clear();
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype dq = text.indexOf(QLatin1Char('"'), pos);
        const qsizetype sq = text.indexOf(QLatin1Char('\''), pos);
        const qsizetype q = dq < 0 ? sq : (sq < 0 ? dq : std::min(dq, sq));
        if (q < 0)
            break;
        if (inComment[size_t(q)] || escaped(text, q)) {
            pos = q + 1;
            continue;
        }
        const QChar mark = text.at(q);
        bool passedEscaped = false;
        qsizetype end = -1;
        for (qsizetype at = text.indexOf(mark, q + 1); at >= 0; at = text.indexOf(mark, at + 1)) {
            if (escaped(text, at)) {
                passedEscaped = true;
                continue;
            }
            end = at + 1;
            break;
        }
        if (end >= 0) {
            runs.emplace_back(q, end);
            pos = end;
        } else if (passedEscaped) {
            pos = q + 1;
        } else {
            runs.emplace_back(q, text.size());
            break;
        }
    }
}

// The keywords and preprocessor words in lower case, sorted, as Latin-1 bytes.
std::vector<std::string> sortedWords(const QStringList &list)
{
    std::vector<std::string> sorted;
    for (const QString &w : list)
        sorted.push_back(w.toLower().toStdString());
    // listed() searches by halves and needs this order; unique() removes only neighbouring
    // duplicates, so it also has to follow the sort.
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    return sorted;
}

// Whether the run is one of the words, in any letter case. The words are ASCII, so a run with
// any other character is none of them; the run is folded into a small buffer, not copied.
bool listed(const std::vector<std::string> &words, QStringView run)
{
    // Holds 16 characters, as longer runs return first. No terminator is written: the string_view
    // below carries the length. A longer list entry would need this size and the limit in
    // classify() raised together.
    char folded[17];
    const qsizetype n = run.size();
    if (n >= qsizetype(sizeof folded))
        return false;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = run[i].unicode();
        if (c >= 0x80)
            return false;
        folded[i] = char(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
    const std::string_view word(folded, size_t(n));
    // lower_bound gives the first entry not less than the word, which may be a different word or
    // the end, so the equality test decides: "in" lands on "inline" and is rejected.
    const auto it = std::lower_bound(
        words.begin(), words.end(), word,
        [](const std::string &entry, std::string_view w) { return std::string_view(entry) < w; });
    return it != words.end() && std::string_view(*it) == word;
}

} // namespace

QVector<Kind> classify(const QString &text)
{
    QVector<Kind> kinds;
    classify(text, kinds);
    return kinds;
}

void classify(const QString &text, QVector<Kind> &kinds)
{
    kinds.resize(text.size());
    // resize() keeps the entries of the previous text, so they are reset before anything is
    // painted.
    std::fill(kinds.begin(), kinds.end(), Kind::Plain);
    // Keywords and preprocessor words count only as a whole run between spaces or line breaks,
    // in any letter case: each such run is looked up once, without copying it.
    static const std::vector<std::string> keywordList = sortedWords(keywords());
    static const std::vector<std::string> preprocessorList = sortedWords(preprocessorWords());
    for (qsizetype i = 0; i < text.size();) {
        if (isBreak(text.at(i))) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < text.size() && !isBreak(text.at(end)))
            ++end;
        // The shortest words have two characters ("do", "if") and the longest sixteen, so other
        // lengths skip the search.
        if (end - i >= 2 && end - i <= 16) {
            const QStringView word = QStringView(text).mid(i, end - i);
            if (word.front() == QLatin1Char('#')) {
                if (listed(preprocessorList, word))
                    paint(kinds, i, end, Kind::Preprocessor);
            } else if (listed(keywordList, word)) {
                paint(kinds, i, end, Kind::Keyword);
            }
        }
        i = end;
    }
    // Brackets, then operators and punctuation over them ("->" takes the operator colour).
    for (qsizetype i = 0; i < text.size(); ++i) {
        switch (text.at(i).unicode()) {
        case '(':
        case ')':
        case '{':
        case '}':
        case '[':
        case ']':
        case '<':
            paint(kinds, i, i + 1, Kind::Bracket);
            break;
        case '>':
            // The "-" was painted as an operator one step earlier, so both halves of "->" match; i
            // > 0 guards the look back at the start of the text.
            paint(kinds, i, i + 1,
                  i > 0 && text.at(i - 1) == QLatin1Char('-') ? Kind::Operator : Kind::Bracket);
            break;
        case ':':
        case ';':
        case '=':
        case '+':
        case '-':
        case '/':
        case '*':
        case '!':
        case '|':
        case '&':
        case ',':
        case '.':
        case '~':
            paint(kinds, i, i + 1, Kind::Operator);
            break;
        default:
            break;
        }
    }

    // Digit runs, unless a letter touches them.
    for (qsizetype i = 0; i < text.size();) {
        if (!(text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9'))) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < text.size() && text.at(end) >= QLatin1Char('0')
               && text.at(end) <= QLatin1Char('9'))
            ++end;
        // Only letters block a run. "x1" and "0x1F" get no number colour and "char16_t" stays a
        // keyword, because the "r" touches its digits, while "1.5" yields two numbers around an
        // operator dot.
        const bool letterBefore = i > 0 && text.at(i - 1).isLetter();
        const bool letterAfter = end < text.size() && text.at(end).isLetter();
        if (!letterBefore && !letterAfter)
            paint(kinds, i, end, Kind::Number);
        i = end;
    }

    // Working buffers kept from one keystroke to the next (the editor colours on its own
    // thread only), so a large note is not allocated and cleared anew at every edit.
    thread_local std::vector<Range> comments;
    thread_local std::vector<Range> strings;
    thread_local std::vector<unsigned char> inComment;
    thread_local std::vector<unsigned char> inString;
    // Only this buffer is cleared here: delimited() appends, whereas quoted() and coverage() reset
    // what they fill.
    comments.clear();
    delimited(text, QStringLiteral("//"), QStringLiteral("\n"), comments);
    delimited(text, QStringLiteral("/*"), QStringLiteral("*/"), comments);
    delimited(text, QStringLiteral("<!--"), QStringLiteral("-->"), comments);
    // The space is part of the opening, which keeps "#include" and "#if" out of the comments.
    delimited(text, QStringLiteral("# "), QStringLiteral("\n"), comments);
    coverage(comments, text.size(), inComment);
    quoted(text, inComment, strings);
    std::erase_if(strings, [&](const Range &r) { return inComment[size_t(r.first)] != 0; });
    coverage(strings, text.size(), inString);
    std::erase_if(comments, [&](const Range &r) { return inString[size_t(r.first)] != 0; });
    for (const Range &r : strings)
        paint(kinds, r.first, r.second, Kind::String);
    for (const Range &r : comments)
        paint(kinds, r.first, r.second, Kind::Comment);
}

// Plain leaves the switch and gets an invalid colour. There is no default, so a compiler that
// checks enum switches can point out a Kind added without a colour.
QColor colour(Kind kind)
{
    switch (kind) {
    case Kind::Keyword:
        return QColor(214, 69, 166);
    case Kind::Preprocessor:
        return QColor(119, 73, 45);
    case Kind::Bracket:
        return QColor(204, 139, 0);
    case Kind::Operator:
        return QColor(0, 134, 179);
    case Kind::Number:
        return QColor(65, 105, 225);
    case Kind::String:
        return QColor(223, 80, 0);
    case Kind::Comment:
        return QColor(0, 116, 0);
    case Kind::Plain:
        break;
    }
    return {};
}

bool bold(Kind kind)
{
    return kind == Kind::Bracket || kind == Kind::Operator;
}

// The text view sets the same sizes itself for code notes, 11 for the base font and 12 for the
// bold one, so a change here has to be made there too.
int pointSize(Kind kind)
{
    return bold(kind) ? 12 : 11;
}

} // namespace NoteCodeColours
