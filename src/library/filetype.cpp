/*
 * Maps file extensions to kinds of file and kinds to their raw names and back. The extension
 * groups are plain string constants that table() expands into one hash on first use, and later
 * lookups read that hash. The raw names sit in an array indexed by the enum's value, so the array
 * and the enum in the header must change together.
 */
#include "library/filetype.h"

#include <QHash>

namespace {

// One kind with its extensions in a single string, parted by exactly one space. A doubled space
// would add an empty extension to the table, and a missing space where two literals join would
// fuse two extensions into one.
struct Group
{
    FileType type;
    const char *extensions;
};

// In lookup order; no extension is in two groups.
const Group kGroups[] = {
    {FileType::video, "mp4 mov m4v m2v avi wmv rm mpeg ogv 3gp 3g2 vob flv webm m3u8"},
    {FileType::image,
     "3fr ai aai art avs bitmap bmp bmp2 bmp3 cals cgm cin cmyk cmyka cr2 crw cur cut dcm dcr dcx "
     "dds dib dicom dng dot dpx emf epdf epi eps eps2 eps3 epsf epsi ept erf exr fax fig fit fits "
     "fpx fts gif gplt gray hdr hpgl hrz ico icon iff info inline jbig jng jp2 jpe jpf jpc jpg "
     "jpeg "
     "kdc k25 man mat miff mono mng mpc mpr mrsid mrw msl msvg mtv mvg nef orf otb p7 palm pam pbm "
     "pcd pcds pcc pcl pct pcx pef pex pfa pfb pfm pgm picon pict pix png png8 png24 png32 pnm ppm "
     "ps ps2 ps3 psb psd ptif pwp rad raf rgb rgba rla rle sct sfw sgi shtml sid sr2 srf sun svg "
     "svgz tga tif tiff tiff64 tim uil uyvy vicar viff wbmp webp wmf wpg xbm xcf xpm xwd x3f ycbcr "
     "ycbcra yuv"},
    {FileType::audio, "mp3 mp2 wma wav ogg aac flac au raw aif aiff gsm ra mid amr m4a ac3"},
    {FileType::document, "rtf odt wpd wps jtd jtt tex mml rss atom uof uot sdw sxw markdown md"},
    {FileType::text, "txt text ini srt sub"},
    {FileType::word, "docx doc"},
    {FileType::font, "ttf otf woff ttc dfont sdf"},
    {FileType::code,
     "snippet as actionscript sh cf cfm cs c h cc cp cpp m css pas diff patch erl groovy js java "
     "jfx pl perl php ps1 py python rb ruby scala sql vb xhtml xslt html htm xml json"},
    {FileType::archive,
     "zip tar xz bz2 gz 7z cab cfs rar tar.gz tgz tar.z tar.bz2 tbz2 tar.lzma tlz"},
    {FileType::pages, "pages"},
    {FileType::pdf, "pdf"},
    {FileType::ebook,
     "azw azw4 chm cbz djvu epub fb2 htmlz lit lrf lrs mobi pml recipe snb tcr cbr prc tpz pmlz"},
    {FileType::folder, "folder"},
    {FileType::presentation, "odp otp sdd sti uop sxi"},
    {FileType::powerpoint, "pot pps ppsx ppt pptx"},
    {FileType::keynote, "key keynote"},
    {FileType::excel, "xlsx xls xlsm xlsb"},
    {FileType::spreadsheet, "ods sx ots csv wk1 wks 123 dbf wb2 dif uos sdc sxc"},
    {FileType::numbers, "numbers"},
    {FileType::exe, "exe msi"},
    {FileType::apk, "apk xapk apks apkm"},
    {FileType::dmg, "dmg"},
    {FileType::pkg, "pkg"},
    {FileType::sketch, "sketch"},
    {FileType::cad, "dxf dwg"},
    {FileType::threeD,
     "3dmf max 3ds 3DT ATY ac an8 aoi b3d blend c4d cal3d cag cfl cob ctm dae dts egg fac fbx g "
     "glm "
     "lwo lws lxo ma mb md2 md3 mdx mesh mm3d nif off pov rwx sia sib u3d skp sldasm sldprt smd "
     "wings x x3d z3d"},
};

// The map is built once, on the first call; C++ makes the initialisation of a local static wait
// for concurrent callers, and afterwards the map is just read.
const QHash<QString, FileType> &table()
{
    static const QHash<QString, FileType> map = [] {
        QHash<QString, FileType> out;
        for (const auto &group : kGroups) {
            const auto list = QString::fromLatin1(group.extensions).split(QLatin1Char(' '));
            for (const auto &ext : list) {
                // The earlier group keeps an extension that is listed again, so the order of
                // kGroups would decide, and the table counts it once.
                if (!out.contains(ext))
                    out.insert(ext, group.type);
            }
        }
        return out;
    }();
    return map;
}

// The order must match FileType exactly: threeD has the value 21 and finds "3d" here, and unknown,
// the last at 26, finds "file". A kind added in the middle of the enum needs its name at the same
// position.
const char *const kRawNames[] = {
    "image",  "video",        "audio",       "text",   "font",    "document", "ebook",
    "folder", "presentation", "spreadsheet", "code",   "archive", "pages",    "word",
    "pdf",    "powerpoint",   "keynote",     "excel",  "numbers", "exe",      "apk",
    "3d",     "dmg",          "pkg",         "sketch", "cad",     "file",
};

} // namespace

QString fileTypeRawValue(FileType type)
{
    // There is no range check, so the value must be a declared enumerator.
    return QString::fromLatin1(kRawNames[static_cast<int>(type)]);
}

std::optional<FileType> fileTypeFromRawValue(const QString &raw)
{
    // The position found is the enum value itself. "file" therefore gives FileType::unknown, which
    // is a match and differs from the empty result for a name not in the list.
    for (int i = 0; i < static_cast<int>(std::size(kRawNames)); ++i) {
        if (raw == QLatin1String(kRawNames[i]))
            return static_cast<FileType>(i);
    }
    return std::nullopt;
}

FileType fileTypeFromExtension(const QString &extension)
{
    // "pdf" gives pdf but "PDF" gives unknown, so callers must pass the case used in the table.
    // Compound endings are keys of their own, such as "tar.gz".
    return table().value(extension, FileType::unknown);
}

int fileTypeExtensionCount()
{
    return static_cast<int>(table().size());
}
