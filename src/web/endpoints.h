#pragma once

// Every address of the web service, built on one site origin.
//
// The site origin is taken, in this order, from the environment variable QUORVELLA_SITE_ORIGIN,
// the setting "siteorigin", and the build's default (a placeholder host; see the README). It is
// read on every use, so a test or the user can point the program at another service (the
// stand-in web service, say) without a rebuild. A trailing "/" is dropped.

#include <QString>

// "https://" + host, no trailing slash.
QString siteOrigin();
// siteOrigin() + "/api/v3"
QString apiBaseURL();
// Whether the address has the service's own origin (scheme, host and port), the only place the
// access token may go.
bool isServiceOrigin(const QString &url);

namespace APIEndpoints {

// Group prefixes.
QString uploadGroup(); // apiBaseURL + "/upload"
QString streamingGroup(); // apiBaseURL + "/streaming_uploader"
QString userGroup(); // apiBaseURL + "/user"
QString itemsGroup(); // apiBaseURL + "/items"
QString providerSignInGroup(); // siteOrigin + "/auth"

// Endpoints of the API client.
QString uploadCreate();
QString uploadSign();
QString uploadComplete();
QString uploadCancel();
QString createStreamingUpload();
QString getNextChunkUrls();
QString reportBatch();
QString completeStreamingUpload();
QString cancelStreamingUpload();
QString checkDownloadReady(); // "/" + item code is appended by the caller
QString userDetails();
QString updateShortUrl();
QString resendVerificationEmail();
QString authLink();
QString feedbackCreate();
QString requestsCreate();
QString itemsList();
QString itemsItem();
QString itemsCreate();
QString itemsDelete();
QString itemsRename();
QString itemsFavorites();
QString itemsExpire();
QString itemsDefuse();
QString search();
QString oauthAccessToken(); // "&code=" + the code is appended by the caller
QString oauthAuthenticate();

// Web pages.
QString signInGoogle();
QString signInApple();
QString signInMicrosoft();
QString loginPage();
QString signupPage();
QString ssoPage();
QString helpPage();
QString termsPage();

} // namespace APIEndpoints
