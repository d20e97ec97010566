#pragma once

// A styling store in a fresh temporary folder, seeded as at start-up, and a few looks into the
// file that do not go through the context.

#include "annotation/styling/annotationdatamanager.h"
#include "annotation/styling/stylingcontext.h"
#include "platform/store/sqlitestore.h"

#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <memory>

class StylingStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        reopen();
    }

    QString storePath() const { return m_dir.filePath(QStringLiteral("Annotation.sqlite")); }
    QString dirPath() const { return m_dir.path(); }

    // A new manager over the same file, seeded as every start seeds it.
    void reopen(bool seed = true)
    {
        manager.reset();
        manager = std::make_unique<AnnotationDataManager>(storePath());
        ASSERT_TRUE(manager->isLoaded());
        if (seed)
            manager->populateBackgroundImages();
    }

    StylingContext &context() { return manager->context(); }

    // An empty file in place of the store, seeded.
    void freshStore()
    {
        manager.reset();
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(storePath() + QLatin1String(suffix));
        reopen();
    }

    // One value of a query straight on the file.
    QVariant scalar(const QString &sql, const QVariantList &values = {})
    {
        QSqlQuery q(manager->store().database());
        q.prepare(sql);
        for (const QVariant &v : values)
            q.addBindValue(v);
        if (!q.exec() || !q.next())
            return {};
        return q.value(0);
    }
    QList<qlonglong> ids(const QString &sql)
    {
        QList<qlonglong> out;
        QSqlQuery q(manager->store().database());
        if (!q.exec(sql))
            return out;
        while (q.next())
            out.append(q.value(0).toLongLong());
        return out;
    }
    bool exec(const QString &sql, const QVariantList &values = {})
    {
        return manager->store().exec(sql, values);
    }

    QTemporaryDir m_dir;
    std::unique_ptr<AnnotationDataManager> manager;
};
