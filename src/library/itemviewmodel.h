#pragma once

// ItemViewModel: one row of the library list. It turns the web service's record of an item into
// what the row shows (name with extension, modification text, file kind, thumbnail, owner, marks)
// and runs the item's operations: links and files to the clipboard, pages signed in, rename,
// favourite, self-destruct, download and delete.
//
// A row lives on the main thread: every field change, every signal and `didUpdate` happen there;
// calls from other threads are forwarded to the main queue. Answers of the web service change the
// row only after the service confirmed the change.

#include "library/filetype.h"
#include "library/librarycodes.h"
#include "library/thumbs.h"
#include "web/model/itemmodel.h"
#include "web/requestrecords.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QMimeData;

class ItemViewModel;
using ItemViewModelPtr = std::shared_ptr<ItemViewModel>;

class ItemViewModel : public QObject, public std::enable_shared_from_this<ItemViewModel>
{
    Q_OBJECT

public:
    static ItemViewModelPtr create(const ItemModel &model, bool isPersonal);
    ~ItemViewModel() override;

    // Applies a record (on the main queue when called elsewhere).
    void setup(const ItemModel &model, bool isPersonal);
    void updateNameWithExt();

    // ---- Fields ----------------------------------------------------------------------------
    const ItemModel &model() const { return m_model; }
    bool didSetup() const { return m_didSetup; }
    ItemType type() const { return m_type; }
    quint64 views() const { return m_views; }
    const std::optional<QString> &code() const { return m_code; }
    const std::optional<QString> &parent() const { return m_parent; }
    const std::optional<QString> &directURL() const { return m_directURL; }
    bool isFavorite() const { return m_isFavorite; }
    void setIsFavorite(bool value);
    bool isLocked() const { return m_isLocked; }
    void setIsLocked(bool value);
    bool isDestruct() const { return m_isDestruct; }
    void setIsDestruct(bool value);
    const QString &nameWithExt() const { return m_nameWithExt; }
    const QString &modifiedDesc() const { return m_modifiedDesc; }
    const std::optional<double> &modifiedDate() const { return m_modifiedDate; }
    const std::shared_ptr<ThumbViewModel> &thumb() const { return m_thumb; }
    const std::optional<UserAvatarModel> &owner() const { return m_owner; }
    const std::optional<FileType> &fileType() const { return m_fileType; }
    const std::optional<QString> &name() const { return m_name; }
    void setName(const std::optional<QString> &value);
    const std::optional<QString> &duration() const { return m_duration; }
    void setDuration(const std::optional<QString> &value);
    const std::optional<QString> &fileExtension() const { return m_fileExtension; }
    void setFileExtension(const std::optional<QString> &value);
    bool isSearchItem() const { return m_isSearchItem; }
    void setIsSearchItem(bool value) { m_isSearchItem = value; }

    QString fileSize() const { return m_model.fileSize.value_or(QStringLiteral("0")); }
    quint64 bytes() const { return m_model.bytes.value_or(0); }
    std::optional<QString> downloadURL() const { return m_model.downloadURL; }

    // Refreshes the modification text (the window does it when it appears).
    void updateModifiedDesc();

    // Called on the main queue with "thumb", "renamed", "favorited", "destruct" or "deleted".
    std::function<void(const QString &)> didUpdate;

    // ---- Item actions ----------------------------------------------------------------------
    // The site origin + "/share/<code>" ("/b/<code>" for a folder); none without a code.
    std::optional<QString> shareLink() const;
    // The link card: plain text the share link, HTML the card. Null without a name, a code or an
    // embed thumbnail. The caller owns the result.
    QMimeData *linkPasteboardItem() const;
    static QString linkCardHTML(const QString &shareLink, const QString &name,
                                const QString &thumbURL);
    // Downloads the item's file to the path (replacing a file there). The completion gets the
    // path, or none on any failure (also on an answer outside 2xx, which leaves no file). Without
    // a download address the completion gets none at once.
    void download(const QString &destination,
                  std::function<void(std::optional<QString>)> completion);
    void openInBrowser();

    // ---- Operations ------------------------------------------------------------------------
    void perform(ItemOperation operation, const std::optional<QString> &option = std::nullopt);
    void rename(const QString &newName);
    // Saves the file into the Downloads folder; playlists ("m3u8", "mpd") ask the service
    // whether the MP4 is ready first (unless skipped) and record a claim when it is not.
    void startDownload(bool skipReadyCheck);
    // Where startDownload saves (tests: another folder). Empty: the desktop's Downloads folder.
    static void setDownloadsFolderForTesting(const QString &folder);
    static QString downloadsFolder();

Q_SIGNALS:
    // A field changed: "name", "nameWithExt", "modifiedDesc", "isFavorite", "isLocked",
    // "isDestruct", "thumb", "owner", "duration", "views", ...
    void valueChanged(const QString &key);

private:
    ItemViewModel();
    void applyRecord(const ItemModel &model, bool isPersonal);
    void buildThumb(const ItemModel &model);
    void changed(const QString &key);
    void notifyDidUpdate(const QString &key);
    void sendItemsUpdated(const QString &state, const std::optional<QString> &newName);
    void openPage(const QString &target);

    // Operations (itemviewmodel_operations.cpp, itemviewmodel_copy.cpp).
    void favorite();
    void setSelfDestruct(const QString &period);
    void stopSelfDestruct();
    void deleteItem(bool retryOnParseFailure);
    void findInApp();
    void editOrAnnotate(bool annotate);
    void copyLink(bool direct);
    void copyFile();
    void copyFileAt(const QString &path);
    void embed(const QString &entry);
    void startFileDownload(const QString &downloadURL, const QString &name,
                           const std::optional<QString> &ext, const QString &nameWithExt);

    ItemModel m_model;
    bool m_didSetup = false;
    ItemType m_type = ItemType::file;
    quint64 m_views = 0;
    std::optional<QString> m_code;
    std::optional<QString> m_parent;
    std::optional<QString> m_directURL;
    bool m_isFavorite = false;
    bool m_isLocked = false;
    bool m_isDestruct = false;
    QString m_nameWithExt;
    QString m_modifiedDesc = QStringLiteral("Just now");
    std::optional<double> m_modifiedDate;
    std::shared_ptr<ThumbViewModel> m_thumb;
    std::optional<UserAvatarModel> m_owner;
    std::optional<FileType> m_fileType;
    std::optional<QString> m_name;
    std::optional<QString> m_duration;
    std::optional<QString> m_fileExtension;
    bool m_isSearchItem = false;
};
