#include "ui/imagecatalogue.h"

#include "core/log.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>

#include <cmath>
#include <mutex>

namespace qv::images {

namespace {

// How an entry draws its symbol.
enum class Look {
    symbol, // a template: the symbol alone, in the caller's tint
    coloured, // the symbol alone, in the entry's colour
    tile, // the symbol on a rounded tile of the entry's colour (status item, application icon)
    badge, // the symbol on a filled circle of the entry's colour
    thumb, // a file-type picture: a pale card with the symbol in the entry's colour
    progress, // the status-item upload progress: a tile with a ring filled frame / 60
    slideOut, // upload animation: the symbol rises out of the tile (frames 1 to 11)
    slideIn, // upload animation: the symbol comes back in from below (frames 12 to 28)
};

// Colours are written as alpha, red, green, blue. The ff in front is needed: fromRgba() keeps the
// alpha, so without it the colour would be fully transparent.
constexpr QRgb kBrand = 0xff2f76ff;
constexpr QRgb kGreen = 0xff26a65b;
constexpr QRgb kRed = 0xffd93b3b;
constexpr QRgb kAmber = 0xffe8a317;
constexpr QRgb kDark = 0xff28282e;
constexpr QRgb kWhite = 0xffffffff;
constexpr QRgb kSlate = 0xff6b7280;

// One line per image. `name` with "%1" is a family: the numbers first..last (by step), or the
// words of `words`, put in place of "%1". `colour` is the tile/badge/card or fixed ink colour,
// `ink` the symbol's colour on a tile or badge (white when 0).
struct Entry
{
    // Must be unique once "%1" is filled in, because a later row with the same full name replaces
    // the earlier one in the index.
    const char *name;
    const char *symbol; // file name in resources/icons, without ".svg"
    Look look = Look::symbol;
    // 0 means no colour and leaves an invalid QColor in the index, which suits only Look::symbol,
    // the one look that never reads it.
    QRgb colour = 0;
    QRgb ink = 0;
    int first = 0;
    int last = 0;
    // Has to be positive, or the loop in buildIndex() would never get past `last`.
    int step = 1;
    // Separated by exactly one space, since a double space would add a name with an empty word.
    // When set, the number range is ignored.
    const char *words = nullptr;
};

// Both the last frame of the progress row and the divisor in render(), so that the last frame
// closes the ring.
constexpr int kProgressFrames = 60;

// clang-format off
const Entry kTable[] = {
    // Status item, upload animation, application icon.
    {"statusitem-plovixel", "applets-screenshooter-symbolic", Look::tile, kBrand},
    {"statusitem-recording", "media-record-symbolic", Look::tile, kDark, kRed},
    {"statusitem-upload-done", "object-select-symbolic", Look::tile, kGreen},
    {"statusitem-upload-progress-%1", "go-up-symbolic", Look::progress, kBrand, 0, 1, kProgressFrames},
    {"arrow_exit_%1", "go-up-symbolic", Look::slideOut, kBrand, 0, 1, 11},
    {"arrow_enter_%1", "go-up-symbolic", Look::slideIn, kBrand, 0, 12, 28},
    {"app-icon", "applets-screenshooter-symbolic", Look::tile, kBrand},
    {"logo", "applets-screenshooter-symbolic", Look::tile, kBrand},
    {"uploadLogo", "applets-screenshooter-symbolic", Look::tile, kBrand},

    // The tour's still pictures, one per page.
    {"tour-still-launch", "applets-screenshooter-symbolic", Look::tile, kBrand},
    {"tour-still-record", "media-record-symbolic", Look::tile, kDark, kRed},
    {"tour-still-capture", "applications-graphics-symbolic", Look::tile, kBrand},
    {"tour-still-upload", "go-up-symbolic", Look::tile, kBrand},
    {"tour-still-start", "emblem-shared-symbolic", Look::tile, kGreen},

    // Permission window and notice banner.
    {"permission-camera", "camera-web-symbolic"},
    {"permission-audio", "audio-input-microphone-symbolic"},
    {"permission-notifications", "preferences-system-notifications-symbolic"},
    {"permission-accessibility", "preferences-desktop-accessibility-symbolic"},
    {"permission-screen", "video-display-symbolic"},
    {"permission-enable", "object-select-symbolic", Look::badge, kGreen},
    {"notify-warning-icon", "dialog-warning-symbolic", Look::coloured, kAmber},
    {"notify-announcement-icon", "dialog-information-symbolic", Look::coloured, kBrand},
    {"updater-icon", "software-update-available-symbolic", Look::coloured, kBrand},
    {"update-banner-background", "software-update-available-symbolic"},
    {"confetti-icon", "emoji-activities-symbolic", Look::coloured, kBrand},

    // The list window: header, rows, search, bottom bar, empty-list pictures.
    {"window-web-dashboard", "web-browser-symbolic"},
    {"window-activities", "preferences-system-notifications-symbolic"},
    {"window-user-menu", "pan-down-symbolic"},
    {"window-list-more", "view-more-horizontal-symbolic"},
    {"window-list-retry", "view-refresh-symbolic"},
    {"window-list-cancel", "window-close-symbolic"},
    {"window-list-rename", "document-edit-symbolic"},
    {"window-list-favorite", "starred-symbolic", Look::coloured, kAmber},
    {"window-list-locked", "changes-prevent-symbolic"},
    {"window-list-destruct", "alarm-symbolic"},
    {"window-list-play", "media-playback-start-symbolic"},
    {"window-search-icon", "system-search-symbolic"},
    {"window-search-cancel", "edit-clear-symbolic"},
    {"window-bottombar-uptodate", "object-select-symbolic", Look::coloured, kGreen},
    {"window-bottombar-nointernet", "network-offline-symbolic", Look::coloured, kRed},
    {"window-bottombar-loading", "emblem-synchronizing-symbolic"},
    {"window-avatar-placeholder", "avatar-default-symbolic", Look::badge, 0xffaeaeb6},
    {"placeholder-personal", "user-home-symbolic"},
    {"placeholder-shared", "emblem-shared-symbolic"},
    {"placeholder-team", "system-users-symbolic"},
    {"placeholder-favorites", "starred-symbolic"},
    {"placeholder-search", "system-search-symbolic"},
    {"menuItemClear", "edit-clear-symbolic"},
    {"checkMarkMenuIcon", "object-select-symbolic"},
    {"checkMarkMenuIcon_White", "object-select-symbolic", Look::coloured, kWhite},

    // One picture per file type, and the folder.
    {"image", "image-x-generic-symbolic", Look::thumb, 0xff3b82f6},
    {"video", "video-x-generic-symbolic", Look::thumb, 0xff8b5cf6},
    {"audio", "audio-x-generic-symbolic", Look::thumb, 0xffec4899},
    {"text", "text-x-generic-symbolic", Look::thumb, kSlate},
    {"font", "font-x-generic-symbolic", Look::thumb, kSlate},
    {"document", "x-office-document-symbolic", Look::thumb, 0xff2563eb},
    {"ebook", "accessories-dictionary-symbolic", Look::thumb, 0xff92400e},
    {"folder", "folder-symbolic", Look::thumb, 0xff3b82f6},
    {"presentation", "x-office-presentation-symbolic", Look::thumb, 0xffea580c},
    {"spreadsheet", "x-office-spreadsheet-symbolic", Look::thumb, 0xff16a34a},
    {"code", "utilities-terminal-symbolic", Look::thumb, 0xff0f766e},
    {"archive", "package-x-generic-symbolic", Look::thumb, 0xffa16207},
    {"pages", "x-office-document-symbolic", Look::thumb, 0xfff59e0b},
    {"word", "x-office-document-symbolic", Look::thumb, 0xff1d4ed8},
    {"pdf", "x-office-document-symbolic", Look::thumb, 0xffdc2626},
    {"powerpoint", "x-office-presentation-symbolic", Look::thumb, 0xffc2410c},
    {"keynote", "x-office-presentation-symbolic", Look::thumb, 0xff0284c7},
    {"excel", "x-office-spreadsheet-symbolic", Look::thumb, 0xff15803d},
    {"numbers", "x-office-spreadsheet-symbolic", Look::thumb, 0xff22c55e},
    {"exe", "application-x-executable-symbolic", Look::thumb, kSlate},
    {"apk", "phone-symbolic", Look::thumb, 0xff65a30d},
    {"3d", "x-office-drawing-symbolic", Look::thumb, 0xff7c3aed},
    {"dmg", "drive-optical-symbolic", Look::thumb, kSlate},
    {"pkg", "package-x-generic-symbolic", Look::thumb, 0xffa16207},
    {"sketch", "applications-graphics-symbolic", Look::thumb, 0xfff59e0b},
    {"cad", "x-office-drawing-symbolic", Look::thumb, 0xff0891b2},
    {"file", "text-x-generic-symbolic", Look::thumb, kSlate},

    // Account, preferences, requests.
    {"ev_checkmark", "object-select-symbolic", Look::badge, kGreen},
    {"ev_cross", "window-close-symbolic", Look::badge, kRed},
    {"account-preferences-icon", "avatar-default-symbolic"},
    {"general-preferences-icon", "preferences-system-symbolic"},
    {"shortcuts-preferences-icon", "preferences-desktop-keyboard-shortcuts-symbolic"},
    {"more-preferences-icon", "view-more-symbolic"},
    {"hotkey_popup_photoshop", "applications-graphics-symbolic", Look::thumb, 0xff0ea5e9},
    {"hotkey_popup_illustrator", "x-office-drawing-symbolic", Look::thumb, 0xfff59e0b},
    {"hotkey_popup_sketch", "applications-graphics-symbolic", Look::thumb, 0xfff59e0b},
    {"request-files", "x-office-document-symbolic"},
    {"request-folder", "folder-symbolic"},
    {"request-library", "user-bookmarks-symbolic"},
    {"request-team-library", "system-users-symbolic"},
    {"request-video", "video-x-generic-symbolic"},
    {"bookmarkfolder", "user-bookmarks-symbolic"},
    {"help-button", "help"},
    {"failed-upload-reveal", "folder-open-symbolic"},
    {"failed-upload-delete", "user-trash-symbolic"},
    {"failed-upload-none", "object-select-symbolic", Look::coloured, kGreen},
    {"failed-upload-play", "media-playback-start-symbolic", Look::coloured, kWhite},
    {"failed-upload-audio", "audio-x-generic-symbolic"},
    {"failed-upload-file", "text-x-generic-symbolic"},

    // Capture overlay and editor.
    {"magnify", "zoom-in-symbolic"},
    {"scrolling-start-capture", "go-bottom-symbolic"},
    {"aspect-ratio-down", "pan-down-symbolic"},
    {"arrow-dropdown-spacey", "pan-down-symbolic"},
    {"annotate-blur", "tool-blur"},
    {"annotate-box-blur", "tool-pixelate"},
    {"annotate-solid-color", "color-select-symbolic"},
    {"annotate_add_background", "insert-image-symbolic"},
    {"annotate-rename", "document-edit-symbolic"},
    {"annotate-toolbar-more", "view-more-horizontal-symbolic"},
    {"annotate-upload-options", "pan-down-symbolic"},
    {"annotate-watermark-remove", "window-close-symbolic"},
    {"annotate-tool-arrow", "tool-arrow"},
    {"annotate-tool-line", "tool-line"},
    {"annotate-tool-square", "recorder-shape-square"},
    {"annotate-tool-filledSquare", "tool-filled-square"},
    {"annotate-tool-circle", "tool-ellipse"},
    {"annotate-tool-pencil", "tool-pencil"},
    {"annotate-tool-highlighter", "tool-highlighter"},
    {"annotate-tool-text", "tool-text"},
    {"annotate-tool-numbered", "recorder-shape-numbered"},
    {"annotate-tool-pixelate", "tool-pixelate"},
    {"annotate-tool-magnify", "tool-magnifier"},
    {"annotate-tool-focusRectangle", "tool-focus-rectangle"},
    {"annotate-tool-focusCircle", "tool-focus-circle"},
    {"annotate-tool-emoji", "tool-emoji"},
    {"annotate-tool-crop", "tool-crop"},
    {"annotationblur", "tool-blur"},
    {"annotationtextsize", "format-text-plaintext-symbolic"},
    {"annotationtextstyle", "format-text-rich-symbolic"},
    {"annotationthickness", "format-justify-fill-symbolic"},
    {"arrow-shapes-%1", "go-next-symbolic", Look::symbol, 0, 0, 0, 0, 1, "standard fancy curved double"},
    {"line-thick-%1-toolbar", "format-justify-fill-symbolic", Look::symbol, 0, 0, 1, 11, 2},
    {"text-style-%1", "format-text-rich-symbolic", Look::symbol, 0, 0, 0, 0, 1,
     "standard rounded outlined outlined-inverse mono box mono-box rounded-box"},
    {"text-style-%1-toolbar", "format-text-rich-symbolic", Look::symbol, 0, 0, 0, 0, 1,
     "standard rounded outlined outlined-inverse mono box mono-box rounded-box"},
    {"text-style-%1-active", "format-text-rich-symbolic", Look::coloured, kBrand, 0, 0, 0, 1,
     "standard rounded outlined outlined-inverse mono box mono-box rounded-box"},

    // Recording bar and panel, speaker notes.
    {"recorder-record", "media-record-symbolic", Look::coloured, kRed},
    {"recorder-record-audio", "audio-input-microphone-symbolic", Look::coloured, kRed},
    {"recorder-pause", "media-playback-pause-symbolic"},
    {"recorder-resume", "media-playback-start-symbolic"},
    {"recorder-finish", "media-playback-stop-symbolic"},
    {"recorder-trash", "user-trash-symbolic"},
    {"recorder-cancel", "window-close-symbolic"},
    {"recorder-reset", "view-refresh-symbolic"},
    {"recorder-draw", "document-edit-symbolic"},
    {"recorder-annotation-pencil", "document-edit-symbolic"},
    {"recorder-annotation-arrow", "go-next-symbolic"},
    {"recorder-annotation-square", "recorder-shape-square"},
    {"recorder-annotation-numbered", "recorder-shape-numbered"},
    {"recorder-blur", "tool-blur"},
    {"recorder-speaker-notes", "x-office-presentation-symbolic"},
    {"recorder-annotate-cursor", "input-mouse-symbolic"},
    {"recorder-pin", "view-pin-symbolic"},
    {"recorder-timeDelay", "alarm-symbolic"},
    {"recorder-audio", "audio-input-microphone-symbolic"},
    {"recorder-audio-disabled-both", "audio-input-microphone-symbolic"},
    {"recorder-audio-active-%1", "audio-input-microphone-symbolic", Look::coloured, kBrand, 0, 0, 0, 1,
     "both mic system"},
    {"recorder-audio-active-%1", "microphone-sensitivity-high-symbolic", Look::coloured, kBrand, 0, 1, 10},
    {"recorder-audio-active-both-%1", "microphone-sensitivity-high-symbolic", Look::coloured, kBrand, 0, 1, 10},
    {"recorder-audio-only-active-%1", "microphone-sensitivity-high-symbolic", Look::coloured, kBrand, 0, 0, 10},
    {"recorder-cam-active", "camera-web-symbolic", Look::coloured, kBrand},
    {"recorder-cam-disabled", "camera-disabled-symbolic"},
    {"recorder-desktop-options-active", "video-display-symbolic", Look::coloured, kBrand},
    {"recorder-desktop-options-disabled", "video-display-symbolic"},
    {"recorder-desktop-options-desktop-active", "preferences-desktop-wallpaper-symbolic", Look::coloured, kBrand},
    {"recorder-desktop-options-mouse-active", "input-mouse-symbolic", Look::coloured, kBrand},
    {"record-lock", "changes-prevent-symbolic"},
    {"record-unlock", "changes-allow-symbolic"},
    {"record-blur-delete", "edit-delete-symbolic"},
    {"tickIcon-recording-draw", "object-select-symbolic"},
    {"video-overlay", "media-playback-start-symbolic", Look::coloured, kWhite},
    {"speaker-play", "media-playback-start-symbolic"},
    {"speaker-pause", "media-playback-pause-symbolic"},
    {"speaker-dark", "weather-clear-night-symbolic"},
    {"speaker-light", "display-brightness-symbolic"},
    {"speaker-rewind", "media-seek-backward-symbolic"},
    {"speaker-forward", "media-seek-forward-symbolic"},
    {"speaker-slower", "list-remove-symbolic"},
    {"speaker-faster", "list-add-symbolic"},

    // Camera bubble and its effects.
    {"camera-bar-icon", "camera-web-symbolic"},
    {"camera-bar-icon-active", "camera-web-symbolic", Look::coloured, kBrand},
    {"camera-bar-close", "window-close-symbolic"},
    {"camera-bar-fullscreen", "view-fullscreen-symbolic"},
    {"camera-bar-more", "view-more-horizontal-symbolic"},
    {"camera-bar-circle-large", "media-record-symbolic"},
    {"camera-bar-circle-small", "media-record-symbolic"},
    {"camera-bar-effects", "applications-graphics-symbolic"},
    {"camera-bar-stage-left", "dock-left"},
    {"camera-bar-stage-right", "dock-right"},
    {"camera-effects-background-add", "list-add-symbolic"},
    {"camera-effects-background-delete", "window-close-symbolic"},
    {"camera-effects-background-blur", "weather-fog-symbolic"},
    {"camera-effects-frames-checkmark", "object-select-symbolic"},
    {"camera-effects-frames-person", "avatar-default-symbolic"},
    {"camera-effects-settings-mirror", "object-flip-horizontal-symbolic"},
    {"camera-effects-shapes-circle", "radio-symbolic"},
    {"camera-effects-topbar-backgrounds", "preferences-desktop-wallpaper-symbolic"},
    {"camera-effects-topbar-frames", "image-x-generic-symbolic"},
    {"camera-effects-topbar-settings", "emblem-system-symbolic"},
    {"camera-effects-topbar-shapes", "view-grid-symbolic"},
    {"cam-layout-no-person", "avatar-default-symbolic"},
    {"cam_cancel", "window-close-symbolic"},

    // Named system symbols.
    {"arrow.clockwise", "view-refresh-symbolic"},
    {"arrow.down", "go-down-symbolic"},
    {"arrow.down.circle", "folder-download-symbolic"},
    {"checkmark", "object-select-symbolic"},
    {"checkmark.circle", "emblem-ok-symbolic"},
    {"checkmark.circle.fill", "emblem-ok-symbolic"},
    {"checkmark.square.fill", "checkbox-checked-symbolic"},
    {"chevron.down", "pan-down-symbolic"},
    {"chevron.left", "pan-start-symbolic"},
    {"chevron.right", "pan-end-symbolic"},
    {"exclamationmark.circle.fill", "dialog-error-symbolic"},
    {"magnifyingglass", "system-search-symbolic"},
    {"person.fill", "avatar-default-symbolic"},
    {"plus", "list-add-symbolic"},
    {"xmark", "window-close-symbolic"},
    {"trash", "user-trash-symbolic"},
};
// clang-format on

const char *const kMissingSymbol = "image-missing-symbolic";

// What the index stores for one full name, with the family already expanded. The defaults matter
// too: image() starts from them for an unknown name, which is therefore drawn as a plain tinted
// symbol.
struct Resolved
{
    QString symbol;
    Look look = Look::symbol;
    QColor colour;
    QColor ink;
    // The number put in place of "%1"; it stays 0 for single names and word families. Only the
    // progress and slide looks read it.
    int frame = 0;
};

// Turns the table into one entry per full name. Rows of one family differ only in the name and,
// for numbers, the frame, so a single Resolved is filled once per row and inserted repeatedly.
QHash<QString, Resolved> buildIndex()
{
    QHash<QString, Resolved> index;
    for (const Entry &e : kTable) {
        const QString name = QString::fromLatin1(e.name);
        Resolved r{QString::fromLatin1(e.symbol), e.look,
                   e.colour ? QColor::fromRgba(e.colour) : QColor(),
                   QColor::fromRgba(e.ink ? e.ink : kWhite), 0};
        // A name without the placeholder is a single image, whatever its range fields hold.
        if (!name.contains(QLatin1String("%1"))) {
            index.insert(name, r);
            continue;
        }
        if (e.words) {
            for (const QString &word : QString::fromLatin1(e.words).split(QLatin1Char(' ')))
                index.insert(name.arg(word), r);
            continue;
        }
        // Both ends are included: first 1, last 11 and step 2 give 1, 3, 5, 7, 9 and 11.
        for (int n = e.first; n <= e.last; n += e.step) {
            r.frame = n;
            index.insert(name.arg(n), r);
        }
    }
    return index;
}

// Built on the first call; the language guarantees that this happens once even when threads race
// for it. Nothing changes the table afterwards, so lookups take no lock and iterators into it stay
// valid.
const QHash<QString, Resolved> &index()
{
    static const QHash<QString, Resolved> table = buildIndex();
    return table;
}

// Held only for short reads and updates, not while drawing or logging. It is not recursive, so
// noteMissing() must not be called by code that already holds it.
std::mutex g_mutex;
// Each name appears once, in the order in which it was first noted.
QStringList g_missing; // under g_mutex
// Finished pictures under the key built in image(), stored with a device pixel ratio of 1.
QHash<QString, QImage> g_cache; // under g_mutex
// Counts pictures, not bytes, so large pictures weigh the same as small ones.
constexpr int kCacheLimit = 1024;

// A path in the compiled-in Qt resources: "go-up-symbolic" gives ":/icons/go-up-symbolic.svg".
QString symbolPath(const QString &symbol)
{
    return QStringLiteral(":/icons/%1.svg").arg(symbol);
}

// Remembers a name that cannot be drawn as asked, and logs it the first time.
void noteMissing(const QString &name, const QString &why)
{
    {
        // Check and append share one lock, so two threads that meet the same name at once cannot
        // both go on to log it.
        std::lock_guard lock(g_mutex);
        if (g_missing.contains(name))
            return;
        g_missing.append(name);
    }
    // Logged after the lock is gone, so that a slow logger does not hold up other threads that are
    // drawing.
    Logger::log(QStringLiteral("Image \"%1\" %2").arg(name, why), LogType::Error);
}

// The symbol drawn in one colour, filling `side` × `side` pixels.
QImage symbolImage(const QString &symbol, int side, const QColor &ink)
{
    QImage out(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the tinting below depends on the alpha being 0
    // wherever the symbol does not paint.
    out.fill(Qt::transparent);
    // The file is read and parsed on each call; the cache in image() is what keeps this from
    // happening on each paint.
    QSvgRenderer renderer(symbolPath(symbol));
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(0, 0, side, side));
    // SourceIn keeps the ink only where the symbol has painted, scaled by its alpha. The colours
    // in the SVG are lost, but its smooth edges and partly transparent areas remain.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(out.rect(), ink);
    return out;
}

// Rounds size and position to whole pixels, so the symbol is copied one to one and not blurred by
// resampling. In a 22-pixel tile a 0.6 symbol is 13.2 wide at 4.4, and is drawn 13 wide at 4. The
// lower limit of 1 keeps tiny pictures from asking for an empty image.
void drawSymbol(QPainter &p, const QString &symbol, const QRectF &square, const QColor &ink)
{
    const int side = std::max(1, int(std::lround(square.width())));
    p.drawImage(QPointF(std::round(square.x()), std::round(square.y())),
                symbolImage(symbol, side, ink));
}

// The largest centred square, scaled by the fraction: a 40 × 20 area at 0.5 gives a square of side
// 10 at (15, 5).
QRectF centred(const QRectF &in, double fraction)
{
    const double side = std::min(in.width(), in.height()) * fraction;
    return {in.center().x() - side / 2, in.center().y() - side / 2, side, side};
}

// Leaves its brush and its lack of a pen set on the painter, so a caller that draws more shapes
// has to set its own.
void drawTile(QPainter &p, const QRectF &square, const QColor &colour)
{
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // A margin in proportion to the size: 22 pixels leave 1 on each side, hence a 20-pixel tile
    // with a corner radius of 4.4.
    const double inset = square.width() / 22.0;
    const QRectF tile = square.adjusted(inset, inset, -inset, -inset);
    p.drawRoundedRect(tile, tile.width() * 0.22, tile.width() * 0.22);
}

// Composes one picture from scratch, working in device pixels throughout. It touches neither the
// cache nor the mutex, so it can run in several threads at once. It expects a symbol whose file
// exists, which image() checks beforehand.
QImage render(const Resolved &r, const QSize &pixels, const QColor &tint)
{
    QImage out(pixels, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF all(QPointF(0, 0), QSizeF(pixels));
    // Looks other than `thumb` stay within this central square; in a wider or taller picture the
    // rest remains transparent.
    const QRectF square = centred(all, 1.0);
    const double s = square.width();
    switch (r.look) {
    case Look::symbol:
        // An invalid tint means that the caller gave none.
        drawSymbol(p, r.symbol, square, tint.isValid() ? tint : defaultTint());
        break;
    case Look::coloured:
        drawSymbol(p, r.symbol, square, r.colour);
        break;
    case Look::tile:
        drawTile(p, square, r.colour);
        drawSymbol(p, r.symbol, centred(square, 0.6), r.ink);
        break;
    case Look::badge:
        p.setPen(Qt::NoPen);
        p.setBrush(r.colour);
        p.drawEllipse(centred(square, 0.94));
        drawSymbol(p, r.symbol, centred(square, 0.56), r.ink);
        break;
    case Look::thumb: {
        // The card fills the whole picture, not just the square. At 64 × 48 the inset is 48 / 32 =
        // 1.5, giving a 61 × 45 card with a symbol about 22 pixels wide; below 32 pixels the inset
        // stays at 1.
        const double inset = std::max(1.0, std::min(all.width(), all.height()) / 32.0);
        const QRectF card = all.adjusted(inset, inset, -inset, -inset);
        QColor pale = r.colour;
        // About 14 percent opaque, so the background shows through and the symbol, in the same
        // colour at full strength, stands out.
        pale.setAlpha(36);
        p.setPen(Qt::NoPen);
        p.setBrush(pale);
        p.drawRoundedRect(card, card.height() * 0.12, card.height() * 0.12);
        drawSymbol(p, r.symbol, centred(card, 0.5), r.colour);
        break;
    }
    case Look::progress: {
        drawTile(p, square, r.colour);
        const QRectF ring = centred(square, 0.64);
        // One eleventh of the side, 2 pixels at 22, but not under 1.5, so that the ring stays
        // visible in small sizes.
        const double width = std::max(1.5, s / 11.0);
        // drawTile() has left the tile colour as the brush; the ring is to be an outline only.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(255, 255, 255, 90), width));
        p.drawEllipse(ring);
        QPen arc(Qt::white, width);
        arc.setCapStyle(Qt::RoundCap);
        p.setPen(arc);
        // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock. 90 × 16
        // therefore starts at the top, and the minus sign makes the arc run clockwise. Frame 15 of
        // 60 spans 1440 units, a quarter turn.
        p.drawArc(ring, 90 * 16, -int(std::lround(360.0 * 16 * r.frame / kProgressFrames)));
        drawSymbol(p, r.symbol, centred(square, 0.36), r.ink);
        break;
    }
    case Look::slideOut:
    case Look::slideIn: {
        drawTile(p, square, r.colour);
        const double travel = s * 0.8;
        // Frames 1 to 11 move the symbol up by as much as 0.8 of the side; frames 12 to 28 bring
        // it from below to rest. At 22 pixels, frame 11 is at -17.6, frame 12 at about 16.6 and
        // frame 28 at 0. The divisors are the frame counts of the two table rows, so they must
        // change together with those ranges.
        const double dy = r.look == Look::slideOut ? -travel * r.frame / 11.0
                                                   : travel - travel * (r.frame - 11) / 17.0;
        // Set after the tile is drawn, so only the symbol is cut. The clip reaches 0.4 of the side
        // from the centre, and the symbol's half height is 0.3. At frames 11 and 12 it lies wholly
        // outside, which hides the jump from top to bottom.
        p.setClipRect(square.adjusted(s * 0.1, s * 0.1, -s * 0.1, -s * 0.1));
        drawSymbol(p, r.symbol, centred(square, 0.6).translated(0, dy), r.ink);
        break;
    }
    }
    return out;
}

} // namespace

// Takes full names only: "arrow_exit_3" is found, the pattern "arrow_exit_%1" is not.
bool contains(const QString &name)
{
    return index().contains(name);
}

bool isTemplate(const QString &name)
{
    const auto found = index().constFind(name);
    return found != index().constEnd() && found->look == Look::symbol;
}

QStringList names()
{
    QStringList out = index().keys();
    // A hash has no fixed order, so the names are sorted to give the same list on each run.
    out.sort();
    return out;
}

QColor defaultTint()
{
    return {68, 68, 72};
}

QImage image(const QString &name, const QSize &points, qreal dpr, const QColor &tint)
{
    // Without a positive size and scale there is nothing to draw, so the caller gets a null image
    // and the name is not noted.
    if (points.width() <= 0 || points.height() <= 0 || dpr <= 0)
        return {};
    // From here on sizes are in device pixels: 22 points at a ratio of 1.5 become 33.
    const QSize pixels(int(std::lround(points.width() * dpr)),
                       int(std::lround(points.height() * dpr)));
    const auto found = index().constFind(name);
    Resolved resolved;
    if (found != index().constEnd()) {
        resolved = *found;
    } else {
        resolved.symbol = QString::fromLatin1(kMissingSymbol);
        noteMissing(name, QStringLiteral("is not in the image catalogue"));
    }
    // The other looks have fixed colours. Dropping the tint for them lets requests with different
    // tints share one cached picture.
    const QColor ink = resolved.look == Look::symbol && tint.isValid() ? tint : QColor();
    const QString key = QStringLiteral("%1|%2x%3|%4")
                            .arg(found != index().constEnd() ? name : QString())
                            .arg(pixels.width())
                            .arg(pixels.height())
                            .arg(ink.isValid() ? ink.rgba() : 0);
    {
        std::lock_guard lock(g_mutex);
        const auto cached = g_cache.constFind(key);
        if (cached != g_cache.constEnd()) {
            // Setting the ratio on a copy leaves the stored picture at ratio 1 for callers with
            // another scale.
            QImage copy = *cached;
            copy.setDevicePixelRatio(dpr);
            return copy;
        }
    }
    // Checked only when a picture has to be drawn; a cached one skips the file lookup.
    if (!QFile::exists(symbolPath(resolved.symbol))) {
        noteMissing(name, QStringLiteral("has no symbol file %1").arg(symbolPath(resolved.symbol)));
        resolved.symbol = QString::fromLatin1(kMissingSymbol);
    }
    QImage out = render(resolved, pixels, ink);
    {
        std::lock_guard lock(g_mutex);
        // Empties the whole cache once it is full, with no record of which pictures are in use;
        // those still needed are drawn again on the next request.
        if (g_cache.size() >= kCacheLimit)
            g_cache.clear();
        // Stored before the ratio is set below, in keeping with the cached pictures' ratio of 1.
        g_cache.insert(key, out);
    }
    out.setDevicePixelRatio(dpr);
    return out;
}

QPixmap pixmap(const QString &name, const QSize &points, qreal dpr, const QColor &tint)
{
    // fromImage() carries over the device pixel ratio that image() has set, so the pixmap shows at
    // the size asked for in points.
    return QPixmap::fromImage(image(name, points, dpr, tint));
}

namespace {

// Draws a catalogue image at the size and scale it is asked for, when asked: an icon keeps no
// pixmaps of its own (the catalogue keeps what it drew until its cache is released), so a window
// with many icons costs only the sizes it shows.
class CatalogueIconEngine final : public QIconEngine
{
public:
    CatalogueIconEngine(QString name, QColor tint)
        : m_name(std::move(name))
        , m_tint(tint)
    { }

    // `size` is in device pixels (the points asked for times `scale`).
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override
    {
        const QSize square = actualSize(size, mode, state);
        // Covers zero and negative sizes, for which actualSize() returns an invalid size.
        if (square.isEmpty())
            return {};
        // The size already includes the scale, hence a ratio of 1.0 here; passing `scale` on would
        // enlarge the picture a second time.
        QPixmap out = QPixmap::fromImage(image(m_name, square, 1.0, m_tint));
        // Disabled and selected looks come from the style, as for any other icon.
        if (mode != QIcon::Normal) {
            // Styles belong to QApplication. Under a plain QGuiApplication the normal picture is
            // returned for each mode.
            if (qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr) {
                QStyleOption option;
                option.palette = QApplication::palette();
                const QPixmap styled
                    = QApplication::style()->generatedIconPixmap(mode, out, &option);
                // A style may have no variant to offer for a mode; the normal picture then stands.
                if (!styled.isNull())
                    out = styled;
            }
        }
        return out;
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const QPaintDevice *device = painter->device();
        // The ratio of the device being painted on counts, as screens can differ; the
        // application's ratio serves when the painter has no device.
        const qreal dpr = device != nullptr ? device->devicePixelRatio() : qApp->devicePixelRatio();
        // A 16 × 16 rectangle on a device with ratio 2 asks for 32 × 32 pixels, so each picture
        // pixel lands on one device pixel.
        const QSize pixels(int(std::lround(rect.width() * dpr)),
                           int(std::lround(rect.height() * dpr)));
        painter->drawPixmap(rect, scaledPixmap(pixels, mode, state, dpr));
    }

    // The images are square: the largest square that fits.
    QSize actualSize(const QSize &size, QIcon::Mode /*mode*/, QIcon::State /*state*/) override
    {
        // 40 × 24 gives 24 × 24; a side of 0 or less gives an invalid size, which scaledPixmap()
        // answers with a null pixmap.
        const int side = std::min(size.width(), size.height());
        return side > 0 ? QSize(side, side) : QSize();
    }

    QList<QSize> availableSizes(QIcon::Mode /*mode*/, QIcon::State /*state*/) override
    {
        // Only suggestions for callers that ask for a list; scaledPixmap() draws other sizes just
        // as well.
        return {QSize(16, 16), QSize(20, 20), QSize(24, 24), QSize(32, 32), QSize(48, 48)};
    }

    QString key() const override { return QStringLiteral("qv-image-catalogue"); }
    // QIcon calls this when a shared icon is about to change, and owns the result. Copying the
    // name and tint is enough, as the engine holds no pictures.
    QIconEngine *clone() const override { return new CatalogueIconEngine(m_name, m_tint); }
    bool isNull() override { return false; }

private:
    QString m_name;
    // May be invalid; the default tint is then chosen when the picture is drawn.
    QColor m_tint;
};

} // namespace

QIcon icon(const QString &name, const QColor &tint)
{
    // Noted when the icon is made and not at its first paint, so a wrong name shows up even if the
    // icon is never displayed. The icon is returned all the same.
    if (!contains(name))
        noteMissing(name, QStringLiteral("is not in the image catalogue"));
    // QIcon takes ownership of the engine and deletes it.
    return QIcon(new CatalogueIconEngine(name, tint));
}

void releaseCache()
{
    std::lock_guard lock(g_mutex);
    // Assigning an empty hash also gives up the table's own storage. Pictures already handed out
    // stay valid, since QImage shares its pixels by reference count.
    g_cache = {};
}

QStringList missingNames()
{
    std::lock_guard lock(g_mutex);
    // Returns a copy made under the lock, so the caller can go through it while other threads add
    // names.
    return g_missing;
}

void clearMissingNames()
{
    std::lock_guard lock(g_mutex);
    // A forgotten name can be noted and logged again. One whose symbol file is absent comes back
    // only when its picture is next drawn, not while it is served from the cache.
    g_missing.clear();
}

} // namespace qv::images
