#include "update/HttpAddressPage.h"

namespace corvane::update {

PageAnswer HttpAddressPage::Fetch(const Text& url) {
    PageAnswer answer;
    if (url.empty()) {
        answer.failure = "no IP page is set";
        return answer;
    }
    client_.SetCookieMode(1);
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
    answer.body = client_.GetResponseText();
    return answer;
}

}  // namespace corvane::update
