#pragma once

// The folder roots of the program on Linux. Every folder is returned without a trailing slash.

#include <QString>
#include <QStringList>

#include <vector>

namespace qv {

class Paths
{
public:
    // ~/.config/Quorvella: settings, the token fallback file.
    static QString configDirectory();
    // ~/.cache: the user's caches root (the program adds "Quorvella/..." below it).
    static QString cachesRoot();
    // ~/.local/share: where long-lived program data goes (named folders below it).
    static QString applicationSupportRoot();
    // A temporary folder of this user alone: <tmp>/quorvella-<uid>, mode 0700. Shared /tmp is
    // never used directly, so another user cannot plant files or links in our scratch space.
    static QString userTemporaryDirectory();
    // The user's home.
    static QString homeDirectory();

    // The program's own folders below the roots above: "Quorvella" in the config, caches and
    // data roots, and the data folder "com.quorvella.Quorvella". Recordings waiting for upload,
    // the log, the settings, the sign-in and the stores all lie below them.
    static QStringList dataFolders();
    // One of them that another user owns (or that is no folder, or a link to one that is not
    // this user's): moved aside to `movedTo` and made anew, or, when it could not be moved
    // (`movedTo` empty), left where it is and not made private.
    struct SetAside
    {
        QString folder;
        QString movedTo;
    };
    // Makes each of them (and any missing folder above it) mode 0700, and takes from an
    // existing one, and from every folder and file in it, any access of other users (an older
    // version made them 0755 and their files 0644, and home folders may be open to all). Each
    // folder gets a default access list of its owner alone, so that what is made in it later, at
    // any depth, is 0700 (folders) or 0600 (files) whatever the umask. Another user's folder is
    // set aside; the caller tells the user of each one.
    static std::vector<SetAside> keepDataFoldersPrivate();
    // The same for one folder of the program's own and what it holds (the private temporary
    // folder, a scratch folder elsewhere). A link or another user's folder is left alone. What
    // the folder holds is gone through only while the folder lacks the list (made by an older
    // version, or by hand): once it has it, nothing in it can be open to others. False when the
    // folder's file system keeps no access lists: then only the modes are set.
    static bool keepFolderPrivate(const QString &folder);
    // Makes the folder and each missing folder above it mode 0700, whatever the umask (a base
    // folder such as ~/.cache or ~/.local made by the program is its user's alone, as the
    // base-directory rules ask). True when the folder is there afterwards.
    static bool makePrivatePath(const QString &path);
    // The mode a file made with the user's umask has (0644 with umask 022): for the copies the
    // program hands to the user's own folders, which are the user's and not the program's.
    static int userFileMode();
};

} // namespace qv
