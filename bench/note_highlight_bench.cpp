// The note editor recolours the whole note after every keystroke: one typed character in a
// 5,000-line note, as code and as Markdown, from the edit to the colours being in place.
#include "benchsupport.h"
#include "prefs/window/notetextview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTextCursor>

#include <algorithm>
#include <vector>

namespace {

QString codeNote(int lines)
{
    QString text;
    for (int i = 0; i < lines; ++i) {
        switch (i % 5) {
        case 0:
            text += QStringLiteral("#include <vector> // line %1\n").arg(i);
            break;
        case 1:
            text += QStringLiteral("int value%1 = compute(%1, \"text with // inside\");\n").arg(i);
            break;
        case 2:
            text += QStringLiteral("if ( value > 0x1F ) return value * 2.5; /* note */\n");
            break;
        case 3:
            text += QStringLiteral("for (auto &item : items) { total += item.size(); }\n");
            break;
        default:
            text += QStringLiteral("    const char c = '\\''; // escaped quote\n");
            break;
        }
    }
    return text;
}

QString markdownNote(int lines)
{
    QString text;
    for (int i = 0; i < lines; ++i) {
        switch (i % 8) {
        case 0:
            text += QStringLiteral("## Section %1\n").arg(i);
            break;
        case 1:
            text += QStringLiteral("Some **strong** and *soft* words with `code` and a "
                                   "[link](https://example.invalid/%1).\n")
                        .arg(i);
            break;
        case 2:
            text += QStringLiteral("- a list item with ~~struck~~ text\n");
            break;
        case 3:
            text += QStringLiteral("- another item https://example.invalid/x\n");
            break;
        case 4:
            text += QStringLiteral("\n");
            break;
        case 5:
            text += QStringLiteral("| a | b |\n");
            break;
        case 6:
            text += QStringLiteral("|---|---|\n");
            break;
        default:
            text += QStringLiteral("\n> quoted line %1\n\n").arg(i);
            break;
        }
    }
    return text;
}

// The median time of one keystroke (insert a character mid-note; the view recolours at once).
double keystrokeMs(int type, const QString &text, int strokes)
{
    NoteTextView view;
    view.setHighlightType(type);
    view.setPlainText(text);
    std::vector<double> times;
    QTextCursor cursor(view.document());
    for (int i = 0; i < strokes; ++i) {
        cursor.setPosition(int(text.size() / 2) + i);
        QElapsedTimer timer;
        timer.start();
        cursor.insertText(QStringLiteral("x"));
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int lines = 5000;
    const QString code = codeNote(lines);
    const QString markdown = markdownNote(lines);
    qvbench::printAtMost("note re-highlight per keystroke, 5,000-line code note",
                         keystrokeMs(1, code, 21), "ms", 16.0);
    qvbench::printAtMost("note re-highlight per keystroke, 5,000-line Markdown note",
                         keystrokeMs(2, markdown, 21), "ms", 16.0);
    return 0;
}
