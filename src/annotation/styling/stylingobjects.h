#pragma once

// The rows of the styling store as objects. A StylingContext hands out at most one object per
// stored row (so two holders of a row share it and compare equal by address); setters mark the
// object changed, and nothing reaches the file until the context saves.

#include <QColor>
#include <QString>

#include <memory>
#include <optional>

class StylingContext;

class StoredObject : public std::enable_shared_from_this<StoredObject>
{
public:
    virtual ~StoredObject() = default;
    // The row's key in the file; -1 until the object's first save.
    qint64 rowId() const { return m_rowId; }
    bool isInserted() const { return m_inserted; }
    bool isDeleted() const { return m_deleted; }
    bool hasChanges() const { return m_changed || m_inserted || m_deleted; }

protected:
    explicit StoredObject(StylingContext *context)
        : m_context(context)
    { }
    void touch();

private:
    friend class StylingContext;
    StylingContext *m_context = nullptr;
    qint64 m_rowId = -1;
    bool m_inserted = false;
    bool m_changed = false;
    bool m_deleted = false;
};

// Which kind of background a row is. The camera kinds belong to the camera appearance and share
// the table with the screenshot kinds.
enum class BackgroundKind : int {
    SolidColor = 1,
    Image = 2,
    CamSolidColor = 3,
    CamImage = 4,
};

// A background: a solid colour (four components, 0 to 1) or an image (built-in asset names or,
// for the user's own images, absolute file paths).
class Background : public StoredObject
{
public:
    Background(StylingContext *context, BackgroundKind kind)
        : StoredObject(context)
        , m_kind(kind)
    { }

    BackgroundKind kind() const { return m_kind; }
    bool isSolidColor() const
    {
        return m_kind == BackgroundKind::SolidColor || m_kind == BackgroundKind::CamSolidColor;
    }
    bool isImage() const { return !isSolidColor(); }

    qint64 id() const { return m_id; }
    void setId(qint64 v) { set(m_id, v); }
    bool custom() const { return m_custom; }
    void setCustom(bool v) { set(m_custom, v); }

    float red() const { return m_red; }
    float green() const { return m_green; }
    float blue() const { return m_blue; }
    float alpha() const { return m_alpha; }
    void setRed(float v) { set(m_red, v); }
    void setGreen(float v) { set(m_green, v); }
    void setBlue(float v) { set(m_blue, v); }
    void setAlpha(float v) { set(m_alpha, v); }
    // The colour as sRGB.
    QColor color() const { return QColor::fromRgbF(m_red, m_green, m_blue, m_alpha); }
    void setColor(const QColor &c);

    // Image rows: asset names (built-in) or file paths (own).
    QString background() const { return m_background; }
    QString thumb() const { return m_thumb; }
    void setBackground(const QString &v) { set(m_background, v); }
    void setThumb(const QString &v) { set(m_thumb, v); }
    // Where the picture is read from: the file of an own image, the bundled asset otherwise.
    QString imagePath() const;
    QString thumbPath() const;

private:
    friend class StylingContext;
    template<typename T>
    void set(T &field, const T &value)
    {
        if (field == value)
            return;
        field = value;
        touch();
    }

    BackgroundKind m_kind;
    qint64 m_id = 0;
    bool m_custom = false;
    float m_red = 0, m_green = 0, m_blue = 0, m_alpha = 0;
    QString m_background, m_thumb;
};

using SolidColor = Background;
using BackgroundImage = Background;

class AspectRatio : public StoredObject
{
public:
    explicit AspectRatio(StylingContext *context)
        : StoredObject(context)
    { }
    qint64 id() const { return m_id; }
    QString name() const { return m_name; }
    double width() const { return m_width; }
    double height() const { return m_height; }
    void setId(qint64 v) { set(m_id, v); }
    void setName(const QString &v) { set(m_name, v); }
    void setWidth(double v) { set(m_width, v); }
    void setHeight(double v) { set(m_height, v); }

private:
    friend class StylingContext;
    template<typename T>
    void set(T &field, const T &value)
    {
        if (field == value)
            return;
        field = value;
        touch();
    }
    qint64 m_id = 0;
    QString m_name;
    double m_width = 0, m_height = 0;
};

class LayoutSetting : public StoredObject
{
public:
    explicit LayoutSetting(StylingContext *context)
        : StoredObject(context)
    { }
    double padding() const { return m_padding; }
    double inset() const { return m_inset; }
    double rounded() const { return m_rounded; }
    double shadow() const { return m_shadow; }
    bool autobalance() const { return m_autobalance; }
    void setPadding(double v) { set(m_padding, v); }
    void setInset(double v) { set(m_inset, v); }
    void setRounded(double v) { set(m_rounded, v); }
    void setShadow(double v) { set(m_shadow, v); }
    void setAutobalance(bool v) { set(m_autobalance, v); }

private:
    friend class StylingContext;
    template<typename T>
    void set(T &field, const T &value)
    {
        if (field == value)
            return;
        field = value;
        touch();
    }
    double m_padding = 0, m_inset = 0, m_rounded = 0, m_shadow = 0;
    bool m_autobalance = false;
};

class ImageAlignment : public StoredObject
{
public:
    explicit ImageAlignment(StylingContext *context)
        : StoredObject(context)
    { }
    qint16 position() const { return m_position; }
    void setPosition(qint16 v)
    {
        if (m_position != v) {
            m_position = v;
            touch();
        }
    }

private:
    friend class StylingContext;
    qint16 m_position = 0;
};

// A named bundle of styling. Its layout and alignment rows are its own (deleted with it); its
// aspect ratio and background are shared rows of the lists.
class Preset : public StoredObject
{
public:
    explicit Preset(StylingContext *context)
        : StoredObject(context)
    { }
    qint32 id() const { return m_id; }
    std::optional<QString> name() const { return m_name; }
    std::shared_ptr<AspectRatio> aspectRatio() const { return m_aspectRatio; }
    std::shared_ptr<Background> background() const { return m_background; }
    std::shared_ptr<ImageAlignment> imageAlignment() const { return m_imageAlignment; }
    std::shared_ptr<LayoutSetting> layoutSetting() const { return m_layoutSetting; }
    void setId(qint32 v) { set(m_id, v); }
    void setName(const std::optional<QString> &v) { set(m_name, v); }
    void setAspectRatio(const std::shared_ptr<AspectRatio> &v) { set(m_aspectRatio, v); }
    void setBackground(const std::shared_ptr<Background> &v) { set(m_background, v); }
    void setImageAlignment(const std::shared_ptr<ImageAlignment> &v) { set(m_imageAlignment, v); }
    void setLayoutSetting(const std::shared_ptr<LayoutSetting> &v) { set(m_layoutSetting, v); }

private:
    friend class StylingContext;
    template<typename T>
    void set(T &field, const T &value)
    {
        if (field == value)
            return;
        field = value;
        touch();
    }
    qint32 m_id = 0;
    std::optional<QString> m_name;
    std::shared_ptr<AspectRatio> m_aspectRatio;
    std::shared_ptr<Background> m_background;
    std::shared_ptr<ImageAlignment> m_imageAlignment;
    std::shared_ptr<LayoutSetting> m_layoutSetting;
};
