/*
 * Exercises the log from the call that takes a message to the file on disk: line format, order,
 * filtering, rotation, daily clean-up, reading back, and the escaping and shortening of texts.
 * Logger hands lines to a writer that works through a queue, so a test must flush before it looks
 * at the file. The log directory and the standard settings are shared by the whole process, which
 * is why the fixture clears both around each test. The last test needs no file and checks the text
 * cutting by itself.
 */
#include "core/datahelper.h"
#include "core/displaytext.h"
#include "core/log.h"
#include "platform/foundation/userdefaults.h"
#include "testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>

namespace {

QString logDir()
{
    return DataHelper::getLogsDirectory();
}
QString logPath(const QString &name = QStringLiteral("message.log"))
{
    return logDir() + QLatin1Char('/') + name;
}

// Puts files and settings back to a known start. The flush comes first, because a line still
// queued could otherwise recreate the directory after it was removed.
void clearLogs()
{
    Logger::flush();
    QDir(logDir()).removeRecursively();
    auto &d = qv::UserDefaults::standard();
    d.removeObject(QStringLiteral("logging.disabled"));
    d.removeObject(QStringLiteral("logging.verbose.enabled"));
    // No clean-up during the format tests: today's clean-up counts as done.
    d.setObject(QStringLiteral("lastlogscleanup"), QDate::currentDate().startOfDay());
}

// A file that is missing or cannot be opened reads as empty, so a test that must tell the two
// apart checks for existence separately.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ReadWrite opens the file without truncating it, so only its time changes. A failed ASSERT leaves
// just this helper, not the calling test, and such an ASSERT needs a function that returns void.
void setModified(const QString &path, const QDateTime &when)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
}

// Clearing before the test protects it from lines logged earlier in the process; clearing
// afterwards keeps its files and switches from reaching later tests.
class LogTest : public ::testing::Test
{
protected:
    void SetUp() override { clearLogs(); }
    void TearDown() override { clearLogs(); }
};

} // namespace

// The form depends on whether the line creates the file: "stamp: Log General : hello" comes first,
// and "(stamp) Log Error : again" follows once the file exists.
TEST_F(LogTest, FirstLineOfAFileHasTheCreatingFormAndLaterLinesTheParenthesisedForm)
{
    Logger::log(QStringLiteral("hello"), LogType::General);
    Logger::flush();
    Logger::log(QStringLiteral("again"), LogType::Error);
    Logger::flush();
    const QStringList lines = QString::fromUtf8(readAll(logPath())).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3); // two lines and the empty text after the last "\n"
    // Matches only the shape of the time stamp, since its value is the moment of logging.
    const QString stamp = QStringLiteral(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^") + stamp + QStringLiteral(": Log General : hello$"))
            .match(lines[0])
            .hasMatch())
        << lines[0].toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\()") + stamp
                                   + QStringLiteral(R"(\) Log Error : again$)"))
                    .match(lines[1])
                    .hasMatch())
        << lines[1].toStdString();
    EXPECT_TRUE(lines[2].isEmpty());
}

TEST_F(LogTest, LinesFromOneThreadReachTheFileInTheOrderTheyWereLogged)
{
    // Many lines logged back to back: the hand-over to the writer must not let one overtake
    // another.
    constexpr int kLines = 500;
    // The number in the text is the expected position, so a lost, doubled or overtaken line shows
    // up at its index.
    for (int i = 0; i < kLines; ++i)
        Logger::log(QStringLiteral("line %1").arg(i), LogType::General);
    Logger::flush();
    const QStringList lines
        = QString::fromUtf8(readAll(logPath())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The size is asserted before the loop, because indexing a shorter list would be out of range.
    ASSERT_EQ(lines.size(), kLines);
    for (int i = 0; i < kLines; ++i)
        ASSERT_TRUE(lines[i].endsWith(QStringLiteral("Log General : line %1").arg(i)))
            << i << ": " << lines[i].toStdString();
}

// "disabled" beats everything, even verbose. The socket notification message is dropped in both
// modes, while Verbose entries and the "[StreamUpload]" message pass only when verbose logging is
// on.
TEST_F(LogTest, FilterTable)
{
    struct Case
    {
        bool disabled;
        bool verbose;
        QString message;
        LogType type;
        bool written;
    };
    const Case cases[] = {
        {false, false, QStringLiteral("plain"), LogType::General, true},
        {true, true, QStringLiteral("plain"), LogType::General, false},
        {false, false, QStringLiteral("Message MSG_SEND_SOCKET_NOTIFICATION"), LogType::General,
         false},
        {false, true, QStringLiteral("Message MSG_SEND_SOCKET_NOTIFICATION"), LogType::General,
         false},
        {false, false, QStringLiteral("detail"), LogType::Verbose, false},
        {false, true, QStringLiteral("detail"), LogType::Verbose, true},
        {false, false, QStringLiteral("[StreamUpload] part 3"), LogType::Uploading, false},
        {false, true, QStringLiteral("[StreamUpload] part 3"), LogType::Uploading, true},
    };
    auto &d = qv::UserDefaults::standard();
    for (const auto &c : cases) {
        // Both switches are set for every row, because the settings keep their values from one row
        // to the next.
        d.setBool(QStringLiteral("logging.disabled"), c.disabled);
        d.setBool(QStringLiteral("logging.verbose.enabled"), c.verbose);
        EXPECT_EQ(Logger::shouldLog(c.message, c.type), c.written) << c.message.toStdString();
    }
    // The table asks shouldLog() only. This last part shows that log() obeys the same filter: the
    // fixture removed the file, and a disabled log must not create it again.
    d.setBool(QStringLiteral("logging.disabled"), true);
    Logger::log(QStringLiteral("never"), LogType::General);
    Logger::flush();
    EXPECT_FALSE(QFile::exists(logPath()));
}

TEST_F(LogTest, TypeNamesAndRawValues)
{
    EXPECT_EQ(logTypeName(LogType::Uploading), QStringLiteral("Uploading"));
    EXPECT_EQ(logTypeName(LogType::Verbose), QStringLiteral("Verbose"));
    // The raw values have gaps, so a number read from outside must go through logTypeFromRaw() and
    // its empty result be handled; a plain cast would let 5 or 6 through.
    for (int raw : {5, 6, 8, -1})
        EXPECT_FALSE(logTypeFromRaw(raw).has_value()) << raw;
    EXPECT_EQ(logTypeFromRaw(2), LogType::Recording);
}

TEST_F(LogTest, RotationTakesTheLowestFreeCopyNumber)
{
    // The fixture removed the whole directory, so it has to exist again before files are planted
    // in it.
    QDir().mkpath(logDir());
    // Exactly the limit already counts as full. Copies 1 and 2 are taken, so the full file must
    // become message.log.3, and the new line must start a fresh message.log.
    qvtest::writeFile(logPath(), QByteArray(Log::maxFileSize, 'x'));
    qvtest::writeFile(logPath(QStringLiteral("message.log.1")), "one");
    qvtest::writeFile(logPath(QStringLiteral("message.log.2")), "two");
    Logger::log(QStringLiteral("after"), LogType::General);
    Logger::flush();
    EXPECT_EQ(QFileInfo(logPath(QStringLiteral("message.log.3"))).size(),
              static_cast<qint64>(Log::maxFileSize));
    // The fresh file holds nothing but the new line, in the form used for the line that creates a
    // file.
    EXPECT_TRUE(
        QRegularExpression(
            QStringLiteral(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}: Log General : after\n$)"))
            .match(QString::fromUtf8(readAll(logPath())))
            .hasMatch());

    // Only copy 2 left: the next rotation makes copy 1.
    QFile::remove(logPath(QStringLiteral("message.log.1")));
    QFile::remove(logPath(QStringLiteral("message.log.3")));
    // The extra 10 bytes and the other letter set this file apart from the first one, so the size
    // check below proves which file became copy 1.
    qvtest::writeFile(logPath(), QByteArray(Log::maxFileSize + 10, 'y'));
    Logger::log(QStringLiteral("again"), LogType::General);
    Logger::flush();
    EXPECT_EQ(QFileInfo(logPath(QStringLiteral("message.log.1"))).size(),
              static_cast<qint64>(Log::maxFileSize + 10));
    // The copy that was already there is neither renumbered nor overwritten.
    EXPECT_EQ(readAll(logPath(QStringLiteral("message.log.2"))), QByteArray("two"));
}

// The copies are 8 and 2 days old, one on each side of the age limit. message.log itself starts
// out 30 days old and must still exist afterwards.
TEST_F(LogTest, TheFirstEntryOfADayRemovesOldCopiesOnly)
{
    QDir().mkpath(logDir());
    const auto now = QDateTime::currentDateTime();
    qvtest::writeFile(logPath(), "old but current\n");
    setModified(logPath(), now.addDays(-30));
    qvtest::writeFile(logPath(QStringLiteral("message.log.5")), "old");
    setModified(logPath(QStringLiteral("message.log.5")), now.addDays(-8));
    qvtest::writeFile(logPath(QStringLiteral("message.log.6")), "recent");
    setModified(logPath(QStringLiteral("message.log.6")), now.addDays(-2));
    auto &d = qv::UserDefaults::standard();
    // The fixture marks today's clean-up as done; moving the mark to yesterday makes the next
    // entry the first of a new day.
    d.setObject(QStringLiteral("lastlogscleanup"), QDate::currentDate().addDays(-1).startOfDay());

    Logger::log(QStringLiteral("new day"), LogType::General);
    Logger::flush();
    // The first flush waits for the line, which queues the clean-up, and the second waits for
    // that. With a single flush the checks could run before the old copy is gone.
    Logger::flush(); // the clean-up is queued behind the line
    EXPECT_FALSE(QFile::exists(logPath(QStringLiteral("message.log.5"))));
    EXPECT_TRUE(QFile::exists(logPath(QStringLiteral("message.log.6"))));
    EXPECT_TRUE(QFile::exists(logPath()));
    // The clean-up moves the mark to the start of today, so further entries today do not start it
    // again.
    EXPECT_EQ(d.dateForKey(QStringLiteral("lastlogscleanup")), QDate::currentDate().startOfDay());
}

// These texts go straight to the writer, past the filter in Logger. A single character, whether a
// letter or a bare line break, must not even create the file.
TEST_F(LogTest, ShortTextsHandedToTheWriterWriteNothing)
{
    Log::shared().write(QStringLiteral("x"));
    Log::shared().write(QStringLiteral("\n"));
    Logger::flush();
    EXPECT_FALSE(QFile::exists(logPath()));
}

TEST_F(LogTest, ReadLogsReturnsTheLast300Lines)
{
    EXPECT_FALSE(Logger::readLogs().has_value()); // no file yet
    QByteArray text;
    for (int i = 1; i <= 500; ++i)
        text += "line " + QByteArray::number(i) + "\n\n";
    qvtest::writeFile(logPath(), text);
    const auto read = Logger::readLogs();
    ASSERT_TRUE(read.has_value());
    const QStringList lines = read->split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 300);
    EXPECT_EQ(lines.first(), QStringLiteral("line 201"));
    EXPECT_EQ(lines.last(), QStringLiteral("line 500"));
}

TEST_F(LogTest, ReadLogsSurvivesAWindowThatStartsInsideACharacter)
{
    // "é" is two bytes; put the 1 MiB window's first byte on its second byte.
    QByteArray text("start\n");
    text += QByteArray("\xc3\xa9");
    // The 15 makes the sizes work out: 6 bytes of "start\n", 2 of "é", maxFileSize - 15 of filler
    // and 14 of last line add up to maxFileSize + 7. The window therefore starts at index 7, the
    // second byte of "é".
    text += QByteArray(Log::maxFileSize - 15, 'a');
    text += "\nlast line \xc3\xa9\n";
    qvtest::writeFile(logPath(), text);
    // size - maxFileSize lands on 0xa9
    ASSERT_EQ(static_cast<uchar>(text[text.size() - static_cast<qsizetype>(Log::maxFileSize)]),
              0xa9);
    const auto read = Logger::readLogs();
    ASSERT_TRUE(read.has_value());
    // The half character at the start of the window must not make the whole text count as invalid.
    // The final line break is not part of the result.
    EXPECT_TRUE(read->endsWith(QStringLiteral("last line \u00e9")));

    // Bytes that are not UTF-8 anywhere else still give nothing.
    qvtest::writeFile(logPath(), "ok\n\xff\xfe broken\n");
    EXPECT_FALSE(Logger::readLogs().has_value());
}

// Names from outside (a server's item name, a file name) may carry line breaks and characters
// that reorder text: a log entry stays one line and shows them escaped, as notices do.
TEST_F(LogTest, ControlAndReorderingCharactersAreEscapedAndLongTextsShortened)
{
    const QString name
        = QStringLiteral("two\nlines rtl") + QChar(0x202E) + QStringLiteral("gnp.exe");
    Logger::log(QStringLiteral("Uploading ") + name, LogType::Uploading);
    Logger::flush();
    const QString text = QString::fromUtf8(readAll(logPath()));
    EXPECT_EQ(text.count(QLatin1Char('\n')), 1);
    EXPECT_TRUE(text.contains(QStringLiteral("two\\u000Alines rtl\\u202Egnp.exe")))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QChar(0x202E)));

    // 10 + 2 + 30 = 42 code units, with the emoji's surrogate pair at positions 10 and 11. Cutting
    // to 22 puts the gap near that pair, where a cut by code units could leave half of it.
    const QString emoji = QString(10, QLatin1Char('a')) + QString::fromUtf8("\xF0\x9F\x98\x80")
        + QString(30, QLatin1Char('b'));
    const QString shortened = DisplayText::shortened(emoji, 22);
    EXPECT_LE(shortened.size(), 22);
    EXPECT_TRUE(shortened.contains(QChar(0x2026)));
    // The loop below stops one short of the end, so a lone high surrogate in last place has to be
    // checked here.
    EXPECT_FALSE(shortened.back().isHighSurrogate());
    for (int i = 0; i + 1 < shortened.size(); ++i)
        EXPECT_FALSE(shortened.at(i).isHighSurrogate() && !shortened.at(i + 1).isLowSurrogate());
}

TEST(DisplayTextTruncation, CutsOnlyBetweenWholeCharacters)
{
    // One visible character made of 8 code units: three surrogate pairs and two joiners. The
    // skin-toned thumb takes 4 units and the accented letter 2, so code units and visible
    // characters give clearly different counts.
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80"
                                             "\x8D\xF0\x9F\x91\xA7"); // man ZWJ woman ZWJ girl
    const QString thumbs
        = QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"); // with a skin tone
    const QString accented = QStringLiteral("e") + QChar(0x0301); // e and a combining acute
    struct Case
    {
        QString text;
        // Counted in visible characters, with the ellipsis included. In the last row "..." uses 3
        // of the 5, which leaves one character at the front and one at the back.
        int length;
        QString ellipsis;
        QString expected;
    };
    const QList<Case> cases{
        // Fits: unchanged, however many code units the characters take.
        {family + thumbs + accented, 3, QString(QChar(0x2026)), family + thumbs + accented},
        {QStringLiteral("ab") + family + QStringLiteral("cdef"), 5, QString(QChar(0x2026)),
         QStringLiteral("ab") + QChar(0x2026) + QStringLiteral("ef")},
        {QStringLiteral("a") + family + thumbs + QStringLiteral("bcd"), 5, QString(QChar(0x2026)),
         QStringLiteral("a") + family + QChar(0x2026) + QStringLiteral("cd")},
        {accented + accented + QStringLiteral("xyz") + thumbs, 5, QStringLiteral("..."),
         accented + QStringLiteral("...") + thumbs},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DisplayText::truncatedMiddle(c.text, c.length, c.ellipsis), c.expected)
            << c.text.toStdString() << " / " << c.length;
    EXPECT_EQ(DisplayText::leftGraphemes(QStringLiteral("ab") + thumbs + thumbs, 3),
              QStringLiteral("ab") + thumbs);

    // The log's shortening keeps its bound in code units and still cuts no character.
    const QString name = QString(5, QLatin1Char('a')) + family + QString(20, QLatin1Char('b'));
    // One of the 14 units goes to the ellipsis, leaving 13 for both ends. The tail gets 6; the
    // head cannot take the 8-unit family whole, so it stops after the five letters. The result has
    // 12 units: below the bound rather than with a cut character.
    const QString shortened = DisplayText::shortened(name, 14);
    EXPECT_EQ(shortened,
              QString(5, QLatin1Char('a')) + QChar(0x2026) + QString(6, QLatin1Char('b')));
}
