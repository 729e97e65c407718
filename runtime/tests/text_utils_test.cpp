/*
 * Tests the text helpers from utf8_fs.h: the line, quoted-word and delimiter tokenisers, the
 * key/value splitter, exact and ASCII-folded prefix and equality checks, boolean words, the heap
 * string setter and the path joiner. Most tests are tables of inputs with expected outputs.
 * Tokeniser tables go through tokens_of, which gives each tokeniser a writable copy of the text
 * and turns its returned pointers into strings. Heap results from ReplaceFilenameWithNewPath are
 * released with free by the test.
 */
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvelind/support/utf8_fs.h"

namespace {

using Tokens = std::vector<std::string>;

// Calls next on a writable copy of text until it answers null (at most limit times) and collects the
// tokens; a cursor left non-null after the limit is reported as the token "<cursor left>".
template <typename Next>
Tokens tokens_of(const char *text, Next next, int limit = 8) {
    // The copy keeps the terminating NUL (strlen + 1), so buffer.size() counts that byte and an
    // empty token pointing at the terminator still passes the bounds check below.
    std::vector<char> buffer(text, text + strlen(text) + 1);
    char *cursor = buffer.data();
    Tokens tokens;
    for (int i = 0; i < limit; ++i) {
        // The cursor is passed by address; the tokeniser advances it or sets it to null when the
        // text is used up.
        char *token = next(&cursor);
        if (token == nullptr) return tokens;
        // Tokens must be pointers into the copy itself, not separate allocations.
        EXPECT_TRUE(token >= buffer.data() && token < buffer.data() + buffer.size())
            << "token outside the buffer";
        // The token is copied into a std::string now, so later calls cannot change what was
        // collected.
        tokens.push_back(token);
    }
    // Reached only after limit tokens. For example, "   " with limit 4 gives four empty tokens and
    // then this marker.
    if (cursor != nullptr) tokens.push_back("<cursor left>");
    return tokens;
}

struct TokenCase {
    const char *text;
    Tokens expected;
};

// Trace of "a = 1 # note\r\n\n": the comment, the blank before it and the carriage return are
// dropped, giving "a = 1". The empty second line gives "", and the final line feed gives one more
// "". Empty text gives one empty line, not null.
TEST(TextTokenisers, LinesLoseCommentsAndSurroundingBlanksAndATrailingLineFeedYieldsAnEmptyLine) {
    const TokenCase cases[] = {
        {"a = 1 # note\r\n\n", {"a = 1", "", ""}}, {"  x\t \r\nlast", {"x", "last"}},      {"", {""}},
        {"#only a comment\n \t \n", {"", "", ""}}, {"k = v#no blank before\r", {"k = v"}},
    };
    for (const TokenCase &c : cases)
        EXPECT_EQ(tokens_of(c.text, NextLineStripComments), c.expected) << "text: " << c.text;
}

// "a\"b c" shows that a quote inside a word does not open a quoted string. "\"x\"y\tz" shows that
// the closing quote ends a token even with no blank after it.
TEST(TextTokenisers, QuotedStringsRunToTheClosingQuoteAndTheCursorRestsOnTheTerminator) {
    // Never null: after the last word every further call answers an empty string.
    const TokenCase cases[] = {
        {"  \"two words\"  next", {"two words", "next", "", "", "<cursor left>"}},
        {"\"unterminated rest", {"unterminated rest", "", "", "", "<cursor left>"}},
        {"a\"b c", {"a\"b", "c", "", "", "<cursor left>"}},
        {"\"x\"y\tz", {"x", "y", "z", "", "<cursor left>"}},
        {"   ", {"", "", "", "", "<cursor left>"}},
    };
    for (const TokenCase &c : cases)
        EXPECT_EQ(tokens_of(c.text, NextPossiblyQuotedString, 4), c.expected) << "text: " << c.text;
}

TEST(TextTokenisers, DelimitedFieldsKeepBlanksBeforeTheSeparatorAndTheLastFieldNullsTheCursor) {
    // The lambda fixes the separator so NextDelim fits the one-argument shape tokens_of calls.
    auto comma = [](char **cursor) { return NextDelim(cursor, ','); };
    // "a, b ,c" gives "a", "b ", "c": blanks after a separator are skipped and blanks before one
    // are kept. ",," gives three empty fields and "" gives one.
    const TokenCase cases[] = {
        {"a, b ,c", {"a", "b ", "c"}},
        {"  rest of it", {"rest of it"}},
        {",,", {"", "", ""}},
        {"", {""}},
    };
    for (const TokenCase &c : cases) EXPECT_EQ(tokens_of(c.text, comma), c.expected) << "text: " << c.text;
    // The terminator never counts as a separator, so the cursor cannot be moved past the text.
    EXPECT_EQ(tokens_of("ab", [](char **cursor) { return NextDelim(cursor, 0); }), Tokens{"ab"});
}

TEST(TextTokenisers, NullCursorsAnswerNull) {
    // Stands for a cursor after the last token has been taken.
    char *used_up = nullptr;
    EXPECT_EQ(NextDelim(nullptr, ','), nullptr);
    EXPECT_EQ(NextDelim(&used_up, ','), nullptr);
    EXPECT_EQ(NextLineStripComments(nullptr), nullptr);
    EXPECT_EQ(NextLineStripComments(&used_up), nullptr);
    EXPECT_EQ(NextPossiblyQuotedString(nullptr), nullptr);
    EXPECT_EQ(NextPossiblyQuotedString(&used_up), nullptr);
}

TEST(TextTokenisers, KeyValueSplitEndsTheKeyAtItsTrailingBlanksAndKeepsTheValueAsItIs) {
    struct Case {
        const char *line;
        const char *key;
        const char *value;
    };
    // Trace of "key \t=  value ": the key loses its trailing blank and tab, and the value loses
    // its leading blanks but keeps the trailing one. Only the first '=' splits, so "a=b=c" gives
    // "a" and "b=c". The key is read from line.data(), so the split ends the key inside the
    // caller's buffer.
    const Case cases[] = {
        {"key \t=  value ", "key", "value "},
        {"  k=v", "  k", "v"},
        {"=v", "", "v"},
        {"k = ", "k", ""},
        {"a=b=c", "a", "b=c"},
    };
    for (const Case &c : cases) {
        std::vector<char> line(c.line, c.line + strlen(c.line) + 1);
        const char *value = SplitKeyValue(line.data());
        ASSERT_NE(value, nullptr) << c.line;
        EXPECT_STREQ(line.data(), c.key) << c.line;
        EXPECT_STREQ(value, c.value) << c.line;
    }
    // Without '=', the answer is null and the line is left unchanged.
    char no_equals[] = "key value";
    EXPECT_EQ(SplitKeyValue(no_equals), nullptr);
    EXPECT_STREQ(no_equals, "key value");
    EXPECT_EQ(SplitKeyValue(nullptr), nullptr);
}

TEST(TextComparison, PrefixesMatchExactlyOrWithAsciiFoldingOnly) {
    struct Case {
        const char *text;
        const char *prefix;
        const char *exact;   // SkipPrefix, null = no match
        const char *folded;  // StringStartsWithNoCase
    };
    // exact is SkipPrefix's result and folded is StringStartsWithNoCase's; on a match each points
    // just past the prefix in text. A prefix longer than the text never matches, and an empty
    // prefix matches and returns the whole text.
    const Case cases[] = {
        {"Hello", "He", "llo", "llo"}, {"Hello", "hE", nullptr, "llo"},     {"He", "Hello", nullptr, nullptr},
        {"x", "", "x", "x"},           {"\xC4x", "\xE4", nullptr, nullptr},  // Latin-1 letters do not fold
        {"[a", "{", nullptr, nullptr},  // differs from '[' only in the case bit, but is no letter
    };
    for (const Case &c : cases) {
        const char *exact = SkipPrefix(c.text, c.prefix);
        const char *folded = StringStartsWithNoCase(c.text, c.prefix);
        if (c.exact == nullptr)
            EXPECT_EQ(exact, nullptr) << c.text << " / " << c.prefix;
        else
            EXPECT_STREQ(exact, c.exact) << c.text << " / " << c.prefix;
        if (c.folded == nullptr)
            EXPECT_EQ(folded, nullptr) << c.text << " / " << c.prefix;
        else
            EXPECT_STREQ(folded, c.folded) << c.text << " / " << c.prefix;
    }
    EXPECT_EQ(SkipPrefix(nullptr, ""), nullptr);
    EXPECT_EQ(SkipPrefix("x", nullptr), nullptr);
    EXPECT_EQ(StringStartsWithNoCase(nullptr, ""), nullptr);
    EXPECT_EQ(StringStartsWithNoCase("x", nullptr), nullptr);
}

TEST(TextComparison, EqualityFoldsAsciiLettersOnlyAndTwoNullsAreEqual) {
    struct Case {
        const char *left;
        const char *right;
        bool equal;
    };
    // "@"/"`" and "["/"{" differ only by the case bit yet are not letters, so they stay unequal.
    // Two nulls compare equal, but null never equals "".
    const Case cases[] = {
        {"ABC", "abc", true},     {"abc", "abcd", false}, {"abcd", "abc", false}, {"", "", true},
        {"\xC4", "\xE4", false},  {"@", "`", false},      {"[", "{", false},      {"Z", "z", true},
        {nullptr, nullptr, true}, {nullptr, "", false},   {"", nullptr, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(StringEqualsNoCase(c.left, c.right), c.equal)
            << (c.left ? c.left : "(null)") << " / " << (c.right ? c.right : "(null)");
}

TEST(TextComparison, BooleanWordsAreExactlyTheEightWordsInAnyLetterCase) {
    struct Case {
        const char *word;
        bool recognised;
        bool value;
    };
    const Case cases[] = {
        {"TRUE", true, true},    {"Yes", true, true},     {"oN", true, true},     {"1", true, true},
        {"OFF", true, false},    {"no", true, false},     {"False", true, false}, {"0", true, false},
        {"", false, false},      {"t", false, false},     {"y", false, false},    {"2", false, false},
        {" true", false, false}, {"truee", false, false}, {"of", false, false},   {"true ", false, false},
    };
    for (const Case &c : cases) {
        // The flag starts opposite to the expected value, so a recognised word must overwrite it.
        bool result = !c.value;  // a sentinel that a refused word must leave alone
        const bool sentinel = result;
        EXPECT_EQ(ParseBool(c.word, &result), c.recognised) << c.word;
        EXPECT_EQ(result, c.recognised ? c.value : sentinel) << c.word;
        // With no output pointer, the return is true only for a recognised true word; for example
        // "OFF" gives false.
        EXPECT_EQ(ParseBool(c.word, nullptr), c.recognised && c.value) << c.word;
    }
    bool untouched = true;
    // A null word is refused and the output is left untouched.
    EXPECT_FALSE(ParseBool(nullptr, &untouched));
    EXPECT_TRUE(untouched);
}

TEST(HeapStrings, StrSetReplacesCopiesAndReleasesEvenWhenTheSourceIsTheHeldString) {
    // A null destination is accepted without effect.
    StrSet(nullptr, "ignored");
    char *held = nullptr;
    StrSet(&held, "first");
    ASSERT_NE(held, nullptr);
    EXPECT_STREQ(held, "first");
    char source[] = "second";
    StrSet(&held, source);
    source[0] = 'X';  // a copy, not the caller's buffer
    EXPECT_STREQ(held, "second");
    // Setting the held string from itself must keep its text.
    StrSet(&held, held);
    EXPECT_STREQ(held, "second");
    // A null source leaves the destination null.
    StrSet(&held, nullptr);
    EXPECT_EQ(held, nullptr);
}

TEST(HeapStrings, NewFileNameReplacesEverythingAfterTheLastSlashOrBackslash) {
    struct Case {
        const char *old_path;
        const char *new_name;
        const char *joined;
    };
    // Both '/' and '\\' count as separators, and the last of either kind wins ("a\\b/c" becomes
    // "a\\b/n"). With no separator the whole path is replaced. With nothing after the separator,
    // an empty new name leaves the path unchanged.
    const Case cases[] = {
        {"dir/sub/old.cfg", "new.ini", "dir/sub/new.ini"},
        {"C:\\x\\old", "n", "C:\\x\\n"},
        {"plain", "n", "n"},
        {"a\\b/c", "n", "a\\b/n"},
        {"dir/", "", "dir/"},
        {"/", "n", "/n"},
    };
    for (const Case &c : cases) {
        char *joined = ReplaceFilenameWithNewPath(c.old_path, c.new_name);
        ASSERT_NE(joined, nullptr) << c.old_path;
        EXPECT_STREQ(joined, c.joined) << c.old_path;
        free(joined);
    }
    // A null path or a null name gives null.
    EXPECT_EQ(ReplaceFilenameWithNewPath(nullptr, "n"), nullptr);
    EXPECT_EQ(ReplaceFilenameWithNewPath("a/b", nullptr), nullptr);
}

}  // namespace
