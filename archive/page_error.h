#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "webdriver/error.h"

namespace quillmarsh::archive {

// A failure of the client on the way to or on one site's page: the same error, its words
// unchanged, that also tells which site it was, so that a reason can name it.
class PageError : public webdriver::Error {
public:
    PageError(const webdriver::Error& error, std::string site)
        : webdriver::Error(error), site_(std::move(site)) {}

    // The host of the page, such as "archive.today"; empty when the address has none.
    const std::string& site() const { return site_; }

private:
    std::string site_;
};

// The host of an address: what lies between "://" and the next '/', ':', '?' or '#', without
// user information; empty for a text without a scheme.
std::string siteOf(std::string_view address);

}  // namespace quillmarsh::archive
