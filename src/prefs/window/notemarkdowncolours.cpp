/*
 * Colours Markdown by letting libcmark build a tree and painting the span of its nodes into an
 * array with one Kind per character. MarkdownSource converts the parser's line and byte columns
 * into positions in the QString, and colourNode() walks the tree and paints through fill().
 * colourLines() then goes over the raw lines and reads the kinds already painted, so it has to run
 * after the walk. The library is opened at run time: classify() calls cmark().load() before cm()
 * is used, and without the library every character stays Plain.
 */
#include "prefs/window/notemarkdowncolours.h"

#include "platform/loader/lazylibrary.h"

#include <QRegularExpression>

#include <cmark.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace NoteMarkdownColours {

namespace {

// libcmark, opened by the first note coloured as Markdown (most runs open no note).
struct Cmark
{
    // decltype takes the exact signature from cmark.h without calling the function. A field added
    // here stays null until cmark() binds it as well.
    decltype(&cmark_parse_document) parseDocument = nullptr;
    decltype(&cmark_node_free) nodeFree = nullptr;
    decltype(&cmark_node_first_child) nodeFirstChild = nullptr;
    decltype(&cmark_node_next) nodeNext = nullptr;
    decltype(&cmark_node_get_type) nodeGetType = nullptr;
    decltype(&cmark_node_get_literal) nodeGetLiteral = nullptr;
    decltype(&cmark_node_get_start_line) nodeGetStartLine = nullptr;
    decltype(&cmark_node_get_start_column) nodeGetStartColumn = nullptr;
    decltype(&cmark_node_get_end_line) nodeGetEndLine = nullptr;
    decltype(&cmark_node_get_end_column) nodeGetEndColumn = nullptr;
};

// The library the program opens is the one whose headers it was compiled with.
static_assert(std::string_view(qv::runtime::cmark.soname) == "libcmark.so." CMARK_VERSION_STRING);

// libcmark's functions; load() is null when it cannot be loaded (notes are then shown uncoloured).
qv::LazyFunctions<Cmark> &cmark()
{
    static qv::LazyFunctions<Cmark> library(
        qv::runtime::cmark, "Notes are shown without Markdown colours",
        [](const qv::LazyLibrary &lib, Cmark &f) {
            return lib.bind(f.parseDocument, "cmark_parse_document")
                && lib.bind(f.nodeFree, "cmark_node_free")
                && lib.bind(f.nodeFirstChild, "cmark_node_first_child")
                && lib.bind(f.nodeNext, "cmark_node_next")
                && lib.bind(f.nodeGetType, "cmark_node_get_type")
                && lib.bind(f.nodeGetLiteral, "cmark_node_get_literal")
                && lib.bind(f.nodeGetStartLine, "cmark_node_get_start_line")
                && lib.bind(f.nodeGetStartColumn, "cmark_node_get_start_column")
                && lib.bind(f.nodeGetEndLine, "cmark_node_get_end_line")
                && lib.bind(f.nodeGetEndColumn, "cmark_node_get_end_column");
        });
    return library;
}

// The functions, once cmark().load() has succeeded.
const Cmark &cm()
{
    return cmark().table();
}

// Where the parser's line and byte columns fall in the text.
class MarkdownSource
{
public:
    // Builds two tables: byte offset to QString index, and the byte offset where each line starts.
    // In "aé b" the é takes bytes 1 and 2, so the index table is 0, 1, 1, 2, 3, 4, the last entry
    // standing for the end of the text. The tables are shared by all objects on the thread: a
    // second MarkdownSource replaces those of the first, so only one may be in use at a time.
    explicit MarkdownSource(const QString &text)
        : m_bytes(text.toUtf8())
    {
        // Kept from one colouring to the next (the editor colours on its own thread only), so a
        // large note's tables are not allocated anew at every keystroke.
        m_byteToIndex.assign(size_t(m_bytes.size()) + 1, int(text.size()));
        m_lineStarts.clear();
        qsizetype byte = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t c = text.at(i).unicode();
            int length = 1;
            if (c >= 0x800)
                length = 3;
            else if (c >= 0x80)
                length = 2;
            // A surrogate pair is two QString characters but one four-byte sequence: all four
            // bytes map to the first half, and the extra ++i skips the second. The bound on byte +
            // k keeps the writes inside the table.
            if (QChar::isHighSurrogate(c) && i + 1 < text.size()
                && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
                for (int k = 0; k < 4 && byte + k < m_bytes.size(); ++k)
                    m_byteToIndex[size_t(byte + k)] = int(i);
                byte += 4;
                ++i;
                continue;
            }
            for (int k = 0; k < length && byte + k < m_bytes.size(); ++k)
                m_byteToIndex[size_t(byte + k)] = int(i);
            byte += length;
        }
        // The first line starts at 0 even in an empty text, so the list is never empty and size()
        // - 1 in byteAt() cannot wrap.
        m_lineStarts.push_back(0);
        for (qsizetype b = 0; b < m_bytes.size(); ++b)
            if (m_bytes.at(b) == '\n')
                m_lineStarts.push_back(b + 1);
    }

    const QByteArray &bytes() const { return m_bytes; }

    // The node's characters as [start, end) of the text; empty without a position.
    std::pair<int, int> range(cmark_node *node) const
    {
        const int startLine = cm().nodeGetStartLine(node);
        const int startColumn = cm().nodeGetStartColumn(node);
        int endLine = cm().nodeGetEndLine(node);
        int endColumn = cm().nodeGetEndColumn(node);
        if (startLine <= 0 || startColumn <= 0)
            return {0, 0};
        // Without a usable end the element is taken to its first line's end.
        if (endLine < startLine) {
            endLine = startLine;
            endColumn = 0;
        }
        // cmark counts columns from 1 and includes the last byte. Taking 1 off the start and
        // nothing off the end gives a half-open span: columns 3 to 5 become bytes [2, 5).
        const qsizetype from = byteAt(startLine, startColumn - 1);
        // A block closed on the line it ends at can carry no end column: it runs to the line's end.
        const qsizetype to = endColumn > 0 ? byteAt(endLine, endColumn) : lineEnd(endLine);
        if (to <= from)
            return {0, 0};
        return {indexOf(from), indexOf(to)};
    }

    int indexOf(qsizetype byte) const
    {
        return m_byteToIndex[size_t(std::clamp<qsizetype>(byte, 0, m_bytes.size()))];
    }

private:
    qsizetype lineEnd(int line) const
    {
        const size_t next = std::min(size_t(line), m_lineStarts.size());
        return next < m_lineStarts.size() ? m_lineStarts[next] - 1 : m_bytes.size();
    }

    qsizetype byteAt(int line, int column) const
    {
        // `line` must be at least 1, which range() ensures; a line past the last one is taken as
        // the last.
        const size_t l = std::min(size_t(line - 1), m_lineStarts.size() - 1);
        return std::min<qsizetype>(m_lineStarts[l] + std::max(column, 0), m_bytes.size());
    }

    QByteArray m_bytes;
    static thread_local std::vector<int> m_byteToIndex;
    static thread_local std::vector<qsizetype> m_lineStarts;
};

thread_local std::vector<int> MarkdownSource::m_byteToIndex;
thread_local std::vector<qsizetype> MarkdownSource::m_lineStarts;

void fill(QVector<Kind> &kinds, std::pair<int, int> range, Kind kind)
{
    // `from` is clamped first and is then the lower limit for `to`, so a reversed range paints
    // nothing and an oversized one stops at the end.
    const int from = std::clamp(range.first, 0, int(kinds.size()));
    const int to = std::clamp(range.second, from, int(kinds.size()));
    std::fill(kinds.begin() + from, kinds.begin() + to, kind);
}

// Struck runs and bare addresses inside a run of text.
void colourTextRun(const QString &text, std::pair<int, int> range, QVector<Kind> &kinds)
{
    static const QRegularExpression struck(QStringLiteral("~~[^~\\n]+~~"));
    static const QRegularExpression address(
        QStringLiteral("\\b(?:https?://|www\\.)[^\\s<>]+|\\b[\\w.+-]+@[\\w-]+(?:\\.[\\w-]+)+"));
    if (range.second <= range.first)
        return;
    // Most runs hold neither: look for what each pattern needs before running it.
    const QStringView view = QStringView(text).mid(range.first, range.second - range.first);
    const bool mayStrike = view.contains(u"~~");
    const bool mayAddress = view.contains(QLatin1Char('@')) || view.contains(u"://")
        || view.contains(u"www.", Qt::CaseInsensitive);
    if (!mayStrike && !mayAddress)
        return;
    const QString slice = view.toString();
    for (auto it = struck.globalMatch(slice); mayStrike && it.hasNext();) {
        const auto m = it.next();
        fill(kinds, {range.first + int(m.capturedStart()), range.first + int(m.capturedEnd())},
             Kind::Strike);
    }
    // Addresses come second, so one inside a struck run ends up as Link. Match positions count
    // from the start of the slice, hence the added range.first.
    for (auto it = address.globalMatch(slice); mayAddress && it.hasNext();) {
        const auto m = it.next();
        fill(kinds, {range.first + int(m.capturedStart()), range.first + int(m.capturedEnd())},
             Kind::Link);
    }
}

void colourNode(cmark_node *node, const MarkdownSource &source, const QString &text,
                QVector<Kind> &kinds);

void colourChildren(cmark_node *node, const MarkdownSource &source, const QString &text,
                    QVector<Kind> &kinds)
{
    for (cmark_node *child = cm().nodeFirstChild(node); child; child = cm().nodeNext(child))
        colourNode(child, source, text, kinds);
}

// Paints one node and decides whether to go deeper. Headings, quotes, code, HTML, strong and
// emphasised text, images and links are painted whole and their children are not visited, so bold
// text in a heading keeps the heading's colour. The recursion passes only through lists, items and
// the default kinds, such as paragraphs. A node without a position has the range {0, 0}, which
// paints nothing.
void colourNode(cmark_node *node, const MarkdownSource &source, const QString &text,
                QVector<Kind> &kinds)
{
    const auto range = source.range(node);
    switch (cm().nodeGetType(node)) {
    case CMARK_NODE_TEXT:
        fill(kinds, range, Kind::Plain);
        colourTextRun(text, range, kinds);
        break;
    case CMARK_NODE_HEADING:
        fill(kinds, range, Kind::Header);
        break;
    case CMARK_NODE_BLOCK_QUOTE:
        fill(kinds, range, Kind::Quote);
        break;
    case CMARK_NODE_LIST:
    case CMARK_NODE_ITEM:
        // Children first, list colour last: what they painted inside the list's range is covered
        // by List.
        colourChildren(node, source, text, kinds);
        fill(kinds, range, Kind::List);
        break;
    case CMARK_NODE_CODE_BLOCK:
    case CMARK_NODE_CODE:
        fill(kinds, range, Kind::Code);
        break;
    case CMARK_NODE_HTML_BLOCK:
    case CMARK_NODE_HTML_INLINE: {
        const char *literal = cm().nodeGetLiteral(node);
        const bool comment = literal && qstrncmp(literal, "<!--", 4) == 0;
        fill(kinds, range, comment ? Kind::HtmlComment : Kind::Html);
        break;
    }
    case CMARK_NODE_STRONG:
        fill(kinds, range, Kind::Strong);
        break;
    case CMARK_NODE_EMPH:
        fill(kinds, range, Kind::Emphasis);
        break;
    case CMARK_NODE_IMAGE:
        fill(kinds, range, Kind::Image);
        break;
    case CMARK_NODE_LINK:
        fill(kinds, range, Kind::Link);
        break;
    default:
        colourChildren(node, source, text, kinds);
        break;
    }
}

bool isTableDelimiterRow(QStringView line)
{
    static const QRegularExpression delimiter(
        QStringLiteral("^\\s*\\|?\\s*:?-+:?\\s*(\\|\\s*:?-+:?\\s*)*\\|?\\s*$"));
    // The test for "-" spares other lines the copy and the regular expression. Outer pipes and
    // colons are optional in the pattern, so "|:--|--:|" and "---" both match; colourLines()
    // therefore also asks for a pipe in the line above.
    return line.contains(QLatin1Char('-')) && delimiter.match(line.toString()).hasMatch();
}

// Whether a link definition may start the line: "[" after at most three spaces.
bool mayBeDefinition(QStringView line)
{
    qsizetype i = 0;
    while (i < line.size() && i < 3 && line[i] == QLatin1Char(' '))
        ++i;
    return i < line.size() && line[i] == QLatin1Char('[');
}

// Tables and link definitions, which the parser leaves as paragraphs or drops.
void colourLines(const QString &text, QVector<Kind> &kinds)
{
    static const QRegularExpression definition(QStringLiteral("^ {0,3}\\[[^\\]]+\\]:\\s*\\S"));
    thread_local std::vector<std::pair<int, int>> lines;
    lines.clear();
    int start = 0;
    // The <= keeps an empty last line: "a\n" gives the lines [0, 1) and [2, 2).
    while (start <= text.size()) {
        int end = int(text.indexOf(QLatin1Char('\n'), start));
        if (end < 0)
            end = int(text.size());
        lines.emplace_back(start, end);
        start = end + 1;
    }
    const auto lineText = [&](size_t i) {
        return QStringView(text).mid(lines.at(i).first, lines.at(i).second - lines.at(i).first);
    };
    // A line counts as code by the kind of its first character, which for an empty line is its
    // line break. The bound covers an empty last line, which starts at text.size().
    const auto isCode = [&](size_t i) {
        return lines.at(i).first < kinds.size() && kinds.at(lines.at(i).first) == Kind::Code;
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        const QStringView line = lineText(i);
        if (isCode(i))
            continue;
        if (line.contains(QLatin1Char('|')) && i + 1 < lines.size()
            && isTableDelimiterRow(lineText(i + 1)) && !isCode(i + 1)) {
            size_t last = i + 1;
            while (last + 1 < lines.size() && !lineText(last + 1).trimmed().isEmpty()
                   && lineText(last + 1).contains(QLatin1Char('|')))
                ++last;
            fill(kinds, {lines.at(i).first, lines.at(last).second}, Kind::Table);
            i = last;
            continue;
        }
        if (mayBeDefinition(line) && definition.match(line.toString()).hasMatch()) {
            const auto span = lines.at(i);
            // The parser drops the definitions it recognises, so their characters are still Plain
            // here. A line that already has some colour, such as one in a quote, belongs to
            // another element and keeps it.
            const bool untouched
                = std::all_of(kinds.begin() + span.first, kinds.begin() + span.second,
                              [](Kind k) { return k == Kind::Plain; });
            if (untouched)
                fill(kinds, span, Kind::LinkDefinition);
        }
    }
}

} // namespace

QVector<Kind> classify(const QString &text)
{
    QVector<Kind> kinds(text.size(), Kind::Plain);
    // load() comes second in the test, so an empty note doesn't open the library.
    if (text.isEmpty() || !cmark().load())
        return kinds;
    const MarkdownSource source(text);
    cmark_node *document
        = cm().parseDocument(source.bytes().constData(), size_t(source.bytes().size()),
                             CMARK_OPT_SOURCEPOS | CMARK_OPT_HARDBREAKS);
    if (!document)
        return kinds;
    // The walk needs both `document` and the tables of `source`. nodeFree() on the root then
    // releases the whole tree, so a return added before it would leak the nodes.
    colourChildren(document, source, text, kinds);
    cm().nodeFree(document);
    colourLines(text, kinds);
    return kinds;
}

QColor colour(Kind kind)
{
    switch (kind) {
    case Kind::Plain:
        return {};
    case Kind::Header:
        return {108, 113, 196};
    case Kind::Quote:
        return {119, 73, 45};
    case Kind::List:
        return {100, 110, 110};
    case Kind::Code:
        return {0, 116, 0};
    case Kind::Html:
        return {223, 80, 0};
    case Kind::HtmlComment:
        return {147, 161, 161};
    case Kind::Strike:
        return QColor(Qt::gray);
    case Kind::Strong:
        return {220, 50, 47};
    case Kind::Emphasis:
        return {203, 75, 22};
    case Kind::Image:
        return {214, 0, 154};
    case Kind::Link:
        return {78, 39, 154};
    case Kind::LinkDefinition:
        return {188, 103, 15};
    case Kind::Table:
        return {170, 13, 145};
    }
    return {};
}

// Kinds not named here are told apart by colour alone.
Face face(Kind kind)
{
    switch (kind) {
    case Kind::Header:
    case Kind::Strong:
        return Face::Bold;
    case Kind::Emphasis:
        return Face::Italic;
    case Kind::Quote:
        return Face::SerifItalic;
    default:
        return Face::Regular;
    }
}

} // namespace NoteMarkdownColours
