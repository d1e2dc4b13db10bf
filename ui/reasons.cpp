#include "ui/reasons.h"

#include <array>

namespace quillmarsh::ui {

namespace {

// geckodriver names Firefox's error page (about:neterror?e=...), Firefox alone over BiDi
// its error code (NS_ERROR_...), chromedriver Chromium's (net::ERR_...). A page-load timeout
// is the standard's "timeout" in all three; a link without a scheme is "invalid argument"
// to Navigate To; an element the page lacks is "no such element".
constexpr std::array kTable{
    ReasonRow{"e=dnsNotFound", Reason::Unreachable},
    ReasonRow{"NS_ERROR_UNKNOWN_HOST", Reason::Unreachable},
    ReasonRow{"net::ERR_NAME_NOT_RESOLVED", Reason::Unreachable},
    ReasonRow{"e=netOffline", Reason::Unreachable},
    ReasonRow{"NS_ERROR_OFFLINE", Reason::Unreachable},
    ReasonRow{"net::ERR_INTERNET_DISCONNECTED", Reason::Unreachable},
    ReasonRow{"e=connectionFailure", Reason::Refused},
    ReasonRow{"NS_ERROR_CONNECTION_REFUSED", Reason::Refused},
    ReasonRow{"net::ERR_CONNECTION_REFUSED", Reason::Refused},
    ReasonRow{"e=netReset", Reason::Reset},
    ReasonRow{"NS_ERROR_NET_RESET", Reason::Reset},
    ReasonRow{"e=netInterrupt", Reason::Reset},
    ReasonRow{"NS_ERROR_NET_INTERRUPT", Reason::Reset},
    ReasonRow{"net::ERR_CONNECTION_RESET", Reason::Reset},
    ReasonRow{"net::ERR_CONNECTION_CLOSED", Reason::Reset},
    ReasonRow{"net::ERR_EMPTY_RESPONSE", Reason::Reset},
    ReasonRow{"e=netTimeout", Reason::TimedOut},
    ReasonRow{"NS_ERROR_NET_TIMEOUT", Reason::TimedOut},
    ReasonRow{"net::ERR_TIMED_OUT", Reason::TimedOut},
    ReasonRow{"net::ERR_CONNECTION_TIMED_OUT", Reason::TimedOut},
    ReasonRow{"Navigate To: timeout", Reason::TimedOut},
    ReasonRow{"Navigate To: invalid argument", Reason::NotAWebAddress},
    ReasonRow{"Find Element: no such element", Reason::MissingElement},
};

std::string named(std::string_view site) {
    return site.empty() ? std::string("the page") : std::string(site);
}

}  // namespace

std::span<const ReasonRow> reasonTable() {
    return kTable;
}

std::optional<Reason> reasonFor(std::string_view failure) {
    for (const ReasonRow& row : kTable) {
        if (failure.find(row.marker) != std::string_view::npos) return row.reason;
    }
    return std::nullopt;
}

std::string plainWords(Reason reason, std::string_view site) {
    switch (reason) {
        case Reason::Unreachable:
            return named(site) + " could not be reached: no network, or the name does not resolve";
        case Reason::Refused:
            return named(site) + " refused the connection: nothing answers at that address";
        case Reason::Reset:
            return "the connection to " + named(site) + " was broken off";
        case Reason::TimedOut:
            return named(site) + " did not load in time";
        case Reason::NotAWebAddress:
            return "the link must begin with https:// or http://";
        case Reason::MissingElement:
            return "the page of " + named(site) +
                   " lacks the author, field or button it should have";
    }
    return {};
}

std::string plainReason(std::string_view failure, std::string_view site) {
    if (const std::optional<Reason> reason = reasonFor(failure)) return plainWords(*reason, site);
    return std::string(failure);
}

}  // namespace quillmarsh::ui
