// Text covered by a blur or pixelation box, exported to a PNG file, cannot be read back.

#include "annotation/shapes/imageshapes.h"
#include "annotation/shapes/shapecanvas.h"
#include "annotation/shapes/shapelayer.h"

#include <QFont>
#include <QGraphicsScene>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <tesseract/baseapi.h>

#include <memory>

using namespace qv::shapes;

namespace {

// Runs text recognition over a page of known words before and after a box covers them. The page is
// drawn, read once plain to prove that recognition works, then rendered with a pixelation or a
// blur box, saved as PNG, loaded again and read once more. These words must match the ones drawn
// on the page, since the plain reading is required to contain each of them.
const QStringList kWords{QStringLiteral("PASSWORD"), QStringLiteral("ACCOUNT"),
                         QStringLiteral("BANKING"), QStringLiteral("SECRET")};

QImage page()
{
    QImage img(520, 120, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter p(&img);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(22);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QPointF(20, 45), QStringLiteral("PASSWORD ACCOUNT"));
    p.drawText(QPointF(20, 90), QStringLiteral("BANKING SECRET"));
    return img;
}

QString read(const QImage &image)
{
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    tesseract::TessBaseAPI api;
    // The marker text contains none of the words, so a failed start stops the test at the plain
    // reading instead of passing as unreadable.
    if (api.Init(nullptr, "eng") != 0)
        return QStringLiteral("<no tesseract>");
    // One byte per pixel; the line length is passed separately because QImage may pad its rows.
    api.SetImage(grey.constBits(), grey.width(), grey.height(), 1,
                 static_cast<int>(grey.bytesPerLine()));
    // The caller owns the returned text and must free it with delete[].
    std::unique_ptr<char[]> text(api.GetUTF8Text());
    api.End();
    return text ? QString::fromUtf8(text.get()) : QString();
}

// The picture with one box of the kind over all of its text, rendered and written to a file
// and read back from it.
QImage exported(const QImage &picture, bool pixelate, const QString &path)
{
    QGraphicsScene scene;
    scene.setSceneRect(QRectF(QPointF(0, 0), QSizeF(picture.size())));
    scene.addPixmap(QPixmap::fromImage(picture))->setZValue(-1);
    auto *canvas = new CanvasLayer(QSizeF(picture.size()));
    scene.addItem(canvas);
    ShapeCanvas shapes(canvas);
    CanvasImages images;
    images.setSource(picture, 1);
    ProcessedImageBox *box = nullptr;
    if (pixelate)
        box = new PixelateAnnotation(images.pixelateImage(), 1);
    else
        box = new BlurAnnotation(images.blurredImage(), 1);
    shapes.addShape(box);
    // A margin of 10 on all sides of the 520 × 120 page, so the box covers the same area whichever
    // way y counts.
    const QRectF covered(10, 10, 500, 100);
    box->setFrame(covered);
    box->setImage(box->image(), 1, covered.topLeft());
    QImage out(picture.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::white);
    QPainter p(&out);
    scene.render(&p, QRectF(QPointF(0, 0), QSizeF(out.size())), scene.sceneRect());
    // The painter must let go of the image before it is saved.
    p.end();
    EXPECT_TRUE(out.save(path, "PNG"));
    return QImage(path);
}

} // namespace

TEST(Redaction, CoveredWordsCannotBeReadFromTheExportedFile)
{
    const QImage picture = page();
    // The words can be read without a box, so the check below means something.
    const QString plain = read(picture);
    for (const QString &word : kWords)
        ASSERT_TRUE(plain.contains(word)) << plain.toStdString();

    QTemporaryDir dir;
    for (bool pixelate : {true, false}) {
        SCOPED_TRACE(pixelate ? "pixelation" : "blur");
        const QImage file = exported(picture, pixelate, dir.filePath(QStringLiteral("out.png")));
        // A null image would contain no words either, so it is ruled out first.
        ASSERT_FALSE(file.isNull());
        // Upper case makes a word recognised in small letters count as read.
        const QString seen = read(file).toUpper();
        for (const QString &word : kWords)
            EXPECT_FALSE(seen.contains(word)) << seen.toStdString();
        // Nor half of one.
        for (const QString &word : kWords)
            EXPECT_FALSE(seen.contains(word.left(4))) << seen.toStdString();
    }
}
