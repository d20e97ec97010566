// The note editor recolours the whole note after every keystroke: one typed character in a
// 5,000-line note, as code and as Markdown, from the edit to the colours being in place.
#include "benchsupport.h"
#include "prefs/window/notetextview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTextCursor>

#include <algorithm>
#include <ctime>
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

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Keystroke
{
    double wallMs;
    double cpuMs; // the processor time the keystroke took, whatever else the machine runs
};

// The median time of one keystroke (insert a character mid-note; the view recolours at once).
Keystroke keystroke(int type, const QString &text, int strokes)
{
    NoteTextView view;
    view.setHighlightType(type);
    view.setPlainText(text);
    std::vector<double> wall;
    std::vector<double> cpu;
    QTextCursor cursor(view.document());
    for (int i = 0; i < strokes; ++i) {
        cursor.setPosition(int(text.size() / 2) + i);
        QElapsedTimer timer;
        const double cpuStart = threadCpuMs();
        timer.start();
        cursor.insertText(QStringLiteral("x"));
        wall.push_back(double(timer.nsecsElapsed()) / 1e6);
        cpu.push_back(threadCpuMs() - cpuStart);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int lines = 5000;
    const QString code = codeNote(lines);
    const QString markdown = markdownNote(lines);
    // On a busy machine the wall time also counts the other programs' turns on the processor;
    // the processor time is the keystroke's own cost.
    const Keystroke c = keystroke(1, code, 21);
    qvbench::printAtMost("note re-highlight per keystroke, 5,000-line code note", c.wallMs, "ms",
                         16.0);
    qvbench::printAtMost("  the same, processor time", c.cpuMs, "ms", 16.0);
    const Keystroke m = keystroke(2, markdown, 21);
    qvbench::printAtMost("note re-highlight per keystroke, 5,000-line Markdown note", m.wallMs,
                         "ms", 16.0);
    qvbench::printAtMost("  the same, processor time", m.cpuMs, "ms", 16.0);
    return 0;
}
