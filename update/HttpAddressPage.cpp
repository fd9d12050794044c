#include "update/HttpAddressPage.h"

#include <algorithm>

namespace corvane::update {

PageAnswer HttpAddressPage::Fetch(const Text& url, const PageFetch& fetch) {
    PageAnswer answer;
    if (url.empty()) {
        answer.failure = "no IP page is set";
        return answer;
    }
    // The family is the session's: every fetch sets it, so that one asking
    // for none is not held to the last one's.
    std::int64_t family = http::kIpFamilyAny;
    if (fetch.family)
        family = *fetch.family == IpFamily::kIPv4 ? http::kIpFamilyV4 : http::kIpFamilyV6;
    const auto deadline =
        std::max(std::chrono::milliseconds(1), std::min(fetch.deadline, deadline_));
    client_.SetCookieMode(1);
    client_.SetOption(http::kOptionKindSession, http::kOptionMaxBodySize,
                      static_cast<std::int64_t>(maxAnswerBytes_));
    client_.SetOption(http::kOptionKindSession, http::kOptionSendDeadline,
                      static_cast<std::int64_t>(deadline.count()));
    client_.SetOption(http::kOptionKindSession, http::kOptionIpFamily, family);
    if (!client_.Open("GET", url)) {
        answer.failure = "cannot open the IP page's address";
        return answer;
    }
    if (!client_.Send()) {
        answer.failure = client_.GetLastErrorText();
        return answer;
    }
    answer.received = true;
    answer.status = client_.GetStatusCode();
    // The whole body, a NUL byte included: the reader refuses such an answer
    // rather than taking what stands before the NUL.
    answer.body = text::Utf8ToGbk(client_.GetResponseBody());
    return answer;
}

}  // namespace corvane::update
