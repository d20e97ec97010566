/*
 * Turns a failed create call or a missing name into the value the form shows: where the text goes
 * and what it says.
 */
#include "requests/requestsubmission.h"

namespace {
const QString kGenericFailure = QStringLiteral("Something went wrong. Please try again.");
}

RequestSubmissionFailure RequestSubmissionFailure::fromError(const WebError &error)
{
    RequestSubmissionFailure failure;
    failure.placement = Placement::banner;
    // A backend message without text falls back to its title, then to a fixed sentence; other API
    // errors get the generic text.
    if (const APIError *api = error.apiError()) {
        if (api->kind() == APIError::Case::backendMessage) {
            // A present but empty message is shown as it came.
            failure.message = api->message()
                ? *api->message()
                : api->title().value_or(QStringLiteral("The request couldn't be created."));
        } else {
            failure.message = kGenericFailure;
        }
        return failure;
    }
    return fromDescription(error.description());
}

RequestSubmissionFailure RequestSubmissionFailure::fromDescription(const QString &description)
{
    const QString text = description.trimmed();
    // A description of spaces alone trims to nothing and gets the generic text.
    return {Placement::banner, std::nullopt, text.isEmpty() ? kGenericFailure : text};
}

RequestSubmissionFailure RequestSubmissionFailure::missingName()
{
    return {Placement::requestName, std::nullopt, QStringLiteral("Please enter a request name.")};
}
