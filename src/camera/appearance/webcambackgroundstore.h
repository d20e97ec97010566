#pragma once

// The camera's background colours and images. They live in the styling store's file, in the
// same table as the screenshot backgrounds (kinds CamSolidColor and CamImage), read and written
// through a context of their own over the styling store's connection. At each start the
// built-in colours (ids 101-110) and images (ids 1-14) are brought in; own images take ids from
// 1000 on.

#include "annotation/styling/stylingobjects.h"

#include <QImage>
#include <QString>

#include <array>
#include <memory>

class AnnotationDataManager;
class StylingContext;

namespace qv::camera {

class WebCamBackgroundDM
{
public:
    // The program's instance over the shared styling store (main thread; made on first use).
    static WebCamBackgroundDM &shared();
    static bool hasShared();

    // An instance over a given styling store (tests, tools).
    explicit WebCamBackgroundDM(AnnotationDataManager &store);
    ~WebCamBackgroundDM();
    WebCamBackgroundDM(const WebCamBackgroundDM &) = delete;
    WebCamBackgroundDM &operator=(const WebCamBackgroundDM &) = delete;

    StylingContext &viewContext() { return *m_context; }

    // Seeds the built-in images, then the built-in colours. A store that cannot be counted is
    // left alone for this start; only missing built-in ids are added, never a second set.
    void populateBackgroundImages();
    // Deletes every camera colour and image row in the file.
    void clearAllData();

    static constexpr int builtInImageCount = 14;
    static constexpr qint64 firstColorId = 101;
    static constexpr qint64 firstOwnImageId = 1000;
    static const std::array<quint32, 10> &builtInColors();
    static QString backgroundAssetName(int n); // "cam_background_NN"
    static QString thumbAssetName(int n); // "cam_thumb_NN"

private:
    std::unique_ptr<StylingContext> m_context;
};

// The pictures of a camera background row: an own image's files (read by content), or the
// bundled artwork of a built-in one. Null when there is none.
QImage cameraBackgroundImage(const Background &row);
QImage cameraBackgroundThumbnail(const Background &row);
// The built-in artwork by asset name ("cam_background_NN" / "cam_thumb_NN"); null for others.
QImage builtInCameraBackgroundArt(const QString &assetName);

} // namespace qv::camera
