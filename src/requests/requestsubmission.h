#pragma once

// Progress and outcome of the create button: one value the form reads to disable its inputs,
// title its button and place an error under the name field or in the banner.

#include "web/apierror.h"

#include <QString>

#include <optional>

struct RequestSubmissionFailure
{
    enum class Placement { requestName, banner };

    Placement placement = Placement::banner;
    std::optional<QString> title;
    QString message;

    bool operator==(const RequestSubmissionFailure &other) const = default;

    // The banner failure for an error of the create call.
    static RequestSubmissionFailure fromError(const WebError &error);
    // The banner failure for an error that is not the web service's own: its description.
    static RequestSubmissionFailure fromDescription(const QString &description);
    // The failure shown under the name field when the trimmed name is empty.
    static RequestSubmissionFailure missingName();
};

class RequestSubmissionState
{
public:
    enum class Case { idle, submitting, success, failure };

    static RequestSubmissionState idle() { return RequestSubmissionState(Case::idle); }
    static RequestSubmissionState submitting() { return RequestSubmissionState(Case::submitting); }
    static RequestSubmissionState success() { return RequestSubmissionState(Case::success); }
    static RequestSubmissionState failure(RequestSubmissionFailure failure)
    {
        RequestSubmissionState s(Case::failure);
        s.m_failure = std::move(failure);
        return s;
    }

    Case kind() const { return m_case; }
    const std::optional<RequestSubmissionFailure> &failureValue() const { return m_failure; }
    // Submitting and success both keep the form's inputs disabled.
    bool isBusy() const { return m_case == Case::submitting || m_case == Case::success; }

    bool operator==(const RequestSubmissionState &other) const = default;

private:
    explicit RequestSubmissionState(Case c)
        : m_case(c)
    { }
    Case m_case;
    std::optional<RequestSubmissionFailure> m_failure;
};
