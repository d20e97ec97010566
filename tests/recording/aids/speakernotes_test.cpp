// The speaker notes: the editor's lists, deletions, formatting and paste as a user types them,
// and the window's scrolling, speed, text size and theme (offscreen, keys sent with QTest).

#include "platform/foundation/userdefaults.h"
#include "recording/aids/formattedtextview.h"
#include "recording/aids/speakernotes.h"
#include "testsupport.h"
#include "ui/windownames.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <limits>

namespace {

using Kind = FormattedTextView::ListLine::Kind;
const QString Z = QString(QChar(0x200B)); // the placeholder character

// Types text into the view as a user would; "\n" is Return, "\b" Backspace.
void type(QWidget *view, const QString &keys)
{
    for (const QChar c : keys) {
        if (c == QLatin1Char('\n'))
            QTest::keyClick(view, Qt::Key_Return);
        else if (c == QLatin1Char('\b'))
            QTest::keyClick(view, Qt::Key_Backspace);
        else
            QTest::keyClicks(view, QString(c));
    }
}

TEST(NotesTextViewTest, ListLinesAreReadFromTheirText)
{
    struct Case
    {
        QString text;
        FormattedTextView::ListLine expected;
    };
    const std::vector<Case> cases{
        {"", {}},
        {"plain words", {}},
        {"12. twelve", {Kind::numbered, 12, false}},
        {"3.   ", {Kind::numbered, 3, true}},
        {"3.x", {}},
        {"\u2022 item", {Kind::bullet, 1, false}},
        {"\u2022 ", {Kind::bullet, 1, true}},
        // Too large for a 64-bit number: no list item.
        {"12345678901234567890. big", {}},
        {"9223372036854775807. last", {Kind::numbered, std::numeric_limits<qint64>::max(), false}},
    };
    for (const Case &k : cases)
        EXPECT_EQ(FormattedTextView::listLine(k.text), k.expected) << k.text.toStdString();
    const auto ranges = FormattedTextView::markerRanges(QStringLiteral("1. a\nplain\n\u2022 b"));
    EXPECT_EQ(ranges, (std::vector<FormattedTextView::Range>{{0, 3}, {11, 2}}));
}

TEST(NotesTextViewTest, TypedListsAreMadeContinuedEndedAndRenumbered)
{
    struct Case
    {
        const char *name;
        QString keys;
        QString text; // the text afterwards
        int caret = -1; // where the caret ends, when checked
    };
    const std::vector<Case> cases{
        {"star and space make a bullet", "* one", "\u2022 one"},
        {"one, point and space make a number", "1. one", "1. one"},
        {"a space after 1. in a list item is typed", "1. 1. x", "1. 1. x"},
        {"Return continues a numbered list", "1. a\nb\nc\nd", "1. a\n2. b\n3. c\n4. d"},
        {"Return continues bullets", "* a\nb", "\u2022 a\n\u2022 b"},
        {"Return on an empty item ends the list", "1. a\n\n", "1. a\n" + Z, 6},
        {"Backspace after a marker takes it whole", "* a\n\b", "\u2022 a\n" + Z},
        {"the placeholder goes with the line end", "* a\n\b\b", "\u2022 a"},
        {"a plain Return leaves a placeholder line", "plain\n", "plain\n" + Z},
        {"typing next to the placeholder replaces it", "plain\nx", "plain\nx"},
        {"Backspace at the very start changes nothing", "\b", ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ScreencastSpeakerNotes notes;
        FormattedTextView *view = notes.textView();
        type(view, k.keys);
        EXPECT_EQ(view->toPlainText(), k.text);
        if (k.caret >= 0) {
            EXPECT_EQ(view->textCursor().position(), k.caret);
        }
    }
}

TEST(NotesTextViewTest, MarkersAreStyledAndNumberRunsStayUnbroken)
{
    ScreencastSpeakerNotes notes;
    FormattedTextView *view = notes.textView();
    type(view, QStringLiteral("* bullet"));
    QTextBlock block = view->document()->firstBlock();
    // The bullet is bold and five points larger; the item hangs 10 points in.
    const QTextCharFormat marker = block.begin().fragment().charFormat();
    EXPECT_TRUE(marker.font().bold());
    EXPECT_DOUBLE_EQ(marker.font().pointSizeF(), 21.0);
    EXPECT_DOUBLE_EQ(block.blockFormat().leftMargin() + block.blockFormat().textIndent(), 10.0);
    view->setFontSize(18);
    EXPECT_DOUBLE_EQ(
        view->document()->firstBlock().begin().fragment().charFormat().font().pointSizeF(), 23.0);

    // A ten-item list with an item put in at the fifth place counts 1 to 11.
    view->clear();
    type(view, QStringLiteral("1. a"));
    for (int i = 2; i <= 10; ++i)
        type(view, QStringLiteral("\n") + QChar(u'a' + i - 1));
    QTextCursor c(view->document()->findBlockByNumber(3));
    c.movePosition(QTextCursor::EndOfBlock);
    view->setTextCursor(c);
    type(view, QStringLiteral("\nnew"));
    const QStringList lines = view->toPlainText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 11);
    for (int i = 0; i < 11; ++i)
        EXPECT_TRUE(lines[i].startsWith(QString::number(i + 1) + QStringLiteral(". ")))
            << lines[i].toStdString();
    EXPECT_EQ(lines[4], QStringLiteral("5. new"));

    // Undo right after an item was continued takes the new marker away again.
    view->clear();
    type(view, QStringLiteral("1. a\n"));
    EXPECT_EQ(view->toPlainText(), QStringLiteral("1. a\n2. "));
    view->undo();
    EXPECT_EQ(view->toPlainText(), QStringLiteral("1. a\n"));
}

TEST(NotesTextViewTest, FormattingAndPasteKeepOnlyBoldItalicAndUnderline)
{
    ScreencastSpeakerNotes notes;
    FormattedTextView *view = notes.textView();
    type(view, QStringLiteral("one two"));
    // Ctrl-B flips each run on its own; with no selection it changes nothing but is swallowed.
    view->toggleBold(0, 3);
    QTextCursor all(view->document());
    all.setPosition(0);
    all.setPosition(7, QTextCursor::KeepAnchor);
    view->setTextCursor(all);
    QTest::keyClick(view, Qt::Key_B, Qt::ControlModifier);
    const QTextBlock block = view->document()->firstBlock();
    QStringList runs;
    for (auto it = block.begin(); !it.atEnd(); ++it)
        runs << it.fragment().text() + (it.fragment().charFormat().font().bold() ? "*" : "");
    EXPECT_EQ(runs, (QStringList{"one", " two*"}));
    QTextCursor none(view->document());
    none.setPosition(2);
    view->setTextCursor(none);
    QTest::keyClick(view, Qt::Key_U, Qt::ControlModifier);
    EXPECT_EQ(view->toPlainText(), QStringLiteral("one two")) << "the key never types a u";

    // Red 40-point text with one bold word comes in the view's size, only the word bold.
    view->clear();
    auto *mime = new QMimeData;
    mime->setHtml(QStringLiteral("<span style='color:red;font-size:40pt'>big <b>bold</b> "
                                 "<u>under</u> <a href='http://127.0.0.1/'>link</a></span>"));
    QApplication::clipboard()->setMimeData(mime);
    view->paste();
    EXPECT_EQ(view->toPlainText(), QStringLiteral("big bold under link"));
    const QTextBlock pasted = view->document()->firstBlock();
    for (auto it = pasted.begin(); !it.atEnd(); ++it) {
        const QTextCharFormat f = it.fragment().charFormat();
        const QString text = it.fragment().text();
        EXPECT_DOUBLE_EQ(f.font().pointSizeF(), 16.0) << text.toStdString();
        EXPECT_FALSE(f.foreground().color() == QColor(Qt::red)) << text.toStdString();
        EXPECT_EQ(f.font().bold(), text == QLatin1String("bold")) << text.toStdString();
        EXPECT_EQ(f.fontUnderline(), text == QLatin1String("under")) << text.toStdString();
        EXPECT_FALSE(f.isAnchor());
    }
    // More than 20000 characters keep the first 20000.
    view->clear();
    view->insertPlainText(QString(20050, QLatin1Char('x')));
    EXPECT_EQ(view->toPlainText().size(), 20000);
}

TEST(SpeakerNotesTest, PlayingScrollsAtItsSpeedAndStopsAtTheEnd)
{
    ScreencastSpeakerNotes notes;
    notes.show();
    struct Speed
    {
        int slider;
        double speed;
    };
    for (const Speed s : {Speed{0, 0.1}, {25, 0.55}, {50, 1.0}, {75, 1.5}, {100, 2.0}})
        EXPECT_DOUBLE_EQ(ScreencastSpeakerNotes::speedForSlider(s.slider), s.speed) << s.slider;
    notes.speedSlider()->setValue(100);
    notes.decreaseSpeed();
    EXPECT_DOUBLE_EQ(notes.currentSpeed(), 1.9);

    // Text shorter than the view: the first tick stops.
    notes.togglePlayPause();
    ASSERT_TRUE(notes.isPlaying());
    notes.scrollTick();
    EXPECT_FALSE(notes.isPlaying());

    // A long text: each tick moves 0.364 points at speed 1, carried over between ticks.
    QStringList lines;
    for (int i = 0; i < 200; ++i)
        lines << QStringLiteral("Line %1").arg(i);
    notes.textView()->setPlainText(lines.join(QLatin1Char('\n')));
    notes.speedSlider()->setValue(50);
    QScrollBar *bar = notes.textView()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 200);
    notes.togglePlayPause();
    for (int i = 0; i < 275; ++i)
        notes.scrollTick();
    EXPECT_EQ(bar->value(), 100); // 275 x 0.364 = 100.1
    // The timer runs the ticks by itself: about 22.75 points a second.
    ASSERT_TRUE(qvtest::waitUntil([&] { return bar->value() >= 110; }, 10000));
    // A click in the text pauses.
    QTest::mouseClick(notes.textView()->viewport(), Qt::LeftButton);
    EXPECT_FALSE(notes.isPlaying());

    // Jumps: back to the top at most, forward to the end at most.
    bar->setValue(20);
    notes.rewindText();
    EXPECT_EQ(bar->value(), 0);
    bar->setValue(bar->maximum() - 10);
    notes.forwardText();
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST(SpeakerNotesTest, TextSizeThemeAndTheMenuStacks)
{
    auto &defaults = qv::UserDefaults::standard();
    defaults.removeObject(QStringLiteral("Theme.SpeakerNotes.isDark"));
    {
        ScreencastSpeakerNotes first;
        // The first run follows the desktop's look and keeps the decision.
        ASSERT_TRUE(defaults.contains(QStringLiteral("Theme.SpeakerNotes.isDark")));
        const bool dark = defaults.boolForKey(QStringLiteral("Theme.SpeakerNotes.isDark"));
        EXPECT_EQ(first.currentTheme() == ScreencastSpeakerNotes::Theme::dark, dark);
        first.toggleTheme();
        EXPECT_EQ(defaults.boolForKey(QStringLiteral("Theme.SpeakerNotes.isDark")), !dark);
    }
    defaults.setBool(QStringLiteral("Theme.SpeakerNotes.isDark"), false);
    ScreencastSpeakerNotes notes;
    EXPECT_EQ(notes.currentTheme(), ScreencastSpeakerNotes::Theme::light);
    EXPECT_EQ(WindowNames::identifier(&notes),
              QStringLiteral("com.quorvella.ScreenRecorder.SpeakerNotes"));
    EXPECT_EQ(notes.windowTitle(), QStringLiteral("Speaker Notes \u2014 Quorvella"));
    EXPECT_TRUE(notes.button(QStringLiteral("play"))->toolTip().startsWith("Play/Pause Notes"));

    for (int i = 0; i < 10; ++i)
        notes.increaseFontSize();
    EXPECT_DOUBLE_EQ(notes.currentFontSize(), 28.0);
    for (int i = 0; i < 12; ++i)
        notes.decreaseFontSize();
    EXPECT_DOUBLE_EQ(notes.currentFontSize(), 10.0);

    // At most one stack is open; it takes the place of its button.
    notes.toggleSpeedStack();
    EXPECT_TRUE(notes.isSpeedStackOpen());
    notes.toggleSettingsStack();
    EXPECT_TRUE(notes.isSettingsStackOpen());
    EXPECT_FALSE(notes.isSpeedStackOpen());
    notes.togglePlayPause();
    EXPECT_FALSE(notes.isSettingsStackOpen());
    defaults.removeObject(QStringLiteral("Theme.SpeakerNotes.isDark"));
}

} // namespace
