#include "update/HttpAddressPage.h"

namespace corvane::update {

PageAnswer HttpAddressPage::Fetch(const Text& url) {
    PageAnswer answer;
    if (url.empty()) {
        answer.failure = "no IP page is set";
        return answer;
    }
    client_.SetCookieMode(1);
    client_.SetOption(http::kOptionKindSession, http::kOptionMaxBodySize,
                      static_cast<std::int64_t>(maxAnswerBytes_));
    client_.SetOption(http::kOptionKindSession, http::kOptionSendDeadline,
                      static_cast<std::int64_t>(deadline_.count()));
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
