#pragma once

// The 27 kinds of file the interface tells apart. The raw name is also the name of the kind's
// placeholder picture. Lookup by extension is exact: letter case counts and nothing is trimmed.

#include <QString>

#include <optional>

enum class FileType : int {
    image = 0,
    video,
    audio,
    text,
    font,
    document,
    ebook,
    folder,
    presentation,
    spreadsheet,
    code,
    archive,
    pages,
    word,
    pdf,
    powerpoint,
    keynote,
    excel,
    numbers,
    exe,
    apk,
    threeD,
    dmg,
    pkg,
    sketch,
    cad,
    unknown,
};

QString fileTypeRawValue(FileType type);
// The kind whose raw name equals the text exactly, else none ("threeD" and "unknown" are none).
std::optional<FileType> fileTypeFromRawValue(const QString &raw);
// The kind of an extension (without the dot); unknown when it is in no group.
FileType fileTypeFromExtension(const QString &extension);
// The number of extensions in the table (379).
int fileTypeExtensionCount();
