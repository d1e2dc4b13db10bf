/*
 * Turns a find by CSS selector, id or XPath into a strategy name and a selector for the virtual
 * findElementId, which a subclass supplies for its protocol. The reference that comes back is
 * wrapped in an Element that shares ownership of the session, so the session object lives at least
 * as long as its elements. An Element's actions go back to that session with the stored reference.
 */
#include "webdriver/session.h"

#include <cstdio>
#include <utility>

namespace quillmarsh::webdriver {

namespace {

std::string describe(Using using_) {
    return using_ == Using::Css ? "css selector" : "xpath";
}

}  // namespace

std::string cssIdSelector(std::string_view id) {
    // https://drafts.csswg.org/cssom/#serialize-an-identifier
    std::string out = "#";
    // The space ends the escape, so that a hex digit after it is not read as part of it: "1a"
    // becomes "#\31 a".
    auto hex = [&](unsigned char c) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\%x ", c);
        out += buffer;
    };
    for (std::size_t i = 0; i < id.size(); ++i) {
        auto c = static_cast<unsigned char>(id[i]);
        const bool digit = c >= '0' && c <= '9';
        if (c == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD
        } else if ((c >= 0x01 && c <= 0x1F) || c == 0x7F || (i == 0 && digit) ||
                   (i == 1 && digit && id[0] == '-')) {
            // An identifier cannot begin with a digit, nor with a hyphen and a digit: "-5" becomes
            // "#-\35 ".
            hex(c);
        } else if (i == 0 && c == '-' && id.size() == 1) {
            out += "\\-";
        } else if (c >= 0x80 || c == '-' || c == '_' || digit || (c >= 'A' && c <= 'Z') ||
                   (c >= 'a' && c <= 'z')) {
            // Bytes from 0x80 up pass unchanged, which keeps UTF-8 sequences whole.
            out += static_cast<char>(c);
        } else {
            out += '\\';
            out += static_cast<char>(c);
        }
    }
    return out;
}

Element::Element(std::shared_ptr<Session> session, std::string id)
    : session_(std::move(session)), id_(std::move(id)) {}

void Element::click() {
    session_->elementClick(id_);
}
void Element::sendKeys(std::string_view text) {
    session_->elementSendKeys(id_, text);
}
std::string Element::text() {
    return session_->elementText(id_);
}

Session::Session(std::shared_ptr<OwnedRemoteEnd> remote)
    : remote_(std::move(remote)), shutdownsAtStart_(shutdownsBegun()) {}

Session::~Session() = default;

Error Session::failure(const Error& error) const {
    return shutdownSince(shutdownsAtStart_) ? asStopped(error) : error;
}

Element Session::findElement(Using using_, std::string_view selector) {
    // shared_from_this needs a shared_ptr to own the session already.
    return Element(shared_from_this(), findElementId(describe(using_), selector));
}

Element Session::findElementById(std::string_view id) {
    return findElement(Using::Css, cssIdSelector(id));
}

Element Session::findElementByXPath(std::string_view xpath) {
    return findElement(Using::XPath, xpath);
}

}  // namespace quillmarsh::webdriver
