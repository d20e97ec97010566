/*
 * Assembles the dispatcher's components from the wiring of the program's areas, supplies the web
 * calls behind secure links and picks the display backend. components() passes one Components
 * value through a series of install() calls that add to or wrap what they find, so their order is
 * part of the behaviour. chooseDisplayBackend() may set QT_QPA_PLATFORM, which Qt reads while
 * constructing the application object, so it has to run before that.
 */
#include "app/programwiring.h"

#include "app/accountwiring.h"
#include "app/annotationwiring.h"
#include "app/appearancewiring.h"
#include "app/capturewiring.h"
#include "app/librarywiring.h"
#include "app/newerroad.h"
#include "app/pendingrecordingwiring.h"
#include "app/prefswiring.h"
#include "app/recordingwiring.h"
#include "app/recoverywiring.h"
#include "app/requestswiring.h"
#include "app/shellwiring.h"
#include "app/stylingwiring.h"
#include "app/updatewiring.h"
#include "core/datahelper.h"
#include "platform/foundation/userdefaults.h"
#include "upload/qvuploadmanager.h"
#include "web/apiclient.h"
#include "web/endpoints.h"
#include "web/legacy/apiclientwrapper.h"
#include "web/legacy/qvwebapiwrapper.h"

namespace ProgramWiring {

void installWebHooks()
{
    DataHelper::SecureOpenHooks hooks;
    hooks.siteOrigin = [] { return siteOrigin(); };
    hooks.fetchAuthLink
        = [](const QString &token, std::function<void(const DataHelper::AuthLinkAnswer &)> done) {
              APIClient::authLink(
                  token, [done](std::optional<AuthAPIResp> value, std::optional<WebError> error) {
                      // The answer takes one of three forms: the error's description, decoded set
                      // to false when neither error nor value came, or the link. The error is
                      // tested first, so it wins if both are present.
                      DataHelper::AuthLinkAnswer answer;
                      if (error)
                          answer.error = error->description();
                      else if (!value)
                          answer.decoded = false;
                      else
                          answer.link = value->data.link;
                      done(answer);
                  });
          };
    DataHelper::setSecureOpenHooks(hooks);
}

QVUIManager::Components components()
{
    AccountWiring::install();
    UpdateWiring::install();
    // Items from makeNewerListItem reach the dispatcher as opaque QVariants, which it can read
    // once these accessors are registered.
    NewerRoad::registerItemAccess();
    QVUIManager::Components c;
    c.account = AccountWiring::makeAccountPort();
    c.makeNewerListItem = [](const QVariantMap &fields) { return NewerRoad::makeListItem(fields); };
    c.resumeUploads = [] { QVUploadManager::sharedManager()->resumeUploading(); };
    c.serverLogout
        = [](const QString &token) { QVWebAPIWrapper::performUserLogoutForSessionID(token); };
    c.setShortUrlOnServer = [](bool value, std::function<void(bool)> done) {
        APIClientWrapper::shortUrl(
            value,
            [done](const std::optional<QVariantMap> &, const std::optional<WebError> &error) {
                // Success is the absence of an error; the returned map isn't looked at.
                done(!error.has_value());
            });
    };
    c.makeEmailVerification = &AccountWiring::makeEmailVerificationWindow;
    ShellWiring::install(c);
    RequestsWiring::install();
    LibraryWiring::install();
    CaptureWiring::install(c);
    AnnotationWiring::install(c);
    RecoveryWiring::install(c);
    // Keeps the launch and sign-in hooks set so far and runs them after its own. A later installer
    // that assigned those hooks without chaining would drop both.
    PendingRecordingWiring::install(c);
    RecordingWiring::install(c);
    StylingWiring::install(c);
    AppearanceWiring::install();
    // After the shell: names the preferences do not open go on to the shell's hook.
    PrefsWiring::install(c);
    return c;
}

qv::DisplayBackend chooseDisplayBackend()
{
    const qv::DisplaySessionEnvironment env = qv::DisplaySessionEnvironment::current();
    const QString setting = qv::UserDefaults::standard().stringForKey(
        QString::fromLatin1(qv::displayBackendSettingKey));
    const qv::DisplayBackend backend = qv::chooseDisplayBackend(setting, env);
    qv::setDisplayBackend(backend);
    // A platform given in the environment wins; unset and empty both count as not given. With the
    // x11 backend and both displays present the value becomes "xcb", while x11 without a Wayland
    // display leaves the variable alone and Qt chooses. The backend itself is already recorded
    // above in either case.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // X11 chosen inside a Wayland session: the program's own windows go through XWayland
        // too, so that they live in the X screen it grabs from.
        if (backend == qv::DisplayBackend::x11 && !env.waylandDisplay.isEmpty()
            && !env.x11Display.isEmpty())
            qputenv("QT_QPA_PLATFORM", "xcb");
        else if (backend == qv::DisplayBackend::wayland && !env.waylandDisplay.isEmpty())
            qputenv("QT_QPA_PLATFORM", "wayland");
    }
    return backend;
}

} // namespace ProgramWiring
