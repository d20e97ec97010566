/*
 * Runs a list of feature probes on a background queue and reports the ones that fail. A probe
 * returns a problem text, and an empty text means its file passed. Failures are logged one by one,
 * while their feature names collect into a single notice shown after the last probe.
 */
#include "app/modulecheck.h"

#include "app/qvnotifier.h"
#include "camera/capture/effectsengine.h"
#include "core/log.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/imaging/imagingmodule.h"
#include "platform/multimedia/multimediamodule.h"

namespace ModuleCheck {

std::vector<Module> programModules()
{
    return {
        {QStringLiteral("scrolling screenshots"), &qv::imaging::imagingModuleFileProblem},
        {QStringLiteral("sounds and the tour's videos"),
         &qv::multimedia::multimediaModuleFileProblem},
        {QStringLiteral("camera effects (blur, backgrounds and the cut-out)"),
         &qv::camera::cameraEffectsModuleFileProblem},
    };
}

QString noticeTitle()
{
    return QStringLiteral("Parts of Quorvella are off");
}

// The semicolon keeps the features apart because a name may hold commas itself, as the camera one
// does: "a, b" and "c" become "a, b; c".
QString noticeText(const QStringList &features)
{
    return QStringLiteral("Some of Quorvella's files are damaged or missing, so these are off: "
                          "%1. Reinstalling Quorvella brings them back.")
        .arg(features.join(QStringLiteral("; ")));
}

void checkAtStart(std::vector<Module> modules)
{
    // The list is moved into the task, which may outlive this call.
    qv::DispatchQueue::global(qv::QualityOfService::Utility).async([modules = std::move(modules)] {
        QStringList off;
        for (const Module &module : modules) {
            // A Module without a probe counts as passing.
            const QString problem = module.problem ? module.problem() : QString();
            if (problem.isEmpty())
                continue;
            Logger::log(QStringLiteral("At start, %1 are off: %2").arg(module.feature, problem),
                        LogType::Error);
            off << module.feature;
        }
        if (!off.isEmpty())
            QVNotifier::sharedManager().showMessage(noticeText(off), noticeTitle());
    });
}

} // namespace ModuleCheck
