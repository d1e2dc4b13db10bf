#pragma once

// The canned pages that the Windows stand-ins for geckodriver (fake_driver.cpp) and for
// Firefox alone (fake_firefox.cpp) both serve, where the fixture site cannot run:
//   http://archive.today/             the field #url and the "save" button, which
//                                     goes to /submit/?url=<the field's text, form-encoded>
//   http://<host>/<handle>/status/<n> the author's name (none for the handle
//                                     "noauthor"), "More", and once "More" is clicked the
//                                     embed entry, which opens the embed page in a new window
//   embed page                        the embed code, in UTF-8 beyond ASCII
// Elements are named by the locators the job sends: the field's id as a CSS selector, the
// rest as XPath.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmarsh::test::fake {

inline constexpr std::string_view kArchiveStart = "http://archive.today/";
inline constexpr std::string_view kEmbedPage = "https://publish.twitter.com/?query=";
inline constexpr std::string_view kUrlField = "#url";
inline constexpr std::string_view kSubmit = "//input[@type='submit' and @value='save']";
inline constexpr std::string_view kAuthor =
    "//span[@class='css-901oao css-16my406 r-1qd0xha r-ad9z0x r-bcqeeo r-qvutc0']";
inline constexpr std::string_view kMore = "//div[@aria-label=\"More\"]";
inline constexpr std::string_view kEmbedEntry =
    "//div[@class='css-901oao r-hkyrab r-1qd0xha r-a023e6 r-16dba41 r-ad9z0x r-bcqeeo "
    "r-qvutc0']";
inline constexpr std::string_view kEmbedCode = "//code[@class='EmbedCode-code']";

inline std::string formEncoded(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
            c == '*' || c == '-' || c == '.' || c == '_') {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

inline std::string decoded(std::string_view encoded) {
    std::string out;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%' && i + 2 < encoded.size()) {
            out += static_cast<char>(std::stoi(std::string(encoded.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += encoded[i] == '+' ? ' ' : encoded[i];
        }
    }
    return out;
}

// "jack" of "http://tweets.test/jack/status/20", or nothing for another address.
inline std::optional<std::string> tweetHandle(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::nullopt;
    const auto path = url.find('/', scheme + 3);
    if (path == std::string_view::npos) return std::nullopt;
    const auto status = url.find("/status/", path + 1);
    if (status == std::string_view::npos || status == path + 1) return std::nullopt;
    const std::string_view handle = url.substr(path + 1, status - path - 1);
    if (handle.find('/') != std::string_view::npos) return std::nullopt;
    return std::string(handle);
}

// The tweet page of the handle "stall" never loads: the stand-ins hold the navigation's
// answer for their lifetime, as a hung browser would, so that its job stays in flight.
inline bool stalls(std::string_view url) {
    return tweetHandle(url) == "stall";
}

// One window's page, as a navigation leaves it and the actions on it change it.
struct Page {
    std::string url = "about:blank";
    bool menuOpen = false;
    std::string typed;
};

// A fresh page at `url`, as a navigation leaves it.
inline Page pageAt(std::string url) {
    Page page;
    page.url = std::move(url);
    return page;
}

// The locators that the page holds.
inline std::vector<std::string_view> pageHolds(const Page& page) {
    if (page.url == kArchiveStart) return {kUrlField, kSubmit};
    if (page.url.starts_with(kEmbedPage)) return {kEmbedCode};
    if (const auto handle = tweetHandle(page.url)) {
        std::vector<std::string_view> held{kMore};
        if (*handle != "noauthor") held.push_back(kAuthor);
        if (page.menuOpen) held.push_back(kEmbedEntry);
        return held;
    }
    return {};
}

// What a click does: nothing beyond the page, the page goes to `url`, or a new window
// opens at `url`.
struct Click {
    enum class Kind { Stays, Navigates, OpensWindow } kind = Kind::Stays;
    std::string url;
};

inline Click click(Page& page, std::string_view locator) {
    if (locator == kSubmit) {
        return {Click::Kind::Navigates,
                std::string(kArchiveStart) + "submit/?url=" + formEncoded(page.typed)};
    }
    if (locator == kMore) page.menuOpen = true;
    if (locator == kEmbedEntry) {
        return {Click::Kind::OpensWindow, std::string(kEmbedPage) + formEncoded(page.url)};
    }
    return {};
}

// Keys typed into the element.
inline void type(Page& page, std::string_view locator, std::string_view text) {
    if (locator == kUrlField) page.typed += text;
}

// The element's text as Get Element Text gives it; nothing for an element the job does
// not read.
inline std::optional<std::string> textOf(const Page& page, std::string_view locator) {
    if (locator != kEmbedCode) return std::nullopt;
    return "<blockquote class=\"twitter-tweet\"><p lang=\"de\">Gr\u00fc\u00dfe von @" +
           tweetHandle(decoded(std::string_view(page.url).substr(kEmbedPage.size())))
               .value_or("?") +
           " \u2713 \U0001D54F</p></blockquote>";
}

}  // namespace quillmarsh::test::fake
