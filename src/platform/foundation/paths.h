#pragma once

// The folder roots of the program on Linux. Every folder is returned without a trailing slash.

#include <QString>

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
};

} // namespace qv
