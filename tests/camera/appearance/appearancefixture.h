/*
 * Gives each test its own settings file, styling database and background store in a temporary
 * folder, so that nothing carries over between tests. SetUp builds the chain from the bottom up
 * but no view model; a test calls makeModel() when it wants one. Settings the model saves can be
 * read back through settings().
 */
#pragma once

// A camera appearance model over its own settings file and a styling store in a temporary folder,
// seeded as at start-up.

#include "annotation/styling/annotationdatamanager.h"
#include "annotation/styling/stylingcontext.h"
#include "camera/appearance/cambackgroundsviewmodel.h"
#include "camera/appearance/webcambackgroundstore.h"
#include "platform/foundation/userdefaults.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

class AppearanceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        defaults
            = std::make_unique<qv::UserDefaults>(m_dir.filePath(QStringLiteral("settings.json")));
        styling = std::make_unique<AnnotationDataManager>(
            m_dir.filePath(QStringLiteral("Annotation.sqlite")));
        ASSERT_TRUE(styling->isLoaded());
        store = std::make_unique<qv::camera::WebCamBackgroundDM>(*styling);
        store->populateBackgroundImages();
    }

    void TearDown() override
    {
        // Users go before what they use: the model holds the store, and the store was built on
        // styling.
        model.reset();
        store.reset();
        styling.reset();
    }

    qv::camera::CamBackgroundsViewModel &makeModel()
    {
        // The old model is gone before the new one reads the settings, so a reference from an
        // earlier call is no longer valid.
        model.reset();
        model = std::make_unique<qv::camera::CamBackgroundsViewModel>(*defaults, *store);
        return *model;
    }

    QVariantMap settings() const
    {
        return defaults->dictionaryForKey(QStringLiteral("cam_background_settings"));
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Declared first and so destroyed last, after the objects whose files lie in it.
    QTemporaryDir m_dir;
    std::unique_ptr<qv::UserDefaults> defaults;
    std::unique_ptr<AnnotationDataManager> styling;
    std::unique_ptr<qv::camera::WebCamBackgroundDM> store;
    std::unique_ptr<qv::camera::CamBackgroundsViewModel> model;
};
