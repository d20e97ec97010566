// File kinds by extension.
#include "core/datahelper.h"

#include <QHash>

namespace {

// Kind and its extensions. An extension in two lists ("pdb", "x") takes the earlier kind.
const char *const kKinds[][2] = {
    {"video", "mp4 mov m4v m2v avi wmv rm mpeg ogv 3gp 3g2 vob flv webm m3u8"},
    {"image",
     "3fr ai aai art avs bitmap bmp bmp2 bmp3 cals cgm cin cmyk cmyka cr2 crw cur cut dcm dcr "
     "dcx dds dib dicom dng dot dpx emf epdf epi eps eps2 eps3 epsf epsi ept erf exr fax fig fit "
     "fits fpx fts gif gplt gray hdr hpgl hrz ico icon iff info inline jbig jng jp2 jpe jpf jpc "
     "jpg jpeg kdc k25 man mat miff mono mng mpc mpr mrsid mrw msl msvg mtv mvg nef orf otb p7 "
     "palm pam pbm pcd pcds pcc pcl pct pcx pdb pef pex pfa pfb pfm pgm picon pict pix png png8 "
     "png24 png32 pnm ppm ps ps2 ps3 psb psd ptif pwp rad raf rgb rgba rla rle sct sfw sgi shtml "
     "sid sr2 srf sun svg svgz tga tif tiff tiff64 tim uil uyvy vicar viff wbmp webp wmf wpg x "
     "xbm xcf xpm xwd x3f ycbcr ycbcra yuv"},
    {"audio", "mp3 mp2 wma wav ogg aac flac au raw aif aiff gsm ra mid amr m4a"},
    {"font", "ttf otf woff ttc dfont sdf"},
    {"pages", "pages"},
    {"word", "docx doc"},
    {"document", "rtf odt wpd wps jtd jtt tex mml rss atom uof uot sdw sxw txt text ini srt sub"},
    {"pdf", "pdf"},
    {"ebook",
     "azw azw4 chm cbz djvu epub fb2 htmlz lit lrf lrs mobi pdb pml recipe snb tcr cbr prc tpz "
     "pmlz"},
    {"presentation", "odp otp sdd sti uop sxi"},
    {"powerpoint", "pot pps ppsx ppt pptx"},
    {"keynote", "key keynote"},
    {"excel", "xlsx xls xlsm xlsb"},
    {"spreadsheet", "ods sx ots csv wk1 wks 123 dbf wb2 dif uos sdc sxc"},
    {"numbers", "numbers"},
    {"code",
     "as actionscript sh cf cfm cs c h cc cp cpp m css pas diff patch erl groovy js java jfx pl "
     "perl php ps1 py python rb ruby scala sql vb xhtml xslt html htm xml"},
    {"archive", "zip tar xz bz2 gz 7z cab cfs rar tar.gz tgz tar.z tar.bz2 tbz2 tar.lzma tlz"},
    {"cad", "dxf dwg"},
    {"3d",
     "3dmf max 3ds 3dt aty ac an8 aoi b3d blend c4d cal3d cag cfl cob ctm dae dts egg fac fbx g "
     "glm lwo lws lxo ma mb md2 md3 mdx mesh mm3d nif off pov rwx sia sib u3d skp sldasm sldprt "
     "smd wings x x3d z3d"},
    {"link", "link"},
};

} // namespace

// Expects the bare extension in any letter case: "PNG" gives "image" and "tar.gz" gives "archive",
// while ".png" with its dot, an empty string or an unlisted extension gives "file".
QString DataHelper::getFileTypeWithExt(const QString &extension)
{
    // Built on the first call and kept. C++ makes other threads wait while the lambda runs, and
    // later calls just read the const table, so no lock is needed.
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        for (const auto &kind : kKinds) {
            const QString name = QString::fromLatin1(kind[0]);
            // Long rows are joined from several literals, so the spaces at the seams matter.
            // Skipping empty parts keeps a doubled or trailing space from adding an empty key,
            // which would give files without an extension a kind.
            const QStringList exts
                = QString::fromLatin1(kind[1]).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            for (const QString &ext : exts) {
                // The first row to name an extension wins, so the row order in kKinds is part of
                // the result. "pdb" enters as "image" and the later "ebook" row leaves it alone; a
                // plain insert would overwrite it.
                if (!t.contains(ext))
                    t.insert(ext, name);
            }
        }
        return t;
    }();
    // The keys are stored as spelt in kKinds, so a new entry there must be lower case or this
    // lookup can't find it.
    return table.value(extension.toLower(), QStringLiteral("file"));
}
