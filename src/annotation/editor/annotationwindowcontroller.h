#pragma once

// The editor window: the toolbar under the title bar, the styling sidebar's place and the canvas,
// the title bar's file name and its Copy, Save and Upload buttons. It opens an image or a library
// item, asks "Discard changes?" before a picture with work on it is replaced or the window
// closed (a picture without any goes without a question), handles the
// window's keys, and writes the finished image out: over its file for an upload, into the chosen
// folder for a save, onto the clipboard for a copy. The end of an editing run is reported once
// through `annotationDone`.

#include "annotation/editor/editorsurface.h"
#include "library/librarycodes.h"

#include <QImage>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AnnotationTitlebarAccesoryVC;
namespace qv::editor {
class SensitiveTextDetection;
}
class ColorButton;
class QFrame;
class QLabel;
class QMimeData;
class QSplitter;
class QVPopupButton;
class TextFieldGrow;

class AnnotationWindowController : public QWidget
{
    Q_OBJECT

public:
    // path, replace code, parent code, upload action
    using Done = std::function<void(const std::optional<QString> &, const std::optional<QString> &,
                                    const std::optional<QString> &, int)>;

    explicit AnnotationWindowController(std::unique_ptr<EditorSurface> surface,
                                        QWidget *parent = nullptr);
    ~AnnotationWindowController() override;

    // What new windows host: the program's canvas unless a factory is set (tests).
    static void setSurfaceFactory(std::function<std::unique_ptr<EditorSurface>()> factory);
    static std::unique_ptr<EditorSurface> makeSurface();
    // Fills the styling sidebar's place of each new window (installed at start-up).
    static void setSidebarFactory(std::function<void(AnnotationWindowController &)> factory);

    Done annotationDone;
    // Told after each image is shown, with its size in points.
    std::function<void(const QSizeF &points)> imageLoaded;

    // Opening.
    void annotate(const QImage &image, const std::optional<QString> &path, double scale);
    void loadImage(const QImage &image, const std::optional<QString> &path, double scale);
    void openItem(const QString &name, const QUrl &url, const QString &code,
                  const std::optional<QString> &parent);
    void closeWindow();
    // Before the program quits: a picture with work on it asks "Discard changes?" as closing
    // the window does, and a question already up answers for the quit too. `answered` hears
    // whether the program may go (at once when nothing would be lost).
    void askBeforeQuit(std::function<void(bool quit)> answered);
    // When the session ends and nothing can be asked: a picture with work on it is written with
    // that work, as a PNG named after it, into `folder` (the same file again at a later call).
    // The file written; none when nothing would be lost or the file could not be written.
    // The file goes again once the work is let go of while the program runs on (discarded, a
    // new picture in its place, the window closed with nothing left to lose).
    std::optional<QString> keepUnsavedWork(const QString &folder);

    // Output.
    void uploadAnnotatedImage(int action);
    void saveAnnotatedImage();
    void copyAnnotatedImage();
    // The Upload button (no pop-up entry) or an entry of the upload options (its tag).
    void upload(std::optional<int> optionTag = std::nullopt);
    // Shows the folder chooser on the window; the chosen folder goes to the completion.
    void chooseSaveFolder(std::function<void(const QString &folder)> completion);
    // Where Save puts the pictures while no folder was chosen: "Screenshots" in the desktop's
    // pictures folder, made when missing; none when it cannot be written.
    static std::optional<QString> defaultSaveFolder();
    // Folder choice, replaceable (tests answer without a dialog); none: cancelled.
    static void setFolderChooser(std::function<std::optional<QString>(QWidget *window)> chooser);

    // File name.
    void updateFileName();
    void updateTitle();
    void beginTitleEditing();
    void endTitleEditing();
    // The drag out of the grab handle: the file written under its current name, and the drag's
    // content (the file's address and the image); none when there is nothing to drag.
    QMimeData *prepareDrag();

    // Keys.
    bool handleKey(QKeyEvent *event);

public Q_SLOTS:
    // The edit commands, reached by name from whatever control of the window has the focus
    // (Ctrl+Z; Ctrl+Shift+Z or Ctrl+Y); a focused text field takes them first for its text.
    void undo();
    void redo();

public:
    // State, for the manager and for tests.
    QString fileName() const { return m_fileName; }
    std::optional<QString> filePath() const { return m_filePath; }
    ScreenShotFormatAction screenshotFormat() const { return m_screenshotFormat; }
    std::optional<QString> replaceCode() const { return m_replaceCode; }
    std::optional<QString> parentCode() const { return m_parent; }
    bool discardVisible() const { return m_discardVisible; }
    bool hasWaitingImage() const { return !m_nextImage.isNull(); }
    bool isKeyMonitorEnabled = true;
    EditorSurface *surface() const { return m_surface.get(); }
    AnnotationTitlebarAccesoryVC *titlebar() const { return m_titlebar; }
    qv::editor::SensitiveTextDetection *sensitiveTextDetection() const { return m_detection; }
    TextFieldGrow *titleTextField() const { return m_titleTextField; }
    ColorButton *uploadButton() const { return m_uploadButton; }
    ColorButton *saveButton() const { return m_saveButton; }
    ColorButton *copyButton() const { return m_copyButton; }
    ColorButton *grabButton() const { return m_grabButton; }
    QVPopupButton *uploadOptions() const { return m_uploadOptions; }
    QWidget *stylingSidebarSlot() const { return m_sidebarSlot; }
    // The "Discard changes?" sheet while it is up.
    QMessageBox *discardSheet() const { return m_discardSheet; }
    // The space an image gets on a screen of that visible size (points).
    static QSizeF imageSpace(const QSizeF &visibleFrame, double padding);
    static QSize contentSize(const QSizeF &visibleFrame, const QSizeF &image, double padding);

protected:
    void closeEvent(QCloseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildWindow();
    void connectToolbar();
    // What "Discard changes?" is asked for: the window closes, a new capture takes its place, or
    // the program quits.
    enum class DiscardReason { closing, nextImage, quitting };
    void showDiscardSheet(DiscardReason reason, std::function<void(bool discard)> ended);
    // Removes the file keepUnsavedWork wrote, if any.
    void forgetKeptWork();
    // Shows the window in front, also when another program took it off the screen.
    void present();
    // The frame around the window: the window manager's once known, else a guess.
    QSize decorationSize() const;
    // Centres the window with its frame in the area, and keeps it there once the frame is known.
    void centreOn(const QRect &area);
    void keepFrameInside();
    void windowGone();
    void writeAnnotatedImage(const QImage &image, int action);
    void writeSavedImage(const QImage &image, const QString &folder);
    bool copyImageData(const QByteArray &data, bool notify);
    void failed(const QString &title, const QString &message);
    void restoreStylingSidebar();
    void setStylingSidebarVisible(bool visible);

    std::unique_ptr<EditorSurface> m_surface;
    AnnotationTitlebarAccesoryVC *m_titlebar = nullptr;
    qv::editor::SensitiveTextDetection *m_detection = nullptr;
    QSplitter *m_split = nullptr;
    QWidget *m_sidebarSlot = nullptr;
    QFrame *m_titleContainer = nullptr;
    TextFieldGrow *m_titleTextField = nullptr;
    ColorButton *m_editTitleButton = nullptr;
    ColorButton *m_grabButton = nullptr;
    ColorButton *m_copyButton = nullptr;
    ColorButton *m_saveButton = nullptr;
    ColorButton *m_uploadButton = nullptr;
    QVPopupButton *m_uploadOptions = nullptr;
    QPointer<QMessageBox> m_discardSheet;

    std::optional<QString> m_replaceCode;
    std::optional<QString> m_parent;
    ScreenShotFormatAction m_screenshotFormat = ScreenShotFormatAction::png;
    QString m_fileName = QStringLiteral("Screenshot");
    std::optional<QString> m_filePath;
    // The capture that waits for the answer of "Discard changes?": image, path and scale together.
    QImage m_nextImage;
    std::optional<QString> m_nextPath;
    double m_nextScaleFactor = 0;
    bool m_discardVisible = false;
    // Where keepUnsavedWork wrote the picture last.
    std::optional<QString> m_keptAs;
    // Quits that wait for the answer of the question up when they came.
    std::vector<std::function<void(bool quit)>> m_quitsWaiting;
    bool m_titleEditing = false;
    // The area the window was last centred in, until its frame was seen inside it (or given up
    // on after a few corrections); whether a frame was seen.
    QRect m_placedIn;
    bool m_framed = false;
    int m_corrections = 0;
    // The window manager's frame as the X server last showed it, in points (rounded up).
    QSize m_shownDecoration;
    // Downloads of library items land in a folder of this window's own.
    std::unique_ptr<QTemporaryDir> m_downloads;
};
