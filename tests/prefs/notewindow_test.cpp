// The compose-note window, offscreen: the chosen type is remembered, a note is written to the cache
// and handed to the upload road, empty notes are never sent, text is discarded only after the user
// agrees, a note that cannot be written stays in the window, and code is coloured by kind.

#include "core/datahelper.h"
#include "core/messagebus.h"
#include "platform/foundation/userdefaults.h"
#include "prefs/window/notecodecolours.h"
#include "prefs/window/notemarkdowncolours.h"
#include "prefs/window/notetextview.h"
#include "prefs/window/notewindow.h"
#include "standinserver.h"
#include "testsupport.h"
#include "ui/custombutton.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace {

// Drives a real NoteWindow, its text view and the two colour classifiers, and checks what a user
// would see. Message traffic goes through recording(), which hands the window a handler that
// stores messages in a Sent, so the tests read uploads back from there instead of running an
// upload. The stored settings and the cache directory are shared by the tests, so a test that
// depends on either sets it up first. The colour tests compare one kind per character with tables
// of cases, then check the same colours in a live editor.
struct Sent
{
    QList<QVMessagePtr> messages;
    // Filters by message name because the window also sends others, such as MSG_CHECK_DOCK_STATE
    // when it hides. A count of uploads therefore stays exact whatever else was sent.
    QList<QVariantMap> uploads() const
    {
        QList<QVariantMap> out;
        for (const auto &m : messages)
            if (m->name() == QLatin1String("MSG_FILES_RECEIVED"))
                out.append(m->data().toMap());
        return out;
    }
};

// The handler keeps a reference to sent, so the Sent has to outlive the window. The tests declare
// it before the window, which makes it the later of the two to be destroyed.
PrefsServices recording(Sent &sent)
{
    PrefsServices s;
    s.handleMessage = [&sent](const QVMessagePtr &m) { sent.messages.append(m); };
    return s;
}

// Matches the button's whole text, so a changed label fails the test. The assertions in here
// return only from this helper: after a failure the calling test goes on with its next line.
void press(QMessageBox *sheet, const QString &title)
{
    ASSERT_NE(sheet, nullptr);
    for (QAbstractButton *b : sheet->buttons())
        if (b->text() == title) {
            // Returns straight after the click, since the click may close the sheet whose buttons
            // are being walked.
            b->click();
            return;
        }
    FAIL() << "no button " << title.toStdString();
}

// The key goes to the text view, where the user's typing lands. QTest delivers it before
// returning, so callers can look at the recorded uploads on the next line.
void uploadKey(NoteWindow &window)
{
    QTest::keyClick(window.textView, Qt::Key_Return, Qt::ControlModifier);
}

} // namespace

TEST(NoteWindowTest, TheChosenTypeIsRememberedAndNamesTheUploadedFile)
{
    struct Case
    {
        int type;
        const char *placeholder;
        const char *prefix;
        const char *suffix;
        // The editor's numbering differs from the popup's: Code is type 2 but highlight 1,
        // Markdown is type 1 but highlight 2, and Text is 0 in both.
        int highlight;
    };
    // Text comes last so that its 0 has to replace the 1 stored by the Markdown case. Run first, a
    // 0 could not be told from a setting that was never written.
    const Case cases[] = {
        {2, "Press Ctrl+Enter to upload your code when you're done", "Code ", ".snippet", 1},
        {1, "Press Ctrl+Enter to upload your markdown when you're done", "Markdown ", ".md", 2},
        {0, "Press Ctrl+Enter to upload your note when you're done", "Note ", ".txt", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        // A fresh recorder for each case, so that exactly one upload is expected every time round.
        Sent sent;
        {
            // The inner scope destroys this window before the next one is made, so the type can
            // only reach the second window through the stored settings.
            NoteWindow chooser(recording(sent));
            chooser.noteTypePopup->setCurrentIndex(c.type);
            // QComboBox sends activated only when a user picks an entry, not for setCurrentIndex,
            // so the signal is sent by hand.
            Q_EMIT chooser.noteTypePopup->activated(c.type);
        }
        EXPECT_EQ(qv::UserDefaults::standard().integerForKey(QStringLiteral("composenotetype")),
                  c.type);
        // A new window starts with the remembered type.
        NoteWindow window(recording(sent));
        window.show();
        EXPECT_EQ(window.curNoteType(), c.type);
        EXPECT_EQ(window.textView->highlightType(), c.highlight);
        EXPECT_EQ(window.placeholderText(), QString::fromUtf8(c.placeholder));
        EXPECT_TRUE(window.placeholderVisible());

        // The accented letter and the line break show that the file is written as UTF-8 with
        // nothing lost: the bytes are decoded as UTF-8 below and compared with this string.
        const QString text = QStringLiteral("int main() { return 0; } // café\nsecond line");
        // A typed character must hide the placeholder. The setPlainText that follows replaces the
        // x, so it does not appear in the file.
        QTest::keyClicks(window.textView, QStringLiteral("x"));
        EXPECT_FALSE(window.placeholderVisible());
        window.textView->setPlainText(text);
        uploadKey(window);
        ASSERT_EQ(sent.uploads().size(), 1);
        const QVariantMap request = sent.uploads().first();
        const QStringList files = request.value(QStringLiteral("files")).toStringList();
        ASSERT_EQ(files.size(), 1);
        const QFileInfo info(files.first());
        // Only the two ends of the name are checked; what stands between them is left open.
        EXPECT_TRUE(info.fileName().startsWith(QLatin1String(c.prefix)))
            << info.fileName().toStdString();
        EXPECT_TRUE(info.fileName().endsWith(QLatin1String(c.suffix)))
            << info.fileName().toStdString();
        QFile file(files.first());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(file.readAll()), text);
        EXPECT_EQ(request.value(QStringLiteral("uploadtype")).toInt(), 6);
        // The expected value is worked out from the current settings, with bit 8 set on top. If
        // the helper returned 1, the request would have to carry 1 | 8 = 9.
        EXPECT_EQ(request.value(QStringLiteral("uploadaction")).toInt(),
                  DataHelper::getUploadActionWithSecondary(false) | 8);
        // A new note must lack the key altogether, not carry it empty. Its presence is what marks
        // an upload that replaces an item, as in the editing test below.
        EXPECT_FALSE(request.contains(QStringLiteral("replaceitemcode")));
        // Uploaded: emptied and hidden, ready for the next note.
        EXPECT_FALSE(window.isVisible());
        EXPECT_TRUE(window.textView->toPlainText().isEmpty());
        EXPECT_TRUE(window.placeholderVisible());
    }
}

// Tries both ways to upload, the key and the button. The window must also stay open, since hiding
// is what a successful upload does.
TEST(NoteWindowTest, AnEmptyNoteIsNeverUploaded)
{
    Sent sent;
    NoteWindow window(recording(sent));
    window.show();
    uploadKey(window);
    window.uploadButton->click();
    EXPECT_TRUE(sent.uploads().isEmpty());
    EXPECT_TRUE(window.isVisible());
}

TEST(NoteWindowTest, TextIsDiscardedOnlyAfterTheUserAgrees)
{
    Sent sent;
    NoteWindow window(recording(sent));
    window.show();

    // Escape on an empty editor hides the window without asking.
    QTest::keyClick(window.textView, Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.sheet(), nullptr);
    // last() must not be called on an empty list, so this check has to stop the test first.
    ASSERT_FALSE(sent.messages.isEmpty());
    EXPECT_EQ(sent.messages.last()->name(), "MSG_CHECK_DOCK_STATE");

    window.show();
    window.textView->setPlainText(QStringLiteral("keep me"));
    // Escape, Ctrl+W and the close button all ask; Cancel keeps everything.
    for (int way = 0; way < 3; ++way) {
        if (way == 2)
            window.close();
        else if (way == 1)
            QTest::keyClick(window.textView, Qt::Key_W, Qt::ControlModifier);
        else
            QTest::keyClick(window.textView, Qt::Key_Escape);
        ASSERT_NE(window.sheet(), nullptr);
        EXPECT_EQ(window.sheet()->text(), "Discard changes?");
        EXPECT_EQ(window.sheet()->informativeText(),
                  "Your changes will be lost if you close this window");
        press(window.sheet(), QStringLiteral("Cancel"));
        // The sheet goes away through the event loop, not within the click. Without the wait, the
        // next round could find the old sheet and pass without a new question having been asked.
        ASSERT_TRUE(qvtest::waitUntil([&] { return window.sheet() == nullptr; }));
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(window.textView->toPlainText(), "keep me");
    }

    // Escape asks wherever the focus is in the window, and Enter on the question keeps the text.
    window.noteTypePopup->setFocus();
    QTest::keyClick(window.noteTypePopup, Qt::Key_Escape);
    ASSERT_NE(window.sheet(), nullptr);
    EXPECT_EQ(window.sheet()->windowTitle(), "Compose Note");
    // Return presses the sheet's default button, so the text surviving shows that the default is
    // the harmless answer.
    QTest::keyClick(window.sheet(), Qt::Key_Return);
    ASSERT_TRUE(qvtest::waitUntil([&] { return window.sheet() == nullptr; }));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.textView->toPlainText(), "keep me");

    QTest::keyClick(window.textView, Qt::Key_Escape);
    press(window.sheet(), QStringLiteral("Close and Discard"));
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(window.textView->toPlainText().isEmpty());
    EXPECT_TRUE(sent.uploads().isEmpty());
}

TEST(NoteWindowTest, ANoteThatCannotBeWrittenStaysWithItsTextAndSaysSo)
{
    // The cache folder is taken by a plain file, so no note file can be made in it.
    const QString cache = DataHelper::getCacheDirectory();
    const QString aside = cache + QStringLiteral(".aside");
    // A folder left by an interrupted run would make the rename fail.
    QDir(aside).removeRecursively();
    // The cache is moved, not deleted, so its contents can be put back at the end. It has to go
    // first because the plain file takes over the same path.
    ASSERT_TRUE(QDir().rename(cache, aside));
    ASSERT_TRUE(qvtest::writeFile(cache, "not a folder").size() > 0);

    Sent sent;
    NoteWindow window(recording(sent));
    window.show();
    window.textView->setPlainText(QStringLiteral("my only copy"));
    uploadKey(window);

    EXPECT_TRUE(sent.uploads().isEmpty());
    // The window must not treat the note as uploaded: hiding and emptying it here would lose the
    // only copy of the text.
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.textView->toPlainText(), "my only copy");
    ASSERT_NE(window.sheet(), nullptr);
    EXPECT_EQ(window.sheet()->text(), "Unable to save note");
    press(window.sheet(), QStringLiteral("OK"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return window.sheet() == nullptr; }));

    // Once the folder is back the same note uploads.
    QFile::remove(cache);
    // Works only once the plain file is gone, because the rename needs the name to be free.
    ASSERT_TRUE(QDir().rename(aside, cache));
    window.uploadButton->click();
    // One upload in all: the failed attempt sent nothing, and the retry needed no retyping.
    EXPECT_EQ(sent.uploads().size(), 1);
    EXPECT_FALSE(window.isVisible());
}

TEST(NoteCodeColoursTest, EachPieceOfCodeGetsItsKind)
{
    using K = NoteCodeColours::Kind;
    struct Case
    {
        const char *text;
        const char *probe; // the first occurrence is looked at
        K kind;
    };
    // The start of the text counts as a boundary for a keyword, as "int x" shows, while the
    // semicolon in "return;" does not. In "x1 = 0x10 + 3.14" the probe "1" is found at index 1 and
    // "10" at index 7, both in a run that touches a letter, so they stay plain; "3" at 12 and "14"
    // at 14 are numbers.
    const Case cases[] = {
        {"int x", "int", K::Keyword},
        {"x = Return 1", "Return", K::Keyword}, // any letter case
        {"return;", "return", K::Plain}, // a keyword must stand between spaces
        {"#include <a>", "#include", K::Preprocessor},
        {"#include<a>", "#include", K::Plain},
        {"#include<a>", "<", K::Bracket},
        {"a -> b", "->", K::Operator},
        {"x1 = 0x10 + 3.14", "1", K::Plain}, // digits touching a letter
        {"x1 = 0x10 + 3.14", "10", K::Plain},
        {"x1 = 0x10 + 3.14", "3", K::Number},
        {"x1 = 0x10 + 3.14", "14", K::Number},
        {"s = \"a//b\"; t", "//", K::String}, // no comment inside a string
        {"s = \"a//b\"; t", "t", K::Plain},
        {"// it's\nint y", "'", K::Comment}, // no string inside a comment
        {"// it's\nint y", "y", K::Plain},
        {"x = \"open\nstill", "still", K::String}, // unterminated: to the end
        {"x = 'a\\'b' c", "b", K::String}, // escaped quote inside
        {"x = 'a\\'b' c", "c", K::Plain},
        {"// a \\\nmore", "more", K::Plain}, // continued, never ended: not coloured
        {"// a \\\nmore\nint z", "more", K::Comment},
        {"// a \\\nmore\nint z", "z", K::Plain},
        {"/* a */ b", "a", K::Comment},
        {"/* a */ b", "b", K::Plain},
        {"# Heading\nint", "Heading", K::Comment},
        {"<!-- note --> x", "note", K::Comment},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf8(c.text);
        SCOPED_TRACE(std::string(c.text) + " / " + c.probe);
        // Takes the first occurrence only, so a probe has to be chosen so that its first match is
        // the piece meant.
        const qsizetype at = text.indexOf(QString::fromUtf8(c.probe));
        ASSERT_GE(at, 0);
        const auto kinds = NoteCodeColours::classify(text);
        // There is one kind for each character of the text. The check guards the indexing below.
        ASSERT_EQ(kinds.size(), text.size());
        // Every character of the probe must have the kind. qstrlen counts bytes, which equals
        // characters here because the probes are plain ASCII.
        for (qsizetype i = at; i < at + qsizetype(qstrlen(c.probe)); ++i)
            EXPECT_EQ(int(kinds.at(i)), int(c.kind)) << "at " << i;
    }
}

TEST(NoteCodeColoursTest, TheEditorColoursCodeAsItIsTypedAndPlainTextClearsIt)
{
    NoteTextView view;
    view.setHighlightType(1);
    view.show();
    QTest::keyClicks(&view, QStringLiteral("/* start"));
    QTest::keyClick(&view, Qt::Key_Return);
    QTest::keyClicks(&view, QStringLiteral("int x"));
    // The comment opened on the first line reaches the second line.
    const QTextBlock second = view.document()->findBlockByNumber(1);
    ASSERT_FALSE(second.layout()->formats().isEmpty());
    // The line begins with "int", which would have the keyword colour if the line were coloured
    // without regard to the one above.
    EXPECT_EQ(second.layout()->formats().first().format.foreground().color(), QColor(0, 116, 0));
    // Closing it gives the keyword its own colour.
    QTest::keyClicks(&view, QStringLiteral(" */"));
    QTest::keyClick(&view, Qt::Key_Return);
    QTest::keyClicks(&view, QStringLiteral("int y"));
    const QTextBlock third = view.document()->findBlockByNumber(2);
    ASSERT_FALSE(third.layout()->formats().isEmpty());
    // The same word now gets the keyword colour, because the comment ended on the line before.
    EXPECT_EQ(third.layout()->formats().first().format.foreground().color(), QColor(214, 69, 166));
    view.setHighlightType(0);
    for (QTextBlock b = view.document()->begin(); b.isValid(); b = b.next())
        EXPECT_TRUE(b.layout()->formats().isEmpty());
}

// An uploaded note opened for editing: fetched, edited as Text, saved over its item; a failed
// fetch offers Retry (the same fetch again) and Cancel (back to composing).
TEST(NoteWindowTest, AnUploadedNoteIsFetchedEditedAndSavedOverItsItem)
{
    qvstandin::StandinServer server;
    ASSERT_TRUE(server.start());
    server.route("GET", QStringLiteral("/notes/n1.txt"), [](const qvstandin::Request &) {
        return qvstandin::Response::text("Shopping\nmilk", 200);
    });
    auto &defaults = qv::UserDefaults::standard();
    // Code is stored as the remembered type so that editing as Text, type 0, can be told apart
    // from simply using the setting.
    defaults.setInteger(QStringLiteral("composenotetype"), 2);
    Sent sent;
    NoteWindow window(recording(sent));
    window.show();
    const QString path = server.origin() + QStringLiteral("/notes/n1.txt");

    // The first fetch fails: the sheet, and Retry asks for the same address again.
    server.fail(qvstandin::Failure::answer(QStringLiteral("/notes/n1.txt"), 500));
    // The failure is set up before this call because the fetch starts at once. It is used up by
    // one request, so of the two requests counted below the first gets the 500 and the second the
    // note.
    window.editNoteWithName(QStringLiteral("Shopping.txt"), path, QStringLiteral("c0de"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Shopping.txt"));
    EXPECT_EQ(window.uploadButton->text(), QStringLiteral("Save"));
    EXPECT_TRUE(window.noteTypePopup->isHidden());
    EXPECT_TRUE(window.isFetching());
    ASSERT_TRUE(qvtest::waitUntil([&] { return window.sheet() != nullptr; }, 10000));
    EXPECT_EQ(window.sheet()->text(), QStringLiteral("Unable to retrieve note"));
    EXPECT_EQ(window.sheet()->informativeText(),
              QStringLiteral("Your note failed to download from the server. Please try again."));
    press(window.sheet(), QStringLiteral("Retry"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !window.isFetching(); }, 10000));
    EXPECT_EQ(server.requestCount(QStringLiteral("/notes/n1.txt")), 2);
    EXPECT_EQ(window.textView->toPlainText(), QStringLiteral("Shopping\nmilk"));
    EXPECT_FALSE(window.textView->isHidden());
    EXPECT_FALSE(window.placeholderVisible());
    // Edited as Text; the remembered type for new notes stays Code.
    EXPECT_EQ(window.curNoteType(), 0);
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("composenotetype")), 2);

    // Saved under its own name, over its item.
    QFile::remove(QDir(DataHelper::getCacheDirectory()).filePath(QStringLiteral("Shopping.txt")));
    // appendPlainText starts a new paragraph, which is why the saved file has a line break before
    // "eggs".
    window.textView->appendPlainText(QStringLiteral("eggs"));
    uploadKey(window);
    ASSERT_EQ(sent.uploads().size(), 1);
    const QVariantMap request = sent.uploads().first();
    EXPECT_EQ(request.value(QStringLiteral("replaceitemcode")).toString(), QStringLiteral("c0de"));
    // value(0) gives an empty string for an empty list, so a missing file shows up as a failed
    // name check and not as a crash.
    const QString saved = request.value(QStringLiteral("files")).toStringList().value(0);
    EXPECT_EQ(QFileInfo(saved).fileName(), QStringLiteral("Shopping.txt"));
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("Shopping\nmilk\neggs"));
    // Saving ends the editing: the item code is dropped and the title and button go back to
    // composing, so the next note will not overwrite this item.
    EXPECT_FALSE(window.replaceCode().has_value());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Compose Note"));
    EXPECT_EQ(window.uploadButton->text(), QStringLiteral("Upload"));

    // A failure answered with Cancel goes back to composing.
    server.fail(qvstandin::Failure::answer(QStringLiteral("/notes/n1.txt"), 404));
    window.show();
    window.editNoteWithName(QStringLiteral("Shopping.txt"), path, QStringLiteral("c0de"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return window.sheet() != nullptr; }, 10000));
    press(window.sheet(), QStringLiteral("Cancel"));
    EXPECT_FALSE(window.replaceCode().has_value());
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(window.noteTypePopup->isHidden());
    server.stop();
}

TEST(NoteWindowTest, CodeShowsLineNumbersAndOtherTypesHideThem)
{
    Sent sent;
    NoteWindow window(recording(sent));
    // A fixed size leaves room for all three lines, since the numbers checked below are those of
    // the visible lines.
    window.resize(500, 400);
    window.show();
    // The empty middle line must still get its number.
    window.textView->setPlainText(QStringLiteral("int a;\n\nreturn a;"));
    window.noteTypePopup->setCurrentIndex(2);
    Q_EMIT window.noteTypePopup->activated(2);
    EXPECT_TRUE(window.textView->lineNumbersVisible());
    EXPECT_TRUE(window.textView->lineNumberRuler()->isVisible());
    EXPECT_GT(window.textView->lineNumberRulerWidth(), 0);
    EXPECT_EQ(window.textView->visibleLineNumbers(), (QList<int>{1, 2, 3}));
    // The text is never pushed under the numbers.
    EXPECT_GE(window.textView->viewport()->x(), window.textView->lineNumberRulerWidth());
    window.noteTypePopup->setCurrentIndex(1);
    Q_EMIT window.noteTypePopup->activated(1);
    EXPECT_FALSE(window.textView->lineNumbersVisible());
    EXPECT_FALSE(window.textView->lineNumberRuler()->isVisible());
    // The editor still holds text, so a plain close() would bring up the discard question.
    window.cleanUpAndClose();
}

// Markdown is coloured by element: each case names a piece of the text and the kind it gets.
TEST(NoteWindowTest, MarkdownElementsAreColouredByKind)
{
    using MK = NoteMarkdownColours::Kind;
    struct Case
    {
        const char *text;
        const char *piece;
        MK kind;
    };
    // Where elements nest, the outer block wins: bold text inside a fence, a list item or a table
    // keeps the block's kind. Underscores within a word do not make emphasis. In the last case
    // "ok" is at index 18 of the QString but at byte 23 in UTF-8, so a classifier that mixed up
    // the two offsets would colour the wrong characters.
    const Case cases[] = {
        {"# Title\n\nbody", "Title", MK::Header},
        {"# Title\n\nbody", "body", MK::Plain},
        {"a **bold** b", "bold", MK::Strong},
        {"a *soft* b", "soft", MK::Emphasis},
        {"x `code()` y", "code()", MK::Code},
        {"```\nfenced **not strong**\n```", "not strong", MK::Code},
        {"- item **one**\n- two", "one", MK::List},
        {"> quoted\n", "quoted", MK::Quote},
        {"see [site](https://a.example)", "site", MK::Link},
        {"go to https://b.example/x now", "https://b.example/x", MK::Link},
        {"![pic](p.png)", "pic", MK::Image},
        {"a ~~gone~~ b", "~~gone~~", MK::Strike},
        {"<!-- hidden -->\n", "hidden", MK::HtmlComment},
        {"<div>\nraw\n</div>\n", "raw", MK::Html},
        {"| a | **b** |\n|---|:-:|\n| 1 | 2 |\n\nafter", "**b**", MK::Table},
        {"| a | **b** |\n|---|:-:|\n| 1 | 2 |\n\nafter", "| 1 | 2 |", MK::Table},
        {"| a | **b** |\n|---|:-:|\n| 1 | 2 |\n\nafter", "after", MK::Plain},
        {"[ref]: https://c.example\n\nuse [ref]", "https://c.example", MK::LinkDefinition},
        {"snake_case_name", "case", MK::Plain},
        {"é **ünïcode** ✓ **ok**", "ok", MK::Strong},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf8(c.text);
        const QString piece = QString::fromUtf8(c.piece);
        const auto kinds = NoteMarkdownColours::classify(text);
        ASSERT_EQ(kinds.size(), text.size());
        const qsizetype at = text.indexOf(piece);
        ASSERT_GE(at, 0);
        for (qsizetype i = at; i < at + piece.size(); ++i)
            EXPECT_EQ(int(kinds.at(i)), int(c.kind))
                << c.text << " at " << i << " (" << c.piece << ")";
    }
    // Empty input gives an empty result, in keeping with one kind per character.
    EXPECT_TRUE(NoteMarkdownColours::classify(QString()).isEmpty());

    // Through the editor: the Markdown type colours, and back to Text clears it.
    NoteTextView view;
    view.setHighlightType(2);
    view.setPlainText(QStringLiteral("# Head\n**strong**"));
    // The colours are read from the block's layout, where the highlighter puts them, and not from
    // the text's own character formats.
    const auto formats = view.document()->firstBlock().layout()->formats();
    ASSERT_FALSE(formats.isEmpty());
    EXPECT_EQ(formats.first().format.foreground().color(), QColor(108, 113, 196));
    EXPECT_EQ(formats.first().format.fontWeight(), QFont::Bold);
    view.setHighlightType(0);
    EXPECT_TRUE(view.document()->firstBlock().layout()->formats().isEmpty());
}
