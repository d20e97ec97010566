#pragma once

// The three values that describe a file request being created.

#include <QString>

enum class RequestType { recording, files };

struct RequestDestination
{
    enum class Kind { folder, personalRoot, teamRoot };
    Kind kind = Kind::personalRoot;
    QString code; // folder only
    QString name; // folder only

    static RequestDestination folder(const QString &code, const QString &name)
    {
        return {Kind::folder, code, name};
    }
    static RequestDestination personalRoot() { return {Kind::personalRoot, {}, {}}; }
    static RequestDestination teamRoot() { return {Kind::teamRoot, {}, {}}; }
};

struct RequestDraft
{
    RequestType type = RequestType::files;
    QString name;
    RequestDestination destination;
};
