#include "archive/record_text.h"

#include <gtest/gtest.h>

#include <string_view>

#include "testing/expect_throw.h"

namespace quillmarsh::archive {
namespace {

struct HandleCase {
    std::string_view link;
    std::string_view handle;
};

const HandleCase kHandles[] = {
    {"https://www.twitter.com/jack/status/20", "@jack"},
    {"http://www.twitter.com/jack/status/20", "@jack"},
    {"https://twitter.com/jack/status/20", "@jack"},
    {"twitter.com/jack/status/20", "@jack"},              // no scheme: still derived
    {"https://twitter.com/jwww.ack/status/20", "@jack"},  // "www." goes wherever it stands
    {"https://twitter.com//status/20", "@"},              // empty user piece
    {"https://twitter.com/jack", "@jack"},                // nothing after the user name
    {"https://twitter.com/", "@"},
    {"https://twitter.com/jäck/status/1", "@jäck"},
    {"http:/https:///jack/1", "@1"},  // removing "https://" forms "http://", which step two takes
    {"hwww.ttps://twitter.com/jack", "@"},  // a "https://" formed by the last removal stays
};

TEST(DeriveHandle, TakesTheSecondPieceOnceSchemesAndWwwAreGone) {
    for (const HandleCase& c : kHandles) {
        EXPECT_EQ(deriveHandle(c.link), c.handle) << c.link;
    }
}

TEST(DeriveHandle, FailsWhenNoSlashIsLeft) {
    const std::string_view kLinks[] = {"https://twitter.com", "http://www.twitter.com", "   ", ""};
    for (std::string_view link : kLinks) {
        EXPECT_THROW(deriveHandle(link), HandleError) << '"' << link << '"';
    }
}

TEST(DeriveHandle, FailureNamesTheLink) {
    EXPECT_THROW_MSG(deriveHandle("https://twitter.com"), HandleError,
                     "cannot derive the author handle from the link \"https://twitter.com\": "
                     "nothing follows its host");
}

struct QuoteCase {
    std::string_view item;
    std::string_view shown;
};

const QuoteCase kItems[] = {
    {"@jack", "'@jack'"},
    {"", "''"},
    {"it's", "\"it's\""},               // a single quote alone switches the quotes
    {"it's \"x\"", "'it\\'s \"x\"'"},   // both quotes: single, with the single escaped
    {"say \"hi\"", "'say \"hi\"'"},     // double quotes need no escape inside single
    {"a\\b", "'a\\\\b'"},               // backslash doubled
    {"a\nb\tc\rd", "'a\\nb\\tc\\rd'"},  // the usual control characters by name
    {"bell\x07", "'bell\\x07'"},        // other controls in hex
    {"del\x7f", "'del\\x7f'"},
    {"zero\xe2\x80\x8bwidth", "'zero\\u200bwidth'"},  // U+200B is a format character
    {"nb\xc2\xa0sp", "'nb\\xa0sp'"},                  // no-break space is a separator
    {"\xf3\xa0\x80\x81"
     "tag",
     "'\\U000e0001tag'"},        // U+E0001 outside the BMP
    {"café ✓ 🐦", "'café ✓ 🐦'"},  // printable non-ASCII stays
    {"bad\xff"
     "utf8",
     "'bad\\xffutf8'"},  // a stray byte is shown, not dropped
};

TEST(ListForm, QuotesAndEscapesEachItem) {
    for (const QuoteCase& c : kItems) {
        EXPECT_EQ(quoteItem(c.item), c.shown) << c.item;
    }
}

TEST(ListForm, JoinsItemsInOrder) {
    EXPECT_EQ(listForm({}), "[]");
    EXPECT_EQ(listForm({"@jack", "http://archive.today/x"}), "['@jack', 'http://archive.today/x']");
    EXPECT_EQ(listForm({"@o'neil", "a\nb"}), "[\"@o'neil\", 'a\\nb']");
}

}  // namespace
}  // namespace quillmarsh::archive
