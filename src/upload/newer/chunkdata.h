#pragma once

// One recorded segment of a streamed recording as the recorder hands it over: its place in the
// recording, the file it was written to, its length in time and whether it is the last one.

#include <QMetaType>
#include <QString>

#include <optional>

struct ChunkData
{
    int index = 0; // from 0
    std::optional<QString> videoFileUrl; // a local path
    double duration = 0;
    std::optional<bool> isLast;
};

Q_DECLARE_METATYPE(ChunkData)
