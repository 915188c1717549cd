#include "TK/text_words.h"

#include "tests/TK/guarded_page.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

namespace words = TK::text_words;

int sign(int v) {
    return (v > 0) - (v < 0);
}

// Texts of every length up to three words, at every offset from a word boundary, with bytes
// from both halves of the byte range (the order is of unsigned bytes).
std::vector<std::string> sample_texts() {
    std::vector<std::string> texts;
    const std::string pattern = "I000042\x80\xff Az'\\\n~0";
    for (std::size_t n = 0; n <= 3 * words::word_size; ++n)
        texts.push_back((pattern + pattern).substr(n % pattern.size(), n));
    return texts;
}

TEST(TextWords, LengthMatchesStrlenAtEveryOffset) {
    for (const std::string& text : sample_texts())
        for (std::size_t offset = 0; offset < words::word_size; ++offset) {
            std::vector<char> buffer(offset + text.size() + 1 + words::word_size, 'x');
            std::memcpy(buffer.data() + offset, text.c_str(), text.size() + 1);
            EXPECT_EQ(words::text_length(buffer.data() + offset), text.size()) << offset;
        }
}

TEST(TextWords, CompareOrdersAsStrcmp) {
    std::vector<std::string> texts = sample_texts();
    // Pairs that differ first at every place, by a byte above and below, or end there.
    const std::string base = "ABCDEFGHIJKLMNOPQRST";
    for (std::size_t at = 0; at < base.size(); ++at) {
        for (char c : {'\x01', '@', 'Z', '\x7f', '\x80', '\xfe'}) {
            std::string changed = base;
            changed[at] = c;
            texts.push_back(changed);
        }
        texts.push_back(base.substr(0, at));
    }
    texts.push_back(base);
    for (const std::string& a : texts)
        for (const std::string& b : texts)
            ASSERT_EQ(sign(words::compare(a.c_str(), b.c_str())),
                      sign(std::strcmp(a.c_str(), b.c_str())))
                << a << " / " << b;
}

TEST(TextWords, NeverReadIntoAnUnreadablePage) {
    guarded_page page;
    ASSERT_TRUE(page.ready());
    std::string text;
    for (std::size_t n = 0; n <= 2 * words::word_size + 1; ++n, text += char('a' + n % 26)) {
        const char* last = page.at_end(text.c_str());
        EXPECT_EQ(words::text_length(last), n);
        const std::string copy = text;
        EXPECT_EQ(words::compare(last, copy.c_str()), 0);
        EXPECT_EQ(words::compare(copy.c_str(), last), 0);
        EXPECT_LT(words::compare(last, (copy + "b").c_str()), 0);
    }
}

} // namespace
