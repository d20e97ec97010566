#pragma once

// The small dialog that asks what to do when a file being uploaded has the name of an item that
// already exists in the target folder: replace the item with the file as a new version, upload
// it as a further item, or cancel. It shows the file's name and hands the choice back, with the
// upload's item record, to whoever set didSelect. GUI thread only.

#include "upload/qvlistitem.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVariant>

#include <functional>
#include <optional>

class ReplaceDuplicateController : public QDialog
{
    Q_OBJECT

public:
    enum class ItemExistsAction : int { duplicate = 0, replace = 1, cancel = 2 };

    explicit ReplaceDuplicateController(QWidget *parent = nullptr);
    ~ReplaceDuplicateController() override;

    std::optional<QString> fileName() const { return m_fileName; }
    // Also refreshes the explanation of a dialog that is already open.
    void setFileName(const std::optional<QString> &fileName);
    QVListItemPtr item() const { return m_item; }
    void setItem(const QVListItemPtr &item)
    {
        m_item = item;
        m_itemValue = item ? QVariant::fromValue(item) : QVariant();
    }
    // The item of either upload road, as the bus carries it; the choice is reported for it with
    // a null older-road item when it is of the newer road.
    QVariant itemValue() const { return m_itemValue; }
    void setItemValue(const QVariant &item)
    {
        m_item = item.value<QVListItemPtr>();
        m_itemValue = item;
    }
    using DidSelect = std::function<void(ItemExistsAction, const QVListItemPtr &)>;
    DidSelect didSelect() const { return m_didSelect; }
    void setDidSelect(DidSelect didSelect) { m_didSelect = std::move(didSelect); }

    QLabel *titleLabel() const { return m_titleLabel; }
    QLabel *infoLabel() const { return m_infoLabel; }
    QPushButton *cancelBtn() const { return m_cancelBtn; }
    QPushButton *duplicateBtn() const { return m_duplicateBtn; }
    QPushButton *replaceBtn() const { return m_replaceBtn; }

    void cancelHandler() { choose(ItemExistsAction::cancel); }
    void duplicateHandler() { choose(ItemExistsAction::duplicate); }
    void replaceHandler() { choose(ItemExistsAction::replace); }

    // The explanation line for a file name (or for none).
    static QString explanationText(const std::optional<QString> &fileName);
    // The text shortened in the middle with "..." to at most the length.
    static QString truncatedMiddle(const QString &text, int length);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void choose(ItemExistsAction action);

    std::optional<QString> m_fileName;
    QVListItemPtr m_item;
    QVariant m_itemValue;
    DidSelect m_didSelect;
    QPointer<QLabel> m_titleLabel;
    QPointer<QLabel> m_infoLabel;
    QPointer<QPushButton> m_cancelBtn;
    QPointer<QPushButton> m_duplicateBtn;
    QPointer<QPushButton> m_replaceBtn;
};
