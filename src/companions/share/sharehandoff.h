#pragma once

// One share: the items a user shared with the program, copied into the application group's
// container and handed to the main program as the message "uploadFromExtension"
// {"data": [URL texts]}: a shared file becomes the file URL of its copy, a picture the file URL
// of the PNG written for it, a web link stays as it is.
//
// Names in the container: a shared file keeps its name; when that is taken the next name is
// "<name without extension>-<n>.<extension>", each try built on the one before (report.pdf,
// report-1.pdf, report-1-2.pdf; notes, notes-1.). A picture is named
// "Image <yyyy-MM-dd> at <h.mm.ss AM>.png", then "...-1.png", "...-2.png". A name is taken by
// creating the file exclusively, so two items of one name, or two shares at once, never end in
// one file. Only items that were copied whole are sent.

#include "platform/appgroup/appgroupmessenger.h"

#include <QByteArray>
#include <QDateTime>
#include <QIODevice>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace qv::share {

inline constexpr char kGroupIdentifier[] = "T5RQ2WXN4P.com.quorvella.Quorvella";
inline constexpr char kMessageDirectory[] = "Quorvella";
inline constexpr char kMessageIdentifier[] = "uploadFromExtension";
inline constexpr char kMainProgramName[] = "com.quorvella.Quorvella";

// The next name to try after `name` was taken, counter `attempt` (1, 2, ...).
QString nextFreeName(const QString &name, int attempt);

// The picture's name for `moment`, and with a counter when that one is taken.
QString imageFileName(const QDateTime &moment, const QLocale &locale, int attempt = 0);

// One item of the share as the command line (or a URI list) names it.
struct Attachment
{
    enum class Kind { link, file, image, unusable };
    Kind kind = Kind::unusable;
    QUrl link; // link
    QString path; // file
    QByteArray picture; // image: the encoded picture as it came
    QString given; // what named it, for messages
};

// The items named by the program's arguments: a web link, a file (path or file URL), or "-" for
// what comes on standard input (`readInput` gives its bytes): a picture, or a list of URIs (one
// per line, "#" lines skipped) whose entries count one by one. Anything else (plain text, a
// path that is not there) is an unusable item: counted, nothing sent for it. Input that is
// neither a picture nor text (binary, not UTF-8, control characters) is one unusable item.
QList<Attachment> attachmentsFromArguments(const QStringList &arguments,
                                           const std::function<QByteArray()> &readInput);

// The most standard input may hand over: a picture or a list of links is far smaller.
inline constexpr qint64 kMaxInput = 64LL * 1024 * 1024;
// Reads `input` to its end; none when it holds more than `limit` bytes (then no more than one
// byte past the limit is read).
std::optional<QByteArray> readAtMost(QIODevice &input, qint64 limit);

// A text from outside (a name, a line of standard input) as it may be shown on a terminal:
// control and format characters written as escapes, cut to `length` characters.
QString printable(const QString &text, qsizetype length = 200);

// Whether a user is signed in to the main program, as the main program decides it when it
// starts: its one-time clean-up of old settings has run and an access token is stored (in the
// keyring, or in the old setting its next start moves there). None when the keyring does not
// answer (locked, or not there): the main program decides then.
std::optional<bool> signedIn();

class ShareHandoff
{
public:
    explicit ShareHandoff(AppGroupMessenger &messenger);

    // Copies or writes every item into the container and returns the message's URL list, in
    // the order the items finished. An item that could not be copied adds nothing and is
    // reported in `problems`.
    QStringList collect(const QList<Attachment> &attachments, QStringList *problems);

    // Stores and announces {"data": urls}.
    bool send(const QStringList &urls, const QDBusConnection &bus, QString *error);

    // For the tests: the moment pictures are named after.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

private:
    QString copyFile(const QString &source, QString *problem);
    QString writePicture(const QByteArray &encoded, QString *problem);

    AppGroupMessenger &m_messenger;
    std::function<QDateTime()> m_clock;
};

} // namespace qv::share
