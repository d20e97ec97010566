#pragma once

// The commands through which scripts and other programs drive the running program: show or hide
// the list window, start a screenshot, a screen recording or a voice clip, open the note window,
// upload the clipboard, a link or files. Each one builds a single bus message and hands it to
// the dispatcher, which does the work later; a command never waits for it and returns nothing.
// The only failures a caller sees are the parameter errors of the link and file commands.
//
// The commands are reached two ways: as methods of the D-Bus interface "com.quorvella.Quorvella"
// of the running program (object "/com/quorvella/Quorvella" on the session bus, methods named
// after the classes below), and as options of `quorvella` (see scriptcommandline.h).

#include "core/messagebus.h"
#include "platform/scripting/scriptcommand.h"

#include <QImage>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace ScriptCommands {

// Where the commands hand their messages: the dispatcher's handleMessage. Set by start-up;
// without it a command's message goes straight onto the bus.
void setMessageHandler(std::function<void(const QVMessagePtr &)> handler);
void handOver(const QVMessagePtr &message);

// The bus names of the interface.
QString serviceName(); // "com.quorvella.Quorvella"
QString objectPath(); // "/com/quorvella/Quorvella"
QString interfaceName(); // "com.quorvella.Quorvella"

// One command: its class name (the bus method), its option on the command line, the name of the
// option's value (empty: none), one line of help, the bus type of its parameter and the factory.
struct Verb
{
    QString className;
    QString option;
    QString valueName;
    QString help;
    QString busType;
    qv::ScriptCommandFactory make;
};
const QList<Verb> &verbs();

// The interface's methods for ScriptingBusService.
QList<qv::ScriptingBusService::Method> busMethods();

} // namespace ScriptCommands

class QVScriptShowWindow : public qv::ScriptCommand
{
public:
    QVariant performDefaultImplementation() override;
};

class QVScriptHideWindow : public qv::ScriptCommand
{
public:
    QVariant performDefaultImplementation() override;
};

class QVScriptCaptureScreenshot : public qv::ScriptCommand
{
public:
    QVariant performDefaultImplementation() override;
};

class QVScriptCaptureScreencast : public qv::ScriptCommand
{
public:
    QVariant performDefaultImplementation() override;
};

class QVScriptCompose : public qv::ScriptCommand
{
public:
    QVariant performDefaultImplementation() override;
};

class QVScriptRecordVoiceClip : public qv::ScriptCommand
{
public:
    QVariant performDefaultImplementation() override;
};

class QVScriptUploadFromClipboard : public qv::ScriptCommand
{
public:
    QVariant performDefaultImplementation() override;
};

// The verb 'link': the direct parameter is the address to upload as an item.
class QVScriptBookmark : public qv::ScriptCommand
{
public:
    QVariant performDefaultImplementation() override;
    static QString missingParameterText();
};

// What other programs hand over for upload or annotation (on the session bus "shareItems" and
// "annotateImage"; the desktop entries' "Upload with Quorvella" and "Annotate with Quorvella").
// Their messages go straight onto the bus.

// Uploads what the clipboard holds, as the clipboard command does.
class QVServiceShareItems : public qv::ScriptCommand
{
public:
    QVariant performDefaultImplementation() override;
};

// The direct parameter is a list of files (paths or file URLs); the first one that is an image
// opens in the editor. Files that are not images are passed over; when none opens, a notice
// names the first file and why it was refused (each refusal is also logged). The files are read
// on a worker thread; the command returns at once.
class QVServiceAnnotateImage : public qv::ScriptCommand
{
public:
    QVariant performDefaultImplementation() override;
};

// The picture at a path for the editor: none with the reason when the path is missing, a folder,
// not a regular file (a pipe is never opened), unreadable or empty, or when the picture does not
// decode or is larger than the editor takes.
std::optional<QImage> readPictureToAnnotate(const QString &path, QString *error = nullptr);

// Where the editor keeps a picture opened from the file at `path`: a free name after the file's in
// the program's cache folder, with the file's extension where the editor writes that format.
QString annotatedPicturePath(const QString &path);

// The verb 'file': the direct parameter is a list of files and folders (paths or file URLs); a
// single one counts as a list of one.
class QVScriptUpload : public qv::ScriptCommand
{
public:
    QVariant performDefaultImplementation() override;
    static QString missingParameterText();
    static QString noValidPathText();
};
