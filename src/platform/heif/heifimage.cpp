/*
 * Recognises and decodes HEIF pictures through libheif, whose functions are bound at run time into
 * one table. Both paths get that table from library(), and a null result ends them: recognition
 * answers false, decoding gives the load error. Recognition checks the leading bytes first, so
 * other formats do not cause a load. Decoding goes from context to primary image handle to decoded
 * pixels, each held by an owner that releases it through the same table, and ends in a QImage with
 * its own memory.
 */
#include "platform/heif/heifimage.h"

#include "platform/loader/lazylibrary.h"

#include <QFile>

#include <libheif/heif.h>

#include <memory>
#include <mutex>

namespace qv::heif {

namespace {

// libheif is loaded by the first HEIF picture, not at every start: with its codecs (x265, aom,
// dav1d, de265) it cost every running program about 2 MiB of memory it seldom needs.
template<auto function>
using Function = decltype(function);

// Each member has the name of the libheif function it points to, so that one macro argument can
// give both the member and the symbol to look up. The leading :: is needed because inside the
// struct the plain name would mean the member.
struct Library
{
    Function<::heif_init> heif_init = nullptr;
    Function<::heif_check_filetype> heif_check_filetype = nullptr;
    Function<::heif_context_alloc> heif_context_alloc = nullptr;
    Function<::heif_context_free> heif_context_free = nullptr;
    Function<::heif_context_set_maximum_image_size_limit> heif_context_set_maximum_image_size_limit
        = nullptr;
    Function<::heif_context_read_from_file> heif_context_read_from_file = nullptr;
    Function<::heif_context_get_primary_image_handle> heif_context_get_primary_image_handle
        = nullptr;
    Function<::heif_image_handle_release> heif_image_handle_release = nullptr;
    Function<::heif_image_handle_get_width> heif_image_handle_get_width = nullptr;
    Function<::heif_image_handle_get_height> heif_image_handle_get_height = nullptr;
    Function<::heif_decode_image> heif_decode_image = nullptr;
    Function<::heif_image_release> heif_image_release = nullptr;
    Function<::heif_image_get_plane_readonly> heif_image_get_plane_readonly = nullptr;
    Function<::heif_image_get_width> heif_image_get_width = nullptr;
    Function<::heif_image_get_height> heif_image_get_height = nullptr;
};

// The library the program opens is the one whose headers it was compiled with.
static_assert(runtime::sonameMajor(runtime::heif) == (LIBHEIF_NUMERIC_VERSION >> 24));

// The table is allocated once and never destroyed, so the deleters below can still call through it
// while static objects are torn down at exit.
LazyFunctions<Library> &heifLibrary()
{
    static auto &lib = *new LazyFunctions<Library>(
        runtime::heif, "HEIF pictures cannot be opened", [](const LazyLibrary &l, Library &f) {
#define QV_HEIF_FUNCTION(name) l.bind(f.name, #name)
            // The && chain stops at the first symbol that does not bind, and complete is then
            // false, so heif_init is not called through a table with gaps.
            const bool complete = QV_HEIF_FUNCTION(heif_init)
                && QV_HEIF_FUNCTION(heif_check_filetype) && QV_HEIF_FUNCTION(heif_context_alloc)
                && QV_HEIF_FUNCTION(heif_context_free)
                && QV_HEIF_FUNCTION(heif_context_set_maximum_image_size_limit)
                && QV_HEIF_FUNCTION(heif_context_read_from_file)
                && QV_HEIF_FUNCTION(heif_context_get_primary_image_handle)
                && QV_HEIF_FUNCTION(heif_image_handle_release)
                && QV_HEIF_FUNCTION(heif_image_handle_get_width)
                && QV_HEIF_FUNCTION(heif_image_handle_get_height)
                && QV_HEIF_FUNCTION(heif_decode_image) && QV_HEIF_FUNCTION(heif_image_release)
                && QV_HEIF_FUNCTION(heif_image_get_plane_readonly)
                && QV_HEIF_FUNCTION(heif_image_get_width)
                && QV_HEIF_FUNCTION(heif_image_get_height);
#undef QV_HEIF_FUNCTION
            // Its decoder plugins, once per process.
            if (complete)
                f.heif_init(nullptr);
            return complete;
        });
    return lib;
}

// None when libheif cannot be loaded.
const Library *library()
{
    return heifLibrary().load();
}

QString libraryError()
{
    return QStringLiteral("HEIF pictures cannot be read here: ") + heifLibrary().error();
}

// These deleters do not check the table for null: a context, handle or image can exist only after
// library() has returned one, and they rely on getting it again.
struct ContextFree
{
    void operator()(heif_context *c) const { library()->heif_context_free(c); }
};
struct HandleFree
{
    void operator()(heif_image_handle *h) const { library()->heif_image_handle_release(h); }
};
struct ImageFree
{
    void operator()(heif_image *i) const { library()->heif_image_release(i); }
};

// Every HEIF file begins with its file-type box: bytes 4 to 7 are "ftyp". Anything else is
// told apart without loading the library.
bool hasFileTypeBox(const QByteArray &head)
{
    return head.size() >= 12 && head.mid(4, 4) == "ftyp";
}

} // namespace

bool isHeif(const QByteArray &head)
{
    if (!hasFileTypeBox(head))
        return false;
    const Library *heif = library();
    if (!heif)
        return false;
    // At most 64 bytes are offered, however long the head is, which also keeps the size within
    // int.
    const heif_filetype_result kind
        = heif->heif_check_filetype(reinterpret_cast<const uint8_t *>(head.constData()),
                                    int(std::min<qsizetype>(head.size(), 64)));
    return kind == heif_filetype_yes_supported;
}

bool isHeifFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return isHeif(file.read(64));
}

std::optional<QImage> decodeFile(const QString &path, int maxSide, QString *error)
{
    // Returning std::nullopt lets each failing step write its reason and leave in one statement;
    // error may be null.
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const QString undecodable = QStringLiteral("The file does not decode as a picture.");
    const Library *heif = library();
    if (!heif)
        return fail(libraryError());
    // The owners are declared in the order context, handle, image, so they are released in
    // reverse, and the context outlives what was taken from it.
    std::unique_ptr<heif_context, ContextFree> context(heif->heif_context_alloc());
    if (!context)
        return fail(undecodable);
    // libheif's own bound as well, so no picture inside the file is ever made larger.
    heif->heif_context_set_maximum_image_size_limit(context.get(), maxSide);
    if (heif->heif_context_read_from_file(context.get(), QFile::encodeName(path).constData(),
                                          nullptr)
            .code
        != heif_error_Ok)
        return fail(undecodable);
    heif_image_handle *rawHandle = nullptr;
    if (heif->heif_context_get_primary_image_handle(context.get(), &rawHandle).code
        != heif_error_Ok)
        return fail(undecodable);
    std::unique_ptr<heif_image_handle, HandleFree> handle(rawHandle);
    const int width = heif->heif_image_handle_get_width(handle.get());
    const int height = heif->heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0)
        return fail(undecodable);
    // The limit is inclusive and applies to each side alone: with maxSide 4000, a 4000 by 4000
    // picture passes and a 4001 by 10 one does not.
    if (width > maxSide || height > maxSide)
        return fail(QStringLiteral("The picture is too large."));
    heif_image *rawImage = nullptr;
    if (heif->heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                                heif_chroma_interleaved_RGBA, nullptr)
            .code
        != heif_error_Ok)
        return fail(undecodable);
    std::unique_ptr<heif_image, ImageFree> image(rawImage);
    // The stride is the distance in bytes between rows and may exceed planeWidth * 4, so it is
    // passed to QImage instead of being computed.
    int stride = 0;
    const uint8_t *plane
        = heif->heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int planeWidth = heif->heif_image_get_width(image.get(), heif_channel_interleaved);
    const int planeHeight = heif->heif_image_get_height(image.get(), heif_channel_interleaved);
    // The decoded plane is measured again because QImage reads planeHeight rows from it, and the
    // handle's size does not describe that memory.
    if (!plane || stride <= 0 || planeWidth <= 0 || planeHeight <= 0 || planeWidth > maxSide
        || planeHeight > maxSide)
        return fail(undecodable);
    // A deep copy: the plane belongs to the decoded image released below.
    return QImage(plane, planeWidth, planeHeight, stride, QImage::Format_RGBA8888)
        .convertToFormat(QImage::Format_ARGB32);
}

} // namespace qv::heif
